#pragma once
// The engine's JSON: decoding requests into records (keys in any letter case,
// unknown keys ignored, a wrong type refuses the whole request) and writing
// answers as one HTML-safe line.
//
// nlohmann's parser does the reading; the writing is our own, because answers
// escape <, >, &, U+2028 and U+2029, turn invalid UTF-8 into U+FFFD and write
// numbers the way the app reads them.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace brantel {

using Json = nlohmann::ordered_json;

// A request that is not one JSON value, or a value of the wrong type for its key.
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An answer that JSON cannot represent (a not-a-number or infinite amount).
struct AnswerEncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses exactly one JSON value. Bytes that are not valid UTF-8 are read as
// U+FFFD. Throws RequestError.
Json parseRequestJson(std::string_view input);

// Overwrites every text held in `value` (keys included) before it is dropped.
void wipeJson(Json& value);

// Reads one record of a request. A key matches a record key without regard to
// ASCII letter case; when several keys match, each is decoded in document order
// and the last one wins. Absent keys and null values leave the field as it is
// (its zero value). A value of the wrong JSON type throws RequestError.
class RecordReader {
 public:
  // `value` must be an object or null (a null record keeps all its zero values).
  explicit RecordReader(const Json& value);

  void text(std::string_view key, std::string& out) const;
  void boolean(std::string_view key, bool& out) const;
  void number(std::string_view key, double& out) const;

  // Whole JSON numbers only (1.0 and 1e2 are refused), within the range of T.
  template <class T>
  void integer(std::string_view key, T& out) const {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    forEach(key, [&](const Json& v) { out = decodeInteger<T>(v, key); });
  }

  // A nested record: `decode(const RecordReader&, R&)` fills it.
  template <class R, class Decode>
  void record(std::string_view key, R& out, Decode decode) const {
    forEach(key, [&](const Json& v) { decode(RecordReader(v), out); });
  }

  // A list: null empties it; each element goes through `decode(const Json&, E&)`.
  template <class E, class Decode>
  void list(std::string_view key, std::vector<E>& out, Decode decode) const {
    forEachIncludingNull(key, [&](const Json& v) {
      if (v.is_null()) {
        out.clear();
        return;
      }
      if (!v.is_array()) throw RequestError(std::string("lista esperada em ") + std::string(key));
      std::vector<E> items(v.size());
      for (size_t i = 0; i < v.size(); ++i) decode(v[i], items[i]);
      out = std::move(items);
    });
  }

  // The same rules for a lone value (a list element, for example).
  static void decodeText(const Json& v, std::string& out);
  static void decodeNumber(const Json& v, double& out);
  static void decodeBoolean(const Json& v, bool& out);

  // True when the record holds `key` (any letter case), even with null.
  bool has(std::string_view key) const;

 private:
  template <class F>
  void forEach(std::string_view key, F&& fn) const {
    forEachIncludingNull(key, [&](const Json& v) {
      if (!v.is_null()) fn(v);
    });
  }
  template <class F>
  void forEachIncludingNull(std::string_view key, F&& fn) const {
    if (_object == nullptr) return;
    for (auto it = _object->begin(); it != _object->end(); ++it) {
      if (keyMatches(it.key(), key)) fn(it.value());
    }
  }
  static bool keyMatches(std::string_view given, std::string_view wanted);

  template <class T>
  static T decodeInteger(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return static_cast<T>(i);
    }
    throw RequestError(std::string("número inteiro esperado em ") + std::string(key));
  }

  const Json* _object = nullptr;
};

// Order of the keys of objects when writing: as stored (records) or ascending
// byte order (free objects, nested objects included).
enum class KeyOrder { AsStored, Ascending };

// One JSON text, no white space. Texts escape ", \, control characters, <, >,
// &, U+2028 and U+2029; each byte that is not part of valid UTF-8 becomes
// \ufffd. Throws AnswerEncodingError for NaN and infinities.
std::string encodeJson(const Json& value, KeyOrder order = KeyOrder::AsStored);

// Record fields marked omitted-when-empty: put only when not false, 0, the
// empty text, or an absent (null) or empty list.
void putUnlessEmpty(Json& record, const char* key, const std::string& value);
void putUnlessEmpty(Json& record, const char* key, const char* value) = delete;
void putUnlessEmpty(Json& record, const char* key, bool value);
void putUnlessEmpty(Json& record, const char* key, std::int64_t value);
void putUnlessEmpty(Json& record, const char* key, int value);
void putUnlessEmpty(Json& record, const char* key, double value);
void putUnlessEmpty(Json& record, const char* key, Json value);

}  // namespace brantel
