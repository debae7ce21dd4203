// The quotes page: the filters and the search over local and ERP cards, the card buttons
// and their enabling, the action wrapper (one action at a time, nothing after the page
// closed), the two results, the local conversion and cancel dialogs, and the ERP card's
// document and the checks before an ERP action.
#include "app/quotes/pdv_quotes_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/printing/printing_testing.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/quotes/pdv_quote_cards_model.h"
#include "app/quotes/viz_arezav_quotes_page.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/quotes_screens_testing.h"
#include "app/shell/app_entry_points.h"
#include "app/ui/file_dialogs_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/fiscal_namespace.h"

namespace velmora {
namespace {

using quotes_page::CardAction;

// Fixture over the quotes screen base. Each test drives one page at a time through `page`, and
// `results` and `result` record every delivery the page makes to its onFinished receiver.
class QuotesPageTest : public quotes_testing::QuotesScreenTest {
 protected:
  // Builds the page over the shared screen and waits up to 30 s until both lists hold the expected
  // counts and the forced ERP sync has ended, so every test starts from settled lists. A timeout
  // is an EXPECT rather than an ASSERT: it prints both counts and still returns the page.
  PdvQuotesPage* open(bool maySell, size_t localQuotes, size_t erpQuotes = 0) {
    page = new PdvQuotesPage(services, admin, maySell, appQuoteEntryPoints(services), screen.get());
    // Each delivery is counted, so tests can prove that a result arrives exactly once and never
    // after the page has closed.
    page->onFinished([this](const std::optional<Json>& r) {
      ++results;
      result = r;
    });
    page->resize(screen->size());
    page->show();
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
          // The !syncing() check matters because the forced sync re-reads the ERP cache after the
          // first cache read and could still replace the ERP part.
          return page->localQuotes().size() == localQuotes && page->erpQuotes().size() == erpQuotes && !page->syncing();
        },
        30000))
        << page->localQuotes().size() << " " << page->erpQuotes().size();
    return page;
  }
  // The headings of the cards shown, in order.
  std::vector<std::string> headings() {
    // Reads the DisplayRole of each model row, so the order is the filtered order the list shows.
    std::vector<std::string> out;
    for (int i = 0; i < page->cards().rowCount(); ++i)
      out.push_back(page->cards().data(page->cards().index(i), Qt::DisplayRole).toString().toStdString());
    return out;
  }
  std::vector<std::string> buttons(int row) {
    std::vector<std::string> out;
    // A disabled button gets " (off)", so one vector comparison checks both the text and the
    // enabling, for example "Editar no ERP (off)".
    for (const auto& b : page->cardButtons(row)) out.push_back(b.text + (b.enabled ? "" : " (off)"));
    return out;
  }
  QString snack() {
    QLabel* bar = ui::pdvSnackBar(page);
    // Returns empty unless the snack bar exists and is visible, so a wait on !snack().isEmpty()
    // ends only once a message is actually shown.
    return bar && bar->isVisible() ? bar->text() : QString();
  }
  // A click on a card's button where the card draws it.
  void click(int row, CardAction action) {
    // cardButtonRect is in viewport coordinates, so the card is scrolled into view first. The
    // ASSERT records a failure and skips the click when the card draws no such button.
    page->list()->scrollTo(page->cards().index(row));
    const QRect r = page->cardButtonRect(row, action);
    ASSERT_TRUE(r.isValid());
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, r.center());
  }

  PdvQuotesPage* page = nullptr;
  int results = 0;
  std::optional<Json> result;
};

TEST_F(QuotesPageTest, StatusFilterSearchAndCardButtonsWithoutTheMaySellFlag) {
  // Of these two ERP quotes, the "pedido" one is not a budget, so the page keeps one ERP quote, as
  // open(false, 4, 1) expects.
  link(scenario(Json::array({erpQuote("ORCERP_000001", "ORC-1", "aprovado"),
                             erpQuote("ORCERP_000002", "ORC-2", "pedido")})));  // not a budget: never listed
  saveQuote(R"([{"product_id":"p1","quantity":1}])", {"client=c1"});
  // Three more quotes, numbered 2 to 4, which are then turned into converted, invoiced and
  // cancelled quotes.
  const std::string converted = saveQuote()["id"];
  const std::string invoiced = saveQuote()["id"];
  const std::string cancelled = saveQuote()["id"];
  // Converted at the till's clock, the one the cash session was opened on.
  CashStore(store()).openCash(admin, 0);
  PdvQuoteService(store()).convert(converted, false, admin, "dinheiro");
  ctl({"action=cancel", "id=" + cancelled, "actor=" + admin});
  // The invoiced status is written straight into the table, and the "Pedidos / faturados" filter
  // then shows it alongside the converted quote.
  store().database().run("UPDATE pdv_quotes SET status='pedido_faturado_nfe55' WHERE id=?", {invoiced});

  // Without the may-sell flag: four local quotes, one ERP quote.
  open(false, 4, 1);
  using V = std::vector<std::string>;
  // The default filter is kFilterOpen, so only open quote #1 and the ERP quote show, with local
  // cards before ERP cards.
  EXPECT_EQ(headings(), (V{"Orçamento #1 • Cliente: Maria Souza", "Orçamento ERP #ORC-1 • Cliente: Comercial Lima"}));
  // Without the may-sell flag: three buttons on a local card, six on an ERP card.
  EXPECT_EQ(buttons(0), (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp"}));
  // Even without the may-sell flag, the ERP card keeps "Converter em venda" enabled; only the ERP
  // edit and NF-e 55 buttons are off.
  EXPECT_EQ(buttons(1), (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp", "Editar no ERP (off)", "Preparar NF-e 55 (off)",
                           "Converter em venda"}));

  auto* filter = page->findChild<QComboBox*>("quotesStatus");
  filter->setCurrentIndex(filter->findText(QStringLiteral("Pedidos / faturados")));
  // Newest number first: #3 before #2.
  EXPECT_EQ(headings(),
            (V{"Pedido faturado #3 • Cliente: CONSUMIDOR FINAL", "Orçamento #2 • Cliente: CONSUMIDOR FINAL"}));
  filter->setCurrentIndex(filter->findText(QStringLiteral("Cancelados")));
  EXPECT_EQ(headings(), (V{"Orçamento #4 • Cliente: CONSUMIDOR FINAL"}));
  filter->setCurrentIndex(filter->findText(QStringLiteral("Todos")));
  EXPECT_EQ(page->cards().rowCount(), 5);

  // The search as typed, keystroke by keystroke.
  auto* search = page->findChild<QLineEdit*>("quotesSearch");
  search->setFocus();
  // Every keystroke refilters. The punctuated document matches only quote #1, the one saved with
  // client c1.
  QTest::keyClicks(search, QStringLiteral("529.982.247-25"));
  EXPECT_EQ(headings(), (V{"Orçamento #1 • Cliente: Maria Souza"}));
  search->clear();
  // The lowercase "lima" finds "Comercial Lima", so the ERP client name is matched without regard
  // to case.
  QTest::keyClicks(search, QStringLiteral("lima"));
  EXPECT_EQ(headings(), (V{"Orçamento ERP #ORC-1 • Cliente: Comercial Lima"}));
  // Appending gives "limazz", which matches nothing, so the empty-filter label appears instead of
  // cards.
  QTest::keyClicks(search, QStringLiteral("zz"));
  EXPECT_EQ(page->cards().rowCount(), 0);
  EXPECT_EQ(page->findChild<QLabel*>("quotesEmpty")->isVisible(), true);
  EXPECT_EQ(page->findChild<QLabel*>("quotesEmpty")->text(), QStringLiteral("Nenhum orçamento neste filtro."));
  // No warning means the forced ERP sync at opening succeeded.
  EXPECT_TRUE(page->erpWarning().isEmpty()) << page->erpWarning().toStdString();
}

TEST_F(QuotesPageTest, EditAndLocalConversionCloseThePageWithTheirResults) {
  // Quote #1 carries freight and four units of p2. Its id is the one the edit result and the
  // conversion must name.
  const std::string first = saveQuote(R"([{"product_id":"p2","quantity":4}])", {"freight=300"})["id"];
  saveQuote();
  // A cash session must be open for the conversion further down.
  CashStore(store()).openCash(admin, 0);
  open(true, 2);
  ASSERT_EQ(page->cards().rowCount(), 2);
  // Newest number first: row 1 is quote 1, with freight.
  click(1, CardAction::Edit);
  // The result comes from the event loop, not from inside the click, hence the wait.
  ASSERT_TRUE(testkit::waitUntil([&] { return results == 1; }));
  EXPECT_EQ(*result, (Json{{"edit_quote", first}}));
  // Closed: nothing more is handed over.
  page->press(0, CardAction::Edit);
  testkit::waitForBackgroundIdle();
  QTest::qWait(20);
  EXPECT_EQ(results, 1);
  // Deleting the page is allowed once its result has arrived.
  delete page;

  results = 0;
  open(true, 2);
  click(1, CardAction::Convert);
  // Convert holds the busy flag while its dialog is open, as checked below.
  QDialog* dialog = waitForDialog(page, "quoteConvertDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Converter orçamento #1 em venda?"));
  auto* payment = dialog->findChild<QComboBox*>("quotePayment");
  EXPECT_EQ(payment->currentText(), QStringLiteral("Dinheiro"));
  EXPECT_EQ(payment->count(), 4);
  // The freight note appears because quote #1 was saved with freight=300.
  EXPECT_NE(dialog->findChild<QLabel*>("quoteFreightNote"), nullptr);
  EXPECT_TRUE(page->busy());
  // The payment method is chosen by its data, "pix", rather than by its label.
  payment->setCurrentIndex(payment->findData(QStringLiteral("pix")));
  dialog->findChild<QPushButton*>("quoteConvertConfirm")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return results == 1; }));
  ASSERT_TRUE(result.has_value());
  // A conversion through this dialog reports a non-fiscal sale and its number, and the number is
  // used to find the stored payment.
  EXPECT_EQ((*result)["non_fiscal"], true);
  const int64_t sale = (*result)["sale_number"].get<int64_t>();
  EXPECT_EQ(PdvQuoteService(store()).get(first)["status"], "convertido");
  EXPECT_EQ(store().database().queryValue(
                "SELECT method FROM payments p JOIN sales s ON s.id=p.sale_id WHERE s.number=?", {sale}),
            "pix");
}

TEST_F(QuotesPageTest, CancelDialogOneActionAtATimeAndRefusals) {
  const std::string quote = saveQuote()["id"];
  // The raw pointer is kept before ownership moves into fileDialogs, so the test can read the save
  // questions afterwards.
  auto files = std::make_unique<ui::PdvFixedFileDialogs>();
  auto* chooser = files.get();
  testkit::TempDir dir;
  chooser->saveTo = dir / "q.pdf";
  fileDialogs = std::move(files);
  open(true, 1);

  // "Voltar" keeps the quote; the second button cancels it and the list is read again.
  page->press(0, CardAction::Cancel);
  QDialog* ask = waitForDialog(page, "quoteCancelDialog");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->windowTitle(), QStringLiteral("Cancelar orçamento?"));
  EXPECT_TRUE(page->busy());
  // Escape acts like "Voltar": the quote stays "aberto" and the busy flag drops.
  QTest::keyClick(ask, Qt::Key_Escape);
  ASSERT_TRUE(testkit::waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(PdvQuoteService(store()).get(quote)["status"], "aberto");

  // A second press while the first action runs does nothing: one save question, one file.
  click(0, CardAction::SavePdf);
  click(0, CardAction::SavePdf);
  page->press(0, CardAction::Print);
  ASSERT_TRUE(testkit::waitUntil([&] { return std::filesystem::exists(dir / "q.pdf") && !page->busy(); }));
  testkit::waitForBackgroundIdle();
  EXPECT_EQ(chooser->saveQuestions, 1);
  // The suggested name comes from the quote's number, 1.
  EXPECT_EQ(chooser->lastSuggestedName, QStringLiteral("orcamento_1.pdf"));

  page->press(0, CardAction::Cancel);
  ask = waitForDialog(page, "quoteCancelDialog");
  ASSERT_NE(ask, nullptr);
  // The confirm button is found by its text among the dialog's buttons.
  for (QPushButton* b : ask->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Cancelar orçamento")) b->click();
  // After a cancel the list is read again. The filter is still on open quotes, so the cancelled
  // quote leaves and no rows remain.
  ASSERT_TRUE(testkit::waitUntil([&] { return page->cards().rowCount() == 0 && !page->busy(); }));
  EXPECT_EQ(PdvQuoteService(store()).get(quote)["status"], "cancelado");

  // Refusals reach the message line; nothing changes.
  store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_payment_methods', ',,')");
  saveQuote();
  // Resets the filter to its first entry and reads again, so the new quote is the only card.
  page->findChild<QComboBox*>("quotesStatus")->setCurrentIndex(0);
  page->load();
  ASSERT_TRUE(testkit::waitUntil([&] { return page->cards().rowCount() == 1; }));
  page->press(0, CardAction::Convert);
  ASSERT_TRUE(testkit::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("Configure uma forma de pagamento."));
  // The refusal reaches the message line and ends the action without busy and without a result.
  EXPECT_FALSE(page->busy());
  EXPECT_EQ(results, 0);
}

TEST_F(QuotesPageTest, ACompletionAfterThePageClosedChangesNothing) {
  saveQuote();
  // An A4 sink: if the print ran, its request would land here.
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0});
  printer = &sink;
  open(true, 1);
  page->press(0, CardAction::Print);
  ASSERT_TRUE(page->busy());
  // The page is deleted while the print runs in the background. Its completion must then print
  // nothing, deliver nothing and leave no snack bar on the parent screen.
  delete page;
  page = nullptr;
  testkit::waitForBackgroundIdle();
  QTest::qWait(50);
  EXPECT_TRUE(sink.asked().empty());
  EXPECT_EQ(results, 0);
  EXPECT_EQ(ui::pdvSnackBar(screen.get()), nullptr);
}

TEST_F(QuotesPageTest, ErpCardDocumentAndTheChecksBeforeAnErpAction) {
  // The quote number "../x" exercises the file name: each of its three characters "../" becomes
  // "_", which gives "orcamento_erp____x.pdf".
  link(scenario(Json::array({erpQuote("ORCERP_000001", "../x", "aprovado")})));
  auto files = std::make_unique<ui::PdvFixedFileDialogs>();
  auto* chooser = files.get();
  testkit::TempDir dir;
  chooser->saveTo = dir / "erp.pdf";
  fileDialogs = std::move(files);
  open(false, 0, 1);
  ASSERT_EQ(page->cards().rowCount(), 1);
  // Disabled for an operator without the may-sell flag: a click does nothing.
  click(0, CardAction::ErpEdit);
  EXPECT_FALSE(page->busy());

  // The document action skips the ERP refresh, so it works without the may-sell flag.
  click(0, CardAction::SavePdf);
  ASSERT_TRUE(testkit::waitUntil([&] { return std::filesystem::exists(dir / "erp.pdf") && !page->busy(); }));
  EXPECT_EQ(chooser->lastSuggestedName, QStringLiteral("orcamento_erp____x.pdf"));

  // Both integration flags off: the cached quotes stay, the refresh does not sync and every
  // ERP action but the document is refused.
  setFlags(false);
  // Download requests are counted before the refusals, to prove afterwards that none were sent.
  const size_t downloads = requests("/api/gestao/sorvane/v1/orcamentos").size();
  // With both flags off the sync does not start, so syncing() is already false when the call
  // returns.
  page->syncErp();
  EXPECT_FALSE(page->syncing());
  // WhatsApp is an ERP action that needs a refresh, so it is refused before any request goes out,
  // and the cached quote stays.
  page->press(0, CardAction::Whatsapp);
  ASSERT_TRUE(testkit::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("Conecte o PDV ao ERP para executar esta operação."));
  EXPECT_EQ(requests("/api/gestao/sorvane/v1/orcamentos").size(), downloads);
  EXPECT_EQ(page->erpQuotes().size(), 1u);
}

TEST_F(QuotesPageTest, LocalNfe55DraftOpensItsReviewAndEndsTheActionWhenClosed) {
  const std::string quote = saveQuote(R"([{"product_id":"p1","quantity":2}])", {"client=c1"})["id"];
  open(false, 1);
  // Without the may-sell flag the card has no such button; the action refuses it too.
  EXPECT_EQ(page->cardButtons(0).size(), 3u);
  delete page;
  open(true, 1);
  // The action stays busy until its review dialog closes.
  page->press(0, CardAction::PrepareNfe55);
  EXPECT_TRUE(page->busy());
  QDialog* review = waitForDialog(page, "nfe55DraftDialog");
  ASSERT_NE(review, nullptr) << snack().toStdString();
  EXPECT_FALSE(review->findChild<QLabel*>("nfe55_draft_pending")->text().isEmpty());
  review->findChild<QPushButton*>("nfe55_draft_back")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return !page->busy(); }));
  // The draft is stored; the quote stays open.
  EXPECT_EQ(PdvQuoteService(store()).get(quote)["status"], "aberto");
  // Exactly one draft row is stored for the quote, whose status stays "aberto".
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_quote_nfe55_drafts WHERE quote_id=?", {quote}), 1);
}

TEST_F(QuotesPageTest, TitleBarOpensTheErpQuotesAndTheCnabPagesOverThePage) {
  open(true, 0);
  // Each case pairs a title-bar button with a check on which page its subpage window holds.
  struct Case {
    const char* button;
    bool (*holds)(QDialog*);
  };
  for (const Case& c : {Case{"openErpQuotes", [](QDialog* d) { return d->findChild<VizArezavQuotesPage*>() != nullptr; }},
                        Case{"openCnab", [](QDialog* d) { return d->findChild<PdvCnabPage*>() != nullptr; }}}) {
    page->findChild<QPushButton*>(c.button)->click();
    // QPointer is used because the subpage may be deleted when it closes. The wait below accepts
    // either deletion or hiding.
    QPointer<QDialog> sub = waitForDialog(page, "quotesSubpage");
    ASSERT_TRUE(sub) << c.button;
    EXPECT_TRUE(c.holds(sub)) << c.button;
    // Lets the reads started by the subpage finish before it is closed.
    testkit::waitForBackgroundIdle();
    sub->findChild<QPushButton*>("quotesSubpageBack")->click();
    ASSERT_TRUE(testkit::waitUntil([&] { return !sub || !sub->isVisible(); }));
  }
  // Returning reads nothing again and hands no result over.
  EXPECT_EQ(results, 0);
  EXPECT_FALSE(page->finished());
}

// The engine run inside the test's network namespace, where the fake tax authority answers:
// the namespace's holder and the fake's CA are written beside it once the namespace exists.
const char* kQuoteEngineInNamespace = R"SH(exec nsenter --target "$(cat "$DIR/holder")" --net --mount --wd="$DIR" -- \
  env FISCAL_CA_BUNDLE="$(cat "$DIR/ca")" "$(cat "$DIR/engine")" "$@"
)SH";

// Every print port the app asks for wraps the same `printer`, so receipts reach the test's sink.
// The reference must outlive the services.
AppServices::Parts receiptParts(const std::filesystem::path& engineFolder, const std::filesystem::path& appData,
                                PdvPrintPort& printer) {
  AppServices::Parts p;
  p.printPort = [&printer](QWidget*) -> std::unique_ptr<PdvPrintPort> {
    return std::make_unique<printing_testing::PrintPortRef>(printer);
  };
  p.preferences = std::make_unique<platform::Preferences>(appData / "preferences.ini");
  p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  // Each store is built in memory on the clock it is given.
  p.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  p.engine = std::make_unique<PdvEngineRunner>(engineFolder);
  p.integrationFolder = appData;
  return p;
}

// Receiving an approved ERP quote from its card: the fake ERP on this machine's loopback,
// the real engine with the test A1 against the fake tax authority in the test's namespace.
class QuoteReceiptPageTest : public store_testing::WindowTest {
 protected:
  QuoteReceiptPageTest()
      : WindowTest(shell_testing::companyWindow()), services(receiptParts(engine.path(), appData.path(), sink)) {}
  void SetUp() override {
    WindowTest::SetUp();
    ui::PdvThemeChoice::instance().setLight(false);
    // The namespace script runs the binary named in "$DIR/engine".
    testkit::writeFile(engine / "engine", (testkit::binDir() / "brantel_sorvane").string());
    auto& store = services.store();
    OperatorStore(store).firstSetup("Ana Admin", store_testing::kWindowCnpj, "Loja Teste", "admin", "segredo1", "SP");
    // The admin id comes from an actual login after the first setup.
    admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    auto& db = store.database();
    nfce_testing::enableTestA1Emission(db, services.secureStorage());
    // The fiscal fields on p1 (NCM, CFOP, CSOSN, PIS/COFINS) are what an NFC-e for the received
    // sale needs.
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, ncm, cfop, tax_origin, tax_csosn, tax_pis, "
        "tax_cofins, tax_unit) VALUES ('p1', 'p1', 'Arroz 5kg', 1500, 100, '10063021', '5102', '0', '102', '49', "
        "'49', 'UN')");
    db.run("INSERT INTO clients(id, name, document) VALUES ('c1', 'Cliente ERP', '52998224725')");
    // Links tenant EMPRESA_01's ERP product and client ids to local p1 and c1, so the ERP quote
    // maps to local records.
    db.exec(
        "CREATE TABLE IF NOT EXISTS erp_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT "
        "NULL,local_id TEXT NOT NULL, updated_utc TEXT NOT NULL,PRIMARY KEY (tenant,kind,erp_id),"
        "UNIQUE(tenant,kind,local_id))");
    db.run("INSERT INTO erp_catalog_links VALUES ('EMPRESA_01', 'product', 'PRODERP_000001', 'p1', '2026-01-01')");
    db.run("INSERT INTO erp_catalog_links VALUES ('EMPRESA_01', 'client', 'CLIERP_000001', 'c1', '2026-01-01')");
    // A cash session must be open to receive the quote as a sale.
    CashStore(store).openCash(admin, 0);
    // Makes the HTTP client trust the test CA, so the fake ERP's TLS is accepted.
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    // Turns on the ERP integration mode; otherwise ERP actions would be refused, as in the earlier
    // test.
    testkit::writeFile(services.integrationModes().file(), R"({"schema":1,"erp":true,"multicaixa":false})");
    screen = std::make_unique<QWidget>();
    screen->resize(1024, 768);
    screen->show();
  }
  void TearDown() override {
    // The screen, and with it any page still parented to it, goes before the base teardown.
    screen.reset();
    WindowTest::TearDown();
  }

  fiscal_testing::EngineFolder engine{kQuoteEngineInNamespace};
  // An 80 mm receipt roll, which receives the DANFE print.
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(3000), 0, 0, 0, 0}};
  AppServices services;
  std::unique_ptr<QWidget> screen;
  std::string admin;
};

TEST_F(QuoteReceiptPageTest, ReceivingAnApprovedErpQuoteShowsTheSaleAndTheAuthorisedNfce) {
  testkit::FiscalNamespace ns;
  // The holder and the CA are written only now that the namespace exists; the engine script reads
  // both at run time.
  testkit::writeFile(engine / "holder", std::to_string(ns.hostNamespace().holder()));
  testkit::writeFile(engine / "ca", ns.caBundle().string());
  Json scenario = erp_testing::linkScenario();
  scenario["series"] = {{"serie_nfce", 1}, {"primeiro_numero", 1}};
  Json quote = quotes_testing::QuotesScreenTest::erpQuote("ORCERP_000001", "ORC-1", "aprovado",
                                                          {{"client_name", "Cliente ERP"}});
  // 15.0 per unit matches p1's price of 1500 cents.
  quote["items"][0]["unit_value"] = 15.0;
  scenario["quotes"] = {{"items", Json::array({quote})}};
  scenario["order"] = Json::object();
  erp_testing::FakeErp fake(scenario);
  // Points the ERP host at the fake on loopback.
  services.preferences().setString(platform::kErpServiceHostKey, fake.address());
  {
    // The bridge is scoped: it connects and syncs the fiscal series, then is gone before the page
    // opens.
    ErpBridgeProduction erp(services);
    erp.connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
    erp.syncFiscalSeries();
  }

  auto* page = new PdvQuotesPage(services, admin, true, appQuoteEntryPoints(services), screen.get());
  page->resize(screen->size());
  page->show();
  // Allows up to 60 s for the forced sync at opening to fill the ERP list.
  ASSERT_TRUE(testkit::waitUntil([&] { return page->erpQuotes().size() == 1 && !page->syncing(); }, 60000))
      << page->erpWarning().toStdString();
  // There are no local quotes, so row 0 is the ERP card.
  page->press(0, CardAction::Convert);
  QDialog* ask = quotes_testing::QuotesScreenTest::waitForDialog(page, "erpQuoteConvertDialog");
  ASSERT_NE(ask, nullptr) << ui::pdvSnackBar(page);
  EXPECT_EQ(ask->windowTitle(), QStringLiteral("Converter orçamento ERP #ORC-1 em venda?"));
  EXPECT_TRUE(ask->findChild<QCheckBox*>("erpQuotePrintDanfe")->isChecked());
  ask->findChild<QPushButton*>("erpQuoteConvertConfirm")->click();
  QDialog* shown = nullptr;
  // Waits up to 180 s for either the result dialog or a snack bar, so a refusal ends the wait
  // early and its text is printed by the next assertion.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        for (QDialog* d : page->findChildren<QDialog*>("erpQuoteResultDialog"))
          if (d->isVisible()) shown = d;
        QLabel* bar = ui::pdvSnackBar(page);
        return shown != nullptr || (bar && bar->isVisible());
      },
      180000));
  ASSERT_NE(shown, nullptr) << ui::pdvSnackBar(page)->text().toStdString();
  EXPECT_EQ(shown->windowTitle(), QStringLiteral("NFC-e autorizada"));
  const QString text = shown->findChild<QLabel*>("erpQuoteResultText")->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Venda local #1\nPedido ERP: "))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\nSituação fiscal: autorizada\n"))) << text.toStdString();
  size_t orders = 0;
  // Exactly one order was posted to the fake ERP's save path.
  for (const Json& r : fake.journal())
    if (r["path"] == "/api/gestao/vendas/salvar-v2") ++orders;
  EXPECT_EQ(orders, 1u);
  // The DANFE asked for in the dialog, printed with its dialog on the UI thread.
  ASSERT_TRUE(testkit::waitUntil([&] { return sink.printed().size() == 1; }));
  EXPECT_EQ(sink.printed().front().name, "DANFE NFC-e");
  // "Fechar" reads the cache again; the page stays open.
  shown->findChild<QPushButton*>("erpQuoteResultClose")->click();
  EXPECT_TRUE(testkit::waitUntil([&] { return !page->busy(); }));
  EXPECT_FALSE(page->finished());
  delete page;
}

}  // namespace
}  // namespace velmora
