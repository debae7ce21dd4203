// The NF-e 55 mode's run of the fiscal engine.
#include "app/nfe55/nfe55_engine_client.h"

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/engine_request_line.h"
#include "app/platform/pdv_engine_runner.h"

namespace velmora {

contract::LocalNFe55Response Nfe55EngineClient::run(contract::LocalNFe55Request request) const {
  const EngineRunMode mode{"--sorvane-nfe55", _limits.run, kTimeout, kMissing, false};
  EngineRunResult result = _runner.run(mode, engineRequestLine(request, request.certificate_password));
  // The error stream is wiped at once; the answer is read only from standard output.
  wipeSecret(result.errors);
  const Json tree = parsePeerJson(text::trim(result.output));
  // Output that fails to parse, or parses to something other than an object, such as [] or 42, is
  // reported as kInvalidAnswer.
  if (tree.is_discarded() || !tree.is_object()) throwState(kInvalidAnswer);
  contract::LocalNFe55Response answer;
  try {
    answer = contract::decodeRecord<contract::LocalNFe55Response>(tree);
  } catch (const contract::RecordDecodeError&) {
    // A decode failure of the answer record maps to the same kInvalidAnswer, so callers see one
    // error for any malformed answer.
    throwState(kInvalidAnswer);
  }
  keepEngineTechnicalText(mode, result, answer.erro_tecnico);
  return answer;
}

}  // namespace velmora
