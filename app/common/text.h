#pragma once
// The text helpers of the app: the shared ones of contract/text.h (trim, case, UTF-16
// length and cut, UTF-8 check, digits), named text::trim and so on inside velmora.
#include "contract/text.h"

namespace velmora {
namespace text = contract::text;
}  // namespace velmora
