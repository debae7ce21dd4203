/*
 * Reads ledger rows into typed records and operator labels, and holds the only code that changes a
 * ledger row's state. `transitions` builds the allowed-move table once and `mayMove` scans it.
 * `move` checks the column names, re-reads the row in the caller's transaction through
 * `rowForQuote`, and tests the step against the table and, when given, against the row the step
 * saw earlier. It then inserts or updates the row and reads it back; committing is left to the
 * caller.
 */
#include "app/store/nfe55_ledger_record.h"

#include <stdexcept>

#include "app/common/json_fields.h"

namespace velmora {

std::string operatorLabel(Nfe55LedgerState state) {
  switch (state) {
    case Nfe55LedgerState::Autorizada:
      return "NF-e AUTORIZADA";
    case Nfe55LedgerState::Cancelada:
      return "NF-e CANCELADA";
    case Nfe55LedgerState::CancelamentoEmAndamento:
      return "Cancelamento em processamento";
    case Nfe55LedgerState::CancelamentoPendenteConsulta:
      return "Cancelamento: consultar SEFAZ";
    case Nfe55LedgerState::PendenteConsulta:
      return "Emissao: consultar SEFAZ";
    case Nfe55LedgerState::AssinadaSemEnvio:
      return "Assinada; sem envio";
    case Nfe55LedgerState::ErroPreparacao:
      return "Erro de preparacao";
    case Nfe55LedgerState::Reservada:
      return "Numero reservado";
    case Nfe55LedgerState::Transmitindo:
      // `Transmitindo` has no label of its own and falls through to "Situacao: " followed by its
      // stored word.
      break;
  }
  return "Situacao: " + storedText(state);
}

namespace nfe55_ledger {

std::optional<Nfe55LedgerState> stateOf(const Json& row) {
  return nfe55LedgerStateFromWord(jsonFieldText(row, "state"));
}

Record Record::of(const Json& row) {
  Record record;
  // For a non-object, `row` stays the empty object, so `empty()` is true.
  if (!row.is_object()) return record;
  record.stateWord = jsonFieldText(row, "state");
  record.state = nfe55LedgerStateFromWord(record.stateWord);
  record.serie = jsonFieldText(row, "serie");
  record.numero = jsonFieldText(row, "numero");
  record.accessKey = jsonFieldText(row, "access_key");
  record.protocolo = jsonFieldText(row, "protocolo");
  record.row = row;
  return record;
}

bool isAccessKey(std::string_view key) {
  // Example: a 44-digit key passes only if its characters at positions 20 and 21 (0-based) are
  // "55"; 43 digits, or any letter or blank, fail.
  if (key.size() != 44) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return key.substr(20, 2) == "55";
}

std::optional<Json> rowForQuote(sqlite::Executor& db, const std::string& companyCnpj, const std::string& origin,
                                const std::string& quoteId) {
  return db.queryOne("SELECT * FROM pdv_nfe55_ledger WHERE company_cnpj=? AND origin=? AND quote_id=?",
                     {companyCnpj, origin, quoteId});
}

const std::vector<Transition>& transitions() {
  using S = Nfe55LedgerState;
  // The table is built once on first use. The same pair may appear under two steps (Reservada to
  // AssinadaSemEnvio by Preparation and by Resumption), since `mayMove` matches step, from and to
  // together.
  static const std::vector<Transition> table = [] {
    std::vector<Transition> t = {
        {std::nullopt, S::Reservada, Step::Reservation},
        {S::Reservada, S::AssinadaSemEnvio, Step::Preparation},
        {S::Reservada, S::ErroPreparacao, Step::PreparationFailure},
        {S::AssinadaSemEnvio, S::Transmitindo, Step::TransmissionStart},
        {S::Transmitindo, S::Autorizada, Step::Transmission},
        {S::Transmitindo, S::PendenteConsulta, Step::Transmission},
        {S::Autorizada, S::CancelamentoEmAndamento, Step::CancellationStart},
        {S::CancelamentoEmAndamento, S::Cancelada, Step::Cancellation},
        {S::CancelamentoEmAndamento, S::CancelamentoPendenteConsulta, Step::Cancellation},
        {S::ErroPreparacao, S::AssinadaSemEnvio, Step::Resumption},
        {S::ErroPreparacao, S::ErroPreparacao, Step::Resumption},
        {S::Reservada, S::AssinadaSemEnvio, Step::Resumption},
        {S::Reservada, S::ErroPreparacao, Step::Resumption},
        {S::AssinadaSemEnvio, S::AssinadaSemEnvio, Step::Resumption},
        {S::PendenteConsulta, S::Transmitindo, Step::Resending},
        {S::Transmitindo, S::Transmitindo, Step::Resending},
    };
    // A consultation writes the answer over any state of a row with a key, except that a
    // cancellation is final and an answer that settles nothing leaves a settled row.
    for (S from : kNfe55LedgerStates) {
      // Over the nine states this adds 9 moves to `cancelada`, 8 to `autorizada` and 7 to
      // `pendente_consulta` (not from `autorizada` or `cancelada`). None starts from "no row", so
      // a consultation never inserts one.
      t.push_back({from, S::Cancelada, Step::Consultation});
      if (from != S::Cancelada) t.push_back({from, S::Autorizada, Step::Consultation});
      if (!isConcluded(from)) t.push_back({from, S::PendenteConsulta, Step::Consultation});
    }
    return t;
  }();
  return table;
}

bool mayMove(Step step, std::optional<Nfe55LedgerState> from, Nfe55LedgerState to) {
  // A linear scan; with no row (`from` none), only Reservation to `reservada` matches.
  for (const Transition& t : transitions())
    if (t.step == step && t.from == from && t.to == to) return true;
  return false;
}

RowKey RowKey::of(const Json& row) {
  return {jsonFieldText(row, "company_cnpj"), jsonFieldText(row, "origin"), jsonFieldText(row, "quote_id")};
}

std::string Moved::stateWord() const { return row ? jsonFieldText(*row, "state") : std::string(); }

namespace {

// The columns a move may write besides the state and its time (the key is the row's).
constexpr std::string_view kMovedColumns[] = {
    "revision",   "ambiente",     "serie",      "numero",          "request_json", "signed_xml", "access_key",
    "protocolo",  "protocol_xml", "last_error", "cancel_protocol", "cancel_xml",   "cancel_reason", "cancel_at"};

void checkColumn(std::string_view name) {
  for (std::string_view known : kMovedColumns)
    if (known == name) return;
  throw std::logic_error("coluna do registro NF-e 55 desconhecida: " + std::string(name));
}

}  // namespace

Moved move(sqlite::Transaction& tx, const RowKey& key, Step step, Nfe55LedgerState to,
           const std::vector<Column>& columns, const std::string& now, const Json* asked) {
  // All names are checked before the row is read, so an unknown column throws with nothing read or
  // written.
  for (const Column& column : columns) checkColumn(column.name);
  Moved moved;
  moved.row = rowForQuote(tx, key.companyCnpj, key.origin, key.quoteId);
  std::optional<Nfe55LedgerState> from;
  if (moved.row) {
    from = stateOf(*moved.row);
    if (!from) return moved;  // a word no state has: nothing may move it
  }
  if (!mayMove(step, from, to)) return moved;
  if (asked) {
    if (!moved.row) return moved;
    // Compared as text: if either the state or `updated_at` differs from the row the step read,
    // the answer is late and nothing is written.
    for (const char* column : {"state", "updated_at"})
      if (jsonFieldText(*moved.row, column) != jsonFieldText(*asked, column)) return moved;
  }

  const std::string state = storedText(to);
  if (!moved.row) {
    std::string names = "company_cnpj, origin, quote_id, state, updated_at", marks = "?, ?, ?, ?, ?";
    sqlite::Params params = {key.companyCnpj, key.origin, key.quoteId, state, now};
    // `keepStored` is ignored on insert; every column given is written.
    for (const Column& column : columns) {
      names += ", " + std::string(column.name);
      marks += ", ?";
      params.push_back(column.value);
    }
    tx.run("INSERT INTO pdv_nfe55_ledger(" + names + ") VALUES (" + marks + ")", params);
  } else {
    std::string sets = "state=?, updated_at=?";
    sqlite::Params params = {state, now};
    for (const Column& column : columns) {
      const std::string name(column.name);
      // With `keepStored`, the CASE replaces the stored value only when it is ''. For example, a
      // row whose `access_key` already holds 44 digits keeps them.
      sets += column.keepStored ? ", " + name + "=CASE WHEN " + name + "='' THEN ? ELSE " + name + " END"
                                : ", " + name + "=?";
      params.push_back(column.value);
    }
    // The key parameters come last, matching the WHERE placeholders after the SET list.
    params.insert(params.end(), {key.companyCnpj, key.origin, key.quoteId});
    tx.run("UPDATE pdv_nfe55_ledger SET " + sets + " WHERE company_cnpj=? AND origin=? AND quote_id=?", params);
  }
  // The row is read again so the caller sees what the write left, including column defaults on an
  // insert.
  moved.row = rowForQuote(tx, key.companyCnpj, key.origin, key.quoteId);
  moved.written = true;
  return moved;
}

}  // namespace nfe55_ledger
}  // namespace velmora
