#include "app/platform/pdv_engine_runner.h"

#include <string.h>

#include <system_error>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/platform/executable.h"
#include "app/platform/pdv_failure_log.h"
#include "contract/child_process.h"

namespace velmora {

namespace {

// The most of one run's log the failure log takes, in UTF-16 units.
constexpr int kEngineLogLimit = 16'000;

// What the engine wrote in its log (standard error) joins the failure log, so the
// technical side of a failure is kept after its answer reached the operator.
void keepEngineLog(const EngineRunMode& mode, const std::string& errors, const std::string& outcome) {
  const std::string log = text::trim(text::replaceInvalidUtf8(errors));
  if (log.empty()) return;
  platform::savePdvFailure(std::string(PdvEngineRunner::kProgramName) + " " + mode.argument + " (" + outcome + "):\n" +
                               text::leftUtf16(log, kEngineLogLimit),
                           "", platform::FailureSource::Engine);
}

}  // namespace

void wipeSecret(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

PdvEngineRunner::PdvEngineRunner() : PdvEngineRunner(platform::executableFolder()) {}

PdvEngineRunner::PdvEngineRunner(std::filesystem::path folder, Limits limits)
    : _folder(std::move(folder)), _limits(limits) {}

EngineRunResult PdvEngineRunner::run(const EngineRunMode& mode, std::string request) const {
  using Clock = std::chrono::steady_clock;
  std::error_code ec;
  const std::filesystem::path engine = program();
  if (!std::filesystem::is_regular_file(engine, ec)) {
    wipeSecret(request);
    throwState(mode.missingMessage);
  }

  contract::ChildOptions options;
  options.input = std::move(request);
  options.separateErrors = true;
  options.workingDirectory = _folder.string();
  contract::ChildProcess child(engine.string(), {mode.argument}, options);
  wipeSecret(*options.input);
  wipeSecret(request);
  if (!child.started()) throwState(mode.missingMessage);

  // The request is fed while the output is drained; a child that never takes it is
  // given the same limit.
  const auto feedDeadline = Clock::now() + mode.limit;
  bool open = true;
  while (open && !child.inputClosed()) {
    if (Clock::now() >= feedDeadline) {
      keepEngineLog(mode, child.finish(Clock::now()).errors, "encerrado no limite de tempo");  // kills the group
      throwState(mode.timeoutMessage);
    }
    open = child.readOutput(50);
  }
  contract::ChildResult result = child.finish(Clock::now() + mode.limit);
  keepEngineLog(mode, result.errors,
                result.timedOut ? std::string("encerrado no limite de tempo")
                                : "código de saída " + std::to_string(result.exitCode));
  if (result.timedOut) throwState(mode.timeoutMessage);
  if (!text::isValidUtf8(result.output) || (mode.strictErrors && !text::isValidUtf8(result.errors)))
    throwState(kInvalidOutput);
  return EngineRunResult{result.exitCode, std::move(result.output), std::move(result.errors), child.inputBroken()};
}

}  // namespace velmora
