#pragma once
// The NF-e model 55 mode of the fiscal engine (--sorvane-nfe55) on the app's one engine
// runner: one action per run (preparar, transmitir, consultar, cancelar). The request is
// the contract's record; the A1 password in it goes only to the engine's standard input
// and every copy is wiped afterwards. The exit status decides nothing and the error
// stream is dropped: the answer is the one JSON object on standard output, decoded as
// the contract's answer record.
#include <chrono>

#include "contract/nfe55_records.h"

namespace velmora {

class PdvEngineRunner;

// The mode's time limit; tests shorten it.
struct Nfe55EngineLimits {
  static constexpr std::chrono::milliseconds kDefaultRun{180'000};
  std::chrono::milliseconds run{kDefaultRun};
};

class Nfe55EngineClient {
 public:
  static constexpr const char* kMissing = "Motor fiscal ausente.";
  static constexpr const char* kTimeout = "Tempo esgotado: consulte a NF-e antes de repetir.";
  static constexpr const char* kInvalidAnswer = "Resposta fiscal inválida.";

  explicit Nfe55EngineClient(const PdvEngineRunner& runner, Nfe55EngineLimits limits = {})
      : _runner(runner), _limits(limits) {}

  // One run. State errors: kMissing (nothing started), kTimeout (the engine was killed),
  // the runner's own for output that is not UTF-8, kInvalidAnswer for output that is not
  // one JSON object of the answer record.
  contract::LocalNFe55Response run(contract::LocalNFe55Request request) const;

 private:
  const PdvEngineRunner& _runner;
  Nfe55EngineLimits _limits;
};

}  // namespace velmora
