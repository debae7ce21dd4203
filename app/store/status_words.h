#pragma once
// Every status word the store keeps, the one place they are written: the NFC-e states
// (`fiscal_queue.state`, the `sales.fiscal_status` mirror, `fiscal_audit.state`; the
// FiscalState of fiscal_state.h), the NF-e 55 ledger's states (`pdv_nfe55_ledger.state`;
// the Nfe55LedgerState of nfe55_ledger_record.h), `sales.status` and
// `fiscal_inutilizacoes.status`. The state types take their words from here; C++ code
// that tests or writes one uses the types or these names. A stored word is never changed.
#include <string_view>

namespace velmora::status_words {

// ---- the states of an NFC-e and of an NF-e 55 (several words serve both) ----
inline constexpr std::string_view kReciboNaoFiscal = "recibo_nao_fiscal";
inline constexpr std::string_view kNaoSolicitada = "nao_solicitada";
inline constexpr std::string_view kAguardandoPreparacao = "aguardando_preparacao";
inline constexpr std::string_view kPendenteDados = "pendente_dados";
inline constexpr std::string_view kAguardandoMotorFiscal = "aguardando_motor_fiscal";
inline constexpr std::string_view kPreparandoAssinatura = "preparando_assinatura";
inline constexpr std::string_view kReservada = "reservada";
inline constexpr std::string_view kErroPreparacao = "erro_preparacao";
inline constexpr std::string_view kAssinadaSemEnvio = "assinada_sem_envio";
inline constexpr std::string_view kAguardandoConexao = "aguardando_conexao";
inline constexpr std::string_view kContingenciaPendente = "contingencia_pendente";
inline constexpr std::string_view kTransmitindo = "transmitindo";
inline constexpr std::string_view kPendenteConsulta = "pendente_consulta";
inline constexpr std::string_view kAutorizada = "autorizada";
inline constexpr std::string_view kRejeitada = "rejeitada";
inline constexpr std::string_view kCancelamentoEmAndamento = "cancelamento_em_andamento";
inline constexpr std::string_view kCancelada = "cancelada";
inline constexpr std::string_view kCancelamentoPendenteConsulta = "cancelamento_pendente_consulta";
inline constexpr std::string_view kCancelamentoRejeitado = "cancelamento_rejeitado";
inline constexpr std::string_view kRetiradaFila = "retirada_fila";
inline constexpr std::string_view kDispensadaRecibo = "dispensada_recibo";
inline constexpr std::string_view kRejeitadaEncerrada = "rejeitada_encerrada";
inline constexpr std::string_view kRetiradaFilaNumerada = "retirada_fila_numerada";
inline constexpr std::string_view kRetiradaFilaConsulta217 = "retirada_fila_consulta_217";
inline constexpr std::string_view kRetiradaFilaOperadorSemEnvio = "retirada_fila_operador_sem_envio";
inline constexpr std::string_view kRetiradaFilaOperadorPendenciaFiscal = "retirada_fila_operador_pendencia_fiscal";

// ---- `sales.status` ----
// A finished sale.
inline constexpr std::string_view kSaleCompleted = "concluida";
// A sale cancelled commercially (never deleted).
inline constexpr std::string_view kSaleCancelled = kCancelada;

// ---- `fiscal_inutilizacoes.status` ----
// A request to void a range of numbers: recorded, before the authority's answer.
inline constexpr std::string_view kVoidingAwaitingAnswer = "aguardando_confirmacao";
// Voided, confirmed by the authority with its protocol.
inline constexpr std::string_view kVoidingDone = "inutilizada";
// Nothing reached the authority; the same range may be asked again on that row.
inline constexpr std::string_view kVoidingLocalFailure = "falha_local";
// An answer that did not confirm it: the numbers may have been voided.
inline constexpr std::string_view kVoidingPendingConsultation = kPendenteConsulta;

}  // namespace velmora::status_words
