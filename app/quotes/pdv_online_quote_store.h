#pragma once
// VizArezavQuoteStore: the till's offline copy of the linked ERP company's quotes.
//
// Each full download (ErpQuoteRoutes::synchronizeOnlineQuotes) hands every quote of
// the company to `applyFullSnapshot`, which normalises them all first (any quote that
// breaks a rule refuses the whole snapshot with its Portuguese text, and nothing is
// written), then in one transaction flags every row of the company `removed`, writes the
// snapshot's quotes back with `removed` 0 and records the time and size of the snapshot.
// Rows are never deleted: a quote that left the ERP keeps its last payload, flagged.
//
// Tables (made on every operation when missing): pdv_erp_quote_cache, one row per ERP
// company and quote; pdv_erp_quote_sync_info, one row per ERP company.
//
// A cached quote record is the normalised record plus `tenant`, `source` "erp",
// `removed` (a boolean) and `synced_utc`. Amounts are whole cents, rounded half away from
// zero from the ERP's reais; the ERP's own unrounded values stay beside them as
// `*_precise`.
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

// ERP company, quote, order, product and client ids: 8 to 64 ASCII letters, digits or
// underscores.
bool isErpId(const std::string& text);

class VizArezavQuoteStore {
 public:
  static constexpr size_t kMaxQuotes = 10'000;
  static constexpr size_t kMaxLines = 200;

  explicit VizArezavQuoteStore(LocalStore& store) : _store(store) {}

  // Replaces the company's snapshot with `quotes` (ERP objects); the number stored.
  int64_t applyFullSnapshot(const std::vector<Json>& quotes, const std::string& tenant) const;
  // The company's quotes still in the ERP, by code (ignoring case) descending, then id
  // descending.
  std::vector<Json> list(const std::string& tenant) const;
  // {tenant, last_success_utc, record_count} of the last snapshot; nothing for an
  // invalid tenant or one never synchronised.
  std::optional<Json> syncInfo(const std::string& tenant) const;

  // One ERP quote object as the cache keeps it; refuses it with the rule's text.
  static Json normalize(const Json& quote);
  // The ERP's reais as whole cents (finite, 0 to 10,000,000,000, half away from zero).
  static int64_t money(const Json& value);

 private:
  void ensure(sqlite::Executor& db) const;
  LocalStore& _store;
};

}  // namespace velmora
