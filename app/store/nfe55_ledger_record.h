#pragma once
// The NF-e 55 ledger record: one row of `pdv_nfe55_ledger` per quote ever issued as an
// NF-e model 55 (company, quote origin, quote id), never deleted and never used for a
// second attempt, with its state word; beside it `pdv_nfe55_counter` keeps the next free
// number per company, environment and series.
//
// The states and the moves between them are the contract that the NF-e 55 issue service
// writes and that the quote store, the documents page, the DANFE and billing read. The
// words are written and read only through `storedWord` and `nfe55LedgerStateFromWord`; a
// stored word is never changed. The tables themselves are made by the issue service's
// `ensure` (app/nfe55); what is here reads them on any executor.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/store/sqlite_db.h"
#include "app/store/fiscal_state.h"

namespace velmora {

enum class Nfe55LedgerState {
  Reservada,                     // numbered, request stored; the engine has not signed it
  AssinadaSemEnvio,              // signed, with its access key; the one transmission not yet begun
  ErroPreparacao,                // the signing failed; the number stays consumed
  Transmitindo,                  // the one transmission began
  Autorizada,                    // authorised by the tax authority
  PendenteConsulta,              // an unclear answer: settled only by a consultation
  CancelamentoEmAndamento,       // the cancellation event was sent
  Cancelada,                     // cancelled
  CancelamentoPendenteConsulta,  // the cancellation's outcome is unclear
};

inline constexpr Nfe55LedgerState kNfe55LedgerStates[] = {
    Nfe55LedgerState::Reservada,    Nfe55LedgerState::AssinadaSemEnvio,
    Nfe55LedgerState::ErroPreparacao, Nfe55LedgerState::Transmitindo,
    Nfe55LedgerState::Autorizada,   Nfe55LedgerState::PendenteConsulta,
    Nfe55LedgerState::CancelamentoEmAndamento, Nfe55LedgerState::Cancelada,
    Nfe55LedgerState::CancelamentoPendenteConsulta,
};

// The stored word of a state: the words it shares with an NFC-e are FiscalState's, the
// ledger's own two are written here.
constexpr std::string_view storedWord(Nfe55LedgerState state) {
  switch (state) {
    case Nfe55LedgerState::Reservada:
      return "reservada";
    case Nfe55LedgerState::AssinadaSemEnvio:
      return storedWord(FiscalState::AssinadaSemEnvio);
    case Nfe55LedgerState::ErroPreparacao:
      return storedWord(FiscalState::ErroPreparacao);
    case Nfe55LedgerState::Transmitindo:
      return storedWord(FiscalState::Transmitindo);
    case Nfe55LedgerState::Autorizada:
      return storedWord(FiscalState::Autorizada);
    case Nfe55LedgerState::PendenteConsulta:
      return storedWord(FiscalState::PendenteConsulta);
    case Nfe55LedgerState::CancelamentoEmAndamento:
      return "cancelamento_em_andamento";
    case Nfe55LedgerState::Cancelada:
      return storedWord(FiscalState::Cancelada);
    case Nfe55LedgerState::CancelamentoPendenteConsulta:
      return storedWord(FiscalState::CancelamentoPendenteConsulta);
  }
  return {};
}
inline std::string storedText(Nfe55LedgerState state) { return std::string(storedWord(state)); }

// The state a stored word names; none for any other text (case and blanks count).
constexpr std::optional<Nfe55LedgerState> nfe55LedgerStateFromWord(std::string_view word) {
  for (Nfe55LedgerState state : kNfe55LedgerStates)
    if (storedWord(state) == word) return state;
  return std::nullopt;
}

// ---- what the operator reads and may do ----

// The state's label on the documents page and in its messages: "NF-e AUTORIZADA",
// "NF-e CANCELADA", "Emissao: consultar SEFAZ", ...; "Situacao: " and the word for a
// state without a label of its own.
std::string operatorLabel(Nfe55LedgerState state);
// An authorised NF-e: the one the authority may cancel and whose DANFE is the fiscal one.
constexpr bool mayCancel(Nfe55LedgerState state) { return state == Nfe55LedgerState::Autorizada; }
constexpr bool mayPrint(Nfe55LedgerState state) { return state == Nfe55LedgerState::Autorizada; }
// A document the authority settled: authorised or cancelled (no error of an attempt is
// shown for it any more).
constexpr bool isConcluded(Nfe55LedgerState state) {
  return state == Nfe55LedgerState::Autorizada || state == Nfe55LedgerState::Cancelada;
}

namespace nfe55_ledger {

inline constexpr const char* kLedgerTable = "pdv_nfe55_ledger";

// The ledger's creation statement: the fifteen columns from company_cnpj to updated_at
// with their keys. The four cancel_ columns came later and are added to any ledger that
// lacks them (kCancelColumns), so they are not part of it.
inline constexpr const char* kCreateLedger =
    "CREATE TABLE IF NOT EXISTS pdv_nfe55_ledger (company_cnpj TEXT NOT NULL, origin TEXT NOT NULL, "
    "quote_id TEXT NOT NULL, revision TEXT NOT NULL, ambiente TEXT NOT NULL, serie INTEGER NOT NULL, "
    "numero INTEGER NOT NULL, state TEXT NOT NULL, request_json TEXT NOT NULL, "
    "signed_xml TEXT NOT NULL DEFAULT '', access_key TEXT NOT NULL DEFAULT '', "
    "protocolo TEXT NOT NULL DEFAULT '', protocol_xml TEXT NOT NULL DEFAULT '', "
    "last_error TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL, "
    "PRIMARY KEY(company_cnpj, origin, quote_id), UNIQUE(company_cnpj, ambiente, serie, numero))";
// Every real access key (44 characters) once in the table; rows without a key ('') never collide.
inline constexpr const char* kCreateKeyIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_nfe55_key ON pdv_nfe55_ledger(access_key) WHERE length(access_key)=44";
// The documents page's list in its order (newest change first) with every listed column
// but the request: the list walks it without sorting and reads the rest from it, so of
// each ledger row only the request is read, never the signed and authorised XML stored
// before the later columns.
inline constexpr const char* kCreateListIndex =
    "CREATE INDEX IF NOT EXISTS idx_nfe55_list ON pdv_nfe55_ledger(company_cnpj, updated_at, numero, origin, "
    "quote_id, ambiente, serie, state, access_key, protocolo, last_error, cancel_protocol, cancel_reason, cancel_at)";
// Added, in this order, as TEXT NOT NULL DEFAULT '' when missing.
inline constexpr const char* kCancelColumns[] = {"cancel_protocol", "cancel_xml", "cancel_reason", "cancel_at"};

// The columns of the documents page's list, in order.
inline constexpr const char* kListColumns =
    "company_cnpj, origin, quote_id, ambiente, serie, numero, state, access_key, protocolo, last_error, "
    "updated_at, request_json, cancel_protocol, cancel_reason, cancel_at";

// The highest number of an NF-e (nNF has nine digits).
inline constexpr int64_t kMaxNumber = 999'999'999;

// True for an NF-e 55 access key: 44 ASCII digits with "55" (the model) as the 21st and
// 22nd characters.
bool isAccessKey(std::string_view key);

// The state of a ledger row or of an answer of the issue service ({"state": word, ...}):
// none when the word names no state.
std::optional<Nfe55LedgerState> stateOf(const Json& row);

// A ledger row as a screen reads it: its state typed, the columns it shows as text, and
// the row itself for what reads the stored XML (the DANFE, the billing).
struct Record {
  std::optional<Nfe55LedgerState> state;  // none for a word no state has
  std::string stateWord;                  // as stored
  std::string serie, numero, accessKey, protocolo;
  Json row = Json::object();

  // The record of `row`; anything but an object gives the empty record.
  static Record of(const Json& row);
  // No ledger row.
  bool empty() const { return row.empty(); }
};

// The row of a quote ({column: value}, every column), or none. The ledger must exist.
std::optional<Json> rowForQuote(sqlite::Executor& db, const std::string& companyCnpj, const std::string& origin,
                                const std::string& quoteId);

// ---- the moves between states ----

// What makes a move (the operations of the issue service).
enum class Step {
  Reservation,        // the numbering transaction of `issue`
  Preparation,        // `issue` after the engine signed the document
  PreparationFailure, // `issue` when the engine call or the signed write failed
  TransmissionStart,  // `_send`, in its own transaction
  Transmission,       // `_send` after the engine's answer
  Consultation,       // `consult` (the row must hold a 44-character key)
  CancellationStart,  // `cancel`, in its own transaction
  Cancellation,       // `cancel` after the engine's answer
  // "Retomar emissão": an issue that stopped before its transmission (a keyless row in
  // erro_preparacao, a reservation left behind, a signed row never sent) is prepared
  // again from its stored request; a failure leaves a signed row as it was.
  Resumption,
  // "Retomar emissão" of a signed row in pendente_consulta, or left transmitindo longer
  // than the engine's limit, whose consultation in the same call answered that the
  // authority does not know its key: the same signed XML goes out once more (its answer
  // is a Transmission).
  Resending,
};

// One allowed move: from a state (none: there is no row yet) to a state, by a step.
// A consultation writes the authority's answer on a row with a key: `cancelada` over any
// state, `autorizada` over any but `cancelada`, `pendente_consulta` over any but a
// concluded one (isConcluded): an answer that settles nothing never unsettles a row the
// authority settled, and a cancellation is final. The table lists each move.
struct Transition {
  std::optional<Nfe55LedgerState> from;
  Nfe55LedgerState to;
  Step step;
};
const std::vector<Transition>& transitions();
// Whether `step` may move a row in `from` (none: no row) to `to`.
bool mayMove(Step step, std::optional<Nfe55LedgerState> from, Nfe55LedgerState to);

// ---- the one write of a row's state ----

// The ledger's key of a row.
struct RowKey {
  std::string companyCnpj, origin, quoteId;
  // The key of a ledger row ({company_cnpj, origin, quote_id}).
  static RowKey of(const Json& row);
};

// A column a move writes besides `state` and `updated_at`: one of the ledger's own
// columns other than the key (any other name is a fault of the caller: std::logic_error).
// With `keepStored` a stored value other than '' stays.
struct Column {
  std::string_view name;
  Json value;
  bool keepStored = false;
};

// What a move found and did.
struct Moved {
  bool written = false;
  // The row after the call, read inside the transaction (after the write when written);
  // none when there is no row.
  std::optional<Json> row;
  // The state word of `row` ("" without a row).
  std::string stateWord() const;
};

// The one write of a ledger row's state: every state the ledger ever takes is written here.
// Inside `tx` it reads the row of `key` and writes `to`, `updated_at` = `now` and
// `columns` only when the table allows `step` from the state read (no row: the row is
// inserted with the key, `columns` and the state) and, when `asked` is given (the row as the
// step read it before asking the engine), the row still has the state and `updated_at` it
// had then: an answer to a question about a row that has moved since is late and is not
// written. A row whose word names no state is never moved. Nothing is written on a
// refusal; the caller commits `tx`.
Moved move(sqlite::Transaction& tx, const RowKey& key, Step step, Nfe55LedgerState to,
           const std::vector<Column>& columns, const std::string& now, const Json* asked = nullptr);

}  // namespace nfe55_ledger

using Nfe55LedgerRecord = nfe55_ledger::Record;

}  // namespace velmora
