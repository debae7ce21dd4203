// OperatorStore: operators, login, permissions, administrator approval, recovery of
// access from the previous installation and the device identifier.
#include <openssl/evp.h>

#include <QByteArray>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/platform/app_data.h"
#include "app/store/company_codes.h"
#include "app/store/company_files.h"
#include "app/store/operator_store.h"
#include "app/store/permission_rules.h"
#include "app/store/pdv_company_profile.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// passwordMatches re-derives with this count and the row does not store it, so changing it stops
// every stored hash from matching.
constexpr int kIterations = 210000;
constexpr int kHashBytes = 32;
constexpr int kSaltBytes = 16;

// Length is counted by text::utf16Length rather than in bytes, so an accented letter counts once;
// 6 to 64 inclusive passes.
bool passwordLengthOk(const std::string& password) {
  int n = text::utf16Length(password);
  return n >= 6 && n <= 64;
}

std::string toBase64(const std::string& bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

std::string fromBase64(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

// Equal length and every byte equal, in a time that does not depend on where they differ.
bool sameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Each XOR is ORed into diff with no early exit, so any differing byte leaves diff non-zero.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// Decodes the stored salt, derives from the given password with it and compares raw bytes. A
// missing hash decodes to empty, which never equals the 32 derived bytes.
bool passwordMatches(const Json& row, const std::string& password) {
  std::string salt = fromBase64(row.value("salt", ""));
  std::string expected = fromBase64(row.value("password_hash", ""));
  std::string derived = fromBase64(OperatorStore::_passwordHash(password, salt));
  return sameBytes(derived, expected);
}

// Both values are base64 text, the form stored in the operators row.
struct Credentials {
  std::string salt;  // base64
  std::string hash;  // base64
};

// A fresh random 16-byte salt per call, so the same password gives a different hash for each
// operator and on each change.
Credentials newCredentials(const std::string& password) {
  std::string salt = randomBytes(kSaltBytes);
  return {toBase64(salt), OperatorStore::_passwordHash(password, salt)};
}

// One audit_log row; `at` is the store's _now().
void audit(sqlite::Executor& db, const Json& operatorId, const std::string& action, const Json& details,
           const std::string& at) {
  // Each entry gets its own UUID, and details is stored as serialized JSON text.
  db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details.dump(), at});
}

// What the store hands out of an operator's row: never the password's salt and hash.
Json withoutSecrets(Json row) {
  // Applied to every operator row handed out by authenticate and by recovery.
  row.erase("salt");
  row.erase("password_hash");
  return row;
}

// The previous installation's profile folder name, used both in the path to its database and in
// the recovery audit entry.
const char* kPreviousProfile = "SorvaneERP_HOMOLOG_R11";

}  // namespace

// The salt arrives as raw bytes, not base64. PBKDF2-HMAC-SHA256 with kIterations yields 32 bytes,
// returned as base64, and any result other than 1 throws.
std::string OperatorStore::_passwordHash(const std::string& password, const std::string& saltBytes) {
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(saltBytes.data()), static_cast<int>(saltBytes.size()),
                        kIterations, EVP_sha256(), kHashBytes, out) != 1)
    throw std::runtime_error("Falha ao derivar a senha.");
  return toBase64(std::string(reinterpret_cast<char*>(out), kHashBytes));
}

// Every input is validated before the transaction opens. The company is stored trimmed, the CNPJ
// as digits only and the UF trimmed and upper-cased, so " sp " becomes "SP".
void OperatorStore::firstSetup(const std::string& adminName, const std::string& cnpj, const std::string& companyName,
                               const std::string& login, const std::string& password, const std::string& uf) {
  requireUtf8Text(companyName, "nome da empresa");
  requireUtf8Text(adminName, "nome do administrador");
  requireUtf8Text(login, "usuário");
  requireUtf8Text(cnpj, "CNPJ");
  requireUtf8Text(uf, "UF");
  if (text::trim(companyName).empty() || text::trim(adminName).empty() || text::trim(login).empty() ||
      !passwordLengthOk(password))
    throwInput("Preencha empresa, administrador, usuário e senha entre 6 e 64 caracteres.");
  const std::string digits = text::digitsOnly(cnpj);
  if (!isValidCnpj(digits)) throwInput("CNPJ inválido: informe os 14 dígitos com os dígitos verificadores corretos.");
  const std::string state = text::trim(text::toUpper(uf));
  if (!isKnownUf(state)) throwInput("UF inválida: informe a sigla do estado da empresa.");
  PdvCompanyProfile::assertCompany(cnpj);
  // Derived before the transaction, so the slow key derivation runs outside it.
  Credentials credentials = newCredentials(password);

  sqlite::Transaction tx(_store.database());
  // The existence check and both inserts share one transaction, committed only at the end, so a
  // second setup is refused.
  if (tx.queryOne("SELECT 1 FROM company LIMIT 1")) throwState("Empresa já configurada.");
  tx.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, ?, ?, ?)", {text::trim(companyName), digits, state});
  // The first operator is always created with the admin role.
  tx.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, ?, ?, ?, ?, 'admin')",
         {newUuidV4(), text::trim(adminName), text::trim(login), credentials.salt, credentials.hash});
  tx.commit();
}

// The login is trimmed and inactive operators never match. An unknown login and a wrong password
// both give nullopt alike.
std::optional<Json> OperatorStore::authenticate(const std::string& login, const std::string& password) {
  auto row =
      _store.database().queryOne("SELECT * FROM operators WHERE login=? AND active=1 LIMIT 1", {text::trim(login)});
  if (!row || !passwordMatches(*row, password)) return std::nullopt;
  return withoutSecrets(std::move(*row));
}

std::vector<Json> OperatorStore::operators() {
  // Ties on name fall back to id, so operators with equal names keep a stable order.
  return _store.database().query("SELECT id, name, login, role, active FROM operators ORDER BY name COLLATE PTBR, id");
}

// The role is checked first, then texts and password length, and only then the acting operator's
// permission. The insert runs outside any transaction.
void OperatorStore::createOperator(const std::string& actingOperatorId, const std::string& login,
                                   const std::string& name, const std::string& password, const std::string& role) {
  if (role != "admin" && role != "caixa") throwInput("Perfil inválido: informe admin ou caixa.");
  requireUtf8Text(name, "nome");
  requireUtf8Text(login, "usuário");
  if (text::trim(name).empty() || text::trim(login).empty() || !passwordLengthOk(password))
    throwInput("Dados inválidos. Senha deve ter de 6 a 64 caracteres.");
  Credentials credentials = newCredentials(password);
  _store.requirePermission(actingOperatorId, "users.manage");
  _store.database().run(
      "INSERT INTO operators(id, name, login, salt, password_hash, role, active) VALUES (?, ?, ?, ?, ?, ?, 1)",
      {newUuidV4(), text::trim(name), text::trim(login), credentials.salt, credentials.hash, role});
}

void OperatorStore::setOperatorActive(bool active, const std::string& actingOperatorId,
                                      const std::string& targetOperatorId) {
  sqlite::Transaction tx(_store.database());
  // The permission check runs inside the same transaction as the update and its audit entry.
  _store.requirePermission(actingOperatorId, "users.manage", &tx);
  // Blocking oneself is refused, but enabling oneself passes.
  if (actingOperatorId == targetOperatorId && !active) throwState("Não pode bloquear o próprio acesso.");
  if (!tx.queryOne("SELECT 1 FROM operators WHERE id=?", {targetOperatorId})) throwState("Operador inexistente.");
  tx.run("UPDATE operators SET active=? WHERE id=?", {active ? 1 : 0, targetOperatorId});
  audit(tx, actingOperatorId, active ? "operator.enable" : "operator.block", Json{{"target", targetOperatorId}},
        _store._now());
  tx.commit();
}

void OperatorStore::changeOwnPassword(const std::string& currentPassword, const std::string& newPassword,
                                      const std::string& operatorId) {
  // The new password must differ from the current one and be 6 to 64 characters long.
  if (!passwordLengthOk(newPassword) || newPassword == currentPassword)
    throwInput("Use uma senha nova com 6 a 64 caracteres.");
  auto row = _store.database().queryOne("SELECT login FROM operators WHERE id=? AND active=1", {operatorId});
  if (!row) throwState("Operador ativo não encontrado.");
  // The current password is checked through authenticate by this operator's login. The id
  // comparison makes sure the login resolved to this same operator.
  auto same = authenticate((*row)["login"].get<std::string>(), currentPassword);
  if (!same || (*same)["id"] != operatorId) throwState("Senha atual incorreta.");
  Credentials credentials = newCredentials(newPassword);

  sqlite::Transaction tx(_store.database());
  // active=1 in the WHERE means an operator blocked since the check gets no change.
  tx.run("UPDATE operators SET salt=?, password_hash=? WHERE id=? AND active=1",
         {credentials.salt, credentials.hash, operatorId});
  audit(tx, operatorId, "operator.password_change", Json{{"self_service", true}}, _store._now());
  tx.commit();
}

// Returns a value for every code in permissionTable. A stored override is passed to
// resolvePermission, and a null Json is passed when there is none.
Json OperatorStore::permissionsFor(const std::string& operatorId) {
  auto& db = _store.database();
  auto op = db.queryOne("SELECT role FROM operators WHERE id=?", {operatorId});
  if (!op) throwState("Operador não encontrado.");
  // A role that is not text is treated as an empty role.
  const std::string role = (*op)["role"].is_string() ? (*op)["role"].get<std::string>() : "";
  Json stored = Json::object();
  for (auto& r : db.query("SELECT permission, allowed FROM operator_permissions WHERE operator_id=?", {operatorId}))
    if (r["permission"].is_string()) stored[r["permission"].get<std::string>()] = r["allowed"];
  Json result = Json::object();
  for (const auto& p : LocalStore::permissionTable())
    result[p.code] = resolvePermission(p, role, stored.contains(p.code) ? stored[p.code] : Json());
  return result;
}

void OperatorStore::setPermissions(const std::string& actingOperatorId, const std::string& targetOperatorId,
                                   const Json& permissions) {
  // Anything other than a JSON object is refused before the transaction opens.
  if (!permissions.is_object()) throwInput("Autoridade desconhecida.");
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(actingOperatorId, "users.manage", &tx);
  auto target = tx.queryOne("SELECT role FROM operators WHERE id=?", {targetOperatorId});
  if (!target) throwState("Operador não encontrado.");
  if ((*target)["role"] == "admin" && permissions.contains("users.manage") && permissions["users.manage"] == false)
    throwState("A autoridade de administrar usuários não pode ser retirada de administradores.");
  // Every code is validated before any row is written, so an unknown code leaves the stored
  // permissions untouched.
  for (auto& [code, value] : permissions.items())
    if (!findPermission(code)) throwState("Autoridade desconhecida.");
  // Someone must still be able to manage users afterwards: the target with the new map
  // (a missing code is a denial), or another active operator as stored.
  const bool targetKeeps = permissions.contains("users.manage") && permissions["users.manage"] == true &&
                           tx.queryOne("SELECT 1 FROM operators WHERE id=? AND active=1", {targetOperatorId});
  // Another active operator counts if a stored row allows users.manage, or if there is no stored
  // row and the role is admin. An admin stored with allowed=0 does not count.
  if (!targetKeeps && !tx.queryOne("SELECT 1 FROM operators o LEFT JOIN operator_permissions p "
                                   "ON p.operator_id=o.id AND p.permission='users.manage' "
                                   "WHERE o.active=1 AND o.id<>? "
                                   "AND (p.allowed=1 OR (p.allowed IS NULL AND o.role='admin')) LIMIT 1",
                                   {targetOperatorId}))
    throwState("A empresa precisa de ao menos um operador ativo com a autoridade de administrar usuários.");
  const std::string now = _store._now();
  // Writes a row for every code, storing 0 for codes missing from the map. For example,
  // {"users.manage": true} stores 1 for that code and 0 for all others.
  for (const auto& p : LocalStore::permissionTable()) {
    bool allowed = permissions.contains(p.code) && permissions[p.code] == true;
    tx.run(
        "INSERT OR REPLACE INTO operator_permissions(operator_id, permission, allowed, updated_at) "
        "VALUES (?, ?, ?, ?)",
        {targetOperatorId, p.code, allowed ? 1 : 0, now});
  }
  audit(tx, actingOperatorId, "permissions.set", Json{{"target", targetOperatorId}, {"permissions", permissions}}, now);
  tx.commit();
}

// Verifies administrator credentials for one of three cashier actions and records the approval;
// nothing but the audit entry is written.
void OperatorStore::authorizeAdminOverride(const std::string& action, const std::string& adminLogin,
                                           const std::string& adminPassword, const std::string& cashierId) {
  if (action != "sale.abandon" && action != "sale.reduce" && action != "sale.clear")
    throwArgument("Ação não autorizada: " + action);
  auto admin = authenticate(adminLogin, adminPassword);
  // authenticate already requires active=1; role and active are read from the row it returns.
  if (!admin || (*admin)["role"] != "admin" || (*admin)["active"] != 1)
    throwState("Credenciais de administrador inválidas.");
  // The entry is filed under the cashier's id, with the approving admin stored in details.
  audit(_store.database(), cashierId, "admin.override." + action,
        Json{{"approved_by", (*admin)["id"]}, {"cashier_id", cashierId}}, _store._now());
}

// Resets the current admin's password to one that matches the same admin in the previous
// installation. This happens only after identity checks and a verified backup.
std::optional<Json> OperatorStore::recoverAccessFromPreviousInstallation(const std::string& loginText,
                                                                         const std::string& password) {
  if (PdvCompanyProfile::isolated()) throwState("Recuperação permitida somente na empresa principal.");
  const std::string login = text::trim(loginText);
  if (login.empty() || password.empty()) return std::nullopt;
  auto& db = _store.database();
  const char* adminQuery = "SELECT * FROM operators WHERE login=? AND active=1 AND role='admin'";
  auto current = db.query(adminQuery, {login});
  // Exactly one active admin with this login must exist now; zero or several gives nullopt.
  if (current.size() != 1) return std::nullopt;

  fs::path appData;
  try {
    appData = platform::appDataFolder();
  } catch (const std::exception&) {
  }
  if (appData.empty()) throwState("APPDATA indisponível para recuperar acesso.");
  const fs::path previousFile = appData / "Velmora" / kPreviousProfile / "sorvane.db";
  if (!fs::exists(previousFile)) throwState("Banco do PDV anterior não encontrado.");

  Json previousAdmin;
  {
    auto previous = sqlite::Database::open(previousFile, sqlite::Database::Mode::ReadOnly);
    // integrity_check answers a single row reading "ok" when sound. A query error becomes an empty
    // vector, so it fails the check too.
    auto integrity = [&] {
      try {
        return previous->query("PRAGMA integrity_check");
      } catch (const sqlite::Error&) {
        return std::vector<Json>{};
      }
    }();
    if (integrity.size() != 1 || integrity.front().begin().value() != "ok")
      throwState("O banco anterior não passou na integridade.");

    // The same company, linked to the same ERP tenant, in both databases.
    auto identity = [](sqlite::Executor& e) -> std::optional<std::pair<Json, Json>> {
      // A database without one of the tables counts as having no row in it.
      std::vector<Json> companies, links;
      try {
        companies = e.query("SELECT cnpj FROM company");
        links = e.query("SELECT tenant FROM erp_link");
      } catch (const sqlite::Error&) {
      }
      // Exactly one company row and one link row in each database; otherwise there is no identity
      // to compare.
      if (companies.size() != 1 || links.size() != 1) return std::nullopt;
      return std::make_pair(companies[0]["cnpj"], links[0]["tenant"]);
    };
    auto mine = identity(db);
    auto theirs = identity(*previous);
    // Both the CNPJ and the tenant must match, and a missing identity on either side blocks
    // recovery.
    if (!mine || !theirs || *mine != *theirs) throwState("Empresa ou vínculo ERP diferente. Recuperação bloqueada.");

    auto admins = previous->query(adminQuery, {login});
    // The previous admin must also be active with the admin role, and the password must match its
    // old hash. Otherwise nullopt is returned with nothing changed.
    if (admins.size() != 1 || !passwordMatches(admins[0], password)) return std::nullopt;
    previousAdmin = admins[0];
  }

  // A verified safety copy of the current database before the change.
  const fs::path backups = _store.dataFolder() / "backups";
  company_files::makePrivateFolder(backups);
  // The clock's tick count gives each attempt a distinct backup file name.
  const auto micros = _store.clock().now().time_since_epoch().count();
  const fs::path copy = backups / ("sorvane_antes_recuperar_acesso_" + std::to_string(micros) + ".sqlite");
  // VACUUM INTO writes a full copy of the current database to the quoted path.
  db.exec("VACUUM INTO " + sqlite::quoteLiteral(copy.string()));
  company_files::tightenFile(copy);
  {
    // The copy is reopened read-only and checked. Any open or query failure counts as invalid and
    // stops recovery before credentials change.
    bool ok = false;
    try {
      auto check = sqlite::Database::open(copy, sqlite::Database::Mode::ReadOnly);
      auto rows = check->query("PRAGMA integrity_check");
      ok = rows.size() == 1 && rows.front().begin().value() == "ok";
    } catch (const sqlite::Error&) {
    }
    if (!ok) throwState("Backup de recuperação inválido.");
  }

  const Json adminId = current[0]["id"];
  // Fresh salt for the password that matched the previous installation, so the admin signs in with
  // it from now on.
  Credentials credentials = newCredentials(password);
  {
    sqlite::Transaction tx(db);
    // The WHERE repeats login, active and role, so a row changed since the lookup leaves changed
    // at 0 and throws.
    int64_t changed = tx.run(
        "UPDATE operators SET salt=?, password_hash=? "
        "WHERE id=? AND login=? AND active=1 AND role='admin'",
        {credentials.salt, credentials.hash, adminId, current[0]["login"]});
    if (changed != 1) throwState("Administrador de produção não localizado.");
    audit(tx, adminId, "operator.password_recovered_from_prior_installation",
          Json{{"method", "verified_prior_profile"}, {"previous_profile", kPreviousProfile}}, _store._now());
    tx.commit();
  }
  // Re-read after commit; an admin no longer active yields nullopt.
  auto restored = db.queryOne("SELECT * FROM operators WHERE id=? AND active=1", {adminId});
  if (!restored) return std::nullopt;
  return withoutSecrets(std::move(*restored));
}

}  // namespace velmora
