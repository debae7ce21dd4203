#pragma once
// Test helpers of the product and client tabs (tests only): a workspace over a store on
// a folder, a count of the store's list reads, and ways to read the shown table.
#include <QAbstractItemModel>
#include <QLabel>
#include <QTableView>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/common/background_job.h"
#include "app/registers/pdv_clients_page.h"
#include "app/registers/pdv_products_page.h"
#include "app/registers/pdv_register_lists.h"
#include "app/registers/pdv_register_pages.h"
#include "app/shell/app_workspace.h"
#include "app/shell/shell_testing.h"
#include "app/ui/pdv_list_view.h"
#include "app/store/operator_store.h"

namespace velmora::shell_testing {

using shell::AppWorkspace;

// How often the store ran the product list's and the client list's query.
struct ListReads {
  std::atomic<int> products{0};
  std::atomic<int> clients{0};
};

class ListTabTest : public ShellTest {
 protected:
  ListTabTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    // Every statement the store's handle starts passes here, on whatever thread.
    sqlite3_trace_v2(store().database().raw(), SQLITE_TRACE_STMT, &ListTabTest::traced, &reads);
  }
  void TearDown() override {
    sqlite3_trace_v2(store().database().raw(), 0, nullptr, nullptr);
    ShellTest::TearDown();
  }

  // The cashier's permissions: the default set with `changes` over it.
  void cashierMay(const Json& changes) {
    Json map = OperatorStore(store()).permissionsFor(cashier);
    for (auto& [code, held] : changes.items()) map[code] = held;
    OperatorStore(store()).setPermissions(admin, cashier, map);
  }

  // The workspace of `login`, handed `points`, on `tab` with its list shown, in a window
  // of `size`.
  std::unique_ptr<AppWorkspace> open(const std::string& login, const std::string& password, int tab,
                                     PdvRegisterEntryPoints points = {}, QSize size = QSize(1366, 768)) {
    auto op = OperatorStore(store()).authenticate(login, password).value();
    auto w = std::make_unique<AppWorkspace>(services, op, [] {});
    w->state().registers().setEntryPoints(std::move(points));
    EXPECT_TRUE(showActive(w.get(), size));
    EXPECT_TRUE(testkit::waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    w->state().goMenu(tab);
    EXPECT_TRUE(testkit::waitUntil([&] { return table(*w) != nullptr; })) << "no list on tab " << tab;
    return w;
  }

  static ui::PdvListTable* table(AppWorkspace& w) {
    return w.page() ? w.page()->findChild<ui::PdvListTable*>() : nullptr;
  }
  // Waits until the refresh counter passed `counterBefore` and the list was read again.
  static bool reloaded(AppWorkspace& w, int counterBefore) {
    return testkit::waitUntil([&] {
      auto* view = w.page() ? w.page()->findChild<ui::PdvListQueryView*>() : nullptr;
      return w.state().refreshCounter() > counterBefore && view && !view->pending() && table(w);
    });
  }
  // The header titles after "Ações".
  static std::vector<std::string> headers(AppWorkspace& w) {
    std::vector<std::string> out;
    auto* m = table(w)->model();
    for (int c = 1; c < m->columnCount(); ++c)
      out.push_back(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    return out;
  }
  // The shown column `title` of every row.
  static std::vector<std::string> column(AppWorkspace& w, const std::string& title) {
    const auto titles = headers(w);
    const auto it = std::find(titles.begin(), titles.end(), title);
    std::vector<std::string> out;
    if (it == titles.end()) return out;
    const int c = static_cast<int>(it - titles.begin()) + 1;
    auto* m = table(w)->model();
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, c).data().toString().toStdString());
    return out;
  }
  static QString pageText(AppWorkspace& w) { return table(w)->pageLabel()->text(); }
  // The button or switch named `name` in the buttons' cell of shown row `row`.
  template <typename T = QWidget>
  static T* rowControl(AppWorkspace& w, int row, const char* name) {
    QWidget* cell = table(w)->actionsAt(row);
    return cell ? cell->findChild<T*>(name) : nullptr;
  }

  ListReads reads;
  std::string admin, cashier;

 private:
  static int traced(unsigned, void* context, void*, void* sql) {
    auto* counts = static_cast<ListReads*>(context);
    const std::string text = static_cast<const char*>(sql);
    if (text.find("FROM products p") != std::string::npos) ++counts->products;
    if (text == "SELECT * FROM clients") ++counts->clients;
    return 0;
  }
};

}  // namespace velmora::shell_testing
