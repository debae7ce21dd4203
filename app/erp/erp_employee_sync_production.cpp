/*
 * Turns the ERP employee route into local sellers in three stages. `validateSnapshot` checks the
 * envelope and every item and returns trimmed id/name pairs. `import` runs inside one SQLite
 * transaction: it checks the permission, classifies each employee as added, existing or conflict,
 * and writes one audit row before committing. `synchronizeErpEmployees` chains the request, the
 * validation and the import. Validation ends before the transaction opens, so a bad answer writes
 * nothing.
 */
#include "app/erp/erp_employee_sync_production.h"

#include <set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_catalog_sync_production.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// ^[A-Za-z0-9_]{8,32}$: the ERP id pattern, at most 32 long for employees.
bool employeeIdValid(const std::string& id) { return id.size() <= 32 && ErpCatalogSyncProduction::_id(id); }

// The length is counted in UTF-16 code units, so a character outside the Basic Multilingual Plane
// counts as 2 toward the 2..250 range.
bool employeeNameValid(const std::string& name) {
  const int length = text::utf16Length(name);
  return length >= 2 && length <= 250;
}

}  // namespace

std::vector<ErpEmployee> ErpEmployeeSyncProduction::validateSnapshot(const std::string& tenant, const Json& answer,
                                                                     const std::string& terminal) {
  // The answer must echo this company and terminal, name `funcionarios` as its source, carry
  // `read_only` as boolean true and hold `items` as an array.
  if (!jsonTextEquals(answer, "company", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
      !jsonTextEquals(answer, "source", "funcionarios") || !jsonIsTrue(answer, "read_only") ||
      !answer.contains("items") || !answer["items"].is_array())
    throwState("Resposta de funcionários ERP inválida.");
  const Json& items = answer["items"];
  // The count is checked before any item is examined, so 501 valid items still fail with the limit
  // message.
  if (items.size() > kMaxEmployees) throwState("Limite de funcionários.");
  std::vector<ErpEmployee> out;
  std::set<std::string> seen;
  for (const Json& item : items) {
    if (!item.is_object()) throwState("Funcionário inválido.");
    // Id and name are trimmed before they are checked: " Jo " becomes "Jo", which is 2 long and
    // passes.
    ErpEmployee e{text::trim(jsonFieldText(item, "id")), text::trim(jsonFieldText(item, "name"))};
    // `commission_enabled` only has to exist and be a boolean. Both true and false pass, and the
    // value is not kept.
    const bool commission = item.contains("commission_enabled") && item["commission_enabled"].is_boolean();
    // The id pattern is tested before `seen.insert`, so only valid ids enter the set. A second
    // occurrence of an id makes `.second` false and refuses the whole answer.
    if (!employeeIdValid(e.id) || !seen.insert(e.id).second || !employeeNameValid(e.name) || !commission)
      throwState("Funcionário ERP inconsistente.");
    out.push_back(std::move(e));
  }
  return out;
}

std::map<std::string, int64_t> ErpEmployeeSyncProduction::import(LocalStore& store, const std::string& tenant,
                                                                 const std::vector<ErpEmployee>& employees,
                                                                 const std::string& operatorId) {
  // `import` takes any vector, so the tenant pattern and the 500 limit are checked again here.
  if (!ErpCatalogSyncProduction::_id(tenant) || employees.size() > kMaxEmployees)
    throwInput("Empresa ou quantidade de funcionários inválida.");
  const std::string now = store._now();
  std::map<std::string, int64_t> counters{{"added", 0}, {"existing", 0}, {"conflicts", 0}};

  sqlite::Transaction tx(store.database());
  // The permission is checked inside the transaction, before any table or row is written.
  store.requirePermission(operatorId, "users.manage", &tx);
  // The keys allow one link per ERP id and per local seller within a company, so neither side can
  // be linked twice.
  tx.exec(
      "CREATE TABLE IF NOT EXISTS erp_employee_links (company TEXT NOT NULL, erp_id TEXT NOT NULL, local_id TEXT NOT "
      "NULL, created_utc TEXT NOT NULL, PRIMARY KEY (company, erp_id), UNIQUE (company, local_id))");
  std::set<std::string> seen;
  for (const ErpEmployee& e : employees) {
    if (!employeeIdValid(e.id) || !employeeNameValid(e.name) || !seen.insert(e.id).second)
      throwState("Funcionário ERP inválido.");
    // `LIMIT 2` is enough to tell none, one and many apart.
    const auto sellers = tx.query("SELECT id FROM pdv_sellers WHERE erp_employee_id = ? LIMIT 2", {e.id});
    const auto links =
        tx.query("SELECT local_id FROM erp_employee_links WHERE company = ? AND erp_id = ? LIMIT 2", {tenant, e.id});
    // Several sellers with the id, or several links, cannot be resolved. The employee is counted
    // as a conflict and left untouched.
    if (sellers.size() > 1 || links.size() > 1) {
      ++counters["conflicts"];
    } else if (sellers.size() == 1) {
      const std::string sellerId = jsonText(sellers[0]["id"]);
      if (!links.empty() && jsonText(links[0]["local_id"]) != sellerId) {
        ++counters["conflicts"];
        continue;
      }
      // A seller linked to another ERP id of this company cannot take a second link.
      if (links.empty() &&
          tx.queryOne("SELECT 1 FROM erp_employee_links WHERE company = ? AND local_id = ?", {tenant, sellerId})) {
        ++counters["conflicts"];
        continue;
      }
      if (links.empty())
        tx.run("INSERT INTO erp_employee_links (company, erp_id, local_id, created_utc) VALUES (?, ?, ?, ?)",
               {tenant, e.id, sellerId, now});
      ++counters["existing"];
    } else if (!links.empty()) {
      ++counters["conflicts"];
    } else {
      // Neither a seller nor a link exists. A new seller is created with zero commission and
      // active, then linked.
      const std::string sellerId = newUuidV4();
      tx.run(
          "INSERT INTO pdv_sellers (id, name, commission_bps, erp_employee_id, active, created_at) "
          "VALUES (?, ?, 0, ?, 1, ?)",
          {sellerId, e.name, e.id, now});
      tx.run("INSERT INTO erp_employee_links (company, erp_id, local_id, created_utc) VALUES (?, ?, ?, ?)",
             {tenant, e.id, sellerId, now});
      ++counters["added"];
    }
  }
  // The details read, for example, "company=EMPRESA_01 added=1 existing=1 conflicts=1".
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, "erp.employee_import",
          "company=" + tenant + " added=" + std::to_string(counters["added"]) + " existing=" +
              std::to_string(counters["existing"]) + " conflicts=" + std::to_string(counters["conflicts"]),
          now});
  // Conflicts never throw, so an import with conflicts still commits its other rows.
  tx.commit();
  return counters;
}

// ---- the route of ErpCatalogRoutes ----

std::map<std::string, int64_t> ErpCatalogRoutes::synchronizeErpEmployees(const std::string& operatorId) {
  // Needs a link; `status()` is called before the request. The employee list is fetched with
  // `empresa` and `terminal` as query values.
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP antes.");
  _erp.status();
  const std::string tenant = jsonText(link->value("tenant", Json()));
  const std::string terminal = jsonText(link->value("terminal", Json()));
  ErpRequestOptions options;
  options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}};
  const Json answer = _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/vendedores", options);
  // `validateSnapshot` is evaluated as an argument, so an invalid answer throws before `import`
  // opens its transaction.
  return ErpEmployeeSyncProduction::import(
      _erp.store(), tenant, ErpEmployeeSyncProduction::validateSnapshot(tenant, answer, terminal), operatorId);
}

}  // namespace velmora
