#pragma once
// The company's data stays private to the user that runs the till: the store's folders
// are made 0700 and its files (sorvane.db with its journal, write-ahead log and shared
// memory, and the files of the legacy move) 0600, since they hold operator password
// hashes, clients and sales. Existing ones are tightened when this user owns them;
// a symbolic link is never followed to change a mode.
#include <filesystem>

namespace velmora::company_files {

// Creates `folder` and its missing parents with mode 0700, then tightens `folder`.
// Throws std::filesystem::filesystem_error like create_directories.
void makePrivateFolder(const std::filesystem::path& folder);

// Take the group and other permissions away from `path` when it is a plain file
// (tightenFile) or a folder (tightenFolder) that this user owns. The owner's own bits
// stay as they are (a read-only file stays read-only). A link, another user's entry,
// an entry of the other kind or a missing one is left alone.
void tightenFile(const std::filesystem::path& path);
void tightenFolder(const std::filesystem::path& path);

// The data folder itself and the store's files in it that exist: sorvane.db, its
// -journal, -wal and -shm, the legacy move's snapshot, rollback copy and record.
void tightenStoreFiles(const std::filesystem::path& folder);

}  // namespace velmora::company_files
