/*
 * Qt widget tests, run with gtest, that drive FiscalSettingsPage, FiscalIssuerPage and PdvA3Picker
 * through their public actions and named child widgets, then check what ends up in the store, the
 * company preferences, secure storage and a fake ERP's request journal. The work behind these
 * pages finishes off the UI thread, so each test triggers an action and then polls with waitUntil
 * on busy(), loaded() or an open dialog before it asserts. The FiscalPageTest fixture sets up a
 * company and its admin. Its helpers show a page and wait for it to load, and they read and close
 * the page's problem dialog. Integration modes, fake servers and preferences are set before the
 * page under test is built.
 */
#include "app/fiscal_settings/fiscal_settings_page.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/fiscal_settings/fiscal_issuer_page.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/pdv_a3_picker.h"
#include "app/erp/erp_testing.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/uuid.h"
#include "app/registers/pdv_public_lookups.h"
#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "contract/base64.h"
#include "testkit/fake_public_registry.h"

using namespace velmora;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

// Fixture shared by most tests: a company set up under the window CNPJ and the id of its admin
// operator, which is the operatorId every page here is built with unless a test makes another
// operator.
class FiscalPageTest : public ShellTest {
 protected:
  FiscalPageTest() : ShellTest(companyWindow()) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    // authenticate returns an optional Json; value() throws if the login fails, so a broken
    // company setup stops the test in SetUp instead of leaving admin empty.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  }
  // Builds an issuer screen for a UF and environment, shows it at a fixed size so it gets laid
  // out, and waits for its load. EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's
  // ASSERT macros work only in functions that return void.
  std::unique_ptr<FiscalIssuerPage> issuer(const QString& uf, int64_t environment) {
    auto page = std::make_unique<FiscalIssuerPage>(services, admin, uf, environment);
    page->resize(900, 1400);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return page->loaded(); }));
    return page;
  }
  // Builds the settings page for the given operator. The 4000-pixel height makes room for the
  // whole long form, so every section is laid out before the test looks up its widgets.
  std::unique_ptr<FiscalSettingsPage> settings(const std::string& op) {
    auto page = std::make_unique<FiscalSettingsPage>(services, op);
    page->resize(1100, 4000);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return page->loaded(); }));
    return page;
  }
  // The text of the page's open problem dialog ("Configuração fiscal"), which it then
  // closes; empty when none is open.
  static QString takeProblem(QWidget* owner) {
    QDialog* dialog = openDialog(owner, "Configuração fiscal");
    // No open dialog with that title: the empty string lets callers compare directly against an
    // expected problem text.
    if (!dialog) return {};
    const QString text = dialog->findChild<QLabel*>("pdvDialogText")->text();
    // Closing the dialog means the next takeProblem call or openDialog lookup sees only a newer
    // dialog, not this one again.
    dialog->done(QDialog::Rejected);
    return text;
  }
  // Reads one company preference as text; a missing key or a non-string value both give "", which
  // the tests use to mean "not stored".
  std::string preference(const char* key) {
    const Json prefs = store().companyPreferences();
    return prefs.contains(key) && prefs[key].is_string() ? prefs[key].get<std::string>() : std::string();
  }
  std::string admin;
};

// Environment 2 is the one whose SEFAZ button says "homologação", and SP gets that environment's
// official QR and consultation addresses filled in. MG keeps an address the operator typed and
// only shows a warning, and an unknown UF is rejected.
TEST_F(FiscalPageTest, IssuerScreenSuggestsTheOfficialAddressesOfTheState) {
  auto sp = issuer("SP", 2);
  EXPECT_EQ(sp->field("qr_url")->text(), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
  EXPECT_EQ(sp->field("consulta_url")->text(), "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  EXPECT_EQ(sp->certificateStatusLine(), "Certificado ainda não verificado.");
  EXPECT_NE(testkit::buttonByText(sp.get(), "Testar SEFAZ · homologação"), nullptr);

  auto mg = issuer("MG", 1);
  mg->field("qr_url")->setText("https://nfce.mg/qr");
  // suggestUrls does not overwrite the typed MG address; it only posts a message asking the
  // operator to check it.
  mg->suggestUrls();
  EXPECT_TRUE(mg->message().startsWith("UF MG: consulte e valide os endereços")) << mg->message().toStdString();
  EXPECT_EQ(mg->field("qr_url")->text(), "https://nfce.mg/qr");
  mg->setUf("XX");
  mg->suggestUrls();
  EXPECT_EQ(mg->message(), "UF inválida: escolha uma das 27 UFs do Brasil.");
}

// Saving the issuer profile empties the password and CSC fields, and the A1 password is found
// afterwards only through secure storage, not in any file under the app data folder.
TEST_F(FiscalPageTest, IssuerSaveClearsTheMaskedFieldsAndKeepsThePasswordInSecureStorage) {
  auto page = issuer("SP", 2);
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
  page->passwordField()->setText("Senha-unica-8841");
  page->cscField()->setText("CSC-unico-5512");
  page->save();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(page->message().startsWith("Perfil fiscal salvo.")) << page->message().toStdString();
  EXPECT_EQ(page->passwordField()->text(), "");
  EXPECT_EQ(page->cscField()->text(), "");
  EXPECT_EQ(FiscalIssuerService::certificatePassword(services.secureStorage()), "Senha-unica-8841");
  // grep -r -a -l -F searches every file under app data for the literal password, treating binary
  // files as text. An exit code of 1 means grep found no matching file, while 0 would mean a match
  // and 2 an error.
  auto r = testkit::runProcess("/usr/bin/grep", {"-r", "-a", "-l", "-F", "Senha-unica-8841", appData.path().string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;

  // Without a stored A1 password the SEFAZ test stops before any engine.
  FiscalLocalService(store()).configureDraft(2, false, 1, admin, 1, "SP");
  services.secureStorage().remove(FiscalIssuerService::_passwordKey());
  page->testSefaz();
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(), "Diagnóstico SEFAZ: Cadastre a senha A1 neste computador antes do teste.");
}

// The settings page loads its stored defaults (series "1", environment 2) and embeds a loaded
// issuer screen. Activating another environment swaps in a new issuer screen and updates the
// notice.
TEST_F(FiscalPageTest, SettingsPageLoadsAndEmbedsTheIssuerScreen) {
  FiscalSettingsPage page(services, admin);
  page.resize(1100, 4000);
  page.show();
  ASSERT_TRUE(waitUntil([&] { return page.loaded() && page.issuerPage() && page.issuerPage()->loaded(); }));
  EXPECT_EQ(page.values().serie, "1");
  EXPECT_EQ(page.values().environment, 2);
  auto* environment = page.findChild<QComboBox*>("fiscal_environment");
  ASSERT_NE(environment, nullptr);
  FiscalIssuerPage* before = page.issuerPage();
  // setCurrentIndex alone does not emit QComboBox::activated, which Qt sends only for user
  // choices, so the test emits activated itself to reach the page's handler.
  environment->setCurrentIndex(1);
  environment->activated(1);
  EXPECT_NE(page.issuerPage(), before);
  EXPECT_EQ(page.findChild<QLabel*>("fiscal_environment_notice")->text(),
            "Produção selecionada, mas emissão ainda desativada.");
}

// "Ambiente NFC-e" shares its row with the fields beside it: as wide as they are and level
// with them, with room for its longest choice beside the arrow, on a narrow page and a wide
// one.
TEST_F(FiscalPageTest, TheEnvironmentChoiceHasRoomForItsText) {
  // The page is checked at two widths, so the environment box must stay at least as wide as the
  // series field and wide enough for its longest item as the layout grows and shrinks.
  auto page = settings(admin);
  auto* environment = page->findChild<QComboBox*>("fiscal_environment");
  auto* serie = page->findChild<QLineEdit*>("fiscal_serie");
  ASSERT_TRUE(environment && serie);
  int longest = 0;
  // horizontalAdvance gives each item text's width in the box's own font; the widest one is the
  // minimum the box must fit.
  for (int i = 0; i < environment->count(); ++i)
    longest = std::max(longest, environment->fontMetrics().horizontalAdvance(environment->itemText(i)));
  for (int width : {880, 1100}) {
    SCOPED_TRACE(width);
    page->resize(width, 4000);
    QApplication::processEvents();
    // The one-pixel allowance covers rounding when the layout splits the row's width between
    // fields.
    EXPECT_GE(environment->width(), serie->width() - 1);
    // 48 pixels above the longest text leaves room for the drop-down arrow and the frame padding.
    EXPECT_GE(environment->width(), longest + 48);
    // Maps the bottom-left corner of each widget to page coordinates; equal y values mean the two
    // fields sit on the same baseline in the row.
    EXPECT_EQ(environment->mapTo(page.get(), QPoint(0, environment->height())).y(),
              serie->mapTo(page.get(), QPoint(0, serie->height())).y());
  }
}

// A custom payment method switched on with the ERP flag on is linked to an ERP account
// first; without an active account it stays off.
TEST_F(FiscalPageTest, CustomPaymentMethodNeedsAnErpAccount) {
  // Turning on the ERP flag in the integration-modes file is what sends a custom method's switch
  // to the ERP account check.
  testkit::writeFile(services.integrationModes().file(),
                     Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
  // The fake ERP serves TLS with the shared test certificates, so the HTTP client must trust their
  // CA before connecting.
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  // The catalogue key of a custom method, stored next to the built-ins in company_payment_catalog;
  // the test uses it as given.
  const std::string ticket = "custom_10_5469636b6574";
  store().saveCompanyPreferences(
      admin, Json{{"company_payment_catalog", "dinheiro,pix,cartao_credito,cartao_debito," + ticket}});
  // Each pass builds its own fake ERP, links to it and builds a fresh page, so the no-account
  // result cannot carry over into the account case.
  for (bool withAccount : {false, true}) {
    Json scenario = erp_testing::linkScenario();
    if (withAccount)
      scenario["finance_accounts"] = Json::array({{{"id", "c1"}, {"nome", "Caixa loja"}, {"ativo", true}}});
    erp_testing::FakeErp erp(scenario);
    services.preferences().setString(platform::kErpServiceHostKey, erp.address());
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
    FiscalSettingsPage page(services, admin);
    page.resize(1100, 3000);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.loaded(); }));
    page.togglePaymentMethod(ticket, true);
    // Without an active finance account the switch is refused with a status message, and the key
    // does not appear among the enabled methods.
    if (!withAccount) {
      ASSERT_TRUE(waitUntil([&] { return !page.busy(); }));
      EXPECT_EQ(page.statusMessage(), "Não foi possível ativar: Não há conta financeira ativa no ERP.");
      const auto enabled = page.values().enabledMethods;
      EXPECT_EQ(std::count(enabled.begin(), enabled.end(), ticket), 0);
      continue;
    }
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = page.findChild<QDialog*>("payment_account_dialog")) != nullptr; }));
    auto* choice = dialog->findChild<QComboBox*>("payment_account_choice");
    auto* link = dialog->findChild<QPushButton*>("payment_account_link");
    // The link button stays disabled until an account is chosen in the dialog's list.
    EXPECT_FALSE(link->isEnabled());
    choice->setCurrentIndex(0);
    ASSERT_TRUE(link->isEnabled());
    link->click();
    ASSERT_TRUE(waitUntil([&] { return !page.busy(); }));
    EXPECT_EQ(page.statusMessage(), "Conta vinculada. Salve as configurações.");
    const auto enabled = page.values().enabledMethods;
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), ticket), 1);
    // Counts the link requests in the fake ERP's journal: exactly one POST to the link endpoint
    // shows that the choice was sent once.
    int posts = 0;
    for (const Json& entry : erp.journal())
      if (entry["method"] == "POST" && entry["path"] == "/api/gestao/sorvane/v1/pagamentos/vincular") ++posts;
    EXPECT_EQ(posts, 1);
  }
}

// The series synchronisation with the ERP's reservation (series 1, first number 50): the
// page's next number when the series is the same and the number not below the first,
// else the first number; another local series is asked about first; production
// documents under another series refuse it and nothing is stored.
TEST_F(FiscalPageTest, SeriesSynchronisationTakesTheErpReservation) {
  testkit::writeFile(services.integrationModes().file(),
                     Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  Json scenario = erp_testing::linkScenario();
  // The ERP reserves series 1 with first number 50; every case below is judged against these two
  // numbers.
  scenario["series"] = Json{{"serie_nfce", 1}, {"primeiro_numero", 50}};
  erp_testing::FakeErp erp(scenario);
  prefs.setString(platform::kErpServiceHostKey, erp.address());
  ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  auto page = settings(admin);
  auto* serie = page->findChild<QLineEdit*>("fiscal_serie");
  auto* next = page->findChild<QLineEdit*>("fiscal_next_number");
  auto* sync = page->findChild<QPushButton*>("sync_exclusive_terminal_series");
  ASSERT_TRUE(serie && next && sync);
  // Reads the stored series and next number as "serie|next"; "(none)" means no fiscal_settings row
  // exists.
  auto stored = [&] {
    auto row = store().database().queryOne("SELECT serie || '|' || next_number AS r FROM fiscal_settings");
    return row ? (*row)["r"].get<std::string>() : std::string("(none)");
  };
  const QString synced =
      "Série exclusiva sincronizada e salva automaticamente. Não é necessário cadastrar outra série nem clicar em "
      "Salvar para concluir esta vinculação. Nenhuma NFC-e foi emitida.";

  struct Case {
    QString next;
    std::string stored;
  };
  // Next number 57 is at or above the reserved 50, so it is kept ("1|57"); 40 is below it, so the
  // first reserved number wins ("1|50").
  for (const Case& c : std::vector<Case>{{"57", "1|57"}, {"40", "1|50"}}) {
    // Removing the row before each case means the stored value can only come from this
    // synchronisation.
    store().database().run("DELETE FROM fiscal_settings");
    serie->setText("1");
    next->setText(c.next);
    sync->click();
    // Right after the click the page is already busy and the button is disabled, so a second click
    // cannot start another run while this one is still going.
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(sync->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
    // If a problem dialog did open, its text is printed with the failure instead of being left
    // open.
    EXPECT_EQ(openDialog(page.get(), "Configuração fiscal"), nullptr) << takeProblem(page.get()).toStdString();
    EXPECT_EQ(page->statusMessage(), synced);
    EXPECT_EQ(stored(), c.stored) << c.next.toStdString();
    EXPECT_EQ(serie->text(), "1");
    // substr(2) drops the "1|" prefix, leaving the next number that the page's field should now
    // show.
    EXPECT_EQ(next->text(), QString::fromStdString(c.stored.substr(2)));
  }

  // Local series 3: the question names both series and the first number; "Cancelar"
  // stores nothing, "Usar série autorizada" stores series 1 from the first number.
  for (bool yes : {false, true}) {
    store().database().run("DELETE FROM fiscal_settings");
    serie->setText("3");
    next->setText("70");
    sync->click();
    QDialog* ask = nullptr;
    // Local series 3 differs from the reserved series 1, so the page asks before it changes
    // anything.
    ASSERT_TRUE(waitUntil([&] { return (ask = openDialog(page.get(), "Aplicar série exclusiva do terminal?")); }));
    EXPECT_EQ(ask->findChild<QLabel*>("pdvDialogText")->text(),
              "O ERP autorizou a série 1 para este computador. Série local atual: 3. O primeiro número reservado é 50. "
              "Confira antes de salvar: a numeração fiscal não pode ser reutilizada entre terminais.");
    testkit::buttonByText(ask, yes ? "Usar série autorizada" : "Cancelar")->click();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
    // Accepting stores the reserved series from its first number (50), not from the 70 typed
    // locally; cancelling leaves no row.
    EXPECT_EQ(stored(), yes ? "1|50" : "(none)");
    EXPECT_EQ(serie->text(), yes ? "1" : "3");
  }

  // Production documents under series 2 while the ERP reserves series 1.
  auto& db = store().database();
  // Foreign keys are turned off only for this insert, so a queue row can be added with made-up
  // sale ids, and turned back on afterwards.
  db.exec("PRAGMA foreign_keys=OFF");
  // An authorised model-65 production document under series 2 conflicts with the ERP's series 1.
  db.run(
      "INSERT INTO fiscal_queue(id, sale_id, state, updated_at, modelo, serie, numero, ambiente) "
      "VALUES (?, ?, 'autorizada', '2026-01-01T00:00:00Z', '65', 2, 10, 1)",
      {newUuidV4(), newUuidV4()});
  db.exec("PRAGMA foreign_keys=ON");
  serie->setText("1");
  next->setText("57");
  sync->click();
  ASSERT_TRUE(waitUntil([&] { return openDialog(page.get(), "Configuração fiscal") != nullptr; }, 60000));
  EXPECT_TRUE(takeProblem(page.get())
                  .startsWith("Não foi possível sincronizar a reserva fiscal: Já existem documentos de produção "
                              "vinculados a outra série. Ajuste a alocação com o responsável fiscal, sem reutilizar "
                              "números.\n\nAbra a Central de Caixas no ERP"));
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  // The row is still the "1|50" left by the previous loop, so the refused synchronisation stored
  // neither its series nor the typed 57.
  EXPECT_EQ(stored(), "1|50");
}

// The main save through the page's own dialogs: production asks its confirmation
// ("Cancelar" stops with its text and stores nothing, "Ativar emissão real" stores and
// writes the official production pair of SP); MG with a stored QR address without https
// is refused before any question; a first NF-e 55 series answered "Cancelar" stores no
// default, on the main save and on the panel's own button.
TEST_F(FiscalPageTest, MainSaveAsksItsQuestionsThroughThePage) {
  testkit::writeFile(appData / "empresa.pfx", "pfx");
  // Replaces the single issuer profile with one whose QR address is the argument and whose
  // certificate is the dummy file; every other field is blank.
  auto profile = [&](const std::string& qr) {
    store().database().run("DELETE FROM fiscal_issuer_profile");
    store().database().run(
        "INSERT INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
        "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, csc_id, updated_at) "
        "VALUES (1, '', '', '', '', '', '', '', '', ?, 'https://consulta.exemplo/nfce', ?, '000001', "
        "'2026-01-01T00:00:00Z')",
        {qr, (appData / "empresa.pfx").string()});
  };
  // Reads uf|ambiente|next_number|enabled from the stored fiscal setting, or "(none)" if there is
  // no row.
  auto row = [&] {
    auto r = store().database().queryOne(
        "SELECT uf || '|' || ambiente || '|' || next_number || '|' || enabled AS r FROM fiscal_settings");
    return r ? (*r)["r"].get<std::string>() : std::string("(none)");
  };
  auto urls = [&] {
    auto r = store().database().queryOne("SELECT qr_url || ' ' || consulta_url AS u FROM fiscal_issuer_profile");
    return r ? (*r)["u"].get<std::string>() : std::string("(none)");
  };
  // Starts from a stored SP draft in environment 2 with emission off; this is the "SP|2|1|0" row a
  // cancelled save must leave behind.
  FiscalLocalService(store()).configureDraft(2, false, 1, admin, 1, "SP");
  services.secureStorage().write(FiscalIssuerService::_cscKey(), "CSC-unico-5512");
  profile("https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
  auto page = settings(admin);
  auto* environment = page->findChild<QComboBox*>("fiscal_environment");
  // Data "1" is the production choice; together with the enabled box it makes the save ask the
  // production question.
  environment->setCurrentIndex(environment->findData("1"));
  environment->activated(environment->currentIndex());
  page->findChild<QCheckBox*>("fiscal_nfce_enabled")->setChecked(true);
  auto* save = page->findChild<QPushButton*>("fiscal_settings_save");

  // The first pass answers "Cancelar" and the second confirms, so one page covers both outcomes in
  // order.
  for (bool yes : {false, true}) {
    save->click();
    QDialog* ask = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (ask = openDialog(page.get(), "Ativar emissão fiscal em PRODUÇÃO?")); }));
    testkit::buttonByText(ask, yes ? "Ativar emissão real" : "Cancelar")->click();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
    if (!yes) {
      EXPECT_EQ(takeProblem(page.get()), "Erro ao salvar: Ativação de produção cancelada.");
      EXPECT_EQ(row(), "SP|2|1|0");
    }
  }
  EXPECT_EQ(page->statusMessage(),
            "Configurações salvas. Ao finalizar venda fiscal, será tentada autorização on-line no ambiente "
            "selecionado.");
  EXPECT_EQ(row(), "SP|1|1|1");
  // The stored profile held SP's homologation addresses; confirming production replaced them with
  // SP's official production pair.
  EXPECT_EQ(urls(), "https://www.nfce.fazenda.sp.gov.br/qrcode https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");

  // Switching the UF to MG with an http QR address makes the save refuse before the production
  // question, and the SP row stays as it was.
  page->findChild<QLineEdit*>("fiscal_uf")->setText("MG");
  profile("http://nfce.fazenda.mg.gov.br/qrcode");
  save->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  EXPECT_EQ(openDialog(page.get(), "Ativar emissão fiscal em PRODUÇÃO?"), nullptr);
  EXPECT_EQ(takeProblem(page.get()),
            "Erro ao salvar: Os endereços de QR Code/consulta ainda são de homologação. Configure as URLs oficiais de "
            "produção da UF antes de ativar.");
  EXPECT_EQ(row(), "SP|1|1|1");

  // The NF-e 55 series, first stored: its question names the series and number.
  environment->setCurrentIndex(environment->findData("2"));
  environment->activated(environment->currentIndex());
  page->findChild<QLineEdit*>("nfe55_natureza")->setText("Venda de mercadoria");
  page->findChild<QLineEdit*>("nfe55_serie")->setText("3");
  page->findChild<QLineEdit*>("nfe55_numero_inicial")->setText("20");
  const QString nfeQuestion =
      "Confirme que a série 3 e o próximo número 20 estão livres para este CNPJ em TODOS os emissores. NF-e 55 e "
      "NFC-e 65 usam numerações independentes. Esta operação não transmite documentos.";
  struct Case {
    QPushButton* button;
    QString problem;
  };
  // Both the main save and the NF-e 55 panel's own button ask the same series question; cancelling
  // gives each its own error prefix.
  for (const Case& c :
       {Case{save, "Erro ao salvar: Série e numeração da NF-e 55 não confirmadas."},
        Case{page->findChild<QPushButton*>("save_nfe55_fiscal_defaults"),
             "Não foi possível salvar os padrões da NF-e 55: Série e numeração da NF-e 55 não confirmadas."}}) {
    c.button->click();
    QDialog* ask = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (ask = openDialog(page.get(), "Confirmar série exclusiva NF-e 55")); }));
    EXPECT_EQ(ask->findChild<QLabel*>("pdvDialogText")->text(), nfeQuestion);
    testkit::buttonByText(ask, "Cancelar")->click();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
    EXPECT_EQ(takeProblem(page.get()), c.problem);
    // No company_nfe55_ setting may exist after a cancelled confirmation, whichever button started
    // it.
    EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM settings WHERE key LIKE 'company_nfe55_%'"), 0);
  }
}

// Pure checks of the picker's static rules: an entry can be chosen only if it has the company's
// CNPJ and is not expired. The date is shown as day/month/year without leading zeros.
TEST(A3PickerEntries, SelectableRuleAndDate) {
  const std::string cnpj = "11222333000181";
  const Json good = {
      {"subject", "EMPRESA"}, {"cnpj", cnpj}, {"valid_until", "2027-03-31T12:00:00Z"}, {"expired", false}};
  EXPECT_TRUE(PdvA3Picker::selectable(good, cnpj));
  EXPECT_EQ(PdvA3Picker::dateText(good), "31/3/2027");
  Json expired = good;
  expired["expired"] = true;
  EXPECT_FALSE(PdvA3Picker::selectable(expired, cnpj));
  EXPECT_TRUE(PdvA3Picker::detailText(expired, cnpj).endsWith("\nFora da validade."));
  Json other = good;
  other["cnpj"] = "99888777000166";
  EXPECT_FALSE(PdvA3Picker::selectable(other, cnpj));
  EXPECT_TRUE(PdvA3Picker::detailText(other, cnpj).endsWith("\nCNPJ diferente da empresa selecionada. "));
  Json none = good;
  none.erase("cnpj");
  // With the CNPJ missing and a date that cannot be parsed, the detail shows "não identificado"
  // and "?" and still adds the CNPJ mismatch line.
  none["valid_until"] = "amanhã";
  EXPECT_EQ(PdvA3Picker::detailText(none, cnpj),
            "CNPJ: não identificado · Validade: ?\nCNPJ diferente da empresa selecionada. ");
}

TEST_F(FiscalPageTest, PickerListsThroughTheEngineAndOffersOnlyTheCompanysValidCertificate) {
  // One token descriptor shared by all three entries; the chosen reference must be "a3:" followed
  // by exactly this JSON text.
  const std::string descriptor = Json{{"provider", "pkcs11"},  {"thumbprint", std::string(40, 'A')},
                                      {"architecture", "x64"}, {"module", "/usr/lib/softhsm/libsofthsm2.so"},
                                      {"serial", "1"},         {"id", "01"}}
                                     .dump();
  // Three certificates come back from the engine: one valid for the company's CNPJ, one expired
  // and one for another CNPJ.
  const std::string entries =
      "[{\"subject\":\"EMPRESA TESTE\",\"cnpj\":\"11222333000181\",\"valid_until\":\"2027-03-31T12:00:00Z\","
      "\"expired\":false,\"descriptor\":" +
      descriptor +
      "},{\"subject\":\"VENCIDO\",\"cnpj\":\"11222333000181\",\"valid_until\":\"2020-01-01T00:00:00Z\",\"expired\":"
      "true,"
      "\"descriptor\":" +
      descriptor +
      "},{\"subject\":\"OUTRA\",\"cnpj\":\"99888777000166\",\"valid_until\":\"2027-03-31T12:00:00Z\",\"expired\":false,"
      "\"descriptor\":" +
      descriptor + "}]";
  // The fake engine is a shell script that reads and discards its input, then prints a fixed
  // successful answer listing the three certificates.
  fiscal_testing::EngineFolder folder("cat > /dev/null\nprintf '%s\\n' '{\"ok\":true,\"certificates\":" + entries +
                                      "}'\n");
  // A separate AppServices with an in-memory store, memory secure storage, its own ini file and
  // the fake engine, so the picker talks only to that engine.
  AppServices::Parts parts;
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.preferences = std::make_unique<platform::Preferences>(appData / "picker.ini");
  parts.engine = std::make_unique<PdvEngineRunner>(folder.path());
  AppServices pickerServices(std::move(parts));
  std::optional<std::string> chosen;
  bool finished = false;
  QWidget owner;
  owner.show();
  auto* picker =
      PdvA3Picker::choose(&owner, pickerServices, "11222333000181", [&](const std::optional<std::string>& reference) {
        chosen = reference;
        finished = true;
      });
  picker->search();
  ASSERT_TRUE(waitUntil([&] { return !picker->busy(); }));
  // All three certificates are listed, but only the first button is enabled, following the
  // selectable rule tested above.
  ASSERT_EQ(picker->certificates().size(), 3u);
  auto* first = picker->findChild<QPushButton*>("a3_certificate_0");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isEnabled());
  EXPECT_FALSE(picker->findChild<QPushButton*>("a3_certificate_1")->isEnabled());
  EXPECT_FALSE(picker->findChild<QPushButton*>("a3_certificate_2")->isEnabled());
  first->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(chosen, "a3:" + descriptor);
}

// The catalogue holds at most 12 methods (the built-ins count): the add dialog refuses a
// taken name, adds the 12th to the page only, and a 13th is refused before any dialog.
TEST_F(FiscalPageTest, PaymentCatalogueStopsAtTwelveMethods) {
  // With the ERP flag off, switching a custom method on makes no ERP call, as the row click below
  // relies on.
  testkit::writeFile(services.integrationModes().file(),
                     Json{{"schema", 1}, {"erp", false}, {"multicaixa", false}}.dump());
  std::vector<std::string> catalog = PdvPaymentMethods::builtIns();
  // Adds generated methods named "Forma A", "Forma B" and so on with code "99" until the built-ins
  // and extras make 11, one below the limit.
  for (char c = 'A'; catalog.size() < 11; ++c)
    catalog.push_back(FiscalSettingsActions::newPaymentMethod(catalog, std::string("Forma ") + c, "99"));
  std::string stored;
  for (const auto& key : catalog) stored += (stored.empty() ? "" : ",") + key;
  store().saveCompanyPreferences(admin, Json{{"company_payment_catalog", stored}});
  auto page = settings(admin);
  ASSERT_EQ(page->values().catalog, catalog);

  page->addPaymentMethod();
  QDialog* dialog = openDialog(page.get(), "Nova forma de pagamento");
  ASSERT_NE(dialog, nullptr);
  auto* name = dialog->findChild<QLineEdit*>("payment_method_name");
  auto* code = dialog->findChild<QComboBox*>("payment_method_code");
  auto* add = dialog->findChild<QPushButton*>("payment_method_add");
  // A name that is already taken leaves the dialog open with its error, and the catalogue stays at
  // 11.
  name->setText("pix");
  add->click();
  EXPECT_EQ(dialog->findChild<QLabel*>("payment_method_error")->text(), "Já existe uma forma com esse nome.");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(page->values().catalog.size(), 11u);
  name->setText("Ticket");
  code->setCurrentIndex(code->findData("10"));
  add->click();
  EXPECT_EQ(openDialog(page.get(), "Nova forma de pagamento"), nullptr);
  ASSERT_EQ(page->values().catalog.size(), 12u);
  // Adding "Ticket" with code 10 appends its key as the twelfth entry and closes the dialog.
  EXPECT_EQ(page->values().catalog.back(), "custom_10_5469636b6574");
  // Listed unticked at the end: its title, and under it the fiscal code.
  auto row = [&](const std::string& key) {
    QWidget* found = nullptr;
    const QString name = QString::fromStdString("payment_row_" + key);
    waitUntil([&] { return page->findChildren<QWidget*>(name).size() == 1; });  // the old rows go
    found = page->findChild<QWidget*>(name);
    return found;
  };
  QWidget* ticket = row("custom_10_5469636b6574");
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->findChild<QLabel*>("payment_method_title")->text(), "Ticket");
  QLabel* subtitle = ticket->findChild<QLabel*>("payment_method_subtitle");
  EXPECT_EQ(subtitle->text(), "Tipo fiscal: 10");
  QLabel* title = ticket->findChild<QLabel*>("payment_method_title");
  // Positions are valid only after layout, so the test waits until the subtitle sits below the
  // title.
  EXPECT_TRUE(waitUntil([&] { return subtitle->y() > title->y(); }));  // once laid out
  EXPECT_FALSE(ticket->findChild<QCheckBox*>("payment_method_custom_10_5469636b6574")->isChecked());
  // The new method's row comes after the row of the last method that was already in the catalogue.
  EXPECT_GT(ticket->y(), row(catalog.back())->y());
  EXPECT_EQ(row("pix")->findChild<QLabel*>("payment_method_subtitle")->text(), "Tipo fiscal: 17");
  // A click anywhere on the row works its switch (no ERP flag: nothing is called).
  QTest::mouseClick(subtitle, Qt::LeftButton);
  const auto enabled = page->values().enabledMethods;
  EXPECT_EQ(enabled.back(), "custom_10_5469636b6574");

  page->addPaymentMethod();
  // With 12 methods a 13th is refused through the status text, and no dialog opens.
  EXPECT_EQ(page->statusMessage(), "Limite de 12 formas cadastradas por empresa.");
  EXPECT_EQ(openDialog(page.get(), "Nova forma de pagamento"), nullptr);
  EXPECT_EQ(page->values().catalog.size(), 12u);
  // The preference still holds the 11-key list from setup: adding and switching methods change
  // only the page until the main save.
  EXPECT_EQ(preference("company_payment_catalog"), stored);  // stored only by the main save
}

// The readiness check reports the stored setup's problems; the contingency switch is
// stored at once. An operator without the settings right gets the failure texts, the
// switch keeps its value and the stored preference stays.
TEST_F(FiscalPageTest, ReadinessAndContingencyReportAndARefusalChangesNothing) {
  auto page = settings(admin);
  page->checkProductionReadiness();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  // A fresh company is not ready for production, so the check opens a dialog listing its problems.
  EXPECT_TRUE(takeProblem(page.get()).startsWith("Pendências para produção NFC-e:\n\n- "));

  auto* toggle = page->findChild<QCheckBox*>("manual_nfce_contingency_toggle");
  ASSERT_NE(toggle, nullptr);
  ASSERT_FALSE(toggle->isChecked());
  toggle->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(toggle->isChecked());
  // Each click on the contingency switch is stored at once as "true" or "false", without the main
  // save.
  EXPECT_EQ(preference("company_contingency_manual"), "true");
  EXPECT_EQ(page->statusMessage(),
            "CONTINGÊNCIA MANUAL ATIVADA. Novas NFC-e usarão tpEmis=9. A utilização fiscal exige problema técnico "
            "real. Transmita os XMLs após normalização.");
  toggle->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(preference("company_contingency_manual"), "false");
  EXPECT_EQ(page->statusMessage(),
            "Contingência manual desativada. Novas NFC-e usarão tpEmis=1. Cupons anteriormente emitidos em "
            "contingência mantêm sua chave.");

  // A second operator in the cashier role, used to check that actions are refused for an operator
  // without the settings right.
  OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
  const std::string cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  auto refused = settings(cashier);
  refused->checkProductionReadiness();
  ASSERT_TRUE(waitUntil([&] { return !refused->busy(); }));
  const QString readiness = takeProblem(refused.get());
  EXPECT_TRUE(readiness.startsWith("Verificação fiscal falhou: ")) << readiness.toStdString();
  auto* cashierToggle = refused->findChild<QCheckBox*>("manual_nfce_contingency_toggle");
  cashierToggle->click();
  ASSERT_TRUE(waitUntil([&] { return !refused->busy(); }));
  const QString contingency = takeProblem(refused.get());
  EXPECT_TRUE(contingency.startsWith("Falha ao mudar contingência: ")) << contingency.toStdString();
  // After the refusal the switch goes back to unchecked and the stored preference keeps the
  // "false" written earlier.
  EXPECT_FALSE(cashierToggle->isChecked());
  EXPECT_EQ(preference("company_contingency_manual"), "false");
}

// The CNPJ registry fills the address, IE and CRT of the company's own state; an answer
// of another state fills nothing. Without an ERP link the prefill button says so.
TEST_F(FiscalPageTest, IssuerCnpjLookupFillsOnlyAnAnswerOfTheCompanysState) {
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  testkit::FakePublicRegistry registry;
  registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"}])");
  // The registry's answer carries a 6-digit municipality code; the 7-digit "3550308" expected
  // below comes from the municipality list for SP.
  registry.cnpj(kWindowCnpj, R"({"uf":"SP","codigo_municipio_ibge":"355030","municipio":"SAO PAULO",
      "logradouro":"Avenida Paulista","numero":1000,"bairro":"Bela Vista","cep":"01310-100",
      "inscricoes_estaduais":[{"estado":"SP","inscricao_estadual":"110042490114"}],
      "regime_tributario":"1","razao_social":"EMPRESA TESTE LTDA"})");
  registry.start();
  // Both the CNPJ and the IBGE lookups point at the same fake registry.
  prefs.setString(PdvPublicLookupAddresses::kCnpjKey, registry.url());
  prefs.setString(PdvPublicLookupAddresses::kIbgeKey, registry.url());

  auto page = issuer("SP", 2);
  EXPECT_EQ(page->message(), "");  // the automatic prefill of an unlinked till is silent
  testkit::buttonByText(page.get(), "Trazer cadastro fiscal do ERP")->click();
  EXPECT_TRUE(waitUntil([&] { return page->message() == "Vincule a empresa e o terminal ao ERP primeiro."; }))
      << page->message().toStdString();

  // A value the operator typed before the lookup is kept; the lookup only fills empty fields.
  page->field("ie")->setText("999");  // typed by the operator: kept
  testkit::buttonByText(page.get(), "Buscar dados pelo CNPJ")->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(page->message().startsWith("CNPJ consultado: EMPRESA TESTE LTDA. ")) << page->message().toStdString();
  const std::map<std::string, QString> filled = {{"ie", "999"},
                                                 {"crt", "1"},
                                                 {"municipality_code", "3550308"},
                                                 {"municipality", "SAO PAULO"},
                                                 {"address_street", "Avenida Paulista"},
                                                 {"address_number", "1000"},
                                                 {"address_district", "Bela Vista"},
                                                 {"address_zip", "01310100"}};
  for (const auto& [key, value] : filled) EXPECT_EQ(page->field(key)->text(), value) << key;

  registry.cnpj(kWindowCnpj, R"({"uf":"RJ","municipio":"RIO DE JANEIRO","logradouro":"Rua A","crt":"3"})");
  // A new issuer screen starts with every field empty, so the RJ answer's refusal can be checked
  // as "nothing filled".
  auto other = issuer("SP", 2);
  testkit::buttonByText(other.get(), "Buscar dados pelo CNPJ")->click();
  ASSERT_TRUE(waitUntil([&] { return !other->busy(); }));
  EXPECT_EQ(other->message(),
            "Consulta CNPJ: UF consultada (RJ) não corresponde à UF do cadastro (SP). Revise no ERP antes de salvar.");
  for (const auto& [key, value] : filled) EXPECT_EQ(other->field(key)->text(), "") << key;
}

// The ERP prefill runs after the load and on its button, filling only empty fields; a
// 6-digit IBGE code of the ERP is replaced by the IBGE service's code for the name.
TEST_F(FiscalPageTest, IssuerErpPrefillFillsOnlyEmptyFields) {
  testkit::writeFile(services.integrationModes().file(),
                     Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  testkit::FakePublicRegistry registry;
  registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"}])");
  registry.start();
  prefs.setString(PdvPublicLookupAddresses::kIbgeKey, registry.url());
  Json scenario = erp_testing::linkScenario();
  // The ERP gives a 6-digit IBGE code, a municipality name and an IE; after the prefill the code
  // is replaced by the 7-digit one found for that name.
  scenario["company"] = Json{{"codigo_municipio_ibge", "355030"}, {"municipio", "SAO PAULO"}, {"ie", "110042490114"}};
  erp_testing::FakeErp erp(scenario);
  prefs.setString(platform::kErpServiceHostKey, erp.address());
  ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");

  auto page = issuer("SP", 2);
  // The prefill runs by itself after the load, so the test waits for its message instead of
  // clicking the button.
  ASSERT_TRUE(waitUntil([&] { return !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(),
            "ERP: 3 campo(s) sugerido(s) para o emitente vinculado. Confira IE, CRT, endereço e município antes de "
            "salvar. Certificado A1, CSC, série e número não foram modificados.");
  EXPECT_EQ(page->field("municipality_code")->text(), "3550308");
  EXPECT_EQ(page->field("municipality")->text(), "SAO PAULO");
  EXPECT_EQ(page->field("ie")->text(), "110042490114");
  // The certificate path is not among the fields the ERP fills, so it stays empty.
  EXPECT_EQ(page->field("certificate_path")->text(), "");

  // Typing an IE and clearing the municipality leaves exactly one empty field the ERP can fill,
  // which gives the "1 campo(s)" message.
  page->field("ie")->setText("123");
  page->field("municipality")->clear();
  auto* button = testkit::buttonByText(page.get(), "Trazer cadastro fiscal do ERP");
  button->click();
  ASSERT_TRUE(waitUntil([&] { return page->message().startsWith("ERP: 1 campo(s)"); }))
      << page->message().toStdString();
  EXPECT_EQ(page->field("municipality")->text(), "SAO PAULO");
  EXPECT_EQ(page->field("ie")->text(), "123");
  // A second click finds no empty field it can fill and reports that instead.
  button->click();
  ASSERT_TRUE(waitUntil([&] { return page->message().startsWith("ERP vinculado"); })) << page->message().toStdString();
  EXPECT_EQ(page->message(), "ERP vinculado, mas não há novos campos vazios com dados fiscais disponíveis.");
}

// The logo comes through the file chooser: a cancel changes nothing, an oversized or
// non-image file gets its text, a JPEG named .png passes; it is stored only when the
// quote header is saved.
TEST_F(FiscalPageTest, LogoPickingChecksTheFileAndStoresOnlyOnSave) {
  // A fixed file chooser replaces the fixture's dialogs; the test sets its answer file and reads
  // its counters through the kept raw pointer.
  auto chooser = std::make_unique<PdvFixedFileDialogs>();
  PdvFixedFileDialogs* dialogs = chooser.get();
  fileDialogs = std::move(chooser);
  auto page = settings(admin);

  // No answer file has been set yet, so this first pick acts as a cancel: the chooser is asked
  // once and no logo is taken.
  page->pickQuoteLogo();
  EXPECT_EQ(dialogs->fileQuestions, 1);
  EXPECT_EQ(dialogs->lastExtensions, QStringList({"png", "jpg", "jpeg"}));
  EXPECT_EQ(page->values().logoBase64, "");

  // 1,200,001 bytes is just over 1.2 million, and the PNG signature in the first 8 bytes makes the
  // size rule, not the image check, the reason for the refusal.
  std::string big(1'200'001, 'x');
  big.replace(0, 8, "\x89PNG\r\n\x1a\n");
  testkit::writeFile(appData / "grande.png", big);
  testkit::writeFile(appData / "texto.png", "não sou uma imagem");
  const std::vector<std::pair<std::string, QString>> refused = {
      {"grande.png", "Logomarca: Logo deve ter até 1,2 MB."},
      {"texto.png", "Logomarca: Selecione uma imagem PNG ou JPEG válida."}};
  for (const auto& [file, text] : refused) {
    dialogs->file = appData / file;
    page->pickQuoteLogo();
    ASSERT_TRUE(waitUntil([&] { return openDialog(page.get(), "Configuração fiscal") != nullptr; })) << file;
    EXPECT_EQ(takeProblem(page.get()), text);
    EXPECT_EQ(page->values().logoBase64, "");
    EXPECT_EQ(page->values().logoName, "");
  }

  // A real JPEG written under a .png name must still be accepted, since the image content is
  // checked rather than the extension.
  QImage image(24, 12, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "JPG"));
  testkit::writeFile(appData / "logo.png", jpeg.toStdString());
  dialogs->file = appData / "logo.png";
  page->pickQuoteLogo();
  ASSERT_TRUE(waitUntil([&] { return !page->values().logoName.empty(); }));
  EXPECT_EQ(page->values().logoName, "logo.png");
  EXPECT_EQ(page->values().logoBase64, contract::base64Encode(jpeg.toStdString()));
  // Picking a logo changes only the page's values; the preference stays empty until
  // saveQuoteHeader runs.
  EXPECT_EQ(preference("company_quote_logo_base64"), "");

  page->saveQuoteHeader();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->statusMessage(), "Logomarca e dados dos orçamentos salvos.");
  EXPECT_EQ(preference("company_quote_logo_base64"), contract::base64Encode(jpeg.toStdString()));
  EXPECT_EQ(preference("company_quote_logo_name"), "logo.png");
}

}  // namespace
