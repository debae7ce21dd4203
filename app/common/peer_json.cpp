/*
 * Reads outside JSON through contract::readJsonTree, turning each refusal into a discarded value,
 * and estimates the heap a parsed value keeps. The estimate walks the value with an explicit stack
 * of pointers. For each text, object, list or binary it adds the container, the container's
 * element array by capacity, and a fixed overhead per block.
 */
#include "app/common/peer_json.h"

#include <vector>

#include "contract/json_tree.h"

namespace velmora {

Json parsePeerJson(std::string_view text, std::string* error) {
  Json value;
  switch (contract::readJsonTree(text, value, {}, error)) {
    case contract::JsonTreeResult::Read:
      return value;
    case contract::JsonTreeResult::TooDeep:
      // For invalid text the reader's own reason is left in error; only the depth limit gets this
      // message.
      if (error) *error = "JSON aninhado além do limite.";
      break;
    case contract::JsonTreeResult::Invalid:
      break;
  }
  return Json(Json::value_t::discarded);
}

std::size_t jsonHeldBytes(const Json& value) {
  // Each block malloc hands out carries its own bookkeeping.
  constexpr std::size_t kBlock = 16;
  const auto textBytes = [](const std::string& text) -> std::size_t {
    // Short texts live inside the string object itself.
    return text.capacity() > 15 ? text.capacity() + 1 + kBlock : 0;
  };
  // The root slot is counted once here. Every child slot is counted inside its parent's element
  // array, as capacity times slot size.
  std::size_t held = sizeof(Json);
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    switch (v->type()) {
      case Json::value_t::string: {
        const auto& text = v->get_ref<const Json::string_t&>();
        // For example, a text of capacity 30 adds sizeof(string_t) + 16 for the string object's
        // block, plus 30 + 1 + 16 for its characters.
        held += sizeof(Json::string_t) + kBlock + textBytes(text);
        break;
      }
      case Json::value_t::object: {
        const auto& members = v->get_ref<const Json::object_t&>();
        held += sizeof(Json::object_t) + kBlock + members.capacity() * sizeof(Json::object_t::value_type) + kBlock;
        for (const auto& [key, member] : members) {
          held += textBytes(key);
          pending.push_back(&member);
        }
        break;
      }
      case Json::value_t::array: {
        const auto& items = v->get_ref<const Json::array_t&>();
        held += sizeof(Json::array_t) + kBlock + items.capacity() * sizeof(Json) + kBlock;
        for (const Json& item : items) pending.push_back(&item);
        break;
      }
      case Json::value_t::binary:
        held += sizeof(Json::binary_t) + kBlock + v->get_binary().capacity() + kBlock;
        break;
      default:
        break;  // numbers, booleans and null fit in the slot
    }
  }
  return held;
}

}  // namespace velmora
