#pragma once
// Strict readers of pdvctl's parameters: the whole text is the value or the command is
// refused with a Portuguese line naming the parameter (never a library exception, never
// the number of a prefix). Numbers never pass through the C library's locale.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "pdvctl/commands.h"

namespace pdvctl {

// A whole number: an optional "-" and digits, within [min, max]. Refusals: "Número
// inválido em <name>." and "Número fora do limite em <name>.".
int64_t wholeNumber(const std::string& text, const std::string& name,
                    int64_t min = std::numeric_limits<int64_t>::min(),
                    int64_t max = std::numeric_limits<int64_t>::max());
// The parameter `name` read so; absent or empty, `fallback` when given, else refused as
// missing.
int64_t wholeParam(const Context& c, const std::string& name, std::optional<int64_t> fallback = std::nullopt,
                   int64_t min = std::numeric_limits<int64_t>::min(),
                   int64_t max = std::numeric_limits<int64_t>::max());

// A decimal number with "," or "." as decimal sign (contract::parseDecimal's syntax).
// Refusal: "Número inválido em <name>.".
double decimalNumber(std::string text, const std::string& name);

// A calendar day written "YYYY-MM-DD" (exactly). Refusal: "Data inválida em <name>: <text>".
std::chrono::year_month_day dayParam(const Context& c, const std::string& name);

// The whole content of the regular file at `path`, at most `maxBytes` (a device, a pipe
// or a folder is refused, and so is a longer file). `what` names it in the refusals.
std::string boundedFile(const std::string& path, size_t maxBytes, const std::string& what);

}  // namespace pdvctl
