#pragma once
// ErpProdOutbox: the durable queue of sale and cash events a linked till sends to the
// ERP. It works from the cut-over fixed at a pair's first link (nothing sold before it is
// ever sent): `collect` turns each new fact (a sale, its cancellation, the cancellation
// of its NFC-e, a cash closing) into exactly one event with a stable id; the send run
// claims due events under 180-second leases and records each answer with `mark`. Events
// are never deleted or rebuilt. All members are static; nothing is kept outside the
// database, and every operation runs `init` first.
//
// Threads: `collect`, `claimReady`, `mark` and `releaseAuthBlocked` each run in one
// transaction of the store's one handle, so callers on several threads (the event job,
// the sale screen, the ERP page) never interleave inside them; the event id's primary key
// keeps each event unique and a lease keeps an event from being sent by two runs.
//
// Times of these tables (created_at, next_attempt_at, lease_until, started_at) are
// written in one fixed-width UTC form, `utcText`, so that text order is time order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

class LocalStore;
namespace sqlite {
class Database;
}

class ErpProdOutbox {
 public:
  // Bounds of one collect run.
  static constexpr int kMaxPendingSales = 20000;
  static constexpr int kMaxClosings = 1000;
  static constexpr int kClaimBatch = 20;
  static constexpr std::chrono::seconds kLease{180};
  static constexpr size_t kMaxErrorChars = 450;

  // Creates erp_prod_activation, erp_prod_outbox (with its ready index) and
  // erp_prod_send_leases when missing; returns the store's handle.
  static sqlite::Database& init(LocalStore& store);
  // Inserts the activation row of (tenant, terminal) unless one exists: the largest row
  // number of `sales` (0 without sales) and the current time. Later links of the same
  // pair leave it as it is.
  static void cutover(LocalStore& store, const std::string& tenant, const std::string& terminal);
  // "<tenant>:<terminal>:<source id>:<kind>".
  static std::string key(const std::string& tenant, const std::string& terminal, const std::string& sourceId,
                         const std::string& kind);
  // 2025-03-01T14:05:09.123000Z: always six decimals.
  static std::string utcText(TimePoint t);

  // Queues every new event of the pair in one transaction; returns how many were added.
  // Examines only the sales after the cut-over that still lack an event they can get,
  // and the first 1,000 closings (by closing time, not before the first link) without
  // their "cash_closed" event. Any failure rolls the whole run back.
  static int64_t collect(LocalStore& store, const std::string& tenant, const std::string& terminal);

  // At most 20 "pending" or "retry" rows of the pair that are due, oldest first; leases
  // are not considered.
  static std::vector<Json> ready(LocalStore& store, const std::string& tenant, const std::string& terminal);
  // The due rows without a lease (at most 20), each leased for 180 s, in one transaction.
  static std::vector<Json> claimReady(LocalStore& store, const std::string& tenant, const std::string& terminal);

  // The optional arguments of mark.
  struct MarkOptions {
    std::string error;
    std::optional<TimePoint> next;
    std::string remote;
  };
  // Records the outcome of one attempt: "received", "retry", "conflict", "auth_blocked",
  // "applied" or "cancelled" (the last two need `remote`), from "pending" or "retry"
  // ("applied" and "cancelled" also from "received"); then the event's lease ends.
  static void mark(LocalStore& store, const std::string& eventId, const std::string& state, int64_t attempts,
                   const MarkOptions& options = {});

  // State -> number of the pair's rows (states without rows are absent).
  static std::map<std::string, int64_t> stats(LocalStore& store, const std::string& tenant,
                                              const std::string& terminal);
  // The pair's "conflict" events ({event_id, kind, sale_id, attempts, last_error,
  // created_at}), oldest first: they are never sent again, so the ERP page lists them.
  static std::vector<Json> conflicts(LocalStore& store, const std::string& tenant, const std::string& terminal);
  // After new credentials: the pair's "auth_blocked" events become "retry", due now.
  // Returns how many.
  static int64_t releaseAuthBlocked(LocalStore& store, const std::string& tenant, const std::string& terminal);

  // The `counted` / `differences` entries of a closing event taken from a stored text:
  // keys ^[a-z_]{1,30}$ with whole values of at most 100,000,000,000 either way.
  static Json closingAmounts(const Json& storedText);
};

}  // namespace velmora
