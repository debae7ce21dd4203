/*
 * Builds and runs a private network and mount namespace for tests. The constructor writes a hosts
 * file and starts `unshare` with a shell script that brings the loopback up, bind-mounts that file
 * over /etc/hosts and then execs the holder peer, which keeps the namespace alive; `launch`
 * returns once the holder has written its ready file. Later peers and test programs join the
 * holder's namespaces with `nsenter --target <holder pid>`. Each NamespaceProcess has a pump
 * thread that collects the child's result into a promise, and `wait` or the destructor ends the
 * child. `Inside` moves the calling thread in with `setns` and back through namespace descriptors
 * it saved first.
 */
#include "testkit/host_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "contract/child_process.h"

namespace velmora::testkit {

namespace fs = std::filesystem;

namespace {

// The runner does not search PATH.
std::string onPath(const std::string& name) {
  // An unset or empty PATH leaves only the fixed folders, because the string then starts with ':'
  // and its empty first piece is skipped. PATH entries come first, so they win over the fixed
  // folders.
  const char* path = std::getenv("PATH");
  std::string dirs =
      std::string(path && *path ? path : "") + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream ss(dirs);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  throw std::runtime_error("test namespace: the program " + name + " is not installed (scripts/install-deps)");
}

// A child that never started reports exit code 127, with the start error as its stderr text.
ProcessResult resultOf(const contract::ChildResult& r) {
  ProcessResult p;
  if (!r.started) {
    p.exitCode = 127;
    p.err = r.startError;
    return p;
  }
  p.exitCode = r.exitCode;
  p.signal = r.signal;
  p.timedOut = r.timedOut;
  p.out = r.output;
  p.err = r.errors;
  return p;
}

// With closeStdin the child gets no input. Stderr is always kept apart, so `out` holds stdout
// alone.
contract::ChildOptions childOptions(const ProcessOptions& options) {
  contract::ChildOptions child;
  if (!options.closeStdin) child.input = options.input;
  child.separateErrors = true;
  child.closeErrors = options.closeStderr;
  child.environment = options.env;
  return child;
}

// Starts `program` and waits until it wrote `ready`; throws `failure` and the output when
// it ends or takes over a minute.
std::unique_ptr<contract::ChildProcess> launch(const std::string& program, const std::vector<std::string>& args,
                                               const fs::path& ready, const std::string& failure) {
  // Stdout and stderr are merged here, so a failure message carries everything the program
  // printed.
  contract::ChildOptions options;
  options.separateErrors = false;
  auto child = std::make_unique<contract::ChildProcess>(program, args, options);
  if (!child->started()) throw std::runtime_error("test namespace: cannot start " + program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The ready file is polled between reads of the child's output. The loop ends with an error when
  // the child has ended, or when 60 s have passed while it keeps running.
  while (!fs::exists(ready)) {
    const bool alive = child->readOutput(20);
    if (!alive || std::chrono::steady_clock::now() > deadline) {
      // Gives the child up to 5 s more so that its whole output can go into the exception.
      contract::ChildResult r = child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      throw std::runtime_error("test namespace: " + failure + (alive ? ": not ready after 60 s" : "") +
                               ". Output: " + r.output);
    }
  }
  return child;
}

// Changes the calling thread's working folder to `folder` (or the root when it is gone).
void changeFolder(const fs::path& folder) {
  // Falls back to "/" when the folder is empty or cannot be entered; a failure there as well is
  // ignored.
  if (!folder.empty() && ::chdir(folder.c_str()) == 0) return;
  if (::chdir("/") != 0) return;
}

int openNamespace(const std::string& file) {
  // O_CLOEXEC keeps the namespace descriptor from being inherited by programs started later.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("test namespace: cannot open " + file + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

std::unique_ptr<contract::ChildProcess> startReadyPeer(const NamespacePeer& peer) {
  // An empty command is refused before front() would read an element that is not there.
  if (peer.command.empty()) throw std::runtime_error("test namespace: " + peer.name + " has no program");
  const std::vector<std::string> args(peer.command.begin() + 1, peer.command.end());
  return launch(peer.command.front(), args, peer.readyFile, peer.name + " did not start");
}

// ---- NamespaceProcess ----

NamespaceProcess::~NamespaceProcess() {
  // When no result has been taken yet, the process group and the process are killed. Without this
  // the pump, whose own deadline is 24 h, would block the join.
  if (_pump.joinable()) {
    if (!_result && _pid > 0) {
      ::kill(-_pid, SIGKILL);
      ::kill(_pid, SIGKILL);
    }
    _pump.join();
  }
}

pid_t NamespaceProcess::pid() const { return _pid; }

void NamespaceProcess::kill(int signal) {
  // Does nothing once a result has been taken, or when there is no pid.
  if (!_result && _pid > 0) ::kill(_pid, signal);
}

ProcessResult NamespaceProcess::wait(std::chrono::milliseconds limit) {
  if (_result) return *_result;
  bool timedOut = false;
  // After `limit` the program and its group are killed, so the following get() returns once the
  // pump has collected the result.
  if (_finished.wait_for(limit) != std::future_status::ready && _pid > 0) {
    timedOut = true;
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
  }
  _result = _finished.get();
  // The child's own deadline was 24 h, so the timeout is recorded here. Joining afterwards makes
  // the destructor a no-op.
  if (timedOut) _result->timedOut = true;
  _pump.join();
  return *_result;
}

// ---- HostNamespace ----

HostNamespace::HostNamespace(const HostNamespaceOptions& options) {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [name, address] : options.hosts) hosts += address + " " + name + "\n";
  writeFile(_dir / "hosts", hosts);

  NamespacePeer holder;
  // A given holder must write its own readyFile, because launch waits for that file.
  if (options.holder) {
    holder = *options.holder;
  } else {
    holder.readyFile = _dir / "holder-ready";
    // The shell writes the ready file ($1), then execs `sleep infinity` ($2) in the same process,
    // so the namespace stays held until that process is killed.
    holder.command = {
        onPath("sh"),   "-c", "echo 0 > \"$1\"; exec \"$2\" infinity", "namespace-holder", holder.readyFile.string(),
        onPath("sleep")};
    holder.name = "the namespace's holder";
  }
  // The holder: a new network and mount namespace, the loopback up, the hosts file in
  // place, then the peer itself (same process), which keeps the namespace alive.
  std::vector<std::string> args = {
      "--net",
      "--mount",
      "--propagation",
      "private",
      "--",
      onPath("sh"),
      "-c",
      "set -e; \"$1\" link set lo up; \"$2\" --bind \"$3\" /etc/hosts; shift 3; exec \"$@\"",
      "test-namespace",
      onPath("ip"),
      onPath("mount"),
      (_dir / "hosts").string()};
  // The holder's command follows the script's three arguments, so after `shift 3` the "$@" is
  // exactly that command. Under `set -e` a failing ip or mount stops the script before the ready
  // file exists, and launch then throws with the output.
  args.insert(args.end(), holder.command.begin(), holder.command.end());
  auto child = launch(onPath("unshare"), args, holder.readyFile,
                      "cannot make the test's network and mount namespace with " + holder.name +
                          " (unshare -nm needs root; ip, mount and the peer's program must be present)");
  // This pid is the target that every later nsenter call uses to find the namespaces.
  _holder = child->pid();
  // The holder is the first element of _peers, so the destructor, which pops from the back, ends
  // it last.
  _peers.push_back(std::move(child));
}

HostNamespace::~HostNamespace() {
  // The other peers first: they live in the holder's namespace.
  while (!_peers.empty()) _peers.pop_back();
}

void HostNamespace::startPeer(const NamespacePeer& peer) {
  // Peers join the holder's network and mount namespaces without --wd.
  std::vector<std::string> args = {"--target", std::to_string(_holder), "--net", "--mount", "--"};
  args.insert(args.end(), peer.command.begin(), peer.command.end());
  // The peer is appended only after it is ready; a peer that fails throws and is never stored.
  _peers.push_back(launch(onPath("nsenter"), args, peer.readyFile, peer.name + " did not start"));
}

ProcessResult HostNamespace::run(const fs::path& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  auto process = start(program, args, options);
  return process->wait(options.timeout);
}

std::unique_ptr<NamespaceProcess> HostNamespace::start(const fs::path& program, const std::vector<std::string>& args,
                                                       const ProcessOptions& options) {
  // Entering a mount namespace moves to its root folder: keep the working folder.
  std::error_code ec;
  // Without options.workingDirectory the calling thread's current folder is used. The error code
  // keeps a failing current_path from throwing.
  const fs::path wd = options.workingDirectory.empty() ? fs::current_path(ec) : options.workingDirectory;
  std::vector<std::string> all = {"--target", std::to_string(_holder), "--net", "--mount", "--wd=" + wd.string(), "--"};
  all.push_back(program.string());
  all.insert(all.end(), args.begin(), args.end());
  // The constructor is private and reachable only through the friend declaration, so make_unique
  // cannot be used here.
  std::unique_ptr<NamespaceProcess> p(new NamespaceProcess());
  p->_child = std::make_unique<contract::ChildProcess>(onPath("nsenter"), all, childOptions(options));
  // This is the pid of the process started through nsenter; kill() and wait() signal it.
  p->_pid = p->_child->pid();
  std::promise<ProcessResult> done;
  p->_finished = done.get_future();
  // The pump has no limit of its own: wait() and the destructor end the program.
  p->_pump = std::thread([child = p->_child.get(), done = std::move(done)]() mutable {
    done.set_value(resultOf(child->finish(std::chrono::steady_clock::now() + std::chrono::hours(24))));
  });
  return p;
}

// ---- HostNamespace::Inside ----

HostNamespace::Inside::Inside(const HostNamespace& ns) {
  // The thread's own folder and namespaces are saved first, so that leave() can return to them.
  std::error_code ec;
  _workingFolder = fs::current_path(ec);
  // thread-self is used because the namespaces change for this thread only.
  _net = openNamespace("/proc/thread-self/ns/net");
  _mnt = openNamespace("/proc/thread-self/ns/mnt");
  const std::string target = "/proc/" + std::to_string(ns._holder) + "/ns/";
  int net = -1;
  int mnt = -1;
  try {
    net = openNamespace(target + "net");
    // Both target descriptors are opened before any setns, so a failed open leaves the thread
    // where it was.
    mnt = openNamespace(target + "mnt");
    // Joining a mount namespace needs a thread whose working folder and root are its own.
    if (::unshare(CLONE_FS) != 0)
      throw std::runtime_error(std::string("test namespace: unshare(CLONE_FS): ") + std::strerror(errno));
    if (::setns(mnt, CLONE_NEWNS) != 0)
      throw std::runtime_error(std::string("test namespace: cannot join the mount namespace (needs root): ") +
                               std::strerror(errno));
    if (::setns(net, CLONE_NEWNET) != 0)
      throw std::runtime_error(std::string("test namespace: cannot join the network namespace (needs root): ") +
                               std::strerror(errno));
  } catch (...) {
    // leave() undoes whatever step has already succeeded and closes the saved descriptors before
    // the error is rethrown.
    if (net >= 0) ::close(net);
    if (mnt >= 0) ::close(mnt);
    leave();
    throw;
  }
  ::close(net);
  ::close(mnt);
  // The mount namespace's copy of the same folder.
  changeFolder(_workingFolder);
}

// Leaving from the destructor reports failures on stderr instead of throwing.
HostNamespace::Inside::~Inside() { leave(); }

// The mount namespace is restored before the network one, and each step prints its own failure.
// Resetting the descriptors to -1 makes a second call do nothing.
void HostNamespace::Inside::leave() {
  if (_mnt >= 0) {
    // Threads started inside share this thread's working folder and root; a copy of its
    // own lets it go back.
    if (::unshare(CLONE_FS) != 0 || ::setns(_mnt, CLONE_NEWNS) != 0)
      std::fprintf(stderr, "test namespace: cannot go back to the mount namespace: %s\n", std::strerror(errno));
    ::close(_mnt);
    _mnt = -1;
  }
  if (_net >= 0) {
    if (::setns(_net, CLONE_NEWNET) != 0)
      std::fprintf(stderr, "test namespace: cannot go back to the network namespace: %s\n", std::strerror(errno));
    ::close(_net);
    _net = -1;
  }
  // Returns to the saved folder as seen by the original mount namespace.
  changeFolder(_workingFolder);
}

}  // namespace velmora::testkit
