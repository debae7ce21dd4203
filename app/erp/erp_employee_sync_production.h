#pragma once
// ErpEmployeeSyncProduction: the ERP's employees as the till's sellers. The answer of the
// employee route is checked whole (`validateSnapshot`) and written in one transaction
// (`import`, users.manage): each employee becomes a seller carrying its ERP id in
// `erp_employee_id`, tied by `erp_employee_links`. Sellers are created, never updated;
// no operator, login or permission is touched.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

struct ErpEmployee {
  std::string id;
  std::string name;
};

class ErpEmployeeSyncProduction {
 public:
  static constexpr size_t kMaxEmployees = 500;

  // The employees of an answer of the route, every key checked; any fault refuses all.
  static std::vector<ErpEmployee> validateSnapshot(const std::string& tenant, const Json& answer,
                                                   const std::string& terminal);
  // Creates the sellers of the new employees and links the existing ones; one audit row
  // "erp.employee_import". Counters: added, existing, conflicts.
  static std::map<std::string, int64_t> import(LocalStore& store, const std::string& tenant,
                                               const std::vector<ErpEmployee>& employees,
                                               const std::string& operatorId);
};

}  // namespace velmora
