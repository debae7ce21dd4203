#pragma once
// The fiscal queue record: the state words of a sale's NFC-e request, the withdrawn
// states, the draft test, and the one write step every writer of a request goes through.
//
// A writer opens its own sqlite::Transaction, re-reads the row there (`bySale`/`byId`),
// tests its guard on that fresh row (`require`), then calls `write`: the row's columns,
// the `sales.fiscal_status` mirror and the `fiscal_audit` row, all in that transaction
// and all stamped with the operation's one UTC time. Nothing is ever kept from an
// earlier read.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/fiscal_state.h"
#include "app/store/sqlite_db.h"

namespace velmora::nfce_queue {

// The seven words of a request that is never emitted, prepared, corrected or overwritten.
const std::vector<std::string>& withdrawnStates();
bool isWithdrawn(const std::string& state);

// The stored words of `states` as an SQL list: `sql` is "(?,?,...)", to follow IN, and
// `params` the words to bind to it, in order.
struct StateList {
  std::string sql;
  sqlite::Params params;
};
template <typename States = std::initializer_list<FiscalState>>
StateList stateList(const States& states) {
  StateList list{"(", {}};
  for (FiscalState state : states) {
    list.sql += list.params.empty() ? "?" : ",?";
    list.params.push_back(storedText(state));
  }
  list.sql += ")";
  return list;
}

// Helpers on a row as read from fiscal_queue (absent and null columns alike; its text
// columns are read with jsonFieldText).
bool blank(const Json& row, const char* column);  // null, absent or only spaces
int64_t attempts(const Json& row);                // null or unreadable count as 0 / 1
bool hidden(const Json& row);

// A draft: not `autorizada`, `cancelada` or withdrawn; no `numero`, `xml` or
// `access_key`; `attempts` 0. Only drafts are checked, corrected or defaulted.
bool isDraft(const Json& row);

// Whether a sale cancellation may withdraw the request: no protocol of either kind, and
// either closed after a consultation that answered cStat 217 or never transmitted and
// (with a number) never sent or (without one) never signed.
bool mayWithdrawForSaleCancellation(const Json& row);

// ---- the emission's transitions (numbering, signing, the single transmission and
// the recording of the authority's answers) ----

// Whether a number may be reserved (or a reserved one taken up again) for the row: not
// hidden, not withdrawn, and not authorised, cancelled, cancelling, pending a
// consultation or in transmission. The sale's own status is the caller's test.
bool mayPrepare(const Json& row);
// Whether no emission or consultation result may move the row any more: authorised,
// cancelled or withdrawn.
bool settled(const Json& row);
// Whether the single transmission of the document with `accessKey` may start: visible,
// signed and never sent (`assinada_sem_envio`, `aguardando_conexao` or
// `contingencia_pendente`), `attempts` 0 and the same key.
bool mayStartTransmission(const Json& row, const std::string& accessKey);

// Whether a sale's `fiscal_status` is one of a sale that received a receipt instead of an
// NFC-e (`recibo_nao_fiscal`, `nao_solicitada`, `dispensada_recibo`): without a request
// row such a sale has no document, and its cancellation is the non-fiscal one. The
// store's cancellation and the sale lists' cancel action both ask this.
bool receiptOnly(const std::string& fiscalStatus);

// A cancellation the authority answered without carrying it out leaves the request
// authorised with a marker before the authority's message in `last_error`. The one
// writer and every reader of that marker go through these two.
std::string cancellationNotCarriedOutError(const std::string& answerMessage);
bool cancellationNotCarriedOut(const Json& row);

// The audit detail of an answer of the authority: "SEFAZ: <code or 'sem cStat'> · " and
// the message's first 350 characters.
std::string sefazAuditDetail(const std::optional<std::string>& code, const std::string& message);

struct Write;
// The start of the single transmission: `transmitindo`, `attempts` 1, mirror and audit.
Write transmissionStart(const std::string& accessKey, const std::string& now);
// An answer of the authority (or its absence) recorded as `state`: the message in
// `last_error`, the code in `sefaz_cstat` (null without one), the protocol and the
// protocolled XML only when given.
Write sefazResult(const std::string& state, const std::string& message, const std::optional<std::string>& code,
                  const std::optional<std::string>& protocol, const std::string& protocolledXml,
                  const std::string& now);
// A failed preparation of a numbered row: `erro_preparacao`, the failure's first 700
// characters; the number stays.
Write preparationFailure(const std::string& failure, const std::string& now);

// The request row of a sale / by its id, read through `db` (the caller's transaction).
std::optional<Json> bySale(sqlite::Executor& db, const std::string& saleId);
std::optional<Json> byId(sqlite::Executor& db, const std::string& queueId);

// The row when it exists and passes `guard`; otherwise a state error with `message`.
Json require(const std::optional<Json>& row, const std::function<bool(const Json&)>& guard, const std::string& message);

// One transition of a request.
struct Write {
  std::optional<std::string> state;       // the new state; none keeps it
  Json columns = Json::object();          // further columns, in order (name -> value)
  std::optional<std::string> mirror;      // sales.fiscal_status; none leaves it
  std::optional<std::string> auditState;  // none writes no audit row
  std::string auditDetail;
  // A further condition of the row's update (e.g. "numero IS NULL"); when the row no
  // longer meets it nothing at all is written.
  std::string onlyWhere;
  sqlite::Params onlyWhereParams;  // bound to the placeholders of `onlyWhere`, in order
};

// Applies `write` to `row` (as read in this transaction) with the operation's time
// `now`. `updated_at` is written only when the caller puts it in the columns. Returns
// the number of queue rows updated (0 when `onlyWhere` held the update back).
int64_t write(sqlite::Executor& tx, const Json& row, const Write& change, const std::string& now);

// An audit row of the request (UUID v4 id), for item rows that go with no state change.
void audit(sqlite::Executor& tx, const std::string& queueId, const std::string& state, const std::string& detail,
           const std::string& now);

// A new request of a finished sale: the row `queueId` (a new UUID v4) in
// `aguardando_preparacao` with no number, XML or key and `attempts` 0; no audit row. The
// sale's mirror (`sales.fiscal_status`) is the caller's: the sale recording inserts the
// sale with it, a conversion writes it with its audit row.
void create(sqlite::Executor& tx, const std::string& queueId, const std::string& saleId, const std::string& now);

}  // namespace velmora::nfce_queue
