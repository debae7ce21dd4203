/*
 * Tests FiscalIssuerPage through a ShellTest fixture. Each test builds services (its own or the
 * fixture's), opens the page, waits for it to load, then drives its actions and watches its busy
 * state, message and certificate status line. Engine answers are scripted with
 * fiscal_testing::EngineFolder, and a "started" marker file shows whether an engine ran. Busy is
 * observed through the enabled state of the guarded buttons, found by object name.
 */
#include "app/fiscal_settings/fiscal_issuer_page.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/common/uuid.h"
#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

// The buttons of the issuer screen that busy disables (all but the portal button).
const char* const kGuardedButtons[] = {"issuer_erp_prefill",  "issuer_cnpj_lookup", "issuer_xml_import",
                                       "issuer_suggest_urls", "issuer_save",        "issuer_test_sefaz",
                                       "issuer_choose_a1",    "issuer_choose_a3",   "issuer_test_a3"};

// The fixture's own services get the company kWindowCnpj in SetUp; the XML test uses them
// directly.
class IssuerScreenTest : public ShellTest {
 protected:
  IssuerScreenTest() : ShellTest(companyWindow()) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
  }
  // Services of their own whose engine is the one in `engineFolder`, with the company.
  std::unique_ptr<AppServices> servicesWith(const std::filesystem::path& engineFolder) {
    // The store is in memory and secrets live in memory storage, so nothing persists between
    // tests. firstSetup creates the "admin" operator that adminOf later authenticates with the
    // same password.
    AppServices::Parts parts;
    parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
    parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    parts.preferences = std::make_unique<platform::Preferences>(appData / "engine.ini");
    parts.engine = std::make_unique<PdvEngineRunner>(engineFolder);
    auto made = std::make_unique<AppServices>(std::move(parts));
    OperatorStore(made->store()).firstSetup("Ana Admin", kWindowCnpj, "Loja Teste", "admin", "segredo1", "sp");
    return made;
  }
  // Returns the id of the operator created in servicesWith or the fixture setup; `open` passes it
  // as the operator id.
  static std::string adminOf(AppServices& s) {
    return OperatorStore(s.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  }
  // Environment 2 is passed to the page. The load wait is an EXPECT, so a page that never loads is
  // reported but still returned.
  static std::unique_ptr<FiscalIssuerPage> open(AppServices& s, const QString& uf = "SP") {
    auto page = std::make_unique<FiscalIssuerPage>(s, adminOf(s), uf, 2);
    page->resize(900, 1400);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return page->loaded(); }));
    return page;
  }
  // Stores profile row id 1 with fixed issuer values, empty qr_url and consulta_url, and the given
  // certificate reference bound to the placeholder.
  static void profile(AppServices& s, const std::string& certificate) {
    s.store().database().run(
        "INSERT INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
        "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, csc_id, updated_at) "
        "VALUES (1, '110042490114', '1', '3550308', 'São Paulo', 'Av. Paulista', '1000', 'Bela Vista', '01310100', "
        "'', '', ?, '000001', '2026-01-01T00:00:00Z')",
        {certificate});
  }
  // Looks a button up by object name and gives nullptr when none has it.
  static QPushButton* button(FiscalIssuerPage& page, const char* name) {
    return page.findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Which guarded buttons are enabled, by name (the A3 test button only when shown).
  static std::vector<std::string> enabledGuarded(FiscalIssuerPage& page) {
    // A name absent from the page is skipped rather than failing, so an empty result means no
    // guarded button is enabled.
    std::vector<std::string> out;
    for (const char* name : kGuardedButtons)
      if (QPushButton* b = button(page, name); b && b->isEnabled()) out.push_back(name);
    return out;
  }
};

// The status line: the certificate's date and holder, EXPIRADO for the engine's expired
// word, a certificate of another CNPJ refused, a missing date written with "?". The check
// runs by itself after a load with a stored certificate.
TEST_F(IssuerScreenTest, CertificateStatusLineFollowsTheEnginesAnswer) {
  // The script discards its input, touches the marker and prints whatever JSON the answer file
  // holds at that moment, so rewriting the file changes the next answer.
  fiscal_testing::EngineFolder engine("cat >/dev/null\ntouch \"$DIR/started\"\ncat \"$DIR/answer\"\n");
  auto answer = [&](const Json& a) { testkit::writeFile(engine / "answer", a.dump() + "\n"); };
  answer({{"ok", true},
          {"subject", "EMPRESA TESTE LTDA"},
          {"cnpj", kWindowCnpj},
          {"valid_until", "2027-03-31T12:00:00Z"},
          {"expired", false}});
  auto s = servicesWith(engine.path());
  // With the password stored and a certificate in the profile, loading starts the check by itself;
  // the wait leaves the initial "not yet verified" text.
  s->secureStorage().write(FiscalIssuerService::_passwordKey(), "senha-a1");
  profile(*s, "/home/loja/empresa.pfx");
  auto page = open(*s);
  EXPECT_TRUE(waitUntil([&] { return page->certificateStatusLine() != "Certificado ainda não verificado."; }));
  EXPECT_EQ(page->certificateStatusLine(), "Válido até: 31/03/2027 · Titular: EMPRESA TESTE LTDA");

  struct Case {
    Json answer;
    QString line;
  };
  // The cases cover, in order, an expired flag, a certificate of another CNPJ, an unreadable date
  // with no subject, and an engine failure whose error text is shown after the prefix.
  const std::vector<Case> cases = {
      {{{"ok", true},
        {"subject", "VENCIDA"},
        {"cnpj", "11.222.333/0001-81"},
        {"valid_until", "2020-01-02T12:00:00Z"},
        {"expired", true}},
       "EXPIRADO: 02/01/2020 · Titular: VENCIDA"},
      {{{"ok", true}, {"subject", "OUTRA"}, {"cnpj", "99888777000166"}, {"valid_until", "2027-03-31T12:00:00Z"}},
       "Não foi possível validar a data: CNPJ do certificado não corresponde à empresa configurada."},
      {{{"ok", true}, {"valid_until", "amanhã"}}, "Válido até: ?/?/? · Titular: "},
      {{{"ok", false}, {"error", "Certificado fora da validade."}},
       "Não foi possível validar a data: Certificado fora da validade."},
  };
  // Each case rewrites the answer before asking, and waits on the `done` callback, so the line is
  // read only after that check has written it.
  for (const Case& c : cases) {
    answer(c.answer);
    bool done = false;
    page->certificateStatus([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; })) << c.answer.dump();
    EXPECT_EQ(page->certificateStatusLine(), c.line) << c.answer.dump();
  }

  // Without the A1 password no engine starts.
  std::filesystem::remove(engine / "started");
  s->secureStorage().remove(FiscalIssuerService::_passwordKey());
  bool done = false;
  page->certificateStatus([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(page->certificateStatusLine(), "Não foi possível validar a data: Cadastre a senha do certificado A1.");
  EXPECT_FALSE(std::filesystem::exists(engine / "started"));
  // Nor for the SEFAZ status test.
  FiscalLocalService(s->store()).configureDraft(2, false, 1, adminOf(*s), 1, "SP");
  page->testSefaz();
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(), "Diagnóstico SEFAZ: Cadastre a senha A1 neste computador antes do teste.");
  EXPECT_FALSE(std::filesystem::exists(engine / "started"));
}

// A save holds busy until the status line of the saved certificate is written.
TEST_F(IssuerScreenTest, SaveEndsAfterTheCertificateStatusCheck) {
  // This engine prints the same valid answer for every request.
  fiscal_testing::EngineFolder engine(
      "cat >/dev/null\nprintf '%s\\n' '{\"ok\":true,\"subject\":\"EMPRESA TESTE LTDA\",\"cnpj\":\"11222333000181\","
      "\"valid_until\":\"2027-03-31T12:00:00Z\",\"expired\":false}'\n");
  // No profile row is stored; every value comes from the typed fields below, with qr_url and
  // consulta_url left empty.
  auto s = servicesWith(engine.path());
  auto page = open(*s);
  const std::map<std::string, QString> values = {{"ie", "110042490114"},
                                                 {"crt", "1"},
                                                 {"municipality_code", "3550308"},
                                                 {"municipality", "São Paulo"},
                                                 {"address_street", "Av. Paulista"},
                                                 {"address_number", "1000"},
                                                 {"address_district", "Bela Vista"},
                                                 {"address_zip", "01310100"},
                                                 {"csc_id", "000001"},
                                                 {"certificate_path", "/home/loja/cert.pfx"}};
  for (const auto& [key, value] : values) page->field(key)->setText(value);
  page->passwordField()->setText("senha-a1");
  page->save();
  // Busy and the disabled buttons are checked right after save returns, before any event loop
  // turn.
  EXPECT_TRUE(page->busy());
  EXPECT_TRUE(enabledGuarded(*page).empty());
  // Busy must last through the save and the status check of the saved certificate, hence the long
  // wait.
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  EXPECT_EQ(page->certificateStatusLine(), "Válido até: 31/03/2027 · Titular: EMPRESA TESTE LTDA");
  // Only the prefix is checked, as the message may go on after it.
  EXPECT_TRUE(page->message().startsWith("Perfil fiscal salvo.")) << page->message().toStdString();
}

// IE and CRT from the company's own imported XMLs: only empty fields are filled, the
// message says what was found, two different registrations fill nothing. The button does
// not set busy.
TEST_F(IssuerScreenTest, XmlImportButtonFillsIeAndCrtFromTheCompanysXmls) {
  const std::string admin = adminOf(services);
  // Each receipt has the company as issuer and a recipient with another CNPJ and IE; only the
  // issuer's IE and CRT may be picked up. Fresh UUIDs keep repeated inserts from colliding on id
  // or access key.
  auto receipt = [&](const std::string& ie, const std::string& crt) {
    const std::string xml = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe><emit><CNPJ>" +
                            std::string(kWindowCnpj) + "</CNPJ><xNome>Loja Teste</xNome><IE>" + ie + "</IE><CRT>" +
                            crt + "</CRT></emit><dest><CNPJ>99888777000166</CNPJ><IE>999</IE></dest></infNFe></NFe>";
    store().database().run(
        "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, issued_at, "
        "total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, '55', 1, '1', ?, 'X', "
        "'2026-01-01', 0, 'ok', '', ?, ?, '2026-01-01')",
        {newUuidV4(), newUuidV4(), std::string(kWindowCnpj), xml, admin});
  };
  auto page = open(services);
  auto* import = testkit::buttonByText(page.get(), "Trazer IE / CRT de XMLs da empresa");
  ASSERT_NE(import, nullptr);

  import->click();
  // With no imported receipts yet, both values are reported as not found.
  ASSERT_TRUE(waitUntil([&] { return !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(),
            "Dados obtidos de XMLs da própria empresa. IE: não encontrada · CRT: não encontrado. Confira com o "
            "cadastro fiscal antes de salvar.");

  // Two receipts with the same IE and CRT agree, so both are found.
  receipt("110042490114", "1");
  receipt("110042490114", "1");
  // CRT is reported as found, but the typed value stays because only empty fields are filled.
  page->field("crt")->setText("4");  // typed by the operator: kept
  import->click();
  EXPECT_FALSE(page->busy());
  ASSERT_TRUE(waitUntil([&] { return page->message().contains("IE: encontrada"); })) << page->message().toStdString();
  EXPECT_EQ(page->message(),
            "Dados obtidos de XMLs da própria empresa. IE: encontrada · CRT: encontrado. Confira com o cadastro "
            "fiscal antes de salvar.");
  EXPECT_EQ(page->field("ie")->text(), "110042490114");
  EXPECT_EQ(page->field("crt")->text(), "4");

  // A third receipt with another IE creates a disagreement; the fields are cleared first so the
  // test shows that nothing is written.
  receipt("110042490115", "1");
  page->field("ie")->clear();
  page->field("crt")->clear();
  import->click();
  ASSERT_TRUE(waitUntil([&] { return page->message().startsWith("Busca IE/CRT"); })) << page->message().toStdString();
  EXPECT_EQ(page->message(),
            "Busca IE/CRT em XMLs: Há divergência de IE/CRT entre os XMLs da empresa. Confira no ERP e na SEFAZ.");
  EXPECT_EQ(page->field("ie")->text(), "");
  EXPECT_EQ(page->field("crt")->text(), "");
}

// The A3 signature test on a softhsm token through the real engine: busy from the start
// (every guarded button off, a second action ignored) until the status line of the
// token's certificate is written; a reference that does not decode fails with its text.
TEST_F(IssuerScreenTest, A3SignatureTestRunsOnTheTokenUnderTheBusyRule) {
  fiscal_testing::SoftToken token;
  // The engine folder is built without a script.
  fiscal_testing::EngineFolder engine;
  auto s = servicesWith(engine.path());
  auto page = open(*s);
  QPushButton* test = button(*page, "issuer_test_a3");
  ASSERT_NE(test, nullptr);
  // The test button appears only once the certificate field holds an A3 reference, and the A1
  // password field is hidden then.
  EXPECT_FALSE(test->isVisibleTo(page.get()));  // no A3 reference yet
  page->field("certificate_path")->setText(QString::fromStdString(token.reference()));
  EXPECT_TRUE(test->isVisibleTo(page.get()));
  EXPECT_FALSE(page->passwordField()->isVisibleTo(page.get()));

  test->click();
  // Busy starts inside the click itself, with the driver prompt as message.
  EXPECT_TRUE(page->busy());
  EXPECT_EQ(page->message(), "Autorize no driver/token se solicitado.");
  EXPECT_TRUE(enabledGuarded(*page).empty());
  // The portal button stays enabled while busy.
  EXPECT_TRUE(button(*page, "issuer_portal_urls")->isEnabled());
  // Neither call may replace the message while the test runs.
  page->save();  // ignored while busy
  page->testSefaz();
  EXPECT_EQ(page->message(), "Autorize no driver/token se solicitado.");
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 120000));
  EXPECT_EQ(page->message(),
            "Assinaturas SHA-1 e SHA-256 verificadas localmente. Nenhuma nota emitida. Use também o teste de conexão "
            "SEFAZ.");
  EXPECT_TRUE(page->certificateStatusLine().startsWith("Válido até: ")) << page->certificateStatusLine().toStdString();
  EXPECT_TRUE(page->certificateStatusLine().contains(" · Titular: EMPRESA TESTE"))
      << page->certificateStatusLine().toStdString();
  // After the test every guarded button is enabled again.
  EXPECT_EQ(enabledGuarded(*page).size(), std::size(kGuardedButtons));

  const std::string broken = "a3:{\"provider\":\"pkcs11\"}";
  // The expected refusal comes from decoding the same reference directly; "(ok)" would mean
  // decoding did not fail.
  const std::string refusal = testkit::failure([&] { PdvA3Service::decode(broken); });
  ASSERT_NE(refusal, "(ok)");
  page->field("certificate_path")->setText(QString::fromStdString(broken));
  test->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  // The page shows the decoder's text after the "Teste A3: " prefix.
  EXPECT_EQ(page->message(), QString::fromStdString("Teste A3: " + refusal));
}

}  // namespace
