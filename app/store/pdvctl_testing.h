#pragma once
// Test helpers only: the sale store fixture with pdvctl run as a child process on the
// same company window, this process's handle released while it runs.
#include <csignal>
#include <functional>

#include "app/store/store_testing.h"
#include "testkit/testkit.h"

namespace velmora::store_testing {

class PdvctlStoreTest : public SalesStoreTest {
 protected:
  testkit::ProcessResult ctl(std::vector<std::string> args) {
    args.insert(args.begin(), std::string("--empresa=") + kWindowCnpj);
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  }
  // Releases this process's handle so that pdvctl is the only writer meanwhile.
  Json run(std::vector<std::string> args, int status = 0) {
    reopen();
    auto r = ctl(std::move(args));
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
};

// Kills one pdvctl step at each of its statement events in turn. A whole run on a case
// made by `prepare` (with `crash_at` beyond its last event) tells how many events the
// step has and what it leaves (`footprint`); then, for each event K, a new case is killed
// at K: what is left must be the case as it was or as the whole step leaves it, and
// `afterKill(id, before, after, done)` checks the rest (typically: run it again, it
// completes once). `run(id, crashAt)` runs the step, without `crash_at` when empty.
inline void killAtEveryEvent(
    const std::function<std::string()>& prepare,
    const std::function<testkit::ProcessResult(const std::string&, const std::string&)>& run,
    const std::function<Json(const std::string&)>& footprint,
    const std::function<void(const std::string&, const Json&, const Json&, const Json&)>& afterKill) {
  const std::string reference = prepare();
  const Json untouched = footprint(reference);
  auto whole = run(reference, "1000000");
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  const int64_t events = Json::parse(whole.out)["events"].get<int64_t>();
  const Json done = footprint(reference);
  ASSERT_NE(done, untouched);

  int killed = 0;
  for (int64_t at = 1; at <= events; ++at) {
    SCOPED_TRACE(at);
    const std::string id = prepare();
    const Json before = footprint(id);
    if (run(id, std::to_string(at)).signal == SIGKILL) ++killed;
    const Json after = footprint(id);
    EXPECT_TRUE(after == before || after == done) << after.dump();
    afterKill(id, before, after, done);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(killed, events);
}

}  // namespace velmora::store_testing
