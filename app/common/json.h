#pragma once
// Records are ordered JSON: key order and integer-versus-real are kept.
#include <nlohmann/json.hpp>

namespace velmora {
using Json = nlohmann::ordered_json;
}
