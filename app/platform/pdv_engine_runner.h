#pragma once
// PdvEngineRunner: how the app starts the fiscal engine `brantel_sorvane`, one child
// process per operation. AppServices holds the one runner of the process; every engine
// caller of the app (certificate queries, NFC-e, NF-e 55, SEFAZ tests) runs through it.
//
// One run: the program `brantel_sorvane` in the runner's folder (by default the folder
// of the running host program), that folder as working folder, the inherited
// environment, exactly one argument (the mode), the request written only to standard
// input, which is then closed. The time limit is counted from that close; both output
// streams are drained while waiting, and at the limit the child (its whole process
// group) is killed. The output must be strict UTF-8.
//
// An answer's `erro_tecnico` (libcurl's own text of a failed exchange with a tax
// authority) goes to the failure log through keepEngineTechnicalText, never to the
// operator, who reads the answer's Portuguese `error`.
#include <chrono>
#include <filesystem>
#include <string>

namespace velmora {

// What one engine run gave: its exit status and its two output streams.
struct EngineRunResult {
  int exitCode = -1;
  std::string output;
  std::string errors;
  // The engine closed its standard input before it had taken the whole request.
  bool inputBroken = false;
};

// Clears a text that may hold a secret (a password, a request carrying one) and empties it.
void wipeSecret(std::string& secret);

// How one mode is started and what its failures say.
struct EngineRunMode {
  std::string argument;  // e.g. "--sorvane-a3"
  std::chrono::milliseconds limit{0};
  std::string timeoutMessage;
  std::string missingMessage;
  // Standard error must be strict UTF-8 too (it is read whole and then dropped).
  bool strictErrors = false;
};

// The time limits of the engine's modes; tests shorten them.
struct EngineLimits {
  std::chrono::milliseconds a3{120'000};  // covers the operator's authorisation in the token driver's window
  std::chrono::milliseconds certInfo{25'000};
  std::chrono::milliseconds sefazStatus{180'000};  // the NFC-e status test
};

class PdvEngineRunner {
 public:
  static constexpr const char* kProgramName = "brantel_sorvane";
  static constexpr const char* kNotInstalled = "Motor fiscal local não instalado.";
  static constexpr const char* kInvalidOutput = "Motor fiscal retornou dados inválidos.";

  using Limits = EngineLimits;

  // The engine beside the host program.
  PdvEngineRunner();
  // The engine in `folder` (tests point it at a stand-in program's folder).
  explicit PdvEngineRunner(std::filesystem::path folder, Limits limits = {});

  const std::filesystem::path& folder() const { return _folder; }
  std::filesystem::path program() const { return _folder / kProgramName; }
  const Limits& limits() const { return _limits; }

  // Runs the engine once with `request` on its standard input (the text is wiped
  // afterwards: it may hold a password). State errors: `missingMessage` when the
  // program is missing or cannot be started (nothing runs), `timeoutMessage` when the
  // limit passes (the child is killed), kInvalidOutput when the output (or, with
  // strictErrors, the error stream) is not valid UTF-8.
  EngineRunResult run(const EngineRunMode& mode, std::string request) const;

 private:
  std::filesystem::path _folder;
  Limits _limits;
};

// Appends `technical` (an answer's `erro_tecnico`) to the failure log as an entry
// "MOTOR FISCAL": "brantel_sorvane <mode> (código de saída N):", a line break, the text
// (at most 16,000 UTF-16 units). Then empties it, so that what the caller passes on
// carries no trace of it. Nothing is written for an empty text.
void keepEngineTechnicalText(const EngineRunMode& mode, const EngineRunResult& run, std::string& technical);

}  // namespace velmora
