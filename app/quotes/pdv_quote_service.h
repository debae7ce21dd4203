#pragma once
// PdvQuoteService: the till's local quotes (orçamentos) in `pdv_quotes` of the company
// database. It holds no state and opens no connection of its own: every operation runs on
// the store's one handle and reads the time from the store's clock. Every read and write
// is limited to the current company (its CNPJ digits), except the numbering, which runs
// over the whole table.
//
// A quote is a row with its content as one JSON payload (items with their prices, client,
// seller, carrier snapshot, discount, freight, deferred terms, notes, validity), amounts in
// integer cents. Saving never moves stock, records a payment or issues a document; the sale
// recording (`PdvSaleService::finalize` with the quote's id) checks the quote again and
// marks it "convertido" in the sale's own transaction. A quote born from an ERP order
// (payload `source` "erp") is immutable here and becomes a sale only on the authorised path.
//
// Rows as the operations return them: the table's columns plus `details`, the decoded
// payload. Refusals are AppError with the operator's Portuguese text; a refused save,
// cancellation or conversion leaves every table as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/sale/pdv_quote_draft.h"

namespace velmora {

class LocalStore;

// Status words of `pdv_quotes.status`.
namespace quote_status {
inline constexpr const char* kOpen = "aberto";
inline constexpr const char* kConverted = "convertido";
inline constexpr const char* kCancelled = "cancelado";
inline constexpr const char* kInvoicedNfe55 = "pedido_faturado_nfe55";
}  // namespace quote_status

class PdvQuoteService {
 public:
  explicit PdvQuoteService(LocalStore& store) : _store(store) {}

  // Creates pdv_quotes when it is missing. Safe from any thread.
  void ensure() const;
  // The company's CNPJ as 14 digits, else the state error "Configure o CNPJ desta empresa.".
  std::string _company() const;

  // The quote of this company with that id, with `details`.
  Json get(const std::string& quoteId) const;
  // Every quote of this company, newest number first, after the NF-e 55 reconciliation;
  // `details` completed from the clients register (name, phone, document) where the
  // payload leaves them blank. The stored rows are not changed.
  std::vector<Json> list() const;
  // Saves a new quote or an edit of an open local quote, with its checks in order, in one
  // transaction that also numbers it; the written columns with `details`.
  Json save(const PdvQuoteSaveInput& input) const;
  // Cancels an open local quote (sales.create) that has no NF-e 55.
  void cancel(const std::string& quoteId, const std::string& operatorId) const;
  // Turns an open quote into a sale through the sale recording and gives the sale's
  // number. An ERP-born quote only with `remoteErpApproved`, a fiscal sale and its order.
  int64_t convert(const std::string& quoteId, bool fiscal, const std::string& operatorId,
                  const std::string& paymentMethod, bool remoteErpApproved = false) const;
  // The quote's document: the roll quote for a 58 or 80 mm quote paper (fitted to
  // `printerFormat` when given), else the A4 document. Any status prints.
  std::string pdf(const std::string& quoteId, const std::optional<pdf::PageFormat>& printerFormat = {}) const;
  // Refuses a quote that has any row in the NF-e 55 ledger (after the reconciliation).
  void assertNoNfe55Ledger(const std::string& quoteId) const;
  // Marks "pedido_faturado_nfe55" every open quote of this company whose NF-e 55 is
  // authorised in the ledger; the number of quotes changed. The ledger is never created.
  int64_t reconcileNfe55Authorized() const;

  // "R$ " and the amount: `reais`, none counting as 0.
  static std::string money(std::optional<int64_t> cents);

 private:
  LocalStore& _store;
};

}  // namespace velmora
