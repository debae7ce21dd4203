#include "app/platform/pdv_failure_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/app_data.h"
#include "contract/write_all.h"

namespace velmora::platform {

namespace {
const char* kFileName = "pdv_falhas.log";
std::mutex logMutex;
}  // namespace

std::string failureSourceTag(FailureSource source) {
  switch (source) {
    case FailureSource::Framework:
      return "FRAMEWORK";
    case FailureSource::Platform:
      return "PLATAFORMA";
    case FailureSource::BrokenScreen:
      return "TELA";
    case FailureSource::Engine:
      return "MOTOR FISCAL";
  }
  return "FRAMEWORK";
}

std::string failureLogEntry(TimePoint t, FailureSource source, const std::string& error, const std::string& stack) {
  return "\n[" + isoLocal(t) + "] " + failureSourceTag(source) + "\n" + error + "\n" + stack + "\n";
}

std::filesystem::path failureLogPath() { return velmoraFolder() / kFileName; }

std::string failureLogDisplayPath() {
  std::string path = "%APPDATA%/Velmora/";
  path.append(kFileName);
  return path;
}

std::string currentStackTrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    if (!text.empty()) text += '\n';
    text += "#" + std::to_string(i - 1) + " " + (symbols ? symbols[i] : "?");
  }
  std::free(symbols);
  return text;
}

void savePdvFailure(const std::string& error, const std::string& stack, FailureSource source) {
  try {
    const std::filesystem::path file = failureLogPath();
    std::filesystem::create_directories(file.parent_path());
    const std::string entry = failureLogEntry(Clock::system().now(), source, error, stack);
    std::lock_guard<std::mutex> lock(logMutex);
    // Never through a link, never into anything but a plain file (without waiting on a
    // named pipe put in its place), and private to this user: a looser file of ours is
    // closed to 0600.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    contract::writeAll(fd, entry);
    ::fsync(fd);
    ::close(fd);
  } catch (...) {
    // The log must never raise a failure of its own.
  }
}

}  // namespace velmora::platform
