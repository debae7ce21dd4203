/*
 * Exercises SaleCancellationStore through the access rule, the commercial cancellation of sales
 * whose fiscal request never left, the NFC-e cancellation event (begin, pending answer,
 * confirmation, refusal) and the commercial cancellation that follows it, input checks that run
 * before the database is opened, and post-closing totals. Each fixture sells through
 * PdvSaleService and then rewrites fiscal_queue and sales with SQL to put a sale into the fiscal
 * state under test. The tests read "(ok)" from failure() as a call that completed, and compare
 * contents() snapshots to prove that a refused call wrote nothing. The last part drives the same
 * steps through pdvctl commands and kills the process at each statement event to check that a step
 * commits all of its writes or none.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

#include "app/common/app_error.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/store/sale_cancellation_store.h"
#include "app/store/item_removal_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

// Access key of the NFC-e that authorizedSale() builds; a cancellation answer carrying any other
// key is not applied to that row.
const std::string kKey = "35250311222333000181650010000000011000000015";  // 44 digits
// Authorisation protocol stored on the authorised queue row; it is also passed as a well-formed
// cancellation protocol where the call must fail for another reason.
const std::string kProtocol = "135250000123456";
// Refusal that cancelNonFiscalSale gives when the queue row may have reached the authority; the
// tests compare it byte for byte.
const std::string kRefusedWithdrawal =
    "Venda com solicitação fiscal. Consulte e cancele o documento na SEFAZ antes de cancelar a venda. Nada foi "
    "alterado.";
// Refusal for a sale of another operator or of a closed cash session when the actor lacks the
// admin rights.
const std::string kOtherOperator =
    "Somente administrador com permissão pode cancelar venda de outro operador ou de caixa fechado.";

// The expected key lists below are not alphabetical, so comparing them relies on Json iterating
// keys in the order they were written.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Seeds two products, grants sales.cancel to the cashier and opens a cash session as the cashier,
// so that every sale in a test starts in that open session.
class Cancellations : public SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    // Prices 2500 and 899 make the standard sale total 2500 + 2 × 899 = 4298 cents, the figure the
    // audit and totals checks expect.
    product("arroz", "Arroz 5kg", 2500, 10);
    product("feijao", "Feijão", 899, 50);
    // Only the cashier gets an explicit permission row; the access test later deletes every row to
    // show that the permission check runs before the operator rule.
    store().database().run(
        "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES "
        "(?, 'sales.cancel', 1, '2025-01-01T00:00:00.000Z')",
        {cashier});
    // The session belongs to the cashier, so a sale made by admin in it is "another operator's"
    // sale from the cashier's point of view.
    CashStore(store()).openCash(cashier, 1000);
  }

  // Sells one arroz and two feijão; returns the sale's id.
  std::string sell(const std::string& operatorId = "", bool fiscal = false, const std::string& method = "dinheiro") {
    // An empty operatorId stands for the cashier. finalize returns the sale number, and the id is
    // looked up by that number because the other helpers and the store calls take ids.
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{"arroz", 1}, {"feijao", 2}}, fiscal,
                                         operatorId.empty() ? cashier : operatorId, method, std::nullopt);
    // Sale numbers are unique here, so this lookup finds exactly the new sale.
    return value("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
  }
  // The sale's queue row as an authorised NFC-e (transmitted once, number 1, series 1).
  std::string authorizedSale() {
    // Sold by admin as fiscal so that a queue row exists; the row is then forced to an authorised
    // state with one attempt, numero 1 and kKey.
    const std::string sale = sell(admin, true);
    // Every test that calls this helper makes exactly one such sale, which keeps kKey and numero 1
    // from being shared between rows.
    store().database().run(
        "UPDATE fiscal_queue SET state='autorizada', protocolo=?, access_key=?, numero=1, serie=1, ambiente=2, "
        "attempts=1, xml='<nfe/>', signed_at='2025-03-01T12:00:00.000Z', issued_at='2025-03-01T12:00:00.000Z' "
        "WHERE sale_id=?",
        {kProtocol, kKey, sale});
    // The sale's own fiscal_status is set as well, so the queue row and the sale agree as they
    // would after a real authorisation.
    store().database().run("UPDATE sales SET fiscal_status='autorizada' WHERE id=?", {sale});
    return sale;
  }
  Json queue(const std::string& sale) {
    // Dereferences the result, so it is only called for sales that have a queue row.
    return *store().database().queryOne("SELECT * FROM fiscal_queue WHERE sale_id=?", {sale});
  }
  // Dereferences the result, so the id must name an existing sale.
  Json sale(const std::string& id) { return *store().database().queryOne("SELECT * FROM sales WHERE id=?", {id}); }
  int64_t count(const std::string& sql, const sqlite::Params& params = {}) { return value(sql, params).get<int64_t>(); }
  // Reads the details of a single audit row for the action; tests call it only where one row with
  // that action exists.
  Json auditDetails(const std::string& action) {
    return Json::parse(value("SELECT details FROM audit_log WHERE action=?", {action}).get<std::string>());
  }
  // Closes the current session as admin with zero counted cash, so later cancellations fall "after
  // the closing".
  void closeCash() { CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 0}}); }
};

}  // namespace

TEST_F(Cancellations, AccessRuleOfOperatorSaleAndSession) {
  // Both sales sit in the cashier's open session; only the seller differs.
  const std::string own = sell(cashier), admins = sell(admin);
  // While the session is open the access result names its operator and has a null closed_at.
  EXPECT_EQ(SaleCancellationStore(store()).checkSaleCancellationAccess(cashier, own)["original_cash_operator_id"],
            cashier);
  EXPECT_EQ(SaleCancellationStore(store()).checkSaleCancellationAccess(cashier, own)["original_cash_closed_at"],
            nullptr);
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).checkSaleCancellationAccess(cashier, admins); }),
            kOtherOperator);
  // An unknown sale id and a missing session share this one message.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).checkSaleCancellationAccess(cashier, "nenhuma"); }),
            "Venda ou caixa original não encontrado.");
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).checkSaleCancellationAccess(admin, admins); }), "(ok)");

  // Once the session is closed the cashier is refused even for his own sale.
  closeCash();
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).checkSaleCancellationAccess(cashier, own); }), kOtherOperator);
  // Snapshot taken so the refused cancellation can be shown to write nothing.
  const std::string before = contents();
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cliente desistiu", own); }),
            kOtherOperator);
  EXPECT_EQ(contents(), before);

  // Admin may cancel both sales after the closing; a second cancellation of the same sale is
  // refused as already cancelled.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cliente desistiu", own); }),
            "(ok)");
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cliente desistiu", admins); }),
            "(ok)");
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cliente desistiu", own); }),
            "Venda já cancelada ou não concluída.");
  // The access check itself rejects a sale that is already cancelled, before any write is
  // attempted.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).checkSaleCancellationAccess(admin, admins); }),
            "Venda já cancelada ou não concluída.");

  // Without the permission the cashier is refused by the permission check itself.
  store().database().run("DELETE FROM operator_permissions");
  // A new session is needed because the previous one was closed; the third sale then belongs to an
  // open session of the cashier.
  CashStore(store()).openCash(cashier, 0);
  const std::string third = sell(cashier);
  // This message differs from kOtherOperator, which shows that the missing permission is caught
  // before the operator and session rule.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).checkSaleCancellationAccess(cashier, third); }),
            "Acesso negado: Cancelar vendas.");
}

TEST_F(Cancellations, NonFiscalCancellationWithdrawsTheUnsentRequestReturnsStockAndKeepsPayments) {
  // Fiscal sale whose queue row is left untouched, so the request has never been sent and may be
  // withdrawn.
  const std::string id = sell(cashier, true);
  // The reason is trimmed before its length is checked: "  1234567  " has 7 characters left and is
  // refused, while the 8 characters of "  12345678  " pass.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "  1234567  ", id); }),
            "Justificativa precisa ter 8 caracteres.");
  ASSERT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "  12345678  ", id); }), "(ok)");

  // The request is archived rather than deleted: hidden by the cancelling operator, with the
  // trimmed reason on the row and in last_error.
  const Json row = queue(id);
  EXPECT_EQ(row["state"], "retirada_fila");
  EXPECT_EQ(row["queue_hidden"], 1);
  EXPECT_EQ(row["queue_hidden_by"], cashier);
  EXPECT_EQ(row["queue_hidden_reason"], "12345678");
  EXPECT_EQ(row["last_error"], "Solicitação arquivada por cancelamento da venda: 12345678");
  EXPECT_EQ(sale(id)["status"], "cancelada");
  // The sale's fiscal_status follows the queue row's new state.
  EXPECT_EQ(sale(id)["fiscal_status"], "retirada_fila");
  EXPECT_EQ(
      Json(rows("SELECT state, detail FROM fiscal_audit")),
      (Json{{{"state", "retirada_fila"}, {"detail", "Venda cancelada; solicitação fiscal arquivada. 12345678"}}}));
  // One positive move per sold item, carrying the sale number, returns the stock.
  EXPECT_EQ(Json(rows("SELECT product_id, quantity, description FROM stock_moves WHERE quantity>0 ORDER BY rowid")),
            (Json{{{"product_id", "arroz"}, {"quantity", 1.0}, {"description", "Estorno venda #1 (cancelada)"}},
                  {{"product_id", "feijao"}, {"quantity", 2.0}, {"description", "Estorno venda #1 (cancelada)"}}}));
  // The sale took 1 and 2 units; after the reversal the stock is back to the seeded 10 and 50.
  EXPECT_EQ(Json(rows("SELECT id, stock FROM products ORDER BY id")),
            (Json{{{"id", "arroz"}, {"stock", 10.0}}, {{"id", "feijao"}, {"stock", 50.0}}}));
  // The payment row survives, so the money side stays visible for audit and is not refunded.
  EXPECT_EQ(count("SELECT count(*) FROM payments WHERE sale_id=?", {id}), 1);

  // The audit record must carry these keys in exactly this order.
  const Json details = auditDetails("sale.cancel_non_fiscal");
  EXPECT_EQ(
      keysOf(details),
      (std::vector<std::string>{"sale_id", "number", "cash_id", "original_cash_operator_id",
                                "original_sale_operator_id", "original_cash_closed_at", "after_cash_closing",
                                "sale_total_cents", "original_payments", "financial_refund_not_performed_automatically",
                                "closing_record_preserved", "reason", "payments_kept_for_audit", "stock_reversed"}));
  EXPECT_EQ(details["sale_id"], id);
  EXPECT_EQ(details["number"], 1);
  EXPECT_EQ(details["after_cash_closing"], false);
  EXPECT_EQ(details["original_cash_closed_at"], nullptr);
  // 4298 = 2500 + 2 × 899, the whole sale.
  EXPECT_EQ(details["sale_total_cents"], 4298);
  EXPECT_EQ(details["original_payments"], (Json{{"dinheiro", 4298}}));
}

// Calls the static predicate directly on queue rows built as Json, so each rule is checked apart
// from the database.
TEST_F(Cancellations, WithdrawalTestRules) {
  struct Case {
    const char* name;
    Json row;
    bool withdrawable;
  };
  // Baseline of a row that was never numbered, signed, issued or transmitted; every case starts
  // from it.
  const Json unsent = {{"state", "aguardando_preparacao"},
                       {"attempts", 0},
                       {"numero", nullptr},
                       {"xml", nullptr},
                       {"access_key", nullptr},
                       {"signed_at", nullptr},
                       {"issued_at", nullptr}};
  // Copies the baseline and overrides or adds only the given keys.
  auto with = [&](Json changes) {
    Json row = unsent;
    for (auto& [key, v] : changes.items()) row[key] = v;
    return row;
  };
  // The table shows these rules: empty strings count as null; a missing attempts counts as none,
  // while attempts equal to 1 as an integer, real or text refuses; any protocol refuses; the 217
  // states are withdrawable only with sefaz_cstat "217" and no protocol; a numbered row is
  // accepted only in assinada_sem_envio or erro_preparacao, even with xml; an unnumbered row is
  // refused in an unknown state or with xml, a key, signed_at or issued_at.
  const std::vector<Case> cases = {
      {"unsent", unsent, true},
      {"empty texts count as none", with({{"xml", ""}, {"access_key", ""}}), true},
      {"each unnumbered state", with({{"state", "pendente_dados"}}), true},
      {"retirada_fila again", with({{"state", "retirada_fila"}}), true},
      {"attempts missing",
       [&] {
         // The attempts key is removed entirely, not set to null, to cover rows that lack the
         // column.
         Json r = unsent;
         r.erase("attempts");
         return r;
       }(),
       true},
      {"protocol", with({{"protocolo", "1"}}), false},
      {"cancellation protocol", with({{"protocolo_cancelamento", "1"}}), false},
      {"transmitted once", with({{"attempts", 1}}), false},
      {"attempts as a real", with({{"attempts", 1.0}}), false},
      {"attempts as text", with({{"attempts", "1"}}), false},
      {"transmitted once, rejected", with({{"attempts", 1}, {"state", "rejeitada"}}), false},
      {"consultation 217", with({{"attempts", 1}, {"state", "retirada_fila_consulta_217"}, {"sefaz_cstat", "217"}}),
       true},
      {"217 state without its cStat", with({{"attempts", 1}, {"state", "retirada_fila_consulta_217"}}), false},
      {"rejection closed after 217", with({{"attempts", 1}, {"state", "rejeitada_encerrada"}, {"sefaz_cstat", "217"}}),
       true},
      {"rejection closed otherwise", with({{"attempts", 1}, {"state", "rejeitada_encerrada"}, {"sefaz_cstat", "539"}}),
       false},
      {"217 but authorised", with({{"state", "rejeitada_encerrada"}, {"sefaz_cstat", "217"}, {"protocolo", "9"}}),
       false},
      {"numbered, signed unsent", with({{"numero", 7}, {"state", "assinada_sem_envio"}, {"xml", "<x/>"}}), true},
      {"numbered, erro_preparacao", with({{"numero", 7}, {"state", "erro_preparacao"}}), true},
      {"numbered, preparando_assinatura", with({{"numero", 7}, {"state", "preparando_assinatura"}}), false},
      {"numbered, aguardando_preparacao", with({{"numero", 7}}), false},
      {"unnumbered, unknown state", with({{"state", "transmitindo"}}), false},
      {"unnumbered with xml", with({{"xml", "<x/>"}}), false},
      {"unnumbered with key", with({{"access_key", kKey}}), false},
      {"unnumbered, signed", with({{"signed_at", "2025-03-01T12:00:00Z"}}), false},
      {"unnumbered, issued", with({{"issued_at", "2025-03-01T12:00:00Z"}}), false},
  };
  // The case name is streamed so a failing row can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(SaleCancellationStore::canWithdrawUnsentForSaleCancellation(c.row), c.withdrawable) << c.name;
}

TEST_F(Cancellations, RequestsThatMayHaveReachedTheAuthorityAreNeverWithdrawn) {
  // Each change is a state in which the request may have reached the authority; a fresh sale is
  // made for every change so the cases cannot affect one another.
  for (const char* change : {"attempts=1", "attempts=1, state='rejeitada'", "numero=5, state='preparando_assinatura'",
                             "attempts=1, state='retirada_fila_consulta_217'"}) {
    SCOPED_TRACE(change);
    const std::string id = sell(cashier, true);
    // The change is a fixed literal from the list above, joined into the UPDATE text.
    store().database().run(std::string("UPDATE fiscal_queue SET ") + change + " WHERE sale_id=?", {id});
    const std::string before = contents();
    EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cliente desistiu", id); }),
              kRefusedWithdrawal);
    EXPECT_EQ(contents(), before);
  }

  // A sale without a queue row whose own status is fiscal.
  const std::string plain = sell(cashier);
  store().database().run("UPDATE sales SET fiscal_status='autorizada' WHERE id=?", {plain});
  const std::string before = contents();
  // With no queue row the refusal comes from the sale's own fiscal_status and uses a different
  // message from kRefusedWithdrawal.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cliente desistiu", plain); }),
            "Situação fiscal não permite cancelamento comercial direto.");
  EXPECT_EQ(contents(), before);
}

TEST_F(Cancellations, ASaleWhoseReceiptReplacedTheNfceIsCancelledAsNonFiscal) {
  // Marked "dispensada_recibo" by its request, or only by the sale's own status: both are
  // sales without a document, as the history offers them.
  const std::string archived = sell(cashier, true);
  // The request was replaced by a receipt, and the sale carries a receipt status of its own.
  store().database().run("UPDATE fiscal_queue SET state='dispensada_recibo' WHERE sale_id=?", {archived});
  store().database().run("UPDATE sales SET fiscal_status='recibo_nao_fiscal' WHERE id=?", {archived});
  const std::string bare = sell(cashier);
  // This sale has only the status; no queue row exists, as the next line asserts.
  store().database().run("UPDATE sales SET fiscal_status='dispensada_recibo' WHERE id=?", {bare});
  ASSERT_EQ(count("SELECT count(*) FROM fiscal_queue WHERE sale_id=?", {bare}), 0);

  ASSERT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cliente desistiu", archived); }),
            "(ok)");
  // A sale with a queue row is archived like any unsent request, and its fiscal_status follows the
  // row.
  EXPECT_EQ(queue(archived)["state"], "retirada_fila");
  EXPECT_EQ(sale(archived)["fiscal_status"], "retirada_fila");
  ASSERT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cliente desistiu", bare); }),
            "(ok)");
  EXPECT_EQ(sale(bare)["status"], "cancelada");
  // Without a queue row the sale keeps its fiscal_status and only its commercial status changes.
  EXPECT_EQ(sale(bare)["fiscal_status"], "dispensada_recibo");
  // Two positive moves, one per sold item, show that the stock was reversed.
  EXPECT_EQ(count("SELECT count(*) FROM stock_moves WHERE sale_id=? AND quantity>0", {bare}), 2);
}

TEST_F(Cancellations, BothWaysOutOfAnUnknownDocumentKeepTheirState) {
  // Both states come with cStat 217 and one attempt; the predicate accepts them only with that
  // cStat.
  for (const char* state : {"rejeitada_encerrada", "retirada_fila_consulta_217"}) {
    SCOPED_TRACE(state);
    const std::string id = sell(cashier, true);
    // numero is taken from the sale itself, so each row in the loop gets a distinct number.
    store().database().run(
        "UPDATE fiscal_queue SET state=?, sefaz_cstat='217', attempts=1, numero=?, serie=1, ambiente=2 "
        "WHERE sale_id=?",
        {state, sale(id)["number"], id});
    ASSERT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cliente desistiu", id); }),
              "(ok)");
    // The state is kept, not replaced by retirada_fila, and the row is only hidden; the sale's
    // fiscal_status copies that state.
    EXPECT_EQ(queue(id)["state"], state);
    EXPECT_EQ(queue(id)["queue_hidden"], 1);
    EXPECT_EQ(sale(id)["fiscal_status"], state);
    EXPECT_EQ(sale(id)["status"], "cancelada");
  }
}

TEST_F(Cancellations, FiscalStepsConfirmOnceAndThenTheSaleIsCancelledAfterTheAuthority) {
  const std::string id = authorizedSale();
  // 14 characters is one below the lower bound.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).beginFiscalCancellation(admin, std::string(14, 'a'), id); }),
            "Justificativa precisa conter entre 15 e 255 caracteres.");
  // 255 "ç" are 255 characters but more bytes in UTF-8; since 256 of them are refused and 255
  // pass, the bound counts characters.
  std::string accented;
  for (int i = 0; i < 255; ++i) accented += "ç";
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).beginFiscalCancellation(admin, accented + "ç", id); }),
            "Justificativa precisa conter entre 15 e 255 caracteres.");
  // Surrounding spaces are trimmed before the check, and the stored justification is the trimmed
  // text.
  ASSERT_EQ(failure([&] { SaleCancellationStore(store()).beginFiscalCancellation(admin, "  " + accented + "  ", id); }),
            "(ok)");
  // Opening the event moves the queue row to a pending state and writes no stock or sale change.
  EXPECT_EQ(queue(id)["state"], "cancelamento_pendente_consulta");
  EXPECT_EQ(queue(id)["cancelamento_justificativa"], accented);
  EXPECT_EQ(sale(id)["fiscal_status"], "autorizada");  // unchanged while the event is pending
  EXPECT_EQ(
      value("SELECT detail FROM fiscal_audit WHERE state='cancelamento_solicitado'"),
      "Operador " + admin + " solicitou evento 110111; nenhuma baixa de estoque/venda realizada. Motivo: " + accented);
  // Once the row has left autorizada, a second begin is refused.
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).beginFiscalCancellation(admin, accented, id); }),
            "Somente cupom autorizado com protocolo pode ser cancelado.");

  // The commercial cancellation waits for the authority.
  EXPECT_EQ(
      failure([&] { SaleCancellationStore(store()).cancelSaleWithCancelledCoupon(admin, "Cliente desistiu", id); }),
      "E obrigatorio confirmar o cancelamento da NFC-e na SEFAZ primeiro.");

  // An unclear answer is recorded; one for another document is not.
  SaleCancellationStore(store()).recordPendingCancellationResponse(std::string(44, '9'), "999", "Outra", admin, id,
                                                                   "<x/>");
  EXPECT_EQ(queue(id)["sefaz_cstat"], nullptr);
  // A matching but inconclusive answer is stored on the row and audited, and the state stays
  // pending.
  SaleCancellationStore(store()).recordPendingCancellationResponse(kKey, "656", "Consumo indevido", admin, id,
                                                                   "<ret/>");
  EXPECT_EQ(queue(id)["sefaz_cstat"], "656");
  EXPECT_EQ(queue(id)["last_error"], "Consumo indevido");
  EXPECT_EQ(queue(id)["state"], "cancelamento_pendente_consulta");
  EXPECT_EQ(value("SELECT detail FROM fiscal_audit WHERE state='cancelamento_pendente_consulta'"),
            "cStat 656: Consumo indevido");

  // cStat 135 together with a cancellation protocol confirms the event.
  ASSERT_EQ(failure([&] {
              SaleCancellationStore(store()).completeFiscalCancellation(kKey, "135", admin, "1352500000001", id,
                                                                        "<ok/>");
            }),
            "(ok)");
  EXPECT_EQ(queue(id)["state"], "cancelada");
  EXPECT_EQ(queue(id)["protocolo_cancelamento"], "1352500000001");
  EXPECT_EQ(queue(id)["sefaz_xmotivo"], "Cancelamento confirmado pela SEFAZ");
  EXPECT_EQ(sale(id)["fiscal_status"], "cancelada");
  // The fiscal side is cancelled but the sale is still concluded; stock and status change only in
  // the later commercial step.
  EXPECT_EQ(sale(id)["status"], "concluida");
  const std::string before = contents();
  // Repeating the confirmation is refused, and only one audit row in state cancelada exists.
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).completeFiscalCancellation(kKey, "135", admin, "1352500000001", id,
                                                                        "<ok/>");
            }),
            "Estado fiscal alterado ou cancelamento duplicado.");
  EXPECT_EQ(count("SELECT count(*) FROM fiscal_audit WHERE state='cancelada'"), 1);
  // A refusal answer no longer fits a cancelled row; neither call changes anything, as the
  // snapshot shows.
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).resolveCancellationStillAuthorized(kKey, "501", "Prazo", admin, id,
                                                                                "<r/>");
            }),
            "Estado fiscal incompatível com a consulta.");
  EXPECT_EQ(contents(), before);

  // Now the commercial cancellation goes through and reverses the stock of both items.
  ASSERT_EQ(
      failure([&] { SaleCancellationStore(store()).cancelSaleWithCancelledCoupon(admin, "Cliente desistiu", id); }),
      "(ok)");
  EXPECT_EQ(sale(id)["status"], "cancelada");
  EXPECT_EQ(sale(id)["fiscal_status"], "cancelada");
  EXPECT_EQ(count("SELECT count(*) FROM stock_moves WHERE description='Estorno venda fiscal #1'"), 2);
  const Json details = auditDetails("sale.cancel_after_sefaz");
  const auto keys = keysOf(details);
  // Only the keys after the eleventh are checked, in their exact order.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 11, keys.end()),
            (std::vector<std::string>{"reason", "protocolo_cancelamento", "coupon_still_authorized",
                                      "fiscal_regularization_required", "stock_reversed", "payments_kept_for_audit"}));
  EXPECT_EQ(details["protocolo_cancelamento"], "1352500000001");
  EXPECT_EQ(details["coupon_still_authorized"], false);
}

TEST_F(Cancellations, ARefusedCancellationKeepsTheCouponAndTheSaleMayBeCancelledKeepingIt) {
  const std::string id = authorizedSale();
  // The event is left pending so the refusal paths can be tried.
  SaleCancellationStore(store()).beginFiscalCancellation(admin, "Cliente desistiu da compra", id);
  // An empty answer XML is not taken as a conclusive answer.
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).resolveCancellationStillAuthorized(kKey, "501", "Prazo", admin, id, "");
            }),
            "Resposta fiscal conclusiva obrigatória.");
  // 135 is refused here, since this call only accepts answers that keep the coupon authorised.
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).resolveCancellationStillAuthorized(kKey, "135", "Prazo", admin, id,
                                                                                "<r/>");
            }),
            "Resposta fiscal conclusiva obrigatória.");
  // Unlike recordPendingCancellationResponse, a foreign key makes this call fail instead of being
  // ignored.
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).resolveCancellationStillAuthorized(std::string(44, '1'), "501", "x", admin,
                                                                                id, "<r/>");
            }),
            "Estado fiscal incompatível com a consulta.");
  // The row goes back to autorizada and last_error keeps the refusal behind a fixed prefix.
  ASSERT_EQ(failure([&] {
              SaleCancellationStore(store()).resolveCancellationStillAuthorized(
                  kKey, "501", "Prazo de cancelamento excedido.", admin, id, "<ret/>");
            }),
            "(ok)");
  EXPECT_EQ(queue(id)["state"], "autorizada");
  EXPECT_EQ(queue(id)["last_error"], "CANCELAMENTO_NAO_EFETIVADO: Prazo de cancelamento excedido.");
  EXPECT_EQ(sale(id)["fiscal_status"], "autorizada");
  EXPECT_EQ(value("SELECT detail FROM fiscal_audit WHERE state='cancelamento_nao_efetivado'"),
            "cStat 501: Prazo de cancelamento excedido.");

  // Without the keep flag the commercial cancellation is still blocked, and the non-fiscal path is
  // refused because the row holds a protocol and an attempt.
  const std::string before = contents();
  EXPECT_EQ(
      failure([&] { SaleCancellationStore(store()).cancelSaleWithCancelledCoupon(admin, "Cliente desistiu", id); }),
      "E obrigatorio confirmar o cancelamento da NFC-e na SEFAZ primeiro.");
  EXPECT_EQ(failure([&] { SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cliente desistiu", id); }),
            kRefusedWithdrawal);
  EXPECT_EQ(contents(), before);
  // The fourth argument cancels the sale while the coupon stays authorised; the audit action and
  // flags record that the fiscal side still needs regularisation.
  ASSERT_EQ(failure([&] {
              SaleCancellationStore(store()).cancelSaleWithCancelledCoupon(admin, "Cliente desistiu", id, true);
            }),
            "(ok)");
  const Json details = auditDetails("sale.cancel_only_coupon_still_authorized");
  EXPECT_EQ(details["coupon_still_authorized"], true);
  EXPECT_EQ(details["fiscal_regularization_required"], true);
  EXPECT_EQ(details["protocolo_cancelamento"], nullptr);
  EXPECT_EQ(sale(id)["status"], "cancelada");
  // The sale is cancelled commercially while its fiscal_status stays autorizada.
  EXPECT_EQ(sale(id)["fiscal_status"], "autorizada");
}

TEST_F(Cancellations, FiscalStepsWithoutAQueueRowOrPermission) {
  // A non-fiscal sale, so none of the fiscal steps finds a queue row.
  const std::string plain = sell(admin);
  // beginFiscalCancellation words its refusal differently from the other three steps.
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).beginFiscalCancellation(admin, "Cliente desistiu da compra", plain);
            }),
            "Cupom fiscal inexistente.");
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).completeFiscalCancellation(kKey, "135", admin, kProtocol, plain, "<x/>");
            }),
            "Cupom fiscal nao encontrado.");
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).recordPendingCancellationResponse(kKey, "1", "m", admin, plain, "<x/>");
            }),
            "Cupom fiscal nao encontrado.");
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).resolveCancellationStillAuthorized(kKey, "100", "m", admin, plain, "<x/>");
            }),
            "Cupom fiscal nao encontrado.");
  // The cashier holds sales.cancel but not the separate right for the NFC-e event, and the refusal
  // writes nothing.
  const std::string id = authorizedSale();
  const std::string before = contents();
  EXPECT_EQ(failure([&] {
              SaleCancellationStore(store()).beginFiscalCancellation(cashier, "Cliente desistiu da compra", id);
            }),
            "Acesso negado: Cancelar NFC-e autorizada via evento SEFAZ 110111.");
  EXPECT_EQ(contents(), before);
}

// Every malformed argument is refused before the database is even opened.
class CancellationInput : public StoreTest {};

// Each case must fail with an Input error; the last check proves that none of them created the
// database file.
TEST_F(CancellationInput, MalformedArgumentsAreRefusedBeforeTheDatabaseIsTouched) {
  struct Case {
    std::function<void(LocalStore&)> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[](LocalStore& s) { SaleCancellationStore(s).cancelNonFiscalSale("a", " 1234567 ", "s"); },
       "Justificativa precisa ter 8 caracteres."},
      {[](LocalStore& s) { SaleCancellationStore(s).cancelSaleWithCancelledCoupon("a", "curta", "s", true); },
       "Justificativa obrigatoria."},
      {[](LocalStore& s) { SaleCancellationStore(s).beginFiscalCancellation("a", "çççççççççççççç", "s"); },
       "Justificativa precisa conter entre 15 e 255 caracteres."},
      {[](LocalStore& s) {
         // Valid key and protocol, but cStat 100 is not accepted as a confirmation.
         SaleCancellationStore(s).completeFiscalCancellation(kKey, "100", "a", kProtocol, "s", "<x/>");
       },
       "Cancelamento sem protocolo fiscal valido."},
      {[](LocalStore& s) {
         // After trimming, the protocol has 9 digits, and that form is refused.
         SaleCancellationStore(s).completeFiscalCancellation(kKey, "135", "a", "  123456789 ", "s", "<x/>");
       },
       "Cancelamento sem protocolo fiscal valido."},
      {[](LocalStore& s) {
         // A key one character too long is refused.
         SaleCancellationStore(s).completeFiscalCancellation(kKey + "1", "155", "a", kProtocol, "s", "<x/>");
       },
       "Cancelamento sem protocolo fiscal valido."},
      {[](LocalStore& s) {
         // 217 is not accepted as a conclusive answer here.
         SaleCancellationStore(s).resolveCancellationStillAuthorized(kKey, "217", "m", "a", "s", "<x/>");
       },
       "Resposta fiscal conclusiva obrigatória."},
      {[](LocalStore& s) { ItemRemovalStore(s).recordItemRemoval("a", "p", "Erro", 0, 2); },
       "Retirada exige quantidade e motivo entre 5 e 250 caracteres."},
      {[](LocalStore& s) { ItemRemovalStore(s).recordItemRemoval("a", "p", "Cliente desistiu", 2, 2); },
       "Retirada exige quantidade e motivo entre 5 e 250 caracteres."},
      {[](LocalStore& s) { ItemRemovalStore(s).recordItemRemoval("a", "p", "Cliente desistiu", -1, 2); },
       "Retirada exige quantidade e motivo entre 5 e 250 caracteres."},
      {[](LocalStore& s) { ItemRemovalStore(s).recordItemRemoval("a", "p", "Cliente desistiu", 0, NAN); },
       "Retirada exige quantidade e motivo entre 5 e 250 caracteres."},
      {[](LocalStore& s) { ItemRemovalStore(s).recordItemRemoval("a", "p", std::string(251, 'x'), 0, 1); },
       "Retirada exige quantidade e motivo entre 5 e 250 caracteres."},
      {[](LocalStore& s) { ItemRemovalStore(s).recordCartDiscard("a", {}, "Cliente desistiu"); },
       "Carrinho e motivo de retirada invalidos."},
      {[](LocalStore& s) {
         // A cart containing a zero quantity is refused as a whole.
         ItemRemovalStore(s).recordCartDiscard("a", {{"p", 1}, {"q", 0}}, "Cliente desistiu");
       },
       "Carrinho e motivo de retirada invalidos."},
      {[](LocalStore& s) {
         // After trimming, the reason has only 4 characters.
         ItemRemovalStore(s).recordCartDiscard("a", {{"p", 1}}, " abcd ");
       },
       "Carrinho e motivo de retirada invalidos."},
  };
  for (const auto& c : cases) {
    // Starts as State so that the check below fails if failure() does not report an Input kind.
    AppError::Kind kind = AppError::Kind::State;
    EXPECT_EQ(failure([&] { c.call(store()); }, &kind), c.message);
    EXPECT_EQ(kind, AppError::Kind::Input) << c.message;
  }
  // dbFile() must not exist: every check ran before the store opened its file.
  EXPECT_FALSE(std::filesystem::exists(dbFile()));
}

TEST_F(Cancellations, PostCloseTotalsCountEachSaleCancelledAfterTheClosingOnce) {
  // Cancelled while the session is still open, so it must not count as after the closing.
  const std::string before = sell(cashier);
  const std::string pix = sell(cashier, false, "pix");
  SaleCancellationStore(store()).cancelNonFiscalSale(cashier, "Cancelada antes do fechamento", before);
  const std::string cashId = CashStore(store()).currentCash().value()["id"];
  // No closing has happened yet, so the count is zero.
  EXPECT_EQ(SaleCancellationStore(store()).postCloseCancellationTotals(cashId).count, 0);  // still open
  closeCash();
  // The only cancellation after the closing: the pix sale of 4298 cents.
  SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cancelada depois do fechamento", pix);

  // A copy of the counted row, a malformed one and one that names the session only in text.
  auto& db = store().database();
  // The copy repeats the counted sale's details under another cancel action; the count of 1 shows
  // it adds nothing.
  db.run(
      "INSERT INTO audit_log(id, operator_id, action, details, occurred_at) SELECT 'copy', operator_id, "
      "'sale.cancel_after_sefaz', details, occurred_at FROM audit_log WHERE action='sale.cancel_non_fiscal' AND "
      "json_extract(details, '$.sale_id')=?",
      {pix});
  // Details that are not valid JSON must be skipped without breaking the sum.
  db.run(
      "INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES ('bad', ?, "
      "'sale.cancel_non_fiscal', ?, '2025-01-01')",
      {admin, "{\"cash_id\":\"" + cashId + "\",broken"});
  // This row is marked after the closing but has its total as a string and empty payments; it is
  // not counted.
  db.run(
      "INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES ('text', ?, "
      "'sale.cancel_non_fiscal', ?, '2025-01-01')",
      {admin, Json{{"cash_id", cashId},
                   {"after_cash_closing", true},
                   {"sale_total_cents", "4298"},
                   {"original_payments", Json::object()},
                   {"sale_id", "other"}}
                  .dump()});

  // Only the pix sale is counted: count 1, 4298 cents, all under pix.
  const auto totals = SaleCancellationStore(store()).postCloseCancellationTotals(cashId);
  EXPECT_EQ(totals.count, 1);
  EXPECT_EQ(totals.totalCents, 4298);
  EXPECT_EQ(totals.payments, (std::map<std::string, int64_t>{{"pix", 4298}}));
  // An unknown session id yields an empty result rather than an error.
  EXPECT_EQ(SaleCancellationStore(store()).postCloseCancellationTotals("nenhum").count, 0);
}

// ---- pdvctl and crash safety -------------------------------------------------------

namespace {

// Stock of 1000 per product leaves room for the many sales the kill loop makes, and admin owns the
// session so each command runs with full rights.
class CancelCtl : public PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    product("arroz", "Arroz 5kg", 2500, 1000);
    product("feijao", "Feijão", 899, 1000);
    CashStore(store()).openCash(admin, 0);
  }
  std::string sell(bool fiscal) {
    const int64_t number = PdvSaleService(store()).finalize(std::nullopt, 0, {{"arroz", 1}, {"feijao", 2}}, fiscal,
                                                            admin, "dinheiro", std::nullopt);
    return value("SELECT id FROM sales WHERE number=?", {number}).get<std::string>();
  }
  // Builds a 44-character key: a fixed 25-character prefix and the number zero-padded to 19
  // digits, so number 2 gives the prefix, 18 zeros and "2".
  static std::string keyOf(int64_t number) {
    std::string digits = std::to_string(number);
    return "3525031122233300018165001" + std::string(19 - digits.size(), '0') + digits;
  }
  // An authorised NFC-e sale (its number as the NFC-e number); with `pending` its
  // cancellation event has been opened.
  std::string authorizedSale(bool pending) {
    // The sale number doubles as the NFC-e number, so keyOf(number) matches the row's access_key.
    const std::string id = sell(true);
    const int64_t number = value("SELECT number FROM sales WHERE id=?", {id}).get<int64_t>();
    store().database().run(
        "UPDATE fiscal_queue SET state='autorizada', protocolo=?, access_key=?, numero=?, serie=1, ambiente=2, "
        "attempts=1 WHERE sale_id=?",
        {kProtocol, keyOf(number), number, id});
    store().database().run("UPDATE sales SET fiscal_status='autorizada' WHERE id=?", {id});
    // With pending, the event is opened through the store, leaving the row in the state the later
    // steps expect.
    if (pending) SaleCancellationStore(store()).beginFiscalCancellation(admin, "Cliente desistiu da compra", id);
    return id;
  }
  // What the operations may change of one sale, without ids or times.
  Json footprint(const std::string& id) {
    auto& db = store().database();
    Json out = *db.queryOne(
        "SELECT s.status, s.fiscal_status, q.state, q.queue_hidden, q.protocolo_cancelamento, q.sefaz_cstat, "
        "q.last_error, (SELECT count(*) FROM fiscal_audit a WHERE a.queue_id=q.id) AS fiscal_audits "
        "FROM sales s LEFT JOIN fiscal_queue q ON q.sale_id=s.id WHERE s.id=?",
        {id});
    out["moves_back"] = db.queryValue("SELECT count(*) FROM stock_moves WHERE sale_id=? AND quantity>0", {id});
    // Cancellation audits are matched by the sale id appearing anywhere in their details text.
    out["audits"] =
        db.queryValue("SELECT count(*) FROM audit_log WHERE action LIKE 'sale.cancel%' AND instr(details, ?)>0", {id});
    return out;
  }
  // Integrity, and every product's stock in step with its moves.
  void expectSoundStore() {
    auto& db = store().database();
    EXPECT_EQ(Json(db.query("PRAGMA integrity_check")), (Json{{{"integrity_check", "ok"}}}));
    // Each product started at 1000, so its stock must equal 1000 plus the sum of its moves; this
    // holds only if every stock change was written together with its move.
    EXPECT_EQ(value("SELECT count(*) FROM products p WHERE abs(p.stock - 1000 - COALESCE((SELECT SUM(quantity) "
                    "FROM stock_moves m WHERE m.product_id=p.id), 0)) > 1e-9"),
              0);
  }
};

}  // namespace

TEST_F(CancelCtl, CommandsDriveTheCancellationsAndTheirRefusals) {
  const std::string plain = sell(false);
  // Passing 1 expects exit code 1, and the error message is read from the output.
  EXPECT_EQ(run({"cancel", "action=sale", "actor=" + admin, "sale=" + plain, "reason=curta"}, 1)["error"],
            "Justificativa precisa ter 8 caracteres.");
  EXPECT_EQ(run({"cancel", "action=access", "actor=" + cashier, "sale=" + plain}, 1)["error"],
            "Acesso negado: Cancelar vendas.");
  EXPECT_EQ(run({"cancel", "action=access", "actor=" + admin, "sale=" + plain})["sale"]["number"], 1);
  run({"cancel", "action=sale", "actor=" + admin, "sale=" + plain, "reason=Cliente desistiu"});
  EXPECT_EQ(value("SELECT status FROM sales WHERE id=?", {plain}), "cancelada");

  // The second sale of the test, so its NFC-e number and key use 2.
  const std::string fiscal = authorizedSale(false);
  const std::string key = keyOf(2);
  run({"cancel", "action=begin", "actor=" + admin, "sale=" + fiscal, "reason=Cliente desistiu da compra"});
  run({"cancel", "action=pending", "actor=" + admin, "sale=" + fiscal, "key=" + key, "cstat=656", "message=Espere",
       "xml=<r/>"});
  // cStat 100 is refused through the command as well.
  EXPECT_EQ(run({"cancel", "action=complete", "actor=" + admin, "sale=" + fiscal, "key=" + key, "cstat=100",
                 "protocol=1352500000001", "xml=<r/>"},
                1)["error"],
            "Cancelamento sem protocolo fiscal valido.");
  run({"cancel", "action=complete", "actor=" + admin, "sale=" + fiscal, "key=" + key, "cstat=135",
       "protocol=1352500000001", "xml=<r/>"});
  run({"cancel", "action=coupon", "actor=" + admin, "sale=" + fiscal, "reason=Cliente desistiu"});
  EXPECT_EQ(footprint(fiscal)["status"], "cancelada");

  // The third sale; its event is opened by the helper before the refusal is recorded.
  const std::string refused = authorizedSale(true);
  run({"cancel", "action=still-authorized", "actor=" + admin, "sale=" + refused, "key=" + keyOf(3), "cstat=501",
       "message=Prazo excedido", "xml=<r/>"});
  EXPECT_EQ(footprint(refused)["last_error"], "CANCELAMENTO_NAO_EFETIVADO: Prazo excedido");

  // The id is read before closing, since afterwards there is no current session.
  const std::string cashId = CashStore(store()).currentCash().value()["id"];
  CashStore(store()).closeCash(admin, 0, Json{{"dinheiro", 0}});
  // keep=1 selects the cancellation that leaves the coupon authorised; it happens after the
  // closing.
  run({"cancel", "action=coupon", "actor=" + admin, "sale=" + refused, "reason=Cliente desistiu", "keep=1"});
  // Only this last sale was cancelled after the closing: one sale of 4298 in dinheiro.
  EXPECT_EQ(run({"cancel", "action=totals", "cash=" + cashId}),
            (Json{{"ok", true}, {"count", 1}, {"payments", {{"dinheiro", 4298}}}, {"totalCents", 4298}}));
}

namespace {

// Each cancellation step killed at its statement events, one case per block of events.
struct CancelKill {
  // Must match a key of the steps map in the test, where it is looked up with at().
  const char* step;
  KillBlock block;
};

// Expands each step into its kill blocks, so every block becomes its own test instance.
std::vector<CancelKill> cancelKills() {
  // Each step's events, in blocks of a few seconds.
  const struct {
    const char* step;
    int64_t size;
    int count;
  } blocksOf[] = {{"cancelNonFiscalSale", 8, 6},
                  {"beginFiscalCancellation", 8, 3},
                  {"recordPendingCancellationResponse", 8, 3},
                  {"completeFiscalCancellation", 8, 3},
                  {"resolveCancellationStillAuthorized", 8, 3}};
  std::vector<CancelKill> out;
  for (const auto& b : blocksOf)
    for (const KillBlock& block : killBlocks(b.size, b.count)) out.push_back({b.step, block});
  return out;
}

// Lets gtest print a parameter by its block name in failure messages.
void PrintTo(const CancelKill& kill, std::ostream* os) { *os << killBlockName(kill.step, kill.block); }

class CancelCtlKilled : public CancelCtl, public ::testing::WithParamInterface<CancelKill> {};

}  // namespace

TEST_P(CancelCtlKilled, AtAnyPointEachStepLeavesAllOfItsWritesOrNone) {
  struct Step {
    std::function<std::string()> prepare;  // the sale id
    std::function<std::vector<std::string>(const std::string& id)> args;
    bool repeatable;  // a second run after success is accepted (it records the answer again)
  };
  // Rebuilds the key from the sale number, the same way authorizedSale() built it.
  auto key = [&](const std::string& id) {
    return "key=" + keyOf(value("SELECT number FROM sales WHERE id=?", {id}).get<int64_t>());
  };
  // prepare puts a fresh sale into the state that its step starts from; args gives the command
  // line for that sale.
  const std::map<std::string, Step> steps = {
      {"cancelNonFiscalSale",
       {[&] { return sell(true); },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=sale", "sale=" + id, "reason=Cliente desistiu"};
        },
        false}},
      {"beginFiscalCancellation",
       {[&] { return authorizedSale(false); },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=begin", "sale=" + id, "reason=Cliente desistiu da compra"};
        },
        false}},
      {"recordPendingCancellationResponse",
       {[&] { return authorizedSale(true); },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=pending", "sale=" + id,      key(id),
                                          "cstat=656",      "message=Aguarde", "xml=<r/>"};
        },
        true}},
      {"completeFiscalCancellation",
       {[&] { return authorizedSale(true); },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=complete",        "sale=" + id, key(id), "cstat=135",
                                          "protocol=1352500000001", "xml=<r/>"};
        },
        false}},
      {"resolveCancellationStillAuthorized",
       {[&] { return authorizedSale(true); },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=still-authorized", "sale=" + id, key(id), "cstat=501",
                                          "message=Prazo",           "xml=<r/>"};
        },
        false}},
  };
  // std::map::at throws if the parameter names a step missing from the map.
  const Step& step = steps.at(GetParam().step);
  // Adds crash_at only for the killed run; the follow-up run passes an empty name and runs to the
  // end.
  auto command = [&](const std::string& id, const std::string& crashAt) {
    std::vector<std::string> args = {"cancel", "actor=" + admin};
    for (auto& a : step.args(id)) args.push_back(a);
    if (!crashAt.empty()) args.push_back("crash_at=" + crashAt);
    reopen();
    return ctl(args);
  };
  // For each event in the block, the store is prepared, the command is killed at that event, and
  // the footprints before the step, after the crash and after a clean run are handed to the
  // checker.
  killAtEveryEvent(
      GetParam().block, step.prepare, command, [&](const std::string& id) { return footprint(id); },
      [&](const std::string& id, const Json& before, const Json& after, const Json& done) {
        expectSoundStore();
        // The next start runs the step again: it completes once, never twice.
        auto again = command(id, "");
        // If the crash left nothing written, the retry succeeds; otherwise a non-repeatable step
        // was already fully applied and the retry must be refused, so any partial write would fail
        // here.
        EXPECT_EQ(again.exitCode, after == before || step.repeatable ? 0 : 1) << again.out;
        // The stock is reversed exactly once, whatever event the crash hit.
        EXPECT_EQ(footprint(id).value("moves_back", 0), done.value("moves_back", 0));
        // A repeatable step records the answer again on its retry, so its audit count may grow;
        // only the stock moves are compared for it.
        if (!step.repeatable) {
          EXPECT_EQ(footprint(id), done);
        }
      });
}

// Instances are named by step and block, so a failure points at the exact block.
INSTANTIATE_TEST_SUITE_P(Blocks, CancelCtlKilled, ::testing::ValuesIn(cancelKills()),
                         [](const ::testing::TestParamInfo<CancelKill>& info) {
                           return killBlockName(info.param.step, info.param.block);
                         });
