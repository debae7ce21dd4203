/*
 * Turns the records' encoded field lists into insertion-ordered JSON and gives the header's
 * non-template decoding and encoding functions, each forwarding to the generic templates of
 * json_record.h.
 */
#include "contract/nfe_records.h"

namespace velmora::contract {

PrepareNFeRequest decodePrepareNFeRequest(const nlohmann::json& j) { return decodeRecord<PrepareNFeRequest>(j); }

PrepareNFeRequest decodePrepareNFeRequest(const nlohmann::ordered_json& j) {
  return decodeRecord<PrepareNFeRequest>(j);
}

// Maps each kind to its JSON value, recursing into lists and nested records, so the order set by
// each describe reaches the output unchanged.
nlohmann::ordered_json toJson(const FieldValue& value) {
  using K = FieldValue::Kind;
  switch (value.kind) {
    case K::Null:
      return nullptr;
    case K::Bool:
      return value.boolean;
    case K::Integer:
      return value.integer;
    case K::Number:
      return value.number;
    case K::Text:
      return value.text;
    case K::List: {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& item : value.items) list.push_back(toJson(item));
      return list;
    }
    case K::Record:
      return toJson(value.fields);
  }
  // Reached only if kind holds a value outside the listed kinds; the result is then JSON null.
  return nullptr;
}

nlohmann::ordered_json toJson(const FieldList& fields) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so keys come out in describe order; a repeated key would
  // overwrite the earlier value.
  for (const auto& f : fields) object[f.key] = toJson(f.value);
  return object;
}

// Same result as building the field list first and converting it, so avisos comes out as null or
// as a list.
nlohmann::ordered_json toJson(const PrepareNFeResponse& r) { return toJson(encodeFields(r)); }

FieldList encodeFields(const PrepareNFeResponse& r) { return encodeRecord(r); }
FieldList encodeFields(const FiscalDiagnostic& d) { return encodeRecord(d); }
FieldList encodeFields(const PrepareNFeRequest& r) { return encodeRecord(r); }

}  // namespace velmora::contract
