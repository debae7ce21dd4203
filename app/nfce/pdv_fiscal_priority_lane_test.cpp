// The fiscal priority lane: one job at a time, the operator's first.
#include "app/nfce/pdv_fiscal_priority_lane.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Waits, with a generous bound, until `condition` holds.
void waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
}

// A bulk job holds the lane while I1, B1, I2 and B2 queue in turn. On release the interactive pair
// runs first, then the bulk pair, each kind in arrival order.
TEST(PdvFiscalPriorityLane, WaitingInteractiveJobsGoBeforeWaitingBulkJobs) {
  PdvFiscalPriorityLane lane;
  std::promise<void> go;
  std::mutex m;
  std::vector<std::string> order;
  auto record = [&](const std::string& name) {
    std::lock_guard lock(m);
    order.push_back(name);
    return name;
  };
  std::thread running([&] {
    lane.bulk([&] {
      go.get_future().wait();
      return 0;
    });
  });
  waitUntil([&] { return lane.busy(); });
  std::vector<std::thread> callers;
  size_t queued = 0;
  for (std::string name : {"I1", "B1", "I2", "B2"}) {
    callers.emplace_back([&, name] {
      const std::string got =
          name[0] == 'I' ? lane.interactive([&] { return record(name); }) : lane.bulk([&] { return record(name); });
      EXPECT_EQ(got, name);
    });
    // Waiting until each caller is queued before starting the next fixes the arrival order.
    waitUntil([&] { return lane.waiting() == queued + 1; });
    ++queued;
  }
  // Lets the holding job finish, which releases the lane to the waiters.
  go.set_value();
  running.join();
  for (auto& t : callers) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"I1", "I2", "B1", "B2"}));
  EXPECT_FALSE(lane.busy());
}

// The exception leaves through Done's destructor, which still releases the lane, so the waiting
// bulk job runs.
TEST(PdvFiscalPriorityLane, AFailingJobReachesItsCallerAndReleasesTheNext) {
  PdvFiscalPriorityLane lane;
  std::promise<void> go;
  std::thread failing([&] {
    EXPECT_THROW(lane.interactive([&]() -> int {
      go.get_future().wait();
      throw std::runtime_error("falhou");
    }),
                 std::runtime_error);
  });
  waitUntil([&] { return lane.busy(); });
  std::thread next([&] { EXPECT_EQ(lane.bulk([] { return 7; }), 7); });
  waitUntil([&] { return lane.waiting() == 1; });
  go.set_value();
  failing.join();
  next.join();
  EXPECT_FALSE(lane.busy());
  // The lane is neither busy nor waited on, so the token is released during enqueue.
  EXPECT_EQ(lane.interactive([] { return 1; }), 1);  // an idle lane runs at once
}

TEST(PdvFiscalPriorityLane, TheUpdateHandOffTakesOnlyAnIdleLane) {
  PdvFiscalPriorityLane lane;
  ASSERT_TRUE(lane.tryTake());
  EXPECT_FALSE(lane.tryTake());
  // This job queues behind the taken lane and runs only on release().
  std::thread waiting([&] { lane.interactive([] { return 0; }); });
  waitUntil([&] { return lane.waiting() == 1; });
  lane.release();  // the held lane released: the waiting job runs
  waiting.join();
  // After the job the lane is idle again, so tryTake succeeds.
  EXPECT_TRUE(lane.tryTake());
  lane.release();
}

// The batch mark is one per lane and apart from the jobs: a marked lane still runs jobs.
TEST(PdvFiscalPriorityLane, OneBatchAtATimeBesideTheJobs) {
  // Claiming the batch leaves the busy flag alone, so jobs and tryTake still work. Only claimBatch
  // is refused until endBatch.
  PdvFiscalPriorityLane lane;
  ASSERT_TRUE(lane.claimBatch());
  EXPECT_FALSE(lane.claimBatch());
  EXPECT_EQ(lane.interactive([] { return 7; }), 7);
  EXPECT_TRUE(lane.tryTake());
  lane.release();
  lane.endBatch();
  EXPECT_TRUE(lane.claimBatch());
  lane.endBatch();
}

}  // namespace
}  // namespace velmora
