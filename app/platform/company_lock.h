#pragma once
// The per-company single-instance lock (a named mutex on Windows).
// A lock file per company id in the user's private runtime folder, held with
// flock() for the life of the process; the kernel drops it when the process dies.
// The file name carries the id in hexadecimal, so no id can steer the path, and
// the descriptor is close-on-exec, so programs started from here do not inherit it.
#include <filesystem>
#include <string>

namespace velmora::platform {

class CompanyLock {
 public:
  CompanyLock() = default;
  ~CompanyLock();
  CompanyLock(const CompanyLock&) = delete;
  CompanyLock& operator=(const CompanyLock&) = delete;

  enum class Result { Acquired, HeldElsewhere, Unavailable };

  // Acquired: this process now holds the lock of `companyId`. HeldElsewhere: another
  // process holds it. Unavailable: the lock folder or file cannot be used.
  Result tryAcquire(const std::string& companyId);
  bool acquire(const std::string& companyId) { return tryAcquire(companyId) == Result::Acquired; }
  void release();
  bool held() const { return _fd >= 0; }

  // The folder that holds the lock files: $XDG_RUNTIME_DIR/velmora, else
  // /tmp/velmora-<uid>; created with mode 0700 and checked to be the user's own.
  static std::filesystem::path lockFolder();
  static std::string lockFileName(const std::string& companyId);

 private:
  int _fd = -1;
};

}  // namespace velmora::platform
