#include "app/store/company_files.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::company_files {

namespace fs = std::filesystem;

void makePrivateFolder(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      throw fs::filesystem_error("cannot create directory", *it, std::error_code(errno, std::generic_category()));
  }
  if (!fs::is_directory(folder))
    throw fs::filesystem_error("cannot create directory", folder, std::make_error_code(std::errc::not_a_directory));
  tightenFolder(folder);
}

namespace {

void tightenEntry(const fs::path& path, bool folder) {
  // A path-only descriptor: it names the entry itself (the link, when it is one), needs
  // no read right, and closing it releases none of the locks SQLite holds on the file.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    // The descriptor's own name in /proc reaches the same entry without looking the path up again.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ::chmod(self.c_str(), st.st_mode & 0700);
  }
  ::close(fd);
}

}  // namespace

void tightenFile(const fs::path& path) { tightenEntry(path, false); }

void tightenFolder(const fs::path& path) { tightenEntry(path, true); }

void tightenStoreFiles(const fs::path& folder) {
  tightenFolder(folder);
  for (const char* name : {"sorvane.db", "sorvane.db-journal", "sorvane.db-wal", "sorvane.db-shm",
                           "sorvane.db.preparando", "sorvane.db.rollback-v11.sqlite", "migration_source.json"})
    tightenFile(folder / name);
}

}  // namespace velmora::company_files
