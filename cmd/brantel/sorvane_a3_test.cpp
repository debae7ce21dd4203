// --sorvane-a3, and --sorvane-preparar with a token, run as the app runs them: the engine
// copied into a folder beside the test provider, on a softhsm2 token.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "a3_token_fixture.h"
#include "nfe_prepare.h"

namespace brantel {
namespace {

using namespace velmora::testkit;
using a3test::EngineFolder;
using a3test::token;

// Outcome of one engine run: the exit status, the raw standard output, and that output parsed as
// JSON when it ends in a line feed.
struct ModeRun {
  int exitCode = -1;
  std::string out;
  Json answer;
};

// Runs `mode` (by default --sorvane-a3) in the engine folder, with the request as standard input
// and `fault` handed to the folder's run. Any text on standard error fails the test. Output that
// does not end in a line feed is reported as a failure and leaves `answer` an empty Json.
ModeRun a3(const EngineFolder& folder, const Json& request, const std::string& fault = "",
           const std::string& mode = "--sorvane-a3") {
  ProcessResult r = folder.run(mode, request.dump(), fault);
  EXPECT_EQ(r.err, "");
  ModeRun run{r.exitCode, r.out, Json()};
  // Only a complete line is parsed, because every mode ends its answer with one line feed.
  if (!r.out.empty() && r.out.back() == '\n')
    run.answer = Json::parse(r.out);
  else
    ADD_FAILURE() << "no answer line: " << r.out;
  return run;
}

// Lists the keys in the order the Json object iterates them. The expected lists below are compared
// element by element, so their order matters.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// One token is walked through test, info, --sorvane-cert-info and list, and then a descriptor
// taken from the list is reopened.
TEST(A3Mode, TestInfoAndListOnTheToken) {
  const a3test::Token& t = token();
  EngineFolder folder;
  // `ref` is the `path` value the app sends for this token, built from its descriptor.
  const std::string ref = a3test::reference(t.descriptor());

  ModeRun tested = a3(folder, {{"action", "test"}, {"path", ref}, {"cnpj", a3test::kTokenCnpj}});
  ASSERT_EQ(tested.exitCode, 0) << tested.out;
  EXPECT_EQ(keysOf(tested.answer), (std::vector<std::string>{"cnpj", "expired", "ok", "signature_test", "subject",
                                                             "valid_from", "valid_until"}));
  EXPECT_EQ(tested.answer["ok"], true);
  EXPECT_EQ(tested.answer["signature_test"], true);
  EXPECT_EQ(tested.answer["cnpj"], a3test::kTokenCnpj);
  EXPECT_EQ(tested.answer["subject"], "EMPRESA TESTE:11222333000181");
  EXPECT_EQ(tested.answer["expired"], false);
  EXPECT_EQ(tested.answer["valid_from"].get<std::string>().back(), 'Z');

  // The same token is tested against another company's CNPJ. The run exits with 1 and writes the
  // fixed refusal line, with "error" before "ok".
  ModeRun other = a3(folder, {{"action", "test"}, {"path", ref}, {"cnpj", "99888777000166"}});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_EQ(other.out, "{\"error\":\"CNPJ do certificado diferente da empresa selecionada.\",\"ok\":false}\n");

  // The keys "ACAO" and "Path" still fill their fields, and an empty cnpj does not stop info. Info
  // runs no signature test, so `signature_test` is absent.
  ModeRun info = a3(folder, {{"ACTION", "info"}, {"Path", ref}, {"cnpj", ""}});
  ASSERT_EQ(info.exitCode, 0) << info.out;
  EXPECT_FALSE(info.answer.contains("signature_test"));
  EXPECT_EQ(info.answer["cnpj"], a3test::kTokenCnpj);
  EXPECT_EQ(info.answer["expired"], false);

  // --sorvane-cert-info accepts a token reference too, and writes no `expired`.
  ModeRun certInfo = a3(folder, {{"path", ref}, {"password", ""}}, "", "--sorvane-cert-info");
  ASSERT_EQ(certInfo.exitCode, 0) << certInfo.out;
  EXPECT_EQ(keysOf(certInfo.answer), (std::vector<std::string>{"ok", "subject", "cnpj", "valid_from", "valid_until"}));

  // List names the PKCS#11 module directly and carries no path.
  const Json list = {{"action", "list"}, {"architecture", "x64"}, {"provider", "pkcs11"}, {"module", t.module}};
  ModeRun listed = a3(folder, list);
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  const Json& entries = listed.answer["certificates"];
  ASSERT_EQ(entries.size(), 2u) << listed.out;  // the two certificates with a key; not the CA
  for (const Json& entry : entries) {
    // No entry carries a `certificate` key. Each one still has a subject, the token's CNPJ and the
    // token's serial.
    EXPECT_FALSE(entry.contains("certificate"));
    EXPECT_TRUE(entry.contains("subject"));
    EXPECT_EQ(entry["cnpj"], a3test::kTokenCnpj);
    EXPECT_EQ(entry["descriptor"]["serial"], t.serial);
  }
  // A listed descriptor is what the app stores and opens.
  Json fromList = entries[0]["descriptor"]["thumbprint"] == t.thumbprint ? entries[0] : entries[1];
  EXPECT_EQ(fromList["descriptor"]["thumbprint"], t.thumbprint);
  // The reference built from a listed descriptor must open again through info.
  ModeRun reopened = a3(folder, {{"action", "info"}, {"path", a3test::reference(fromList["descriptor"])}});
  EXPECT_EQ(reopened.exitCode, 0) << reopened.out;

  // An entry whose certificate is not base64 keeps its other keys and gets no CNPJ.
  ModeRun bad = a3(folder, list, "bad-list-certificate");
  ASSERT_EQ(bad.exitCode, 0) << bad.out;
  // The fault damages only the last entry. That entry keeps descriptor, expired, subject and
  // valid_until in this order, and the first entry keeps its CNPJ.
  const Json& last = bad.answer["certificates"].back();
  EXPECT_FALSE(last.contains("certificate"));
  EXPECT_FALSE(last.contains("cnpj"));
  EXPECT_EQ(keysOf(last), (std::vector<std::string>{"descriptor", "expired", "subject", "valid_until"}));
  EXPECT_EQ(bad.answer["certificates"].front()["cnpj"], a3test::kTokenCnpj);

  // No provider process outlives the runs above.
  EXPECT_TRUE(a3test::noProcessOf(folder.provider()));
}

// Each case checks the exact answer line and whether the provider started. The pid file the
// provider writes shows the start.
TEST(A3Mode, RefusalsThroughTheEngineAndTheProvider) {
  const a3test::Token& t = token();
  EngineFolder folder;
  EngineFolder bare(false);
  // Edits a copy of descriptor `id` before it becomes a reference, so each case differs from a
  // valid selection in one thing.
  auto with = [&](const std::function<void(Json&)>& change, const std::string& id = "01") {
    Json d = t.descriptor(id);
    change(d);
    return a3test::reference(d);
  };
  auto info = [](const std::string& path) { return Json{{"action", "info"}, {"path", path}}; };
  auto test = [](const std::string& path) { return Json{{"action", "test"}, {"path", path}}; };
  const std::string ref = a3test::reference(t.descriptor());
  std::string lower = t.thumbprint;
  // The "lower-case thumbprint" case expects success, so the thumbprint comparison does not depend
  // on letter case.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string huge = ref;
  // Blanks are inserted before the reference's last character until it is 16,385 bytes long. For
  // example, a 300-byte reference gets 16,085 blanks. Its case expects a refusal with no provider
  // started.
  huge.insert(huge.size() - 1, std::string(16'385 - huge.size(), ' '));
  // Text of the cases in which the provider ends or runs out of time, here the long-line fault.
  const std::string gone = "O provedor A3 encerrou ou excedeu o tempo limite.";

  // `startsProvider` says whether the pid file must exist after the run. `engine` selects the
  // folder without a provider file for the case that needs it.
  struct Case {
    std::string name;
    Json request;
    std::string error;  // "" for success
    bool startsProvider;
    std::string fault = "";
    const EngineFolder* engine = nullptr;
  };
  // Refusals the engine decides alone expect no provider process. Refusals about key size, chain,
  // signature, store or thumbprint come after the provider has started.
  const std::vector<Case> cases = {
      {"extra key", info(with([](Json& d) { d["label"] = "Token"; })), "Seleção A3 inválida.", false},
      {"key in other case", info(with([](Json& d) {
         d["Provider"] = d["provider"];
         d.erase("provider");
       })),
       "", true},
      {"16,385 bytes", info(huge), "Seleção A3 inválida.", false},
      {"relative module", info(with([](Json& d) { d["module"] = "libsofthsm2.so"; })),
       "Identificação PKCS#11 incompleta.", false},
      {".dll module", info(with([](Json& d) { d["module"] = "/opt/token/pkcs11.dll"; })),
       "Identificação PKCS#11 incompleta.", false},
      {"windows without store", info(with([](Json& d) { d["provider"] = "windows"; })), "Repositório A3 inválido.",
       false},
      {"windows store: the provider's text", info(with([](Json& d) {
         d["provider"] = "windows";
         d["store"] = "CurrentUser";
       })),
       "Repositório de certificados do Windows indisponível neste provedor.", true},
      {"list for arm",
       {{"action", "list"}, {"architecture", "arm"}, {"provider", "pkcs11"}, {"module", t.module}},
       "Arquitetura A3 inválida.",
       false},
      {"no provider file", info(ref), "Componente A3 não instalado. Reextraia o pacote completo do PDV.", false, "",
       &bare},
      {"another thumbprint", info(with([&](Json& d) { d["thumbprint"] = t.shortThumbprint; })),
       "Certificado A3 diferente do selecionado.", true},
      {"lower-case thumbprint", info(with([&](Json& d) { d["thumbprint"] = lower; })), "", true},
      {"2047-bit key", info(a3test::reference(t.descriptor("02"))),
       "Certificado A3 deve possuir chave RSA de ao menos 2048 bits.", true},
      {"end-entity chain entry", info(ref), "Cadeia pública A3 inválida.", true, "end-entity-chain"},
      {"another key's signature", test(ref), "Assinatura A3 não corresponde ao certificado.", true, "other-key"},
      {"over-long line", info(ref), gone, true, "long-line"},
      {"LIST",
       {{"action", "LIST"}, {"architecture", "x64"}, {"provider", "pkcs11"}, {"module", t.module}},
       "Operação A3 inválida.",
       false},
      {"A1 path", info("/tmp/certificado.pfx"), "Selecione um certificado A3.", false},
  };
  // The pid file is removed before each run, so its presence afterwards shows whether that run
  // started the provider.
  for (const Case& c : cases) {
    const EngineFolder& engine = c.engine != nullptr ? *c.engine : folder;
    std::filesystem::remove(engine.pidFile());
    ModeRun run = a3(engine, c.request, c.fault);
    if (c.error.empty()) {
      EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out;
      EXPECT_EQ(run.answer["ok"], true) << c.name;
    } else {
      EXPECT_EQ(run.exitCode, 1) << c.name;
      EXPECT_EQ(run.out, Json({{"error", c.error}, {"ok", false}}).dump() + "\n") << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(engine.pidFile()), c.startsProvider) << c.name;
  }
  EXPECT_TRUE(a3test::noProcessOf(folder.provider()));
}

// The engine is killed while the provider stays silent, and the test checks that the provider does
// not outlive it.
TEST(A3Mode, ProviderEndsWhenTheEngineIsKilledMidRun) {
  token();
  EngineFolder folder;
  const Json request = {{"action", "info"}, {"path", a3test::reference(token().descriptor())}};
  ProcessResult result;
  // The "silence" fault keeps the engine waiting for an answer, so the run only returns once the
  // engine is killed. It runs on its own thread for that reason.
  std::thread engine([&] { result = folder.run("--sorvane-a3", request.dump(), "silence"); });

  // The silent provider writes "<pid> <parent pid>" and then neither reads nor answers.
  pid_t provider = 0, parent = 0;
  // Polls the pid file every 20 ms for up to 30 s. A file not yet fully written fails the read and
  // is tried again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(folder.pidFile());
    if (in >> provider >> parent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // `parent` is the engine process. SIGKILL cannot be caught, so no clean-up code in the engine
  // runs before the provider is checked.
  ASSERT_GT(parent, 0) << "the provider did not start";
  EXPECT_EQ(::kill(parent, SIGKILL), 0);
  engine.join();
  // The engine was killed before answering, so its output stays empty.
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(a3test::noProcessOf(folder.provider()));
}

// Runs /usr/bin/xmlsec1 with the given arguments.
ProcessResult xmlsec(const std::vector<std::string>& args) { return runProcess("/usr/bin/xmlsec1", args); }

// An NFC-e is prepared through --sorvane-preparar with the token's key. The signed XML is then
// checked twice with xmlsec1 and once with xmllint against the NF-e 4.00 schema.
TEST(A3Prepare, TokenSignedNFCePassesXmlsecAndTheSchema) {
  const a3test::Token& t = token();
  EngineFolder folder;
  Json request;
  request["certificate_path"] = a3test::reference(t.descriptor());
  // A token reference goes in `certificate_path` with an empty password.
  request["certificate_password"] = "";
  request["document"] = toJson(encodeFields(fixtures::sampleNFCe()));
  ModeRun run = a3(folder, request, "", "--sorvane-preparar");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.answer["certificate_subject"], "EMPRESA TESTE:11222333000181");
  const std::string xml = run.answer["document"]["xml_assinado"];

  TempDir dir;
  writeFile(dir / "nfce.xml", xml);
  // Verified with the token's certificate as the only key, and through the embedded
  // certificate up to the test CA.
  ProcessResult byKey = xmlsec({"--verify", "--id-attr:Id", "infNFe", "--enabled-key-data", "rsa", "--pubkey-cert-pem",
                                t.certificatePem.string(), (dir / "nfce.xml").string()});
  EXPECT_EQ(byKey.exitCode, 0) << byKey.out << byKey.err;
  // --trusted-pem makes the test CA the only trust root. The verifying key then comes from the
  // certificate embedded in the signature, whose chain must lead to that CA.
  ProcessResult byChain = xmlsec({"--verify", "--id-attr:Id", "infNFe", "--trusted-pem",
                                  (fixtures::engineCerts() / "ca.pem").string(), (dir / "nfce.xml").string()});
  EXPECT_EQ(byChain.exitCode, 0) << byChain.out << byChain.err;
  // The schema is the one shipped beside the test binaries.
  ProcessResult schema = runProcess(
      "/usr/bin/xmllint",
      {"--noout", "--schema", (binDir() / "schemas/nfe_current/nfe_v4.00.xsd").string(), (dir / "nfce.xml").string()});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_TRUE(a3test::noProcessOf(folder.provider()));
}

}  // namespace
}  // namespace brantel
