// Starts the real VelmoraPDV (offscreen) and checks the one-window-per-company rule.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "testkit/testkit.h"

using namespace velmora::testkit;
using namespace std::chrono_literals;

namespace {

// A host process left running in the background.
class RunningHost {
 public:
  RunningHost(const TempDir& home, std::vector<std::string> args) {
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
    std::this_thread::sleep_for(1500ms);  // time to take the lock and show the window
  }
  ~RunningHost() { kill(SIGTERM); }
  bool alive() { return ::waitpid(_pid, &_status, WNOHANG) == 0; }
  void kill(int sig) {
    if (_pid > 0 && alive()) {
      ::kill(_pid, sig);
      ::waitpid(_pid, &_status, 0);
    }
    _pid = -1;
  }

 private:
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

  // A second start for the same company ends at once with status 1.
  auto started = std::chrono::steady_clock::now();
  ProcessResult second = startHost(home, {"--empresa=principal"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  // Another company runs beside it.
  {
    RunningHost company(home, {"--empresa=11222333000181"});
    EXPECT_TRUE(company.alive());
    EXPECT_TRUE(main.alive());
  }

  // After SIGKILL the kernel frees the lock: a new start runs.
  main.kill(SIGKILL);
  RunningHost again(home, {});
  EXPECT_TRUE(again.alive());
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
