#pragma once
// ErpCatalogRoutes: the ERP's registers as the till reads and writes them: the linked
// company's own record, products and clients with their photos and addresses, the
// auxiliary registers (suppliers, carriers, categories) both ways, the stock comparison
// and the employees as sellers. Each member lives beside the local half of its register:
// the company record in erp_catalog_routes.cpp, the catalogue in
// erp_catalog_sync_production.cpp, the auxiliary registers in
// erp_aux_catalog_sync_production.cpp and erp_aux_outbound.cpp, the stock in
// erp_stock_sync_production.cpp and the employees in erp_employee_sync_production.cpp.
// Synchronous; failures are AppError in Portuguese.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpCatalogRoutes {
 public:
  explicit ErpCatalogRoutes(ErpBridgeProduction& erp) : _erp(erp) {}

  // ---- the linked company's record ----
  // The ERP's record of the linked company, once its `id` is the tenant and its CNPJ
  // (the first non-null of cnpj, cpf_cnpj, documento) is the local company's.
  Json linkedCompanyFiscalData();

  // ---- catalogue, photos and client addresses ----
  // Every ERP record of "produtos" or "clientes" (each copied as sent), after the link
  // and the gateway status; pages of 100. Writes nothing.
  std::vector<Json> previewCatalog(const std::string& kind);
  struct CatalogSyncOptions {
    // True: linked products and clients take the ERP's names, prices and documents.
    bool updateLinked = true;
    // The operator of a sync that rewrites linked rows (updateLinked): needs
    // settings.manage, checked before any request and again inside the import.
    std::optional<std::string> operatorId;
  };
  // The ERP flag, the link, the status, both previews, one import transaction, then the
  // missing product photos (after the commit). The counters of
  // ErpCatalogSyncProduction::importCatalog plus `photos_added`.
  Json synchronizeCatalog(const CatalogSyncOptions& options);
  // The client route's probe (address fields present), the full client preview and a
  // client-only import that keeps local texts; the counters plus `clients_received`.
  Json synchronizeClientFiscalAddresses();

  // ---- auxiliary registers ----
  // Reads every page of suppliers, carriers and categories (at most 20 of 100 each),
  // checks them all, and only then imports each kind in its own transaction
  // (ErpAuxCatalogSyncProduction::import; `operatorId` needs settings.manage there). The
  // counters summed over the kinds, plus `suppliers`, `carriers` and `categories` (added +
  // updated of each).
  std::map<std::string, int64_t> synchronizeAuxiliaryCatalog(const std::string& operatorId, bool updateLinked = true);
  // One pass over the queued changes of suppliers, carriers and categories (at most 500):
  // each is posted and confirmed by ErpAuxOutboundR14::acknowledge (`operatorId` needs
  // settings.manage). Result: sent, superseded (changed again while on its way; still
  // queued) and remaining. A refused answer stops the pass; its change stays queued.
  std::map<std::string, int64_t> sendPendingAuxiliaryCatalog(const std::string& operatorId);

  // ---- stock comparison ----
  // The ERP's balances of the linked products (at most 2000, in batches of 50) against the
  // local stock: checked, matched, different, unmapped, negative. Writes nothing.
  std::map<std::string, int64_t> previewStockDifferences();
  // The apply step: always refused while the ERP does not book the till's sales
  // commercially (every status the client admits); never writes stock.
  [[noreturn]] void synchronizeStock(const std::string& operatorId);

  // ---- employees as sellers ----
  // The link, the gateway status, the employee list (checked whole) and one import
  // transaction (`operatorId` needs users.manage). Counters: added, existing, conflicts.
  std::map<std::string, int64_t> synchronizeErpEmployees(const std::string& operatorId);

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
