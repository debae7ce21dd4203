/*
 * Checks the review rules three ways. A table gives, for every fiscal state, whether a request may
 * be archived, retried, restored or closed after cStat 217, and each answer is checked both on the
 * enum and on its stored word. Each column of a document trace is set in turn to show that it
 * blocks archiving. The list row's reading of numbers, text and the hidden flag is also tested.
 * The table test fails if it repeats a state or has a different count from kFiscalStates, so every
 * state added needs a row.
 */
#include "app/nfce/fiscal_review_rules.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;
using namespace velmora::fiscal_review;

namespace {

// Per state: what the review centre may do with a request that holds no document yet.
TEST(FiscalReviewRules, EachStateArchivesRetriesRestoresAndClosesAsTheTableSays) {
  // Columns follow the four rules checked below: archive, retry, restore, close after cStat 217.
  struct Case {
    FiscalState state;
    bool archivable, retryable, restorable, closable217;
  };
  using S = FiscalState;
  const Case table[] = {
      {S::ReciboNaoFiscal, true, true, false, false},
      {S::NaoSolicitada, true, true, false, false},
      {S::AguardandoPreparacao, true, true, false, false},
      {S::PendenteDados, true, true, false, false},
      {S::AguardandoMotorFiscal, true, true, false, false},
      {S::PreparandoAssinatura, true, true, false, false},
      {S::ErroPreparacao, true, true, false, false},
      {S::AssinadaSemEnvio, true, true, false, false},
      {S::AguardandoConexao, true, true, false, false},
      {S::ContingenciaPendente, true, true, false, false},
      {S::Transmitindo, false, true, false, false},
      {S::PendenteConsulta, false, true, false, true},
      {S::Autorizada, false, false, false, false},
      {S::Rejeitada, true, true, false, true},
      {S::Cancelada, false, false, false, false},
      {S::CancelamentoPendenteConsulta, true, true, false, false},
      {S::CancelamentoRejeitado, true, true, false, false},
      {S::RetiradaFila, false, false, true, false},
      {S::DispensadaRecibo, false, false, false, false},
      {S::RejeitadaEncerrada, true, false, false, false},
      {S::RetiradaFilaNumerada, true, false, false, false},
      {S::RetiradaFilaConsulta217, true, false, false, false},
      {S::RetiradaFilaOperadorSemEnvio, true, false, false, false},
      {S::RetiradaFilaOperadorPendenciaFiscal, true, false, false, false},
  };
  // Together with the set check after the loop, a table that repeats a state or differs in count
  // from kFiscalStates fails.
  ASSERT_EQ(std::size(table), std::size(kFiscalStates));
  std::set<FiscalState> seen;
  // A default trace is all false and zero, so mayArchive below depends on the state alone.
  const FiscalDocumentTrace none;
  for (const Case& c : table) {
    // Each failure is labelled with the stored word of its state.
    const std::string word = storedText(c.state);
    SCOPED_TRACE(word);
    seen.insert(c.state);
    EXPECT_EQ(archivableState(c.state), c.archivable);
    EXPECT_EQ(retryableState(c.state), c.retryable);
    EXPECT_EQ(restorableState(c.state), c.restorable);
    EXPECT_EQ(closableAfter217State(c.state), c.closable217);
    // The stored word gives the same answers.
    EXPECT_EQ(mayArchive(word, none), c.archivable);
    EXPECT_EQ(mayRetry(word), c.retryable);
    EXPECT_EQ(mayRestore(word), c.restorable);
    EXPECT_EQ(mayCloseAfter217(word), c.closable217);
  }
  EXPECT_EQ(seen.size(), std::size(kFiscalStates));
  // A word of no known state: the document alone decides archiving and retrying.
  EXPECT_TRUE(mayArchive("estado_novo", none));
  // An unknown word may be retried too, but restoring needs the known RetiradaFila.
  EXPECT_TRUE(mayRetry("estado_novo"));
  EXPECT_FALSE(mayRestore("estado_novo"));
  // A capitalised spelling is expected to name no state, so closing after cStat 217 is refused for
  // it.
  EXPECT_FALSE(mayCloseAfter217("Rejeitada"));
}

// Any trace of a document blocks archiving, whatever the state; the list's row knows
// only part of it.
TEST(FiscalReviewRules, AnyDocumentTraceBlocksArchiving) {
  // An empty xml or protocolo and a null access_key all count as absent, so this row holds no
  // document and its state is archivable.
  const Json clean = Json::parse(R"({"state":"pendente_dados","numero":null,"attempts":0,"xml":"","access_key":null,
                                     "protocolo":"","signed_at":null,"issued_at":null})");
  EXPECT_FALSE(holdsDocument(FiscalDocumentTrace::of(clean)));
  EXPECT_TRUE(mayArchive("pendente_dados", FiscalDocumentTrace::of(clean)));
  struct Case {
    const char* column;
    Json value;
    bool holds;  // counts as a document for restoring and the page's protection
  };
  // holds is false for protocolo, signed_at and issued_at. They block archiving but not
  // holdsDocument, which restoration and isProtected rely on.
  const Case cases[] = {
      {"numero", 7, true},
      {"attempts", 1, true},
      {"attempts", "x", true},
      {"xml", "<NFe/>", true},
      {"access_key", "3526", true},
      {"protocolo", "135", false},
      {"signed_at", "2026-03-11T09:00:00.000Z", false},
      {"issued_at", "2026-03-11T09:00:00.000Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // Each case starts from a copy of the clean row, so exactly one column differs from it.
    Json row = clean;
    row[c.column] = c.value;
    EXPECT_EQ(holdsDocument(FiscalDocumentTrace::of(row)), c.holds);
    EXPECT_FALSE(mayArchive("pendente_dados", FiscalDocumentTrace::of(row)));
  }

  // The list row reads only number, attempts, XML and key, so here canArchive turns on the right
  // given and on those fields.
  FiscalReviewRow row = FiscalReviewRow::from(clean);
  EXPECT_TRUE(canArchive(row, true));
  EXPECT_FALSE(canArchive(row, false));
  EXPECT_FALSE(isProtected(row));
  // Changing a field after from() changes what trace() reports, and one access key is enough to
  // protect the row.
  row.hasAccessKey = true;
  EXPECT_TRUE(isProtected(row));
  EXPECT_FALSE(canArchive(row, true));
}

// A null validated_at gives validated false. A non-null last_error gives hasError true and keeps
// its text.
TEST(FiscalReviewRules, ListRowReadsNumbersGivenAsTextAndHiddenOnlyAsOne) {
  const auto row = FiscalReviewRow::from(Json::parse(
      R"({"id":"q1","sale_id":"s1","sale_number":"12","total_cents":1750,"state":"retirada_fila",
          "validated_at":null,"last_error":"falha","attempts":null,"numero":null,"queue_hidden":1})"));
  EXPECT_EQ(row.saleNumber, 12);
  EXPECT_EQ(row.totalCents, 1750);
  EXPECT_FALSE(row.validated);
  EXPECT_TRUE(row.hasError);
  EXPECT_EQ(row.lastError, "falha");
  EXPECT_EQ(row.attempts, 0);
  EXPECT_TRUE(row.hidden);
  // Either a withdrawn state or the hidden flag is enough for archived.
  EXPECT_TRUE(archived(row));
  // Only 1 hides; 2 is read as not hidden.
  EXPECT_FALSE(FiscalReviewRow::from(Json::parse(R"({"queue_hidden":2})")).hidden);
  // A row with no queue_hidden key and a state that is not withdrawn is not archived.
  EXPECT_FALSE(archived(FiscalReviewRow::from(Json::parse(R"({"state":"pendente_dados"})"))));
}

}  // namespace
