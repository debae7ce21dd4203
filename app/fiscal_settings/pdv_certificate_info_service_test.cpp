/*
 * Tests PdvCertificateInfoService against the real engine and against engine folders whose shell
 * scripts record what they receive and print chosen answers. The tests cover the A1 and A3 reads,
 * the refusal to start without a password, and the password travelling only on standard input.
 * They also cover how each kind of answer is judged, the kill at the time limit and a missing
 * engine.
 */
#include "app/fiscal_settings/pdv_certificate_info_service.h"

#include <gtest/gtest.h>

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// Each test starts with an empty in-memory secure storage and writes the A1 password under
// FiscalIssuerService's key itself.
class CertificateInfoTest : public ::testing::Test {
 protected:
  // Only for engines that hang: the others keep the modes' own limits, so a loaded machine
  // never turns a quick answer into a time-out.
  PdvEngineRunner::Limits shortLimits() {
    // Both the A1 and the A3 limits drop to 400 ms, so a hanging script fails quickly.
    PdvEngineRunner::Limits limits;
    limits.certInfo = std::chrono::milliseconds(400);
    limits.a3 = std::chrono::milliseconds(400);
    return limits;
  }
  std::string cert(const std::string& name) { return (testkit::sharedEngineCerts() / name).string(); }
  std::string certPassword() { return testkit::readFile(testkit::sharedEngineCerts() / "password"); }

  platform::MemorySecureStorage secrets;
};

TEST_F(CertificateInfoTest, RealEngineReadsTheA1FileWithTheStoredPassword) {
  PdvEngineRunner engine(testkit::binDir());
  PdvCertificateInfoService info(engine, secrets);
  // The password is written after the service is built; read fetches it on each call, so the
  // "errada" written below takes effect on the next read.
  secrets.write(FiscalIssuerService::_passwordKey(), certPassword());

  Json answer = info.read(cert("a1-cn.pfx"));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["cnpj"], "11222333000181");
  EXPECT_TRUE(answer["subject"].get<std::string>().starts_with("EMPRESA TESTE"));
  EXPECT_TRUE(answer["valid_from"].is_string());
  EXPECT_TRUE(answer["valid_until"].is_string());

  // The engine's own refusal text for an expired certificate reaches the caller unchanged.
  EXPECT_EQ(failure([&] { info.read(cert("a1-expired.pfx")); }), "Certificado fora da validade.");
  secrets.write(FiscalIssuerService::_passwordKey(), "errada");
  EXPECT_EQ(failure([&] { info.read(cert("a1-cn.pfx")); }),
            "Não foi possível abrir o certificado A1; confira arquivo e senha.");
}

TEST_F(CertificateInfoTest, RealEngineReadsAnA3ReferenceThroughTheToken) {
  fiscal_testing::SoftToken token;
  fiscal_testing::EngineFolder folder;
  PdvEngineRunner engine(folder.path());
  Json answer = PdvCertificateInfoService(engine, secrets).read(token.reference());
  EXPECT_EQ(answer["cnpj"], "11222333000181");
  EXPECT_FALSE(answer.contains("signature_test"));
}

TEST_F(CertificateInfoTest, WithoutAStoredPasswordNothingStarts) {
  // The script touches a "started" marker, so the marker's absence proves the engine never ran.
  fiscal_testing::EngineFolder folder("touch \"$DIR/started\"\necho '{\"ok\":true}'\n");
  PdvEngineRunner engine(folder.path());
  PdvCertificateInfoService info(engine, secrets);
  EXPECT_EQ(failure([&] { info.read("/tmp/a.pfx"); }), "Cadastre a senha do certificado A1.");
  secrets.write(FiscalIssuerService::_passwordKey(), "");
  EXPECT_EQ(failure([&] { info.read("/tmp/a.pfx"); }), "Cadastre a senha do certificado A1.");
  EXPECT_FALSE(std::filesystem::exists(folder / "started"));
  // An upper-case prefix or a blank before it is an A1 path: the password is asked for.
  EXPECT_EQ(failure([&] { info.read("A3:{}"); }), "Cadastre a senha do certificado A1.");
  // A leading blank also makes the reference an A1 path, because the A3 check does not trim it.
  EXPECT_EQ(failure([&] { info.read(" a3:{}"); }), "Cadastre a senha do certificado A1.");
  EXPECT_FALSE(std::filesystem::exists(folder / "started"));
}

TEST_F(CertificateInfoTest, PasswordTravelsOnlyOnStandardInput) {
  // The script copies its standard input to "request" and its own command line to "cmdline", then
  // answers ok.
  fiscal_testing::EngineFolder folder(
      "cat > \"$DIR/request\"\ncat /proc/$$/cmdline | tr '\\0' ' ' > \"$DIR/cmdline\"\n"
      "echo '{\"ok\":true,\"subject\":\"X\"}'\n");
  PdvEngineRunner engine(folder.path());
  secrets.write(FiscalIssuerService::_passwordKey(), "s3nh@-unica-4711");
  // The reference is sent exactly as given, leading blank included, as the parsed request below
  // shows.
  Json answer = PdvCertificateInfoService(engine, secrets).read(" A3:/tmp/cert.pfx");
  EXPECT_EQ(answer["subject"], "X");
  const std::string request = testkit::readFile(folder / "request");
  // The request is the bare JSON text with no trailing newline.
  EXPECT_FALSE(request.ends_with("\n"));
  EXPECT_EQ(Json::parse(request), (Json{{"path", " A3:/tmp/cert.pfx"}, {"password", "s3nh@-unica-4711"}}));
  const std::string cmdline = testkit::readFile(folder / "cmdline");
  EXPECT_TRUE(cmdline.ends_with("brantel_sorvane --sorvane-cert-info ")) << cmdline;
  // The password never appears among the process arguments.
  EXPECT_EQ(cmdline.find("s3nh@"), std::string::npos);
}

TEST_F(CertificateInfoTest, JudgesTheAnswer) {
  secrets.write(FiscalIssuerService::_passwordKey(), "x");
  struct Case {
    std::string script;
    std::string expected;
  };
  // The cases are: exit 1 with no error text, exit 1 with the engine's error text, ok true but
  // exit 1, a non-object answer, no output at all, and a 0xFF byte in standard output or in
  // standard error alone.
  const std::vector<Case> cases = {
      {"echo '{\"ok\":false}'; exit 1\n", "Não foi possível validar A1."},
      {"echo '{\"ok\":false,\"error\":\"Certificado fora da validade.\"}'; exit 1\n", "Certificado fora da validade."},
      {"echo '{\"ok\":true}'; exit 1\n", "Não foi possível validar A1."},
      {"echo '[true]'\n", "Motor fiscal retornou dados inválidos."},
      {"exit 0\n", "Motor fiscal retornou dados inválidos."},
      {"printf '{\"ok\":true,\"subject\":\"\\377\"}\\n'\n", "Motor fiscal retornou dados inválidos."},
      {"printf '\\377' >&2; echo '{\"ok\":true}'\n", "Motor fiscal retornou dados inválidos."},
  };
  for (const auto& c : cases) {
    // Each script first reads the whole request from standard input before it answers.
    fiscal_testing::EngineFolder folder("cat >/dev/null\n" + c.script);
    PdvEngineRunner engine(folder.path());
    EXPECT_EQ(failure([&] { PdvCertificateInfoService(engine, secrets).read("/tmp/a.pfx"); }), c.expected) << c.script;
  }
}

TEST_F(CertificateInfoTest, HangingEngineIsKilledAtTheLimit) {
  secrets.write(FiscalIssuerService::_passwordKey(), "x");
  // The unusual sleep length gives a command line that the checks below can search for.
  fiscal_testing::EngineFolder folder("cat >/dev/null\nsleep 86398\n");
  PdvEngineRunner engine(folder.path(), shortLimits());
  EXPECT_EQ(failure([&] { PdvCertificateInfoService(engine, secrets).read("/tmp/a.pfx"); }),
            "Validação A1 excedeu o tempo limite.");
  // After the time-out, neither the sleep nor the script's own shell is still running.
  EXPECT_TRUE(fiscal_testing::noProcessMatching("sleep 86398"));
  EXPECT_TRUE(fiscal_testing::noProcessMatching(folder.path().string()));
}

TEST_F(CertificateInfoTest, MissingEngine) {
  secrets.write(FiscalIssuerService::_passwordKey(), "x");
  testkit::TempDir empty;
  // An empty directory holds no engine, which yields the not-installed message.
  PdvEngineRunner engine(empty.path());
  EXPECT_EQ(failure([&] { PdvCertificateInfoService(engine, secrets).read("/tmp/a.pfx"); }),
            "Motor fiscal local não instalado.");
}

}  // namespace
}  // namespace velmora
