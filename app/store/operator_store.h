#pragma once
// OperatorStore: operators, login, the permissions an administrator grants, an
// administrator's approval and the recovery of access from the previous installation.
// Built over the window's LocalStore, whose handle, clock and permission check it uses.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

class OperatorStore {
 public:
  explicit OperatorStore(LocalStore& store) : _store(store) {}

  // Creates the company row and the first administrator.
  void firstSetup(const std::string& adminName, const std::string& cnpj, const std::string& companyName,
                  const std::string& login, const std::string& password, const std::string& uf);
  // The operator's row without its password's salt and hash ({id, name, login, role,
  // active}), or nothing when the login is unknown, blocked or the password differs.
  std::optional<Json> authenticate(const std::string& login, const std::string& password);
  // Every operator as {id, name, login, role, active}, ordered by name.
  std::vector<Json> operators();
  void createOperator(const std::string& actingOperatorId, const std::string& login, const std::string& name,
                      const std::string& password, const std::string& role);
  void setOperatorActive(bool active, const std::string& actingOperatorId, const std::string& targetOperatorId);
  void changeOwnPassword(const std::string& currentPassword, const std::string& newPassword,
                         const std::string& operatorId);
  // The administrator's row as authenticate gives it, once the password of the previous
  // installation was taken over; nothing when it does not match there.
  std::optional<Json> recoverAccessFromPreviousInstallation(const std::string& login, const std::string& password);
  // {code: bool} for the 32 codes, in table order.
  Json permissionsFor(const std::string& operatorId);
  // `permissions`: a Json object of code to boolean; codes it leaves out are denied.
  void setPermissions(const std::string& actingOperatorId, const std::string& targetOperatorId,
                      const Json& permissions);
  // An administrator's approval of `sale.abandon`, `sale.reduce` or `sale.clear`.
  void authorizeAdminOverride(const std::string& action, const std::string& adminLogin,
                              const std::string& adminPassword, const std::string& cashierId);
  // PBKDF2-HMAC-SHA256, 210,000 iterations, 32 bytes, as base64.
  static std::string _passwordHash(const std::string& password, const std::string& saltBytes);

 private:
  LocalStore& _store;
};

}  // namespace velmora
