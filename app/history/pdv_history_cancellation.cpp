// The cancellation rules of the sale lists and the texts of their prompts.
#include "app/history/pdv_history_cancellation.h"

#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/store/fiscal_state.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// An absent key reads as null here as well, so a sale without nfce_number counts as having no
// number.
bool nullAt(const Json& row, const char* key) { return jsonField(row, key).is_null(); }

std::string numberOf(const Json& sale) { return std::to_string(jsonFieldInteger(sale, "number")); }

std::string saleTitle(const Json& sale) { return "Cancelar venda #" + numberOf(sale) + "?"; }

}  // namespace

// A cancelled sale gets no action whatever its fiscal state; only after that check is the fiscal
// split made.
PdvSaleCancelKind pdvSaleCancelKind(const Json& sale) {
  if (jsonFieldText(sale, "status") == status_words::kSaleCancelled) return PdvSaleCancelKind::None;
  // Both conditions are needed. A dispensada_recibo sale with nfce_number 3 is fiscal, and so is a
  // sale without any fiscal_status.
  const bool nonFiscal = nullAt(sale, "nfce_number") && nfce_queue::receiptOnly(jsonFieldText(sale, "fiscal_status"));
  return nonFiscal ? PdvSaleCancelKind::NonFiscal : PdvSaleCancelKind::Fiscal;
}

std::optional<PdvFiscalCancelCase> pdvFiscalCancelCase(const Json& queue) {
  const std::string state = jsonFieldText(queue, "state");
  // The withdrawal test runs before any state test, so it decides first, even for a closed
  // rejection such as rejeitada_encerrada with cstat 217.
  if (nfce_queue::mayWithdrawForSaleCancellation(queue)) return PdvFiscalCancelCase::Withdraw;
  if (state == storedWord(FiscalState::CancelamentoPendenteConsulta)) return PdvFiscalCancelCase::Consult;
  // An authorised NFC-e whose last error starts with the not-carried-out marker offers the sale
  // alone. Otherwise the cancellation goes to SEFAZ.
  if (state == storedWord(FiscalState::Autorizada))
    return nfce_queue::cancellationNotCarriedOut(queue) ? PdvFiscalCancelCase::SaleOnly
                                                        : PdvFiscalCancelCase::CancelAtSefaz;
  if (state == storedWord(FiscalState::Cancelada)) return PdvFiscalCancelCase::CouponCancelled;
  // Any other state, such as transmitindo, gives no prompt.
  return std::nullopt;
}

bool pdvFiscalCancelNeedsFiscalRight(PdvFiscalCancelCase kind) {
  return kind == PdvFiscalCancelCase::Consult || kind == PdvFiscalCancelCase::CancelAtSefaz;
}

PdvCancelPromptText pdvNonFiscalCancelPrompt(const Json& sale, const Json& access) {
  PdvCancelPromptText prompt;
  prompt.title = saleTitle(sale);
  // When original_cash_closed_at holds any non-null value, the closed cash sentence comes first,
  // and the common text follows its trailing space.
  if (!nullAt(access, "original_cash_closed_at"))
    prompt.text = "Caixa fechado: o cancelamento administrativo será auditado sem alterar o fechamento. ";
  prompt.text +=
      "A venda será cancelada e o estoque devolvido. O recebimento original ficará preservado para auditoria e não "
      "será considerado nas somas das vendas. Confira a devolução ao cliente; o reembolso não é automático.";
  prompt.label = "Justificativa";
  prompt.reason = "CANCELAMENTO DE VENDA A PEDIDO DO OPERADOR";
  prompt.confirm = "Confirmar cancelamento";
  prompt.twoLines = false;
  return prompt;
}

PdvCancelPromptText pdvFiscalCancelPrompt(PdvFiscalCancelCase kind, const Json& sale, const Json& access) {
  PdvCancelPromptText prompt;
  prompt.title = saleTitle(sale);
  // Confirm starts as Confirmar. Consult replaces both the title and the confirm, and SaleOnly
  // only the confirm.
  prompt.confirm = "Confirmar";
  std::string first;
  switch (kind) {
    case PdvFiscalCancelCase::Withdraw:
      first =
          "A solicitação fiscal será retirada da fila e a venda estornada. Se houver número reservado, ele será "
          "preservado para regularização fiscal.";
      break;
    case PdvFiscalCancelCase::Consult:
      prompt.title = "Consultar cancelamento na SEFAZ?";
      first = "Consultar a chave original sem reenviar o evento.";
      prompt.confirm = "Consultar SEFAZ";
      break;
    case PdvFiscalCancelCase::SaleOnly:
      first =
          "O cancelamento fiscal não foi efetivado. A NFC-e permanecerá AUTORIZADA; será estornada apenas a venda. "
          "Será necessário regularizar a operação fiscal com a contabilidade.";
      prompt.confirm = "Cancelar somente a venda";
      break;
    case PdvFiscalCancelCase::CancelAtSefaz:
      first = "Primeiro será solicitado o cancelamento fiscal. Depois será estornada a venda.";
      break;
    case PdvFiscalCancelCase::CouponCancelled:
      first = "A NFC-e já está cancelada; somente a venda será estornada.";
      break;
  }
  std::string second;
  // The closed cash sentence opens the second paragraph, after the case's own paragraph.
  if (!nullAt(access, "original_cash_closed_at"))
    second = "Caixa original fechado: estorno administrativo registrado sem alterar o fechamento. ";
  second +=
      "O estoque será devolvido uma única vez. Os pagamentos serão preservados para auditoria. Confira a devolução "
      "ao cliente; o reembolso não é automático.";
  // A blank line separates the case paragraph from the common one about stock and payments.
  prompt.text = first + "\n\n" + second;
  prompt.label = "Justificativa (15 a 255 caracteres)";
  // This prefilled reason is long enough to pass the 15-character check below.
  prompt.reason = "CANCELAMENTO SOLICITADO PELO CLIENTE ANTES DA SAIDA DA MERCADORIA";
  prompt.twoLines = true;
  return prompt;
}

std::optional<std::string> pdvFiscalCancelReasonRefusal(const std::string& reason) {
  // The reason is trimmed first, then counted in characters rather than bytes: 14 two-byte
  // characters are refused, while 15 pass.
  if (text::charCount(text::trim(reason)) < 15) return "Informe justificativa de 15 a 255 caracteres.";
  return std::nullopt;
}

}  // namespace velmora
