/*
 * Brings an area's own tables up to date. apply checks the name, reads the version recorded under
 * the area's settings key, runs each missing step in order on the caller's transaction, and then
 * records the newest version. A recorded value that is not a whole number, or one above the number
 * of steps, stops everything with a state error before any step runs.
 */
#include "app/store/area_schema.h"

#include <charconv>

#include "app/common/app_error.h"

namespace velmora {

namespace {

bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The recorded text as a version, or -1 when it is not a whole number from 0 up.
int parseVersion(const std::string& text) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so 2.5 fails the end check. -1 parses but is below
  // zero. Empty text, x and numbers too large for int set an error.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

[[noreturn]] void incompatible(const AreaSchema& schema, const std::string& recorded) {
  throwState("Versão SQLite incompatível: " + schema.name + " " + recorded);
}

}  // namespace

AreaSchema::Step AreaSchema::statements(std::vector<std::string> statements) {
  return [statements = std::move(statements)](sqlite::Executor& tx) {
    for (const std::string& sql : statements) tx.exec(sql);
  };
}

std::string AreaSchema::versionKey() const { return "area_schema." + name; }

int AreaSchema::recordedVersion(sqlite::Executor& db) const {
  const Json value = db.queryValue("SELECT value FROM settings WHERE key=?", {versionKey()});
  if (value.is_null()) return 0;
  // A value stored as a non-string is read through its JSON text, so a stored number 3 reads as 3.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  const int version = parseVersion(text);
  if (version < 0) incompatible(*this, text);
  return version;
}

void AreaSchema::apply(sqlite::Executor& tx) const {
  if (!validName(name)) throwArgument("Nome de área inválido: " + name);
  const int recorded = recordedVersion(tx);
  const int latest = static_cast<int>(steps.size());
  if (recorded > latest) incompatible(*this, std::to_string(recorded));
  if (recorded == latest) return;
  for (int version = recorded + 1; version <= latest; ++version) steps[version - 1](tx);
  // Written only after every step succeeded, so a throwing step leaves the old version and the
  // next call retries. From version 1 with three steps, steps[1] and steps[2] run and 3 is stored.
  tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {versionKey(), std::to_string(latest)});
}

}  // namespace velmora
