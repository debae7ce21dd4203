// The NF-e 55 mode's run of the fiscal engine.
#include "app/nfe55/nfe55_engine_client.h"

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/platform/pdv_engine_runner.h"

namespace velmora {

namespace {

// The request's JSON text; the password of the record and of every copy on the way is wiped.
std::string requestLine(contract::LocalNFe55Request& request) {
  contract::FieldList fields = contract::encodeRecord(request);
  wipeSecret(request.certificate_password);
  Json tree = contract::toJson(fields);
  for (contract::Field& field : fields)
    if (field.key == "certificate_password") wipeSecret(field.value.text);
  std::string line = tree.dump();
  if (auto it = tree.find("certificate_password"); it != tree.end() && it->is_string())
    wipeSecret(it->get_ref<std::string&>());
  return line;
}

}  // namespace

contract::LocalNFe55Response Nfe55EngineClient::run(contract::LocalNFe55Request request) const {
  const EngineRunMode mode{"--sorvane-nfe55", _limits.run, kTimeout, kMissing, false};
  EngineRunResult result = _runner.run(mode, requestLine(request));
  wipeSecret(result.errors);
  const Json tree = Json::parse(text::trim(result.output), nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) throwState(kInvalidAnswer);
  try {
    return contract::decodeRecord<contract::LocalNFe55Response>(tree);
  } catch (const contract::RecordDecodeError&) {
    throwState(kInvalidAnswer);
  }
}

}  // namespace velmora
