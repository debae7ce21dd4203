#pragma once
// Reading the engine's one JSON answer line, shared by every caller of the runner.
#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/platform/pdv_engine_runner.h"

namespace velmora {

// The answer object of `run`; kInvalidOutput when the output is no JSON object.
inline Json engineAnswerObject(const EngineRunResult& run) {
  Json answer = parsePeerJson(run.output);
  if (!answer.is_object()) throwState(PdvEngineRunner::kInvalidOutput);
  return answer;
}

// Whether the run succeeded: exit status 0 and "ok" true.
inline bool engineSucceeded(const EngineRunResult& run, const Json& answer) {
  auto ok = answer.find("ok");
  return run.exitCode == 0 && ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace velmora
