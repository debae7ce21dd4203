#pragma once
// PdvFiscalPriorityLane: at most one NFC-e job at a time in the process, the operator's
// own jobs first. A job is a synchronous call (an emission, a consultation) made on a
// worker thread; `interactive` and `bulk` block that thread until the lane releases the
// job, run it and return its result (or pass its failure on unchanged). Waiting
// interactive jobs go before waiting bulk jobs, each kind first in, first out; a running
// job is never interrupted. The services object holds the process's one lane.
//
// A job must not enter the lane itself: it would wait behind its own running job.
//
// The lane also holds the one batch of the process (PdvBatchTransmitter): `claimBatch`
// and `endBatch` mark a batch run, apart from the jobs.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora {

class PdvFiscalPriorityLane {
 public:
  PdvFiscalPriorityLane() = default;
  PdvFiscalPriorityLane(const PdvFiscalPriorityLane&) = delete;
  PdvFiscalPriorityLane& operator=(const PdvFiscalPriorityLane&) = delete;

  template <class Job>
  auto interactive(Job&& job) {
    return _run(std::forward<Job>(job), true);
  }
  template <class Job>
  auto bulk(Job&& job) {
    return _run(std::forward<Job>(job), false);
  }

  // For the update hand-off: takes the lane when it is idle (nothing running, nothing
  // waiting), without waiting; true when taken. `release` gives it back.
  bool tryTake();
  void release();

  bool busy() const;
  // Jobs waiting to be released.
  size_t waiting() const;

  // Marks a batch as running unless one already is; true when marked. `endBatch` clears
  // the mark.
  bool claimBatch();
  void endBatch();

 private:
  struct Token {
    bool released = false;
  };

  template <class Job>
  auto _run(Job&& job, bool interactive) {
    auto token = enqueue(interactive);
    wait(*token);
    struct Done {
      PdvFiscalPriorityLane& lane;
      ~Done() { lane.release(); }
    } done{*this};
    return job();
  }

  std::shared_ptr<Token> enqueue(bool interactive);
  void wait(Token& token);
  // Releases the next waiting token unless a job runs; under _mutex.
  void _dispatch();

  mutable std::mutex _mutex;
  std::condition_variable _released;
  std::deque<std::shared_ptr<Token>> _interactiveWaiters;
  std::deque<std::shared_ptr<Token>> _bulkWaiters;
  bool _busy = false;
  std::atomic<bool> _batchRunning{false};
};

}  // namespace velmora
