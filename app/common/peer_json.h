#pragma once
// JSON text from a peer (the ERP, the update channel, the public lookups): read only when
// it nests arrays and objects no deeper than contract::kMaxJsonDepth. Copying, printing
// and comparing a value recurse once per level, so a deeper text is refused before any
// value is built (see contract/json_depth.h).
#include <string_view>

#include "app/common/json.h"

namespace velmora {

// The value of `text`; a discarded value (is_discarded()) when the text is not one JSON
// value or nests too deep.
Json parsePeerJson(std::string_view text);

}  // namespace velmora
