#include "testkit/testkit.h"

#include <openssl/evp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  _path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(_path, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : _name(std::move(name)) {
  if (const char* old = std::getenv(_name.c_str())) _old = old;
  if (value) ::setenv(_name.c_str(), value->c_str(), 1);
  else ::unsetenv(_name.c_str());
}

EnvGuard::~EnvGuard() {
  if (_old) ::setenv(_name.c_str(), _old->c_str(), 1);
  else ::unsetenv(_name.c_str());
}

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  // Build the environment before fork.
  std::map<std::string, std::string> envMap;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) envMap[k] = *v;
    else envMap.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so a time-out ends the programs it started too
    if (options.closeStdin) {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
    } else {
      ::dup2(inPipe[0], 0);
    }
    ::dup2(outPipe[1], 1);
    if (options.closeStderr) ::close(2);
    else ::dup2(errPipe[1], 2);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) _exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (options.closeStdin) {
    ::close(inPipe[1]);
    inPipe[1] = -1;
  }

  ProcessResult result;
  size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool outOpen = true, errOpen = true;
  // Writing to a child that closed its input must fail with EPIPE, not end the test.
  static const bool sigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipeIgnored;
  if (inPipe[1] >= 0) ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  if (inPipe[1] >= 0 && options.input.empty()) {
    ::close(inPipe[1]);
    inPipe[1] = -1;
  }
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIdx = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIdx = n++; }
    if (inPipe[1] >= 0) { fds[n] = {inPipe[1], POLLOUT, 0}; inIdx = n++; }
    int r = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    char buf[65536];
    if (outIdx >= 0 && (fds[outIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = ::read(outPipe[0], buf, sizeof buf);
      if (k > 0) result.out.append(buf, static_cast<size_t>(k));
      else outOpen = false;
    }
    if (errIdx >= 0 && (fds[errIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = ::read(errPipe[0], buf, sizeof buf);
      if (k > 0) result.err.append(buf, static_cast<size_t>(k));
      else errOpen = false;
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
      } else {
        ssize_t k = ::write(inPipe[1], options.input.data() + written, options.input.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        if (k < 0 && errno != EAGAIN) written = options.input.size();
        if (written >= options.input.size()) {
          ::close(inPipe[1]);
          inPipe[1] = -1;
        }
      }
    }
  }
  if (inPipe[1] >= 0) ::close(inPipe[1]);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  // The streams may close before the program ends: the time-out still holds.
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(5000);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::filesystem::path binDir() { return VELMORA_BIN_DIR; }
std::filesystem::path sourceDir() { return VELMORA_SOURCE_DIR; }

std::filesystem::path officialSchemaDir() {
  if (const char* dir = std::getenv("FISCAL_SCHEMA_DIR"); dir && *dir) {
    const std::filesystem::path root(dir);
    return std::filesystem::exists(root / "nfe_current") ? root / "nfe_current" : root;
  }
  return binDir() / "schemas" / "nfe_current";
}

}  // namespace velmora::testkit
