/*
 * Checks that a file can serve as a backup without changing it. `inspect` first makes the path
 * absolute and requires a regular file of at least kMinimumBackupBytes. `check` then opens the
 * file read-only and asks, in order, about integrity, schema version, the company row and the
 * sales count. Any exception `check` raises, its own state errors or a failure to open or query,
 * is rethrown by `inspect` as one state error. That error starts with "Backup não passou na
 * validação: " followed by the original message.
 */
#include "app/store/pdv_backup_recovery.h"

#include <memory>
#include <regex>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/store/core_schema.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Files below this size are refused before SQLite sees them: 1,023 bytes fails and 1,024 passes
// this test.
constexpr uintmax_t kMinimumBackupBytes = 1024;

PdvBackupInspection check(const fs::path& file) {
  auto reader = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);

  std::vector<Json> rows = reader->query("PRAGMA integrity_check");
  // A sound database gives exactly one row whose single column is "ok". A damaged one lists its
  // problems in other rows or text, and every such shape fails here.
  const bool sound = rows.size() == 1 && rows[0].size() == 1 && rows[0].begin()->is_string() &&
                     text::toLower(rows[0].begin()->get<std::string>()) == "ok";
  if (!sound) throwState("Backup SQLite corrompido.");

  Json version = reader->queryValue("PRAGMA user_version");
  // 15 and 16, and the later versions of this build's schema (their steps add indexes only).
  if (!version.is_number_integer() || version.get<int64_t>() < 15 || version.get<int64_t>() > core_schema::kVersion)
    throwState("Versão de backup incompatível: " + version.dump() + ".");

  // Two rows are enough to tell that there is not exactly one company, so the query stops there.
  std::vector<Json> companies = reader->query("SELECT cnpj FROM company LIMIT 2");
  static const std::regex fourteenDigits("^\\d{14}$");
  std::string cnpj;
  if (companies.size() == 1) {
    const Json& value = companies[0]["cnpj"];
    // A null CNPJ becomes empty text and fails the pattern. Any other non-string is matched in its
    // JSON text, so an integer with 14 digits would pass.
    cnpj = value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
  }
  if (companies.size() != 1 || !std::regex_match(cnpj, fourteenDigits)) throwState("Empresa inválida no backup.");

  Json sales = reader->queryValue("SELECT COUNT(*) AS n FROM sales");
  return PdvBackupInspection{cnpj, sales.get<int64_t>(), version.get<int64_t>()};
}

}  // namespace

PdvBackupInspection PdvBackupRecovery::inspect(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec || !fs::is_regular_file(absolute, ec) || fs::file_size(absolute, ec) < kMinimumBackupBytes || ec)
    throwState("Arquivo de backup ausente ou incompleto.");
  try {
    return check(absolute);
  } catch (const std::exception& e) {
    // The message of the caught exception is kept after the prefix, so the reason stays visible to
    // the operator.
    throwState(std::string("Backup não passou na validação: ") + e.what());
  }
}

}  // namespace velmora
