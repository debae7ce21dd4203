/*
 * Builds the non-fiscal sale receipt and roll reports as PDF bytes and wraps them in PdfPrintJob
 * for the print port. receiptDetails reads the sale, its items, payments, latest payment split and
 * operator into the details Json the roll layout reads; buildReceipt adds company, issuer,
 * preferences and client, then calls PdvQuoteThermalPdf::generate with receipt true. receiptJob
 * lays the receipt out once without a printer page to size the dialog request, and its layout
 * callback rebuilds it against the page the printer offers. Report jobs lay out once and return
 * the same bytes for any printer page.
 */
#include "app/printing/pdv_thermal_service.h"

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// Called before any query, so a bad paper fails as an argument error without touching the store.
void checkPaper(int paper) {
  if (paper != 58 && paper != 80) throwArgument("Bobina deve ser 58 ou 80 mm.");
}

// A missing or null column reads as 0; otherwise the stored value is returned unchanged, string or
// number.
Json orZero(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() || it->is_null() ? Json(0) : *it;
}

// Integers are kept, other numbers truncate toward zero, and strings or anything else count as 0.
int64_t centsOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number()) return static_cast<int64_t>(value.get<double>());
  return 0;
}

}  // namespace

Json PdvThermalService::receiptDetails(const std::string& saleId) {
  auto& db = _store.database();
  auto sale = db.queryOne("SELECT * FROM sales WHERE id=? LIMIT 1", {saleId});
  // Thrown before any other query, so callers get a state error for an unknown sale.
  if (!sale) throwState("Venda não encontrada.");

  // LEFT JOIN keeps items whose product row is gone, with empty sku and name; rowid keeps the
  // order they were inserted.
  std::vector<Json> items = db.query(
      "SELECT i.*, COALESCE(p.sku, '') AS product_code, COALESCE(p.name, '') AS name FROM sale_items i "
      "LEFT JOIN products p ON p.id=i.product_id WHERE i.sale_id=? ORDER BY i.rowid",
      {saleId});
  for (auto& item : items) {
    auto fiscal = item.find("fiscal_name");
    // A non-blank fiscal name replaces the catalog name on the receipt.
    if (fiscal != item.end() && fiscal->is_string() && !text::trim(fiscal->get<std::string>()).empty())
      item["name"] = *fiscal;
  }
  std::vector<Json> payments = db.query("SELECT * FROM payments WHERE sale_id=? ORDER BY rowid", {saleId});

  Json split = Json::object();
  // The newest split logged for this sale; json_valid filters malformed rows before json_extract
  // reads them.
  Json splitText = db.queryValue(
      "SELECT details FROM audit_log WHERE action='sale.payment_split' AND json_valid(details) "
      "AND json_extract(details,'$.sale_id')=? ORDER BY occurred_at DESC LIMIT 1",
      {saleId});
  if (splitText.is_string()) {
    Json decoded = parsePeerJson(splitText.get<std::string>());
    // Anything but an object leaves the split empty, so no cash or change line is added.
    if (decoded.is_object()) split = decoded;
  }
  std::string operatorName;
  // The operator name stays empty when the sale has no operator or the operator row has no string
  // name.
  if (auto it = sale->find("operator_id"); it != sale->end() && !it->is_null()) {
    Json name = db.queryValue("SELECT name FROM operators WHERE id=?", {*it});
    if (name.is_string()) operatorName = name.get<std::string>();
  }

  const Json total = orZero(*sale, "total_cents");
  const Json discount = orZero(*sale, "discount_cents");
  const Json freight = orZero(*sale, "freight_cents");
  Json details = Json::object();
  // Gross is total plus discount minus freight: total 3000, discount 200 and freight 500 give
  // 2700.
  details["gross_cents"] = centsOf(total) + centsOf(discount) - centsOf(freight);
  details["discount_cents"] = discount;
  details["freight_cents"] = freight;
  details["total_cents"] = total;
  details["seller_name"] = text::trim(PdvClientFiscalData::valueText(sale->value("seller_name", Json())));
  details["operator_name"] = operatorName;
  // The QR text carries the sale number and the total in cents.
  details["receipt_qr"] = "VELMORA RECIBO NAO FISCAL|VENDA=" + PdvClientFiscalData::valueText((*sale)["number"]) +
                          "|TOTAL=" + std::to_string(centsOf(total));
  details["items"] = items;
  details["payments"] = payments;
  // Cash tendered and change are copied only when numeric.
  if (auto it = split.find("tendered_cash_cents"); it != split.end() && it->is_number())
    details["tendered_cash_cents"] = *it;
  if (auto it = split.find("change_cents"); it != split.end() && it->is_number()) details["change_cents"] = *it;
  return details;
}

std::string PdvThermalService::buildReceipt(const std::string& saleId, int paper,
                                            const std::optional<pdf::PageFormat>& printerFormat) {
  checkPaper(paper);
  const Json details = receiptDetails(saleId);
  auto& db = _store.database();
  // The sale is read again; receiptDetails has already thrown if it was absent.
  const Json sale = *db.queryOne("SELECT * FROM sales WHERE id=? LIMIT 1", {saleId});
  const Json company = db.queryOne("SELECT * FROM company LIMIT 1").value_or(Json::object());
  const Json issuer = db.queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1").value_or(Json::object());
  const Json preferences = _store.companyPreferences();
  // With no client_id the lookup gets an empty id.
  const Json client =
      PdvClientFiscalData::lookup(db, {PdvClientFiscalData::valueText(sale.value("client_id", Json())), ""});
  return PdvQuoteThermalPdf::generate(company, details, issuer, paper, preferences, printerFormat, sale, client, true);
}

PdfPrintJob PdvThermalService::receiptJob(const std::string& saleId, int paper) {
  // The first layout has no printer page; the dialog request is derived from its MediaBox.
  const std::string first = buildReceipt(saleId, paper);
  PdfPrintJob job;
  job.name = kReceiptJob;
  job.requested = PdvQuoteThermalPdf::requestedPrintFormat(first);
  // The job may be laid out after this service is gone: it keeps the store and the port.
  job.layout = [store = &_store, port = &_port, saleId, paper](const pdf::PageFormat& printer) {
    // Each call rereads the sale and fits it to the page chosen, so a non-roll printer page fails
    // here.
    return PdvThermalService(*store, *port).buildReceipt(saleId, paper, printer);
  };
  return job;
}

// Returns whatever the port reports for the job.
bool PdvThermalService::printReceipt(const std::string& saleId, int paper) {
  return _port.print(receiptJob(saleId, paper));
}

std::string PdvThermalService::buildReport(const std::vector<std::string>& headers, int paper,
                                           const std::vector<std::vector<std::string>>& rows,
                                           const std::string& title) {
  const Json company = _store.database().queryOne("SELECT * FROM company LIMIT 1").value_or(Json::object());
  // Fixed 260 mm page with 1.7 mm margins; the paper width is not checked as it is for receipts.
  const pdf::PageFormat format{pdf::mm(paper), pdf::mm(260), pdf::mm(1.7), pdf::mm(1.7), pdf::mm(1.7), pdf::mm(1.7)};
  const pdf::TextStyle regular{9, false, {}}, bold{9, true, {}};
  std::vector<pdf::ElementPtr> body;
  body.push_back(
      pdf::text(PdvClientFiscalData::valueText(company.value("name", Json())), {12, true, {}}, pdf::Align::Center));
  body.push_back(pdf::text("RELATORIO " + text::toUpper(title), {11, true, {}}, pdf::Align::Center));
  body.push_back(pdf::rule(0.5, 3, 3));
  // Rows are numbered from 1, each followed by a rule.
  for (size_t r = 0; r < rows.size(); ++r) {
    body.push_back(pdf::text("#" + std::to_string(r + 1), bold));
    // Only as many pairs as both the headers and the row have are printed; extras on either side
    // are dropped.
    const size_t columns = std::min(headers.size(), rows[r].size());
    for (size_t c = 0; c < columns; ++c)
      body.push_back(pdf::row({{65, pdf::text(headers[c], regular)}, {0, pdf::text(rows[r][c], regular)}}));
    body.push_back(pdf::rule(0.5, 2, 2));
  }
  body.push_back(pdf::text("Total de registros: " + std::to_string(rows.size()), {12, false, {}}, pdf::Align::Center));
  return pdf::flow(pdf::Theme::standard(), format, body);
}

PdfPrintJob PdvThermalService::reportJob(const std::vector<std::string>& headers, int paper,
                                         const std::vector<std::vector<std::string>>& rows, const std::string& title) {
  const std::string bytes = buildReport(headers, paper, rows, title);
  PdfPrintJob job;
  job.name = kReportJob;
  // The request is the format the report was built with.
  job.requested = pdf::PageFormat{pdf::mm(paper), pdf::mm(260), pdf::mm(1.7), pdf::mm(1.7), pdf::mm(1.7), pdf::mm(1.7)};
  // The bytes are built once and returned whatever page the printer offers.
  job.layout = [bytes](const pdf::PageFormat&) { return bytes; };
  return job;
}

bool PdvThermalService::printReport(const std::vector<std::string>& headers, int paper,
                                    const std::vector<std::vector<std::string>>& rows, const std::string& title) {
  return _port.print(reportJob(headers, paper, rows, title));
}

}  // namespace velmora
