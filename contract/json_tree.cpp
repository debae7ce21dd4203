#include "contract/json_tree.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace velmora::contract {

namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

// An object with fewer members than this is searched member by member for a repeated key;
// from this many on, its keys are indexed.
constexpr std::size_t kIndexFrom = 8;

// Orders the positions of an object's members by their keys, and finds a key among them.
struct KeyOrder {
  using is_transparent = void;
  const Members* members;
  std::string_view key(std::size_t at) const { return (*members)[at].first; }
  bool operator()(std::size_t a, std::size_t b) const { return key(a) < key(b); }
  bool operator()(std::size_t a, std::string_view b) const { return key(a) < b; }
  bool operator()(std::string_view a, std::size_t b) const { return a < key(b); }
};
using KeyIndex = std::set<std::size_t, KeyOrder>;

// An array or object being read. Only the innermost one grows, so the places of the
// others stay valid; an object's members live on the heap, so its index stays valid too.
struct OpenContainer {
  Json* value;
  std::unique_ptr<KeyIndex> keys;
};

class TreeBuilder {
 public:
  TreeBuilder(Json& root, const JsonTreeOptions& options) : _root(root), _options(options) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    if (_skipping > 0) return true;
    _skipNext = _options.keepMember && !_options.keepMember(name);
    _key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    _error = error.what();
    return false;
  }

  bool tooDeep() const { return _tooDeep; }
  std::string& error() { return _error; }

 private:
  // True when the value now read is left out (it, or what holds it, is a refused member).
  bool skipped() {
    if (_skipping > 0) return true;
    if (!_skipNext) return false;
    _skipNext = false;
    return true;
  }

  // Places a value in the innermost open container (or as the root) and gives where it
  // now lives.
  Json* place(Json value) {
    if (_open.empty()) {
      _root = std::move(value);
      return &_root;
    }
    OpenContainer& parent = _open.back();
    if (parent.value->is_array()) {
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = static_cast<Members&>(parent.value->get_ref<Json::object_t&>());
    if (_options.repeated == RepeatedKey::LaterValueInEarlierPlace) {
      if (Json* earlier = find(parent, members, _key)) {
        *earlier = std::move(value);
        return earlier;
      }
    }
    members.emplace_back(std::move(_key), std::move(value));
    if (parent.keys)
      parent.keys->insert(members.size() - 1);
    else if (_options.repeated == RepeatedKey::LaterValueInEarlierPlace && members.size() == kIndexFrom) {
      parent.keys = std::make_unique<KeyIndex>(KeyOrder{&members});
      for (std::size_t at = 0; at < members.size(); ++at) parent.keys->insert(at);
    }
    return &members.back().second;
  }

  static Json* find(const OpenContainer& object, Members& members, std::string_view key) {
    if (object.keys) {
      const auto found = object.keys->find(key);
      return found == object.keys->end() ? nullptr : &members[*found].second;
    }
    for (auto& [name, value] : members)
      if (name == key) return &value;
    return nullptr;
  }

  bool add(Json value) {
    if (!skipped()) place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (++_depth > _options.maxDepth) {
      _tooDeep = true;
      return false;
    }
    if (skipped())
      ++_skipping;
    else
      _open.push_back({place(std::move(container)), nullptr});
    return true;
  }
  bool close() {
    --_depth;
    if (_skipping > 0)
      --_skipping;
    else
      _open.pop_back();
    return true;
  }

  Json& _root;
  const JsonTreeOptions& _options;
  std::vector<OpenContainer> _open;
  std::string _key;
  bool _skipNext = false;
  int _skipping = 0;  // depth inside a member that is left out
  int _depth = 0;
  bool _tooDeep = false;
  std::string _error;
};

}  // namespace

JsonTreeResult readJsonTree(std::string_view text, nlohmann::ordered_json& out, const JsonTreeOptions& options,
                            std::string* error) {
  out = Json();
  TreeBuilder builder(out, options);
  if (Json::sax_parse(text, &builder)) return JsonTreeResult::Read;
  if (builder.tooDeep()) return JsonTreeResult::TooDeep;
  if (error) *error = std::move(builder.error());
  return JsonTreeResult::Invalid;
}

}  // namespace velmora::contract
