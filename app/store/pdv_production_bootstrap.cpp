#include "app/store/pdv_production_bootstrap.h"

#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/platform/app_data.h"
#include "app/store/company_files.h"
#include "app/store/core_schema.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

const char* kDatabase = "sorvane.db";
const char* kPreparing = "sorvane.db.preparando";
const char* kRollback = "sorvane.db.rollback-v11.sqlite";
const char* kManifest = "migration_source.json";

std::string lowerAbsolute(const fs::path& p) { return text::toLower(fs::absolute(p).lexically_normal().string()); }

void writeTextFile(const fs::path& file, const std::string& content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    if (fd >= 0) ::close(fd);
    throwState("Não foi possível gravar " + file.filename().string() + ".");
  }
  company_files::tightenFile(file);
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) throwState("Não foi possível gravar " + file.filename().string() + ".");
}

}  // namespace

std::vector<fs::path> PdvProductionBootstrap::legacyCandidates(const fs::path& appData) {
  // The first place is this program's own support folder under the roaming folder:
  // <application data>/Velmora/VelmoraPDV.
  auto support = appData / "Velmora" / "VelmoraPDV";
  return {
      support / "Velmora" / "Sorvane" / kDatabase,
      appData / "Velmora" / "Sorvane" / kDatabase,
      appData / "com.example" / "velmora_sorvane" / "Velmora" / "Sorvane" / kDatabase,
  };
}

fs::path PdvProductionBootstrap::directory(const Clock& clock) {
  fs::path appData;
  try {
    appData = platform::appDataFolder();
  } catch (const std::exception&) {
  }
  if (appData.empty()) throwState("APPDATA não configurado; migração bloqueada.");
  auto target = appData / "Velmora" / "SorvaneERP";
  prepare(legacyCandidates(appData), target, clock);
  return target;
}

BootstrapResult PdvProductionBootstrap::prepare(const std::vector<fs::path>& candidates, const fs::path& targetFolder,
                                                const Clock& clock) {
  const fs::path target = targetFolder / kDatabase;
  if (verifyExisting(target, fs::exists(targetFolder / kManifest))) return {false, target};
  if (fs::exists(targetFolder / "sorvane.db-wal") || fs::exists(targetFolder / "sorvane.db-shm"))
    throwState("Perfil de produção em uso/incompleto; recuperação manual obrigatória.");

  std::vector<fs::path> existing;
  std::set<std::string> seen;
  for (const auto& c : candidates) {
    if (fs::exists(c) && seen.insert(lowerAbsolute(c)).second) existing.push_back(c);
  }
  std::vector<fs::path> sources;
  for (const auto& c : existing) {
    if (lowerAbsolute(c) != lowerAbsolute(target) && _hasCompany(c)) sources.push_back(c);
  }
  if (sources.size() > 1)
    throwState(
        "Mais de um banco do PDV oficial localizado. Escolha manualmente a instalação de origem "
        "antes de continuar.");

  if (sources.size() == 1) {
    const fs::path& source = sources.front();
    _verify(source, true);
    company_files::makePrivateFolder(targetFolder);
    const fs::path preparing = targetFolder / kPreparing;
    const fs::path rollback = targetFolder / kRollback;
    if (fs::exists(preparing)) throwState("Migração anterior interrompida; verificar backup antes de continuar.");
    if (fs::exists(rollback)) throwState("Backup de migração já existente sem banco ativo; revisão obrigatória.");
    try {
      _onlineSnapshot(source, preparing);
      company_files::tightenFile(preparing);  // the rollback copy and the database keep its mode
      _verify(preparing, true);
      fs::copy_file(preparing, rollback);
      _verify(rollback, true);
      fs::rename(preparing, target);
      Json manifest = Json::object();
      manifest["source_path"] = source.string();
      manifest["snapshot_created_utc"] = isoUtc(clock.now());
      manifest["source_untouched"] = true;
      manifest["old_version_rollback"] = fs::absolute(rollback).string();
      writeTextFile(targetFolder / kManifest, manifest.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (...) {
      std::error_code ec;
      fs::remove(preparing, ec);
      throw;
    }
    return {true, target};
  }

  if (!existing.empty())
    throwState(
        "Banco oficial encontrado, mas sem cadastro íntegro. Migração automática bloqueada para "
        "evitar perda de dados.");
  company_files::makePrivateFolder(targetFolder);
  return {false, target};
}

bool PdvProductionBootstrap::verifyExisting(const fs::path& file, bool requireCompany) {
  if (!fs::exists(file) || _blank(file)) return false;
  _verify(file, requireCompany);
  return true;
}

void PdvProductionBootstrap::_verify(const fs::path& file, bool requireCompany, std::chrono::milliseconds busyWait) {
  // Only a step that ran and found the file wrong gives its message; SQLite finding the
  // file damaged or not a database as the step reads it counts as such. A step stopped by
  // the disk or the system (another program still holding the file after the wait, a full
  // disk, an I/O error, a file that cannot be opened) says so with the store's own text:
  // the file may well be sound. Nothing is recorded; the next start verifies again.
  auto stopped = [](const sqlite::Error& e) {
    if (!e.damagedFile() && !sqlite::Error::operatorText(e.code()).empty()) throwState(e.what());
  };
  auto refuse = [&](const sqlite::Error& e, const std::string& message) {
    stopped(e);
    throwState(message);
  };
  std::unique_ptr<sqlite::Database> db;
  try {
    db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
  } catch (const sqlite::Error& e) {
    refuse(e, "Integridade SQLite inválida.");
  }
  // Another process of the company (pdvctl, a backup, a window closing) may hold a lock
  // for a moment: the check waits as the store's own connection does.
  db->waitWhenBusy(busyWait);
  try {
    auto rows = db->query("PRAGMA integrity_check");
    if (rows.size() != 1 || rows.front().begin().value() != "ok") throwState("Integridade SQLite inválida.");
  } catch (const sqlite::Error& e) {
    refuse(e, "Integridade SQLite inválida.");
  }
  try {
    if (!db->query("PRAGMA foreign_key_check").empty()) throwState("Chaves estrangeiras inválidas.");
  } catch (const sqlite::Error& e) {
    refuse(e, "Chaves estrangeiras inválidas.");
  }
  int64_t version = 0;
  try {
    version = db->queryValue("PRAGMA user_version").get<int64_t>();
  } catch (const sqlite::Error& e) {
    stopped(e);
    throw;
  }
  if (version < 1 || version > core_schema::kVersion)
    throwState("Versão SQLite incompatível: " + std::to_string(version));
  if (requireCompany) {
    bool found = false;
    try {
      found = db->queryOne("SELECT 1 FROM company LIMIT 1").has_value();
    } catch (const sqlite::Error& e) {
      stopped(e);
    }
    if (!found) throwState("Banco de origem sem empresa cadastrada.");
  }
}

bool PdvProductionBootstrap::_blank(const fs::path& file) {
  std::error_code ec;
  if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == 0 && !ec) return true;
  try {
    auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadWrite);
    db->setCheckpointOnClose(false);
    if (db->queryValue("PRAGMA user_version") != 0) return false;
    return db->queryValue("SELECT count(*) FROM sqlite_master") == 0;
  } catch (const sqlite::Error& e) {
    // The store's open would refuse it the same way; a check's read-only connection might
    // not even read it there (a WAL database without its shared-memory index).
    if (e.readOnly()) throwState(e.what());
    return false;  // the verification says what is wrong with it
  }
}

bool PdvProductionBootstrap::_hasCompany(const fs::path& file) {
  try {
    auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
    return db->queryOne("SELECT 1 FROM company LIMIT 1").has_value();
  } catch (const std::exception&) {
    return false;
  }
}

void PdvProductionBootstrap::_onlineSnapshot(const fs::path& source, const fs::path& destination) {
  auto db = sqlite::Database::open(source, sqlite::Database::Mode::ReadOnly);
  db->exec("VACUUM INTO " + sqlite::quoteLiteral(fs::absolute(destination).string()));
}

}  // namespace velmora
