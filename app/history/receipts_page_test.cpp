// The coupon history tab in a window of its own over a company store of the test's own:
// the list's pages and refusal, the checks made before anything is sent, the state's
// consultation page, the import flow, the stored XML saved, and with the real engine
// against the fake tax authority the cancellation confirmed (and the period's ZIP), and
// refused.
#include "app/history/receipts_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/common/json_fields.h"
#include "app/erp/whatsapp_testing.h"
#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/history/coupon_history_model.h"
#include "app/history/history_testing.h"
#include "app/history/pdv_address_opener.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/nfce_engine_client.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/printing/printing_testing.h"
#include "app/sale/pdv_sale_service.h"
#include "app/shell/shell_testing.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "contract/access_key.h"
#include "contract/base64.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitForBackgroundIdle;
using velmora::testkit::waitUntil;

namespace {

// Access key shared by the tests. ownCoupon keeps its first 34 characters and appends a ten-digit
// suffix, and the portal test sends it whole or with its first two digits replaced.
const std::string kReceiptsPageKey = "35240112345678000190650010000000121000000012";

// Shell body that the engine folder runs. It enters the network and mount namespaces of the
// process whose id is in $DIR/holder and works in $DIR. It exports FISCAL_CA_BUNDLE from the path
// in $DIR/ca, then execs the binary named in $DIR/engine with the caller's arguments. SetUp writes
// engine, while only authorise writes holder and ca, so only tests that call authorise can reach
// the fake authority this way.
const char* kReceiptsEngine = R"SH(exec nsenter --target "$(cat "$DIR/holder")" --net --mount --wd="$DIR" -- \
  env FISCAL_CA_BUNDLE="$(cat "$DIR/ca")" "$(cat "$DIR/engine")" "$@"
)SH";

// An authorised NFC-e of the company numbered `number` with one item, as imported.
std::string receiptsCompanyDocument(int64_t number) {
  const std::string n = std::to_string(number);
  // The number is left-padded with zeros to nine digits, so 501 becomes "000000501". The 43
  // characters then get their check digit from contract::accessKeyDV, and the same key goes into
  // both the Id attribute and chNFe.
  const std::string key43 = std::string("352401") + store_testing::kWindowCnpj + "65001" + std::string(9 - n.size(), '0') + n +
                            "1" + "00000001";
  const std::string key = key43 + contract::accessKeyDV(key43);
  // The item's 2.5 × 5.25 = 13.125 is written as 13.13 in vProd and vNF. The import test later
  // reads the raw "2.5" and "5.25" back from the detail dialog.
  return "<nfeProc><NFe><infNFe Id=\"NFe" + key + "\"><ide><mod>65</mod><serie>1</serie><nNF>" + n +
         "</nNF><dhEmi>2024-01-10T10:00:00-03:00</dhEmi></ide><emit><CNPJ>" + store_testing::kWindowCnpj +
         "</CNPJ><xNome>Loja</xNome></emit><det nItem=\"1\"><prod><cProd>A1</cProd><cEAN>SEM GTIN</cEAN>"
         "<xProd>Café</xProd><NCM>21069090</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.5</qCom>"
         "<vUnCom>5.25</vUnCom><vProd>13.13</vProd></prod></det><total><ICMSTot><vNF>13.13</vNF></ICMSTot>"
         "</total></infNFe></NFe><protNFe><infProt><chNFe>" + key + "</chNFe><cStat>100</cStat><nProt>1" + n +
         "</nProt></infProt></protNFe></nfeProc>";
}

// Builds the service parts over the test's folders: preferences file and integration folder in
// appData, in-memory secure storage, and an engine runner over engineFolder. dialogs and printer
// are taken by reference because the fixture builds services before SetUp fills them.
AppServices::Parts receiptsParts(const std::filesystem::path& engineFolder, const std::filesystem::path& appData,
                                 std::unique_ptr<PdvFileDialogs>& dialogs, PdvPrintPort*& printer) {
  AppServices::Parts p;
  p.preferences = std::make_unique<platform::Preferences>(appData / "preferences.ini");
  p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  p.engine = std::make_unique<PdvEngineRunner>(engineFolder);
  p.integrationFolder = appData;
  // ScriptedFileDialogs receives the unique_ptr itself, which is still empty when this runs; SetUp
  // moves the fixed dialogs into it afterwards.
  p.fileDialogs = std::make_unique<ScriptedFileDialogs>(dialogs);
  // The lambda dereferences printer at each call, so every print port it makes wraps the sink
  // SetUp pointed printer at, not the null it held at construction.
  p.printPort = [&printer](QWidget*) -> std::unique_ptr<PdvPrintPort> {
    return std::make_unique<printing_testing::PrintPortRef>(*printer);
  };
  return p;
}

// Fixture with a company window and AppServices over a temporary engine folder. SetUp registers an
// admin and a cashier, enables test A1 emission, adds product p1 and opens the cash, which sell
// and ownCoupon both rely on.
class ReceiptsPageTest : public store_testing::WindowTest {
 protected:
  // services is initialised from engine, dialogs and printer, which the class declares before it,
  // so those members already exist here.
  ReceiptsPageTest()
      : WindowTest(companyWindow()), services(receiptsParts(engine.path(), appData.path(), dialogs, printer)) {}
  void SetUp() override {
    WindowTest::SetUp();
    PdvThemeChoice::instance().setLight(false);
    // dialogs owns the fixed dialogs, while files keeps a raw pointer so tests can script answers
    // and read what was asked.
    auto fixed = std::make_unique<PdvFixedFileDialogs>();
    files = fixed.get();
    dialogs = std::move(fixed);
    printer = &sink;
    // Names the real engine binary in engine/engine, the file kReceiptsEngine reads with cat.
    testkit::writeFile(engine / "engine", (testkit::binDir() / "brantel_sorvane").string());
    auto& store = services.store();
    OperatorStore(store).firstSetup("Ana Admin", store_testing::kWindowCnpj, "Loja Teste", "admin", "segredo1", "SP");
    // value() on the authentication result ends the setup at once if the login fails, instead of
    // carrying an empty id into the later steps.
    admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    auto& db = store.database();
    nfce_testing::enableTestA1Emission(db, services.secureStorage());
    // Product p1 starts with stock 100 at 1500 cents. The confirmed-cancellation test checks that
    // stock is back at 100 after the sold unit is returned.
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, ncm, cfop, tax_origin, tax_csosn, tax_pis, "
        "tax_cofins, tax_unit) VALUES ('p1', 'p1', 'Arroz 5kg', 1500, 100, '10063021', '5102', '0', '102', '49', "
        "'49', 'UN')");
    // ownCoupon reads currentCash().value(), so this open cash must exist before any coupon is
    // written.
    CashStore(store).openCash(admin, 0);
  }
  LocalStore& store() { return services.store(); }

  // A top-level widget holding only the page. The page context parents its dialogs to this widget,
  // which is where openDialog looks for them.
  struct Window {
    // context is declared before window and page, so it is built first and can be handed to the
    // page's constructor.
    Window(AppServices& services, ReceiptsPageOptions options) : context(options.operatorId) {
      auto* layout = new QVBoxLayout(&window);
      page = new ReceiptsPage(context, services, std::move(options));
      layout->addWidget(page);
      context.setDialogOwner(&window);
    }
    TestPageContext context;
    QWidget window;
    ReceiptsPage* page = nullptr;
  };
  // Opens the page as op (admin when empty) with all four permission flags set to all. It waits
  // until the page is shown and its first load is done. Both checks are expectations, so a failure
  // is recorded but the window is still returned.
  std::unique_ptr<Window> open(std::string op = "", bool all = true) {
    ReceiptsPageOptions o;
    o.operatorId = op.empty() ? admin : op;
    o.canImport = o.canExport = o.canCancelFiscal = o.canInvalidate = all;
    o.opener = &browser;
    o.sefazLimit = sefazLimit;
    // The callback hands over period when the page asks, not when it opens. Tests therefore set
    // period just before exportPeriod, and an empty optional means the picker was cancelled.
    o.pickPeriod = [this](QWidget*, std::function<void(std::optional<std::pair<QDate, QDate>>)> done) {
      done(period);
    };
    auto w = std::make_unique<Window>(services, std::move(o));
    EXPECT_TRUE(showActive(&w->window, QSize(1366, 768)));
    EXPECT_TRUE(waitUntil([&] { return !w->page->loading(); }));
    return w;
  }
  // An own NFC-e written directly: queue columns over an authorised SP homologation row.
  std::string ownCoupon(int64_t number, Json queue = Json::object()) {
    history_testing::SaleSpec s;
    s.number = number;
    s.operatorId = admin;
    s.cashId = CashStore(store()).currentCash().value()["id"].get<std::string>();
    // number % 9 + 1 keeps the day a single digit from 1 to 9: number 1 gives 2026-03-02 and
    // number 9 gives 2026-03-01.
    s.createdAt = "2026-03-0" + std::to_string(number % 9 + 1) + "T10:00:00.000Z";
    // The key suffix 1000000000 + number stays ten digits for small numbers, giving 44 characters
    // in all. For example, 2 gives the suffix 1000000002, which is how the export test builds
    // key2.
    s.queue = {{"modelo", "65"}, {"numero", number},        {"serie", "1"},  {"state", "autorizada"},
               {"protocolo", "135000000000001"},
               {"access_key", kReceiptsPageKey.substr(0, 34) + std::to_string(1000000000 + number)}, {"ambiente", 2}};
    // The caller's entries overwrite the defaults key by key, e.g. ambiente 1 in the keyboard test
    // or xml_protocolado and issued_at in the export step.
    for (auto& [k, v] : queue.items()) s.queue[k] = v;
    return history_testing::insertSale(store().database(), s);
  }
  // A sale of one p1 with an NFC-e request; its id.
  std::string sell() {
    // finalize returns the sale number, not its id, so the id is looked up through salesByNumber.
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{"p1", 1}}, true, admin, "dinheiro", std::nullopt);
    return CashStore(store()).salesByNumber(number).at(0)["id"].get<std::string>();
  }
  // Points the namespace script at ns's holder process and CA bundle, then issues the sale's NFC-e
  // through the real emission service. The outcome's message is printed if the state is not
  // autorizada.
  void authorise(testkit::FiscalNamespace& ns, const std::string& id) {
    testkit::writeFile(engine / "holder", std::to_string(ns.hostNamespace().holder()));
    testkit::writeFile(engine / "ca", ns.caBundle().string());
    const auto outcome = NfceEmissionService(services).issue(admin, id);
    ASSERT_EQ(storedWord(outcome.fiscalStatus), "autorizada") << outcome.message;
  }
  Json value(const std::string& sql, const sqlite::Params& params = {}) {
    return store().database().queryValue(sql, params);
  }
  // The row of the list whose `key` is `value`.
  static std::optional<Json> row(Window& w, const char* key, const std::string& value) {
    for (int i = 0; i < w.page->model()->rowCount(); ++i)
      if (jsonFieldText(*w.page->model()->at(i), key) == value) return *w.page->model()->at(i);
    return std::nullopt;
  }
  // The open dialog titled `title`: its text, then `button` pressed.
  QString answer(Window& w, const QString& title, const QString& button) {
    // The wait is up to two minutes because fiscal answers arrive from background runs. On timeout
    // the returned placeholder makes the caller's comparison fail while naming the missing title.
    if (!waitUntil([&] { return openDialog(&w.window, title) != nullptr; }, 120000)) return "<no dialog " + title + ">";
    QDialog* d = openDialog(&w.window, title);
    auto* text = d->findChild<QLabel*>("pdvDialogText");
    const QString shown = text ? text->text() : QString();
    // If no button has that text, nothing is clicked, but the dialog text is still returned.
    if (QPushButton* b = testkit::buttonByText(d, button)) b->click();
    return shown;
  }
  static QString snack(Window& w) {
    QLabel* bar = pdvSnackBar(&w.window);
    // Returns empty when the bar is absent or hidden, so a message that has already gone does not
    // count.
    return bar && bar->isVisible() ? bar->text() : QString();
  }
  // Counts requests to the evento service in the fake authority's journal. Expecting 1 shows that
  // no second cancellation event was sent.
  size_t events(const testkit::FiscalNamespace& ns) {
    size_t n = 0;
    for (const auto& e : ns.journal())
      if (e.service == "evento") ++n;
    return n;
  }

  // Declared before services because the constructor passes engine.path() to receiptsParts.
  fiscal_testing::EngineFolder engine{kReceiptsEngine};
  std::unique_ptr<PdvFileDialogs> dialogs;
  PdvFixedFileDialogs* files = nullptr;
  PdvPrintSink sink{std::nullopt};
  PdvPrintPort* printer = nullptr;
  PdvAddressRecorder browser;
  std::optional<std::pair<QDate, QDate>> period;
  // Zero unless a test changes it. The hanging-engine test sets it before open, which copies it
  // into the options.
  std::chrono::milliseconds sefazLimit{0};
  AppServices services;
  std::string admin, cashier;
};

TEST_F(ReceiptsPageTest, PagesOfImportedDocumentsAndTheRefusal) {
  for (int n = 1; n <= 3; ++n) ownCoupon(n);
  {
    // The 2501 inserts run in one transaction, committed once.
    sqlite::Transaction tx(store().database());
    for (int n = 1; n <= 2501; ++n)
      tx.run("INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
             "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, '65', ?, '1', "
             "?, 'Loja', ?, 100, 'autorizada_na_origem', 'p', '<x/>', ?, '2025-01-01T00:00:00Z')",
             {"imp-" + std::to_string(n), "k" + std::to_string(n), n, store_testing::kWindowCnpj,
              "2025-01-01T00:00:00Z", admin});
    tx.commit();
  }
  auto w = open();
  // 2503 = 3 own coupons + 2500 imported documents. The 2501st imported row is left for page 1,
  // where rowCount is 1.
  EXPECT_EQ(w->page->model()->rowCount(), 2503);
  auto* next = w->page->findChild<QPushButton*>("pdvCouponNext");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text().toStdString(), "Próximos 2.500");
  // The first page has no previous button; it appears only after moving to page 1.
  EXPECT_FALSE(w->page->findChild<QPushButton*>("pdvCouponPrevious"));
  next->click();
  ASSERT_TRUE(waitUntil([&] { return w->page->page() == 1 && !w->page->loading(); }));
  ASSERT_EQ(w->page->model()->rowCount(), 1);
  EXPECT_EQ(jsonFieldText(*w->page->model()->at(0), "origin"), "imported");
  EXPECT_TRUE(w->page->findChild<QPushButton*>("pdvCouponPrevious"));
  // A chip goes back to the first page; one that hides everything says so.
  testkit::typeInto(w->page->searchBox(), "zzz");
  ASSERT_TRUE(waitUntil([&] { return w->page->page() == 0 && !w->page->loading(); }));
  auto* empty = w->page->findChild<QLabel*>("pdvCouponEmpty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_FALSE(w->page->findChild<QWidget*>("pdvCouponPager")->isVisible());

  // With receipts.view turned off, the cashier's page, opened with every flag false, shows the
  // store's refusal and no import button but keeps refresh.
  Json map = OperatorStore(store()).permissionsFor(cashier);
  map["receipts.view"] = false;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  auto refused = open(cashier, false);
  auto* error = refused->page->findChild<QLabel*>("pdvQueryError");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text().toStdString(), "Não foi possível carregar os cupons: Acesso negado: Consultar cupons fiscais.");
  EXPECT_FALSE(refused->page->findChild<QPushButton*>("pdvCouponImport"));
  EXPECT_TRUE(refused->page->findChild<QPushButton*>("pdvCouponRefresh"));
}

TEST_F(ReceiptsPageTest, BadInputIsRefusedBeforeAnythingIsSent) {
  ownCoupon(1);
  auto w = open();
  const Json coupon = row(*w, "number", "1").value();
  // Joins state and updated_at, so any write to the queue row would change this value.
  const auto queueBefore = value("SELECT state || updated_at FROM fiscal_queue");

  // A justification of 14 code points once trimmed (accents count once).
  bool everBusy = false;
  w->page->cancelLocalCoupon(coupon);
  ASSERT_TRUE(waitUntil([&] { return openDialog(&w->window, "Cancelar NFC-e nº 1?") != nullptr; }));
  QDialog* d = openDialog(&w->window, "Cancelar NFC-e nº 1?");
  d->findChild<QPlainTextEdit*>("pdvCouponCancelReason")->setPlainText("  Cancelação oka  ");
  testkit::buttonByText(d, "Solicitar à SEFAZ")->click();
  // Read right after the click. The refusal comes without the page ever turning busy, so no
  // background work was started.
  everBusy = w->page->busy();
  ASSERT_TRUE(waitUntil(
      [&] { return w->page->statusLine() == "Cancelamento fiscal: Informe justificativa de 15 a 255 caracteres."; }));
  EXPECT_FALSE(everBusy);
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(value("SELECT state || updated_at FROM fiscal_queue"), queueBefore);

  // 1,001 numbers: refused after the confirmation, nothing recorded.
  w->page->invalidateNumberRange();
  // The voiding form opens as a child dialog of the page, unlike the confirmation dialogs found
  // under the window.
  ASSERT_TRUE(waitUntil([&] { return w->page->findChild<QDialog*>("pdvVoidingDialog") != nullptr; }));
  QDialog* form = w->page->findChild<QDialog*>("pdvVoidingDialog");
  // The year defaults to the last two digits of the current year, e.g. 2026 gives "26".
  EXPECT_EQ(form->findChild<QLineEdit*>("pdvVoidingYear")->text(), QString::number(QDate::currentDate().year() % 100));
  form->findChild<QLineEdit*>("pdvVoidingFirst")->setText("10");
  form->findChild<QLineEdit*>("pdvVoidingLast")->setText("1010");
  // The reason has 26 characters, inside 15 to 255, so the range is what the status line refuses.
  form->findChild<QPlainTextEdit*>("pdvVoidingReason")->setPlainText("Numeração pulada por falha");
  testkit::buttonByText(form, "Revisar pedido fiscal")->click();
  // The confirmation is still shown, naming the range and HOMOLOGAÇÃO, before the refusal arrives.
  EXPECT_TRUE(answer(*w, "Confirmar inutilização na SEFAZ?", "Confirmar inutilização")
                  .startsWith("Inutilizar definitivamente a faixa 10 a 1010 da série 1 no ambiente HOMOLOGAÇÃO?"));
  EXPECT_EQ(w->page->statusLine().toStdString(), "Inutilização: Ano, faixa ou justificativa inválidos (15 a 255 caracteres).");
  EXPECT_FALSE(w->page->busy());
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(value("SELECT COUNT(*) FROM fiscal_inutilizacoes"), 0);

  // The export with the save dialog cancelled ends quietly; an empty period is refused.
  period = std::make_pair(QDate(2026, 3, 1), QDate(2026, 3, 31));
  const std::string key2 = kReceiptsPageKey.substr(0, 34) + "1000000002";
  ownCoupon(2, {{"xml_protocolado", "<?xml version=\"1.0\"?><nfeProc><chNFe>" + key2 + "</chNFe></nfeProc>"},
                {"issued_at", "2026-03-05T10:00:00Z"}});
  // files->saveTo is still unset, so the save question that follows gets no path, which ends the
  // export as cancelled.
  const int asked = files->saveQuestions;
  w->page->exportPeriod();
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(files->saveQuestions, asked + 1);
  // The status line still holds the earlier voiding message, so the cancelled save left it
  // untouched.
  EXPECT_EQ(w->page->statusLine().toStdString(), "Inutilização: Ano, faixa ou justificativa inválidos (15 a 255 caracteres).");
  // March 2011 holds no authorised XML, so the export fails with the ZIP error.
  period = std::make_pair(QDate(2011, 3, 1), QDate(2011, 3, 2));
  w->page->exportPeriod();
  ASSERT_TRUE(waitUntil([&] { return w->page->statusLine().startsWith("Falha no ZIP: "); }));
  EXPECT_TRUE(w->page->statusLine().startsWith(QString::fromUtf8("Falha no ZIP: Nenhum XML fiscal autorizado no período.")));
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }));
}

TEST_F(ReceiptsPageTest, ConsultationPageOpensWithTheKeyOnTheClipboard) {
  auto w = open();
  // A local row with ambiente 2 and an SP key leads to the SP homologation address below.
  const Json sp{{"origin", "local"}, {"access_key", kReceiptsPageKey}, {"ambiente", 2}};
  w->page->openSefazPortal(sp);
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(kReceiptsPageKey));
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0], "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  EXPECT_EQ(snack(*w).toStdString(), "Consulta HOMOLOGAÇÃO aberta. Chave copiada; preencha o CAPTCHA da SEFAZ.");

  QApplication::clipboard()->clear();
  // Replacing the first two digits with "41" gives a key whose state has no registered portal, per
  // the status line. No address is opened, and the clipboard, cleared just before, stays empty.
  w->page->openSefazPortal({{"access_key", "41" + kReceiptsPageKey.substr(2)}, {"ambiente", 2}});
  EXPECT_EQ(w->page->statusLine().toStdString(), "Não há portal NFC-e oficial cadastrado para esta UF.");
  EXPECT_EQ(browser.opened.size(), 1u);
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

  // The recorder's refusal text is passed through to the status line after the fixed prefix.
  browser.refusal = "sem navegador";
  w->page->openSefazPortal(sp);
  EXPECT_EQ(w->page->statusLine().toStdString(), "Não foi possível abrir a consulta da SEFAZ: sem navegador");
}

TEST_F(ReceiptsPageTest, ImportPreviewBulkDialogAndSavedXml) {
  const auto a = appData / "a.xml", b = appData / "b.xml", zip = appData / "lote.zip";
  testkit::writeFile(a, receiptsCompanyDocument(501));
  testkit::writeFile(b, receiptsCompanyDocument(502));
  // lote.zip holds only the text "PK". It is never imported here, because the bulk dialog is left
  // with Voltar.
  testkit::writeFile(zip, "PK");
  auto w = open();
  // These paths answer the page's next open-files question.
  files->files = std::vector<std::filesystem::path>{a, b};
  // select(false) is the full import; the assertions after it read the type name and extensions it
  // asked the dialog for.
  w->page->select(false);
  EXPECT_EQ(files->lastFilesTypeName, "XML e ZIP de NF-e / NFC-e");
  EXPECT_EQ(files->lastExtensions, QStringList({"xml", "zip"}));
  ASSERT_TRUE(waitUntil([&] { return w->page->preview().has_value(); }));
  auto* title = w->page->findChild<QLabel*>("pdvCouponPreviewTitle");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text().toStdString(), "Prévia: 2 documentos e 2 itens");
  // The preview stores nothing; rows appear only after the confirm button.
  EXPECT_EQ(value("SELECT COUNT(*) FROM imported_receipts"), 0);
  w->page->findChild<QPushButton*>("pdvCouponPreviewConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return w->page->importResult().has_value() && !w->page->loading(); }));
  EXPECT_FALSE(w->page->preview());
  EXPECT_EQ(w->page->importResult()->documentsImported, 2);
  // The list holds just the two imported documents, since this test writes no own coupons.
  EXPECT_EQ(w->page->model()->rowCount(), 2);

  // A ZIP among the files: the bulk dialog, "Voltar" imports nothing and leaves no card.
  files->files = std::vector<std::filesystem::path>{a, zip};
  w->page->select(false);
  // A ZIP among the chosen files routes to the bulk dialog instead of the preview.
  const QString bulk = answer(*w, "Importação fiscal em lotes", "Voltar");
  EXPECT_EQ(bulk.toStdString(), "Até 250 mil XMLs. Os lotes são gravados sem duplicar chaves.\n\nProdutos: não alterar\nClientes: "
                  "não alterar\n\nNão recria vendas comerciais, caixa, pagamentos ou estoque.");
  EXPECT_FALSE(w->page->importResult());
  EXPECT_FALSE(w->page->busy());
  // The products-only import refuses any ZIP.
  w->page->select(true);
  EXPECT_EQ(w->page->statusLine(),
            "Para importar produtos de ZIP grande, use Importar XML / ZIP e marque Cadastrar produtos.");
  // Still only the two documents from the first import.
  EXPECT_EQ(value("SELECT COUNT(*) FROM imported_receipts"), 2);

  // The stored XML, saved byte for byte; a cancelled save dialog writes nothing.
  const Json doc = row(*w, "number", "501").value();
  // saveTo answers the next save question with this path.
  files->saveTo = appData / "saved.xml";
  w->page->saveOriginalXml(doc);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(appData / "saved.xml"); }));
  ASSERT_TRUE(waitForBackgroundIdle());
  // The suggested name is built from the document's model and number.
  EXPECT_EQ(files->lastSuggestedName, "cupom_65_501.xml");
  EXPECT_EQ(testkit::readFile(appData / "saved.xml"),
            value("SELECT xml FROM imported_receipts WHERE number=501").get<std::string>());
  EXPECT_EQ(snack(*w), "XML original exportado: " + QString::fromStdString((appData / "saved.xml").string()));
  // With saveTo reset, the next save question is answered with no path, i.e. cancelled.
  files->saveTo.reset();
  const int asked = files->saveQuestions;
  w->page->saveOriginalXml(row(*w, "number", "502").value());
  ASSERT_TRUE(waitUntil([&] { return files->saveQuestions == asked + 1; }));
  ASSERT_TRUE(waitForBackgroundIdle());
  // Nothing is written under the suggested name.
  EXPECT_FALSE(std::filesystem::exists(appData / "cupom_65_502.xml"));

  // The imported document's dialog: its item line.
  w->page->detail(doc);
  // An imported document opens its own dialog type, separate from pdvLocalCouponDialog.
  ASSERT_TRUE(waitUntil([&] { return w->page->findChild<QDialog*>("pdvImportedCouponDialog") != nullptr; }));
  QDialog* dialog = w->page->findChild<QDialog*>("pdvImportedCouponDialog");
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Cupom 501 · série 1");
  // The XML's "SEM GTIN" is shown as "sem GTIN".
  EXPECT_EQ(dialog->findChild<QLabel*>("pdvCouponItemSubtitle")->text().toStdString(), "GTIN: sem GTIN · NCM: 21069090");
  // Quantity and unit price are shown as the XML wrote them, with dot decimals, unlike the local
  // coupon's "R$ 15,00".
  EXPECT_EQ(dialog->findChild<QLabel*>("pdvCouponItemTrailing")->text().toStdString(), "2.5 × R$ 5.25");
  EXPECT_TRUE(testkit::buttonByText(dialog, "Salvar XML"));
  testkit::buttonByText(dialog, "Fechar")->click();
}

TEST_F(ReceiptsPageTest, ConfirmedCancellationCancelsTheSaleAndTheZipHoldsBoth) {
  // A fake authority with default answers, which accepts both the authorisation and the
  // cancellation event.
  testkit::FiscalNamespace ns;
  const std::string id = sell();
  authorise(ns, id);
  auto w = open();
  // The number is read from the queue because the real emission assigned it.
  const std::string number = jsonFieldText(store().database().queryOne("SELECT numero FROM fiscal_queue").value(),
                                           "numero");
  const Json coupon = row(*w, "sale_id", id).value();
  w->page->cancelLocalCoupon(coupon);
  answer(*w, QString::fromStdString("Cancelar NFC-e nº " + number + "?"), "Solicitar à SEFAZ");
  // After the confirmed event, a second dialog offers to cancel the sale too. Choosing the stock
  // option cancels sale #1.
  const QString text = answer(*w, "NFC-e cancelada. Cancelar também a venda?", "Cancelar venda e estornar estoque");
  EXPECT_TRUE(text.contains("\n\nDeseja cancelar a venda #1 agora e devolver os produtos ao estoque?")) << text.toStdString();
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }, 120000));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {id}), "cancelada");
  EXPECT_EQ(value("SELECT state FROM fiscal_queue WHERE sale_id=?", {id}), "cancelada");
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action='sale.cancel_after_sefaz'"), 1);
  // Stock is back at 100 after the one unit sold.
  EXPECT_EQ(value("SELECT stock FROM products WHERE id='p1'"), 100);
  // Exactly one evento request reached the authority.
  EXPECT_EQ(events(ns), 1u);
  EXPECT_EQ(w->page->statusLine(), "");

  // The period's ZIP: the document and its cancellation.
  const QDate today = QDate::currentDate();
  // A period from 40 days ago to tomorrow covers today's sale and its cancellation.
  period = std::make_pair(today.addDays(-40), today.addDays(1));
  files->saveTo = appData / "periodo.zip";
  w->page->exportPeriod();
  // Waits for a snack starting with "ZIP". On timeout, the status line is printed with the
  // failure.
  ASSERT_TRUE(waitUntil([&] { return !snack(*w).isEmpty() && snack(*w).startsWith("ZIP"); }, 30000))
      << w->page->statusLine().toStdString();
  EXPECT_EQ(snack(*w), "ZIP exportado: 2 XMLs. Arquivo: " + QString::fromStdString((appData / "periodo.zip").string()));
  // The suggested name follows Velmora_XML_<start yyyyMMdd>_ate_<end yyyyMMdd>.zip.
  EXPECT_EQ(files->lastSuggestedName, "Velmora_XML_" + today.addDays(-40).toString("yyyyMMdd") + "_ate_" +
                                          today.addDays(1).toString("yyyyMMdd") + ".zip");
  // unzip -l lists the archive's entries, where both the document and the cancellation XML must
  // appear.
  const auto listing = testkit::runProcess("/usr/bin/unzip", {"-l", (appData / "periodo.zip").string()});
  const std::string key = jsonFieldText(coupon, "access_key");
  EXPECT_NE(listing.out.find("NF_65_" + key + ".xml"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("CANCELAMENTO_" + key + ".xml"), std::string::npos) << listing.out;
}

TEST_F(ReceiptsPageTest, RefusedCancellationCancelsOnlyTheSale) {
  // The fake is set to answer the cancellation event with a refusal and the motive "Prazo
  // excedido".
  testkit::FiscalNamespace ns(R"({"services":{"evento":[{"evento":{"cstat":"501","xmotivo":"Prazo excedido"}}]}})");
  const std::string id = sell();
  authorise(ns, id);
  auto w = open();
  const Json coupon = row(*w, "sale_id", id).value();
  const std::string number = jsonFieldText(coupon, "number");
  // The reprint reaches the print port (the test's printer cancels its dialog).
  w->page->reprintNfce(coupon);
  // The page is busy right after the call, so the reprint runs in the background. The test's
  // printer cancels the print dialog, and no error is left on the status line.
  EXPECT_TRUE(w->page->busy());
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }));
  // Exactly one print request, named "DANFE NFC-e", reached the sink.
  ASSERT_EQ(sink.asked().size(), 1u);
  EXPECT_EQ(sink.asked()[0].name, "DANFE NFC-e");
  EXPECT_EQ(w->page->statusLine(), "");
  w->page->cancelLocalCoupon(coupon);
  answer(*w, QString::fromStdString("Cancelar NFC-e nº " + number + "?"), "Solicitar à SEFAZ");
  // A refused event keeps the NFC-e authorised and offers cancelling only the sale.
  const QString text = answer(*w, "NFC-e permanece autorizada", "Cancelar venda");
  EXPECT_TRUE(text.endsWith("\n\nCancelar somente a venda e devolver o estoque? O cupom continuará válido na SEFAZ. "
                            "Regularize a situação fiscal com a contabilidade."))
      << text.toStdString();
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }, 120000));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(snack(*w).toStdString(), "Venda cancelada. NFC-e ainda autorizada; regularização fiscal necessária.");
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {id}), "cancelada");
  // The fiscal queue still says autorizada while the sale is cancelada. The audit action records
  // that mismatch.
  EXPECT_EQ(value("SELECT state FROM fiscal_queue WHERE sale_id=?", {id}), "autorizada");
  EXPECT_EQ(value("SELECT COUNT(*) FROM audit_log WHERE action='sale.cancel_only_coupon_still_authorized'"), 1);
  EXPECT_EQ(events(ns), 1u);
  // The list shows the row still authorised, its sale cancelled, with nothing left to send.
  ASSERT_TRUE(waitUntil([&] { return !w->page->loading(); }));
  // Read after the reload, so the row reflects the cancelled sale.
  const Json after = row(*w, "sale_id", id).value();
  const std::string line = coupon_history::cardStatusLine(after);
  // The card line joins the fiscal state with the commercial one.
  EXPECT_TRUE(line.starts_with("NFC-e AUTORIZADA") && line.ends_with(" · VENDA CANCELADA — CUPOM FISCAL ATIVO")) << line;
  // With the sale cancelled, the row offers no WhatsApp send.
  EXPECT_FALSE(coupon_history::canWhatsapp(after, true));
}

TEST_F(ReceiptsPageTest, UnclearAnswerIsConsultedWithoutASecondEvent) {
  // The fake answers the event with a status the page treats as unconfirmed, per the dialog title
  // that follows.
  testkit::FiscalNamespace ns(R"({"services":{"evento":[{"evento":{"cstat":"573"}}]}})");
  const std::string id = sell();
  authorise(ns, id);
  auto w = open();
  const Json coupon = row(*w, "sale_id", id).value();
  w->page->cancelLocalCoupon(coupon);
  answer(*w, QString::fromStdString("Cancelar NFC-e nº " + jsonFieldText(coupon, "number") + "?"), "Solicitar à SEFAZ");
  EXPECT_TRUE(answer(*w, "Cancelamento fiscal não confirmado", "Entendi")
                  .endsWith("\nA venda e o estoque foram preservados. Consulte a SEFAZ antes de repetir o evento."));
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy() && !w->page->loading(); }, 120000));
  // The sale stays concluida, so an unconfirmed event changes nothing commercial.
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {id}), "concluida");
  // The list shows the pending cancellation under "Autorizados" with only the consultation.
  w->page->chooseChip("Autorizados");
  ASSERT_TRUE(waitUntil([&] { return !w->page->loading(); }));
  const Json pending = row(*w, "sale_id", id).value();
  // Filtered under Autorizados, the row is labelled as a cancellation to consult. Only
  // consultation is allowed, with no new cancellation and no reprint.
  EXPECT_EQ(coupon_history::statusLabel(pending), "CANCELAMENTO: CONSULTAR SEFAZ");
  EXPECT_TRUE(coupon_history::canConsult(pending, true));
  EXPECT_FALSE(coupon_history::canCancelLocal(pending, true));
  EXPECT_FALSE(coupon_history::canReprintLocal(pending));
  w->page->chooseChip("Cancelados");
  EXPECT_FALSE(row(*w, "sale_id", id));

  // The fake still holds the document authorised: the commercial-only offer, kept.
  w->page->consultLocalCancellation(pending);
  // The fake still reports the document authorised, so consultation ends in the same offer as a
  // refusal; Manter venda keeps the sale.
  const QString text = answer(*w, "NFC-e permanece autorizada", "Manter venda");
  EXPECT_TRUE(text.endsWith("Regularize a situação fiscal com a contabilidade.")) << text.toStdString();
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }, 120000));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {id}), "concluida");
  // The consultation sent no second evento request.
  EXPECT_EQ(events(ns), 1u);
}

TEST_F(ReceiptsPageTest, AnEngineThatNeverAnswersLeavesTheCancellationToTheConsultation) {
  nfce_testing::StandInEngine standIn;
  // Replaces the engine folder's brantel_sorvane with a script that execs the StandInEngine
  // binary, so no real engine runs in this test.
  testkit::writeFile(engine / "brantel_sorvane",
                     "#!/bin/sh\nexec '" + (standIn / "brantel_sorvane").string() + "' \"$@\"\n");
  // Both the cancelar and consultar runs are made to hang, so only the time limit can end them.
  standIn.hang("cancelar");
  standIn.hang("consultar");
  // Set before open, which copies sefazLimit into the page options.
  sefazLimit = std::chrono::milliseconds(500);
  // Written directly with ownCoupon, so no emission run is needed before cancelling.
  const std::string id = ownCoupon(1);
  auto w = open();
  const Json coupon = row(*w, "sale_id", id).value();

  // The cancellation's run is killed at the limit: not confirmed, the sale kept.
  w->page->cancelLocalCoupon(coupon);
  ASSERT_TRUE(waitUntil([&] { return openDialog(&w->window, "Cancelar NFC-e nº 1?") != nullptr; }));
  QDialog* ask = openDialog(&w->window, "Cancelar NFC-e nº 1?");
  ask->findChild<QPlainTextEdit*>("pdvCouponCancelReason")->setPlainText("Cliente desistiu da compra");
  testkit::buttonByText(ask, "Solicitar à SEFAZ")->click();
  const QString text = answer(*w, "Cancelamento fiscal não confirmado", "Entendi");
  // The dialog carries the client's timeout message, showing the run was ended at the limit rather
  // than refused.
  EXPECT_TRUE(text.contains(QString::fromUtf8(NfceEngineClient::kSefazTimeout))) << text.toStdString();
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy() && !w->page->loading(); }, 60000));
  // The queue is left in cancelamento_pendente_consulta, which is what makes canConsult true
  // below.
  EXPECT_EQ(value("SELECT state FROM fiscal_queue WHERE sale_id=?", {id}), "cancelamento_pendente_consulta");
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {id}), "concluida");
  const Json pending = row(*w, "sale_id", id).value();
  EXPECT_TRUE(coupon_history::canConsult(pending, true));

  // The consultation's run too: its failure on the status line, nothing changed.
  w->page->consultLocalCancellation(pending);
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }, 60000));
  EXPECT_EQ(w->page->statusLine(), QStringLiteral("Consulta fiscal: ") + QString::fromUtf8(NfceEngineClient::kSefazTimeout));
  EXPECT_EQ(value("SELECT state FROM fiscal_queue WHERE sale_id=?", {id}), "cancelamento_pendente_consulta");
  EXPECT_EQ(standIn.calls(), "cancelar consultar");

  // An answer at last: the cancellation confirmed; the sale kept on request.
  std::filesystem::remove(standIn / "consultar.wait");
  contract::LocalSEFAZResponse cancelled;
  cancelled.ok = true;
  cancelled.acao = "consultar";
  cancelled.http_status = 200;
  cancelled.cstat = "101";
  cancelled.cancelada = true;
  cancelled.protocolo_cancelamento = "135260000000777";
  cancelled.xml_retorno = "<retConsSitNFe/>";
  cancelled.chave_acesso = "@KEY@";
  standIn.answer("consultar", nfce_testing::StandInEngine::sefazAnswer(cancelled));
  // The page is still reloading after the failed consultation, so the row is read only once
  // loading ends.
  ASSERT_TRUE(waitUntil([&] { return !w->page->loading(); }));
  w->page->consultLocalCancellation(row(*w, "sale_id", id).value());
  // A consultation that finds the document cancelled offers cancelling the sale; Manter venda
  // declines.
  answer(*w, "NFC-e cancelada. Cancelar venda?", "Manter venda");
  ASSERT_TRUE(waitUntil([&] { return !w->page->busy(); }, 60000));
  ASSERT_TRUE(waitForBackgroundIdle());
  EXPECT_EQ(value("SELECT state FROM fiscal_queue WHERE sale_id=?", {id}), "cancelada");
  // The queue becomes cancelada while the sale stays concluida, as chosen in the dialog.
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {id}), "concluida");
  // Three runs in all: one cancelar and two consultar.
  EXPECT_EQ(standIn.calls(), "cancelar consultar consultar");
}

TEST_F(ReceiptsPageTest, KeyboardReachesACardsActionsAndItsDetail) {
  // ambiente 1 makes the detail dialog show PRODUÇÃO.
  ownCoupon(1, {{"ambiente", 1}});
  auto w = open();
  QListView* list = w->page->list();
  ASSERT_TRUE(list);
  list->setFocus();
  // Down selects the first card and Return opens its action menu, which is a child of the list.
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (menu = list->findChild<QMenu*>("pdvCouponCardActions")) && menu->isVisible(); }));
  QStringList actions;
  for (QAction* a : menu->actions()) actions << a->text();
  EXPECT_EQ(actions, QStringList({"Copiar chave de acesso", "Enviar DANFE NFC-e por WhatsApp",
                                  "Reimprimir DANFE NFC-e autorizada",
                                  "Cancelar NFC-e e oferecer cancelamento da venda", "Detalhes"}));
  // The last action, Detalhes, opens the local coupon dialog.
  menu->actions().back()->trigger();
  ASSERT_TRUE(waitUntil([&] { return w->page->findChild<QDialog*>("pdvLocalCouponDialog") != nullptr; }));
  QDialog* d = w->page->findChild<QDialog*>("pdvLocalCouponDialog");
  EXPECT_EQ(d->windowTitle().toStdString(), "NFC-e nº 1 · venda #1");
  EXPECT_EQ(d->findChild<QLabel*>("pdvCouponEnvironment")->text().toStdString(), "SEFAZ · PRODUÇÃO");
  EXPECT_EQ(d->findChild<QLabel*>("pdvCouponItemSubtitle")->text(), "Quantidade: 1.0");
  EXPECT_EQ(d->findChild<QLabel*>("pdvCouponItemTrailing")->text(), "R$ 15,00");
  // Every action button of a production local coupon is present in its detail dialog.
  for (const char* name : {"pdvCouponReprint", "pdvCouponPortal", "pdvCouponWhatsappDanfe", "pdvCouponWhatsappXml",
                           "pdvCouponCancelOnly"})
    EXPECT_TRUE(d->findChild<QPushButton*>(name)) << name;
  // Escape closes the dialog.
  press(Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !d->isVisible(); }));
}

// The coupon's WhatsApp actions with the till linked to the fake ERP: an NFC-e authorised
// in production by the real engine against the fake tax authority, its DANFE and its XML.
class ReceiptsPageWhatsappTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // Opens the till and adds client c1 with a phone number, whose formatted number the send dialog
  // must propose.
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    till.open(store().database(), admin, clock->now());
    store().database().run("INSERT INTO clients(id, name, phone) VALUES ('c1', 'Ana', '(11) 98765-4321')");
    // Gives the screen a layout so the test can add the page through screen->layout().
    new QVBoxLayout(screen.get());
  }
  // Confirms the send dialog as proposed; the result dialog's title and text, closed.
  QString confirmSend() {
    QDialog* dialog = waitForDialog(screen.get(), "pdvWhatsappConfirm");
    if (!dialog) return "<no dialog>";
    // The number field is prefilled from client c1's phone.
    EXPECT_EQ(dialog->findChild<QLineEdit*>("whatsapp_number")->text(), "(11) 98765-4321");
    testkit::buttonByText(dialog, "Confirmar envio")->click();
    QDialog* result = waitForDialog(screen.get(), "pdvWhatsappResult");
    if (!result) return "<no result>";
    // Title and text are joined by "|", so callers can match the title with startsWith.
    const QString text = result->windowTitle() + "|" + dialogText(result, "pdvWhatsappResultText");
    testkit::buttonByText(result, "Fechar")->click();
    return text;
  }
  // The request body is held as a JSON string and parsed again here.
  static Json body(const Json& request) { return Json::parse(request["body"].get<std::string>()); }

  erp_testing::OutboxTill till;
  TestPageContext context;  // outlives the page, which the screen holds
};

TEST_F(ReceiptsPageWhatsappTest, TheDanfeAndTheXmlOfAProductionCouponGoThroughTheErp) {
  danfe_testing::EngineDocument doc;
  {
    // The namespace is scoped to the authorisation. doc keeps the key, protocol and XML after the
    // namespace is destroyed.
    testkit::FiscalNamespace ns;
    doc = whatsapp_testing::authorised(ns, 42, "producao");
  }
  ASSERT_FALSE(doc.protocol.empty());
  // Links the till to the fake ERP before any send, so the sends go through its API.
  link();
  const std::string saleId = till.sale(store().database(), clock->now(), {{"client_id", "c1"}});
  // The queue row is inserted directly with ambiente 1 and the engine's protocolled XML.
  store().database().run(
      "INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at, modelo, numero, serie, ambiente, "
      "access_key, protocolo, emission_mode, issued_at, xml_protocolado) VALUES (?, ?, 'autorizada', 1, "
      "'2026-03-05T13:15:00Z', '65', 42, 1, 1, ?, ?, '1', '2026-03-05T13:15:00Z', ?)",
      {"q-" + saleId, saleId, doc.key, doc.protocol, doc.xml});
  context.setDialogOwner(screen.get());
  // Only canExport is set on these options.
  ReceiptsPageOptions options;
  options.operatorId = admin;
  options.canExport = true;
  // The page is created raw; the screen takes it over through its layout.
  auto* page = new ReceiptsPage(context, services, options);
  screen->layout()->addWidget(page);
  // Waits for the single queued coupon to load.
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->model()->rowCount() == 1; }));
  const Json coupon = *page->model()->at(0);
  ASSERT_EQ(jsonFieldText(coupon, "sale_id"), saleId);

  // false sends the DANFE as a PDF; true, below, sends the XML.
  page->whatsappNfce(coupon, false);
  EXPECT_TRUE(confirmSend().startsWith("Aceito pelo provedor WhatsApp|")) << page->statusLine().toStdString();
  auto posts = requests("/api/gestao/whatsapp/enviar-documento");
  ASSERT_EQ(posts.size(), 1u);
  Json message = body(posts[0]);
  // The phone "(11) 98765-4321" is reduced to its digits, 11987654321, and prefixed with 55.
  EXPECT_EQ(message["numero"], "5511987654321");
  EXPECT_EQ(message["fileName"], "danfe_nfce_42.pdf");
  EXPECT_EQ(message["mimetype"], "application/pdf");
  // The PDF arrives base64-encoded; layoutText turns it into text so the protocol line can be
  // searched.
  const std::string danfe =
      danfe_testing::layoutText(contract::base64Decode(message["media"].get<std::string>()).value());
  EXPECT_NE(danfe.find("PROTOCOLO: " + doc.protocol), std::string::npos) << danfe;

  page->whatsappNfce(coupon, true);
  EXPECT_TRUE(confirmSend().startsWith("Aceito pelo provedor WhatsApp|")) << page->statusLine().toStdString();
  posts = requests("/api/gestao/whatsapp/enviar-documento");
  ASSERT_EQ(posts.size(), 2u);
  message = body(posts[1]);
  EXPECT_EQ(message["fileName"], "nfce_42.xml");
  EXPECT_EQ(message["mimetype"], "application/xml");
  // The XML sent is byte for byte the protocolled XML stored in the queue.
  EXPECT_EQ(contract::base64Decode(message["media"].get<std::string>()).value(), doc.xml);
  EXPECT_EQ(page->statusLine(), "");
}

}  // namespace
