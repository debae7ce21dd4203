#include "app/store/nfe55_ledger_record.h"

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
    // A consultation looks only at the answer: any state of a row with a key.
    for (S from : kNfe55LedgerStates)
      for (S to : {S::Cancelada, S::Autorizada, S::PendenteConsulta}) t.push_back({from, to, Step::Consultation});
    return t;
  }();
  return table;
}

bool mayMove(Step step, std::optional<Nfe55LedgerState> from, Nfe55LedgerState to) {
  for (const Transition& t : transitions())
    if (t.step == step && t.from == from && t.to == to) return true;
  return false;
}

}  // namespace nfe55_ledger
}  // namespace velmora
