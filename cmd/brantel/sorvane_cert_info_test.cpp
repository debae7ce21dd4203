// --sorvane-cert-info run as the app runs it, on the A1 files of make-engine-certs.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "certs.h"
#include "prepare_fixture.h"
#include "sorvane_cli.h"

namespace brantel {
namespace {

using namespace velmora::testkit;
using fixtures::certPassword;
using fixtures::certPath;

// The mode runs in an empty working directory with TMPDIR set to another empty directory. Any file
// the run leaves behind would make one of them non-empty.
TEST(CertInfoMode, ReportsTheA1CertificateWithoutExpired) {
  TempDir cwd, tmp;
  ProcessOptions options;
  options.input = Json{{"path", certPath("a1-cn.pfx")}, {"password", certPassword()}}.dump();
  options.workingDirectory = cwd.path();
  options.env = {{"TMPDIR", tmp.path().string()}};
  ProcessResult r = runProcess(binDir() / "brantel_sorvane", {"--sorvane-cert-info"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "");

  // The expected dates come from the PEM copy of the same certificate, passed through the same
  // helpers, so the date text is compared exactly.
  FILE* f = std::fopen(certPath("a1-cn.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509Ptr leaf(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  const Json expected = {{"ok", true},
                         {"subject", "EMPRESA TESTE:11222333000181"},
                         {"cnpj", "11222333000181"},
                         {"valid_from", rfc3339Utc(validFrom(leaf.get()))},
                         {"valid_until", rfc3339Utc(validUntil(leaf.get()))}};
  // The whole line is compared, so key order counts, and `expired` must be absent.
  EXPECT_EQ(r.out, expected.dump() + "\n");
  EXPECT_EQ(r.out.find(certPassword()), std::string::npos);
  // The engine writes no files of its own: the password is in none.
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Every refusal must exit with 1, write exactly its error line, leave standard error empty and
// never contain the password.
TEST(CertInfoMode, RefusalsKeepTheLoadersTextsAndNeverShowThePassword) {
  const std::string password = certPassword();
  const std::string valid = Json{{"path", certPath("a1-cn.pfx")}, {"password", password}}.dump();
  struct Case {
    std::string name;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong password", Json{{"path", certPath("a1-cn.pfx")}, {"password", "errada"}}.dump(),
       "Não foi possível abrir o certificado A1; confira arquivo e senha."},
      {"expired", Json{{"path", certPath("a1-expired.pfx")}, {"password", password}}.dump(),
       "Certificado fora da validade."},
      {"empty path", Json{{"path", ""}, {"password", password}}.dump(), "selecione o certificado"},
      {"no password", Json{{"path", certPath("a1-cn.pfx")}}.dump(),
       "Selecione o arquivo A1 e cadastre sua senha, ou selecione um certificado A3."},
      {"more than 1 MiB after a valid request", valid + std::string(1'048'577, 'x'), "entrada inválida"},
  };
  // A valid request followed by 1,048,577 'x' is read only up to 1,048,576 bytes. The cut text is
  // the request followed by x's, which is not one JSON value, so the run answers "entrada
  // inválida".
  for (const Case& c : cases) {
    ProcessOptions options;
    options.input = c.input;
    ProcessResult r = runProcess(binDir() / "brantel_sorvane", {"--sorvane-cert-info"}, options);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, Json({{"ok", false}, {"error", c.error}}).dump() + "\n") << c.name;
    EXPECT_EQ(r.out.find(password), std::string::npos) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

}  // namespace
}  // namespace brantel
