#pragma once
// The NFC-e's two runs of the fiscal engine, on the app's one engine runner:
//   sefaz    the SEFAZ mode (--sorvane-sefaz): status, transmission, consultation,
//            cancellation; 180 s; the answer object whatever the exit status
//   prepare  the preparation mode (--sorvane-preparar): build, sign and validate the
//            document; 150 s; the answer object only on success
// Each takes the contract's request record whole, which may hold the A1 password: it goes
// only to the engine's standard input and every copy is wiped afterwards. Each answer is
// decoded as the contract's answer record. Failures are state AppErrors with the
// operator's message; a broken pipe to the engine is NfceEngineBrokenPipe.
#include <chrono>
#include <string>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "contract/nfe_records.h"
#include "contract/sefaz_records.h"

namespace velmora {

class PdvEngineRunner;

// The engine closed its standard input before it had read the whole request.
class NfceEngineBrokenPipe : public AppError {
 public:
  explicit NfceEngineBrokenPipe(const std::string& message) : AppError(Kind::State, message) {}
};

// The time limits of the two modes; tests shorten them.
struct NfceEngineLimits {
  std::chrono::milliseconds sefaz{180'000};
  std::chrono::milliseconds prepare{150'000};
};

class NfceEngineClient {
 public:
  static constexpr const char* kSefazTimeout =
      "Motor fiscal excedeu 180 segundos sem concluir a operação. Consulte a chave de acesso antes de enviar a "
      "NFC-e novamente.";
  static constexpr const char* kPrepareTimeout =
      "Preparação fiscal excedeu 150 segundos. Verifique a instalação do motor fiscal e os arquivos XSD.";
  // The SEFAZ mode's failure when the engine program is not there or cannot start.
  static constexpr const char* kEngineMissing = "Motor fiscal não instalado.";

  explicit NfceEngineClient(const PdvEngineRunner& runner, NfceEngineLimits limits = {})
      : _runner(runner), _limits(limits) {}

  // One run of the SEFAZ mode: the answer (its `error` filled when the engine failed
  // without saying why). Deciding what it means is the caller's task.
  contract::LocalSEFAZResponse sefaz(contract::LocalSEFAZRequest request) const;
  // One run of the preparation mode: the answer when the exit status is 0 and `ok` true;
  // otherwise the answer's `error`.
  contract::LocalSignResponse prepare(contract::LocalSignRequest request) const;

 private:
  const PdvEngineRunner& _runner;
  NfceEngineLimits _limits;
};

}  // namespace velmora
