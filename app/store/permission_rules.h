#pragma once
// The 32 permission codes (LocalStore::permissionTable) and how an operator's grant of one
// resolves; LocalStore::requirePermission and the operators' permission map both read them.
#include <string>

#include "app/common/json.h"
#include "app/store/local_store.h"

namespace velmora {

// The code's row in the permission table, or nullptr for an unknown code.
const PermissionInfo* findPermission(const std::string& code);
// A stored grant or denial wins; otherwise administrators hold everything and
// cashiers their default set.
bool resolvePermission(const PermissionInfo& p, const std::string& role, const Json& storedAllowed);

}  // namespace velmora
