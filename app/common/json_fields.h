#pragma once
// Readers of a record's fields (a store row, a peer's object, an ERP record) that never
// throw, whatever the type found. Each states what a missing member, a null and each
// other type give. The one reader that refuses a type, `jsonFieldNumberOrRefuse`, says so.
//
// ERP records (the finance and CNAB snapshots, the client records) are read by key and
// leniently with these: a value as text with `jsonFieldText`, the first filled one of
// several keys with `jsonFirstText`, a list with `jsonFieldList` (entries that are not
// objects are the caller's to skip), a number where the record must hold one with
// `jsonFieldNumberOrRefuse`.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

// A value as text: a string as it is, null as "", a boolean as "true"/"false", a number
// in plain decimal form ("12", "1.5", 3550308.0 as "3550308", never with an exponent),
// an array or object as its JSON text.
std::string jsonText(const Json& value);
// The member `key` as jsonText; "" when `row` is not an object or has no such member.
std::string jsonFieldText(const Json& row, const char* key);

// The member `key` when it is a string; "" for any other type, a missing member or a
// `row` that is not an object.
std::string jsonFieldString(const Json& row, const char* key);

// The member `key` when it is a number; 0 for any other type or a missing member.
double jsonFieldNumber(const Json& row, const char* key);

// The member `key` when it is a number, as a whole number: an integer as it is, a real cut
// toward zero (2.9 -> 2, -2.9 -> -2); 0 for any other type or a missing member. An
// unsigned above the signed range wraps (the store never holds one).
int64_t jsonFieldInteger(const Json& row, const char* key);

// The member `key` when it is a number; 0 when it is missing or null. Any other type (a
// number sent as a string, say) is refused with the argument error "Campo <key> deve ser
// numérico.": a record that carries an amount or a count in the wrong form is not read.
double jsonFieldNumberOrRefuse(const Json& row, const char* key);

// The first member among `keys` whose jsonText, trimmed, is neither empty nor "null",
// trimmed; "" when none is or `record` is not an object.
std::string jsonFirstText(const Json& record, const std::vector<std::string>& keys);

// The member `key` when it is an array; an empty array for any other type, a missing
// member or a `row` that is not an object.
const Json& jsonFieldList(const Json& row, const char* key);

// A whole number, signed or unsigned (not a real, even 2.0).
inline bool jsonIsInteger(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// The member `key`, or a null when `row` is not an object or has no such member.
const Json& jsonField(const Json& row, const char* key);

}  // namespace velmora
