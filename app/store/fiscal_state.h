#pragma once
// The states of a sale's NFC-e, each with the word the store keeps for it: in
// `fiscal_queue.state`, in the `sales.fiscal_status` mirror and in `fiscal_audit.state`.
// The words are written and read only through `storedWord` and `fiscalStateFromWord`;
// SQL that needs one binds it as a parameter. A stored word is never changed.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>


namespace velmora {

enum class FiscalState {
  // A sale with no NFC-e (the mirror only).
  ReciboNaoFiscal,
  NaoSolicitada,
  // The request on its way to the authority.
  AguardandoPreparacao,
  PendenteDados,
  AguardandoMotorFiscal,
  PreparandoAssinatura,
  ErroPreparacao,
  AssinadaSemEnvio,
  AguardandoConexao,
  ContingenciaPendente,
  Transmitindo,
  PendenteConsulta,
  // The authority's answers and the cancellation.
  Autorizada,
  Rejeitada,
  Cancelada,
  CancelamentoPendenteConsulta,
  // The outcome of a cancellation the authority refused (the request stays authorised).
  CancelamentoRejeitado,
  // Withdrawn: never emitted, prepared, corrected or overwritten again.
  RetiradaFila,
  DispensadaRecibo,
  RejeitadaEncerrada,
  RetiradaFilaNumerada,
  RetiradaFilaConsulta217,
  RetiradaFilaOperadorSemEnvio,
  RetiradaFilaOperadorPendenciaFiscal,
};

// Every state, in the order above.
inline constexpr FiscalState kFiscalStates[] = {
    FiscalState::ReciboNaoFiscal,
    FiscalState::NaoSolicitada,
    FiscalState::AguardandoPreparacao,
    FiscalState::PendenteDados,
    FiscalState::AguardandoMotorFiscal,
    FiscalState::PreparandoAssinatura,
    FiscalState::ErroPreparacao,
    FiscalState::AssinadaSemEnvio,
    FiscalState::AguardandoConexao,
    FiscalState::ContingenciaPendente,
    FiscalState::Transmitindo,
    FiscalState::PendenteConsulta,
    FiscalState::Autorizada,
    FiscalState::Rejeitada,
    FiscalState::Cancelada,
    FiscalState::CancelamentoPendenteConsulta,
    FiscalState::CancelamentoRejeitado,
    FiscalState::RetiradaFila,
    FiscalState::DispensadaRecibo,
    FiscalState::RejeitadaEncerrada,
    FiscalState::RetiradaFilaNumerada,
    FiscalState::RetiradaFilaConsulta217,
    FiscalState::RetiradaFilaOperadorSemEnvio,
    FiscalState::RetiradaFilaOperadorPendenciaFiscal,
};

// The stored word of a state: the one place the words of `fiscal_queue.state` are written
// (the NF-e 55 ledger shares the words it has in common with these).
constexpr std::string_view storedWord(FiscalState state) {
  switch (state) {
    case FiscalState::ReciboNaoFiscal:
      return "recibo_nao_fiscal";
    case FiscalState::NaoSolicitada:
      return "nao_solicitada";
    case FiscalState::AguardandoPreparacao:
      return "aguardando_preparacao";
    case FiscalState::PendenteDados:
      return "pendente_dados";
    case FiscalState::AguardandoMotorFiscal:
      return "aguardando_motor_fiscal";
    case FiscalState::PreparandoAssinatura:
      return "preparando_assinatura";
    case FiscalState::ErroPreparacao:
      return "erro_preparacao";
    case FiscalState::AssinadaSemEnvio:
      return "assinada_sem_envio";
    case FiscalState::AguardandoConexao:
      return "aguardando_conexao";
    case FiscalState::ContingenciaPendente:
      return "contingencia_pendente";
    case FiscalState::Transmitindo:
      return "transmitindo";
    case FiscalState::PendenteConsulta:
      return "pendente_consulta";
    case FiscalState::Autorizada:
      return "autorizada";
    case FiscalState::Rejeitada:
      return "rejeitada";
    case FiscalState::Cancelada:
      return "cancelada";
    case FiscalState::CancelamentoPendenteConsulta:
      return "cancelamento_pendente_consulta";
    case FiscalState::CancelamentoRejeitado:
      return "cancelamento_rejeitado";
    case FiscalState::RetiradaFila:
      return "retirada_fila";
    case FiscalState::DispensadaRecibo:
      return "dispensada_recibo";
    case FiscalState::RejeitadaEncerrada:
      return "rejeitada_encerrada";
    case FiscalState::RetiradaFilaNumerada:
      return "retirada_fila_numerada";
    case FiscalState::RetiradaFilaConsulta217:
      return "retirada_fila_consulta_217";
    case FiscalState::RetiradaFilaOperadorSemEnvio:
      return "retirada_fila_operador_sem_envio";
    case FiscalState::RetiradaFilaOperadorPendenciaFiscal:
      return "retirada_fila_operador_pendencia_fiscal";
  }
  return {};
}
// The same word as a std::string (for SQL parameters and JSON values).
inline std::string storedText(FiscalState state) { return std::string(storedWord(state)); }

// The state a stored word names; none for any other text (case and blanks count).
constexpr std::optional<FiscalState> fiscalStateFromWord(std::string_view word) {
  for (FiscalState state : kFiscalStates)
    if (storedWord(state) == word) return state;
  return std::nullopt;
}

// Whether `word` is the stored word of `state`.
constexpr bool isState(std::string_view word, FiscalState state) { return storedWord(state) == word; }

// Whether `word` is the stored word of one of `states` (a braced list or any range).
template <typename States = std::initializer_list<FiscalState>>
constexpr bool isStateOneOf(std::string_view word, const States& states) {
  for (FiscalState state : states)
    if (isState(word, state)) return true;
  return false;
}

// ---- what the operator reads and may do ----

// The state's label on the coupon lists: "NFC-e AUTORIZADA", "NFC-e CANCELADA",
// "CANCELAMENTO: CONSULTAR SEFAZ"; "" for a state the lists show by its word.
constexpr std::string_view operatorLabel(FiscalState state) {
  switch (state) {
    case FiscalState::Autorizada:
      return "NFC-e AUTORIZADA";
    case FiscalState::Cancelada:
      return "NFC-e CANCELADA";
    case FiscalState::CancelamentoPendenteConsulta:
      return "CANCELAMENTO: CONSULTAR SEFAZ";
    default:
      return {};
  }
}

// An authorised NFC-e, the one the authority may still cancel.
constexpr bool mayCancel(FiscalState state) { return state == FiscalState::Autorizada; }
// An authorised NFC-e, the one whose DANFE is printed as a fiscal document.
constexpr bool mayPrint(FiscalState state) { return state == FiscalState::Autorizada; }
// A document that stands as the authority left it: authorised, cancelled, or its
// cancellation waiting for a consultation (still authorised until it is settled).
constexpr bool isIssued(FiscalState state) {
  return state == FiscalState::Autorizada || state == FiscalState::Cancelada ||
         state == FiscalState::CancelamentoPendenteConsulta;
}

}  // namespace velmora
