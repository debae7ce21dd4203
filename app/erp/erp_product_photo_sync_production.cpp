#include "app/erp/erp_product_photo_sync_production.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "app/common/app_error.h"
#include "app/common/image_header.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/erp/erp_catalog_sync_production.h"
#include "app/platform/http_client.h"
#include "app/store/backup_files.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/store/product_store.h"
#include "contract/atomic_file.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhotoPrefix = "velmora_photo_";
constexpr const char* kPhotoTooLarge = "Foto maior que o limite permitido.";
constexpr const char* kPhotoUnreadable = "Foto sem cabeçalho PNG, JPEG ou WEBP legível.";
constexpr const char* kPhotoTooManyPixels = "Foto acima de 4096 x 4096 pixels.";

// The file extension of an accepted picture type; "" for any other.
std::string photoExtension(const platform::HttpHead& head) {
  std::string type = head.header("Content-Type");
  if (const auto semi = type.find(';'); semi != std::string::npos) type.erase(semi);
  type = text::trim(type);
  if (type == "image/png") return "png";
  if (type == "image/jpeg") return "jpg";
  if (type == "image/webp") return "webp";
  return "";
}

// FNV-1a of the ERP id, in hexadecimal: with the time it makes the file name unique.
std::string photoIdHash(const std::string& erpId) {
  uint64_t hash = 1469598103934665603ULL;
  for (const unsigned char c : erpId) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char out[17];
  const auto end = std::to_chars(out, out + sizeof out, hash, 16).ptr;
  return std::string(out, end);
}

// A file being written, held open and locked until it is closed; a run that died leaves
// its files unlocked.
class PhotoTempFile {
 public:
  explicit PhotoTempFile(fs::path path) : _path(std::move(path)) {
    backup_files::createPrivateFile(_path);
    _fd = ::open(_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (_fd < 0 || !contract::holdWhileWriting(_fd)) throwState("Não foi possível gravar a foto.");
  }
  ~PhotoTempFile() {
    if (_fd >= 0) ::close(_fd);
    std::error_code ignored;
    fs::remove(_path, ignored);
  }
  PhotoTempFile(const PhotoTempFile&) = delete;
  PhotoTempFile& operator=(const PhotoTempFile&) = delete;

  void write(std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = ::write(_fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throwState("Não foi possível gravar a foto.");
      piece.remove_prefix(static_cast<size_t>(n));
    }
  }
  void flush() {
    if (::fsync(_fd) != 0) throwState("Não foi possível gravar a foto.");
  }
  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
  int _fd = -1;
};

// Removes the download files that no live run holds (those of a run that was killed).
void removeAbandonedPhotos(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPhotoPrefix)) continue;
    std::error_code ignored;
    if (it->is_symlink(ignored))
      ::unlink(it->path().c_str());  // a link never belongs there
    else
      contract::removeIfAbandoned(it->path());
  }
}

// The private download folder, made when missing; nothing when it is not a plain folder
// (a link in its place is never followed).
bool photoFolderReady(const fs::path& folder) {
  try {
    backup_files::makePrivateFolder(folder);
  } catch (const std::exception&) {
    return false;
  }
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool asciiPort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

fs::path ErpProductPhotoSyncProduction::downloadFolder() {
  return ProductStore::productImagesFolder().parent_path() / "photo_downloads";
}

bool ErpProductPhotoSyncProduction::_approved(const std::string& url, const platform::ErpServiceAddress& address) {
  // Printable ASCII only, no blanks: anything else is not one plain address.
  for (const unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || text::toLower(url.substr(0, schemeEnd)) != "https") return false;
  if (url.find('#') != std::string::npos) return false;  // a fragment
  const size_t authorityStart = schemeEnd + 3;
  const size_t authorityEnd = url.find_first_of("/?", authorityStart);
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.empty() || authority.find('@') != std::string::npos || authority.front() == '[') return false;
  std::string host = authority;
  uint16_t port = 443;
  if (const auto colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    if (!asciiPort(std::string_view(authority).substr(colon + 1), port)) return false;
  }
  if (text::toLower(host) != text::toLower(address.host) || port != address.port) return false;

  if (authorityEnd == std::string::npos || url[authorityEnd] != '/') return false;
  const size_t queryStart = url.find('?', authorityEnd);
  const std::string path = url.substr(authorityEnd, queryStart - authorityEnd);
  std::vector<std::string> segments;
  size_t start = 1;
  while (true) {
    const size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const auto& segment : segments) {
    // Dot segments (also percent-encoded) would climb out of the approved folders.
    const std::string plain = text::toLower(segment);
    if (segment.empty() || plain == "." || plain == ".." || plain.find("%2e") != std::string::npos ||
        plain.find("%2f") != std::string::npos)
      return false;
  }
  return segments.size() >= 4 && segments[0] == "api" && segments[1] == "files" &&
         (segments[2] == "produtos" || segments[2] == "produto_imagens");
}

int64_t ErpProductPhotoSyncProduction::importMissing(LocalStore& store, const std::string& token,
                                                     const ErpPhotoSource& source, const std::vector<Json>& products,
                                                     const std::string& tenant) {
  if (products.empty()) return 0;
  const fs::path folder = downloadFolder();
  if (!photoFolderReady(folder)) return 0;
  removeAbandonedPhotos(folder);

  platform::HttpLimits limits;
  limits.connect = std::max(source.head, std::chrono::milliseconds(10000));
  limits.head = source.head;
  limits.bodyGap = source.body;
  limits.total = source.total;
  limits.minBytesPerSecond = source.minBytesPerSecond;
  limits.minRateWindow = source.rateWindow;
  limits.maxBytes = kMaxBytes + 65536;  // the body is cut at kMaxBytes below, as it streams
  std::unique_ptr<platform::HttpClient> client;
  sqlite::Database& db = store.database();

  int64_t stored = 0;
  // Real time, as the network's limits count it.
  const auto started = std::chrono::steady_clock::now();
  for (const Json& product : products) {
    if (stored >= kMaxPerRun || std::chrono::steady_clock::now() - started >= source.budget) break;
    const std::string erpId = text::trim(jsonFieldText(product, "id"));
    const std::string url = text::trim(jsonFieldText(product, "image_url"));
    if (!ErpCatalogSyncProduction::_id(erpId) || url.empty() || !_approved(url, source.address)) continue;

    // Database reads: their failure ends the run.
    const std::vector<Json> links = db.query(
        "SELECT local_id FROM erp_catalog_links WHERE tenant = ? AND kind = 'product' AND erp_id = ? LIMIT 2",
        {tenant, erpId});
    if (links.size() != 1) continue;
    const std::string localId = jsonText(links[0]["local_id"]);
    const auto row = db.queryOne("SELECT id, image_path FROM products WHERE id = ?", {localId});
    if (!row || !jsonText((*row)["image_path"]).empty()) continue;

    try {
      if (!client) client = source.http.make(limits);
      platform::HttpRequest request;
      request.url = url;
      if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
      std::string extension;
      std::unique_ptr<PhotoTempFile> file;
      uint64_t received = 0;
      bool accepted = false;
      client->stream(
          request,
          [&](const platform::HttpHead& head) {
            if (head.status != 200) return false;  // a redirect or a refusal: nothing stored
            const std::string length = text::trim(head.header("Content-Length"));
            if (!length.empty()) {
              uint64_t declared = 0;
              const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
              if (ec != std::errc() || end != length.data() + length.size() || declared > kMaxBytes) return false;
            }
            extension = photoExtension(head);
            if (extension.empty()) return false;
            const auto micros = store.clock().now().time_since_epoch().count();
            file = std::make_unique<PhotoTempFile>(folder / (std::string(kPhotoPrefix) + std::to_string(micros) + "_" +
                                                             photoIdHash(erpId) + "." + extension));
            accepted = true;
            return true;
          },
          [&](std::string_view piece) {
            received += piece.size();
            if (received > kMaxBytes) throwState(kPhotoTooLarge);
            file->write(piece);
            return true;
          });
      if (!accepted || received < kMinBytes) continue;
      file->flush();
      // The pixels a decode would take, from the header alone.
      const auto size = imageFileDimensions(file->path());
      if (!size) throwState(kPhotoUnreadable);
      if (size->width > kMaxSide || size->height > kMaxSide) throwState(kPhotoTooManyPixels);
      const std::string copy = ProductStore(store).copyProductImage(file->path());
      const int64_t changed =
          db.run("UPDATE products SET image_path = ? WHERE id = ? AND (image_path IS NULL OR image_path = '')",
                 {copy, localId});
      if (changed == 1) {
        ++stored;
      } else {
        std::error_code ignored;
        fs::remove(copy, ignored);  // the operator set a picture meanwhile
      }
    } catch (const std::exception&) {
      // Network (a time limit or the least rate included), size, type, pixels, file or
      // copy: this product waits for the next run.
    }
  }
  return stored;
}

}  // namespace velmora
