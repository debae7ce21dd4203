/*
 * Tests the employee import. First it checks `validateSnapshot`'s accepted limits and each
 * single-fault refusal. Then it checks the `import` counters over repeated runs and broken links,
 * and that refused imports leave no seller or audit row. Last it runs the full route with 500 and
 * 501 employees.
 */
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_employee_sync_production.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

constexpr const char* kEmployeeTenant = "EMPRESA_01";

// A valid envelope for `kEmployeeTenant` and terminal CX-01, so each case below can change a
// single key.
Json employeeAnswer(const Json& items) {
  return Json{{"company", kEmployeeTenant},
              {"terminal", "CX-01"},
              {"source", "funcionarios"},
              {"read_only", true},
              {"items", items}};
}

// Passing a discarded `Json` leaves out `commission_enabled` entirely. This lets a missing key be
// tested apart from a wrong type.
Json employee(const std::string& id, const std::string& name, const Json& commission = true) {
  Json e{{"id", id}, {"name", name}};
  if (!commission.is_discarded()) e["commission_enabled"] = commission;
  return e;
}

using ErpEmployeeTest = ErpStoreTest;

TEST_F(ErpEmployeeTest, TheAnswerIsCheckedWhole) {
  auto check = [](const Json& answer) {
    return ErpEmployeeSyncProduction::validateSnapshot(kEmployeeTenant, answer, "CX-01");
  };
  // The limits that pass.
  const auto ok = check(employeeAnswer(
      Json::array({employee("ABCD_123", " Jo "), employee(std::string(32, 'a'), std::string(250, 'n'), false)})));
  // A 32-long id, a 250-long name and commission false are all accepted; " Jo " is trimmed to the
  // shortest name allowed.
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].name, "Jo");

  const char* envelope = "Resposta de funcionários ERP inválida.";
  const char* inconsistent = "Funcionário ERP inconsistente.";
  Json otherCompany = employeeAnswer(Json::array());
  otherCompany["company"] = "OUTRA_EMPRESA";
  Json otherSource = employeeAnswer(Json::array());
  otherSource["source"] = "vendedores";
  Json notReadOnly = employeeAnswer(Json::array());
  notReadOnly.erase("read_only");
  Json otherTerminal = employeeAnswer(Json::array());
  otherTerminal["terminal"] = "CX-02";
  Json tooMany = Json::array();
  // All 501 items are valid, with 11-character ids, so only the count can fail.
  for (int i = 0; i < 501; ++i) tooMany.push_back(employee("FUNC_" + std::to_string(100000 + i), "Nome"));
  struct Case {
    const char* name;
    Json answer;
    const char* message;
  };
  // Each case carries one fault. "FUNC_01" is 7 long, one below the minimum id length.
  const Case cases[] = {
      {"other company", otherCompany, envelope},
      {"other source", otherSource, envelope},
      {"read_only missing", notReadOnly, envelope},
      {"other terminal", otherTerminal, envelope},
      {"items not a list", employeeAnswer(Json::object()), envelope},
      {"501 employees", employeeAnswer(tooMany), "Limite de funcionários."},
      {"item not an object", employeeAnswer(Json::array({"FUNC_0001"})), "Funcionário inválido."},
      {"id of 33", employeeAnswer(Json::array({employee(std::string(33, 'a'), "Nome")})), inconsistent},
      {"id of 7", employeeAnswer(Json::array({employee("FUNC_01", "Nome")})), inconsistent},
      {"id with a hyphen", employeeAnswer(Json::array({employee("FUNC-0001", "Nome")})), inconsistent},
      {"id repeated", employeeAnswer(Json::array({employee("FUNC_0001", "Um"), employee("FUNC_0001", "Dois")})),
       inconsistent},
      {"name of one", employeeAnswer(Json::array({employee("FUNC_0001", "A")})), inconsistent},
      {"commission missing", employeeAnswer(Json::array({employee("FUNC_0001", "Nome", Json::value_t::discarded)})),
       inconsistent},
      {"commission as text", employeeAnswer(Json::array({employee("FUNC_0001", "Nome", "true")})), inconsistent},
      {"commission as number", employeeAnswer(Json::array({employee("FUNC_0001", "Nome", 1)})), inconsistent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure([&] { check(c.answer); }), c.message);
  }
}

TEST_F(ErpEmployeeTest, EmployeesBecomeSellersOnceAndExistingSellersAreOnlyLinked) {
  auto& db = store().database();
  db.run(
      "INSERT INTO pdv_sellers (id, name, erp_employee_id, created_at) VALUES ('manual', 'Digitada', 'FUNC_0002', "
      "'x')");
  // Two sellers share FUNC_0003, so that employee can only be a conflict. 'manual' carries
  // FUNC_0002 but has no link yet.
  db.run(
      "INSERT INTO pdv_sellers (id, name, erp_employee_id, created_at) VALUES ('d1', 'Dup 1', 'FUNC_0003', 'x'), "
      "('d2', 'Dup 2', 'FUNC_0003', 'x')");
  const std::vector<ErpEmployee> list{{"FUNC_0001", "Novo"}, {"FUNC_0002", "Nome ERP"}, {"FUNC_0003", "Duplo"}};
  using Counters = std::map<std::string, int64_t>;
  // FUNC_0001 is new, so it is added. FUNC_0002 is linked to 'manual' and counts as existing.
  // FUNC_0003 is a conflict.
  EXPECT_EQ(ErpEmployeeSyncProduction::import(store(), kEmployeeTenant, list, admin),
            (Counters{{"added", 1}, {"existing", 1}, {"conflicts", 1}}));
  const auto created = db.queryOne("SELECT * FROM pdv_sellers WHERE erp_employee_id = 'FUNC_0001'");
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["name"], "Novo");
  EXPECT_EQ((*created)["commission_bps"], 0);
  EXPECT_EQ((*created)["active"], 1);
  // The existing seller keeps its local name; "Nome ERP" is not written.
  EXPECT_EQ(db.queryValue("SELECT name FROM pdv_sellers WHERE id = 'manual'"), "Digitada");
  EXPECT_EQ(db.queryValue("SELECT local_id FROM erp_employee_links WHERE erp_id = 'FUNC_0002'"), "manual");
  EXPECT_EQ(db.queryValue("SELECT details FROM audit_log WHERE action = 'erp.employee_import'"),
            "company=EMPRESA_01 added=1 existing=1 conflicts=1");

  // The second run creates nothing.
  EXPECT_EQ(ErpEmployeeSyncProduction::import(store(), kEmployeeTenant, list, admin),
            (Counters{{"added", 0}, {"existing", 2}, {"conflicts", 1}}));
  // The 4 sellers are manual, d1, d2 and the one created for FUNC_0001.
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_sellers"), 4);

  // A link whose seller no longer carries the id, and a seller already linked to another
  // ERP id: conflicts, no second seller and no failure.
  db.run("UPDATE pdv_sellers SET erp_employee_id = 'FUNC_0009' WHERE id = 'manual'");
  EXPECT_EQ(ErpEmployeeSyncProduction::import(store(), kEmployeeTenant,
                                              {{"FUNC_0002", "Nome ERP"}, {"FUNC_0009", "Outro"}}, admin),
            (Counters{{"added", 0}, {"existing", 0}, {"conflicts", 2}}));
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_sellers"), 4);
}

TEST_F(ErpEmployeeTest, RefusedImportsWriteNothing) {
  auto& db = store().database();
  auto sellers = [&] { return db.queryValue("SELECT COUNT(*) FROM pdv_sellers"); };
  // The cashier lacks users.manage, so the refusal comes from the permission check inside the
  // transaction.
  EXPECT_EQ(failure([&] {
              ErpEmployeeSyncProduction::import(store(), kEmployeeTenant, {{"FUNC_0001", "Nome"}}, cashier);
            }),
            "Acesso negado: Cadastrar funcionários e definir autoridades.");
  // FUNC_0001 is handled before FUNC-0002 throws. The zero seller count at the end shows that its
  // insert was not kept.
  EXPECT_EQ(failure([&] {
              ErpEmployeeSyncProduction::import(store(), kEmployeeTenant,
                                                {{"FUNC_0001", "Nome"}, {"FUNC-0002", "Nome"}}, admin);
            }),
            "Funcionário ERP inválido.");
  // "EMP" is shorter than the 8 characters the id pattern needs.
  EXPECT_EQ(failure([&] { ErpEmployeeSyncProduction::import(store(), "EMP", {}, admin); }),
            "Empresa ou quantidade de funcionários inválida.");
  EXPECT_EQ(failure([&] {
              // 501 copies of one id are refused by the count check before any duplicate check
              // runs.
              ErpEmployeeSyncProduction::import(store(), kEmployeeTenant,
                                                std::vector<ErpEmployee>(501, ErpEmployee{"FUNC_0001", "Nome"}), admin);
            }),
            "Empresa ou quantidade de funcionários inválida.");
  EXPECT_EQ(sellers(), 0);
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM audit_log WHERE action = 'erp.employee_import'"), 0);
}

TEST_F(ErpEmployeeTest, FiveHundredEmployeesThroughTheRoute) {
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeErpEmployees(admin); }), "Vincule o ERP antes.");
  Json s = linkScenario();
  s["employees"] = Json{{"count", 500}};
  // The scenario makes the fake answer with `count` employees.
  link(s);
  const auto result = ErpCatalogRoutes(*bridge()).synchronizeErpEmployees(admin);
  EXPECT_EQ(result.at("added"), 500);
  // The second run finds every seller and link in place, so all 500 count as existing and none are
  // added.
  EXPECT_EQ(ErpCatalogRoutes(*bridge()).synchronizeErpEmployees(admin).at("existing"), 500);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_sellers"), 500);
  const Json last = fake->journal().back();
  EXPECT_EQ(last["path"], "/api/gestao/sorvane/v1/vendedores");
  EXPECT_EQ(last["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));
  // 501 from the route: refused before any write.
  s["employees"] = Json{{"count", 501}};
  startFake(s);
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeErpEmployees(admin); }), "Limite de funcionários.");
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_sellers"), 500);
}

}  // namespace
}  // namespace velmora
