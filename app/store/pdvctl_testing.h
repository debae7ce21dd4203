#pragma once
// Test helpers only: the sale store fixture with pdvctl run as a child process on the
// same company window, this process's handle released while it runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <functional>
#include <vector>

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

// A pdvctl child whose standard output is read line by line, killed when the test says
// (the crash tests of whole loops). It inherits this process's environment.
class PdvctlChild {
 public:
  explicit PdvctlChild(const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> strings{(testkit::binDir() / "pdvctl").string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    _out = out[0];
  }
  ~PdvctlChild() {
    if (_out >= 0) ::close(_out);
  }
  // The next whole line; nothing at the end of the output.
  std::optional<std::string> line() {
    while (true) {
      size_t nl = _buffer.find('\n');
      if (nl != std::string::npos) {
        std::string l = _buffer.substr(0, nl);
        _buffer.erase(0, nl + 1);
        return l;
      }
      char chunk[4096];
      ssize_t n = ::read(_out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      _buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  void kill() { ::kill(_pid, SIGKILL); }
  // Waits for the end; the signal that ended it, or 0.
  int wait() {
    int status = 0;
    ::waitpid(_pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t _pid = -1;
  int _out = -1;
  std::string _buffer;
};

// One block of a step's kill points: its statement events `first` to `last` (counted
// from 1). A step's blocks are fixed when the test program lists its cases, so each is a
// case of its own and the blocks run in parallel; the step's `closing` block fails when
// the step has events past it, so no point goes unchecked when the step grows.
struct KillBlock {
  int64_t first = 1;
  int64_t last = 1;
  bool closing = false;
};

// `count` blocks of `size` events each from event 1, the last one closing.
inline std::vector<KillBlock> killBlocks(int64_t size, int count) {
  std::vector<KillBlock> blocks;
  for (int i = 0; i < count; ++i) blocks.push_back({i * size + 1, (i + 1) * size, i + 1 == count});
  return blocks;
}

inline void PrintTo(const KillBlock& block, std::ostream* os) {
  *os << "events " << block.first << " to " << block.last << (block.closing ? " (the last block)" : "");
}

// A case name for the block of a step: "<step>_<first>_<last>".
inline std::string killBlockName(const std::string& step, const KillBlock& block) {
  return step + "_" + std::to_string(block.first) + "_" + std::to_string(block.last);
}

// Checks that `block` lies within a step of `events` events: it holds at least one
// of them, and a closing block reaches the last one.
inline void expectBlockWithin(const KillBlock& block, int64_t events) {
  ASSERT_LE(block.first, events) << "the step has " << events << " events: fewer blocks are needed";
  if (block.closing) {
    ASSERT_LE(events, block.last) << "the step has " << events << " events: more blocks are needed";
  }
}

// Kills one pdvctl step at each of the statement events of `block` in turn. A whole run
// on a case made by `prepare` (with `crash_at` beyond its last event) tells how many
// events the step has and what it leaves (`footprint`); then, for each event K, a new
// case is killed at K: what is left must be the case as it was or as the whole step
// leaves it, and `afterKill(id, before, after, done)` checks the rest (typically: run it
// again, it completes once). `run(id, crashAt)` runs the step, without `crash_at` when
// empty.
inline void killAtEveryEvent(
    const KillBlock& block, const std::function<std::string()>& prepare,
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
  expectBlockWithin(block, events);
  if (::testing::Test::HasFatalFailure()) return;

  const int64_t last = std::min(block.last, events);
  int killed = 0;
  for (int64_t at = block.first; at <= last; ++at) {
    SCOPED_TRACE(at);
    const std::string id = prepare();
    const Json before = footprint(id);
    if (run(id, std::to_string(at)).signal == SIGKILL) ++killed;
    const Json after = footprint(id);
    EXPECT_TRUE(after == before || after == done) << after.dump();
    afterKill(id, before, after, done);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(killed, last - block.first + 1);
}

}  // namespace velmora::store_testing
