#pragma once
// PdvSaleItemCode: the code line of an item (sale, quote or fiscal item) and the product
// codes an authorised NFC-e gives its items. Static operations; neither ever fails.
#include <map>
#include <string>

#include "app/common/json.h"

namespace velmora {

class PdvSaleItemCode {
 public:
  // "Cod. <code> - <name>", or the name alone without a code. The code is the first
  // non-null of product_code, sku, source_code; the name the first non-null of
  // fiscal_name, description, name, else "Item"; both as text, trimmed.
  static std::string label(const Json& item);
  // Item number (1 to 999) -> the trimmed cProd (1 to 90 characters) of the first prod of
  // each det; a later det of the same number replaces an earlier one. Empty for an
  // empty text, a text over 8,388,608 characters or one that is not XML.
  static std::map<int, std::string> codesFromAuthorizedXml(const std::string& xml);
};

}  // namespace velmora
