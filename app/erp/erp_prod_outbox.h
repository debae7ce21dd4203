#pragma once
// ErpProdOutbox: the durable queue of sale and cash events a linked till sends to the
// ERP. Here: its tables and the cut-over fixed at a pair's first link (nothing sold
// before it is ever sent). Every operation runs `init` first.
#include <string>

namespace velmora {

class LocalStore;
namespace sqlite {
class Database;
}

class ErpProdOutbox {
 public:
  // Creates erp_prod_activation, erp_prod_outbox (with its ready index) and
  // erp_prod_send_leases when missing; returns the store's handle.
  static sqlite::Database& init(LocalStore& store);
  // Inserts the activation row of (tenant, terminal) unless one exists: the largest row
  // number of `sales` (0 without sales) and the current time. Later links of the same
  // pair leave it as it is.
  static void cutover(LocalStore& store, const std::string& tenant, const std::string& terminal);
  // "<tenant>:<terminal>:<source id>:<kind>".
  static std::string key(const std::string& tenant, const std::string& terminal, const std::string& sourceId,
                         const std::string& kind);
};

}  // namespace velmora
