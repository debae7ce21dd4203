#pragma once
// The app's client of the update channel: one signed release manifest over HTTPS,
// proved with the channel's Ed25519 key, and the installer it names, downloaded into a
// private folder of its own and accepted only when its size and SHA-256 match.
//
//   PdvUpdateService updates(services.http(), PdvUpdateChannel::fromBuild());
//   if (auto release = updates.check()) {
//     std::filesystem::path installer = updates.download(*release);   // verified
//   }
//
// The channel (official host and public key) is a setting of the build, empty unless the
// build names it (VELMORA_UPDATE_HOST, VELMORA_UPDATE_KEY): then `configured` is false and
// `check` refuses before any network access. Every address must be https on exactly the
// official host, port 443, without user information or fragment; no redirect is followed.
//
// Downloads go to updatesFolder() (VelmoraPdvUpdates in the user's own data folder,
// mode 0700, owner checked), each into a new "release-" folder made exclusively; a
// failed download removes its folder. Synchronous and blocking: call it off the UI
// thread. Failures are AppErrors with the operator's Portuguese text; network failures
// are platform::HttpError (the update flow words them).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/platform/pdv_update_channel.h"

namespace velmora::platform {
class HttpClientFactory;
}

namespace velmora {

// The installed version, "5.27.89" in this release.
const std::string& pdvInstalledVersionText();


struct PdvRelease {
  std::string version;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::int64_t size = 0;
  std::string notes;  // not signed: plain text only
};

// An address that passed the address rule.
struct PdvTrustedAddress {
  std::string url;
  std::string host;
  std::string pathAndQuery;
};

inline constexpr std::int64_t kPdvMaxInstallerBytes = 471859200;  // 450 MiB
inline constexpr std::size_t kPdvMaxManifestBytes = 65536;

// The time limits of the two exchanges. Besides the connection, head and gap limits, the
// manifest has a limit on the whole exchange, and the installer a least rate over a
// window, so that a peer sending a byte now and then cannot keep either going for ever.
// Their failures are platform::HttpError time-outs (Deadline, TooSlow).
struct PdvUpdateLimits {
  std::chrono::milliseconds manifestConnect{10000};
  std::chrono::milliseconds manifestHead{20000};
  std::chrono::milliseconds manifestGap{20000};
  std::chrono::milliseconds manifestTotal{60000};
  std::chrono::milliseconds installerConnect{15000};
  std::chrono::milliseconds installerHead{30000};
  std::chrono::milliseconds installerGap{30000};
  std::size_t installerLeastBytesPerSecond = 1024;
  std::chrono::milliseconds installerRateWindow{60000};
};

class PdvUpdateService {
 public:
  PdvUpdateService(platform::HttpClientFactory& http, PdvUpdateChannel channel,
                   std::string installedVersion = pdvInstalledVersionText(),
                   std::filesystem::path downloads = updatesFolder(), PdvUpdateLimits limits = {});

  // The user's own folder of downloads: <Velmora data folder>/VelmoraPdvUpdates.
  static std::filesystem::path updatesFolder();

  bool configured() const;
  // "https://<host>/api/sorvane/updates/stable-r19.json"
  std::string manifestAddress() const;
  // The newer release the signed manifest offers; nothing when it offers the installed
  // version or an older one.
  std::optional<PdvRelease> check() const;
  // The verified installer, in a new release- folder (removed when anything fails).
  std::filesystem::path download(const PdvRelease& release) const;
  // Fails unless `file` has exactly the release's size and SHA-256.
  static void verifyInstaller(const std::filesystem::path& file, const PdvRelease& release);
  // True when `version` (1 to 4 whole numbers) is greater than the installed version.
  bool newer(const std::string& version) const;
  // The address when it passes the address rule; else "Atualização recusada: ...".
  PdvTrustedAddress _trusted(const std::string& address) const;

  // VelmoraPDV_<version with "." as "_">.exe
  static std::string installerFileName(const std::string& version);
  // The message the operator would sign for `release` (version, size, sha256, url).
  static std::string signedMessage(const PdvRelease& release);

 private:
  platform::HttpClientFactory& _http;
  PdvUpdateChannel _channel;
  std::string _installed;
  std::filesystem::path _downloads;
  PdvUpdateLimits _limits;
};

}  // namespace velmora
