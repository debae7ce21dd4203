#pragma once
// ErpAuxOutboundR14: the database half of sending the local changes of suppliers,
// carriers and categories to the ERP. `pdv_aux_outbox` holds at most one queued change
// per register (the registers store replaces it, with a new queue_id, on every edit);
// ErpCatalogRoutes::sendPendingAuxiliaryCatalog posts each listed change and
// `acknowledge` removes the queue row only when it still carries the queue_id that was
// sent, so an edit made while the post was on its way stays queued for the next pass.
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;
namespace sqlite {
class Database;
}

class ErpAuxOutboundR14 {
 public:
  static constexpr size_t kMaxPending = 500;

  // The queued changes, oldest first: {kind, local_id, queue_id, local_updated, erp_id,
  // erp_updated, record{name, document, phone, email, notes, active}}. Changes of local
  // brands (never exchanged with the ERP) and rows whose register is gone are left in the
  // queue unlisted. Fails past 500 changes, on another kind, on a register linked to
  // another ERP company or on a local id not shaped like a UUID.
  static std::vector<Json> pending(LocalStore& store, const std::string& tenant);
  // Confirms one sent change in one transaction (settings.manage): creates or refreshes
  // the register's link and deletes the queue row. False, writing nothing, when the queue
  // no longer holds that queue_id.
  static bool acknowledge(LocalStore& store, const std::string& tenant, const std::string& erpId,
                          const std::string& kind, const std::string& localId, const std::string& operatorId,
                          const std::string& queueId, const std::string& erpUpdated);
  // The shared handle with the register tables and the link table ready.
  static sqlite::Database& _db(LocalStore& store);
};

}  // namespace velmora
