#pragma once
// The key-value preferences store of the app (per user), kept in an INI file.
//
// Keys are stored exactly as given: per-company keys are made by the caller
// (PdvCompanyProfile.scopedKey). Every call reads or writes the file at once, so a
// value written by one window is seen by the next read of another. A write that
// cannot reach the disk throws a state AppError; nothing else is changed by it.
// Safe to use from any thread.
//
// Values keep their kind only as text on disk: a getter returns nothing when the
// key is missing or its value is not of the asked kind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class Preferences {
 public:
  // The user's store: velmoraFolder()/preferences/preferences.ini (tests set APPDATA).
  Preferences();
  // A store kept in `file` (its folder is made when needed).
  explicit Preferences(std::filesystem::path file);

  static std::filesystem::path defaultFile();
  const std::filesystem::path& file() const { return _file; }

  std::optional<std::string> getString(const std::string& key) const;
  void setString(const std::string& key, const std::string& value);

  std::optional<bool> getBool(const std::string& key) const;
  void setBool(const std::string& key, bool value);

  std::optional<std::int64_t> getInt(const std::string& key) const;
  void setInt(const std::string& key, std::int64_t value);

  // A list of texts, kept in order.
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const;
  void setStringList(const std::string& key, const std::vector<std::string>& value);

  bool contains(const std::string& key) const;
  // Removing a missing key is not an error.
  void remove(const std::string& key);

 private:
  std::optional<std::string> read(const std::string& key) const;
  void write(const std::string& key, const std::optional<std::string>& value);

  std::filesystem::path _file;
};

}  // namespace velmora::platform
