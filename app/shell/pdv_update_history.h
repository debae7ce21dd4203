#pragma once
// The per-company history of the update flow, kept in the preferences (keys through
// PdvCompanyProfile::scopedKey): `pdv.update.history`, newest first, at most 30 entries,
// each a JSON text {"timestamp","type","message"}; every entry also stores its message
// under `pdv.update.last_result` and its time (ms since 1970 UTC) under
// `pdv.update.last_check`.
#include <string>
#include <vector>

#include "app/common/clock.h"

namespace velmora::platform {
class Preferences;
}

namespace velmora {

inline constexpr const char* kPdvUpdateAutoCheckKey = "pdv.update.auto_check";
inline constexpr const char* kPdvUpdateLastCheckKey = "pdv.update.last_check";
inline constexpr const char* kPdvUpdateLastResultKey = "pdv.update.last_result";
inline constexpr const char* kPdvUpdateHistoryKey = "pdv.update.history";
inline constexpr std::size_t kPdvUpdateHistoryLimit = 30;

struct PdvUpdateEntry {
  std::string timestamp;  // ISO 8601 UTC with fractional seconds and Z
  std::string type;       // "verificado", "disponivel", "adiada", "validado", "solicitado", "erro"
  std::string message;
};

class PdvUpdateHistory {
 public:
  PdvUpdateHistory(platform::Preferences& preferences, const Clock& clock) : _preferences(preferences), _clock(clock) {}

  void record(const std::string& type, const std::string& message);
  // Newest first; a stored text that is not a JSON object is skipped.
  std::vector<PdvUpdateEntry> read() const;

 private:
  platform::Preferences& _preferences;
  const Clock& _clock;
};

}  // namespace velmora
