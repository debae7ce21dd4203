#include "app/common/json_fields.h"

namespace velmora {

std::string jsonText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

std::string jsonFieldText(const Json& row, const char* key) { return jsonText(jsonField(row, key)); }

std::string jsonFieldString(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

double jsonFieldNumber(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  return value.is_number() ? value.get<double>() : 0;
}

int64_t jsonFieldInteger(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
  return 0;
}

const Json& jsonField(const Json& row, const char* key) {
  static const Json none;
  if (!row.is_object()) return none;
  auto it = row.find(key);
  return it == row.end() ? none : *it;
}

}  // namespace velmora
