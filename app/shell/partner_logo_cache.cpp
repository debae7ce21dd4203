/*
 * Validates a partner banner's logo address and downloads the logo once into a cache folder, per
 * company in a company window and program-wide otherwise, naming the file by the SHA-256 of the
 * trimmed address. readLogo checks the address with validLogo and returns an existing non-empty
 * cache file if there is one. Otherwise it streams the body over HTTP, keeps it only for a 200
 * answer of an accepted image type, and writes it atomically. One process-wide mutex serialises
 * every fetch.
 */
#include "app/shell/partner_logo_cache.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app/common/text.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/platform/app_data.h"
#include "app/store/company_files.h"
#include "app/store/pdv_company_profile.h"
#include "contract/atomic_file.h"

namespace velmora::partner_banner {

namespace fs = std::filesystem;

namespace {

// True when libcurl reports the part as set; the returned string is freed either way, and
// curl_free accepts null.
bool hasPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  const bool found = curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr;
  curl_free(value);
  return found;
}

std::string partOf(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(url, part, &value, 0) == CURLUE_OK && value) out = value;
  curl_free(value);
  return out;
}

bool nonEmpty(const fs::path& file) {
  std::error_code ec;
  // The error_code overloads never throw; a missing or zero-byte file counts as absent, so an
  // empty file is never served as a cached logo.
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// Two banners of this process asking for the same logo take turns, so the second one
// finds the first one's file and both never write the same temporary file at once.
std::mutex& fetchTurn() {
  static std::mutex m;
  return m;
}

}  // namespace

bool validLogo(const std::string& text) {
  const std::string address = text::trim(text);
  // Length is counted in UTF-16 units, so an address of 901 units is refused.
  if (address.empty() || text::utf16Length(address) > 900) return false;
  // The authority must follow the scheme at once: libcurl's reader would take
  // "https:///logo.png" or "https:/x.com" for a host it guessed.
  const std::string start = text::toLower(address.substr(0, 9));
  if (start.rfind("https://", 0) != 0 || start.size() < 9 || start[8] == '/' || start[8] == '\\') return false;
  CURLU* url = curl_url();
  if (!url) return false;
  bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
            text::toLower(partOf(url, CURLUPART_SCHEME)) == "https" && !partOf(url, CURLUPART_HOST).empty() &&
            !hasPart(url, CURLUPART_USER) && !hasPart(url, CURLUPART_PASSWORD) && !hasPart(url, CURLUPART_OPTIONS);
  curl_url_cleanup(url);
  return ok;
}

fs::path cacheFolder() {
  if (PdvCompanyProfile::isolated()) return PdvCompanyProfile::dataDirectory() / "velmora_partner_banner";
  // The program's application-support folder (see docs/areas/store.md).
  return platform::appDataFolder() / "Velmora" / "VelmoraPDV" / "velmora_partner_banner";
}

fs::path cacheFile(const fs::path& folder, const std::string& address) {
  // Every image type shares the .pngcache suffix, and addresses that differ only in surrounding
  // spaces share one file.
  return folder / (ErpFiscalXmlShared::sha256Hex(text::trim(address)) + ".pngcache");
}

std::optional<fs::path> readLogo(const platform::HttpClientFactory& http, const std::string& text,
                                 const fs::path& folder, const platform::HttpLimits& limits,
                                 const std::atomic<bool>* cancel) {
  if (!validLogo(text)) return std::nullopt;
  const std::string address = text::trim(text);
  const fs::path file = cacheFile(folder, address);
  // The lock is also held over the network fetch, and one mutex serves every address, so a fetch
  // of a different logo also waits its turn.
  std::lock_guard turn(fetchTurn());
  try {
    company_files::makePrivateFolder(folder);
    if (nonEmpty(file)) return file;

    static const char* kTypes[] = {"image/jpeg", "image/png", "image/webp"};
    std::string body;
    bool wanted = false;
    auto client = http.make(limits);
    client->stream(
        {.url = address, .cancel = cancel},
        [&](const platform::HttpHead& head) {
          const std::string type = head.mediaType();
          wanted = head.status == 200 &&
                   std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
          // Returning false for any other status or type stops the body being taken, and wanted
          // stays false, so nothing is written.
          return wanted;
        },
        [&](std::string_view piece) {
          body.append(piece);
          return true;
        });
    // The file is written with mode 0600, and an empty result from writeFileAtomically is taken as
    // success.
    if (wanted && !body.empty() && contract::writeFileAtomically(file, body, 0600).empty()) return file;
  } catch (const std::exception&) {
    // The banner shows its icon; the next display tries again.
  }
  // After a failed download, a failed write or an exception, a file already in place is still
  // returned.
  if (nonEmpty(file)) return file;
  return std::nullopt;
}

}  // namespace velmora::partner_banner
