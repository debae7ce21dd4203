// Starts the real VelmoraPDV (offscreen) and checks the one-window-per-company rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/platform/company_lock.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "host/host_arguments.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

using namespace velmora::testkit;
using namespace std::chrono_literals;

namespace {

// Whether process `pid` holds a flock() lock on the file `file` (from /proc/locks).
bool holdsLockOn(pid_t pid, const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" after the number.
    std::istringstream words(line);
    std::string number, kind, mode, access, device;
    long owner = 0;
    words >> number >> kind >> mode >> access >> owner >> device;
    if (kind != "FLOCK" || owner != pid) continue;
    const std::size_t colon = device.rfind(':');
    if (colon != std::string::npos && std::stoull(device.substr(colon + 1)) == st.st_ino) return true;
  }
  return false;
}

// A host process left running in the background. The constructor returns once the host
// holds its company's lock, or has ended, or 60 s went by.
class RunningHost {
 public:
  RunningHost(const TempDir& home, std::vector<std::string> args)
      : _lockFile(home.path() / "run" / "velmora" /
                  velmora::platform::CompanyLock::lockFileName(velmora::host::companyIdFromArguments(args))) {
    _pid = ::fork();
    if (_pid == 0) {
      ::setenv("APPDATA", (home.path() / "appdata").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string program = (binDir() / "VelmoraPDV").string();
      std::vector<char*> argv{program.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (alive() && !holdsCompanyLock() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  ~RunningHost() { kill(SIGTERM); }
  bool alive() { return _pid > 0 && ::waitpid(_pid, &_status, WNOHANG) == 0; }
  bool holdsCompanyLock() const { return _pid > 0 && holdsLockOn(_pid, _lockFile); }
  void kill(int sig) {
    if (_pid > 0 && alive()) {
      ::kill(_pid, sig);
      ::waitpid(_pid, &_status, 0);
    }
    _pid = -1;
  }

 private:
  std::filesystem::path _lockFile;
  pid_t _pid = -1;
  int _status = 0;
};

ProcessResult startHost(const TempDir& home, std::vector<std::string> args,
                        std::chrono::milliseconds timeout = 5000ms) {
  ProcessOptions options;
  options.timeout = timeout;
  options.env["APPDATA"] = (home.path() / "appdata").string();
  options.env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  return runProcess(binDir() / "VelmoraPDV", args, options);
}

// The app started by the host probes connectivity; keep it on this machine.
void keepConnectivityProbeLocal(const TempDir& home) {
  EnvGuard appData("APPDATA", (home.path() / "appdata").string());
  velmora::platform::Preferences().setString(velmora::PdvConnectivity::kResolverKey, "127.0.0.1");
}

}  // namespace

TEST(HostProcess, OneWindowPerCompanyAndTheLockDiesWithTheProcess) {
  TempDir home;
  keepConnectivityProbeLocal(home);
  std::filesystem::create_directories(home.path() / "run");
  ::chmod((home.path() / "run").c_str(), 0700);

  RunningHost main(home, {});
  ASSERT_TRUE(main.alive());
  ASSERT_TRUE(main.holdsCompanyLock());

  // A second start for the same company ends by itself with status 1, without waiting
  // for the first window to go.
  ProcessResult second = startHost(home, {"--empresa=principal"}, 60s);
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(main.alive());

  // Another company runs beside it.
  {
    RunningHost company(home, {"--empresa=11222333000181"});
    EXPECT_TRUE(company.alive());
    EXPECT_TRUE(company.holdsCompanyLock());
    EXPECT_TRUE(main.alive());
  }

  // After SIGKILL the kernel frees the lock: a new start takes it and runs.
  main.kill(SIGKILL);
  RunningHost again(home, {});
  EXPECT_TRUE(again.alive());
  EXPECT_TRUE(again.holdsCompanyLock());
}

TEST(HostProcess, NoDisplayEndsWithAMessageAndStatusOne) {
  TempDir home;
  ProcessOptions options;
  options.env["APPDATA"] = (home.path() / "appdata").string();
  options.env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
  options.env["QT_QPA_PLATFORM"] = std::nullopt;
  options.env["DISPLAY"] = std::nullopt;
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  std::filesystem::create_directories(home.path() / "run");
  ::chmod((home.path() / "run").c_str(), 0700);
  ProcessResult r = runProcess(binDir() / "VelmoraPDV", {}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("nenhuma tela"), std::string::npos) << r.err;
}

// The window closes while a job waits on a peer that never answers and another never
// ends: the exchange is cut, the operator's write in flight is finished, and the process
// ends without waiting for the rest. Without that, either job would keep it alive far
// beyond the bound below (the exchange's own limits are ten minutes).
TEST(HostProcess, ClosingTheWindowEndsTheProcessWhileJobsStillRun) {
  TempDir home;
  keepConnectivityProbeLocal(home);
  std::filesystem::create_directories(home.path() / "run");
  ::chmod((home.path() / "run").c_str(), 0700);

  TestServer peer;
  std::atomic<bool> asked{false};
  peer.route("GET", "/hang", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    peer.holdAnswer(std::chrono::minutes(10));  // until the test ends
    res.set_content("{}", "application/json");
  });
  peer.start();

  const std::filesystem::path closeFile = home.path() / "close", recorded = home.path() / "recorded";
  ProcessOptions options;
  options.timeout = 120s;
  options.env["APPDATA"] = (home.path() / "appdata").string();
  options.env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  ProcessResult result;
  std::atomic<bool> ended{false};
  std::thread probe([&] {
    result = runProcess(binDir() / "window_close_probe", {peer.url("/hang"), closeFile.string(), recorded.string()},
                        options);
    ended = true;
  });
  const auto askedBy = std::chrono::steady_clock::now() + 60s;
  while (!asked && !ended && std::chrono::steady_clock::now() < askedBy) std::this_thread::sleep_for(10ms);
  const bool peerHeldTheJob = asked.load();
  writeFile(closeFile, "");
  const auto closedAt = std::chrono::steady_clock::now();
  probe.join();
  const auto endedAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closedAt);

  ASSERT_TRUE(peerHeldTheJob) << result.err;
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("troca interrompida"), std::string::npos) << result.out;
  EXPECT_EQ(readFile(recorded), "gravado");
  std::printf("window closed to process end: %lld ms\n", static_cast<long long>(endedAfter.count()));
}
