#pragma once
// Export of the day's verified backup to a folder of the operator's choice (another
// drive, a synchronised folder), with a SHA-256 manifest beside it; on request or
// automatically into a remembered folder.
//
// In the destination:
//   velmora_pdv_<cnpj>_<UTC date>_<first 12 of the SHA-256>.db   the copy
//   the same name ending in .sha256.json instead of .db           its manifest
//   the copy's name followed by .parcial                          only while copying
// The first export of a day writes the pair; later ones find both and only verify
// them. Every refusal is a state AppError and changes nothing.
//
// Everything is synchronous on the caller's thread (screens use runInBackground).
// One export runs at a time in the process; a second caller waits for the first.
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

class LocalStore;
namespace platform {
class Preferences;
}

struct PdvBackupExportResult {
  std::filesystem::path copy;
  std::filesystem::path manifest;
};

class PdvBackupExport {
 public:
  // The preference holding the automatic destination (through scopedKey).
  static constexpr const char* kDestinationKey = "sorvane.backup.external_directory.v1";

  // Makes (or verifies) the day's local backup, inspects it, and copies it with its
  // manifest into `destination`, or verifies the pair already there.
  static PdvBackupExportResult saveIn(LocalStore& store, const std::filesystem::path& destination);
  // The remembered folder, or nothing when none is set (or it is blank).
  static std::optional<std::filesystem::path> automaticDestination(platform::Preferences& preferences);
  // A folder: it must exist and a first export into it must succeed before it is
  // remembered. Nothing or a blank text: forgets it (exported files stay).
  static void setAutomaticDestination(LocalStore& store, platform::Preferences& preferences,
                                      const std::optional<std::string>& folder);
  // Exports into the remembered folder; the copy's path, or nothing when none is set.
  static std::optional<std::filesystem::path> automaticCopyIfConfigured(LocalStore& store,
                                                                        platform::Preferences& preferences);
};

}  // namespace velmora
