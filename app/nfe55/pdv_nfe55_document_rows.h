#pragma once
// The NF-e 55 documents page's rows, made once per load of the ledger list: each row's
// document request decoded once into what its card shows, and every row's searched text
// (number, series, key, state, recipient's name, CNPJ and CPF) in lower case, kept packed
// in one text, so that a keystroke in the search filters an index instead of reading or
// decoding anything again. No Qt: the load runs off the UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/store/nfe55_ledger_record.h"

namespace velmora {

class PdvNfe55IssueService;

// One ledger row as its card shows it.
struct Nfe55DocumentCard {
  std::string companyCnpj, origin, quoteId;
  std::optional<Nfe55LedgerState> state;  // none for a word no state has
  std::string stateWord;                  // as stored (searched, and shown when unknown)
  std::string numero, serie;  // as stored, without leading zeros
  std::string accessKey, protocolo, lastError, cancelProtocol;
  std::string recipient;  // the request's destinatario.nome, "" when absent
  std::string value;      // "Valor: R$ 1234.50", "" when the request has no total
  bool billable = false;   // PdvNfe55Billing::installments gives at least one instalment
  bool resumable = false;  // PdvNfe55IssueService::resume accepts the row
};

struct Nfe55DocumentRows {
  std::vector<Nfe55DocumentCard> cards;
  // Row i's searched text is searchText[searchStart[i], searchStart[i + 1] - 1) (each
  // row's part ends with a NUL).
  std::string searchText;
  std::vector<uint32_t> searchStart;
  size_t size() const { return cards.size(); }
};

namespace nfe55_documents {

// The state filter's values (a state's word, or "todas") and the words shown for them,
// in the drop-down's order.
struct StateFilter {
  const char* shown;
  std::string_view value;
};
inline constexpr StateFilter kStateFilters[] = {
    {"Todas", "todas"},
    {"Autorizadas", storedWord(Nfe55LedgerState::Autorizada)},
    {"Canceladas", storedWord(Nfe55LedgerState::Cancelada)},
    {"Pendentes", storedWord(Nfe55LedgerState::PendenteConsulta)},
    {"Cancelamento pendente", storedWord(Nfe55LedgerState::CancelamentoPendenteConsulta)},
};

// The label of a state's word on the cards and in the consultation message (the state's
// operatorLabel; "Situacao: " and the word for a word no state has).
std::string statusLabel(const std::string& state);
// An answer of the issue service's consult, cancel or resume ({"state", "cstat",
// "message", "access_key"}) as the page shows it.
struct Nfe55Answer {
  std::optional<Nfe55LedgerState> state;  // none for a word no state has
  std::string label;                      // statusLabel of the answer's word
  std::string cstat, message, accessKey;
};
Nfe55Answer answerOf(const Json& answer);
// "Valor: R$ " and the request's total: a number with two decimals and a decimal point
// (1234.5 gives 1234.50), any other value as its text; "" for a missing or null total.
std::string valueLine(const Json& request);
// Whether "Retomar emissão" may take the row up at `now` (the issue service's own rule):
// a keyless `erro_preparacao`, a `reservada` at least ten minutes old, an
// `assinada_sem_envio`, a `pendente_consulta` with its key, a `transmitindo` with its key
// older than the engine's limit (PdvNfe55IssueService::transmissionLost).
bool resumable(const Json& row, TimePoint now);

// The rows of `list` (as PdvNfe55IssueService::list or, with the request cut down to a
// card's parts, cardList gives them) for the page, in order.
Nfe55DocumentRows pack(const std::vector<Json>& list, TimePoint now);
// The page's load: the rows of `service`'s cardList packed as pack packs them, read
// column by column into the cards without a Json row each, the requests decoded after
// the read has given the connection back. The read gives the connection way to a waiting
// sale (PdvNfe55IssueService::eachCard). With `first`, the first `first` rows alone.
Nfe55DocumentRows load(PdvNfe55IssueService& service, TimePoint now, std::optional<size_t> first = {});
// The indexes of the rows under the filter `state` ("todas" or a state word) whose
// searched text holds `search` (trimmed and in lower case first; empty: every row).
std::vector<uint32_t> filter(const Nfe55DocumentRows& rows, const std::string& state, std::string_view search);

}  // namespace nfe55_documents

}  // namespace velmora
