#pragma once
// File steps shared by the local backup and the external export: private folders and
// files, flushing to disk, streamed SHA-256 and streamed copies. Nothing here reads a
// whole file into memory. Failures are state AppErrors naming the file.
#include <filesystem>
#include <string>

#include "app/common/clock.h"

namespace velmora::backup_files {

// Creates `folder` (mode 0700) when it does not exist; its parents are made as usual.
void makePrivateFolder(const std::filesystem::path& folder);
// Creates `file` empty with mode 0600; fails when anything already has that name.
void createPrivateFile(const std::filesystem::path& file);
// Flushes the file's content, or a folder's entries, to the disk.
void syncFile(const std::filesystem::path& file);
void syncFolder(const std::filesystem::path& folder);
// The lower-case hexadecimal SHA-256 of the file, read piece by piece.
std::string sha256Of(const std::filesystem::path& file);
// Copies `from` into the new file `to` (mode 0600, never replacing anything) piece by
// piece and flushes it.
void copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `text` into the new file `to` (mode 0600, never replacing anything) and flushes it.
void writeNewFile(const std::filesystem::path& to, const std::string& text);
// Renames `from` to `to` and flushes the folder's entries.
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::backup_files
