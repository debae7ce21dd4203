#pragma once
// The sales' text search index: a trigram full-text index over the texts the sales
// history search tests. A sale writes only the sale: the index catches up after the
// commit (a background job while the till is idle, and every search first).
//
// `sale_search_terms` holds one row per source row: kind "sale" (number and total as the
// search reads them), "queue" (the NFC-e number and access key), "item" (the item's
// fiscal description, and its product in `product_id`, indexed: the search goes from the
// products found to their sales through it), each with its sale's id; "client" (name, phone and document
// without punctuation) and "product" (name, code and barcode), without one.
// `sale_search_fts` indexes their texts (FTS5, trigram tokenizer, case folded).
//
// The index only narrows: a row it finds is a candidate, and the search's own tests
// decide. Its text folds case beyond ASCII and joins fields with a space, so it finds
// every row the search's substring tests would find, and maybe more. It cannot answer a
// text shorter than three characters.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/store/area_schema.h"
#include "app/store/sqlite_db.h"

namespace velmora {
class LocalStore;
}

namespace velmora::sale_search {

// Step 1 creates the tables (and triggers that wrote each term in the writer's
// transaction); step 2 replaces those triggers with the marks the catch-up reads: for
// each source table the last rowid whose row joined (`sale_search_marks`), and a marker
// per row changed in a column its term reads or deleted since (`sale_search_dirty`,
// written by small triggers; a sale only inserts, and writes none). Step 3 gives the
// items' terms their product and drops the index of `sale_items` by product (a sale
// wrote it only for the search); on an index already begun it sets the item mark back
// and the fill goes on, so the items' terms are written again with their products. The
// rows stored before join through `fill` or a `Filler`, later ones through `catchUp`.
const AreaSchema& schema();

// Whether a search may use the index once caught up: the schema is up to date, every
// trigger is in place and the rows stored before the index have all joined. Until then
// the search reads the sales as they are.
bool ready(sqlite::Executor& db);

// Whether every trigger of the index is in place: a later upgrade that rebuilds one of
// the source tables drops its triggers, and changes to its rows would go unseen.
bool intact(sqlite::Executor& db);

// Rows per transaction of a catch-up.
constexpr int64_t kCatchUpRows = 2000;
// Whether any source row is above its table's mark or marked changed.
bool pending(sqlite::Executor& db);
// One transaction of the catch-up: at most `rows` source rows changed since their term
// was written (written again, or removed with their row) and then rows above the marks
// join. True when it took `rows` (more may be left).
bool catchUp(sqlite::Database& db, int64_t rows);
// For a search: true when the index is ready and now holds every stored row as it is
// (a whole catch-up run first, on the caller's thread); false when the search reads the
// sales. Applies the schema's later steps to a database that has the index, never the
// first.
bool upToDate(LocalStore& store);

// One transaction of the fill: at most `rows` source rows (changed ones first) join the
// index, and the marks reached are kept, so a fill left halfway by a closed program goes
// on from there. False (and nothing added) once every source table is done. Needs
// `schema` applied.
bool fillRows(sqlite::Database& db, int64_t rows);
// One transaction of segment merging, about `pages` pages written; false when there was
// nothing to merge. The index merges only here, a bounded amount at a time: left to
// FTS5's own rules, a merge inside one of the fill's transactions or a catch-up's would
// make it last seconds.
bool mergeStep(sqlite::Database& db, int64_t pages);
// Ends the fill once `fillRows` and `mergeStep` have nothing left: the index is recorded
// as whole (`ready`).
void finishFill(sqlite::Database& db);
// The whole fill at once, `rowsPerTransaction` source rows at a time (tests, tools): the
// steps above without pauses. Does nothing once recorded.
void fill(sqlite::Database& db, int64_t rowsPerTransaction = 5000);

// Fills the index in the background while the till is idle, and then keeps it: `tick` is
// one turn of a periodic job: it does nothing when anything else wrote through the
// connection within `idle` (the till sells), and otherwise runs one step of the fill,
// or once the index is whole one transaction of `catchUp` when rows are pending and else
// one `mergeStep` of the segments the catch-ups wrote. On a database without the index
// the first steps each make one of the indexes the search joins through (after
// `idleLong`), then the tables and triggers; every later step is one short transaction
// (rows joining or segments merging, alternately) and a checkpoint of what it wrote, so
// that no later commit of a sale folds a large log into the file. The size of the next
// step follows the time the last one took, aiming at `step`. The till waits for at most
// one step when it starts a sale during one.
class Filler {
 public:
  struct Pace {
    std::chrono::milliseconds step{40};
    std::chrono::milliseconds idle{2000};
    // Before a step that makes one of the indexes the search joins through, or applies a
    // later step of the schema: it reads a whole table in one statement, so it waits for
    // a longer pause of the till.
    std::chrono::milliseconds idleLong{30000};
    int64_t firstRows = 250;
    int64_t firstPages = 100;
  };
  // What the last step did and how long its parts took (measurements).
  struct Step {
    bool joinIndex = false;  // one of the indexes the search joins through was made
    bool merge = false;
    int64_t amount = 0;  // rows or pages asked for
    double transactionMs = 0;
    double checkpointMs = 0;
  };

  // The period of the job that calls `tick`: the pause between two steps.
  static constexpr std::chrono::milliseconds kTurn{100};
  // After a failed step, the time before the next try.
  static constexpr std::chrono::seconds kAfterFailure{60};

  Filler(LocalStore& store, const Clock& clock, Pace pace);
  Filler(LocalStore& store, const Clock& clock) : Filler(store, clock, Pace{}) {}

  // True once the index is whole (then it catches up and merges). A failed step is thrown and
  // the next `kAfterFailure` of ticks do nothing.
  bool tick();
  // One step now, whoever else is writing (once the index is whole, one transaction of
  // `catchUp` when rows are pending, else one merge step); true once the index is whole.
  bool step();
  const Step& lastStep() const { return _last; }

 private:
  LocalStore& _store;
  const Clock& _clock;
  const Pace _pace;
  int64_t _rows;
  int64_t _pages;
  bool _mergeNext = false;
  bool _rowsDone = false;
  bool _whole = false;
  std::optional<int64_t> _changes;  // the connection's total changes after the last look
  SteadyPoint _quietSince;
  std::optional<SteadyPoint> _pausedUntil;  // after a failed step
  Step _last;
};

// The ids of the items that may be of one product (bound to the statement's next
// parameter), read through the index without passing over `sale_items`: the items whose
// term carries the product, the items changed since their term was written and those
// above the item mark (the newest, through the rowid). A superset: the caller tests each
// item's own product. None when the index cannot answer (not made, a later build's, or
// one of its triggers missing); the caller then reads `sale_items` as it is.
std::optional<std::string> itemsOfProduct(sqlite::Executor& db);

// The full-text query that finds every term holding any of `texts` as a substring, and
// maybe more: each text asks for trigrams that cover it (every third one and the last),
// anywhere in the term, so that it also serves an index without positions. None when one
// of the texts is shorter than three characters.
std::optional<std::string> matchAny(const std::vector<std::string>& texts);

}  // namespace velmora::sale_search
