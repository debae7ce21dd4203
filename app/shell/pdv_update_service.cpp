/*
 * Checks the update channel and downloads releases. check fetches the manifest over HTTPS with a
 * byte cap and time limits, validates each field, and verifies an Ed25519 signature over version,
 * size, hash and URL. It returns the release only when that version is newer than the installed
 * one. download takes such a release and writes its installer into a fresh 0700 folder under a
 * private downloads folder. It then verifies size and SHA-256 and removes the folder on any
 * failure. Every address passes _trusted before use: https, the channel host and port 443 only.
 */
#include "app/shell/pdv_update_service.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <string_view>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/app_data.h"
#include "app/platform/http_client.h"
#include "app/store/backup_files.h"
#include "contract/base64.h"
#include "contract/write_all.h"

namespace velmora {

namespace {

using platform::HttpLimits;

const char* kRefused = "Atualização recusada: endereço não é o servidor oficial.";
const char* kIncomplete = "Manifesto incompleto ou inválido.";

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A text member of the manifest: missing or null is "", a text is itself, anything
// else its JSON text.
// The whole numbers of a version text, or nothing unless it has 1 to 4 of them.
std::optional<std::vector<unsigned long long>> versionParts(const std::string& version) {
  // Each dot-separated part must be 1 to 18 digits, so stoull can never overflow; "5.28." fails on
  // its empty last part, and "5.28.99…9" with a 40,000-digit part yields nothing.
  std::vector<unsigned long long> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    const std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 18) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    parts.push_back(std::stoull(part));
    if (parts.size() > 4) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A release's version: three or four whole numbers of any length joined by points
// ("1.4.2", "1.4.2.7").
bool releaseVersion(std::string_view version) {
  // Unlike versionParts, this accepts parts of any length, so a version may pass the manifest
  // check and still fail the comparison in newer.
  for (std::size_t start = 0, parts = 1;; ++parts) {
    const std::size_t dot = version.find('.', start);
    if (!text::isAllDigits(version.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return parts == 3 || parts == 4;
    start = dot + 1;
  }
}

// Returns false rather than throwing when the key bytes cannot form an Ed25519 key or OpenSSL
// fails to set up; Ed25519 takes the whole message, so no digest is named.
bool verifyEd25519(const std::string& key, const std::string& signature, const std::string& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The downloads folder: made 0700 when missing; an existing one must be a real folder
// (not a link) owned by this user, and is kept at 0700.
void preparePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  // EEXIST is allowed so an existing folder proceeds to the ownership checks below instead of
  // failing here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throwState("Não foi possível criar a pasta de atualizações: " + folder.string() + ".");
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place fails S_ISDIR and is
  // refused rather than written through.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throwState("Pasta de atualizações insegura: " + folder.string() + ".");
  // Only a folder whose permission bits differ from 0700 is changed; a failed chmod refuses the
  // folder.
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    throwState("Pasta de atualizações insegura: " + folder.string() + ".");
}

// Removes a release folder and everything in it, quietly.
void removeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Owns one descriptor for a newly created installer file; close may run twice, once explicitly and
// again from the destructor, because it resets _fd to -1.
class FileWriter {
 public:
  explicit FileWriter(const std::filesystem::path& file) {
    // O_EXCL with O_NOFOLLOW makes open fail if anything, including a link, already sits at the
    // path; the file is created 0600.
    _fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (_fd < 0) throwState("Não foi possível criar o arquivo do instalador.");
  }
  ~FileWriter() { close(); }
  void write(std::string_view piece) {
    if (const int error = contract::writeAll(_fd, piece))
      throwState("Falha ao gravar o instalador: " + std::string(std::strerror(error)) + ".");
  }
  void close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }

 private:
  int _fd = -1;
};

}  // namespace

const std::string& pdvInstalledVersionText() {
  static const std::string version = VELMORA_VERSION;
  return version;
}

PdvUpdateService::PdvUpdateService(platform::HttpClientFactory& http, PdvUpdateChannel channel,
                                   std::string installedVersion, std::filesystem::path downloads,
                                   PdvUpdateLimits limits)
    : _http(http),
      _channel(std::move(channel)),
      _installed(std::move(installedVersion)),
      _downloads(std::move(downloads)),
      _limits(limits) {}

std::filesystem::path PdvUpdateService::updatesFolder() { return platform::velmoraFolder() / "VelmoraPdvUpdates"; }

bool PdvUpdateService::configured() const {
  // Only the shape of base64 text is tested here; check later requires the key to decode to
  // exactly 32 bytes.
  static const std::regex pattern("^[A-Za-z0-9+/=]{43,48}$");
  return std::regex_match(_channel.publicKey, pattern);
}

std::string PdvUpdateService::manifestAddress() const {
  return "https://" + _channel.host + "/api/sorvane/updates/stable-r19.json";
}

PdvTrustedAddress PdvUpdateService::_trusted(const std::string& address) const {
  // Nothing a parser could read in two ways: no blanks, controls, backslashes or
  // non-ASCII bytes.
  for (unsigned char c : address)
    if (c <= 0x20 || c >= 0x7f || c == '\\') throwState(kRefused);
  const std::size_t sep = address.find("://");
  if (sep == std::string::npos || lowerAscii(address.substr(0, sep)) != "https") throwState(kRefused);
  if (address.find('#') != std::string::npos) throwState(kRefused);
  const std::size_t authorityStart = sep + 3;
  const std::size_t authorityEnd = address.find_first_of("/?", authorityStart);
  const std::string authority = address.substr(
      authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
  if (authority.find('@') != std::string::npos || authority.find('[') != std::string::npos) throwState(kRefused);
  std::string host = authority;
  const std::size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    host = authority.substr(0, colon);
    // An explicit port must be the text "443" exactly; an empty port after the colon is refused
    // too.
    if (authority.substr(colon + 1) != "443") throwState(kRefused);
  }
  // Comparing whole lowercased hosts rejects look-alikes such as "<host>.evil.test".
  if (_channel.host.empty() || lowerAscii(host) != lowerAscii(_channel.host)) throwState(kRefused);
  std::string rest = authorityEnd == std::string::npos ? "/" : address.substr(authorityEnd);
  // A query right after the authority gets a leading slash so the path-and-query always starts
  // with "/".
  if (rest[0] == '?') rest = "/" + rest;
  return {address, lowerAscii(host), rest};
}

bool PdvUpdateService::newer(const std::string& version) const {
  const auto offered = versionParts(version);
  const auto installed = versionParts(_installed);
  if (!offered || !installed) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned long long a = i < offered->size() ? (*offered)[i] : 0;
    const unsigned long long b = i < installed->size() ? (*installed)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

// Dots become underscores: "5.28.0" gives "..._5_28_0.exe".
std::string PdvUpdateService::installerFileName(const std::string& version) {
  std::string name = version;
  for (char& c : name)
    if (c == '.') c = '_';
  return "VelmoraPDV_" + name + ".exe";
}

std::string PdvUpdateService::signedMessage(const PdvRelease& release) {
  // Four newline-joined lines, e.g. "5.28.0\n204800\n<hash>\n<url>"; notes are left out, so they
  // can change without breaking the signature.
  return release.version + "\n" + std::to_string(release.size) + "\n" + release.sha256 + "\n" + release.url;
}

std::optional<PdvRelease> PdvUpdateService::check() const {
  if (!configured()) throwState("Canal de atualizações ainda não habilitado pelo administrador.");
  // Refusing an unconfigured channel and checking the manifest address both happen before any
  // client is made, so neither case touches the network.
  const PdvTrustedAddress address = _trusted(manifestAddress());

  std::string body;
  {
    // The client's own cap sits above ours, so that the larger body ends with our text.
    auto client = _http.make({.connect = _limits.manifestConnect,
                              .head = _limits.manifestHead,
                              .bodyGap = _limits.manifestGap,
                              .maxBytes = kPdvMaxManifestBytes * 2,
                              .total = _limits.manifestTotal});
    int status = 0;
    try {
      client->stream(
          {.url = address.url},
          [&](const platform::HttpHead& head) {
            status = head.status;
            return status == 200;
          },
          [&](std::string_view piece) {
            body.append(piece);
            // Bodies of 65,536 bytes pass; the 65,537th byte ends the stream with the size error.
            if (body.size() > kPdvMaxManifestBytes) throwState("Manifesto de atualização excede 64 KiB.");
            return true;
          });
    } catch (const platform::HttpError& e) {
      // A length announced past the client's cap is refused before any byte arrives.
      if (e.reason() == platform::HttpError::Reason::TooLarge) throwState("Manifesto de atualização excede 64 KiB.");
      throw;
    }
    // A redirect such as 301 ends here like any other non-200 status, because the head callback
    // already returned false.
    if (status != 200) throwState("Manifesto de atualização indisponível (HTTP " + std::to_string(status) + ").");
  }

  const Json manifest = parsePeerJson(body);
  if (!manifest.is_object()) throwInput("Formato de manifesto inválido.");

  PdvRelease release;
  release.version = jsonFieldText(manifest, "version");
  release.url = jsonFieldText(manifest, "url");
  // Lowercasing before the pattern check accepts an upper-case hash, and the signed message then
  // uses the lower-case form.
  release.sha256 = lowerAscii(jsonFieldText(manifest, "sha256"));
  const std::string signature = jsonFieldText(manifest, "signature");
  // `size` only as a plain JSON integer: no fraction, no exponent, no text.
  const auto size = manifest.find("size");
  if (size == manifest.end() || !size->is_number_integer()) throwInput(kIncomplete);
  // An unsigned value is bounded before the int64 cast so one above the signed range cannot wrap;
  // negatives take the signed branch and fail the range check below.
  if (size->is_number_unsigned()) {
    const auto value = size->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kPdvMaxInstallerBytes)) throwInput(kIncomplete);
    release.size = static_cast<std::int64_t>(value);
  } else {
    release.size = size->get<std::int64_t>();
  }
  if (release.size < 1 || release.size > kPdvMaxInstallerBytes) throwInput(kIncomplete);
  static const std::regex sha("^[a-f0-9]{64}$");
  if (!std::regex_match(release.sha256, sha)) throwInput(kIncomplete);
  if (!releaseVersion(release.version)) throwInput(kIncomplete);
  // The installer URL is vetted before the signature, so a bad host gives the refusal text even in
  // a correctly signed manifest.
  _trusted(release.url);

  const std::string message = signedMessage(release);
  const auto key = contract::base64Decode(_channel.publicKey);
  // A channel key that decodes to anything but 32 bytes is a configuration fault (throwState),
  // while a non-base64 signature is an input fault.
  if (!key || key->size() != 32) throwState("Chave pública de atualização inválida.");
  const auto signatureBytes = contract::base64Decode(signature);
  if (!signatureBytes) throwInput("Assinatura do manifesto fora do formato base64.");
  if (signatureBytes->size() != 64 || !verifyEd25519(*key, *signatureBytes, message))
    throwState("Assinatura digital do manifesto inválida.");

  // Notes are read only after the signature holds and only for a newer release; an equal or older
  // version returns nothing.
  if (!newer(release.version)) return std::nullopt;
  release.notes = jsonFieldText(manifest, "notes");
  return release;
}

std::filesystem::path PdvUpdateService::download(const PdvRelease& release) const {
  // The URL and downloads folder are checked before mkdtemp, so a refused address leaves no
  // release folder behind.
  const PdvTrustedAddress address = _trusted(release.url);
  preparePrivateFolder(_downloads);
  std::string pattern = (_downloads / "release-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX and creates a new 0700 folder, so each download gets a
  // folder of its own.
  if (!::mkdtemp(pattern.data())) throwState("Não foi possível criar a pasta do download.");
  const std::filesystem::path folder = pattern;
  const std::filesystem::path file = folder / installerFileName(release.version);
  try {
    // Being inside the try, the writer's destructor closes the file before the catch removes the
    // folder.
    FileWriter out(file);
    std::int64_t received = 0;
    int status = 0;
    {
      // The client's cap of size plus 1 MiB backs up the per-piece check below; the rate limit
      // stops a peer that keeps sending too slowly.
      auto client = _http.make({.connect = _limits.installerConnect,
                                .head = _limits.installerHead,
                                .bodyGap = _limits.installerGap,
                                .maxBytes = static_cast<std::size_t>(release.size) + (1u << 20),
                                .minBytesPerSecond = _limits.installerLeastBytesPerSecond,
                                .minRateWindow = _limits.installerRateWindow});
      client->stream(
          {.url = address.url},
          [&](const platform::HttpHead& head) {
            status = head.status;
            return status == 200;
          },
          [&](std::string_view piece) {
            received += static_cast<std::int64_t>(piece.size());
            // One byte past the manifest size aborts the stream before that piece is written.
            if (received > release.size) throwState("Tamanho excede o manifesto.");
            out.write(piece);
            return true;
          });
    }
    // The descriptor is closed before the status, length and hash checks read the finished file.
    out.close();
    if (status != 200) throwState("Download HTTP " + std::to_string(status));
    if (received < release.size) throwState("Arquivo incompleto.");
    verifyInstaller(file, release);
  } catch (...) {
    // Any failure, including a network error, removes the whole release folder with its partial
    // file and rethrows.
    removeFolder(folder);
    throw;
  }
  return file;
}

// Size is compared first, so a wrong-length file is rejected without hashing it.
void PdvUpdateService::verifyInstaller(const std::filesystem::path& file, const PdvRelease& release) {
  std::error_code ec;
  const auto length = std::filesystem::file_size(file, ec);
  if (ec || static_cast<std::int64_t>(length) != release.size)
    throwState("Tamanho do instalador diverge do manifesto.");
  if (backup_files::sha256Of(file) != release.sha256) throwState("SHA-256 divergente; atualização bloqueada.");
}

}  // namespace velmora
