#include "app/store/pdv_backup_export.h"

#include <ctime>
#include <fstream>
#include <mutex>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/preferences.h"
#include "app/store/backup_files.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_recovery.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/backup_store.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::streamsize kManifestLimit = 64 * 1024;

// The panel's export and the workspace's automatic run never share a partial copy.
std::mutex& exportMutex() {
  static std::mutex m;
  return m;
}

// The absolute path with every symbolic link resolved (as far as the path exists), in
// lower case and without a trailing separator.
std::string comparable(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) full = fs::absolute(path).lexically_normal();
  std::string text = full.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text::toLower(text);
}

bool existsAtAll(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The manifest as JSON, or null when it is unreadable, too long or not JSON.
Json readManifest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::string text(static_cast<size_t>(kManifestLimit) + 1, '\0');
  in.read(text.data(), kManifestLimit + 1);
  if (in.bad() || in.gcount() > kManifestLimit) return nullptr;
  text.resize(static_cast<size_t>(in.gcount()));
  return parsePeerJson(text);
}

}  // namespace

PdvBackupExportResult PdvBackupExport::saveIn(LocalStore& store, const fs::path& destination) {
  std::lock_guard guard(exportMutex());

  // 1-2. The day's local backup, inspected, must belong to this company.
  const fs::path local = BackupStore(store).backupLocalData();
  const PdvBackupInspection origin = PdvBackupRecovery::inspect(local);
  const Json companyCnpj = store.company()["cnpj"];
  if (!companyCnpj.is_string() || companyCnpj.get<std::string>() != origin.cnpj)
    throwState("CNPJ do backup não corresponde ao perfil ativo.");

  // 3. Never into the data folder, its backups or anything inside it.
  const fs::path dataFolder = fs::absolute(store.dataFolder());
  if (!destination.empty()) {
    const std::string target = comparable(destination);
    const std::string data = comparable(dataFolder);
    const std::string backups = comparable(dataFolder / "backups");
    if (target == backups || target == data || target.rfind(data + "/", 0) == 0)
      throwState("Escolha uma pasta fora do banco de dados do PDV.");
  }
  // 4. The destination must exist.
  std::error_code ec;
  if (destination.empty() || !fs::is_directory(destination, ec)) throwState("A pasta de destino não existe.");

  // 5. Hash and names.
  const std::string sha = backup_files::sha256Of(local);
  const fs::path folder = fs::absolute(destination);
  const std::string base =
      "velmora_pdv_" + origin.cnpj + "_" + utcDateText(store.clock().now()) + "_" + sha.substr(0, 12);
  const PdvBackupExportResult result{folder / (base + ".db"), folder / (base + ".sha256.json")};
  const bool copyExists = existsAtAll(result.copy);
  const bool manifestExists = existsAtAll(result.manifest);

  if (!copyExists && !manifestExists) {
    // 6. A fresh copy, verified under its partial name before it takes the real one.
    const fs::path partial = folder / (base + ".db.parcial");
    if (existsAtAll(partial)) throwState("Existe cópia parcial. Inspecione antes de repetir.");
    struct RemovePartial {
      const fs::path& file;
      ~RemovePartial() {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    } removePartial{partial};
    backup_files::copyToNewFile(local, partial);
    if (backup_files::sha256Of(partial) != sha) throwState("Cópia externa não confere com a origem.");
    const PdvBackupInspection copied = PdvBackupRecovery::inspect(partial);
    if (copied.cnpj != origin.cnpj || copied.schema != origin.schema || copied.sales != origin.sales)
      throwState("Cópia externa não passou na verificação SQLite.");
    backup_files::renameFile(partial, result.copy);
    Json manifest = Json::object();
    manifest["program"] = "Velmora PDV";
    manifest["created_utc"] = store._now();
    manifest["cnpj"] = origin.cnpj;
    manifest["schema"] = origin.schema;
    manifest["sales"] = origin.sales;
    manifest["sha256"] = sha;
    manifest["file"] = result.copy.filename().string();
    try {
      backup_files::writeNewFile(result.manifest, manifest.dump());
    } catch (...) {
      // A half-written manifest would read as a different export; without one the
      // next export refuses the copy as incomplete.
      fs::remove(result.manifest, ec);
      throw;
    }
    return result;
  }

  if (copyExists && manifestExists) {
    // 7. The same day's export again: verify, write nothing.
    if (backup_files::sha256Of(result.copy) != sha) throwState("Arquivo de destino existente com conteúdo diferente.");
    const Json manifest = readManifest(result.manifest);
    const bool valid = manifest.is_object() && manifest.contains("sha256") && manifest["sha256"] == sha &&
                       manifest.contains("cnpj") && manifest["cnpj"] == origin.cnpj && manifest.contains("schema") &&
                       manifest["schema"] == origin.schema;
    if (!valid) throwState("Manifesto anterior inválido.");
    return result;
  }

  // 8. Only one of the pair.
  throwState("Cópia anterior incompleta. Não sobrescrever.");
}

std::optional<fs::path> PdvBackupExport::automaticDestination(platform::Preferences& preferences) {
  auto value = preferences.getString(PdvCompanyProfile::scopedKey(kDestinationKey));
  if (!value) return std::nullopt;
  std::string folder = text::trim(*value);
  if (folder.empty()) return std::nullopt;
  return fs::path(folder);
}

void PdvBackupExport::setAutomaticDestination(LocalStore& store, platform::Preferences& preferences,
                                              const std::optional<std::string>& folder) {
  const std::string key = PdvCompanyProfile::scopedKey(kDestinationKey);
  const std::string path = folder ? text::trim(*folder) : std::string();
  if (path.empty()) {
    preferences.remove(key);
    return;
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) throwState("A pasta de backup externo não está acessível.");
  saveIn(store, path);
  std::string absolute = fs::absolute(path).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  preferences.setString(key, absolute);
}

std::optional<fs::path> PdvBackupExport::automaticCopyIfConfigured(LocalStore& store,
                                                                   platform::Preferences& preferences) {
  auto folder = automaticDestination(preferences);
  if (!folder) return std::nullopt;
  return saveIn(store, *folder).copy;
}

}  // namespace velmora
