// SaleCancellationStore: sale cancellation records.
//
// A sale is never deleted: a commercial cancellation marks it `cancelada`, returns its
// stock through new stock moves and keeps its payments; a sale with an NFC-e is
// cancelled commercially only after the NFC-e itself was cancelled (or a refused
// cancellation was accepted by the operator). The four fiscal steps record the store's
// side of the cancellation event; their state tests on the queue row make a repeated or
// crossed answer fail instead of being recorded twice. Every write runs in one
// transaction with its permission check inside it.
#include <cmath>
#include <set>
#include <string_view>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/core_schema.h"
#include "app/store/sale_cancellation_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// A stored amount as whole cents (a real is cut to its integer part); nothing when it is
// not a number or beyond any amount the till can hold.
std::optional<int64_t> storedCents(const Json& value) {
  // Integers pass through unchanged; the unsigned and real branches below only guard the
  // conversion to a signed 64-bit value.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    // An unsigned value above INT64_MAX has no signed equivalent, so it yields nothing rather than
    // wrapping; 2^63, for example, is rejected.
    if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // The negated test also rejects NaN, since every comparison with NaN is false, and infinities;
    // 9.0e18 is below INT64_MAX (about 9.22e18), so the cast always fits.
    if (!(std::fabs(real) < 9.0e18)) return std::nullopt;
    // The cast truncates toward zero: 1999.7 becomes 1999 and -1999.7 becomes -1999.
    return static_cast<int64_t>(real);
  }
  return std::nullopt;
}

void audit(sqlite::Executor& db, const std::string& operatorId, const std::string& action, const Json& details,
           const std::string& occurredAt) {
  // Each entry gets a fresh UUID and stores its details as serialized JSON text, which
  // postCloseCancellationTotals parses back.
  db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details.dump(), occurredAt});
}

// Each item of the sale back into stock, by a new move with the positive quantity.
void returnStock(sqlite::Executor& db, const std::string& saleId, const std::string& description,
                 const std::string& now) {
  // Moves are written in item order, and a product on two item rows gets its stock raised and a
  // move written once per row.
  for (auto& item : db.query("SELECT product_id, quantity FROM sale_items WHERE sale_id=? ORDER BY rowid", {saleId})) {
    db.run("UPDATE products SET stock = stock + ? WHERE id=?", {item["quantity"], item["product_id"]});
    db.run(
        "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {newUuidV4(), item["product_id"], saleId, item["quantity"], description, now});
  }
}

void markCancelled(sqlite::Executor& db, const std::string& saleId) {
  // The status test sits inside the UPDATE, so checking and writing are one step; when no row
  // changes, the throw leaves the transaction uncommitted, which also discards the stock moves
  // written just before.
  if (db.run("UPDATE sales SET status='cancelada' WHERE id=? AND status='concluida'", {saleId}) != 1)
    throwState("Venda já cancelada ou não concluída.");
}

// sale_id, number, the cash audit map and the reason: the head of every cancellation's
// audit details.
Json detailsHead(const Json& sale, const Json& cashAudit, const std::string& reason) {
  Json details = Json::object();
  details["sale_id"] = sale["id"];
  details["number"] = sale["number"];
  for (auto& [key, value] : cashAudit.items()) details[key] = value;
  // Set after the cash audit keys are copied, so it always holds the caller's reason.
  details["reason"] = reason;
  return details;
}

bool oneOf(const std::string& value, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options)
    if (value == option) return true;
  return false;
}

}  // namespace

Json SaleCancellationStore::_saleForCancellation(sqlite::Executor& tx, const std::string& operatorId,
                                                 const std::string& saleId) {
  // The permission check runs on tx, so it belongs to the caller's transaction and fails before
  // anything is written.
  _store.requirePermission(operatorId, "sales.cancel", &tx);
  const std::string role = jsonText(tx.queryValue("SELECT role FROM operators WHERE id=?", {operatorId}));
  // With the inner JOIN, a sale whose cash session row is missing is reported the same as a
  // missing sale.
  auto sale = tx.queryOne(
      "SELECT s.*, c.closed_at AS original_cash_closed_at, c.operator_id AS original_cash_operator_id "
      "FROM sales s JOIN cash_sessions c ON c.id=s.cash_id WHERE s.id=?",
      {saleId});
  if (!sale) throwState("Venda ou caixa original não encontrado.");
  if (jsonText((*sale)["status"]) != status_words::kSaleCompleted) throwState("Venda já cancelada ou não concluída.");
  // Any role other than admin needs both its own sale and a still-open session, so an operator's
  // own sale after closing is refused, as is a colleague's sale in an open session.
  if (role != "admin") {
    const bool own = jsonText((*sale)["operator_id"]) == operatorId;
    const bool open = (*sale)["original_cash_closed_at"].is_null();
    if (!own || !open)
      throwState("Somente administrador com permissão pode cancelar venda de outro operador ou de caixa fechado.");
  }
  return *sale;
}

Json SaleCancellationStore::_cancellationCashAudit(sqlite::Executor& tx, const Json& sale) {
  Json payments = Json::object();
  // Payments are summed per method, so two payments of one method of 1000 and 500 cents become a
  // single entry of 1500; methods are read in order of their first payment.
  for (auto& row : tx.query("SELECT method, SUM(amount_cents) AS cents FROM payments WHERE sale_id=? GROUP BY method "
                            "ORDER BY MIN(rowid)",
                            {sale["id"]}))
    payments[jsonText(row["method"])] = row["cents"];
  const Json& closedAt = sale["original_cash_closed_at"];
  // after_cash_closing is true whenever the session already had a closed_at;
  // postCloseCancellationTotals reads cash_id, after_cash_closing, sale_total_cents and
  // original_payments from these details by these names.
  return Json{{"cash_id", sale["cash_id"]},
              {"original_cash_operator_id", sale["original_cash_operator_id"]},
              {"original_sale_operator_id", sale["operator_id"]},
              {"original_cash_closed_at", closedAt},
              {"after_cash_closing", !closedAt.is_null()},
              {"sale_total_cents", sale["total_cents"]},
              {"original_payments", payments},
              {"financial_refund_not_performed_automatically", true},
              {"closing_record_preserved", true}};
}

Json SaleCancellationStore::checkSaleCancellationAccess(const std::string& operatorId, const std::string& saleId) {
  sqlite::Transaction tx(_store.saleDatabase());
  return _saleForCancellation(tx, operatorId, saleId);  // rolled back: nothing written
}

bool SaleCancellationStore::canWithdrawUnsentForSaleCancellation(const Json& queueRow) {
  return nfce_queue::mayWithdrawForSaleCancellation(queueRow);
}

void SaleCancellationStore::cancelNonFiscalSale(const std::string& operatorId, const std::string& cancellationReason,
                                                const std::string& saleId) {
  // The reason is checked as UTF-8, then trimmed before counting, so padding cannot make up the
  // eight characters: "  abc defg  " counts 8.
  requireUtf8Text(cancellationReason, "motivo");
  const std::string reason = text::trim(cancellationReason);
  if (text::charCount(reason) < 8) throwInput("Justificativa precisa ter 8 caracteres.");

  sqlite::Transaction tx(_store.saleDatabase());
  const std::string now = _store._now();
  const Json sale = _saleForCancellation(tx, operatorId, saleId);
  const Json cashAudit = _cancellationCashAudit(tx, sale);

  // A sale with a fiscal request goes on only when that request can be withdrawn; otherwise it
  // stops before any write.
  if (auto queue = nfce_queue::bySale(tx, saleId)) {
    if (!canWithdrawUnsentForSaleCancellation(*queue))
      throwState(
          "Venda com solicitação fiscal. Consulte e cancele o documento na SEFAZ antes de cancelar a venda. "
          "Nada foi alterado.");
    const std::string current = jsonText((*queue)["state"]);
    std::string state;
    // The two states named here are kept as they are; any other withdrawable state becomes
    // RetiradaFila when no numero was assigned and RetiradaFilaNumerada when one was.
    if (current == storedWord(FiscalState::RetiradaFilaConsulta217) ||
        current == storedWord(FiscalState::RejeitadaEncerrada))
      state = current;
    else
      state = (*queue)["numero"].is_null() ? storedText(FiscalState::RetiradaFila)
                                           : storedText(FiscalState::RetiradaFilaNumerada);
    // The row is hidden from the queue rather than deleted, and the same state goes to the row,
    // its mirror and its audit entry.
    nfce_queue::write(tx, *queue,
                      {.state = state,
                       .columns = {{"queue_hidden", 1},
                                   {"queue_hidden_at", now},
                                   {"queue_hidden_by", operatorId},
                                   {"queue_hidden_reason", reason},
                                   {"last_error", "Solicitação arquivada por cancelamento da venda: " + reason},
                                   {"updated_at", now}},
                       .mirror = state,
                       .auditState = state,
                       .auditDetail = "Venda cancelada; solicitação fiscal arquivada. " + reason},
                      now);
  } else if (!nfce_queue::receiptOnly(jsonText(sale["fiscal_status"]))) {
    // Without a request, a sale whose receipt was chosen instead of an NFC-e has no
    // document either: the history offers it the non-fiscal cancellation.
    throwState("Situação fiscal não permite cancelamento comercial direto.");
  }

  returnStock(tx, saleId, "Estorno venda #" + jsonText(sale["number"]) + " (cancelada)", now);
  markCancelled(tx, saleId);
  Json details = detailsHead(sale, cashAudit, reason);
  details["payments_kept_for_audit"] = true;
  details["stock_reversed"] = true;
  audit(tx, operatorId, "sale.cancel_non_fiscal", details, now);
  // Committing only after the audit entry means queue change, stock, status and audit are all
  // written or none.
  tx.commit();
}

void SaleCancellationStore::cancelSaleWithCancelledCoupon(const std::string& operatorId,
                                                          const std::string& cancellationReason,
                                                          const std::string& saleId, bool keepAuthorizedCoupon) {
  requireUtf8Text(cancellationReason, "motivo");
  const std::string reason = text::trim(cancellationReason);
  if (text::charCount(reason) < 8) throwInput("Justificativa obrigatoria.");

  sqlite::Transaction tx(_store.saleDatabase());
  const std::string now = _store._now();
  const Json sale = _saleForCancellation(tx, operatorId, saleId);
  const Json cashAudit = _cancellationCashAudit(tx, sale);
  // A sale without a queue row becomes an empty object, so neither condition below can hold and it
  // fails with the SEFAZ message rather than a not-found one.
  const Json queue = nfce_queue::bySale(tx, saleId).value_or(Json::object());

  const std::string state = jsonText(jsonField(queue, "state"));
  // The Cancelada state alone is not enough: a non-empty cancellation protocol must also be
  // stored.
  const bool couponCancelled =
      state == storedWord(FiscalState::Cancelada) && !jsonText(jsonField(queue, "protocolo_cancelamento")).empty();
  // Keeping the coupon needs the caller's request and an authorized row whose cancellation was not
  // carried out, with its authorization protocol and the cancellation return XML that
  // resolveCancellationStillAuthorized stores.
  const bool couponKept = keepAuthorizedCoupon && state == storedWord(FiscalState::Autorizada) &&
                          nfce_queue::cancellationNotCarriedOut(queue) &&
                          !jsonText(jsonField(queue, "protocolo")).empty() &&
                          !jsonText(jsonField(queue, "cancelamento_xml_retorno")).empty();
  if (!couponCancelled && !couponKept) throwState("E obrigatorio confirmar o cancelamento da NFC-e na SEFAZ primeiro.");

  returnStock(tx, saleId, "Estorno venda fiscal #" + jsonText(sale["number"]), now);
  markCancelled(tx, saleId);
  Json details = detailsHead(sale, cashAudit, reason);
  details["protocolo_cancelamento"] = jsonField(queue, "protocolo_cancelamento");
  // Both flags are true only on the kept path, recording that the NFC-e stays authorized while the
  // sale is cancelled.
  details["coupon_still_authorized"] = !couponCancelled;
  details["fiscal_regularization_required"] = !couponCancelled;
  details["stock_reversed"] = true;
  details["payments_kept_for_audit"] = true;
  audit(tx, operatorId, couponCancelled ? "sale.cancel_after_sefaz" : "sale.cancel_only_coupon_still_authorized",
        details, now);
  tx.commit();
}

void SaleCancellationStore::beginFiscalCancellation(const std::string& operatorId,
                                                    const std::string& cancellationJustification,
                                                    const std::string& saleId) {
  requireUtf8Text(cancellationJustification, "justificativa");
  const std::string justification = text::trim(cancellationJustification);
  const int length = text::charCount(justification);
  // Counted after trimming, the justification must have 15 to 255 characters: 14 fails, 255
  // passes.
  if (length < 15 || length > 255) throwInput("Justificativa precisa conter entre 15 e 255 caracteres.");

  sqlite::Transaction tx(_store.saleDatabase());
  // This needs fiscal.cancel, not sales.cancel, and applies no own-sale or open-session rule; the
  // sale's status is not read.
  _store.requirePermission(operatorId, "fiscal.cancel", &tx);
  auto queue = nfce_queue::bySale(tx, saleId);
  if (!queue) throwState("Cupom fiscal inexistente.");
  // Only an authorized row with a protocol and a 44-character access key can start the event;
  // later steps compare their documentKey with that key.
  if (jsonText((*queue)["state"]) != storedWord(FiscalState::Autorizada) || jsonText((*queue)["protocolo"]).empty() ||
      text::charCount(jsonText((*queue)["access_key"])) != 44)
    throwState("Somente cupom autorizado com protocolo pode ser cancelado.");
  const std::string now = _store._now();
  // The sale's mirror stays `autorizada` until the event is settled.
  nfce_queue::write(
      tx, *queue,
      {.state = storedText(FiscalState::CancelamentoPendenteConsulta),
       .columns = {{"cancelamento_justificativa", justification},
                   {"cancelamento_solicitado_em", now},
                   {"updated_at", now}},
       .auditState = "cancelamento_solicitado",
       .auditDetail = "Operador " + operatorId +
                      " solicitou evento 110111; nenhuma baixa de estoque/venda realizada. Motivo: " + justification},
      now);
  tx.commit();
}

void SaleCancellationStore::recordPendingCancellationResponse(const std::string& documentKey,
                                                              const std::string& answerCstat,
                                                              const std::string& answerMessage,
                                                              const std::string& operatorId, const std::string& saleId,
                                                              const std::string& returnXml) {
  sqlite::Transaction tx(_store.saleDatabase());
  // Permission is checked before the state test, so an operator without fiscal.cancel fails even
  // for an answer that would be ignored.
  _store.requirePermission(operatorId, "fiscal.cancel", &tx);
  auto queue = nfce_queue::bySale(tx, saleId);
  if (!queue) throwState("Cupom fiscal nao encontrado.");
  // Returning without commit writes nothing and raises no error, so the caller cannot tell an
  // ignored answer from a recorded one.
  if (jsonText((*queue)["state"]) != storedWord(FiscalState::CancelamentoPendenteConsulta) ||
      jsonText((*queue)["access_key"]) != documentKey)
    return;  // an answer for another state or document settles nothing here
  const std::string now = _store._now();
  // No state is given, so the row stays pending; the answer and return XML are only stored for a
  // later confirmation or refusal.
  nfce_queue::write(tx, *queue,
                    {.columns = {{"sefaz_cstat", answerCstat},
                                 {"sefaz_xmotivo", answerMessage},
                                 {"last_error", answerMessage},
                                 {"cancelamento_xml_retorno", returnXml},
                                 {"updated_at", now}},
                     .auditState = storedText(FiscalState::CancelamentoPendenteConsulta),
                     .auditDetail = "cStat " + answerCstat + ": " + answerMessage},
                    now);
  tx.commit();
}

void SaleCancellationStore::completeFiscalCancellation(const std::string& documentKey, const std::string& answerCstat,
                                                       const std::string& operatorId,
                                                       const std::string& cancellationProtocol,
                                                       const std::string& saleId, const std::string& returnXml) {
  // Inputs are checked before any database work: the cStat must be one of these four, the trimmed
  // protocol at least 10 characters and the key exactly 44.
  if (!oneOf(answerCstat, {"135", "155", "101", "151"}) || text::charCount(text::trim(cancellationProtocol)) < 10 ||
      text::charCount(documentKey) != 44)
    throwInput("Cancelamento sem protocolo fiscal valido.");

  sqlite::Transaction tx(_store.saleDatabase());
  _store.requirePermission(operatorId, "fiscal.cancel", &tx);
  auto queue = nfce_queue::bySale(tx, saleId);
  if (!queue) throwState("Cupom fiscal nao encontrado.");
  // A second confirmation for the same sale fails here, because the first moved the row to
  // Cancelada and stored a protocol.
  if (jsonText((*queue)["state"]) != storedWord(FiscalState::CancelamentoPendenteConsulta) ||
      jsonText((*queue)["access_key"]) != documentKey || !(*queue)["protocolo_cancelamento"].is_null())
    throwState("Estado fiscal alterado ou cancelamento duplicado.");
  const std::string now = _store._now();
  // The sale stays concluida; its stock and status change only when cancelSaleWithCancelledCoupon
  // is called, which accepts this Cancelada row with its protocol.
  nfce_queue::write(tx, *queue,
                    {.state = storedText(FiscalState::Cancelada),
                     .columns = {{"protocolo_cancelamento", cancellationProtocol},
                                 {"cancelamento_xml_retorno", returnXml},
                                 {"sefaz_cstat", answerCstat},
                                 {"sefaz_xmotivo", "Cancelamento confirmado pela SEFAZ"},
                                 {"updated_at", now}},
                     .mirror = storedText(FiscalState::Cancelada),
                     .auditState = storedText(FiscalState::Cancelada),
                     .auditDetail = "Evento 110111 confirmado: cStat " + answerCstat + ", protocolo " +
                                    cancellationProtocol + ". Venda comercial mantida; cancelar venda separadamente."},
                    now);
  tx.commit();
}

void SaleCancellationStore::resolveCancellationStillAuthorized(const std::string& documentKey,
                                                               const std::string& answerCstat,
                                                               const std::string& answerMessage,
                                                               const std::string& operatorId, const std::string& saleId,
                                                               const std::string& returnXml) {
  // Only these three cStat values with a non-empty return XML are accepted; that XML is what the
  // kept-coupon path of cancelSaleWithCancelledCoupon requires.
  if (!oneOf(answerCstat, {"501", "100", "150"}) || returnXml.empty())
    throwInput("Resposta fiscal conclusiva obrigatória.");

  sqlite::Transaction tx(_store.saleDatabase());
  _store.requirePermission(operatorId, "fiscal.cancel", &tx);
  auto queue = nfce_queue::bySale(tx, saleId);
  if (!queue) throwState("Cupom fiscal nao encontrado.");
  // The row must still be pending for this key, carry its authorization protocol and have no
  // cancellation protocol, so a confirmed cancellation cannot return to authorized.
  if (jsonText((*queue)["state"]) != storedWord(FiscalState::CancelamentoPendenteConsulta) ||
      jsonText((*queue)["access_key"]) != documentKey || jsonText((*queue)["protocolo"]).empty() ||
      !jsonText((*queue)["protocolo_cancelamento"]).empty())
    throwState("Estado fiscal incompatível com a consulta.");
  const std::string now = _store._now();
  // Row and mirror go back to autorizada while the audit entry records the attempt as not carried
  // out.
  nfce_queue::write(tx, *queue,
                    {.state = storedText(FiscalState::Autorizada),
                     .columns = {{"sefaz_cstat", answerCstat},
                                 {"sefaz_xmotivo", answerMessage},
                                 {"last_error", nfce_queue::cancellationNotCarriedOutError(answerMessage)},
                                 {"cancelamento_xml_retorno", returnXml},
                                 {"updated_at", now}},
                     .mirror = storedText(FiscalState::Autorizada),
                     .auditState = "cancelamento_nao_efetivado",
                     .auditDetail = "cStat " + answerCstat + ": " + answerMessage},
                    now);
  tx.commit();
}

SaleCancellationStore::CancellationTotals SaleCancellationStore::postCloseCancellationTotals(
    const std::string& cashId) {
  CancellationTotals totals;
  auto& db = _store.saleDatabase();
  const Json closedAt = db.queryValue("SELECT closed_at FROM cash_sessions WHERE id=?", {cashId});
  if (closedAt.is_null()) return totals;  // no such session, or still open

  // The session's own cancellation rows, through their index by session.
  std::set<std::string> seen;
  // Only rows of the cancellation actions whose stored cash id matches are read, oldest first, so
  // a sale's earliest row is the one counted.
  for (auto& row : db.query(std::string("SELECT details FROM audit_log WHERE action IN ") +
                                core_schema::kCancellationAuditActions + " AND " + core_schema::kCancellationCashId +
                                "=? ORDER BY rowid",
                            {cashId})) {
    const Json details = parsePeerJson(jsonText(row["details"]));
    // Details that do not parse to an object are skipped rather than failing the whole sum.
    if (!details.is_object()) continue;
    const Json& saleId = jsonField(details, "sale_id");
    const auto total = storedCents(jsonField(details, "sale_total_cents"));
    const Json& payments = jsonField(details, "original_payments");
    // A row counts only if it names this session, came after the closing, has a readable total, a
    // payments object and a non-empty, unseen sale id; the insertion, tested last, rejects a
    // sale's later rows.
    if (jsonField(details, "cash_id") != Json(cashId) || jsonField(details, "after_cash_closing") != Json(true) ||
        !total || !payments.is_object() || !saleId.is_string() || saleId.get<std::string>().empty() ||
        !seen.insert(saleId.get<std::string>()).second)
      continue;
    ++totals.count;
    // A row with total 2500 and payments of 1500 and 1000 under two methods adds 1 to count, 2500
    // to totalCents and each amount to its method.
    totals.totalCents += *total;
    // A payment value that is not a number is skipped alone; the sale still counts in count and
    // totalCents.
    for (auto& [method, value] : payments.items())
      if (auto cents = storedCents(value)) totals.payments[method] += *cents;
  }
  return totals;
}

}  // namespace velmora
