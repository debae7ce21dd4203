#pragma once
// The sales' text search index: a trigram full-text index over the texts the sales
// history search tests, kept by triggers in the same transaction as every write of them.
//
// `sale_search_terms` holds one row per source row: kind "sale" (number and total as the
// search reads them), "queue" (the NFC-e number and access key), "item" (the item's
// fiscal description), each with its sale's id; "client" (name, phone and document
// without punctuation) and "product" (name, code and barcode), without one.
// `sale_search_fts` indexes their texts (FTS5, trigram tokenizer, case folded).
//
// The index only narrows: a row it finds is a candidate, and the search's own tests
// decide. Its text folds case beyond ASCII and joins fields with a space, so it finds
// every row the search's substring tests would find, and maybe more. It cannot answer a
// text shorter than three characters.
#include <optional>
#include <string>
#include <vector>

#include "app/store/area_schema.h"
#include "app/store/sqlite_db.h"

namespace velmora::sale_search {

// Step 1 creates the tables and the triggers, which keep every row written from then
// on; `fill` adds the rows stored before.
const AreaSchema& schema();

// Adds the terms of the rows stored before the triggers, `rowsPerTransaction` source rows
// at a time so the till's sales go on between them, and then records that the index is
// whole. Does nothing once recorded. Needs `schema` applied.
void fill(sqlite::Database& db, int64_t rowsPerTransaction = 5000);

// Whether every trigger of the index is in place: a later upgrade that rebuilds one of
// the source tables drops its triggers, and the index would fall behind.
bool intact(sqlite::Executor& db);

// The full-text query that finds any of `texts` as a substring (each quoted as one
// phrase), or none when one of them is shorter than three characters.
std::optional<std::string> matchAny(const std::vector<std::string>& texts);

}  // namespace velmora::sale_search
