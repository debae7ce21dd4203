#pragma once
// BackupStore: the day's verified copy of the company's database. Built over the
// window's LocalStore, whose handle, clock and folder it uses.
#include <filesystem>

#include "app/store/local_store.h"

namespace velmora {

class BackupStore {
 public:
  explicit BackupStore(LocalStore& store) : _store(store) {}

  // The day's verified copy of the database, backups/sorvane_<UTC date>.db beside
  // sorvane.db: made once per UTC day, verified again on every later call; the 14
  // newest names ending in .db are kept. Returns its path. A store in memory has no
  // backup: a state error, before anything is written.
  std::filesystem::path backupLocalData();

 private:
  LocalStore& _store;
};

}  // namespace velmora
