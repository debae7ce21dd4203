#include "app/erp/erp_stock_sync_production.h"

#include <cmath>
#include <map>
#include <set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

std::vector<ErpLinkedProduct> ErpStockSyncProduction::linkedProducts(LocalStore& store, const std::string& tenant) {
  auto& db = store.database();
  if (!db.queryOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'erp_catalog_links'"))
    throwState("Sincronize primeiro os cadastros do ERP.");
  std::vector<ErpLinkedProduct> out;
  for (const Json& row :
       db.query("SELECT erp_id, local_id FROM erp_catalog_links WHERE tenant = ? AND kind = 'product'", {tenant}))
    out.push_back({jsonText(row["erp_id"]), jsonText(row["local_id"])});
  return out;
}

// ---- the routes of ErpCatalogRoutes ----

std::map<std::string, int64_t> ErpCatalogRoutes::previewStockDifferences() {
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP primeiro.");
  _erp.status();
  const std::string tenant = jsonText(link->value("tenant", Json()));
  const std::string terminal = jsonText(link->value("terminal", Json()));
  const auto linked = ErpStockSyncProduction::linkedProducts(_erp.store(), tenant);
  if (linked.empty()) throwState("Sincronize os produtos primeiro.");
  if (linked.size() > ErpStockSyncProduction::kMaxProducts) throwState("Prévia limitada a 2000 produtos.");

  std::map<std::string, int64_t> counts{{"checked", static_cast<int64_t>(linked.size())},
                                        {"matched", 0},
                                        {"different", 0},
                                        {"unmapped", 0},
                                        {"negative", 0}};
  auto& db = _erp.store().database();
  for (size_t start = 0; start < linked.size(); start += ErpStockSyncProduction::kBatch) {
    const size_t end = std::min(linked.size(), start + ErpStockSyncProduction::kBatch);
    std::map<std::string, std::string> localOf;  // ERP id -> local id, for this batch
    std::string ids;
    for (size_t i = start; i < end; ++i) {
      if (!localOf.emplace(linked[i].erpId, linked[i].localId).second) continue;
      if (!ids.empty()) ids += ',';
      ids += linked[i].erpId;
    }
    ErpRequestOptions options;
    options.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}, {"ids", ids}};
    const Json answer = _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/estoque", options);
    if (!jsonTextEquals(answer, "company", tenant) || !jsonIsTrue(answer, "authoritative") ||
        !jsonTextEquals(answer, "source", "estoque_movimentacoes") || !answer.contains("items") ||
        !answer["items"].is_array())
      throwState("Estoque do ERP sem fonte comprovada.");
    const Json& items = answer["items"];
    if (items.size() != localOf.size()) throwState("Consulta de estoque incompleta.");
    std::set<std::string> seen;
    for (const Json& item : items) {
      if (!item.is_object()) throwState("Item de estoque inválido.");
      const bool idOk = item.contains("id") && item["id"].is_string() && localOf.count(item["id"].get<std::string>()) &&
                        seen.insert(item["id"].get<std::string>()).second;
      const bool stockOk = item.contains("stock") && item["stock"].is_number() &&
                           std::isfinite(item["stock"].get<double>()) &&
                           std::fabs(item["stock"].get<double>()) <= 999'999'999.0;
      if (!idOk || !stockOk) throwState("Saldo ERP inválido ou duplicado.");
      const double erpStock = item["stock"].get<double>();
      if (erpStock < 0) ++counts["negative"];
      const Json local =
          db.queryValue("SELECT stock FROM products WHERE id = ?", {localOf.at(item["id"].get<std::string>())});
      if (local.is_null()) {
        ++counts["unmapped"];
      } else if (std::fabs(local.get<double>() - erpStock) < 0.000001) {
        ++counts["matched"];
      } else {
        ++counts["different"];
      }
    }
  }
  return counts;
}

void ErpCatalogRoutes::synchronizeStock(const std::string& operatorId) {
  (void)operatorId;  // nothing is ever written, so nobody is checked or recorded
  if (!_erp.linkInfo()) throwState("Vincule o ERP antes de conciliar.");
  // A refused status ends the step with its own message. Every status `status` admits has
  // stock_write false, so the step stops here without asking the stock route.
  _erp.status();
  throwState(
      "Conciliação de estoque bloqueada nesta empresa: vendas do PDV ainda não são lançadas comercialmente no ERP. "
      "Aplicar agora poderia restaurar estoque vendido e gerar duplicidade.");
}

}  // namespace velmora
