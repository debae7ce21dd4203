#pragma once
// ErpQuoteRoutes: the routes of the ERP's quotes and official orders over the app's ERP
// client, beside the caches they fill (VizArezavQuoteStore, PdvErpOrdersStore). Each
// checks the linked company's record first (ErpCatalogRoutes::linkedCompanyFiscalData).
// Synchronous; failures are AppError in Portuguese.
#include <cstdint>
#include <string>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpQuoteRoutes {
 public:
  explicit ErpQuoteRoutes(ErpBridgeProduction& erp) : _erp(erp) {}

  // Every quote of the linked company, pages of 50 (at most 200), checked whole, then one
  // VizArezavQuoteStore::applyFullSnapshot; the number stored. Needs the ERP flag.
  int64_t synchronizeOnlineQuotes();
  // Writes an edited quote back (`expected_revision` its cached revision; a stale one is
  // the ERP's refusal), then downloads the quotes again; the number stored. `operatorId`
  // needs sales.create. Items: {id, kind, product_code, description, quantity,
  // unit_value, discount}.
  int64_t updateOnlineQuote(const Json& items, const std::string& notes, const std::string& operatorId,
                            const Json& quote, const std::string& validUntil, double discount, double increase);
  // Every official order of the linked company, pages of 50 (at most 200), checked whole,
  // then one PdvErpOrdersStore::replaceSnapshot; the number stored.
  int64_t synchronizeOfficialOrders();
  // Turns an approved cached ERP quote into the ERP's order (created, or the one it
  // already had), read back and released for receipt at the till: {id, code,
  // total_cents, existing, quote, tenant}. Writes nothing local but the quote cache.
  Json convertApprovedOnlineQuote(const std::string& erpQuoteId);

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
