#pragma once
// The status words of `sales.status` and `fiscal_inutilizacoes.status`, which have no state
// type of their own; two of them are the NFC-e's words (FiscalState's). The NFC-e and NF-e 55
// states' words are written by their types only (fiscal_state.h, nfe55_ledger_record.h).
// A stored word is never changed.
#include <string_view>

#include "app/store/fiscal_state.h"

namespace velmora::status_words {

// ---- `sales.status` ----
// A finished sale.
inline constexpr std::string_view kSaleCompleted = "concluida";
// A sale cancelled commercially (never deleted).
inline constexpr std::string_view kSaleCancelled = storedWord(FiscalState::Cancelada);

// ---- `fiscal_inutilizacoes.status` ----
// A request to void a range of numbers: recorded, before the authority's answer.
inline constexpr std::string_view kVoidingAwaitingAnswer = "aguardando_confirmacao";
// Voided, confirmed by the authority with its protocol.
inline constexpr std::string_view kVoidingDone = "inutilizada";
// Nothing reached the authority; the same range may be asked again on that row.
inline constexpr std::string_view kVoidingLocalFailure = "falha_local";
// An answer that did not confirm it: the numbers may have been voided.
inline constexpr std::string_view kVoidingPendingConsultation = storedWord(FiscalState::PendenteConsulta);

}  // namespace velmora::status_words
