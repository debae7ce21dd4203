/*
 * Tests PdvA3Service. Table-driven decode cases pair a reference with the message expected, where
 * "(ok)" means no failure. Further tests cover the length limit, encode and label. Shell-script
 * engines from EngineFolder then check how call judges answers, what is sent on standard input and
 * as arguments, time-outs and a missing engine. A last test drives the real engine against a
 * softhsm token.
 */
#include "app/fiscal_settings/pdv_a3_service.h"

#include <gtest/gtest.h>

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/platform/pdv_engine_runner.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// Forty hex digits in mixed case, so the case-insensitive check is exercised.
const std::string kA3Thumbprint = "0123456789abcdefABCDEF0123456789abcdef01";

// A complete valid pkcs11 descriptor; each case below changes one key of it.
Json pkcs11() {
  return Json{{"provider", "pkcs11"},  {"thumbprint", kA3Thumbprint},
              {"architecture", "x64"}, {"module", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"},
              {"serial", "9a1b"},      {"id", "01"}};
}
Json windows() {
  return Json{{"provider", "windows"}, {"thumbprint", kA3Thumbprint}, {"architecture", "x86"}, {"store", "LocalMachine"}};
}
std::string a3ref(const Json& d) { return "a3:" + d.dump(); }
// A null value erases the key, so `nullptr` cases test an absent key rather than a JSON null.
Json withKey(Json d, const std::string& key, const Json& value) {
  if (value.is_null())
    d.erase(key);
  else
    d[key] = value;
  return d;
}

TEST(PdvA3Descriptor, DecodeRefusesInStepOrder) {
  struct Case {
    std::string reference;
    std::string expected;
  };
  // Each bad case breaks exactly one rule, so its message shows which check runs first. A windows
  // "store" inside a pkcs11 descriptor is allowed, and so is an upper-case ".SO".
  const std::vector<Case> cases = {
      {a3ref(pkcs11()), "(ok)"},
      {a3ref(windows()), "(ok)"},
      {a3ref(withKey(windows(), "store", "CurrentUser")), "(ok)"},
      {a3ref(withKey(pkcs11(), "store", "whatever")), "(ok)"},  // the other provider's keys are ignored
      {a3ref(withKey(pkcs11(), "module", "/opt/token/LIBTOKEN.SO")), "(ok)"},
      {"A3:" + pkcs11().dump(), "Seleção A3 inválida."},
      {" a3:" + pkcs11().dump(), "Seleção A3 inválida."},
      {"a3:{not json", "Seleção A3 inválida."},
      {"a3:[1,2]", "Seleção A3 inválida."},
      {a3ref(withKey(pkcs11(), "label", "Token")), "Identificação A3 inválida."},
      {a3ref(withKey(pkcs11(), "architecture", "arm64")), "Identificação A3 inválida."},
      {a3ref(withKey(pkcs11(), "thumbprint", nullptr)), "Identificação A3 inválida."},
      {a3ref(withKey(pkcs11(), "thumbprint", kA3Thumbprint.substr(1) + "g")), "Identificação A3 inválida."},
      {a3ref(withKey(windows(), "store", "currentuser")), "Repositório Windows inválido."},
      {a3ref(withKey(windows(), "store", nullptr)), "Repositório Windows inválido."},
      {a3ref(withKey(pkcs11(), "provider", "safesign")), "Provedor A3 inválido."},
      {a3ref(withKey(pkcs11(), "module", "C:\\Windows\\System32\\eToken.dll")), "Seleção PKCS#11 incompleta."},
      {a3ref(withKey(pkcs11(), "module", "/usr/lib/libtoken.dll")), "Seleção PKCS#11 incompleta."},
      {a3ref(withKey(pkcs11(), "module", "lib/libsofthsm2.so")), "Seleção PKCS#11 incompleta."},
      {a3ref(withKey(pkcs11(), "module", nullptr)), "Seleção PKCS#11 incompleta."},
      {a3ref(withKey(pkcs11(), "serial", "")), "Seleção PKCS#11 incompleta."},
      {a3ref(withKey(pkcs11(), "id", nullptr)), "Seleção PKCS#11 incompleta."},
  };
  // Streaming the reference names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(failure([&] { PdvA3Service::decode(c.reference); }), c.expected) << c.reference;
}

TEST(PdvA3Descriptor, LengthLimitCountsTheWholeReference) {
  Json d = pkcs11();
  // base is the reference length with the 4-character serial "9a1b".
  const std::size_t base = a3ref(d).size();
  // The new serial has 16384 − base + 4 characters, so the whole ASCII reference is exactly 16384.
  // One more character makes 16385, which is refused.
  d["serial"] = std::string(16'384 - base + 4, 's');  // the serial had 4 characters
  ASSERT_EQ(a3ref(d).size(), 16'384u);
  EXPECT_EQ(failure([&] { PdvA3Service::decode(a3ref(d)); }), "(ok)");
  d["serial"] = d["serial"].get<std::string>() + "s";
  EXPECT_EQ(failure([&] { PdvA3Service::decode(a3ref(d)); }), "Seleção A3 inválida.");
}

TEST(PdvA3Descriptor, EncodeKeepsKeyOrderAndNeverGivesAnInvalidReference) {
  Json d = Json::object();
  // Keys are inserted serial first, so the check below proves encode keeps insertion order.
  for (const char* key : {"serial", "id", "module", "thumbprint", "architecture", "provider"}) d[key] = pkcs11()[key];
  const std::string reference = PdvA3Service::encode(d);
  EXPECT_EQ(reference, "a3:" + d.dump());
  EXPECT_TRUE(reference.starts_with("a3:{\"serial\""));

  // produced stays "(none)", showing that a failed encode assigns no text.
  std::string produced = "(none)";
  EXPECT_EQ(failure([&] { produced = PdvA3Service::encode(withKey(pkcs11(), "provider", "safesign")); }),
            "Provedor A3 inválido.");
  EXPECT_EQ(produced, "(none)");
}

TEST(PdvA3Descriptor, IsA3AndLabel) {
  EXPECT_FALSE(PdvA3Service::isA3(std::nullopt));
  EXPECT_FALSE(PdvA3Service::isA3(std::string("A3:{}")));
  EXPECT_FALSE(PdvA3Service::isA3(std::string(" a3:{}")));
  // The bare prefix counts as A3 here, although decode would refuse it.
  EXPECT_TRUE(PdvA3Service::isA3(std::string("a3:")));

  EXPECT_EQ(PdvA3Service::label("/home/loja/cert.pfx"), "/home/loja/cert.pfx");
  EXPECT_EQ(PdvA3Service::label(a3ref(pkcs11())), "A3 · PKCS#11 · x64 · " + kA3Thumbprint);
  EXPECT_EQ(PdvA3Service::label(a3ref(windows())), "A3 · Windows CSP/CNG · x86 · " + kA3Thumbprint);
  EXPECT_EQ(PdvA3Service::label("a3:{broken"), "Seleção A3 inválida; selecione novamente.");
}

// ---- the engine runs, with stand-in engines -------------------------------------------

// Only for engines that hang: the others keep the modes' own limits, so a loaded machine
// never turns a quick answer into a time-out.
PdvEngineRunner::Limits shortLimits() {
  // Only the a3 and certInfo limits shrink, to 400 ms.
  PdvEngineRunner::Limits limits;
  limits.a3 = std::chrono::milliseconds(400);
  limits.certInfo = std::chrono::milliseconds(400);
  return limits;
}

TEST(PdvA3Engine, JudgesTheAnswer) {
  struct Case {
    std::string script;
    std::string expected;
  };
  // The cases cover a whitespace-only reply, ok false with no error or a null error, and an engine
  // error text. They also cover ok true with exit 1, ok as a string rather than a boolean, and
  // non-object or non-JSON output. The last two are a raw byte in the subject and "certificates"
  // as an object.
  const std::vector<Case> cases = {
      {"printf ' \\n'\n", "Provedor A3 encerrou sem resposta. Confira o driver e o runtime do programa provedor A3."},
      {"echo '{\"ok\":false}'\n", "Não foi possível acessar o certificado A3."},
      {"echo '{\"ok\":false,\"error\":null}'\n", "Não foi possível acessar o certificado A3."},
      {"echo '{\"ok\":false,\"error\":\"Arquitetura A3 inválida.\"}'; exit 1\n", "Arquitetura A3 inválida."},
      {"echo '{\"ok\":true}'; exit 1\n", "Não foi possível acessar o certificado A3."},
      {"echo '{\"ok\":\"true\"}'\n", "Não foi possível acessar o certificado A3."},
      {"echo '[1]'\n", "Motor fiscal retornou dados inválidos."},
      {"echo 'not json'\n", "Motor fiscal retornou dados inválidos."},
      {"printf '{\"ok\":true,\"subject\":\"\\377\"}\\n'\n", "Motor fiscal retornou dados inválidos."},
      {"echo '{\"ok\":true,\"certificates\":{}}'\n", "Motor fiscal retornou dados inválidos."},
  };
  for (const auto& c : cases) {
    // Each script first reads away the request from standard input before replying.
    fiscal_testing::EngineFolder folder("cat >/dev/null\n" + c.script);
    PdvEngineRunner engine(folder.path());
    EXPECT_EQ(failure([&] { PdvA3Service(engine).list("x64", "", "pkcs11"); }), c.expected) << c.script;
  }

  // A clean answer with one certificate must come back as one entry.
  fiscal_testing::EngineFolder good("cat >/dev/null\necho '{\"ok\":true,\"certificates\":[{\"subject\":\"X\"}]}'\n");
  PdvEngineRunner engine(good.path());
  auto certificates = PdvA3Service(engine).list("x64", "", "pkcs11");
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(certificates[0]["subject"], "X");
}

TEST(PdvA3Engine, SendsEachActionsKeysOnStandardInputWithTheModeAsTheOnlyArgument) {
  // The script saves standard input, the argument count and arguments, and the working directory
  // into the folder.
  fiscal_testing::EngineFolder folder(
      "cat > \"$DIR/request\"\nprintf '%s\\n' \"$#\" \"$@\" > \"$DIR/args\"\npwd > \"$DIR/cwd\"\n"
      "echo '{\"ok\":true,\"certificates\":[]}'\n");
  PdvEngineRunner engine(folder.path());
  PdvA3Service a3(engine);

  a3.list("x86", "", "safesign");
  // Exactly one argument, the mode.
  EXPECT_EQ(testkit::readFile(folder / "args"), "1\n--sorvane-a3\n");
  // The engine runs with its own folder as the working directory.
  EXPECT_EQ(testkit::readFile(folder / "cwd"), folder.path().string() + "\n");
  const std::string listed = testkit::readFile(folder / "request");
  EXPECT_TRUE(listed.ends_with("}\n"));
  // list sends "module" even when it is empty.
  EXPECT_EQ(Json::parse(listed),
            (Json{{"action", "list"}, {"provider", "safesign"}, {"architecture", "x86"}, {"module", ""}}));

  a3.info(a3ref(pkcs11()));
  EXPECT_EQ(Json::parse(testkit::readFile(folder / "request")), (Json{{"action", "info"}, {"path", a3ref(pkcs11())}}));
  a3.test(a3ref(pkcs11()), "11222333000181");
  EXPECT_EQ(Json::parse(testkit::readFile(folder / "request")),
            (Json{{"action", "test"}, {"path", a3ref(pkcs11())}, {"cnpj", "11222333000181"}}));

  // A broken reference starts nothing.
  std::filesystem::remove(folder / "args");
  // The args file was removed first, so its absence afterwards shows that no engine process ran.
  EXPECT_EQ(failure([&] { a3.info(a3ref(withKey(pkcs11(), "provider", "safesign"))); }), "Provedor A3 inválido.");
  EXPECT_FALSE(std::filesystem::exists(folder / "args"));
}

TEST(PdvA3Engine, TimesOutAndKillsTheEngine) {
  // The script sleeps far beyond the 400 ms limit.
  fiscal_testing::EngineFolder folder("cat >/dev/null\nsleep 86397\n");
  PdvEngineRunner engine(folder.path(), shortLimits());
  EXPECT_EQ(failure([&] { PdvA3Service(engine).info(a3ref(pkcs11())); }),
            "Tempo de autorização A3 esgotado. Confira a janela do driver.");
  // After the time-out, neither the sleep nor the script may still be running.
  EXPECT_TRUE(fiscal_testing::noProcessMatching("sleep 86397"));
  EXPECT_TRUE(fiscal_testing::noProcessMatching(folder.path().string()));
}

TEST(PdvA3Engine, MissingEngine) {
  testkit::TempDir empty;
  // An empty folder stands for an engine that is not installed.
  PdvEngineRunner engine(empty.path());
  EXPECT_EQ(failure([&] { PdvA3Service(engine).list("x64", "", "pkcs11"); }), "Motor fiscal local não instalado.");
  // test reaches the same error with an empty CNPJ, after decode passes.
  EXPECT_EQ(failure([&] { PdvA3Service(engine).test(a3ref(pkcs11()), ""); }), "Motor fiscal local não instalado.");
}

// ---- the real engine with the softhsm token -------------------------------------------

TEST(PdvA3Engine, RealEngineListsAndTestSignsOnTheToken) {
  // Lists the token's certificates with the real engine, stores the first descriptor as the picker
  // would, then test-signs with it.
  fiscal_testing::SoftToken token;
  fiscal_testing::EngineFolder folder;
  PdvEngineRunner engine(folder.path());
  PdvA3Service a3(engine);

  auto certificates = a3.list("x64", token.module, "pkcs11");
  ASSERT_FALSE(certificates.empty());
  const Json descriptor = certificates[0]["descriptor"];
  const std::string reference = PdvA3Service::encode(descriptor);  // as the picker stores it
  EXPECT_EQ(certificates[0]["cnpj"], "11222333000181");

  Json tested = a3.test(reference, "11222333000181");
  EXPECT_EQ(tested["signature_test"], true);
  EXPECT_EQ(tested["cnpj"], "11222333000181");
  EXPECT_EQ(a3.info(token.reference())["cnpj"], "11222333000181");
  // The CNPJ mismatch is refused by the engine, and its message is passed through unchanged.
  EXPECT_EQ(failure([&] { a3.test(token.reference(), "44555666000177"); }),
            "CNPJ do certificado diferente da empresa selecionada.");
}

}  // namespace
}  // namespace velmora
