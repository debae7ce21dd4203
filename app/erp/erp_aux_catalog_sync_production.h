#pragma once
// ErpAuxCatalogSyncProduction: the local half of the auxiliary registers import. The ERP's
// suppliers, carriers and categories (already read whole and checked by
// ErpCatalogRoutes::synchronizeAuxiliaryCatalog) go into `pdv_aux_cadastros`, one kind
// per transaction, tied to their local rows by `erp_aux_catalog_links` (one ERP record to
// one local row per ERP company and kind, both ways). A record that cannot be placed
// safely counts in `conflicts` and is left alone; a local change still queued in
// `pdv_aux_outbox` always wins over the ERP. Categories are never adopted by name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;
namespace sqlite {
class Executor;
}

class ErpAuxCatalogSyncProduction {
 public:
  static constexpr size_t kMaxRecords = 2000;  // of one kind, per import
  // The kinds exchanged with the ERP, in the order they are fetched and imported.
  static const std::vector<std::string>& kinds();

  // Writes one kind's records in one transaction (settings.manage of `operatorId` checked
  // inside it) with one audit row "erp.aux_catalog_import", and returns the counters
  // added, updated, unchanged, conflicts, addresses_imported. `updateLinked` false leaves
  // the texts of linked rows as they are (their fiscal data is still merged).
  static std::map<std::string, int64_t> import(LocalStore& store, const std::string& kind,
                                               const std::string& operatorId, const std::vector<Json>& records,
                                               const std::string& tenant, bool updateLinked);

  // `text` matches ^[A-Za-z0-9_]{8,64}$.
  static bool _validId(const std::string& text);
  // A value as text, trimmed; null gives "".
  static std::string _s(const Json& value);
  // Creates `erp_aux_catalog_links`, or adds `remote_updated` to a table made before it.
  static void _ensureLinks(sqlite::Executor& db);
};

}  // namespace velmora
