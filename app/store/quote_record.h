#pragma once
// The local quote table `pdv_quotes` as the areas below the quotes read it: its
// definition (the quote store, the ERP event outbox and the ERP quote checkout create it
// when missing) and the one row of a quote id.
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/store/sqlite_db.h"

namespace velmora::quote_record {

// Creates pdv_quotes when it is missing.
void ensureTable(sqlite::Executor& db);
// The row of `quoteId` as stored (payload as text), or nothing.
std::optional<Json> byId(sqlite::Executor& db, const std::string& quoteId);

}  // namespace velmora::quote_record
