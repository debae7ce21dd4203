#include "contract/atomic_file.h"

#include "contract/system_error.h"
#include "contract/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::contract {

namespace {

// Longest part of the target's name kept in the temporary name, so that the latter
// stays within the file system's limit however long the former is.
constexpr std::size_t kNameKept = 180;

// Why `path` may not be replaced, or "" when it is absent or a regular file.
std::string refusedTarget(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : systemErrorText(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return systemErrorText(EISDIR);
  if (S_ISLNK(st.st_mode)) return systemErrorText(ELOOP);
  return kNotARegularFile;
}

}  // namespace

std::string writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  if (std::string refused = refusedTarget(path); !refused.empty()) return refused;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  std::string name = path.filename().string();
  if (name.size() > kNameKept) name.resize(kNameKept);
  std::string tmp = (folder / ("." + name + ".XXXXXX")).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return systemErrorText(errno);
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (error == 0) error = writeAll(fd, data);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    // Looked at again just before the rename: what appeared meanwhile is not replaced.
    if (std::string refused = refusedTarget(path); !refused.empty()) {
      ::unlink(tmp.c_str());
      return refused;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    ::unlink(tmp.c_str());
    return systemErrorText(error);
  }
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

}  // namespace velmora::contract
