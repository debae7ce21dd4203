#pragma once
// The text helpers of the app: the shared ones of contract/text.h (trim, case, UTF-16
// length and cut, UTF-8 check, digits), named text::trim and so on inside velmora.
#include <string>
#include <string_view>

#include "app/common/app_error.h"
#include "contract/text.h"

namespace velmora {
namespace text = contract::text;

inline bool hasText(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// Text from outside is stored only when it is well-formed UTF-8; otherwise the input
// error "Texto inválido (UTF-8) em <field>." (`field` is the field's Portuguese name),
// raised before anything is written.
inline void requireUtf8Text(std::string_view value, std::string_view field) {
  if (!contract::text::isValidUtf8(value)) throwInput("Texto inválido (UTF-8) em " + std::string(field) + ".");
}
}  // namespace velmora
