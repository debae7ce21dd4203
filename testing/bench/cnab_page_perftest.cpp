// cnab_page_perftest: the CNAB page with 10,000 slips from the fake ERP: the load (the
// snapshot read and the list filled) and the frames of scrolling the slips' list from top
// to bottom in steps of a page, each painted at once. Goal: every frame under 16 ms.
//
//   QT_QPA_PLATFORM=offscreen build/bin/cnab_page_perftest
#include <QApplication>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/common/background.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/cnab_testing.h"
#include "app/finance/pdv_cnab_list_model.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/platform/app_services.h"
#include "app/platform/erp_service_address.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/ui/pdv_design.h"
#include "app/store/operator_store.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

using namespace velmora;

// Builds a company whose fake ERP serves 10,000 draft slips, then times three things: the page's
// load until it has a snapshot, the switch into the slips' section, and each scroll frame. It
// prints the median, p95 and worst frame, and it returns 0 even when a frame goes above 16 ms, so
// that case shows only in the printed line.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // `dir` holds APPDATA and the preferences file, while `flags` is a separate folder that becomes
  // the integration folder where the modes file is written.
  testkit::TempDir dir, flags;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  // This runs after APPDATA points at the temporary folder, so the company profile is set up under
  // it.
  PdvCompanyProfile::initialize({std::string("--empresa=") + store_testing::kWindowCnpj});
  Json cnab = cnab_testing::cnabStore();
  // The scenario's slips are replaced by exactly 10,000: ids bol_1 to bol_10000, numbers 100001 to
  // 110000, and amount 10 + i % 500, so i = 499 gives 509 and i = 500 gives 10.
  cnab["boletos"] = Json::array();
  for (int i = 1; i <= 10'000; ++i)
    cnab["boletos"].push_back(
        cnab_testing::cnabSlip("bol_" + std::to_string(i), std::to_string(100000 + i), 10 + i % 500, "rascunho"));
  erp_testing::FakeErp fake(cnab_testing::cnabScenario(cnab));

  AppServices::Parts parts;
  parts.preferences = std::make_unique<platform::Preferences>(dir / "preferences.ini");
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  parts.integrationFolder = flags.path();
  AppServices services(std::move(parts));
  // The modes file's path comes from the services, so it can only be written after they exist; it
  // turns the ERP integration on.
  testkit::writeFile(services.integrationModes().file(), R"({"schema":1,"erp":true,"multicaixa":false})");
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  // The fake already listens here, and its address is what the bridge will connect to.
  services.preferences().setString(platform::kErpServiceHostKey, fake.address());
  OperatorStore(services.store()).firstSetup("Ana", store_testing::kWindowCnpj, "Loja", "ana", "secret1", "SP");
  const std::string admin =
      OperatorStore(services.store()).authenticate("ana", "secret1").value()["id"].get<std::string>();
  // The bridge connects before the page is built, so the page's snapshot read goes through a
  // connected ERP.
  ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  ui::applyPdvTheme(ui::buildPdvTheme(false));

  // The clock starts before construction, so `loaded` covers the constructor, the wait for the
  // snapshot and the first paint.
  const auto start = std::chrono::steady_clock::now();
  PdvCnabPage page(services, admin, {"bol_1"});
  page.resize(1366, 768);
  page.show();
  while (page.busy() || !page.snapshot()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  // `repaint` paints synchronously, so the first frame's cost falls inside the load time.
  page.repaint();
  const double loaded = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // What the UI thread does with a loaded snapshot: the counts and the slips' rows.
  page.showSection(PdvCnabPage::Section::Remessas);
  // The section was switched away just before, so this switch back to the slips redoes their full
  // work on the UI thread.
  const auto switchStart = std::chrono::steady_clock::now();
  page.showSection(PdvCnabPage::Section::Boletos);
  page.repaint();
  const double shown =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - switchStart).count();
  std::printf("the slips' section drawn on the UI thread: %.1f ms\n", shown);

  // The slips' table is found by its object name; the next line dereferences the result, so the
  // table must keep the name "cnab_list".
  auto* table = page.findChild<QTableView*>("cnab_list");
  QScrollBar* bar = table->verticalScrollBar();
  std::vector<double> frames;
  // The step is at least 1, so a zero page step cannot stall the loop; a maximum of 90 and a step
  // of 30 give frames at 0, 30, 60 and 90.
  for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
    const auto t = std::chrono::steady_clock::now();
    bar->setValue(value);
    // Repainting the viewport at once puts the drawing, not only the scroll, inside each frame's
    // time.
    table->viewport()->repaint();
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(frames.begin(), frames.end());
  // Sorted frames are read by index, and the loop always records at least the frame at 0. With 333
  // frames, p95 is index 333 * 95 / 100 = 316 and p50 is index 166.
  const double p95 = frames[frames.size() * 95 / 100], worst = frames.back();
  std::printf("load of %d slips: %.0f ms; %zu scroll frames: p50 %.2f ms, p95 %.2f ms, worst %.2f ms%s\n",
              page.model().rowCount(), loaded, frames.size(), frames[frames.size() / 2], p95, worst,
              worst < 16 ? "" : "  ABOVE 16 ms");
  return 0;
}
