/*
 * Tests the panel against a FakeErp with a fixed clock and fixed file dialogs. Each test seeds the
 * fake's shared XMLs through linkTo and opens the panel, which waits for the first listing. It
 * then clicks buttons or calls actions and waits on the panel's state flags, the snack bar or
 * files on disk.
 */
#include "app/erp/erp_shared_fiscal_xml_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/erp/erp_testing.h"
#include "app/platform/erp_service_address.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "testkit/ui_testing.h"

namespace velmora {
namespace {

using testkit::buttonByText;
using testkit::waitUntil;

// Builds a 44-character access key by left-padding n with '5', e.g. key(2) is 43 fives followed by
// "2".
std::string key(int n) {
  std::string k = std::to_string(n);
  return std::string(44 - k.size(), '5') + k;
}
// The filler letter depends on n, so each XML is distinct, e.g. n = 1 repeats 'b' 400 times.
std::string xmlOf(int n) { return "<nfeProc versao=\"4.00\">" + std::string(400, 'a' + n % 26) + "</nfeProc>"; }

class SharedXmlPanelTest : public shell_testing::ShellTest {
 protected:
  // The ERP integration is switched on through the integration-modes file, and the test CA is
  // trusted so the bridge can reach the fake over TLS.
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    testkit::writeFile(services.integrationModes().file(),
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
    clock->set(TimePoint(std::chrono::seconds(1773748800)));  // 2026-03-17T12:00:00Z
    auto* fixed = new shell_testing::PdvFixedFileDialogs;
    dialogs = fixed;
    // fileDialogs owns the fake dialogs; dialogs is a non-owning pointer kept to set answers and
    // read what was asked.
    fileDialogs.reset(fixed);
  }
  void TearDown() override {
    // The panel goes first, setting its stop flag, while the services it references still exist.
    panel.reset();
    ShellTest::TearDown();
  }
  void linkTo(const Json& shared) {
    Json s = erp_testing::linkScenario();
    s["shared_xmls"] = shared;
    fake = std::make_unique<erp_testing::FakeErp>(s);
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    // Logs in as terminal CX-01, while the shared documents say CX-02, so the listing shows other
    // tills' XMLs.
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }
  // Document i has number 100 + i, series 3 and access key key(i).
  static Json documents(int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i)
      list.push_back({{"access_key", key(i)},
                      {"number", 100 + i},
                      {"series", 3},
                      {"terminal", "CX-02"},
                      {"issued_at", "2026-03-10T10:00:00Z"},
                      {"xml", xmlOf(i)}});
    return list;
  }
  ErpSharedFiscalXmlPanel& open() {
    panel = std::make_unique<ErpSharedFiscalXmlPanel>(services);
    panel->resize(1000, 700);
    panel->show();
    // The constructor already started load(1); the test waits until it has finished, successfully
    // or not.
    EXPECT_TRUE(waitUntil([&] { return panel->loads() > 0; }));
    return *panel;
  }

  testkit::TempDir out;
  std::unique_ptr<erp_testing::FakeErp> fake;
  shell_testing::PdvFixedFileDialogs* dialogs = nullptr;
  std::unique_ptr<ErpSharedFiscalXmlPanel> panel;
};

TEST_F(SharedXmlPanelTest, OpensOnTheMonthSoFarAndPagesThroughTheListing) {
  // With 30 documents and 25 per page, page 1 shows 25 cards and page 2 the last five, ending at
  // number 130.
  linkTo({{"documents", documents(30)}, {"page_size", 25}});
  open();
  EXPECT_EQ(panel->startDate(), QDate(2026, 3, 1));
  EXPECT_EQ(panel->endDate(), QDate(2026, 3, 17));
  EXPECT_EQ(fake->journal().back()["query"]["inicio"], "2026-03-01");
  EXPECT_EQ(fake->journal().back()["query"]["fim"], "2026-03-17");
  EXPECT_EQ(panel->page(), 1);
  EXPECT_TRUE(buttonByText(panel.get(), QStringLiteral("Inicial: 2026-03-01")));
  EXPECT_EQ(panel->findChildren<QPushButton*>("sharedXmlDownload").size(), 25);
  EXPECT_FALSE(buttonByText(panel.get(), QStringLiteral("Anterior"))->isEnabled());
  auto* next = buttonByText(panel.get(), QStringLiteral("Proxima"));
  ASSERT_TRUE(next->isEnabled());
  next->click();
  ASSERT_TRUE(waitUntil([&] { return panel->page() == 2 && !panel->loading(); }));
  EXPECT_FALSE(buttonByText(panel.get(), QStringLiteral("Proxima"))->isEnabled());
  EXPECT_TRUE(buttonByText(panel.get(), QStringLiteral("Anterior"))->isEnabled());
  QTest::qWait(10);  // the cards of the first page go with the event loop
  bool found = false;
  // Only visible labels are checked, because cards from page 1 may still be waiting for deletion.
  for (QLabel* l : panel->findChildren<QLabel*>())
    if (l->isVisible() && l->text() == QStringLiteral("NFC-e nº 130 | Série 3")) found = true;
  EXPECT_TRUE(found);
}

TEST_F(SharedXmlPanelTest, AnEndBeforeTheStartStopsTheExportBeforeAnyDialog) {
  linkTo({{"documents", documents(2)}});
  open();
  // An end of 28 February before the 1 March start must fail before any save dialog is shown.
  panel->setEndDate(QDate(2026, 2, 28));
  buttonByText(panel.get(), QStringLiteral("Exportar XMLs (ZIP)"))->click();
  EXPECT_EQ(panel->errorText(), QStringLiteral("Data final anterior a inicial."));
  EXPECT_EQ(dialogs->saveQuestions, 0);
  EXPECT_FALSE(panel->exporting());

  panel->setEndDate(QDate(2026, 3, 17));
  dialogs->saveTo = out.path() / "periodo.zip";
  buttonByText(panel.get(), QStringLiteral("Exportar XMLs (ZIP)"))->click();
  EXPECT_EQ(dialogs->lastSuggestedName, QStringLiteral("XMLs_Velmora_2026-03-01_a_2026-03-17.zip"));
  ASSERT_TRUE(waitUntil([&] { return !panel->exporting(); }, 60000));
  EXPECT_EQ(ui::pdvSnackBar(panel.get())->text(), QStringLiteral("ZIP exportado: 2 XMLs."));
  EXPECT_TRUE(std::filesystem::exists(out.path() / "periodo.zip"));
}

TEST_F(SharedXmlPanelTest, ADownloadWithAWrongHashWritesNoFile) {
  Json docs = documents(2);
  // docs[1] is document 2, so key(2) gets a hash that cannot match its XML while key(1) stays
  // valid.
  docs[1]["sha256"] = std::string(64, 'f');
  linkTo({{"documents", docs}});
  open();
  dialogs->saveTo = out.path() / "um.xml";
  panel->downloadOne(Json{{"access_key", key(2)}});
  EXPECT_EQ(dialogs->lastSuggestedName, QString::fromStdString(key(2) + ".xml"));
  EXPECT_EQ(dialogs->lastTypeName, QStringLiteral("XML fiscal"));
  ASSERT_TRUE(waitUntil([&] { return ui::pdvSnackBar(panel.get()) != nullptr; }));
  EXPECT_EQ(ui::pdvSnackBar(panel.get())->text(),
            QStringLiteral("Erro ao salvar XML: O XML retornado nao passou na verificacao de integridade."));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "um.xml"));

  panel->downloadOne(Json{{"access_key", key(1)}});
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out.path() / "um.xml"); }));
  // The saved file holds exactly the XML served, which shows the good download was not affected by
  // the failed one.
  EXPECT_EQ(testkit::readFile(out.path() / "um.xml"), xmlOf(1));
}

TEST_F(SharedXmlPanelTest, ADownloadThatCannotBeSavedSaysSo) {
  linkTo({{"documents", documents(1)}});
  open();
  // The folder does not exist, so the atomic write fails and its message reaches the snack bar.
  dialogs->saveTo = out.path() / "sem-pasta" / "um.xml";
  panel->downloadOne(Json{{"access_key", key(1)}});
  auto snack = [&] {
    auto* bar = ui::pdvSnackBar(panel.get());
    return bar ? bar->text() : QString();
  };
  ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("Erro ao salvar XML: arquivo ou pasta não encontrado"));
}

TEST_F(SharedXmlPanelTest, WhileASynchronisationRunsExportAndSyncAreDisabledAndConsultStaysOn) {
  linkTo({{"hold_first_ms", 1500}});
  auto& db = store().database();
  // Seeds one authorized sale whose protocol XML sits in fiscal_queue, giving the sync exactly one
  // XML to upload.
  db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'Arroz', 100, 1)");
  const std::string op = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"];
  db.run(
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', ?, '2026-03-17T08:00:00Z', 0)",
      {op});
  db.run(
      "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) VALUES "
      "('v1', 1, ?, 'c1', 100, 'concluida', 'autorizada', '2026-03-17T09:00:00Z')",
      {op});
  db.run(
      "INSERT INTO fiscal_queue(id, sale_id, state, access_key, xml_protocolado, updated_at) VALUES "
      "('q1', 'v1', 'autorizada', ?, ?, '2026-03-17T09:01:00Z')",
      {key(1), xmlOf(1)});
  open();
  buttonByText(panel.get(), QStringLiteral("Sincronizar XMLs deste terminal"))->click();
  // syncing is set before the background work starts, so the flags and buttons can be checked
  // right after the click.
  EXPECT_TRUE(panel->syncing());
  EXPECT_FALSE(buttonByText(panel.get(), QStringLiteral("Exportar XMLs (ZIP)"))->isEnabled());
  EXPECT_FALSE(buttonByText(panel.get(), QStringLiteral("Sincronizar XMLs deste terminal"))->isEnabled());
  EXPECT_TRUE(buttonByText(panel.get(), QStringLiteral("Interromper ao terminar o atual"))->isVisible());
  EXPECT_TRUE(buttonByText(panel.get(), QStringLiteral("Consultar"))->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !panel->syncing(); }, 60000));
  EXPECT_EQ(ui::pdvSnackBar(panel.get())->text(),
            QStringLiteral("Sincronizacao encerrada: 1 XMLs enviados ao ERP."));
  // The single seeded XML is recorded as uploaded.
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM erp_xml_uploaded"), 1);
}

}  // namespace
}  // namespace velmora
