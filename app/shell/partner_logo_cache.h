#pragma once
// The partner banner's logo: the address rule and the file cache on this computer.
//
// A logo is fetched once over HTTPS and kept as `<SHA-256 of the address>.pngcache`
// (whatever the image format) in the folder `velmora_partner_banner`: under the company's
// data folder in a company window, under the program's application-support folder
// (<application data>/Velmora/VelmoraPDV) in the main window. The folder is made 0700 and
// the files 0600, like the rest of the company's data. Files are never refreshed nor
// removed: another address gives another file. Synchronous; the banner calls it off the
// UI thread.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "app/platform/http_client.h"

namespace velmora::partner_banner {

// The fetch: no redirects (the client never follows one), 8 s to connect, 10 s to the
// response head, at most 10 s between two pieces of the body, at most 3 MiB.
inline constexpr platform::HttpLimits kLogoLimits{std::chrono::seconds(8), std::chrono::seconds(10),
                                                  std::chrono::seconds(10), 3145728};

// The logo address rule: the trimmed text is an https address with a host and without
// user information, at most 900 characters long.
bool validLogo(const std::string& text);

// This window's cache folder (not created here).
std::filesystem::path cacheFolder();

// The cache file of an address (trimmed) in `folder`.
std::filesystem::path cacheFile(const std::filesystem::path& folder, const std::string& address);

// The cached logo of `address`, fetching it first when there is no cache file or it is
// empty; nothing when the address fails the rule or no logo could be had. Failures never
// come out: a status other than 200, a type other than image/jpeg, image/png or
// image/webp, an empty body, more than the cap, a time limit or a refused certificate all
// give nothing (or a cache file that appeared meanwhile). The download is written to the
// cache file's name with `.tmp` appended, then renamed. `cancel`, when given and set,
// stops a fetch in flight.
std::optional<std::filesystem::path> readLogo(const platform::HttpClientFactory& http, const std::string& address,
                                              const std::filesystem::path& folder,
                                              const platform::HttpLimits& limits = kLogoLimits,
                                              const std::atomic<bool>* cancel = nullptr);

}  // namespace velmora::partner_banner
