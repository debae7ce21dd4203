/*
 * Tests the two-lane runner and the periodic job. A result comes back on the calling thread, and a
 * failure reaches either the caller's `fail` or the process-wide handler. Nothing is applied for
 * an owner that is gone, and the pending count follows each job until it is applied or dropped. A
 * busy periodic job skips runs, and operator work still runs while every background thread is
 * held. `apply` and `fail` reach this thread as queued calls, so the tests pump the event loop
 * through waitFor instead of sleeping.
 */
#include "app/common/background.h"
#include "app/common/background_job.h"
#include "app/common/background_testing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace velmora;

namespace {
// Pumps events so that the watcher's `finished` signal, queued to this thread, can run. It returns
// `pred` as it stands once it turns true or after `ms` milliseconds (30 s by default).
template <typename Pred>
bool waitFor(Pred pred, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}
}  // namespace

TEST(RunInBackground, ResultArrivesOnTheOwnersThread) {
  QObject owner;
  Qt::HANDLE uiThread = QThread::currentThreadId();
  Qt::HANDLE workThread = nullptr, applyThread = nullptr;
  int value = 0;
  runInBackground(
      &owner,
      [&] {
        workThread = QThread::currentThreadId();
        return 42;
      },
      [&](int v) {
        applyThread = QThread::currentThreadId();
        value = v;
      });
  // `value` changes only when processEvents inside waitFor delivers `finished`, so apply has run
  // on this thread by then.
  ASSERT_TRUE(waitFor([&] { return value != 0; }));
  EXPECT_EQ(value, 42);
  EXPECT_NE(workThread, uiThread);
  EXPECT_EQ(applyThread, uiThread);
}

TEST(RunInBackground, FailureCarriesTheMessage) {
  QObject owner;
  std::string error;
  runInBackground(
      &owner, []() -> int { throwState("Caixa fechado."); }, [](int) {}, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(waitFor([&] { return !error.empty(); }));
  EXPECT_EQ(error, "Caixa fechado.");
}

TEST(RunInBackground, AFailureWithoutItsOwnHandlerGoesToTheProcessHandler) {
  QObject owner;
  std::string reported;
  setUnhandledBackgroundFailureHandler([&](const std::string& e) { reported = e; });
  runInBackground(
      &owner, []() -> int { throwState("Falha de fundo."); }, [](int) {});
  ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported, "Falha de fundo.");
  // The handler is process-wide, so it is removed again; otherwise it would capture `reported`
  // after this frame ends.
  setUnhandledBackgroundFailureHandler({});
}

TEST(RunInBackground, NothingIsAppliedAfterTheOwnerIsGone) {
  bool applied = false;
  std::atomic<bool> release{false}, finished{false};
  {
    QObject owner;
    // The owner is destroyed while the work is still blocked. That deletes the watcher, which is
    // the owner's child, together with its connection to apply.
    runInBackground(
        &owner,
        [&] {
          while (!release.load()) QThread::msleep(5);
          finished = true;
        },
        [&] { applied = true; });
  }
  release = true;
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  // Once the work has ended on the pool, a marker run for an owner that lives is applied
  // after anything the first run could still deliver.
  ASSERT_TRUE(waitForLanes(std::chrono::milliseconds(60000)));
  QObject live;
  bool markerApplied = false;
  runInBackground(
      &live, [] {}, [&] { markerApplied = true; });
  ASSERT_TRUE(waitFor([&] { return markerApplied; }));
  EXPECT_FALSE(applied);
}

TEST(BackgroundJob, SkipsATickWhileBusy) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  // start() is never called, so passes begin only through runOnce; the long interval only keeps
  // the timer idle.
  BackgroundJob job(std::chrono::milliseconds(60000), [&] {
    ++runs;
    while (!release.load()) QThread::msleep(5);
  });
  EXPECT_TRUE(job.runOnce());
  ASSERT_TRUE(waitFor([&] { return runs.load() == 1; }));
  EXPECT_TRUE(job.busy());
  // `_busy` is still true, so compare_exchange fails and this tick is skipped.
  EXPECT_FALSE(job.runOnce());
  release = true;
  ASSERT_TRUE(waitFor([&] { return !job.busy(); }));
  EXPECT_TRUE(job.runOnce());
  ASSERT_TRUE(waitFor([&] { return runs.load() == 2 && !job.busy(); }));
}

TEST(RunInBackground, AJobIsPendingUntilItsApplyRanOrItsOwnerWentAway) {
  const int before = backgroundJobsPending();
  std::atomic<bool> release{false};
  bool applied = false;
  QObject owner;
  runInBackground(
      &owner,
      [&] {
        while (!release) QThread::msleep(1);
      },
      [&] { applied = true; });
  auto gone = std::make_unique<QObject>();
  std::atomic<bool> releaseGone{false};
  runInBackground(
      gone.get(),
      [&] {
        while (!releaseGone) QThread::msleep(1);
      },
      [] {});
  // Both jobs are still blocked, so each one counts until its watcher goes away.
  EXPECT_EQ(backgroundJobsPending(), before + 2);
  // Resetting `gone` deletes its watcher at once, and the `destroyed` signal lowers the count
  // while the work is still running.
  gone.reset();
  EXPECT_EQ(backgroundJobsPending(), before + 1);
  releaseGone = true;
  release = true;
  ASSERT_TRUE(waitFor([&] { return backgroundJobsPending() == before; }));
  EXPECT_TRUE(applied);
  // Lets the dropped job's thread finish before the next test counts pending jobs.
  waitForLanes();
}

// Background work that never ends holds every thread of its lane, and more of it waits:
// work for the operator runs and is applied all the same.
TEST(RunForOperator, RunsWhileEveryBackgroundThreadIsHeld) {
  // Starts one blocker for each background thread and two more queued behind them, so any
  // background work would have to wait.
  background_testing::BackgroundLaneHold hold;
  ASSERT_TRUE(waitFor([&] { return hold.holding(); }));
  QObject owner;
  std::optional<int> recorded;
  runForOperator(
      &owner, [] { return 7; }, [&](int n) { recorded = n; });
  ASSERT_TRUE(waitFor([&] { return recorded.has_value(); }));
  EXPECT_EQ(*recorded, 7);
  // The operator lane has its own pool, so the 7 arrived without freeing any background thread.
  EXPECT_TRUE(hold.holding());  // the blockers are still blocked
  hold.release();
  ASSERT_TRUE(waitFor([&] { return hold.allEnded(); }));
}
