/*
 * Formats cart quantities and reads typed decimals through contract's decimal routines, with a
 * point as the decimal sign.
 */
#include "app/common/quantity_text.h"

#include <cmath>

#include "app/common/text.h"
#include "contract/decimal.h"

namespace velmora {

std::string pdvQuantityText(double quantity) {
  // A whole value such as 2.0 prints as "2"; any fraction, such as 1.235, prints with three
  // decimals.
  return quantity == std::floor(quantity) ? contract::fixedText(quantity, 0) : contract::fixedText(quantity, 3);
}

bool pdvReadDecimal(const std::string& text, double& value) {
  std::string s = text::trim(text);
  for (char& c : s)
    if (c == ',') c = '.';
  const auto read = contract::parseDecimal(s);
  if (!read) return false;
  value = *read;
  return true;
}

}  // namespace velmora
