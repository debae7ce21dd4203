/*
 * Builds the text shown for a sale item's code and name from its JSON fields, and reads the
 * product code of each numbered item out of an authorised NFC-e XML. The XML is parsed once into
 * an xml::Document. Each det element is matched by its name after any prefix, and its nItem
 * attribute is read as a small integer. The cProd inside its first prod child is kept. A parse
 * failure yields an empty map, never an error.
 */
#include "app/common/pdv_sale_item_code.h"

#include "app/common/text.h"
#include "app/common/xml_reader.h"

namespace velmora {

namespace {

constexpr int kMaxXmlChars = 8388608;

// The first of `keys` whose value is present and not null, as text.
std::optional<std::string> firstPresent(const Json& item, std::initializer_list<const char*> keys) {
  if (!item.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) continue;
    // A present empty string is still chosen, so later keys are not consulted. A non-text value
    // comes back as its JSON text: 7 as "7" and 12.5 as "12.5".
    return it->is_string() ? it->get<std::string>() : it->dump();
  }
  return std::nullopt;
}

// An optional sign and ASCII digits, blanks around allowed; none otherwise or when out of int range.
std::optional<long> integerOf(const std::string& raw) {
  const std::string s = text::trim(raw);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // At most nine digits may follow the sign, so the value stays within int; the largest,
  // 999999999, fits. A lone sign or an empty text has no digits and is refused.
  if (i == s.size() || s.size() - i > 9) return std::nullopt;
  long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

// The name after its first ":", when it has one.
std::string afterFirstColon(const std::string& name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

int firstChildNamed(const xml::Document& doc, int index, const char* local) {
  for (int child : doc.children(index))
    if (afterFirstColon(doc.at(child).name) == local) return child;
  return -1;
}

}  // namespace

std::string PdvSaleItemCode::label(const Json& item) {
  const std::string code = text::trim(firstPresent(item, {"product_code", "sku", "source_code"}).value_or(""));
  const std::string name = text::trim(firstPresent(item, {"fiscal_name", "description", "name"}).value_or("Item"));
  return code.empty() ? name : "Cod. " + code + " - " + name;
}

std::map<int, std::string> PdvSaleItemCode::codesFromAuthorizedXml(const std::string& xmlText) {
  std::map<int, std::string> codes;
  if (xmlText.empty()) return codes;
  // The byte length is checked first because a UTF-8 text never has more UTF-16 units than bytes.
  // The costlier UTF-16 count therefore runs only on texts already over the limit in bytes.
  if (xmlText.size() > static_cast<size_t>(kMaxXmlChars) && text::utf16Length(xmlText) > kMaxXmlChars) return codes;
  try {
    const xml::Document doc = xml::Document::parse(xmlText);
    const auto& elements = doc.elements();
    for (int i = 0; i < static_cast<int>(elements.size()); ++i) {
      if (afterFirstColon(elements[static_cast<size_t>(i)].name) != "det") continue;
      const auto number = integerOf(doc.attribute(i, "nItem").value_or(""));
      if (!number || *number < 1 || *number > 999) continue;
      const int prod = firstChildNamed(doc, i, "prod");
      // Only direct children are searched, so a cProd placed straight under det, outside prod, is
      // ignored.
      const int cProd = prod < 0 ? -1 : firstChildNamed(doc, prod, "cProd");
      if (cProd < 0) continue;
      const std::string code = text::trim(doc.textContent(cProd));
      const int length = text::utf16Length(code);
      if (length >= 1 && length <= 90) codes[static_cast<int>(*number)] = code;
    }
  } catch (...) {
    // Document::parse raises an input error on malformed XML. That error, and any other exception,
    // turns into an empty result.
    return {};
  }
  return codes;
}

}  // namespace velmora
