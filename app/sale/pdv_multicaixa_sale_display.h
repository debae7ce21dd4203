#pragma once
// The two heading lines of a sale shared by another till (as it arrives from the ERP) and
// the rule for naming its NFC-e: only a complete, authorised fiscal entry of a sale that
// is not cancelled is named. Static operations only.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace velmora {

class PdvMulticaixaSaleDisplay {
 public:
  // The first authorised entry of `fiscal` with a positive number and series and a key of
  // 44 digits (a copy), or nothing; always nothing for a cancelled sale.
  static std::optional<Json> authorizedFiscal(const Json& sale);
  // "Venda nº 12" or "Venda nº —", then "  •  NFC-e nº <numero>" when authorised.
  static std::string title(const Json& sale);
  // "Terminal: <terminal>" or "Terminal: —", then " · Série <serie>" when authorised.
  static std::string terminalLine(const Json& sale);

  // A number cut to its integer part, other values read as a decimal integer; nothing
  // when unreadable or below 1.
  static std::optional<int64_t> _positiveNumber(const Json& value);
};

}  // namespace velmora
