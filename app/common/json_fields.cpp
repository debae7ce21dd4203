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

const Json& jsonField(const Json& row, const char* key) {
  static const Json none;
  if (!row.is_object()) return none;
  auto it = row.find(key);
  return it == row.end() ? none : *it;
}

}  // namespace velmora
