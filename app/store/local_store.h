#pragma once
// LocalStore: the one data-access object of the process.
//
// It owns the company's database file sorvane.db, opens it at first use (creating it
// or bringing it up to schema version 16), and then hands the same handle to every
// subsystem for the life of the process. Subsystems run their own statements on
// `database()` or call the typed operations below.
//
// Conventions every writer follows: text ids are new UUID v4; times are `_now()`
// (UTC, milliseconds, microseconds when not zero, Z); money is integer cents;
// multi-step writes run in one sqlite::Transaction with the acting operator's
// `requirePermission` first inside it. Failures are AppError (input, state or
// argument) with the operator's message; SQLite's own failures are sqlite::Error.
//
// Every operation is synchronous; screens call them through runInBackground.
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/sqlite_db.h"

namespace velmora {

struct PermissionInfo {
  const char* code;
  const char* label;
  bool cashierDefault;  // held by a "caixa" operator without a row for it
};

class LocalStore {
 public:
  static LocalStore& instance();

  // ---- handle and open sequence ----
  // The database handle; the first call runs the open sequence (callers that ask
  // meanwhile wait for that same open). Never close it.
  sqlite::Database& database();
  // True when first setup stored the company row.
  bool installed();
  // The current time as stored: 2025-03-01T14:05:09.123Z / .123456Z.
  std::string _now() const;
  // The folder of sorvane.db (valid once database() succeeded).
  std::filesystem::path dataFolder();

  // ---- operators, login and permissions ----
  // The 32 permission codes in their fixed order.
  static const std::vector<PermissionInfo>& permissionTable();
  // Creates the company row and the first administrator.
  void firstSetup(const std::string& adminName, const std::string& cnpj,
                  const std::string& companyName, const std::string& login,
                  const std::string& password, const std::string& uf);
  // The operator's whole row ({id, name, login, salt, password_hash, role, active}),
  // or nothing when the login is unknown, blocked or the password differs.
  std::optional<Json> authenticate(const std::string& login, const std::string& password);
  // Every operator as {id, name, login, role, active}, ordered by name.
  std::vector<Json> operators();
  void createOperator(const std::string& actingOperatorId, const std::string& login,
                      const std::string& name, const std::string& password,
                      const std::string& role);
  void setOperatorActive(bool active, const std::string& actingOperatorId,
                         const std::string& targetOperatorId);
  void changeOwnPassword(const std::string& currentPassword, const std::string& newPassword,
                         const std::string& operatorId);
  std::optional<Json> recoverAccessFromPreviousInstallation(const std::string& login,
                                                            const std::string& password);
  // {code: bool} for the 32 codes, in table order.
  Json permissionsFor(const std::string& operatorId);
  // `permissions`: a Json object of code to boolean; codes it leaves out are denied.
  void setPermissions(const std::string& actingOperatorId, const std::string& targetOperatorId,
                      const Json& permissions);
  // Fails unless the operator is active and holds `code`. Pass the running transaction
  // as `inTransaction` so the check sees (and waits for) nothing else.
  void requirePermission(const std::string& operatorId, const std::string& code,
                         sqlite::Executor* inTransaction = nullptr);
  // An administrator's approval of `sale.abandon`, `sale.reduce` or `sale.clear`.
  void authorizeAdminOverride(const std::string& action, const std::string& adminLogin,
                              const std::string& adminPassword, const std::string& cashierId);
  // The till's persistent identifier (made once).
  std::string deviceId();
  // PBKDF2-HMAC-SHA256, 210,000 iterations, 32 bytes, as base64.
  static std::string _passwordHash(const std::string& password, const std::string& saltBytes);

  // ---- company row and company preferences ----
  // {id, name, cnpj, uf}; a state error before first setup.
  Json company();
  // Every settings row whose key is like company_%, as {key: value}.
  Json companyPreferences();
  // Validates then writes the given keys (a Json object of key to text) in one transaction.
  void saveCompanyPreferences(const std::string& actingOperatorId, const Json& values);

  // Tests only: forgets the handle and every open state, as if the process restarted.
  static void resetForTesting();

 private:
  LocalStore() = default;
  std::unique_ptr<sqlite::Database> openSequence();
  std::unique_ptr<sqlite::Database> openFile(const std::filesystem::path& file);
  void runCashierEmitMigration(sqlite::Database& db);

  std::mutex _mutex;
  std::unique_ptr<sqlite::Database> _db;
  std::shared_future<sqlite::Database*> _opening;
  std::string _refused;  // the company mismatch message, once refused
};

}  // namespace velmora
