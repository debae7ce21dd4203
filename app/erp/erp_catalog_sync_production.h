#pragma once
// ErpCatalogSyncProduction: the local half of the catalogue import. The ERP's product and
// client records (already read whole by ErpCatalogRoutes::previewCatalog) go into
// `products` and `clients` in ONE transaction, tied to their local rows by
// `erp_catalog_links` (one ERP record to one local row per company, both ways), with one
// run record in `erp_catalog_sync_runs`. A record that cannot be placed on exactly one
// local row is counted in `conflicts` and left alone; any failure rolls back the whole
// import. Stock, `active` of an existing row and every product fiscal code but `ncm` are
// never written; an unlinked local product is never linked by its SKU.
//
// The routes (previewCatalog, synchronizeCatalog, synchronizeClientFiscalAddresses) are
// members of ErpCatalogRoutes (erp_catalog_routes.h), defined in this module.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;
namespace sqlite {
class Executor;
}

class ErpCatalogSyncProduction {
 public:
  static constexpr size_t kMaxRecords = 20'000;  // of each kind, per import

  // The counters of an import, all 0, in their order: products_added, products_updated,
  // clients_added, clients_updated, conflicts, products_skipped, clients_skipped,
  // clients_fiscal_addresses.
  static Json counters();

  // Writes the records and returns the counters. `updateLinked` true rewrites the
  // name, price, barcode, SKU and ncm of linked products and the name, document and phone
  // of linked clients: it needs `operatorId` holding settings.manage (checked inside the
  // transaction). False only adds new records and merges client addresses.
  // Refusals: a tenant not of the ERP id pattern ("Empresa ERP inválida."), more than
  // 20,000 records of a kind, a local row linked to another ERP record.
  static Json importCatalog(LocalStore& store, const std::vector<Json>& clients, const std::vector<Json>& products,
                            const std::string& tenant, bool updateLinked,
                            const std::optional<std::string>& operatorId = std::nullopt);

  // Reais to whole cents: a JSON number from 0 to 100,000,000 with at most two decimals
  // (19.99 gives 1999 although 19.99 * 100 falls a hair below). A text is not a number.
  static int64_t priceToCents(const Json& value);
  // The text form of `value` (empty for null, a number in decimal) keeping only 0-9.
  static std::string digits(const Json& value);

  // The link and run tables, and the index that finds a client by the digits of its
  // document.
  static void _ensure(sqlite::Executor& db);
  // `text` matches ^[A-Za-z0-9_]{8,64}$ (ERP ids and the tenant).
  static bool _id(const std::string& text);
};

}  // namespace velmora
