/*
 * Starts the fiscal engine as a child process for one mode, writes the request to its standard
 * input, waits for it under the mode's limit and checks its output before handing it back.
 * Failures become state errors carrying the mode's own messages. The request is wiped before the
 * missing-program error and again as soon as the child has been built from it.
 * keepEngineTechnicalText moves one run's technical text into the failure log and empties the
 * caller's copy.
 */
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

// The most of one technical text the failure log takes, in UTF-16 units.
constexpr int kTechnicalTextLimit = 16'000;

}  // namespace

void wipeSecret(std::string& secret) {
  // The bytes are zeroed in place first, because clear() alone would leave the old text in the
  // buffer.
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
  // The request is wiped before throwing, so that no copy of a password outlives a missing engine.
  if (!std::filesystem::is_regular_file(engine, ec)) {
    wipeSecret(request);
    throwState(mode.missingMessage);
  }

  contract::ChildOptions options;
  options.input = std::move(request);
  options.separateErrors = true;
  options.workingDirectory = _folder.string();
  contract::ChildProcess child(engine.string(), {mode.argument}, options);
  // Both the copy handed to the options and the moved-from parameter are wiped, whether or not the
  // child started.
  wipeSecret(*options.input);
  wipeSecret(request);
  if (!child.started()) throwState(mode.missingMessage);

  // The request is fed while the output is drained; a child that never takes it is
  // given the same limit.
  const auto feedDeadline = Clock::now() + mode.limit;
  bool open = true;
  // The loop ends once the child has closed its input, or once readOutput reports that nothing
  // more is open.
  while (open && !child.inputClosed()) {
    if (Clock::now() >= feedDeadline) {
      child.finish(Clock::now());  // kills the group
      throwState(mode.timeoutMessage);
    }
    open = child.readOutput(50);
  }
  // The limit is counted again from here, so a run can take up to twice mode.limit in all: once
  // for feeding and once for finishing.
  contract::ChildResult result = child.finish(Clock::now() + mode.limit);
  if (result.timedOut) throwState(mode.timeoutMessage);
  // The error stream is checked only when strictErrors is set; otherwise it is passed on as it is.
  if (!text::isValidUtf8(result.output) || (mode.strictErrors && !text::isValidUtf8(result.errors)))
    throwState(kInvalidOutput);
  return EngineRunResult{result.exitCode, std::move(result.output), std::move(result.errors), child.inputBroken()};
}

void keepEngineTechnicalText(const EngineRunMode& mode, const EngineRunResult& run, std::string& technical) {
  const std::string kept = text::trim(technical);
  technical.clear();
  if (kept.empty()) return;
  platform::savePdvFailure(std::string(PdvEngineRunner::kProgramName) + " " + mode.argument + " (código de saída " +
                               std::to_string(run.exitCode) + "):\n" + text::leftUtf16(kept, kTechnicalTextLimit),
                           "", platform::FailureSource::Engine);
}

}  // namespace velmora
