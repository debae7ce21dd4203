// BackupStore: the daily verified backup in the `backups` folder beside sorvane.db.
//
// The copy is made with VACUUM INTO on a read-only connection of its own, never on the
// store's handle: the store is in WAL mode, so the copy reads one consistent snapshot
// (the last commit before it started) while the till goes on selling and committing on
// the store's handle. Until the copy ends its snapshot holds back checkpoints (the log
// grows meanwhile and is folded in at the next quiet checkpoint). The copy goes under a
// temporary name that does not end in .db, is checked on a separate read-only
// connection, and only then renamed to the day's name. The copy's writes are paced (see
// sqlite_vfs.h), so the till's commits never wait behind hundreds of megabytes of them. A copy that fails its checks,
// or that a killed process left behind, is removed, so a later run the same day can make a good one. Runs take turns,
// in one process and among processes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/store/backup_files.h"
#include "app/store/backup_store.h"
#include "contract/atomic_file.h"
#include "contract/system_error.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMinimumBackupBytes = 1024;
constexpr size_t kBackupsKept = 14;
constexpr const char* kTemporarySuffix = ".db.tmp";

// One run at a time in the process: two runs would share the temporary copy.
std::mutex& backupMutex() {
  static std::mutex m;
  return m;
}

// One run at a time among processes too (the app's timer, pdvctl): a run holds the lock
// of the backups folder (contract::holdWhileWriting) from its clean-up to its end, and a
// run of another process waits for it. A temporary copy that a run holding it finds is
// then certainly one a killed run left (the kernel lets the lock go when a process ends,
// however it ends). On a file system without flock `held` stays false.
class FolderTurn {
 public:
  explicit FolderTurn(const fs::path& folder)
      : _fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    held = _fd >= 0 && contract::holdWhileWriting(_fd);
  }
  ~FolderTurn() {
    if (_fd >= 0) ::close(_fd);
  }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  bool held = false;

 private:
  int _fd;
};

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Opens the copy read-only on a connection of its own (closed on every way out) and
// checks that it is a sound database holding exactly one company.
void verifyBackup(const fs::path& file) {
  std::unique_ptr<sqlite::Database> reader;
  std::vector<Json> rows;
  try {
    reader = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
    rows = reader->query("PRAGMA integrity_check");
  } catch (const sqlite::Error&) {
    rows.clear();
  }
  const bool sound = rows.size() == 1 && rows[0].size() == 1 && rows[0].begin()->is_string() &&
                     text::toLower(rows[0].begin()->get<std::string>()) == "ok";
  if (!sound) throwState("Backup SQLite nao passou na checagem de integridade.");
  std::vector<Json> count;
  try {
    count = reader->query("SELECT COUNT(*) AS n FROM company");
  } catch (const sqlite::Error&) {
    count.clear();
  }
  if (count.size() != 1 || count[0]["n"] != 1) throwState("Backup sem empresa valida.");
}

// Copies the store's file into `target` (an existing empty file) from a read-only
// connection of its own. The statement's read transaction ends with it and the
// connection closes when this returns or throws.
void copySnapshot(const fs::path& store, const fs::path& target) {
  auto reader = sqlite::Database::open(store, sqlite::Database::Mode::CopySource);
  reader->setCheckpointOnClose(false);
  // A checkpoint restarting the log may hold the start of a read for a moment.
  reader->waitWhenBusy();
  reader->run("VACUUM INTO ?", {target.string()});
}

// Temporary copies of earlier runs that a killed process left behind (called only while
// the folder's turn is held, so no run is writing one).
void removeLeftovers(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sorvane_", 0) == 0 && endsWith(name, kTemporarySuffix) &&
        entry.symlink_status(ec).type() == fs::file_type::regular)
      fs::remove(entry.path(), ec);
  }
}

[[noreturn]] void retentionFailed(const std::string& what, const fs::path& path, const std::error_code& ec) {
  throwState("Falha de arquivo no backup: " + what + " (" + path.string() + ": " +
             contract::systemErrorText(ec.value()) + ").");
}

// Keeps the 14 newest names ending in .db; nothing else in the folder is touched.
void applyRetention(const fs::path& folder) {
  std::vector<fs::path> dated;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) retentionFailed("não foi possível ler a pasta", folder, ec);
  for (const auto& entry : entries) {
    if (entry.symlink_status(ec).type() == fs::file_type::directory) continue;
    if (endsWith(entry.path().filename().string(), ".db")) dated.push_back(entry.path());
  }
  std::sort(dated.begin(), dated.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (size_t i = kBackupsKept; i < dated.size(); ++i)
    if (!fs::remove(dated[i], ec) && ec) retentionFailed("não foi possível remover", dated[i], ec);
}

}  // namespace

fs::path BackupStore::backupLocalData() {
  if (_store.isInMemory()) throwState("Banco em memória não tem cópia de segurança.");
  const fs::path file = _store.database().file();
  std::lock_guard guard(backupMutex());
  const fs::path folder = fs::absolute(file).parent_path() / "backups";
  backup_files::makePrivateFolder(folder);
  const FolderTurn turn(folder);
  // Without the lock a copy in progress elsewhere cannot be told from a leftover: both stay.
  if (turn.held) removeLeftovers(folder);

  const std::string name = "sorvane_" + utcDateText(_store.clock().now());
  const fs::path target = folder / (name + ".db");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    verifyBackup(target);
  } else {
    const fs::path temporary = folder / (name + kTemporarySuffix);
    try {
      // VACUUM INTO writes into an empty file that already exists, so the copy has
      // the private mode from its first byte.
      backup_files::createPrivateFile(temporary);
      copySnapshot(file, temporary);
      const uintmax_t size = fs::file_size(temporary, ec);
      if (ec || size < kMinimumBackupBytes) throwState("Backup incompleto.");
      verifyBackup(temporary);
      backup_files::syncFile(temporary);
      backup_files::renameFile(temporary, target);
    } catch (...) {
      fs::remove(temporary, ec);
      throw;
    }
  }
  applyRetention(folder);
  return target;
}

}  // namespace velmora
