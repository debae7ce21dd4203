/*
 * Tests NfceSefazService in two ways: against shell scripts placed in an engine folder, and
 * through pdvctl against the real engine inside a network namespace. In SetUp, the unit fixture
 * configures homologation for SP, an A1 profile and a stored password. Each test then changes rows
 * or secrets and either reads the request the script saved or compares the refusal text. The
 * end-to-end fixture sets up a company, logs in, configures the fiscal settings and saves the
 * issuer through pdvctl, then runs the status test and inspects the fake authority's journal and
 * the failure log under APPDATA.
 */
#include "app/fiscal_settings/nfce_sefaz_service.h"

#include <gtest/gtest.h>

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/fiscal_store_testing.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/host_namespace.h"

namespace velmora {
namespace {

using testkit::failure;

// A stand-in engine that keeps its request and answers with `answer` (shell text).
std::string keepRequestAnd(const std::string& answer) {
  // The script saves its standard input, which holds the encoded request, and leaves a marker
  // before answering; tests use the marker to prove the engine never ran.
  return "cat > \"$DIR/request\"\ntouch \"$DIR/started\"\n" + answer;
}

class NfceSefazServiceTest : public fiscal_testing::FiscalStoreTest {
 protected:
  void SetUp() override {
    FiscalStoreTest::SetUp();
    // The first argument is the environment: 2 here gives homologacao in the request, and 1 later
    // gives producao.
    FiscalLocalService(store()).configureDraft(2, false, 1, admin, 1, "SP");
    profile("/home/loja/cert.pfx");
    // The password goes into the in-memory secure storage under the issuer service's key, which is
    // where status reads it.
    secrets.write(FiscalIssuerService::_passwordKey(), "senha-a1");
  }
  void profile(const std::string& reference) {
    // The table is cleared first so the service's LIMIT 1 query sees only this reference.
    store().database().run("DELETE FROM fiscal_issuer_profile");
    store().database().run(
        "INSERT INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
        "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, updated_at) "
        "VALUES (1, '', '', '', '', '', '', '', '', '', '', ?, '2026-01-01T00:00:00Z')",
        {reference});
  }
  Json status(const fiscal_testing::EngineFolder& folder, const std::string& actor = "") {
    PdvEngineRunner engine(folder.path(), limits);
    // A new runner and service are built on each call, so any change made to limits in between
    // takes effect.
    return NfceSefazService(store(), secrets, engine).status(actor.empty() ? admin : actor);
  }
  std::string refusal(const fiscal_testing::EngineFolder& folder, const std::string& actor = "") {
    // failure yields the text of the thrown error, so refusals are compared as strings.
    return failure([&] { status(folder, actor); });
  }

  platform::MemorySecureStorage secrets;
  PdvEngineRunner::Limits limits;
};

TEST_F(NfceSefazServiceTest, WritesExactlyTheStatusKeys) {
  fiscal_testing::EngineFolder folder(
      keepRequestAnd("echo '{\"ok\":true,\"cstat\":\"107\",\"xmotivo\":\"Em operação\"}'\n"));
  // A lower-case company state still matches the settings value 'SP'.
  store().database().run("UPDATE company SET uf='sp'");  // the company's state is compared upper-cased
  Json answer = status(folder);
  // The answer comes back with the engine's keys only.
  EXPECT_EQ(answer, (Json{{"ok", true}, {"cstat", "107"}, {"xmotivo", "Em operação"}}));
  // The keys in any order: the engine reads them by name.
  const nlohmann::json request = nlohmann::json::parse(testkit::readFile(folder / "request"));
  // Comparing parsed JSON ignores key order but catches any extra or missing key.
  EXPECT_EQ(request, (nlohmann::json{{"acao", "status"},
                                     {"ambiente", "homologacao"},
                                     {"uf", "SP"},
                                     {"emitente_cnpj", store_testing::kWindowCnpj},
                                     {"certificate_path", "/home/loja/cert.pfx"},
                                     {"certificate_password", "senha-a1"}}));

  // Production; an A3 reference needs no password and sends an empty one.
  FiscalLocalService(store()).configureDraft(1, false, 1, admin, 1, "SP");
  const std::string a3 = "a3:{\"provider\":\"pkcs11\"}";
  profile(a3);
  // With an A3 reference and no stored password, status still reaches the engine, which shows the
  // password lookup is skipped.
  secrets.remove(FiscalIssuerService::_passwordKey());
  status(folder);
  const Json second = Json::parse(testkit::readFile(folder / "request"));
  EXPECT_EQ(second["ambiente"], "producao");
  EXPECT_EQ(second["certificate_path"], a3);
  EXPECT_EQ(second["certificate_password"], "");
}

TEST_F(NfceSefazServiceTest, ChecksInOrderBeforeAnyEngineStarts) {
  fiscal_testing::EngineFolder folder(keepRequestAnd("echo '{\"ok\":true}'\n"));
  auto& db = store().database();

  // Permission is checked first: the cashier gets exactly the refusal that requirePermission
  // itself throws.
  EXPECT_EQ(refusal(folder, cashier), failure([&] { store().requirePermission(cashier, "settings.manage"); }));

  // Nothing broken below is repaired, so each later refusal wins over all earlier breakages; this
  // traces the checks backwards, from the password check to the missing rows.
  secrets.remove(FiscalIssuerService::_passwordKey());
  EXPECT_EQ(refusal(folder), NfceSefazService::kNoPassword);
  // An empty stored password is refused like a missing one.
  secrets.write(FiscalIssuerService::_passwordKey(), "");
  EXPECT_EQ(refusal(folder), NfceSefazService::kNoPassword);
  EXPECT_EQ(refusal(folder), "Cadastre a senha A1 neste computador antes do teste.");

  // The password is still empty here, so the state message shows that the state check runs before
  // the password check.
  db.run("UPDATE fiscal_settings SET uf='sp'");  // the fiscal state is compared as stored
  EXPECT_EQ(refusal(folder), "UF da empresa e UF fiscal precisam ser iguais.");
  db.run("UPDATE fiscal_settings SET uf='SP'");
  db.run("UPDATE company SET uf='RJ'");
  EXPECT_EQ(refusal(folder), "UF da empresa e UF fiscal precisam ser iguais.");

  // Check constraints are lifted only long enough to store an environment that the schema rejects.
  db.exec("PRAGMA ignore_check_constraints=ON");
  db.run("UPDATE fiscal_settings SET ambiente=3");
  db.exec("PRAGMA ignore_check_constraints=OFF");
  EXPECT_EQ(refusal(folder), "Selecione o ambiente fiscal correto (1 ou 2).");

  db.run("DELETE FROM fiscal_issuer_profile");
  EXPECT_EQ(refusal(folder), "Configure empresa, emitente e NFC-e antes de testar a SEFAZ.");
  // None of the refusals started the script.
  EXPECT_FALSE(std::filesystem::exists(folder / "started"));
}

TEST_F(NfceSefazServiceTest, JudgesTheEngineRun) {
  struct Case {
    std::string script;
    std::string expected;  // "" : the answer comes back
  };
  // Exit 0 with ok false counts as an answer. A non-zero exit takes the engine's error, or kFailed
  // when the error is empty or null. A non-object is invalid even with exit 1. A byte that is not
  // valid UTF-8, written to stderr, fails the run with a message of its own even though the output
  // is a valid object.
  const std::vector<Case> cases = {
      {"echo '{\"ok\":false,\"cstat\":\"108\"}'\n", ""},
      {"echo '{\"ok\":false,\"error\":\"Certificado não pertence ao emitente.\"}'; exit 2\n",
       "Certificado não pertence ao emitente."},
      {"echo '{\"ok\":false}'; exit 1\n", "Falha na comunicação fiscal."},
      {"echo '{\"ok\":false,\"error\":null}'; exit 1\n", "Falha na comunicação fiscal."},
      {"echo '[1]'\n", "Resposta fiscal local inválida."},
      {"echo '\"texto\"'; exit 1\n", "Resposta fiscal local inválida."},
      {"printf '\\377' >&2; echo '{\"ok\":true}'\n", "Motor fiscal retornou dados inválidos."},
  };
  for (const auto& c : cases) {
    // Each script first reads away the request from its input.
    fiscal_testing::EngineFolder folder("cat >/dev/null\n" + c.script);
    if (c.expected.empty()) {
      EXPECT_EQ(status(folder), (Json{{"ok", false}, {"cstat", "108"}}));
    } else {
      EXPECT_EQ(refusal(folder), c.expected) << c.script;
    }
  }
  // Nothing on the output: the JSON reader's own error, not the engine's failure text.
  fiscal_testing::EngineFolder silent("cat >/dev/null\nexit 1\n");
  // With no output at all, parsing fails before the exit status is looked at.
  const std::string error = refusal(silent);
  EXPECT_NE(error, NfceSefazService::kFailed);
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
}

TEST(NfceSefazMessage, FollowsTheEnvironmentAndFillsAbsentValues) {
  EXPECT_EQ(
      NfceSefazService::statusMessage(Json{{"ok", true}, {"cstat", "107"}, {"xmotivo", "Serviço em Operação"}}, 1),
      "SEFAZ NFC-e em produção: serviço operacional (cStat 107). Serviço em Operação. Nenhuma venda enviada.");
  // The string "true" is not a boolean, so the service reads as unavailable, and the absent keys
  // get their fallback words.
  EXPECT_EQ(NfceSefazService::statusMessage(Json{{"ok", "true"}}, 2),
            "SEFAZ NFC-e em homologação: não disponível (cStat sem código). sem motivo. Nenhuma venda enviada.");
  // A numeric cstat is printed as its digits.
  EXPECT_EQ(NfceSefazService::statusMessage(Json{{"ok", false}, {"cstat", 108}}, 2),
            "SEFAZ NFC-e em homologação: não disponível (cStat 108). sem motivo. Nenhuma venda enviada.");
}

TEST_F(NfceSefazServiceTest, MissingOrHangingEngine) {
  testkit::TempDir empty;
  // A runner over an empty folder finds no engine, which yields kNoEngine.
  PdvEngineRunner missing(empty.path());
  EXPECT_EQ(failure([&] { NfceSefazService(store(), secrets, missing).status(admin); }),
            "Motor fiscal não encontrado. Instale o pacote completo.");

  // A short limit keeps the test quick, and the message is still the fixed kTimeout text.
  limits.sefazStatus = std::chrono::milliseconds(400);
  fiscal_testing::EngineFolder hanging("cat >/dev/null\nsleep 86397\n");
  EXPECT_EQ(refusal(hanging), "SEFAZ sem resposta em 180 segundos. Nenhuma NFC-e foi enviada.");
  // The timed-out script's sleep must not outlive the run.
  EXPECT_TRUE(fiscal_testing::noProcessMatching("sleep 86397"));
}

// The real engine with the test A1 against the fake tax authority, through pdvctl inside
// the per-test network namespace.
class NfceStatusEndToEnd : public ::testing::Test {
 protected:
  // `ns`: a FiscalNamespace, or a bare HostNamespace where no authority answers.
  template <class Namespace>
  Json pdvctl(Namespace& ns, std::vector<std::string> args, const std::string& input = "") {
    // APPDATA points at a per-test folder, which is where the failure log is looked for.
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    // Every command is tied to the window company's CNPJ.
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    auto r = ns.run(testkit::binDir() / "pdvctl", args, options);
    // Exit 1 is accepted because refusals are also reported as JSON on standard output.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.out << r.err;
    return Json::parse(r.out);
  }
  template <class Namespace>
  std::string prepare(Namespace& ns, bool withPassword) {
    pdvctl(ns, {"setup", "admin_name=Ana", "cnpj=11222333000181", "company=Loja", "login=ana", "password=secret1",
                "uf=SP"});
    const std::string actor =
        "actor=" + pdvctl(ns, {"login", "login=ana", "password=secret1"})["operator"]["id"].template get<std::string>();
    EXPECT_EQ(
        pdvctl(ns, {"fiscal-settings", "action=configure", actor, "uf=SP", "ambiente=2", "serie=1", "next=1"})["ok"],
        true);
    const std::string certs = testkit::sharedEngineCerts().string();
    // The secrets are read from stdin; when withPassword is false, the first line is empty.
    const std::string password = withPassword ? testkit::readFile(testkit::sharedEngineCerts() / "password") : "";
    EXPECT_EQ(
        pdvctl(ns,
               {"issuer", "action=save", actor, "secrets=stdin", "certificate_path=" + certs + "/a1-cn.pfx",
                "qr_url=https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode",
                "consulta_url=https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica", "ie=110042490114",
                "crt=1", "municipality_code=3550308", "municipality=São Paulo", "address_street=Avenida Paulista",
                "address_number=1000", "address_district=Bela Vista", "address_zip=01310100", "csc_id=000001"},
               password + "\n\n")
            .dump(),
        R"({"ok":true})");
    return actor;
  }
  testkit::TempDir appData;
};

TEST_F(NfceStatusEndToEnd, RealEngineAsksTheAuthority) {
  testkit::FiscalNamespace ns;
  const std::string actor = prepare(ns, true);
  Json answer = pdvctl(ns, {"nfce", "action=status-test", actor});
  // The outer ok is the command's success; the inner answer's ok is the authority's status.
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["answer"]["ok"], true);
  EXPECT_EQ(answer["answer"]["cstat"], "107");
  EXPECT_EQ(answer["message"], "SEFAZ NFC-e em homologação: serviço operacional (cStat 107). " +
                                   answer["answer"]["xmotivo"].get<std::string>() + ". Nenhuma venda enviada.");
  const auto journal = ns.journal();
  // Exactly one call reached the fake authority, on its status service, and it passed the
  // authority's checks.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].service, "status");
  EXPECT_TRUE(journal[0].accepted) << journal[0].checkMessage;
  // No technical text came with the answer, so the failure log was not written.
  EXPECT_FALSE(std::filesystem::exists(appData / "Velmora" / "pdv_falhas.log"));
}

TEST_F(NfceStatusEndToEnd, AnAuthorityOutOfReachIsToldInPortugueseAndLibcurlsTextIsLogged) {
  // A network of the test's own with no name in it: the authority's name is not found.
  testkit::HostNamespace ns({});
  const std::string actor = prepare(ns, true);
  Json answer = pdvctl(ns, {"nfce", "action=status-test", actor});
  // The operator sees a Portuguese text that names the unresolved host.
  EXPECT_EQ(answer["error"],
            "Conexão TLS/SEFAZ: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a "
            "homologacao.nfce.fazenda.sp.gov.br: o nome do servidor não foi encontrado. Verifique o endereço e a "
            "internet.")
      << answer.dump();
  // libcurl's text reaches the operator nowhere: only the failure log holds it.
  EXPECT_EQ(answer.dump().find("Could not resolve"), std::string::npos) << answer.dump();
  // The technical field is left out of what the operator receives.
  EXPECT_EQ(answer.dump().find("erro_tecnico"), std::string::npos) << answer.dump();
  const std::string log = testkit::readFile(appData / "Velmora" / "pdv_falhas.log");
  const std::string entry =
      "] MOTOR FISCAL\nbrantel_sorvane --sorvane-sefaz (código de saída 1):\nfalha de comunicação com "
      "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeStatusServico4.asmx: Could not resolve host: "
      "homologacao.nfce.fazenda.sp.gov.br (libcurl 6)\n";
  EXPECT_NE(log.find(entry), std::string::npos) << log;
  // The first and last occurrences coincide, so the run logged exactly one entry.
  EXPECT_EQ(log.find("MOTOR FISCAL"), log.rfind("MOTOR FISCAL")) << log;
}

TEST_F(NfceStatusEndToEnd, ServiceStoppedComesBackAsAnAnswer) {
  // The fake authority is set to answer the status service with cStat 108.
  testkit::FiscalNamespace ns(R"({"services":{"status":[{"cstat":"108"}]}})");
  const std::string actor = prepare(ns, true);
  Json answer = pdvctl(ns, {"nfce", "action=status-test", actor});
  // A stopped service is still a successful command; only the inner ok is false.
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["answer"]["ok"], false);
  EXPECT_EQ(answer["answer"]["cstat"], "108");
  EXPECT_TRUE(
      answer["message"].get<std::string>().starts_with("SEFAZ NFC-e em homologação: não disponível (cStat 108). "))
      << answer.dump();
}

TEST_F(NfceStatusEndToEnd, WithoutAPasswordNothingIsSent) {
  testkit::FiscalNamespace ns;
  const std::string actor = prepare(ns, false);
  Json answer = pdvctl(ns, {"nfce", "action=status-test", actor});
  EXPECT_EQ(answer["error"], "Cadastre a senha A1 neste computador antes do teste.");
  // The refusal comes before the engine runs, so the authority's journal stays empty.
  EXPECT_TRUE(ns.journal().empty());
}

}  // namespace
}  // namespace velmora
