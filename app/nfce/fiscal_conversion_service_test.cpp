/*
 * Exercises the conversion through requestToday on a store fixture whose manual clock sets the
 * current instant. One test puts the process zone in Tokyo and checks the Brasília day boundary at
 * 03:00 UTC, along with the queue state, the sale's fiscal status and the audit detail, and that a
 * repeat request is refused. The other test checks that an archived queue row is reused, and that
 * a hidden row, a sale without items, an unreadable creation time and an unknown id are refused.
 * After each refusal, fiscalContents must be unchanged.
 */
#include "app/nfce/fiscal_conversion_service.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/nfce/nfce_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora::nfce_testing {
namespace {

using testkit::failure;

class FiscalConversionTest : public NfceStoreTest {
 protected:
  SorvaneFiscalConversionService conversion{store()};
};

TEST_F(FiscalConversionTest, TheBrasiliaDayEndsAtThreeUtcWhateverTheLocalZone) {
  // The till's own zone plays no part.
  struct ZoneReset {
    // ZoneReset is declared before the guard, so it is destroyed after the guard and re-reads the
    // restored TZ.
    ~ZoneReset() { tzset(); }
  } reset;  // runs after the guard below has put TZ back
  testkit::EnvGuard zone("TZ", "Asia/Tokyo");
  tzset();
  // Two identical sales are used because converting one blocks any later request for it, so the
  // out-of-day refusal needs its own sale.
  const std::string late = sale(nullptr, {{"created_at", "2026-03-11T02:30:00.000Z"}});
  const std::string later = sale(nullptr, {{"created_at", "2026-03-11T02:30:00.000Z"}});
  // 03:00Z is already the next civil day in Brasília, so the sale created at 02:30Z is out of day.
  manual.set(at("2026-03-11T03:00:00.000Z"));
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] { conversion.requestToday(admin, later); }),
            "Venda fora do dia fiscal atual de Brasilia. Consulte a situacao fiscal antes de emitir.");
  EXPECT_EQ(fiscalContents(), before);

  // One second earlier, the same sale time still falls on the current Brasília day.
  manual.set(at("2026-03-11T02:59:59.000Z"));
  conversion.requestToday(admin, late);
  const Json r = row(late);
  EXPECT_EQ(r["state"], "aguardando_preparacao");
  EXPECT_EQ(r["attempts"], 0);
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {late}), "aguardando_preparacao");
  EXPECT_EQ(value("SELECT detail FROM fiscal_audit WHERE queue_id=?", {r["id"]}),
            "Venda do dia convertida mediante confirmacao expressa do operador. Dados comerciais originais "
            "preservados.");
  // After conversion the sale's fiscal status has changed, so it is refused, and the audit count
  // stays at one.
  EXPECT_EQ(failure([&] { conversion.requestToday(admin, late); }),
            "Venda cancelada ou com solicitacao fiscal anterior. Nao foi criada uma nova NFC-e.");
  EXPECT_EQ(auditCount(late), 1);
}

TEST_F(FiscalConversionTest, AnArchivedRequestIsReusedOnlyWhenVisibleAndUntouched) {
  const std::string archived = sale({{"state", "dispensada_recibo"}, {"queue_hidden", 0}});
  const std::string hidden = sale({{"state", "dispensada_recibo"}, {"queue_hidden", 1}});
  const std::string noItems = sale(nullptr);
  const std::string unreadable = sale(nullptr, {{"created_at", "ontem"}});
  // Resetting fiscal_status lets these two sales, which already have queue rows, pass the status
  // check and reach the reuse rules.
  for (const auto& id : {archived, hidden})
    store().database().run("UPDATE sales SET fiscal_status='recibo_nao_fiscal' WHERE id=?", {id});
  store().database().run("DELETE FROM sale_items WHERE sale_id=?", {noItems});

  conversion.requestToday(admin, archived);
  // The conversion keeps the archived row's id, so no second queue row is created.
  EXPECT_EQ(row(archived)["id"], queueOf(archived));
  EXPECT_EQ(row(archived)["state"], "aguardando_preparacao");
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] { conversion.requestToday(admin, hidden); }),
            "Documento fiscal ja registrado ou com tentativa anterior. A conversao automatica foi bloqueada.");
  EXPECT_EQ(failure([&] { conversion.requestToday(admin, noItems); }), "Venda sem itens fiscais.");
  EXPECT_EQ(failure([&] { conversion.requestToday(admin, unreadable); }),
            "Venda fora do dia fiscal atual de Brasilia. Consulte a situacao fiscal antes de emitir.");
  EXPECT_EQ(failure([&] { conversion.requestToday(admin, "nenhuma"); }), "Venda nao encontrada.");
  // None of the four refusals wrote anything.
  EXPECT_EQ(fiscalContents(), before);
}

}  // namespace
}  // namespace velmora::nfce_testing
