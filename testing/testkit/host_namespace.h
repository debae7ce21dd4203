#pragma once
// A private network for one test: a new network and mount namespace (`unshare -nm`,
// needs root) with only the loopback up and a hosts file bind-mounted over /etc/hosts
// that maps the test's host names to loopback addresses. Peers listen there on the port
// the real service uses (443 for HTTPS) under the real host name, so the code under test
// reaches them through its own address checks, unchanged. Nothing outside the loopback
// is addressed.
//
// A peer is a program (the first one holds the namespace; without one a waiting program
// holds it) or a server of the test process itself: a thread standing in the namespace
// (HostNamespace::Inside) makes its sockets there and resolves names through the
// namespace's hosts file, and so do the threads it starts meanwhile.
//
//   HostNamespace ns({.hosts = {{"updates.example.test", "127.0.0.1"}}});
//   HostNamespace::Inside inside(ns);              // this thread, until `inside` ends
//   TestServer server(tls);
//   server.start(443);                             // https://updates.example.test/...
//   ProcessResult r = ns.run(binDir() / "pdvctl", {"update", "action=check"});
//
// A namespace that cannot be made throws std::runtime_error with the reason.
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/testkit.h"

namespace velmora::contract {
class ChildProcess;
}

namespace velmora::testkit {

// A program running inside a namespace; a thread of its own feeds its input and collects
// its output until it ends.
class NamespaceProcess {
 public:
  ~NamespaceProcess();
  NamespaceProcess(const NamespaceProcess&) = delete;
  NamespaceProcess& operator=(const NamespaceProcess&) = delete;

  pid_t pid() const;
  // Sends `signal` to the program itself (not to its children).
  void kill(int signal = SIGKILL);
  // Waits at most `limit` for the end (killed after it, `timedOut` set) and gives its
  // result; later calls give the same result.
  ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  friend class HostNamespace;
  NamespaceProcess() = default;
  std::unique_ptr<contract::ChildProcess> _child;
  pid_t _pid = -1;
  std::thread _pump;
  std::future<ProcessResult> _finished;
  std::optional<ProcessResult> _result;
};

// A peer program: started inside the namespace, ready once it has written `readyFile`.
struct NamespacePeer {
  std::vector<std::string> command;  // the program (a full path) and its arguments
  std::filesystem::path readyFile;
  std::string name = "the test peer";  // named in the failure when it does not start
};

// Starts `peer` here, in no namespace of its own, and waits until it is ready; throws with
// its output when it ends first or is not ready within a minute.
std::unique_ptr<contract::ChildProcess> startReadyPeer(const NamespacePeer& peer);

struct HostNamespaceOptions {
  // The hosts file besides localhost, in order: host name and its loopback address
  // (127.0.0.1, 127.0.0.2, ...).
  std::vector<std::pair<std::string, std::string>> hosts;
  // The peer that holds the namespace; none: a program that only waits holds it.
  std::optional<NamespacePeer> holder;
};

class HostNamespace {
 public:
  explicit HostNamespace(const HostNamespaceOptions& options);
  // Ends every peer program (the holder last).
  ~HostNamespace();
  HostNamespace(const HostNamespace&) = delete;
  HostNamespace& operator=(const HostNamespace&) = delete;

  // Starts one more peer program inside and waits until it is ready.
  void startPeer(const NamespacePeer& peer);

  // Runs `program` inside the namespace like runProcess; the working folder is
  // options.workingDirectory or the calling thread's.
  ProcessResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  // Starts `program` inside the namespace and returns at once (options.timeout unused).
  std::unique_ptr<NamespaceProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const ProcessOptions& options = {});

  pid_t holder() const { return _holder; }
  const std::filesystem::path& folder() const { return _dir.path(); }

  // The calling thread stands in the namespace (its network and its mounts, so its
  // hosts file) from construction to destruction; threads it starts meanwhile stand
  // there for good. The thread keeps its working folder, which from then on is its own
  // (no longer shared with the process's other threads).
  class Inside {
   public:
    explicit Inside(const HostNamespace& ns);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    void leave();
    int _net = -1;
    int _mnt = -1;
    std::filesystem::path _workingFolder;
  };

 private:
  TempDir _dir;
  std::vector<std::unique_ptr<contract::ChildProcess>> _peers;
  pid_t _holder = -1;
};

}  // namespace velmora::testkit
