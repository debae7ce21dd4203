#pragma once
// The sales history's read side: the list statement built from fixed fragments with
// every typed or chosen value bound in order, the period bounds of whole Brasília civil
// days, the issue predicates of a row and its status colour. Reads only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

// What the list asks for.
struct SorvaneSalesFilter {
  std::string query;             // the search text as applied
  std::string status = "todos";  // todos, concluida, autorizada, recibo, pendente, cancelada
  std::string payment = "todos";  // todos, dinheiro, pix, cartao_credito, cartao_debito, dividido
  // Both ends inclusive; only the calendar dates count.
  std::optional<std::pair<std::chrono::year_month_day, std::chrono::year_month_day>> period;
  int64_t page = 0;
};

// Who looks: the operator, whether the list is the full history and whether only the
// open cash counts.
struct SorvaneSalesScope {
  std::string operatorId;
  bool isAdmin = false;
  bool openCashOnly = true;
};

class SorvaneSalesHistoryService {
 public:
  static constexpr int kPageSize = 100;
  static constexpr const char* kEmpty = "Nenhuma venda neste periodo/caixa.";
  // How long a text search reads the sales in order before the search index narrows it.
  static constexpr std::chrono::milliseconds kScanFirst{25};
  // How long the index's candidates are read before the reading in order ends the search.
  static constexpr std::chrono::milliseconds kIndexFirst{250};

  // `scanFirst`: see kScanFirst (tests give 0 to take the index at once).
  explicit SorvaneSalesHistoryService(LocalStore& store, std::chrono::milliseconds scanFirst = kScanFirst)
      : _store(store), _scanFirst(scanFirst) {}

  // The statement and its parameters, in order.
  struct Statement {
    std::string sql;
    sqlite::Params params;
  };
  // The list read in full: every sale in the page's order, each tested.
  static Statement statement(const SorvaneSalesScope& scope, const SorvaneSalesFilter& filter);
  // A text search of three characters or more through the sales' search index
  // (app/store/sale_search_index.h), whose candidates are a superset of the matches:
  // `match` is the index's query and `lowered` the text as the tests read it (an
  // operator's name is tested for it); `kept` gives, of a list of candidates (a JSON array
  // of sale ids, the first parameter), the ids (`sale_id`) and numbers of those the other
  // conditions keep, numbered up to the last parameter; `tests` gives the rows, in the
  // page's order, of those of a list (the same way) the text matches. None when the text
  // cannot use the index.
  struct IndexedSearch {
    std::string match, lowered;
    Statement kept;
    Statement tests;
  };
  static std::optional<IndexedSearch> indexedSearch(const SorvaneSalesScope& scope, const SorvaneSalesFilter& filter);
  // The period's bounds as stored text: 03:00 UTC of the first day and of the day after
  // the last.
  static std::pair<std::string, std::string> periodBounds(std::chrono::year_month_day first,
                                                          std::chrono::year_month_day last);
  // Whether a search text tests the client's phone and document: digits and only
  // white space, "(", ")", "+", ".", "-", "/" besides.
  static bool phoneLike(const std::string& lowered);

  // At most 101 rows of the page, newest first (a 101st tells an older page exists).
  // A status or payment filter outside the lists, a negative page and a period that ends
  // before it starts are refused. A text search narrows through the search index once
  // it is whole (sale_search::ready; a background job fills it for an older database),
  // after bringing it up to date (sale_search::upToDate).
  std::vector<Json> fetch(const SorvaneSalesScope& scope, const SorvaneSalesFilter& filter) const;
  // The rows of the given sales, in the same shape, in the order asked; missing ids are
  // left out.
  std::vector<Json> rowsOf(const std::vector<std::string>& saleIds) const;

 private:
  struct Conditions;
  static Conditions conditions(const SorvaneSalesScope& scope, const SorvaneSalesFilter& filter);
  // The statements of `statement` and `indexedSearch` from conditions built once.
  static Statement scanOf(const Conditions& parts, int64_t page);
  static std::optional<IndexedSearch> indexedOf(const Conditions& parts);
  // The page read sale by sale, newest first, giving the connection way to a waiting
  // thread (sqlite::Database::readGivingWay): the rows of `scanOf`'s statement.
  std::vector<Json> scanGivingWay(const Conditions& parts, int64_t page) const;
  // The bound before the newest sale's number.
  static constexpr int64_t kNoSaleAfter = INT64_MAX;
  // The page through the index; none when `budget` ran out first.
  std::optional<std::vector<Json>> throughIndex(const IndexedSearch& search, int64_t page,
                                                std::optional<std::chrono::milliseconds> budget) const;

  LocalStore& _store;
  std::chrono::milliseconds _scanFirst;
};

// The issue predicates of a row (both false while busy or without `fiscal.emit`).
// `convertible`: a completed non-fiscal receipt of the same Brasília day as `now`, with no
// visible request or one dispensed. `eligible`: completed and convertible, or a visible
// request never transmitted, or one transmitted once with an unclear answer.
bool sorvaneConvertible(const Json& row, TimePoint now, bool canEmit, bool busy);
bool sorvaneEligible(const Json& row, TimePoint now, bool canEmit, bool busy);

// The status colour of a row as ARGB: red when cancelled, green when completed with an
// authorised NFC-e, none otherwise.
struct PdvSaleHistoryStatus {
  static constexpr uint32_t kCancelled = 0xFFEF5350;
  static constexpr uint32_t kAuthorised = 0xFF66BB6A;
  static std::optional<uint32_t> color(const Json& row);
};

}  // namespace velmora
