#pragma once
// The cancellation rules of the sale lists: which sale gets no cancel action, which gets
// the non-fiscal prompt and which the fiscal one; the case of the fiscal prompt read from
// the sale's NFC-e request, the right it needs, and the texts of both prompts.
#include <optional>
#include <string>

#include "app/common/json.h"

namespace velmora {

// What the cancel action of a sale row opens: nothing for a cancelled sale, the
// non-fiscal prompt for a sale without a numbered fiscal request, else the fiscal prompt.
enum class PdvSaleCancelKind { None, NonFiscal, Fiscal };
PdvSaleCancelKind pdvSaleCancelKind(const Json& sale);

// The cases of the fiscal prompt, in the order they are tested on the request row:
// withdrawal of a request never sent, consultation of a pending cancellation, the sale
// alone after a cancellation the authority did not carry out, the cancellation at SEFAZ
// of an authorised NFC-e, the sale of an NFC-e already cancelled.
enum class PdvFiscalCancelCase { Withdraw, Consult, SaleOnly, CancelAtSefaz, CouponCancelled };
// The case of a request row; nothing when the request is in transit or already tried.
std::optional<PdvFiscalCancelCase> pdvFiscalCancelCase(const Json& queue);
// Whether the case talks to SEFAZ and so needs `fiscal.cancel` besides `sales.cancel`.
bool pdvFiscalCancelNeedsFiscalRight(PdvFiscalCancelCase kind);

// The texts of a prompt: its title, the paragraphs, the reason field's label and first
// reason, the confirm button; `twoLines` for the fiscal prompt's reason field.
struct PdvCancelPromptText {
  std::string title;
  std::string text;
  std::string label;
  std::string reason;
  std::string confirm;
  bool twoLines = false;
};
// `access` is the store's answer on the cancellation (checkSaleCancellationAccess): a
// closed original cash session adds its sentence first.
PdvCancelPromptText pdvNonFiscalCancelPrompt(const Json& sale, const Json& access);
PdvCancelPromptText pdvFiscalCancelPrompt(PdvFiscalCancelCase kind, const Json& sale, const Json& access);

// The fiscal prompt's reason after its trimmed length: refused below 15 characters.
std::optional<std::string> pdvFiscalCancelReasonRefusal(const std::string& reason);

// The texts the prompts show outside their questions.
inline constexpr const char* kPdvSaleCancelTitle = "Cancelar venda";
inline constexpr const char* kPdvFiscalCancelTitle = "Cancelar NFC-e/venda";
inline constexpr const char* kPdvNonFiscalCancelRefused = "Sem autoridade sales.cancel.";
inline constexpr const char* kPdvFiscalCancelRefused = "Sem permissão para cancelar vendas.";
inline constexpr const char* kPdvFiscalRightRefused = "Sem permissão de cancelamento fiscal.";
inline constexpr const char* kPdvFiscalRequestMissing = "Solicitação fiscal não encontrada.";
inline constexpr const char* kPdvFiscalRequestBusy =
    "A solicitação fiscal já teve tentativa ou está sendo processada. Consulte a chave na Fila Fiscal antes de "
    "cancelar a venda.";
inline constexpr const char* kPdvSaleCancelled = "Venda cancelada, estoque estornado e histórico preservado.";

}  // namespace velmora
