#pragma once
// Records with JSON field tags. A record type lists its fields once, in order, with
//
//   template <class V> void describe(MyRecord& r, V& v) {
//     v("ok", r.ok);
//     v("error", r.error, kOmitEmpty);
//   }
//
// and gets from that list both its decoding from a request and its encoding into an
// ordered field list that the answer writer consumes.
//
// Decoding rules (as the engine reads its requests): keys match the field names exactly, else without
// regard to letter case; unknown keys are ignored; `null` or an absent key leaves the
// field as it is; a value of the wrong JSON type (a fraction or a text in an integer
// field, a number in a text field, ...) throws RecordDecodeError: the whole request is
// then unreadable.
//
// Field types: std::string, double, std::int64_t, bool, a record with `describe`,
// std::vector<T>, std::optional<T>.
//
// Encoding rules: fields in declaration order; a field flagged kOmitEmpty is left out
// when it is false, 0, the empty text, an empty list or an absent optional. An empty
// std::vector is written as null (a list never filled); std::optional<std::vector<T>>
// is null when absent and [] when present and empty.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::contract {

class RecordDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum FieldFlags : unsigned { kNoFlags = 0, kOmitEmpty = 1 };

// One value of an encoded record, ready for a JSON writer.
struct Field;
struct FieldValue {
  enum class Kind { Null, Bool, Integer, Number, Text, List, Record };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;
  std::vector<FieldValue> items;  // Kind::List
  std::vector<Field> fields;      // Kind::Record, in field order
};
struct Field {
  std::string key;
  FieldValue value;
};
using FieldList = std::vector<Field>;

namespace record_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct Probe {
  template <class T>
  void operator()(const char*, T&, unsigned = kNoFlags) {}
};
template <class T>
concept Described = requires(T& t, Probe& p) {
  describe(t, p);
};

// Key comparison without regard to letter case (ASCII, plus the two non-ASCII
// characters that fold onto key letters: long s and the Kelvin sign).
inline bool foldEqual(std::string_view key, std::string_view name) {
  size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    char n = name[j];
    if (n >= 'A' && n <= 'Z') n = static_cast<char>(n + 32);
    if (key.compare(i, 2, "\xC5\xBF") == 0) {
      if (n != 's') return false;
      i += 2;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      if (n != 'k') return false;
      i += 3;
    } else {
      char k = key[i];
      if (k >= 'A' && k <= 'Z') k = static_cast<char>(k + 32);
      if (k != n) return false;
      ++i;
    }
    ++j;
  }
  return i == key.size() && j == name.size();
}

// The key in the form foldEqual compares it: ASCII letters in lower case, the long s as
// "s" and the Kelvin sign as "k". foldEqual(key, name) holds exactly when this equals the
// name in lower case.
inline std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    if (key.compare(i, 2, "\xC5\xBF") == 0) {
      out += 's';
      i += 2;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 3;
    } else {
      char k = key[i++];
      if (k >= 'A' && k <= 'Z') k = static_cast<char>(k + 32);
      out += k;
    }
  }
  return out;
}

[[noreturn]] inline void wrongType(const char* name) {
  throw RecordDecodeError(std::string("tipo JSON inválido no campo ") + name);
}

template <class J, class T>
void decodeValue(const J& j, T& out, const char* name);

template <class J, class R>
void decodeObject(const J& j, R& out, const char* name);

template <class J>
struct Matcher {
  std::string_view key;
  const J* value;
  bool exact;
  bool matched = false;
  template <class T>
  void operator()(const char* name, T& field, unsigned = kNoFlags) {
    if (matched) return;
    if (exact ? key == name : foldEqual(key, name)) {
      matched = true;
      decodeValue(*value, field, name);
    }
  }
};

template <class J, class R>
void decodeObject(const J& j, R& out, const char* name) {
  if (!j.is_object()) wrongType(name);
  for (auto it = j.begin(); it != j.end(); ++it) {
    Matcher<J> exact{it.key(), &it.value(), true};
    describe(out, exact);
    if (exact.matched) continue;
    Matcher<J> folded{it.key(), &it.value(), false};
    describe(out, folded);
  }
}

template <class J, class T>
void decodeValue(const J& j, T& out, const char* name) {
  if (j.is_null()) {
    if constexpr (IsOptional<T>::value)
      out.reset();
    else if constexpr (IsVector<T>::value)
      out.clear();
    return;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) wrongType(name);
    out = j.template get_ref<const typename J::string_t&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) wrongType(name);
    out = j.template get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!j.is_number()) wrongType(name);
    double v = j.template get<double>();
    if (!std::isfinite(v)) wrongType(name);
    out = v;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (j.is_number_unsigned()) {
      auto u = j.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) wrongType(name);
      out = static_cast<std::int64_t>(u);
    } else if (j.is_number_integer()) {
      out = j.template get<std::int64_t>();
    } else {
      wrongType(name);
    }
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) wrongType(name);
    T list;
    list.reserve(j.size());
    for (const auto& element : j) {
      typename T::value_type item{};
      decodeValue(element, item, name);
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    decodeValue(j, inner, name);
    out = std::move(inner);
  } else {
    static_assert(Described<T>, "field type without describe()");
    decodeObject(j, out, name);
  }
}

template <class T>
void collectKeys(std::unordered_set<std::string>& names, std::set<std::type_index>& seen);

struct KeyCollector {
  std::unordered_set<std::string>& names;
  std::set<std::type_index>& seen;
  template <class T>
  void operator()(const char* name, T&, unsigned = kNoFlags) {
    names.insert(foldKey(name));
    collectKeys<T>(names, seen);
  }
};

template <class T>
void collectKeys(std::unordered_set<std::string>& names, std::set<std::type_index>& seen) {
  if constexpr (IsVector<T>::value || IsOptional<T>::value) {
    collectKeys<typename T::value_type>(names, seen);
  } else if constexpr (Described<T>) {
    if (!seen.insert(std::type_index(typeid(T))).second) return;
    T instance{};
    KeyCollector collector{names, seen};
    describe(instance, collector);
  }
}

template <class T>
FieldValue encodeValue(const T& v);

struct Encoder {
  FieldList fields;
  template <class T>
  void operator()(const char* name, const T& field, unsigned flags = kNoFlags) {
    if ((flags & kOmitEmpty) && isEmpty(field)) return;
    fields.push_back(Field{name, encodeValue(field)});
  }
  template <class T>
  static bool isEmpty(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value)
      return v.empty();
    else if constexpr (IsOptional<T>::value)
      return !v.has_value();
    else if constexpr (std::is_arithmetic_v<T>)
      return v == T{};
    else
      return false;
  }
};

template <class T>
FieldValue encodeValue(const T& v) {
  FieldValue out;
  using K = FieldValue::Kind;
  if constexpr (std::is_same_v<T, std::string>) {
    out.kind = K::Text;
    out.text = v;
  } else if constexpr (std::is_same_v<T, bool>) {
    out.kind = K::Bool;
    out.boolean = v;
  } else if constexpr (std::is_same_v<T, double>) {
    out.kind = K::Number;
    out.number = v;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out.kind = K::Integer;
    out.integer = v;
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) return out;  // never filled: null
    out.kind = K::List;
    for (const auto& item : v) out.items.push_back(encodeValue(item));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return out;
    if constexpr (IsVector<typename T::value_type>::value) {
      out.kind = K::List;  // present: [] even when empty
      for (const auto& item : *v) out.items.push_back(encodeValue(item));
    } else {
      return encodeValue(*v);
    }
  } else {
    static_assert(Described<T>, "field type without describe()");
    Encoder e;
    describe(const_cast<T&>(v), e);
    out.kind = K::Record;
    out.fields = std::move(e.fields);
  }
  return out;
}

}  // namespace record_detail

// Decodes a JSON object into a record; throws RecordDecodeError. Works with
// nlohmann::json and nlohmann::ordered_json (the latter keeps the request's key order,
// so of two keys that differ only in case the later one wins, as it was written).
template <class R, class J>
R decodeRecord(const J& j) {
  R out{};
  record_detail::decodeObject(j, out, "raiz");
  return out;
}

// The keys that can fill a field of record R at some depth, folded as decodeRecord matches
// them. A member whose key is none of them is ignored by decodeRecord wherever it stands,
// so a request reader may leave it out of the tree.
class RecordKeys {
 public:
  explicit RecordKeys(std::unordered_set<std::string> names) : _names(std::move(names)) {}
  bool fills(std::string_view key) const { return _names.count(record_detail::foldKey(key)) != 0; }

 private:
  std::unordered_set<std::string> _names;
};

template <class R>
const RecordKeys& recordKeys() {
  static const RecordKeys keys = [] {
    std::unordered_set<std::string> names;
    std::set<std::type_index> seen;
    record_detail::collectKeys<R>(names, seen);
    return RecordKeys(std::move(names));
  }();
  return keys;
}

// The record's fields, in order, for the answer writer.
template <class R>
FieldList encodeRecord(const R& r) {
  record_detail::Encoder e;
  describe(const_cast<R&>(r), e);
  return std::move(e.fields);
}

// The same fields as an ordered JSON tree (keys in field order, null and [] kept apart),
// for a writer that takes nlohmann::ordered_json.
nlohmann::ordered_json toJson(const FieldValue& value);
nlohmann::ordered_json toJson(const FieldList& fields);

}  // namespace velmora::contract
