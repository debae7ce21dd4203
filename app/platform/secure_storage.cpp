/*
 * Two SecureStorage back ends: a map guarded by a mutex, and a file store. The file store keeps
 * every secret as one JSON object of strings, encrypted with AES-256-GCM under a raw 32-byte key
 * file, in a folder only the user may enter. Each file call checks the folder, takes an exclusive
 * flock on its lock file, and loads and decrypts the whole store into Contents. It then answers
 * one read, or applies one change and rewrites the files atomically. Contents that cannot be
 * decoded make read() throw, while a change sets them aside and starts empty. Key and plaintext
 * buffers are wiped with OPENSSL_cleanse.
 */
#include "app/platform/secure_storage.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/platform/app_data.h"
#include "contract/atomic_file.h"

namespace velmora::platform {

// ---------------------------------------------------------------------------
// In memory (tests).

std::optional<std::string> MemorySecureStorage::read(const std::string& key) {
  std::lock_guard lock(_mutex);
  auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  return it->second;
}

void MemorySecureStorage::write(const std::string& key, const std::string& value) {
  std::lock_guard lock(_mutex);
  _values[key] = value;
}

void MemorySecureStorage::remove(const std::string& key) {
  std::lock_guard lock(_mutex);
  _values.erase(key);
}

// ---------------------------------------------------------------------------
// In a private folder, encrypted.

namespace {

namespace fs = std::filesystem;

// Written at the start of every secrets file. It is also fed to GCM as additional authenticated
// data, so altering it breaks the tag.
constexpr char kMagic[] = "VSS1";  // file format tag, also authenticated
// Four bytes: the tag's characters without the terminating NUL.
constexpr size_t kMagicSize = 4;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
// With a 12-byte nonce and a 16-byte tag, the smallest blob (empty plaintext) is 4 + 12 + 16 = 32
// bytes.
constexpr size_t kTagSize = 16;

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throwState("Armazenamento seguro: " + what + " (" + path.string() + ").");
}

// A string that is wiped when it goes away: plaintext secrets and the key.
struct Secret {
  std::string bytes;
  Secret() = default;
  explicit Secret(std::string b) : bytes(std::move(b)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Makes `dir` (and its parents) and checks that it is a folder of this user that
// nobody else can enter; a folder of ours with open modes is closed.
void securePrivateFolder(const fs::path& dir) {
  std::error_code ec;
  // Errors here are ignored: a parent or folder that could not be made shows up in the lstat check
  // below.
  fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // lstat, not stat, so a symbolic link in place of the folder is seen as a link and refused as
  // "not a folder".
  if (::lstat(dir.c_str(), &st) != 0) fail("pasta indisponível", dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) fail("pasta de outro usuário ou não é pasta", dir);
  // Group and other bits are cleared, but only on a folder already owned by this user.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) fail("pasta aberta a outros usuários", dir);
}

// Holds the folder's lock file (flock) while one change or read runs; flock also
// orders the threads of one process, since each holder opens its own descriptor.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) {
    fs::path file = dir / "lock";
    // O_NOFOLLOW keeps a link planted at "lock" from being followed. The lock is released when the
    // destructor closes the descriptor.
    _fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0) fail("trava indisponível", file);
    // Retried when a signal interrupts the wait; any other error closes the descriptor and throws.
    while (::flock(_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(_fd);
        fail("trava indisponível", file);
      }
    }
  }
  ~FolderLock() { ::close(_fd); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int _fd = -1;
};

// The whole file, or nothing when it does not exist. The file must be a plain file
// of this user; one of ours that others could read is closed to 0600 first.
std::optional<std::string> readPrivateFile(const fs::path& path) {
  // With O_NOFOLLOW, a link in place of the file fails with an errno other than ENOENT and is
  // refused. A missing file is normal on the first run.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("arquivo ilegível", path);
  }
  // Closes the descriptor on every exit, throws included.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  // fstat checks the descriptor already opened, so the checked file is the one that gets read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
    fail("arquivo de outro usuário ou não é arquivo", path);
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) fail("arquivo aberto a outros usuários", path);
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("arquivo ilegível", path);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Replaces `path` with `data` atomically (temporary file 0600, fsync, rename).
void writePrivateFile(const fs::path& path, const std::string& data) {
  // A non-empty result from writeFileAtomically is treated as failure.
  if (!contract::writeFileAtomically(path, data, 0600).empty()) fail("não foi possível gravar", path);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// magic | nonce | ciphertext | tag, with the magic as additional authenticated data.
std::string encrypt(const std::string& key, const std::string& plaintext) {
  // A fresh random nonce for each encryption, so the same secret written twice gives different
  // files. GCM must never reuse a nonce under one key.
  std::string nonce = randomBytes(kNonceSize);
  std::string out(kMagic, kMagicSize);
  out += nonce;
  std::string body(plaintext.size(), '\0');
  std::string tag(kTagSize, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  // The chain stops at the first failing step. The update with a null output feeds the magic as
  // AAD. The body is sized to the plaintext because GCM adds no padding, and the tag can only be
  // taken after Final.
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), kMagicSize) == 1 &&
      EVP_EncryptUpdate(ctx.get(), u8(body), &len, u8(plaintext), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), u8(body) + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, u8(tag)) == 1;
  if (!ok) throwState("Armazenamento seguro: falha ao cifrar.");
  // A 10-byte plaintext gives 4 + 12 + 10 + 16 = 42 bytes.
  return out + body + tag;
}

// The plaintext, or nothing when the blob is not ours or was altered.
std::optional<std::string> decrypt(const std::string& key, const std::string& blob) {
  // The size check keeps the substr lengths below from going negative. A 4-byte file holding just
  // the magic is refused here.
  if (blob.size() < kMagicSize + kNonceSize + kTagSize || blob.compare(0, kMagicSize, kMagic) != 0) return std::nullopt;
  std::string nonce = blob.substr(kMagicSize, kNonceSize);
  std::string body = blob.substr(kMagicSize + kNonceSize, blob.size() - kMagicSize - kNonceSize - kTagSize);
  std::string tag = blob.substr(blob.size() - kTagSize);
  std::string plain(body.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), kMagicSize) == 1 &&
      EVP_DecryptUpdate(ctx.get(), u8(plain), &len, u8(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, u8(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), u8(plain) + len, &fin) == 1;
  // Final fails when the tag does not match. The partly decrypted bytes are wiped before returning
  // nothing.
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// What is in the folder: the secrets, or the finding that they cannot be read.
struct Contents {
  std::map<std::string, std::string> values;
  bool unreadable = false;
  bool keyUsable = false;
  std::string key;
  ~Contents() {
    OPENSSL_cleanse(key.data(), key.size());
    for (auto& [k, v] : values) OPENSSL_cleanse(v.data(), v.size());
  }
};

void load(const fs::path& dir, Contents& c) {
  std::optional<std::string> key = readPrivateFile(dir / "key");
  c.keyUsable = key && key->size() == kKeySize;
  if (c.keyUsable) c.key = *key;
  // The read copy is wiped once the key has been copied into c.key, or dropped for having the
  // wrong size.
  if (key) OPENSSL_cleanse(key->data(), key->size());
  std::optional<std::string> blob = readPrivateFile(dir / "secrets");
  // No secrets file means an empty, readable store, even without a key.
  if (!blob) return;
  if (!c.keyUsable) {
    c.unreadable = true;
    return;
  }
  std::optional<std::string> plainText = decrypt(c.key, *blob);
  if (!plainText) {
    c.unreadable = true;
    return;
  }
  Secret plain(std::move(*plainText));
  Json doc = parsePeerJson(plain.bytes);
  if (!doc.is_object()) {
    c.unreadable = true;
    return;
  }
  for (auto& [k, v] : doc.items()) {
    // One non-string value makes the whole store unreadable, and values already taken are dropped.
    if (!v.is_string()) {
      c.unreadable = true;
      c.values.clear();
      return;
    }
    c.values[k] = v.get<std::string>();
  }
}

// Moves an unusable file aside so that nothing is lost and a new store can start.
void setAside(const fs::path& path) {
  // Milliseconds since the epoch, giving names such as "secrets.unreadable-<ms>". ENOENT is
  // tolerated because there is then nothing to move.
  auto stamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  fs::path aside = path;
  aside += ".unreadable-" + std::to_string(stamp);
  if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) fail("não foi possível separar", path);
}

}  // namespace

FileSecureStorage::FileSecureStorage(std::filesystem::path folder) : _folder(std::move(folder)) {}

std::filesystem::path FileSecureStorage::defaultFolder() { return velmoraFolder() / "secure_storage"; }

// An empty folder means the default, which is resolved again on each call, so a changed APPDATA
// takes effect.
std::filesystem::path FileSecureStorage::folder() const { return _folder.empty() ? defaultFolder() : _folder; }

std::optional<std::string> FileSecureStorage::read(const std::string& key) {
  fs::path dir = folder();
  securePrivateFolder(dir);
  // The lock is taken before loading, so a read never sees a file that another writer is halfway
  // through replacing.
  FolderLock lock(dir);
  Contents c;
  load(dir, c);
  if (c.unreadable)
    fail("os segredos gravados não podem ser lidos (chave ausente ou arquivo alterado); salve-os novamente",
         dir / "secrets");
  auto it = c.values.find(key);
  if (it == c.values.end()) return std::nullopt;
  return it->second;
}

void FileSecureStorage::write(const std::string& key, const std::string& value) { change(key, value); }

void FileSecureStorage::remove(const std::string& key) { change(key, std::nullopt); }

void FileSecureStorage::change(const std::string& key, const std::optional<std::string>& value) {
  // Checked before any file is touched, since keys and values are kept as JSON strings.
  if (!text::isValidUtf8(key) || (value && !text::isValidUtf8(*value)))
    throwArgument("Armazenamento seguro: chave e valor devem ser texto UTF-8.");
  fs::path dir = folder();
  securePrivateFolder(dir);
  FolderLock lock(dir);
  Contents c;
  load(dir, c);
  // Removing a key that is not there writes nothing: no key file is made and no file is rewritten.
  if (!value && !c.unreadable && c.values.count(key) == 0) return;  // nothing to remove
  // From here the active store restarts empty. The old secrets survive only in the set-aside file.
  if (c.unreadable) {
    setAside(dir / "secrets");
    c.values.clear();
  }
  // A new key is made when the key file is missing or has the wrong size. A bad key file is set
  // aside, not overwritten. The key is written before the secrets it encrypts.
  if (!c.keyUsable) {
    if (fs::exists(dir / "key")) setAside(dir / "key");
    c.key = randomBytes(kKeySize);
    writePrivateFile(dir / "key", c.key);
  }
  if (value)
    c.values[key] = *value;
  else
    c.values.erase(key);
  // The whole map is serialized again on each change, in std::map key order.
  Json doc = Json::object();
  for (const auto& [k, v] : c.values) doc[k] = v;
  Secret plain(doc.dump());
  writePrivateFile(dir / "secrets", encrypt(c.key, plain.bytes));
}

}  // namespace velmora::platform
