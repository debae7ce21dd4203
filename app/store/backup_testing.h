#pragma once
// Test helpers of the backups (tests only): a company window with a company, sales
// and, when asked, a filler table that makes the database big; pdvctl as a child that
// a test can kill at a chosen moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/common/json.h"
#include "app/store/store_testing.h"

extern "C" char** environ;

namespace velmora::backup_testing {

namespace fs = std::filesystem;

inline unsigned modeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Adds the company row, an administrator, a cash session and `sales` sales.
inline void seedCompany(sqlite::Executor& db, int sales, const std::string& cnpj = store_testing::kWindowCnpj) {
  db.run("INSERT INTO company VALUES (1, 'Loja', ?, 'SP')", {cnpj});
  db.exec(
      "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op1', 'Ana', 'ana', 's', 'h', "
      "'admin');"
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', 'op1', 't', 0);");
  for (int i = 1; i <= sales; ++i)
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, 'op1', 'c1', 100, 'concluida', 'pendente', 't')",
        {"s" + std::to_string(i), i});
}

// Makes the database about `megabytes` bigger with a table of random blobs.
inline void addFiller(sqlite::Executor& db, int megabytes) {
  db.exec("CREATE TABLE IF NOT EXISTS test_filler(id INTEGER PRIMARY KEY, data BLOB)");
  db.run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO test_filler(data) SELECT randomblob(4000) FROM n",
      {megabytes * 256});
}

// A company window whose database holds the company and three sales.
class BackupTest : public store_testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    seedCompany(store().database(), 3);
  }
  fs::path backups() const { return folder() / "backups"; }
  const Clock& storeClock() override { return testClock; }
  // The store's time: 2025-03-01 12:00 UTC unless the test moves it.
  ManualClock testClock{[] {
    TimePoint t;
    parseIsoUtc("2025-03-01T12:00:00.000Z", t);
    return t;
  }()};
};

// Polls `condition` until it holds or `bound` passes.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// pdvctl started in the background (output discarded), with APPDATA pointed at
// `appData`; ended with SIGKILL or waited for.
class Child {
 public:
  Child(const fs::path& appData, std::vector<std::string> args) {
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.insert(args.begin(), (testkit::binDir() / "pdvctl").string());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("APPDATA=", 0) != 0) env.emplace_back(*e);
    env.push_back("APPDATA=" + appData.string());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (_pid > 0) kill();
  }
  bool started() const { return _pid > 0; }
  // SIGKILL, then reaps it; true when the signal ended it (it had not finished yet).
  bool kill() {
    ::kill(_pid, SIGKILL);
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Waits for the end; the exit status.
  int wait() {
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t _pid = -1;
};

// Runs pdvctl to its end and returns its answer.
inline Json pdvctl(const fs::path& appData, std::vector<std::string> args) {
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.string();
  options.timeout = std::chrono::seconds(120);
  args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
  auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
  Json answer = Json::parse(r.out, nullptr, false);
  return answer.is_discarded() ? Json{{"ok", false}, {"error", r.out + r.err}} : answer;
}

// Names in `folder` (not recursive), sorted.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmora::backup_testing
