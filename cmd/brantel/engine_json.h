#pragma once
// The engine's JSON text: reading one request value and writing answers as one
// HTML-safe line. Records decode and encode through contract/json_record.h.
//
// nlohmann's parser does the reading; the writing is our own, because answers
// escape <, >, &, U+2028 and U+2029, turn invalid UTF-8 into U+FFFD and write
// numbers the way the app reads them.
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine_contract.h"

namespace brantel {

using Json = nlohmann::ordered_json;

// An answer that JSON cannot represent (a not-a-number or infinite amount).
struct AnswerEncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses exactly one JSON value, in time linear in its size. Bytes that are not
// valid UTF-8 are read as U+FFFD. Object members keep the order they were written
// in, a repeated key included, so the record decoder takes the later of two keys
// for one field. With `keep`, a member whose key fills no field of that record is
// read (its syntax still counts) but left out of the tree. A text nesting arrays or
// objects deeper than contract::kMaxJsonDepth is refused at the first level too deep,
// before anything below it is built (contract/json_tree.h). Throws RecordDecodeError.
Json parseRequestJson(std::string_view input, const RecordKeys* keep = nullptr);

// Overwrites every text value held in `value` before it is dropped.
void wipeJson(Json& value);

// Order of the keys of objects when writing: as stored (records) or ascending
// byte order (free objects, nested objects included).
enum class KeyOrder { AsStored, Ascending };

// One JSON text, no white space. Texts escape ", \, control characters, <, >,
// &, U+2028 and U+2029; each byte that is not part of valid UTF-8 becomes
// \ufffd. Throws AnswerEncodingError for NaN and infinities.
std::string encodeJson(const Json& value, KeyOrder order = KeyOrder::AsStored);

}  // namespace brantel
