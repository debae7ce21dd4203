#include "app/registers/pdv_public_lookups.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"

namespace velmora {

namespace {

std::string setting(const platform::Preferences& preferences, const char* key, const char* fallback) {
  std::string value = text::trim(preferences.getString(key).value_or(""));
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value.empty() ? std::string(fallback) : value;
}

// Sets `cancel` when `limit` passes before the object is destroyed: one limit for a
// whole exchange, on top of the client's own.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) {
    _thread = std::thread([this, limit] {
      std::unique_lock lock(_mutex);
      if (!_wake.wait_for(lock, limit, [this] { return _done; })) cancel = true;
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(_mutex);
      _done = true;
    }
    _wake.notify_all();
    _thread.join();
  }
  std::atomic<bool> cancel{false};

 private:
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _done = false;
  std::thread _thread;
};

}  // namespace

std::string PdvPublicLookupAddresses::ibge(const platform::Preferences& preferences) {
  return setting(preferences, kIbgeKey, kIbgeDefault);
}
std::string PdvPublicLookupAddresses::cnpj(const platform::Preferences& preferences) {
  return setting(preferences, kCnpjKey, kCnpjDefault);
}
std::string PdvPublicLookupAddresses::nfcePortal(const platform::Preferences& preferences) {
  return setting(preferences, kNfcePortalKey, kNfcePortalDefault);
}

bool PdvIbgeMunicipalityService::knownState(const std::string& uf) {
  static const std::array<const char*, 27> states = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                     "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                     "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
  for (const char* s : states)
    if (uf == s) return true;
  return false;
}

std::string PdvIbgeMunicipalityService::_name(const std::string& name) {
  const std::string upper = text::trim(text::toUpper(name));
  std::string plain;
  for (size_t i = 0; i < upper.size();) {
    char32_t code = 0;
    const size_t width = text::decodeUtf8(upper, i, code);
    i += width ? width : 1;
    code = width ? text::plainLetter(code) : U'?';
    const bool keep = (code >= U'A' && code <= U'Z') || (code >= U'0' && code <= U'9');
    if (keep)
      plain += static_cast<char>(code);
    else if (plain.empty() || plain.back() != ' ')
      plain += ' ';
  }
  return text::trim(plain);
}

std::optional<std::string> PdvIbgeMunicipalityService::find(const platform::HttpClientFactory& http,
                                                            const std::string& baseUrl, const std::string& uf,
                                                            const std::string& name) {
  const std::string state = text::toUpper(text::trim(uf));
  const std::string wanted = _name(name);
  if (!knownState(state) || wanted.empty()) return std::nullopt;
  try {
    auto client = http.make({.connect = kTimeout, .head = kTimeout, .bodyGap = kTimeout, .maxBytes = 8u << 20});
    Deadline deadline(kTimeout);
    platform::HttpRequest request{.url = baseUrl + "/api/v1/localidades/estados/" + state + "/municipios"};
    request.cancel = &deadline.cancel;
    const platform::HttpResponse answer = client->send(request);
    if (answer.status != 200 || !text::isValidUtf8(answer.body)) return std::nullopt;
    const Json list = parsePeerJson(answer.body);
    if (!list.is_array()) return std::nullopt;
    std::optional<std::string> found;
    int matches = 0;
    for (const Json& entry : list) {
      if (!entry.is_object()) continue;
      auto nome = entry.find("nome");
      if (nome == entry.end() || !nome->is_string() || _name(nome->get<std::string>()) != wanted) continue;
      ++matches;
      auto id = entry.find("id");
      std::string code;
      if (id != entry.end())
        code = id->is_string() ? id->get<std::string>() : id->is_number_integer() ? id->dump() : "";
      found = code;
    }
    if (matches != 1 || found->size() != 7 || !text::isAllDigits(*found)) return std::nullopt;
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmora
