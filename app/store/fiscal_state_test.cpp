/*
 * Checks that each FiscalState has one fixed stored word and parses back from it, that near-miss
 * words parse to no state, and that label, cancel, print and issued answers match a small table.
 * States missing from that table must give an empty label and false everywhere. Both checks loop
 * over kFiscalStates, so a new state is tested as soon as it joins that array.
 */
#include "app/store/fiscal_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace velmora;

namespace {

TEST(FiscalState, EveryStateRoundTripsThroughItsStoredWord) {
  // The stored words, as the databases of every installation hold them.
  const std::pair<FiscalState, const char*> table[] = {
      {FiscalState::ReciboNaoFiscal, "recibo_nao_fiscal"},
      {FiscalState::NaoSolicitada, "nao_solicitada"},
      {FiscalState::AguardandoPreparacao, "aguardando_preparacao"},
      {FiscalState::PendenteDados, "pendente_dados"},
      {FiscalState::AguardandoMotorFiscal, "aguardando_motor_fiscal"},
      {FiscalState::PreparandoAssinatura, "preparando_assinatura"},
      {FiscalState::ErroPreparacao, "erro_preparacao"},
      {FiscalState::AssinadaSemEnvio, "assinada_sem_envio"},
      {FiscalState::AguardandoConexao, "aguardando_conexao"},
      {FiscalState::ContingenciaPendente, "contingencia_pendente"},
      {FiscalState::Transmitindo, "transmitindo"},
      {FiscalState::PendenteConsulta, "pendente_consulta"},
      {FiscalState::Autorizada, "autorizada"},
      {FiscalState::Rejeitada, "rejeitada"},
      {FiscalState::Cancelada, "cancelada"},
      {FiscalState::CancelamentoPendenteConsulta, "cancelamento_pendente_consulta"},
      {FiscalState::CancelamentoRejeitado, "cancelamento_rejeitado"},
      {FiscalState::RetiradaFila, "retirada_fila"},
      {FiscalState::DispensadaRecibo, "dispensada_recibo"},
      {FiscalState::RejeitadaEncerrada, "rejeitada_encerrada"},
      {FiscalState::RetiradaFilaNumerada, "retirada_fila_numerada"},
      {FiscalState::RetiradaFilaConsulta217, "retirada_fila_consulta_217"},
      {FiscalState::RetiradaFilaOperadorSemEnvio, "retirada_fila_operador_sem_envio"},
      {FiscalState::RetiradaFilaOperadorPendenciaFiscal, "retirada_fila_operador_pendencia_fiscal"},
  };
  // Tying the table's size to kFiscalStates makes a state added without its stored word fail here,
  // before any word is compared.
  ASSERT_EQ(std::size(table), std::size(kFiscalStates));
  std::set<FiscalState> seen;
  for (const auto& [state, word] : table) {
    SCOPED_TRACE(word);
    EXPECT_EQ(storedWord(state), word);
    // ASSERT rather than EXPECT because the next line dereferences the optional, which would be
    // undefined if parsing found no state.
    ASSERT_EQ(fiscalStateFromWord(word), state);
    EXPECT_EQ(storedText(*fiscalStateFromWord(word)), word);
    EXPECT_TRUE(isState(word, state));
    seen.insert(state);
  }
  // A state listed twice in the table would leave the set smaller than kFiscalStates, so with the
  // size check above each state appears exactly once.
  EXPECT_EQ(seen.size(), std::size(kFiscalStates));  // no state twice, none left out
}

TEST(FiscalState, UnknownWordsNameNoState) {
  // Parsing is exact: a capitalised word, a leading or trailing blank, a different ending, a bare
  // prefix or an unlisted word each give no state, as does the empty string.
  for (const char* word : {"", "Autorizada", " autorizada", "autorizada ", "autorizado", "retirada", "cancelamento",
                           "cancelamento_nao_efetivado", "inicio_transmissao", "null"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(fiscalStateFromWord(word).has_value());
  }
  // A known word compared against a different state is false.
  EXPECT_FALSE(isState("autorizada", FiscalState::Cancelada));
}

TEST(FiscalState, LabelsAndWhatTheOperatorMayDo) {
  // Only these states have a label of their own, and only an authorised NFC-e may be
  // cancelled or printed; every other state answers no.
  struct Row {
    FiscalState state;
    const char* label;
    bool cancel, print, issued;
  };
  const Row rows[] = {
      {FiscalState::Autorizada, "NFC-e AUTORIZADA", true, true, true},
      {FiscalState::Cancelada, "NFC-e CANCELADA", false, false, true},
      {FiscalState::CancelamentoPendenteConsulta, "CANCELAMENTO: CONSULTAR SEFAZ", false, false, true},
  };
  for (FiscalState state : kFiscalStates) {
    SCOPED_TRACE(storedText(state));
    // The default row stands for every state absent from `rows`: empty label and false for all
    // three questions.
    Row expected{state, "", false, false, false};
    for (const Row& row : rows)
      if (row.state == state) expected = row;
    EXPECT_EQ(operatorLabel(state), expected.label);
    EXPECT_EQ(mayCancel(state), expected.cancel);
    EXPECT_EQ(mayPrint(state), expected.print);
    // Issued stays true for a cancelled or cancellation-pending NFC-e, while cancel and print hold
    // only for Autorizada.
    EXPECT_EQ(isIssued(state), expected.issued);
  }
}

}  // namespace
