#pragma once
// VizArezavQuoteCheckout: the till's side of turning an approved ERP quote into a sale.
//
// `preflight` checks a cached ERP quote against the local catalogue (every product and
// the client linked through erp_catalog_links and active) and against its own arithmetic,
// exactly in whole cents, and returns the payload of the local quote: lines at gross value
// and one discount for everything. Each line's gross must also be what the sale recording
// will price it at (unit cents times quantity), so a quote whose precise prices do not
// round to its cents is refused before the ERP is asked for an order. It writes nothing
// but the link table's definition.
//
// `materialize` stores that payload as the local quote "erp_<ERP quote id>" bound to one
// ERP order, in one transaction; a second run for the same order reuses the row unchanged.
//
// The wire side (the order in the ERP) is ErpQuoteRoutes::convertApprovedOnlineQuote.
#include <string>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class VizArezavQuoteCheckout {
 public:
  explicit VizArezavQuoteCheckout(LocalStore& store) : _store(store) {}

  Json preflight(const Json& quote, const std::string& tenant) const;
  // The local quote id "erp_<ERP quote id>".
  std::string materialize(const std::string& erpOrderId, const Json& quote, const std::string& tenant) const;

 private:
  LocalStore& _store;
};

}  // namespace velmora
