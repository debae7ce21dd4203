#pragma once
// PdvPdfPageHelpers: the page rules the PDF documents share (the quote documents, A4 and
// roll, the shelf labels' fonts) and the quote logo picker's check: money, dates, CPF/CNPJ
// masks, the first present value of a record, one-line addresses, the document fonts and
// the quote logo. Static operations; none of them fails.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/printing/pdv_pdf_service.h"

namespace velmora {

class PdvPdfPageHelpers {
 public:
  // The first value among `keys` whose text, trimmed, is neither empty nor "null",
  // trimmed; else the empty text.
  static std::string pick(const Json& map, const std::vector<std::string>& keys);
  // Cents (a number, or text read as an integer or decimal number; else 0) as
  // "R$ 1234,56": two decimals, a decimal comma, no thousands separator.
  static std::string money(const Json& value);
  // An ISO date or date-time as the local dd/MM/yyyy; anything else unchanged.
  static std::string date(const Json& value);
  // 14 digits as a CNPJ mask, 11 as a CPF mask, else the text as given.
  static std::string formatDocument(const Json& value);
  // One address line: street - number - district - city - UF - postal code, each part
  // picked in the company's key order or, with `recipient`, in a client's.
  static std::string fullAddress(const Json& map, bool recipient = false);
  // Regular and bold TrueType fonts: arial.ttf and arialbd.ttf under $WINDIR/Fonts when
  // WINDIR is set, else the installed Liberation Sans (same metrics); unreadable files
  // give the standard fonts. With `regularServesForBold`, a missing bold file alone
  // makes the regular file serve for bold text too.
  static pdf::Theme theme(bool regularServesForBold = false);
  // How a document reads the logo preference.
  enum class LogoRule {
    // The quotes: the whole text as base64, 64 to 1,500,000 bytes.
    Quote,
    // The DANFE NF-e: the text after the last "base64," (a data URL), or all of it, as
    // base64 of fewer than 1,500,000 bytes.
    Danfe,
  };
  // The bytes of `company_quote_logo_base64` when they are valid base64 within the
  // rule's sizes that decode as an image of at most 16,000,000 pixels; else none.
  static std::optional<std::string> decodeLogo(const Json& preferences, LogoRule rule = LogoRule::Quote);
};

}  // namespace velmora
