#pragma once
// PdvQuoteA4Pdf: the "Pedido de Venda" document of a quote or an order on A4 pages, for
// local quotes and for the ERP's quotes and orders when the quote paper is A4. It has no
// fiscal value and says so on every page. The formatting functions (`money`, `date`,
// `formatDocument`, `pick`, `fullAddress`, `theme`, `decodeLogo`) are the page helpers the
// roll quote shares, taken over from PdvPdfPageHelpers. Static operations only.
#include <string>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/printing/pdv_pdf_page_helpers.h"

namespace velmora {

class PdvQuoteA4Pdf : public PdvPdfPageHelpers {
 public:
  // The document's bytes. `company` (name, cnpj, address keys), `details` (the quote's
  // content), `issuer` (the issuer profile row or {}), `preferences` (company_quote_*),
  // `header` (number, status, created_at) and `client` (the client's fiscal record, may be
  // {}); `printedAt` is the print date. An argument error when a record is not an object,
  // when details `items` is not a list or details `freight_cents` is not a number.
  static std::string generate(const Json& company, const Json& details, const Json& issuer, const Json& preferences,
                              const Json& header, const Json& client, TimePoint printedAt);

  // An item's quantity as stored: the shortest decimal form with a point, a whole real
  // keeping ".0" (2.0, 1.5), an integer as it is (3); text as it is; empty when absent.
  static std::string quantityText(const Json& quantity);
  // The situation of a header status (absent counts as "aberto"): "Orçamento" for
  // aberto, "Cancelado" for cancelado (any case), "Convertido" for any other word.
  static std::string situationLabel(const Json& status);
};

}  // namespace velmora
