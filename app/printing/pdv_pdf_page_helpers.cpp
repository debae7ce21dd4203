/*
 * Turns values from JSON records into the texts the PDF pages print, and picks the fonts and the
 * logo those pages use. Each helper passes the real work to a shared routine (fiscal-data lookups,
 * money and date texts, CPF/CNPJ masks, base64) and adds only the reading rules around it. None of
 * them throws on odd input: an unreadable value comes back as zero, as the raw text or as nothing.
 * The helpers keep no state between calls beyond the constant key tables that fullAddress builds
 * once.
 */
#include "app/printing/pdv_pdf_page_helpers.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "contract/base64.h"
#include "contract/cnpj_cpf.h"
#include "contract/decimal.h"

namespace velmora {

namespace {

std::string valueTextOf(const Json& value) { return PdvClientFiscalData::valueText(value); }

// A whole or decimal number in machine notation (an optional sign, digits, an optional
// point and digits, an optional exponent).
std::optional<double> parseNumber(const std::string& raw) { return contract::parseDecimal(text::trim(raw)); }

// Readable means the file opens and yields at least four bytes, so a missing or empty file counts
// as absent.
bool readable(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[4];
  return in && in.read(header, sizeof header).gcount() == sizeof header;
}

}  // namespace

std::string PdvPdfPageHelpers::pick(const Json& map, const std::vector<std::string>& keys) {
  return PdvClientFiscalData::first(map, keys);
}

std::string PdvPdfPageHelpers::money(const Json& value) {
  // Whole cents (a JSON integer, or text of an optional sign and digits that fits) are
  // written exactly, whatever their size, by the workspace's own money text.
  if (value.is_number_integer() &&
      !(value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
    return Money::fromJsonCents(value).text();
  // Only text made of an optional sign and digits is read as whole cents. Anything else, such as
  // "12.5" or "0x10", fails the check and goes on to the decimal reading below.
  if (value.is_string()) {
    const std::string s = text::trim(value.get<std::string>());
    // A lone sign gives digitsFrom 1 with nothing after it, so "-" alone skips this path.
    const size_t digitsFrom = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    int64_t whole = 0;
    if (s.size() > digitsFrom && s.find_first_not_of("0123456789", digitsFrom) == std::string::npos) {
      // std::from_chars accepts a leading minus but not a plus, so only the plus is skipped.
      // "+250" is read from "250", while "-5" is read whole as -5 cents and prints "R$ -0,05".
      const char* first = s.data() + (s[0] == '+' ? 1 : 0);
      auto [end, ec] = std::from_chars(first, s.data() + s.size(), whole);
      // Too many digits for int64 make from_chars fail, and the value then falls to the decimal
      // reading. A JSON integer above INT64_MAX, excluded above, ends up there too.
      if (ec == std::errc() && end == s.data() + s.size()) return Money::fromCents(whole).text();
    }
  }
  // Other numbers are read as doubles and other non-null values through their text. Whatever
  // neither reading accepts, such as a bool or words, counts as 0 cents. Fractional cents such as
  // "12.5" print rounded by reaisOfFractionalCents, giving R$ 0,13.
  double v = 0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (!value.is_null()) {
    v = parseNumber(valueTextOf(value)).value_or(0);
  }
  // Infinity or NaN from a huge double prints as zero.
  return reaisOfFractionalCents(std::isfinite(v) ? v : 0);
}

std::string PdvPdfPageHelpers::date(const Json& value) {
  const std::string raw = valueTextOf(value);
  const std::string shown = formatPdvDateTime(raw, true);
  // formatPdvDateTime gives "dd/MM/yyyy HH:mm:ss" for a readable value.
  const size_t blank = shown.find(' ');
  // Only a result shaped like a day counts: slashes at positions 2 and 5 and a blank before the
  // time. Otherwise the input comes back as read, so "ontem" or the impossible "2024-02-30" print
  // unchanged.
  if (blank == std::string::npos || shown.size() < 10 || shown[2] != '/' || shown[5] != '/') return raw;
  return shown.substr(0, blank);
}

std::string PdvPdfPageHelpers::formatDocument(const Json& value) {
  return contract::formattedCnpjCpf(valueTextOf(value));
}

// Each of the six parts is the first present key of its list, in company or client order. The
// parts are joined in two halves, street with number and then district through postal code, and
// the halves are joined last. This nesting keeps a missing half from leaving a stray separator:
// {"cidade": "Campinas", "uf": "SP"} has an empty first half and gives "Campinas - SP".
std::string PdvPdfPageHelpers::fullAddress(const Json& map, bool recipient) {
  using Keys = std::vector<std::string>;
  static const Keys issuer[6] = {
      {"address_street", "logradouro", "rua"}, {"address_number", "numero"}, {"address_district", "bairro"},
      {"municipality", "cidade", "municipio"}, {"uf", "estado", "state"},    {"address_zip", "cep"}};
  static const Keys client[6] = {{"logradouro", "address_street", "rua", "endereco_logradouro", "street"},
                                 {"numero", "address_number", "numero_endereco", "number"},
                                 {"bairro", "address_district", "neighborhood"},
                                 {"cidade", "municipio", "city", "nome_municipio"},
                                 {"uf", "estado", "state"},
                                 {"cep", "address_zip", "postal_code"}};
  const Keys* keys = recipient ? client : issuer;
  // Empty parts are skipped, and " - " goes only between two parts that are present.
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
      if (p.empty()) continue;
      if (!out.empty()) out += " - ";
      out += p;
    }
    return out;
  };
  const std::string first = join({pick(map, keys[0]), pick(map, keys[1])});
  const std::string second = join({pick(map, keys[2]), pick(map, keys[3]), pick(map, keys[4]), pick(map, keys[5])});
  return join({first, second});
}

pdf::Theme PdvPdfPageHelpers::theme(bool regularServesForBold) {
  std::filesystem::path regular, bold;
  // A non-empty WINDIR selects the Windows font files. Otherwise the two Liberation folders are
  // tried in turn, stopping at the first where both files read; when neither has them, the paths
  // are left pointing into the last folder.
  if (const char* windir = std::getenv("WINDIR"); windir && *windir) {
    regular = std::filesystem::path(windir) / "Fonts" / "arial.ttf";
    bold = std::filesystem::path(windir) / "Fonts" / "arialbd.ttf";
  } else {
    for (const char* folder : {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"}) {
      regular = std::filesystem::path(folder) / "LiberationSans-Regular.ttf";
      bold = std::filesystem::path(folder) / "LiberationSans-Bold.ttf";
      if (readable(regular) && readable(bold)) break;
    }
  }
  // Without a readable regular file the standard fonts are used, whatever the bold file is. A
  // missing bold file alone uses the regular file for both only when asked.
  if (!readable(regular)) return pdf::Theme::standard();
  if (!readable(bold)) return regularServesForBold ? pdf::Theme{regular.string(), regular.string()} : pdf::Theme::standard();
  return {regular.string(), bold.string()};
}

// Each check below returns nothing when it fails. In order they test that the key is present, the
// text (for the DANFE rule, only what follows the last "base64,"), the base64 decoding, the byte
// count, the pixel count in the header, the decoded image and its own pixel count. On success the
// decoded bytes are returned, not the text.
std::optional<std::string> PdvPdfPageHelpers::decodeLogo(const Json& preferences, LogoRule rule) {
  if (!preferences.is_object()) return std::nullopt;
  auto it = preferences.find("company_quote_logo_base64");
  if (it == preferences.end()) return std::nullopt;
  std::string encoded = valueTextOf(*it);
  if (rule == LogoRule::Danfe) {
    constexpr std::string_view kMarker = "base64,";
    if (const size_t at = encoded.rfind(kMarker); at != std::string::npos) encoded.erase(0, at + kMarker.size());
  }
  if (encoded.empty()) return std::nullopt;
  auto bytes = contract::base64Decode(encoded);
  if (!bytes) return std::nullopt;
  // The DANFE bound is strict and has no minimum, while the quote bounds include both 64 and
  // 1,500,000.
  const bool sized = rule == LogoRule::Danfe ? bytes->size() < 1'500'000
                                             : bytes->size() >= 64 && bytes->size() <= 1'500'000;
  if (!sized) return std::nullopt;
  QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  // The size read from the header first, so a huge image is refused before decoding.
  if (size.isValid() && static_cast<double>(size.width()) * size.height() > 16'000'000.0) return std::nullopt;
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A header that gives no size skips the check above, so the decoded image is measured again.
  // 4000 × 4000 = 16,000,000 pixels passes; 4001 × 4000 does not.
  if (static_cast<double>(image.width()) * image.height() > 16'000'000.0) return std::nullopt;
  return bytes;
}

}  // namespace velmora
