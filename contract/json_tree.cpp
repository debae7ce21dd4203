#include "contract/json_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace velmora::contract {

namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

// An object with fewer members than this is searched member by member for a repeated key;
// from this many on, its keys are indexed.
constexpr std::size_t kIndexFrom = 8;

// SipHash-2-4 of `data` under the 128-bit `secret` (Aumasson and Bernstein): a keyed hash,
// so a peer that does not know the secret cannot pick keys that collide.
std::uint64_t sipHash24(std::string_view data, const std::array<std::uint64_t, 2>& secret) {
  std::uint64_t v0 = secret[0] ^ 0x736f6d6570736575ull, v1 = secret[1] ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = secret[0] ^ 0x6c7967656e657261ull, v3 = secret[1] ^ 0x7465646279746573ull;
  const auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const auto word = [&](std::size_t at, std::size_t count) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < count; ++i) m |= std::uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
    return m;
  };
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = word(at, 8);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  const std::uint64_t last = (std::uint64_t{data.size()} << 56) | word(whole, data.size() - whole);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The hash's secret, drawn once per process.
const std::array<std::uint64_t, 2>& hashSecret() {
  static const std::array<std::uint64_t, 2> secret = [] {
    std::random_device device;
    std::array<std::uint64_t, 2> drawn{};
    for (auto& half : drawn) half = (std::uint64_t{device()} << 32) ^ device();
    return drawn;
  }();
  return secret;
}

// The positions of an object's members by key: open addressing over a table of twice the
// members or more, each slot the position plus one (0: free), each member's hash kept for
// the probes and the growth.
class KeyIndex {
 public:
  explicit KeyIndex(const Members& members) : _members(members) {
    for (std::size_t at = 0; at < members.size(); ++at) added();
  }

  // The position of `key`, or npos.
  std::size_t find(std::string_view key) const {
    const std::uint64_t hash = sipHash24(key, hashSecret());
    for (std::size_t slot = hash & (_slots.size() - 1);; slot = (slot + 1) & (_slots.size() - 1)) {
      const std::size_t at = _slots[slot];
      if (at == 0) return npos;
      if (_hashes[at - 1] == hash && _members[at - 1].first == key) return at - 1;
    }
  }

  // Indexes the member just appended (its key is not in the index yet).
  void added() {
    _hashes.push_back(sipHash24(_members[_hashes.size()].first, hashSecret()));
    if (_hashes.size() * 2 > _slots.size()) {
      _slots.assign(std::max<std::size_t>(32, _slots.size() * 2), 0);
      for (std::size_t at = 0; at < _hashes.size(); ++at) place(at);
    } else {
      place(_hashes.size() - 1);
    }
  }

  static constexpr std::size_t npos = ~std::size_t{0};

 private:
  void place(std::size_t at) {
    std::size_t slot = _hashes[at] & (_slots.size() - 1);
    while (_slots[slot] != 0) slot = (slot + 1) & (_slots.size() - 1);
    _slots[slot] = at + 1;
  }

  const Members& _members;
  std::vector<std::uint64_t> _hashes;
  std::vector<std::size_t> _slots;
};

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
  // Texts and keys are copied out of the parser's buffer, so each holds just its length (the
  // buffer grows in steps, and readers bound an answer by the memory it holds); the buffer
  // is then cleared, so no request's text stays behind in it.
  bool string(Json::string_t& value) {
    const bool added = add(Json(value));
    std::fill(value.begin(), value.end(), '\0');
    return added;
  }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    if (_skipping > 0) return true;
    _skipNext = _options.keepMember && !_options.keepMember(name, _depth);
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
    members.emplace_back(_key, std::move(value));
    if (parent.keys)
      parent.keys->added();
    else if (_options.repeated == RepeatedKey::LaterValueInEarlierPlace && members.size() == kIndexFrom)
      parent.keys = std::make_unique<KeyIndex>(members);
    return &members.back().second;
  }

  static Json* find(const OpenContainer& object, Members& members, std::string_view key) {
    if (object.keys) {
      const std::size_t found = object.keys->find(key);
      return found == KeyIndex::npos ? nullptr : &members[found].second;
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
