#include "contract/atomic_file.h"

#include "contract/system_error.h"
#include "contract/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::contract {

namespace {

// Longest part of the target's name kept in the temporary name, so that the latter
// stays within the file system's limit however long the former is.
constexpr std::size_t kNameKept = 180;
// What sets this program's temporaries apart, between the target's kept name and the
// random part: other programs' names of the same shape ("." + name + "." + six letters
// or digits, as rsync's copies in flight, or a user's ".prefs.ini.abc123") never have it.
constexpr std::string_view kTemporaryMark = ".velmora-save-";
// The random part mkostemp puts in place of "XXXXXX": letters and digits.
constexpr std::size_t kUniqueChars = 6;
// How many fresh temporary names a save tries when another save's clean-up removes the
// one it has just made (each try loses only to a clean-up running at that instant).
constexpr int kNameTries = 8;

// Why `path` may not be replaced, or "" when it is absent or a regular file.
std::string refusedTarget(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : systemErrorText(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return systemErrorText(EISDIR);
  if (S_ISLNK(st.st_mode)) return systemErrorText(ELOOP);
  return kNotARegularFile;
}

bool letterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The fd's file still has a name: a clean-up in another process did not remove it
// between its creation and our lock.
bool stillNamed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Removes `name` in `dir` (relative to it, or a whole path with AT_FDCWD) when it is a
// regular file that nobody holds the lock of. Its lock is taken first, so a writer still
// holding it keeps it, and the name is checked to be the same file again right before it
// goes.
void removeUnheld(int dir, const char* name) {
  struct stat seen {};
  if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat now {};
    if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino)
      ::unlinkat(dir, name, 0);
  }
  ::close(fd);
}

// The temporaries that earlier saves of a target named `kept` (its kept part) left in
// `folder` when their process was killed or the power went: entries named "." + kept +
// kTemporaryMark + six letters or digits. Nothing else is looked at; the bare "." + kept
// + "." + six of older versions is left too, as other programs name their own files so.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::string& kept) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  const std::string prefix = "." + kept + std::string(kTemporaryMark);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kUniqueChars || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool unique = true;
    for (char c : name.substr(prefix.size())) unique = unique && letterOrDigit(c);
    if (unique) removeUnheld(::dirfd(listing), entry->d_name);
  }
  ::closedir(listing);
}

// Flushes the folder's entries (the rename) to the disk; 0 or the errno of the failure.
int flushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // A file system that cannot flush a folder at all says so with EINVAL (or EBADF for
  // a folder opened only to read); there is nothing more to do there.
  return error == EINVAL || error == EBADF ? 0 : error;
}

}  // namespace

bool holdWhileWriting(int fd) {
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

void removeIfAbandoned(const std::filesystem::path& file) { removeUnheld(AT_FDCWD, file.c_str()); }

std::string writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  if (std::string refused = refusedTarget(path); !refused.empty()) return refused;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  std::string name = path.filename().string();
  if (name.size() > kNameKept) name.resize(kNameKept);
  removeAbandonedTemporaries(folder, name);

  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    tmp = (folder / ("." + name + std::string(kTemporaryMark) + "XXXXXX")).string();
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return systemErrorText(errno);
    // A file system without flock leaves it unlocked; the clean-up then leaves every
    // temporary there alone.
    holdWhileWriting(fd);
    if (stillNamed(fd)) break;
    ::close(fd);
    fd = -1;
    if (tries + 1 == kNameTries) return systemErrorText(EBUSY);
  }
  // The lock stays until the end: the temporary is removed or renamed before the
  // descriptor closes.
  auto discard = [&](std::string why) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return why;
  };
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (error == 0) error = writeAll(fd, data);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error != 0) return discard(systemErrorText(error));
  // Looked at again just before the rename: what appeared meanwhile is not replaced.
  if (std::string refused = refusedTarget(path); !refused.empty()) return discard(refused);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return discard(systemErrorText(errno));
  // The content was flushed above; closing now can lose nothing.
  ::close(fd);
  if (const int flush = flushFolder(folder); flush != 0) return systemErrorText(flush);
  return {};
}

}  // namespace velmora::contract
