/*
 * Keeps a capped, newest-first log of update events in the preferences, scoped per company
 * profile. record builds a JSON entry from the clock's current time and the given type and
 * message. It prepends the entry's text to the stored list and trims that list to the limit. It
 * also overwrites the last-result and last-check values. read parses the stored texts back into
 * entries, so it sees whatever the latest record left.
 */
#include "app/shell/pdv_update_history.h"

#include <chrono>

#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/platform/preferences.h"
#include "app/store/pdv_company_profile.h"

namespace velmora {

void PdvUpdateHistory::record(const std::string& type, const std::string& message) {
  const TimePoint now = _clock.now();
  // Milliseconds: the entry's time and the stored one are the same instant.
  const TimePoint at = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
  Json entry = Json::object();
  entry["timestamp"] = isoUtc(at);
  entry["type"] = type;
  entry["message"] = message;
  std::vector<std::string> list = _preferences.getStringList(PdvCompanyProfile::scopedKey(kPdvUpdateHistoryKey))
                                      .value_or(std::vector<std::string>{});
  // Inserting at the front keeps the list newest first, so the resize below drops the oldest entry
  // (the 31st) once a record would exceed 30.
  list.insert(list.begin(), entry.dump());
  if (list.size() > kPdvUpdateHistoryLimit) list.resize(kPdvUpdateHistoryLimit);
  _preferences.setStringList(PdvCompanyProfile::scopedKey(kPdvUpdateHistoryKey), list);
  _preferences.setString(PdvCompanyProfile::scopedKey(kPdvUpdateLastResultKey), message);
  _preferences.setInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey),
                      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

std::vector<PdvUpdateEntry> PdvUpdateHistory::read() const {
  std::vector<PdvUpdateEntry> entries;
  const auto list = _preferences.getStringList(PdvCompanyProfile::scopedKey(kPdvUpdateHistoryKey));
  if (!list) return entries;
  for (const std::string& text : *list) {
    Json value = parsePeerJson(text);
    // A text that fails to parse or is not a JSON object is skipped, so one damaged entry does not
    // hide the rest.
    if (value.is_discarded() || !value.is_object()) continue;
    auto member = [&](const char* key) {
      auto it = value.find(key);
      // A missing or non-text member becomes an empty string rather than failing the whole read.
      return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    entries.push_back({member("timestamp"), member("type"), member("message")});
  }
  return entries;
}

}  // namespace velmora
