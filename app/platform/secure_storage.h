#pragma once
// Per-user secure storage: small secrets (the A1 certificate password, the CSC
// token, the ERP token) under text keys. Keys are stored exactly as given; the
// per-company names are made by the caller (PdvCompanyProfile.scopedKey).
//
// FileSecureStorage is the one used by the app on Linux; MemorySecureStorage is
// for tests. Services reach the process's storage through AppServices::secureStorage().
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::platform {

// The longest secret a service saves (a password, a token): 1 KiB. Each service refuses a
// longer one with its own text before it saves anything, so that nothing stored later
// breaks a request that carries it (the fiscal engine reads its requests within 1 MB).
inline constexpr std::size_t kMaxSecretBytes = 1024;

class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  // The secret under `key`; nothing when none was ever saved (or it was removed).
  virtual std::optional<std::string> read(const std::string& key) = 0;
  virtual void write(const std::string& key, const std::string& value) = 0;
  // Removing a missing key is not an error.
  virtual void remove(const std::string& key) = 0;
};

class MemorySecureStorage final : public SecureStorage {
 public:
  std::optional<std::string> read(const std::string& key) override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::mutex _mutex;
  std::map<std::string, std::string> _values;
};

// All secrets of the user in one file, encrypted with AES-256-GCM under a random
// 256-bit key kept in a separate file. Both live in a folder only the user can
// enter (0700; files 0600). Writes replace the file atomically under a file lock,
// so windows of several companies can write at the same time.
//
// A secrets file that cannot be decrypted (key lost, file altered) makes read()
// fail with a state error; the next write() or remove() sets that file aside
// (secrets.unreadable-<time>) and starts an empty store, so the operator can save
// the secrets again.
class FileSecureStorage final : public SecureStorage {
 public:
  // The user's store in defaultFolder(), looked up at each call.
  FileSecureStorage() = default;
  explicit FileSecureStorage(std::filesystem::path folder);

  // velmoraFolder()/secure_storage (tests set APPDATA).
  static std::filesystem::path defaultFolder();

  std::optional<std::string> read(const std::string& key) override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::filesystem::path folder() const;
  void change(const std::string& key, const std::optional<std::string>& value);

  std::filesystem::path _folder;
};

}  // namespace velmora::platform
