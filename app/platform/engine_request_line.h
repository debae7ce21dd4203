#pragma once
// The JSON line handed to the fiscal engine for a record that carries the certificate's
// password: `password` (the record's own field) and every copy made on the way are wiped,
// so the secret lives on only in the returned line, which the runner wipes after writing.
#include <string>

#include "app/common/json.h"
#include "app/platform/pdv_engine_runner.h"
#include "contract/json_record.h"

namespace velmora {

template <class R>
std::string engineRequestLine(const R& request, std::string& password) {
  contract::FieldList fields = contract::encodeRecord(request);
  wipeSecret(password);
  Json tree = contract::toJson(fields);
  for (contract::Field& field : fields)
    if (field.key == "certificate_password") wipeSecret(field.value.text);
  std::string line = tree.dump();
  if (auto it = tree.find("certificate_password"); it != tree.end() && it->is_string())
    wipeSecret(it->get_ref<std::string&>());
  return line;
}

}  // namespace velmora
