#pragma once
// The texts the ERP quote and order screens show and name files with: dates, plain
// decimals, money and the suggested file names made from ERP codes. Qt Core only.
#include <QString>

#include <cstdint>
#include <string>

#include "app/common/json.h"

namespace velmora::erp_quote_text {

// ISO-8601 text as dd/MM/yyyy in local time (a date without a time is that day); text that
// does not read as a date unchanged; none or null as empty.
QString date(const Json& value);
// A real as a decimal with a point, always with a decimal part: 2 → "2.0", 1.25 → "1.25".
QString decimal(double value);
// "R$ " and cents / 100 with two decimals and a comma, no thousands separator; none as 0.
QString money(const Json& cents);
// `prefix` + `code` + `extension` as a plain file name: every character of the code that
// is not an ASCII letter, digit, "_" or "-" becomes "_" (so no folder separator and no
// ".."), and the code keeps at most 80 characters. "pedido_erp_", "../x", ".pdf" →
// "pedido_erp____x.pdf".
std::string plainFileName(const std::string& prefix, const std::string& code, const std::string& extension);

}  // namespace velmora::erp_quote_text
