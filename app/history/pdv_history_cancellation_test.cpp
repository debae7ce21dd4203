// The cancellation rules of the sale lists: the action of each sale row, the case of the
// fiscal prompt read from its request row, the right each case needs, the prompts' texts
// and the reason's length.
#include "app/history/pdv_history_cancellation.h"

#include <gtest/gtest.h>

#include "app/store/nfce_queue_record.h"

using namespace velmora;

TEST(SaleCancelKind, CancelledSalesGetNothingAndOnlyUnnumberedReceiptsTheNonFiscalPrompt) {
  // An explicit null number, which counts the same as a missing one.
  const Json null;
  struct Case {
    Json sale;
    PdvSaleCancelKind kind;
  };
  // Cancelled rows come first, in both fiscal forms. Then come the receipt statuses with and
  // without a null number.
  const std::vector<Case> cases = {
      {{{"status", "cancelada"}, {"fiscal_status", "recibo_nao_fiscal"}}, PdvSaleCancelKind::None},
      {{{"status", "cancelada"}, {"fiscal_status", "autorizada"}, {"nfce_number", 7}}, PdvSaleCancelKind::None},
      {{{"status", "concluida"}, {"fiscal_status", "recibo_nao_fiscal"}}, PdvSaleCancelKind::NonFiscal},
      {{{"status", "concluida"}, {"fiscal_status", "nao_solicitada"}, {"nfce_number", null}},
       PdvSaleCancelKind::NonFiscal},
      {{{"status", "concluida"}, {"fiscal_status", "dispensada_recibo"}}, PdvSaleCancelKind::NonFiscal},
      // A number makes any sale fiscal; so does any other fiscal status.
      {{{"status", "concluida"}, {"fiscal_status", "dispensada_recibo"}, {"nfce_number", 3}},
       PdvSaleCancelKind::Fiscal},
      {{{"status", "concluida"}, {"fiscal_status", "aguardando_preparacao"}}, PdvSaleCancelKind::Fiscal},
      {{{"status", "concluida"}}, PdvSaleCancelKind::Fiscal},
  };
  for (const Case& c : cases) EXPECT_EQ(pdvSaleCancelKind(c.sale), c.kind) << c.sale.dump();
}

TEST(FiscalCancelCase, RequestRowsMapToTheirCaseAndTheRightTheyNeed) {
  // The not-carried-out marker built around an error text, used below as the start of last_error.
  const std::string marked = nfce_queue::cancellationNotCarriedOutError("Prazo de cancelamento excedido.");
  using C = PdvFiscalCancelCase;
  struct Case {
    Json queue;
    std::optional<C> kind;
  };
  // Rows never tried, or closed with cstat 217, are withdrawn. The same signed row with one
  // attempt, or a closed rejection with cstat 539, gives no prompt.
  const std::vector<Case> cases = {
      {{{"state", "aguardando_preparacao"}, {"attempts", 0}}, C::Withdraw},
      {{{"state", "assinada_sem_envio"}, {"attempts", 0}, {"numero", 4}}, C::Withdraw},
      {{{"state", "rejeitada_encerrada"}, {"attempts", 1}, {"sefaz_cstat", "217"}}, C::Withdraw},
      {{{"state", "cancelamento_pendente_consulta"}, {"attempts", 1}, {"protocolo", "135"}}, C::Consult},
      {{{"state", "autorizada"}, {"attempts", 1}, {"protocolo", "135"}, {"last_error", marked}}, C::SaleOnly},
      {{{"state", "autorizada"}, {"attempts", 1}, {"protocolo", "135"}}, C::CancelAtSefaz},
      // The marker counts only at the start of the error.
      {{{"state", "autorizada"}, {"attempts", 1}, {"protocolo", "135"}, {"last_error", "x " + marked}},
       C::CancelAtSefaz},
      {{{"state", "cancelada"}, {"attempts", 1}, {"protocolo", "135"}, {"protocolo_cancelamento", "777"}},
       C::CouponCancelled},
      // In transit, or tried and not settled: no prompt.
      {{{"state", "transmitindo"}, {"attempts", 1}}, std::nullopt},
      {{{"state", "assinada_sem_envio"}, {"attempts", 1}, {"numero", 4}}, std::nullopt},
      {{{"state", "rejeitada_encerrada"}, {"attempts", 1}, {"sefaz_cstat", "539"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pdvFiscalCancelCase(c.queue), c.kind) << c.queue.dump();

  // Only the two cases that reach SEFAZ need the fiscal right.
  for (C kind : {C::Withdraw, C::Consult, C::SaleOnly, C::CancelAtSefaz, C::CouponCancelled})
    EXPECT_EQ(pdvFiscalCancelNeedsFiscalRight(kind), kind == C::Consult || kind == C::CancelAtSefaz);
}

TEST(CancelPrompts, TitlesConfirmationsAndTheClosedCashSentenceFirst) {
  // Only the number feeds the title, which becomes Cancelar venda #12?.
  const Json sale = {{"number", 12}};
  // Access answers with and without a closing time for the original cash session.
  const Json open = {{"original_cash_closed_at", nullptr}};
  const Json closed = {{"original_cash_closed_at", "2026-03-01T18:00:00.000Z"}};

  // The non-fiscal prompt has a one-line reason field and its own confirm and default reason.
  const PdvCancelPromptText plain = pdvNonFiscalCancelPrompt(sale, open);
  EXPECT_EQ(plain.title, "Cancelar venda #12?");
  EXPECT_EQ(plain.confirm, "Confirmar cancelamento");
  EXPECT_EQ(plain.reason, "CANCELAMENTO DE VENDA A PEDIDO DO OPERADOR");
  EXPECT_FALSE(plain.twoLines);
  EXPECT_TRUE(plain.text.starts_with("A venda será cancelada e o estoque devolvido."));
  // The closed cash sentence is prepended, and the rest of the text stays unchanged.
  EXPECT_EQ(pdvNonFiscalCancelPrompt(sale, closed).text,
            "Caixa fechado: o cancelamento administrativo será auditado sem alterar o fechamento. " + plain.text);

  using C = PdvFiscalCancelCase;
  struct Case {
    C kind;
    std::string title;
    std::string confirm;
    std::string first;
  };
  const std::vector<Case> cases = {
      {C::Withdraw, "Cancelar venda #12?", "Confirmar", "A solicitação fiscal será retirada da fila"},
      {C::Consult, "Consultar cancelamento na SEFAZ?", "Consultar SEFAZ",
       "Consultar a chave original sem reenviar o evento."},
      {C::SaleOnly, "Cancelar venda #12?", "Cancelar somente a venda", "O cancelamento fiscal não foi efetivado."},
      {C::CancelAtSefaz, "Cancelar venda #12?", "Confirmar", "Primeiro será solicitado o cancelamento fiscal."},
      {C::CouponCancelled, "Cancelar venda #12?", "Confirmar",
       "A NFC-e já está cancelada; somente a venda será estornada."},
  };
  const std::string stock = "O estoque será devolvido uma única vez.";
  for (const Case& c : cases) {
    // Names the case in any failure inside the loop.
    SCOPED_TRACE(c.title + " / " + c.confirm);
    // Each fiscal case is checked first with an open cash session.
    const PdvCancelPromptText prompt = pdvFiscalCancelPrompt(c.kind, sale, open);
    EXPECT_EQ(prompt.title, c.title);
    EXPECT_EQ(prompt.confirm, c.confirm);
    EXPECT_TRUE(prompt.text.starts_with(c.first)) << prompt.text;
    // In every case the common paragraph with the stock sentence follows a blank line.
    EXPECT_NE(prompt.text.find("\n\n" + stock), std::string::npos) << prompt.text;
    EXPECT_TRUE(prompt.twoLines);
    EXPECT_EQ(prompt.label, "Justificativa (15 a 255 caracteres)");
    // With a closed session, the common paragraph opens with the closed cash sentence instead.
    EXPECT_NE(pdvFiscalCancelPrompt(c.kind, sale, closed)
                  .text.find("\n\nCaixa original fechado: estorno administrativo registrado sem alterar o "
                             "fechamento. " +
                             stock),
              std::string::npos);
  }
}

TEST(CancelPrompts, FiscalReasonCountsTrimmedCharactersNotBytes) {
  const std::string refusal = "Informe justificativa de 15 a 255 caracteres.";
  struct Case {
    std::string reason;
    bool refused;
  };
  // Reasons around the 15-character limit, counted after trimming and in characters, not bytes.
  const std::vector<Case> cases = {
      {"", true},
      {"   curta demais   ", true},            // 12 characters once trimmed
      {"  çãoçãoçãoçãoçã  ", true},            // 14 characters, 28 bytes
      {"çãoçãoçãoçãoção", false},              // 15 characters
      {"Cliente desistiu da compra", false},
      {pdvFiscalCancelPrompt(PdvFiscalCancelCase::Withdraw, Json::object(), Json::object()).reason, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pdvFiscalCancelReasonRefusal(c.reason), c.refused ? std::optional(refusal) : std::nullopt) << c.reason;
}
