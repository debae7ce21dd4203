// The settlement queue (ErpFinanceBaixaOutboxR14).
#include "app/finance/erp_finance_baixa_outbox_r14.h"

#include <regex>

#include "app/common/app_error.h"
#include "app/common/uuid.h"
#include "app/finance/erp_finance_outbox_r14.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/store/area_schema.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The schema is one CREATE TABLE IF NOT EXISTS statement kept in a function-local static, so it is
// built once on first use. New rows start with status 'pending' and with baixa_id and movimento_id
// empty, and nothing in this file changes them afterwards.
const AreaSchema& financeBaixaSchema() {
  static const AreaSchema schema{"erp_finance_baixas", {AreaSchema::statements({R"(
CREATE TABLE IF NOT EXISTS pdv_finance_baixa_outbox (
  id TEXT PRIMARY KEY,
  company TEXT NOT NULL,
  erp_title_id TEXT NOT NULL,
  erp_account_id TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  paid_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  baixa_id TEXT NOT NULL DEFAULT '',
  movimento_id TEXT NOT NULL DEFAULT '',
  created_utc TEXT NOT NULL,
  updated_utc TEXT NOT NULL
))"})}};
  return schema;
}

// This is the company check shared by `pending` and `pendingCount`. An empty company, or a short
// one such as "EMPRESA" (7 characters), fails validId and throws before the store is touched.
void requireBaixaCompany(const std::string& company) {
  if (!ErpFinanceBaixaOutboxR14::validId(company)) throwInput("Empresa inválida.");
}

}  // namespace

void ErpFinanceBaixaOutboxR14::_init(LocalStore& store) { store.ensure(financeBaixaSchema()); }

// The regex is compiled once, and regex_match must cover the whole string, so "tit erp 000001"
// (spaces) and "conta-erp-0001" (hyphens) both fail.
bool ErpFinanceBaixaOutboxR14::validId(const std::string& id) {
  static const std::regex pattern(idPattern);
  return std::regex_match(id, pattern);
}

std::string ErpFinanceBaixaOutboxR14::enqueue(LocalStore& store, const std::string& erpAccountId, int64_t amountCents,
                                              const std::string& company, const std::string& operatorId,
                                              const std::string& paidAt, const std::string& erpTitleId) {
  // Every field is checked before any write or permission lookup. The amount must lie between 1
  // and the title queue's kMaxAmountCents, and paidAt must pass the title queue's date rule.
  if (!validId(company) || !validId(erpTitleId) || !validId(erpAccountId) || !ErpFinanceOutboxR14::validDate(paidAt) ||
      amountCents < 1 || amountCents > ErpFinanceOutboxR14::kMaxAmountCents)
    throwInput("Dados de baixa financeira inválidos.");
  // The id and the timestamp are taken once. The same `now` fills created_utc, updated_utc and the
  // audit row's occurred_at, so the three compare equal.
  const std::string id = newUuidV4();
  const std::string now = ErpProdOutbox::utcText(store.clock().now());
  _init(store);
  // The permission check, the count, the insert and the audit row share one transaction. A throw
  // at any of these steps comes before commit.
  sqlite::Transaction tx(store.database());
  store.requirePermission(operatorId, "settings.manage", &tx);
  // Settlements are never sent, so nothing ever empties the queue: past the limit that
  // `pending` reads, a new one would make the company's whole list unreadable.
  const int64_t waiting =
      tx.queryValue("SELECT COUNT(*) FROM pdv_finance_baixa_outbox WHERE company = ? AND status = 'pending'", {company})
          .get<int64_t>();
  // The count is per company. With 250 pending the next enqueue is refused, so `pending`, which
  // fails above 250, stays readable for that company.
  if (waiting >= kMaxPending)
    throwState("Limite de 250 baixas pendentes atingido para esta empresa. Nenhuma baixa nova foi registrada.");
  tx.run(
      "INSERT INTO pdv_finance_baixa_outbox(id, company, erp_title_id, erp_account_id, amount_cents, paid_at, status, "
      "baixa_id, movimento_id, created_utc, updated_utc) VALUES (?, ?, ?, ?, ?, ?, 'pending', '', '', ?, ?)",
      {id, company, erpTitleId, erpAccountId, amountCents, paidAt, now, now});
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, "finance.payment_pending",
          "company=" + company + " title=" + erpTitleId + " cents=" + std::to_string(amountCents), now});
  tx.commit();
  return id;
}

std::vector<Json> ErpFinanceBaixaOutboxR14::pending(LocalStore& store, const std::string& company) {
  requireBaixaCompany(company);
  _init(store);
  // The query reads one row past the limit. With LIMIT 251, a company holding 251 or more pending
  // rows gets 251 rows back, and the whole list is refused instead of being cut silently at 250.
  auto rows = store.database().query(
      "SELECT * FROM pdv_finance_baixa_outbox WHERE company = ? AND status = 'pending' ORDER BY created_utc, id "
      "LIMIT ?",
      {company, int64_t{kMaxPending} + 1});
  if (rows.size() > static_cast<size_t>(kMaxPending)) throwState("Fila de baixas acima do limite.");
  return rows;
}

int64_t ErpFinanceBaixaOutboxR14::pendingCount(LocalStore& store, const std::string& company) {
  requireBaixaCompany(company);
  _init(store);
  // The count has no limit of its own, so it still reports 251 where `pending` refuses.
  return store.database()
      .queryValue("SELECT COUNT(*) FROM pdv_finance_baixa_outbox WHERE company = ? AND status = 'pending'", {company})
      .get<int64_t>();
}

}  // namespace velmora
