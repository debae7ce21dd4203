#pragma once
// Readers of a record's fields (a store row, a peer's object) that never throw, whatever
// the type found. Each states what a missing member, a null and each other type give.
#include <cstdint>
#include <string>

#include "app/common/json.h"

namespace velmora {

// A value as text: a string as it is, null as "", anything else (number, boolean, array,
// object) as its JSON text ("12", "1.5", "true").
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

// A whole number, signed or unsigned (not a real, even 2.0).
inline bool jsonIsInteger(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// The member `key`, or a null when `row` is not an object or has no such member.
const Json& jsonField(const Json& row, const char* key);

}  // namespace velmora
