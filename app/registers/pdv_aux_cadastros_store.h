#pragma once
// PdvAuxCadastrosStore: the till's four auxiliary registers (suppliers, carriers, brands,
// categories), their fiscal data and the queue of local changes for the ERP.
//
// Tables (created on every use by `_database`):
//   pdv_aux_cadastros    one row per entry; names unique per kind (NOCASE, checked by save)
//   pdv_aux_fiscal_data  the 14-key fiscal record of a supplier or carrier
//   pdv_aux_outbox       one row per entry whose change still has to reach the ERP
//                        (suppliers, carriers, categories; brands stay on this till)
// Entries are never deleted; they are deactivated.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/pdv_product_links.h"
#include "app/store/sqlite_db.h"

namespace velmora {
class LocalStore;
}

namespace velmora {

// What `save` takes. An absent or blank id creates the entry; otherwise it edits the
// entry of that id and kind. `fiscal` (key to text) counts for suppliers and carriers only.
struct PdvAuxCadastroInput {
  std::string kind;
  std::optional<std::string> id;
  std::string name;
  std::string document;
  std::string phone;
  std::string email;
  std::string notes;
  std::string operatorId;
  std::optional<Json> fiscal;
};

class PdvAuxCadastrosStore {
 public:
  // The registers of the store it is given (the services' one store).
  explicit PdvAuxCadastrosStore(LocalStore& store) : _store(store) {}

  // The entries of a kind, active first, then in the names' order. Suppliers and carriers
  // carry their fiscal record's keys too, the row's columns winning over them.
  std::vector<Json> list(const std::string& kind);
  // Creates or edits one entry (permission settings.manage), with its fiscal record,
  // its outbox row and an audit row, in one transaction.
  void save(const PdvAuxCadastroInput& input);
  // Activates or deactivates one entry, with its outbox row and an audit row.
  void setActive(const std::string& kind, const std::string& id, bool active, const std::string& operatorId);

  // Merges an ERP record's fiscal data into the entry's record on the caller's
  // transaction; never touches a record an operator saved. True when the merged record
  // holds an address.
  static bool mergeFiscalFromErp(sqlite::Executor& tx, const std::string& localId, const Json& erpRecord,
                                 const std::string& now);

  // The 14 keys of a supplier's or carrier's fiscal record, in their order.
  static const std::vector<std::string>& fiscalKeys();
  // Fails (argument error) unless the kind is one of the four.
  static void _checkKind(const std::string& kind);
  // The shared handle, with the register tables made sure to exist.
  sqlite::Database& _database();

 private:
  LocalStore& _store;
};

}  // namespace velmora
