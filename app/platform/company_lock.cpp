/*
 * Holds a company's single-instance lock as an exclusive, non-blocking flock on a per-company
 * file. tryAcquire drops any lock this object already holds and checks that the folder is private.
 * It then opens the file named from the id in hex and keeps the locked descriptor in _fd until
 * release or destruction.
 */
#include "app/platform/company_lock.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

namespace {
bool privateFolder(const std::filesystem::path& dir) {
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // lstat does not follow a symlink, so a link in place of the folder fails the directory test;
  // any group or other permission bit also refuses the folder.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

std::filesystem::path CompanyLock::lockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::filesystem::path(runtime) / "velmora";
  return std::filesystem::path("/tmp") / ("velmora-" + std::to_string(::getuid()));
}

std::string CompanyLock::lockFileName(const std::string& companyId) {
  static const char* hex = "0123456789abcdef";
  std::string name = "VelmoraPDVCompany_";
  for (unsigned char c : companyId) {
    name.push_back(hex[c >> 4]);
    name.push_back(hex[c & 0x0F]);
  }
  return name + ".lock";
}

CompanyLock::~CompanyLock() { release(); }

CompanyLock::Result CompanyLock::tryAcquire(const std::string& companyId) {
  release();
  std::filesystem::path dir = lockFolder();
  if (!privateFolder(dir)) return Result::Unavailable;
  std::filesystem::path file = dir / lockFileName(companyId);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only EWOULDBLOCK means another open file holds the lock; any other flock error is reported
    // as Unavailable.
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Result::HeldElsewhere : Result::Unavailable;
  }
  _fd = fd;
  return Result::Acquired;
}

void CompanyLock::release() {
  if (_fd >= 0) {
    ::flock(_fd, LOCK_UN);
    ::close(_fd);
    _fd = -1;
  }
}

}  // namespace velmora::platform
