/*
 * Implements the lenient record readers. Every field reader goes through jsonField, which returns
 * a shared static null for a row that is not an object or has no such key. Each reader then checks
 * the found value's type before converting it, so only jsonFieldNumberOrRefuse ever throws.
 * jsonText turns any value into text and sends reals through plainDecimal so they never carry an
 * exponent; jsonFieldText and jsonFirstText build on it.
 */
#include "app/common/json_fields.h"

#include <charconv>

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora {

namespace {

// A real in plain decimal form, the shortest that reads back the same.
std::string plainDecimal(double value) {
  char buffer[400];
  // Fixed format with no precision gives the shortest fixed text that reads back as the same
  // double: 3550308.0 becomes "3550308" and 1e20 becomes twenty-one digits.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // If the conversion reports an error, the library's own JSON text of the number is used instead.
  if (result.ec != std::errc()) return Json(value).dump();
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string jsonText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    // Unsigned values have their own case so that a value above the int64_t range is printed as it
    // is rather than read through int64_t.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return plainDecimal(value.get<double>());
    default:
      // Arrays and objects come out as compact JSON text, e.g. [1,"x"].
      return value.dump();
  }
}

std::string jsonFieldText(const Json& row, const char* key) { return jsonText(jsonField(row, key)); }

std::string jsonFieldString(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

double jsonFieldNumber(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  // Integers, unsigned ones too, are converted to double, so 18446744073709551615 reads as the
  // nearest double.
  return value.is_number() ? value.get<double>() : 0;
}

int64_t jsonFieldInteger(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  // is_number_integer also holds for unsigned values, so the largest uint64 is read through
  // int64_t and gives -1.
  if (value.is_number_integer()) return value.get<int64_t>();
  // The cast cuts toward zero: -2.9 gives -2.
  if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
  return 0;
}

double jsonFieldNumberOrRefuse(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  // Null is tested before the type check, so an explicit null counts like a missing member, which
  // jsonField also returns as null.
  if (value.is_null()) return 0;
  if (!value.is_number()) throwArgument(std::string("Campo ") + key + " deve ser numérico.");
  return value.get<double>();
}

std::string jsonFirstText(const Json& record, const std::vector<std::string>& keys) {
  if (!record.is_object()) return "";
  for (const auto& key : keys) {
    auto it = record.find(key);
    if (it == record.end()) continue;
    std::string value = text::trim(jsonText(*it));
    // A string holding the word "null" is skipped like an empty one; a real JSON null already
    // gives "" through jsonText.
    if (!value.empty() && value != "null") return value;
  }
  return "";
}

const Json& jsonFieldList(const Json& row, const char* key) {
  // A static empty array lets the reader return a reference that outlives the call without
  // allocating.
  static const Json empty = Json::array();
  const Json& value = jsonField(row, key);
  return value.is_array() ? value : empty;
}

const Json& jsonField(const Json& row, const char* key) {
  static const Json none;
  if (!row.is_object()) return none;
  auto it = row.find(key);
  return it == row.end() ? none : *it;
}

}  // namespace velmora
