#pragma once
// PdvBatchTransmitter: works through the pending NFC-e of the fiscal queue one sale at a
// time, lowest sale number first. A document never transmitted is issued, a document
// transmitted once with an unclear answer is consulted by its key; each runs as one
// bulk job on the fiscal priority lane, so the cashier's own emissions go first between
// two documents. The run never transmits a document twice (rows in `transmitindo` are
// left alone), stops at the first sign that the authority cannot be reached or that an
// answer is unclear, and leaves every document it did not reach untouched.
//
// Only one batch runs on a lane at a time, whoever starts it (a second gets
// "Transmissao em lote em andamento."); the process has one lane (AppServices). `sendAll` is synchronous: call it off the UI
// thread. Every report carries the five counters as they stand.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/common/json.h"
#include "app/nfce/nfce_emission_service.h"

namespace velmora {

class AppServices;
class LocalStore;
class PdvFiscalPriorityLane;

// One report of a run, and (as PdvBatchResult) its end.
struct PdvBatchProgress {
  int processed = 0;
  int total = 0;
  int authorized = 0;
  int inconclusive = 0;
  int failed = 0;
  // The text of the step; in the result the reason the run stopped early, or empty
  // when every candidate was handled.
  std::string message;

  bool operator==(const PdvBatchProgress&) const = default;
};
using PdvBatchResult = PdvBatchProgress;

class PdvBatchTransmitter {
 public:
  // Whether there is an external connection (the probe's cached answer).
  using Connectivity = std::function<bool()>;

  PdvBatchTransmitter(LocalStore& store, NfceEmissionService emission, PdvFiscalPriorityLane& lane,
                      Connectivity online);
  // The process's store, engine, lane and connectivity probe.
  explicit PdvBatchTransmitter(AppServices& services);

  // The candidates of the queue (or only those whose sale id is in `saleIds`), each
  // issued or consulted as its own bulk lane job. `cancelled` is asked before every
  // document and again inside its job. Refusals (a batch already running, the
  // permission, manual contingency) and failures of the query, the probe or
  // `onProgress` are raised; a failed document is only counted.
  PdvBatchResult sendAll(const std::function<void(const PdvBatchProgress&)>& onProgress, const std::string& operatorId,
                         const std::function<bool()>& cancelled = {},
                         const std::optional<std::set<std::string>>& saleIds = std::nullopt) const;

  // Whether the batch may touch a queue row (`state`, `attempts`; absent attempts are 0).
  static bool isSafeCandidate(const Json& row);

 private:
  LocalStore& _store;
  NfceEmissionService _emission;
  PdvFiscalPriorityLane& _lane;
  Connectivity _online;
};

}  // namespace velmora
