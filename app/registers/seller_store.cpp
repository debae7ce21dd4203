// SellerStore: sellers, the switch that makes a seller mandatory on every sale, and the
// commission report.
#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/registers/seller_store.h"

namespace velmora {

namespace {

// Writes an audit row with a new UUID, the details as JSON text, and the time passed in. Because
// it runs on the caller's executor, the row belongs to the caller's transaction and is undone with
// it.
void audit(sqlite::Executor& db, const std::string& operatorId, const std::string& action, const Json& details,
           const std::string& occurredAt) {
  db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details.dump(), occurredAt});
}

}  // namespace

// Ties in the PTBR collation of names are broken by id, so the order is stable.
std::vector<Json> SellerStore::sellers(bool activeOnly) {
  return _store.database().query(std::string("SELECT * FROM pdv_sellers") + (activeOnly ? " WHERE active=1" : "") +
                                 " ORDER BY name COLLATE PTBR, id");
}

// Only the exact text "true" counts as required. Anything else reads as not required, including
// having no row at all, as the tests show.
bool SellerStore::sellerEnabled() {
  return _store.database().queryValue("SELECT value FROM settings WHERE key='pdv_require_seller'") == "true";
}

void SellerStore::saveSeller(bool active, const std::string& operatorId, int64_t commissionBps,
                             const std::string& erpEmployeeId, const std::string& name,
                             const std::optional<std::string>& sellerId) {
  requireUtf8Text(name, "nome do vendedor");
  requireUtf8Text(erpEmployeeId, "código do funcionário no ERP");
  const std::string trimmedName = text::trim(name);
  // Checked before the transaction opens, so refused input writes nothing. The rate must be
  // 0–10000 bps (0–100%), and the trimmed name must have at least 2 UTF-16 units.
  if (text::utf16Length(trimmedName) < 2 || commissionBps < 0 || commissionBps > 10000)
    throwInput("Nome e percentual de comissao invalidos.");
  const std::string erpId = text::trim(erpEmployeeId);

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "users.manage", &tx);
  // The same timestamp is used for the seller's created_at and for its audit row.
  const std::string now = _store._now();
  std::string id;
  if (!sellerId) {
    id = newUuidV4();
    tx.run(
        "INSERT INTO pdv_sellers(id, name, commission_bps, erp_employee_id, active, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, trimmedName, commissionBps, erpId, active ? 1 : 0, now});
  } else {
    id = *sellerId;
    // An id that matches no row updates nothing, and the throw leaves the transaction uncommitted.
    if (tx.run("UPDATE pdv_sellers SET name=?, commission_bps=?, erp_employee_id=?, active=? WHERE id=?",
               {trimmedName, commissionBps, erpId, active ? 1 : 0, id}) != 1)
      throwState("Vendedor nao localizado.");
  }
  audit(tx, operatorId, sellerId ? "seller.update" : "seller.create",
        Json{{"seller_id", id},
             {"name", trimmedName},
             {"bps", commissionBps},
             {"active", active},
             {"erp_employee_id", erpId}},
        now);
  tx.commit();
}

void SellerStore::setSellerEnabled(const std::string& operatorId, bool required) {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "settings.manage", &tx);
  // Only turning the requirement on needs an active seller. Turning it off is always allowed once
  // the permission check passes.
  if (required && !tx.queryOne("SELECT 1 FROM pdv_sellers WHERE active=1 LIMIT 1"))
    throwState("Cadastre um vendedor ativo antes de exigir vendedor.");
  // Creates the setting on first use and overwrites it afterwards.
  tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES ('pdv_require_seller', ?)", {required ? "true" : "false"});
  audit(tx, operatorId, "seller.config", Json{{"required", required}}, _store._now());
  tx.commit();
}

std::vector<Json> SellerStore::sellerCommissionReport(const std::string& operatorId) {
  _store.requirePermission(operatorId, "sales.history");
  // Groups by the seller_id and seller_name stored in each sale, so renaming a seller starts a new
  // group for later sales. Sales with no seller id become '' and 'SEM VENDEDOR'. first_sale and
  // last_sale are the earliest and latest created_at in each group.
  return _store.saleDatabase().query(
      "SELECT COALESCE(seller_id,'') AS seller_id, "
      "CASE WHEN seller_name IS NULL OR seller_name='' THEN 'SEM VENDEDOR' ELSE seller_name END AS seller_name, "
      "COUNT(*) AS sales_count, SUM(total_cents) AS total_cents, SUM(commission_cents) AS commission_cents, "
      "MIN(created_at) AS first_sale, MAX(created_at) AS last_sale "
      "FROM sales WHERE status<>'cancelada' GROUP BY seller_id, seller_name ORDER BY SUM(total_cents) DESC");
}

}  // namespace velmora
