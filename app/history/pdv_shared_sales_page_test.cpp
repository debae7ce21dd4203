// The multi-till mirror against the fake ERP: a company echo that differs, one reload at
// a time while an answer is held, another till's authorised sale, an empty report, and
// the page closed while a reload runs.
#include "app/history/pdv_shared_sales_page.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_testing.h"
#include "app/history/history_testing.h"
#include "app/platform/erp_service_address.h"
#include "app/shell/app_entry_points.h"
#include "app/shell/shell_testing.h"
#include "app/ui/pdv_feedback.h"
#include "testkit/ui_testing.h"

namespace velmora {
namespace {

using testkit::buttonByText;
using testkit::waitUntil;

// The access key carried by the fiscal entry of otherTillsSale; the assertions below check only
// the number and terminal that the dialog shows.
const char* const kKey = "35250311222333000181650030000000771000000771";

// A sale received from till CX-02 with one item and one authorised NFC-e numbered 77. Because
// linkTo links this till as CX-01, the page must treat this sale as another till's sale.
Json otherTillsSale() {
  return Json{{"id", "venda_cx02_0001"},
              {"sale_id", "v-remote"},
              {"number", 12},
              {"terminal", "CX-02"},
              {"status", "concluida"},
              {"received_at", "2025-03-01T12:00:00Z"},
              {"total_cents", 2590},
              {"items", Json::array({Json{{"name", "Arroz"}, {"sku", "A1"}, {"quantity", 2}, {"total_cents", 2590}}})},
              {"fiscal", Json::array({Json{{"numero", 77}, {"serie", 3}, {"state", "autorizada"}, {"access_key", kKey}}})}};
}

class SharedSalesPageTest : public shell_testing::ShellTest {
 protected:
  // Turns on the ERP and multicaixa integration modes, trusts the shared test CA so HTTPS to the
  // fake ERP succeeds, and sends prints to `sink` so each test can inspect what was asked and what
  // was printed.
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    testkit::writeFile(services.integrationModes().file(),
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", true}}.dump());
    printer = &sink;
  }
  // The page is destroyed before the shell fixture, so its timer and any running reload never
  // outlive the services it holds by reference.
  void TearDown() override {
    page.reset();
    ShellTest::TearDown();
  }
  // Starts a fake ERP from the link scenario with `extra` overriding its answers, points the ERP
  // host preference at it, and links as till CX-01 of EMPRESA_01. It must run before a page is
  // built, so the page's client finds the link.
  void linkTo(const Json& extra) {
    fake = std::make_unique<erp_testing::FakeErp>(erp_testing::linkScenario(extra));
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }
  // Showing the page starts its first reload. The wait ends once a shared-sales request has been
  // journalled and no reload is running, allowing up to 20 s.
  PdvSharedSalesPage& open(int tab) {
    page = std::make_unique<PdvSharedSalesPage>(services, appHistoryEntryPoints(services), tab, [] {});
    page->resize(1100, 760);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return requests("/vendas-compartilhadas") > 0 && !page->loading(); }, 20000));
    return *page;
  }
  // This is a substring match on each journalled path, so "/monitor" counts every request whose
  // path contains it.
  int requests(const std::string& route) {
    int n = 0;
    for (const Json& j : fake->journal())
      if (j["path"].get<std::string>().find(route) != std::string::npos) ++n;
    return n;
  }
  // Searches every visible top-level window, so dialogs opened by the page count as well as the
  // page itself; the label text must match exactly.
  static bool shown(const QString& text) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible())
        for (QLabel* l : w->findChildren<QLabel*>())
          if (l->text() == text) return true;
    return false;
  }

  // An 80 mm wide by 260 mm roll page with all four margins zero.
  PdvPrintSink sink{pdf::PageFormat{pdf::mm(80), pdf::mm(260), 0, 0, 0, 0}};
  std::unique_ptr<erp_testing::FakeErp> fake;
  std::unique_ptr<PdvSharedSalesPage> page;
};

// With the panel lent, 7 clamps to 3 and -1 to 0. Without it the highest tab is 2, both from the
// constructor and from selectTab(3).
TEST_F(SharedSalesPageTest, TheInitialTabIsClamped) {
  for (const auto& [asked, shown] : std::vector<std::pair<int, int>>{{7, 3}, {-1, 0}, {1, 1}})
    EXPECT_EQ(PdvSharedSalesPage(services, appHistoryEntryPoints(services), asked, {}).tab(), shown) << asked;
  // Without the XML panel lent its tab is neither shown nor offered.
  for (const auto& [asked, shown] : std::vector<std::pair<int, int>>{{7, 2}, {3, 2}, {2, 2}}) {
    PdvSharedSalesPage bare(services, {}, asked, {});
    EXPECT_EQ(bare.tab(), shown) << asked;
    bare.selectTab(3);
    EXPECT_EQ(bare.tab(), 2);
    EXPECT_FALSE(bare.findChild<QPushButton*>("pdvSharedTab_3")->isEnabled());
    EXPECT_FALSE(bare.findChild<QWidget*>("pdvSharedXmls"));
  }
}

// The fake echoes another company only in the shared-sales answer. The monitor still arrives,
// because load asks each in its own try block, and the page number stays 1.
TEST_F(SharedSalesPageTest, ACompanyEchoThatDiffersFailsTheSalesOnly) {
  linkTo({{"shared_sales", {{"company", "OUTRA_EMPRESA"}}}});
  open(0);
  EXPECT_EQ(page->salesError(),
            "Nao foi possivel consultar vendas: Historico compartilhado nao corresponde a empresa.");
  EXPECT_FALSE(page->monitorError());
  EXPECT_EQ(page->page(), 1);
  EXPECT_TRUE(shown(QStringLiteral("Nao foi possivel consultar vendas: Historico compartilhado nao corresponde a empresa.")));
  // The tills arrived all the same; an empty sales page prints nothing.
  page->selectTab(1);
  EXPECT_GE(page->findChildren<QWidget*>("pdvSharedTill").size(), 1);
  page->selectTab(0);
  page->printReport();
  EXPECT_EQ(ui::pdvSnackBar(page.get())->text(), QStringLiteral("Não há registros para imprimir."));
  EXPECT_TRUE(sink.asked().empty());
}

// The shared-sales route answers after 1.5 s, which holds a reload open long enough to press load
// while it runs.
TEST_F(SharedSalesPageTest, OneReloadAtATimeAndNothingAfterTheClose) {
  linkTo({{"routes", Json::array({Json{{"path", "/api/gestao/sorvane/v1/vendas-compartilhadas"},
                                       {"delay_ms", 1500},
                                       {"json",
                                        {{"company", "EMPRESA_01"},
                                         {"terminal", "CX-01"},
                                         {"read_only", true},
                                         {"page", 1},
                                         {"items", Json::array()},
                                         {"next_page", nullptr}}}}})}});
  page = std::make_unique<PdvSharedSalesPage>(services, appHistoryEntryPoints(services), 0, [] {});
  page->show();
  // Exactly one sales request means only the reload started by show is in flight.
  ASSERT_TRUE(waitUntil([&] { return requests("/vendas-compartilhadas") == 1; }));
  ASSERT_TRUE(page->loading());
  // Ticks and presses while the reload runs are dropped.
  for (int i = 0; i < 3; ++i) page->load(1);
  // The refresh button stays disabled while a reload runs.
  EXPECT_FALSE(buttonByText(page.get(), QStringLiteral("Atualizar"))->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }, 20000));
  // The three extra load calls added no sales or monitor request.
  EXPECT_EQ(requests("/vendas-compartilhadas"), 1);
  EXPECT_EQ(requests("/monitor"), 1);
  EXPECT_EQ(page->timer()->interval(), 15000);
  EXPECT_TRUE(page->timer()->isActive());

  // Closed while a reload runs: its answer is dropped and nothing more is asked.
  page->load(1);
  // A second reload is now waiting on the delayed sales answer when the page is destroyed.
  ASSERT_TRUE(waitUntil([&] { return requests("/vendas-compartilhadas") == 2; }));
  page.reset();
  // Background idle plus a short wait gives a late answer time to arrive. The monitor count
  // staying at 1 shows that the closed reload never asked its second query.
  testkit::waitForBackgroundIdle(20000);
  QTest::qWait(200);
  EXPECT_EQ(requests("/vendas-compartilhadas"), 2);
  EXPECT_EQ(requests("/monitor"), 1);
}

TEST_F(SharedSalesPageTest, AnotherTillsAuthorisedSaleIsNotReprintedHere) {
  linkTo({{"shared_sales", {{"items", Json::array({otherTillsSale()})}}}});
  open(0);
  ASSERT_FALSE(page->salesError()) << *page->salesError();
  auto* fiscal = page->findChild<QPushButton*>("pdvSharedPrintNfce");
  ASSERT_TRUE(fiscal);
  fiscal->click();
  // The fiscal button opens an explanation dialog and asserts that nothing reached the printer.
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("Reimpressão fiscal indisponível neste caixa")); }));
  EXPECT_TRUE(shown(QStringLiteral(
      "A NFC-e nº 77 pertence ao terminal CX-02. Este espelho ainda não recebe o XML protocolado e o QR Code da NFC-e "
      "original. Para imprimir o documento fiscal válido, utilize o histórico fiscal no caixa de origem. A impressão "
      "remota exigirá sincronização autenticada do XML, sem transmitir uma nova nota.")));
  EXPECT_TRUE(sink.asked().empty());

  // The non-fiscal voucher of the same sale prints, titled as a mirror.
  page->findChild<QPushButton*>("pdvSharedPrintSale")->click();
  // The non-fiscal voucher for the same sale prints as exactly one PDF.
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }));
  const std::string words = history_testing::pdfWords(sink.printed()[0].bytes);
  EXPECT_NE(words.find("ESPELHO NAO FISCAL"), std::string::npos) << words;
}

}  // namespace
}  // namespace velmora
