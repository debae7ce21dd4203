#pragma once
// The check of a company's database at every start, the main company's data folder and
// the one-time move of a legacy database into it.
//
// Every window's store verifies its existing database at its first open, before the
// database is opened for use (`verifyExisting`; a file that was never set up counts as
// none). In the main window this runs in `prepare`: without a database there, a database
// of an earlier installation found in one of the known places is copied into place once,
// with a rollback copy and a record of its origin. Legacy files are only read. The folder
// and the files made here are private (0700, 0600).
#include <chrono>
#include <filesystem>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora {

class Clock;

struct BootstrapResult {
  bool created = false;            // true when a legacy database was moved into place
  std::filesystem::path location;  // the target database file
};

class PdvProductionBootstrap {
 public:
  // <application data>/Velmora/SorvaneERP, after verifying or migrating (prepare).
  static std::filesystem::path directory(const Clock& clock);
  // The legacy places, in the order they are searched.
  static std::vector<std::filesystem::path> legacyCandidates(const std::filesystem::path& appData);
  // `clock` dates the record of a move.
  static BootstrapResult prepare(const std::vector<std::filesystem::path>& candidates,
                                 const std::filesystem::path& targetFolder, const Clock& clock);

  // The check at a store's first open: when `file` exists and was set up (not `_blank`),
  // `_verify(file, requireCompany)`. True when it was verified.
  static bool verifyExisting(const std::filesystem::path& file, bool requireCompany);
  // Read-only checks of a database file: integrity, foreign keys, version 1 to the
  // current one and, when asked, a company row. State errors with the operator's
  // messages; "Integridade SQLite inválida." only when the integrity check ran and failed,
  // or SQLite found the file damaged or not a database as it read it. A lock another
  // process holds is waited for up to `busyWait`; one still held after that is refused
  // with the database's "in use" text, and a full disk, an I/O error or a file that cannot
  // be opened with the store's own text for it (sqlite::Error::operatorText), never as
  // damage. The integrity check reads the whole file: a minute or more for a large company.
  static void _verify(const std::filesystem::path& file, bool requireCompany,
                      std::chrono::milliseconds busyWait = sqlite::Database::kBusyWait);
  // True when the file was never set up: it is empty, or a database at version 0 without
  // any schema object (a first start that ended early). It is read on a read-write
  // connection, so that a journal left by a process that ended in the middle of a write
  // is rolled back first; nothing else is written. A file SQLite may only read (it, its
  // folder or its mount read-only) is refused with the store's read-only text.
  static bool _blank(const std::filesystem::path& file);
  // True when the file opens read-only and its company table holds a row.
  static bool _hasCompany(const std::filesystem::path& file);
  // VACUUM INTO `destination` from a read-only connection to `source` (WAL content
  // included); the source is never written.
  static void _onlineSnapshot(const std::filesystem::path& source, const std::filesystem::path& destination);
};

}  // namespace velmora
