#include "app/common/peer_json.h"

#include "contract/json_depth.h"

namespace velmora {

Json parsePeerJson(std::string_view text) {
  if (!contract::jsonDepthWithin(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace velmora
