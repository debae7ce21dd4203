#pragma once
// PdvErpQuoteSharePdf: an ERP quote or order as cached at the till (the quote cache's
// normalised record, or one of the same shape from a cached order) as the same non-fiscal
// quote document local quotes get, to save, print or send. It reads nothing from the ERP:
// the record and the local company data only. The roll or A4 layout follows the quote
// paper preference.
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/printing/pdv_pdf_service.h"

namespace velmora {

class LocalStore;

class PdvErpQuoteSharePdf {
 public:
  explicit PdvErpQuoteSharePdf(LocalStore& store) : _store(store) {}

  // The document's bytes. `confirmedOrderCode` replaces the record's code as the number
  // (an order whose code is known); `printerFormat` fits a roll document to the printer's
  // page. A record without a non-empty `items` list, a numeric `total_cents` or a `code`
  // is refused with "Orçamento ERP incompleto; atualize no servidor." before anything is
  // read; the failures of the company data and the layouts pass through.
  std::string generate(const Json& record, const std::optional<std::string>& confirmedOrderCode = std::nullopt,
                       const std::optional<pdf::PageFormat>& printerFormat = std::nullopt) const;

  // The details and the header handed to the layouts (checks not included).
  static Json details(const Json& record);
  static Json header(const Json& record, const std::optional<std::string>& confirmedOrderCode);

 private:
  LocalStore& _store;
};

}  // namespace velmora
