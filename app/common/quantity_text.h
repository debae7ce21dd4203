#pragma once
// Quantities as the screens show them and as the operator types them, with a point as
// the decimal sign whatever the C locale says.
#include <string>

namespace velmora {

// A cart quantity as the screen shows it: 3 decimals with a fraction ("1.235"), none
// without ("2"); a point as decimal sign.
std::string pdvQuantityText(double quantity);
// Reads a typed quantity or weight: trimmed, "," read as "."; nothing unless the whole
// text is a decimal number (no hex, inf or nan).
bool pdvReadDecimal(const std::string& text, double& value);

}  // namespace velmora
