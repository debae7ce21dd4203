#pragma once
// Test helpers of the quote screens (tests only): a company window whose store lies in the
// window's folder, so that pdvctl makes the quotes as the till would (`quote action=save`),
// two products and a client with a CPF, the administrator, and the fake ERP with the till
// linked to it when a test asks for ERP quotes.
#include <QDialog>
#include <QLabel>

#include <memory>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_testing.h"
#include "app/platform/erp_service_address.h"
#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"
#include "testkit/ui_testing.h"

namespace velmora::quotes_testing {

class QuotesScreenTest : public shell_testing::ShellTest {
 protected:
  QuotesScreenTest() : ShellTest(shell_testing::companyWindow(), shell_testing::StorePlace::Window) {}

  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    auto& db = store().database();
    db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'CIM-1', 'Cimento', 3990, 50)");
    db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p2', 'ARE-2', 'Areia', 250, 50)");
    db.run("INSERT INTO clients(id, name, document, phone) VALUES ('c1', 'Maria Souza', '52998224725', '')");
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    screen = std::make_unique<QWidget>();
    screen->resize(1024, 768);
    screen->show();
  }
  void TearDown() override {
    screen.reset();
    ShellTest::TearDown();
  }

  // pdvctl's quote command on this company; the answer, its exit status checked.
  Json ctl(std::vector<std::string> args, int status = 0) {
    args.insert(args.begin(), {std::string("--empresa=") + store_testing::kWindowCnpj, "quote"});
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    const auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  // A quote saved by pdvctl: its row.
  Json saveQuote(const std::string& items = R"([{"product_id":"p1","quantity":2}])",
                 std::vector<std::string> more = {}) {
    std::vector<std::string> args{"action=save", "actor=" + admin, "items=" + items};
    args.insert(args.end(), more.begin(), more.end());
    return ctl(args)["quote"];
  }

  // The integration flags file.
  void setFlags(bool erp) {
    testkit::writeFile(services.integrationModes().file(),
                       Json{{"schema", 1}, {"erp", erp}, {"multicaixa", false}}.dump());
  }
  // The fake ERP with `scenario` and the till linked to its company; the ERP flag stays on.
  void link(const Json& scenario) {
    setFlags(true);
    fake = std::make_unique<erp_testing::FakeErp>(scenario);
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    ErpBridgeProduction erp(services);
    erp.connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }
  std::vector<Json> requests(const std::string& path) {
    std::vector<Json> out;
    if (!fake) return out;
    for (const Json& r : fake->journal())
      if (r["path"].get<std::string>().rfind(path, 0) == 0) out.push_back(r);
    return out;
  }

 public:
  // An ERP quote as the ERP lists it: one line of the product PRODERP_000001.
  static Json erpQuote(const std::string& id, const std::string& code, const std::string& status,
                       Json changes = Json::object()) {
    Json quote{{"id", id},
               {"code", code},
               {"status", status},
               {"source_collection", "orcamentos"},
               {"source_erp_id", id},
               {"client_id", "CLIERP_000001"},
               {"client_name", "Comercial Lima"},
               {"gross", 15.0},
               {"discount", 0},
               {"increase", 0},
               {"total", 15.0},
               {"items", Json::array({{{"id", "L1"},
                                       {"kind", "produto"},
                                       {"product_id", "PRODERP_000001"},
                                       {"description", "Arroz 5kg"},
                                       {"unit", "UN"},
                                       {"quantity", 1},
                                       {"unit_value", 15.0},
                                       {"discount", 0},
                                       {"total", 15.0}}})}};
    for (auto& [k, v] : changes.items()) quote[k] = v;
    return quote;
  }
  static Json scenario(const Json& quotes) {
    Json s = erp_testing::linkScenario();
    s["quotes"] = Json{{"items", quotes}};
    return s;
  }

  // A visible dialog under `owner` with this object name, once one shows.
  static QDialog* waitForDialog(QWidget* owner, const char* objectName) {
    QDialog* found = nullptr;
    testkit::waitUntil([&] {
      for (QDialog* d : owner->findChildren<QDialog*>(objectName))
        if (d->isVisible()) found = d;
      return found != nullptr;
    });
    return found;
  }

 protected:
  std::unique_ptr<erp_testing::FakeErp> fake;
  std::unique_ptr<QWidget> screen;
  std::string admin;
};

}  // namespace velmora::quotes_testing
