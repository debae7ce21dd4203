#pragma once
// PdvErpClientFiscalSync: the client address refresh that fiscal documents ask for before
// they need a recipient's address. One refresh at a time per process: a caller that comes
// while one runs waits for it and gets its result (or its failure), forced or not. An
// unforced call within 10 minutes of the last successful refresh (on the monotonic clock)
// answers {clients_received: 0, clients_fiscal_addresses: 0, cached: 1} without a
// request. A failure leaves the time of the last success as it was.
//
// One object per process (AppServices::erpClientFiscalSync()). `refresh` is synchronous
// and safe from any thread; screens call it through runInBackground.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class PdvErpClientFiscalSync {
 public:
  static constexpr std::chrono::minutes kCacheAge{10};
  using ClientMaker = std::function<std::unique_ptr<ErpBridgeProduction>()>;

  PdvErpClientFiscalSync(const Clock& clock, ClientMaker makeClient);

  // The counters of synchronizeClientFiscalAddresses, or the cached answer.
  Json refresh(bool force);
  // One refresh on a client of its own, disposed in every case.
  Json _execute();

 private:
  struct Flight {
    bool done = false;
    Json result;
    std::exception_ptr failure;
  };

  const Clock& _clock;
  const ClientMaker _makeClient;
  std::mutex _mutex;
  std::condition_variable _finished;
  std::shared_ptr<Flight> _running;
  std::optional<SteadyPoint> _lastSuccess;
};

}  // namespace velmora
