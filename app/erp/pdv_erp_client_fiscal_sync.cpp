/*
 * Runs the client fiscal address refresh at most once at a time and reuses a recent success for
 * kCacheAge. refresh does one of three things: it joins a flight already running, answers the
 * cached counters when the last success is recent, or publishes a new Flight. A new flight runs
 * _execute with the mutex released and then stores the outcome for every waiter.
 */
#include "app/erp/pdv_erp_client_fiscal_sync.h"

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"

namespace velmora {

PdvErpClientFiscalSync::PdvErpClientFiscalSync(const Clock& clock, ClientMaker makeClient)
    : _clock(clock), _makeClient(std::move(makeClient)) {}

Json PdvErpClientFiscalSync::_execute() {
  std::unique_ptr<ErpBridgeProduction> client = _makeClient();
  // The guard calls dispose when the scope ends, also when synchronizeClientFiscalAddresses
  // throws.
  struct Dispose {
    ErpBridgeProduction& client;
    ~Dispose() { client.dispose(); }
  } dispose{*client};
  return ErpCatalogRoutes(*client).synchronizeClientFiscalAddresses();
}

Json PdvErpClientFiscalSync::refresh(bool force) {
  std::unique_lock lock(_mutex);
  // Copying _running keeps the flight alive after the runner resets it. A caller arriving mid-run
  // waits and then shares its result or rethrows its failure, even when forced.
  if (std::shared_ptr<Flight> flight = _running) {
    _finished.wait(lock, [&] { return flight->done; });
    if (flight->failure) std::rethrow_exception(flight->failure);
    return flight->result;
  }
  // Strict comparison: with the last success at minute 0, an unforced call at minute 9 is cached
  // and one at minute 10 runs.
  if (!force && _lastSuccess && _clock.steadyNow() - *_lastSuccess < kCacheAge)
    return Json{{"clients_received", 0}, {"clients_fiscal_addresses", 0}, {"cached", 1}};

  auto flight = std::make_shared<Flight>();
  // Published before unlocking, so callers that arrive during _execute join this flight instead of
  // starting another.
  _running = flight;
  lock.unlock();
  Json result;
  std::exception_ptr failure;
  try {
    result = _execute();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // Only a success moves the cache time, so a failed run neither starts nor extends the cache.
  if (!failure) _lastSuccess = _clock.steadyNow();
  flight->result = result;
  flight->failure = failure;
  flight->done = true;
  _running.reset();
  lock.unlock();
  // Waiters are woken after the lock is released; they read done under the lock.
  _finished.notify_all();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace velmora
