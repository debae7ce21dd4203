// ReceiptStore: the reads behind the fiscal coupon history: the company's imported NF-e and
// NFC-e with their items and original XML, and this till's own NFC-e from the fiscal
// queue. Each checks its permission before it reads; none writes.
#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/history/receipt_store.h"
#include "app/store/fiscal_state.h"

namespace velmora {

namespace {
constexpr int64_t kReceiptPage = 2500;
}  // namespace

std::vector<Json> ReceiptStore::importedReceipts(int64_t offset, const std::string& operatorId,
                                                 const std::string& search) {
  _store.requirePermission(operatorId, "receipts.view");
  const std::string columns =
      "SELECT id, access_key, model, number, series, issuer_document, issuer_name, issued_at, total_cents, status, "
      "protocol FROM imported_receipts ";
  // Newest first; documents of the same time by number and key, so that the pages never
  // share or skip a row. The order is that of ix_imported_receipts_issued.
  const std::string order = "ORDER BY issued_at DESC, number DESC, access_key DESC LIMIT ? OFFSET ?";
  const std::string term = text::trim(search);
  if (term.empty()) return _store.database().query(columns + order, {kReceiptPage + 1, offset});
  const std::string pattern = "%" + term + "%";
  return _store.database().query(
      columns + "WHERE CAST(number AS TEXT) LIKE ? OR access_key LIKE ? OR status LIKE ? " + order,
      {pattern, pattern, pattern, kReceiptPage + 1, offset});
}

std::vector<Json> ReceiptStore::importedReceiptItems(const std::string& receiptId, const std::string& operatorId) {
  _store.requirePermission(operatorId, "receipts.view");
  return _store.database().query("SELECT * FROM imported_receipt_items WHERE receipt_id=? ORDER BY rowid", {receiptId});
}

std::string ReceiptStore::originalReceiptXml(const std::string& receiptId, const std::string& operatorId) {
  _store.requirePermission(operatorId, "receipts.export");
  auto row = _store.database().queryOne("SELECT xml FROM imported_receipts WHERE id=?", {receiptId});
  if (!row) throwState("Cupom não encontrado.");
  const Json& xml = (*row)["xml"];
  return xml.is_string() ? xml.get<std::string>() : "";
}

std::vector<Json> ReceiptStore::localFiscalReceipts(const std::string& operatorId) {
  _store.requirePermission(operatorId, "receipts.view");
  // The sales are walked newest first through ix_sales_created_number and each one's
  // queue row is looked up by its sale: the read stops at the page's last row instead of
  // sorting every coupon of the till (CROSS JOIN keeps that loop order).
  return _store.database().query(
      "SELECT q.id, q.sale_id, q.modelo AS model, q.numero AS number, q.serie AS series, q.state AS status, "
      "q.access_key, q.protocolo AS protocol, q.protocolo_cancelamento AS cancellation_protocol, q.sefaz_cstat, "
      "q.sefaz_xmotivo, q.ambiente, q.queue_hidden, q.updated_at, COALESCE(q.issued_at, s.created_at) AS issued_at, "
      "s.created_at AS sale_created_at, s.created_at AS sort_at, s.number AS sale_number, s.status AS sale_status, "
      "s.total_cents, 'local' AS origin FROM sales s CROSS JOIN fiscal_queue q ON q.sale_id=s.id "
      "WHERE q.modelo='65' AND q.numero IS NOT NULL AND TRIM(COALESCE(q.protocolo, ''))<>'' "
      "AND q.state IN (?, ?, ?) "
      "ORDER BY s.created_at DESC, s.number DESC LIMIT ?",
      {storedText(FiscalState::Autorizada), storedText(FiscalState::Cancelada),
       storedText(FiscalState::CancelamentoPendenteConsulta), kReceiptPage});
}

}  // namespace velmora
