#pragma once
// Status words the store keeps besides the NFC-e states of fiscal_state.h: the words of
// `sales.status` and of `fiscal_inutilizacoes.status`. C++ code that tests or writes one
// uses these names; a stored word is never changed.
#include <string_view>

namespace velmora::status_words {

// A finished sale.
inline constexpr std::string_view kSaleCompleted = "concluida";
// A sale cancelled commercially (never deleted).
inline constexpr std::string_view kSaleCancelled = "cancelada";

// A request to void a range of numbers: recorded, before the authority's answer.
inline constexpr std::string_view kVoidingAwaitingAnswer = "aguardando_confirmacao";
// Voided, confirmed by the authority with its protocol.
inline constexpr std::string_view kVoidingDone = "inutilizada";
// Nothing reached the authority; the same range may be asked again on that row.
inline constexpr std::string_view kVoidingLocalFailure = "falha_local";
// An answer that did not confirm it: the numbers may have been voided.
inline constexpr std::string_view kVoidingPendingConsultation = "pendente_consulta";

}  // namespace velmora::status_words
