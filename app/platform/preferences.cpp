/*
 * Keeps string preferences in an INI file through QSettings. Each call makes its own QSettings
 * object under one process-wide mutex. The typed getters and setters all go through read() and
 * write(): a bool is the text "true" or "false", an int is decimal text, and a string list is a
 * JSON array. A missing key or a text of the wrong form reads as nullopt. A write whose sync
 * reports an error throws after putting the old value back.
 */
#include "app/platform/preferences.h"

#include <QSettings>
#include <QString>

#include <charconv>
#include <mutex>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/platform/app_data.h"

namespace velmora::platform {

namespace {
// QSettings objects are reentrant, not shared: each call makes its own, and this
// lock keeps one call's write and check together.
std::mutex& storeMutex() {
  // A function-local static is created once, at first use, with thread-safe initialisation.
  static std::mutex m;
  return m;
}

QString qKey(const std::string& key) { return QString::fromStdString(key); }
}  // namespace

Preferences::Preferences() : Preferences(defaultFile()) {}

Preferences::Preferences(std::filesystem::path file) : _file(std::move(file)) {}

std::filesystem::path Preferences::defaultFile() { return velmoraFolder() / "preferences" / "preferences.ini"; }

std::optional<std::string> Preferences::read(const std::string& key) const {
  std::lock_guard lock(storeMutex());
  QSettings settings(QString::fromStdString(_file.string()), QSettings::IniFormat);
  QVariant value = settings.value(qKey(key));
  // A missing key gives nullopt. A key kept with an empty value gives an empty string.
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void Preferences::write(const std::string& key, const std::optional<std::string>& value) {
  std::lock_guard lock(storeMutex());
  std::error_code ec;
  // The error is ignored here; a write that then cannot reach the file is caught by the status
  // check after sync.
  std::filesystem::create_directories(_file.parent_path(), ec);
  QSettings settings(QString::fromStdString(_file.string()), QSettings::IniFormat);
  // Kept so that a failed write can put it back.
  QVariant before = settings.value(qKey(key));
  if (value)
    settings.setValue(qKey(key), QString::fromStdString(*value));
  else
    settings.remove(qKey(key));
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    // Put back the value held in memory, so that reads (and a later write of
    // another key) show what is on disk and not the change that failed.
    if (before.isValid())
      settings.setValue(qKey(key), before);
    else
      settings.remove(qKey(key));
    throwState("Não foi possível gravar as preferências em " + _file.string() + ".");
  }
}

std::optional<std::string> Preferences::getString(const std::string& key) const { return read(key); }

void Preferences::setString(const std::string& key, const std::string& value) { write(key, value); }

std::optional<bool> Preferences::getBool(const std::string& key) const {
  auto text = read(key);
  // Only these exact lowercase texts count, so "True" or "1" give nullopt.
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

void Preferences::setBool(const std::string& key, bool value) { write(key, value ? "true" : "false"); }

std::optional<std::int64_t> Preferences::getInt(const std::string& key) const {
  auto text = read(key);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The whole text must be the number: "12" gives 12, while "12a", " 12" or a value beyond int64
  // give nullopt.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

void Preferences::setInt(const std::string& key, std::int64_t value) { write(key, std::to_string(value)); }

std::optional<std::vector<std::string>> Preferences::getStringList(const std::string& key) const {
  auto text = read(key);
  if (!text) return std::nullopt;
  Json list = parsePeerJson(*text);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : list) {
    // One item that is not a string, as in ["a", 1], rejects the whole list.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

void Preferences::setStringList(const std::string& key, const std::vector<std::string>& value) {
  write(key, Json(value).dump());
}

// True even for a key kept with an empty value.
bool Preferences::contains(const std::string& key) const { return read(key).has_value(); }

// Writing nullopt removes the key.
void Preferences::remove(const std::string& key) { write(key, std::nullopt); }

}  // namespace velmora::platform
