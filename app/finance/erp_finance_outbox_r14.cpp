// The title queue (ErpFinanceOutboxR14) and the two finance send runs of
// ErpFinanceRoutes.
#include "app/finance/erp_finance_outbox_r14.h"

#include <charconv>
#include <chrono>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/finance/erp_finance_baixa_outbox_r14.h"
#include "app/finance/erp_finance_routes.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/area_schema.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The base table has no `company` column. The schema step adds it, so fresh and older
// installations end with the same columns.
constexpr const char* kFinanceTitleTable = R"(
CREATE TABLE IF NOT EXISTS pdv_finance_outbox (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  description TEXT NOT NULL,
  due_date TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  erp_id TEXT NOT NULL DEFAULT '',
  erp_code TEXT NOT NULL DEFAULT '',
  created_utc TEXT NOT NULL,
  updated_utc TEXT NOT NULL
))";

const AreaSchema& financeTitleSchema() {
  // One step: a table of an earlier installation may exist without `company`, so the
  // step looks before it adds.
  static const AreaSchema schema{
      "erp_finance_titles", {[](sqlite::Executor& tx) {
        tx.exec(kFinanceTitleTable);
        bool hasCompany = false;
        for (const Json& column : tx.query("PRAGMA table_info(pdv_finance_outbox)"))
          hasCompany = hasCompany || jsonFieldText(column, "name") == "company";
        // NOT NULL with DEFAULT '' lets the ALTER succeed on a table that already has rows. Those
        // rows get company "", which matches only a tenant that is itself empty.
        if (!hasCompany) tx.exec("ALTER TABLE pdv_finance_outbox ADD COLUMN company TEXT NOT NULL DEFAULT ''");
      }}};
  return schema;
}

// The audit row is written through the caller's executor, so it belongs to the same transaction as
// the row it describes.
void insertFinanceAudit(sqlite::Executor& tx, const std::string& operatorId, const std::string& action,
                        const std::string& details, const std::string& at) {
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details, at});
}

// The tenant of the erp_link row, read without creating the table; "" when not linked.
std::string linkedTenantOf(sqlite::Executor& tx) {
  // sqlite_master is checked first so that reading the tenant never needs erp_link to exist. An
  // empty result makes `create` refuse.
  if (!tx.queryOne("SELECT 1 FROM sqlite_master WHERE type='table' AND name='erp_link'")) return {};
  const auto link = tx.queryOne("SELECT tenant FROM erp_link LIMIT 1");
  return link ? jsonFieldText(*link, "tenant") : std::string();
}

// The comparison is exact and case-sensitive. "Pagar" and "despesa" are both rejected.
bool financeKind(const std::string& kind) { return kind == "pagar" || kind == "receber"; }

}  // namespace

void ErpFinanceOutboxR14::_init(LocalStore& store) { store.ensure(financeTitleSchema()); }

bool ErpFinanceOutboxR14::validDate(const std::string& text) {
  // The regex fixes the shape and limits years to 2000–2099. The three from_chars calls then read
  // fixed all-digit slices, and chrono's ok() rejects impossible days. For example, "2024-02-29"
  // gives a valid leap day, while "2023-02-29", "2024-04-31" and month 00 or 13 fail.
  static const std::regex shape("^20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]$");
  if (!std::regex_match(text, shape)) return false;
  int year = 0;
  unsigned month = 0, day = 0;
  std::from_chars(text.data(), text.data() + 4, year);
  std::from_chars(text.data() + 5, text.data() + 7, month);
  std::from_chars(text.data() + 8, text.data() + 10, day);
  return std::chrono::year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)}.ok();
}

std::string ErpFinanceOutboxR14::create(LocalStore& store, int64_t amountCents, const std::string& description,
                                        const std::string& dueDate, const std::string& kind,
                                        const std::string& operatorId) {
  // Invalid UTF-8 becomes "", so it fails the length check with the same message. Length is
  // counted in UTF-16 units after trimming: "  ab  " trims to "ab", length 2, and is refused,
  // while 350 units pass and 351 fail.
  const std::string trimmed = text::isValidUtf8(description) ? text::trim(description) : std::string();
  const int length = text::utf16Length(trimmed);
  if (!financeKind(kind) || length < 3 || length > 350 || !validDate(dueDate) || amountCents < 1 ||
      amountCents > kMaxAmountCents)
    throwInput("Dados financeiros inválidos.");
  const std::string id = newUuidV4();
  const std::string now = ErpProdOutbox::utcText(store.clock().now());
  // The table is ensured before the transaction opens. The insert names `company`, which exists
  // only after the schema step.
  _init(store);
  sqlite::Transaction tx(store.database());
  store.requirePermission(operatorId, "settings.manage", &tx);
  // The tenant is read inside the same transaction as the insert, so each title carries the
  // company linked at the moment it was made.
  const std::string company = linkedTenantOf(tx);
  if (company.empty()) throwState("Vincule o terminal ao ERP.");
  tx.run(
      "INSERT INTO pdv_finance_outbox(id, kind, description, due_date, amount_cents, status, erp_id, erp_code, "
      "created_utc, updated_utc, company) VALUES (?, ?, ?, ?, ?, 'pending', '', '', ?, ?, ?)",
      {id, kind, trimmed, dueDate, amountCents, now, now, company});
  insertFinanceAudit(tx, operatorId, "finance.pending_create",
                     "id=" + id + " kind=" + kind + " cents=" + std::to_string(amountCents), now);
  tx.commit();
  return id;
}

std::vector<Json> ErpFinanceOutboxR14::all(LocalStore& store) {
  _init(store);
  // The listing is capped at the 500 newest rows. Older rows exist but are not returned.
  return store.database().query("SELECT * FROM pdv_finance_outbox ORDER BY created_utc DESC, id DESC LIMIT 500");
}

std::vector<Json> ErpFinanceOutboxR14::pending(LocalStore& store) {
  _init(store);
  // The limit of 251 detects overflow. The query spans every company and kind, so 251 pending rows
  // of any kind block every title run.
  auto rows = store.database().query(
      "SELECT * FROM pdv_finance_outbox WHERE status = 'pending' ORDER BY created_utc, id LIMIT ?",
      {int64_t{kMaxPending} + 1});
  if (rows.size() > static_cast<size_t>(kMaxPending)) throwState("Fila financeira acima do limite seguro.");
  return rows;
}

bool ErpFinanceOutboxR14::acknowledge(LocalStore& store, const std::string& erpCode, const std::string& localId,
                                      const std::string& operatorId, const std::string& erpId) {
  // localPattern accepts 36 characters of lowercase hex and hyphens, so an uppercase UUID is
  // refused. erpId uses the settlement id rule.
  static const std::regex localPattern("^[0-9a-f-]{36}$");
  if (!ErpFinanceBaixaOutboxR14::validId(erpId) || !std::regex_match(localId, localPattern))
    throwInput("Identificação financeira inválida.");
  _init(store);
  const std::string now = ErpProdOutbox::utcText(store.clock().now());
  sqlite::Transaction tx(store.database());
  store.requirePermission(operatorId, "settings.manage", &tx);
  // The status = 'pending' condition makes a repeat call change 0 rows. It then writes no audit
  // row, returns false, and keeps the first erp_id and code.
  const int64_t changed = tx.run(
      "UPDATE pdv_finance_outbox SET status = 'synced', erp_id = ?, erp_code = ?, updated_utc = ? "
      "WHERE id = ? AND status = 'pending'",
      {erpId, erpCode, now, localId});
  if (changed == 1)
    insertFinanceAudit(tx, operatorId, "finance.erp_confirmed", "local=" + localId + " erp=" + erpId, now);
  tx.commit();
  return changed == 1;
}

// ---- the send runs ----

std::map<std::string, int64_t> ErpFinanceRoutes::sendPendingFinancialTitles(const std::string& kind,
                                                                            const std::string& operatorId) {
  // The kind, channel, link, status and permission are all checked before the first POST, so any
  // refusal posts nothing.
  if (!financeKind(kind)) throwArgument("Tipo financeiro inválido.");
  if (!_erp.modes().current().erp) throwState("Canal ERP indisponível.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o terminal ao ERP.");
  // The answer is not used. A refusal from this call, as the settlement run's test shows, stops
  // the run here.
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  // Whoever cannot confirm a title must not post one either: the right is checked before
  // the first POST, not only when the first confirmation is stored.
  _erp.store().requirePermission(operatorId, "settings.manage");

  // `pending` returns every kind and company. This filter keeps only the requested kind under the
  // tenant linked now.
  auto ours = [&](const Json& row) {
    return jsonFieldText(row, "kind") == kind && jsonFieldText(row, "company") == tenant;
  };
  // All three keys are preset, so each appears even when its count is zero.
  std::map<std::string, int64_t> result{{"sent", 0}, {"skipped", 0}, {"remaining", 0}};
  // The queue is read once, and each row is posted and acknowledged in turn. A run that stops
  // midway leaves the earlier titles already synced and committed.
  for (const Json& row : ErpFinanceOutboxR14::pending(_erp.store())) {
    if (!ours(row)) continue;
    const std::string id = jsonFieldText(row, "id");
    ErpRequestOptions options;
    options.payload = Json{{"company", tenant},
                           {"terminal", terminal},
                           {"local_id", id},
                           {"kind", kind},
                           {"description", row["description"]},
                           {"due_date", row["due_date"]},
                           {"amount_cents", row["amount_cents"]}};
    const Json answer =
        _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/financeiro/lancamentos", options);
    // The answer must echo this title's contract, company, terminal and local_id, and carry string
    // erp_id and codigo values. The three flags must be exactly false; null or the string "false"
    // fails. A throw leaves this title and every later one pending.
    if (!jsonTextEquals(answer, "contract", "velmora-pdv-financeiro-create/v1") ||
        !jsonTextEquals(answer, "company", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
        !jsonTextEquals(answer, "local_id", id) || !jsonField(answer, "erp_id").is_string() ||
        !jsonField(answer, "codigo").is_string() || !jsonIsFalse(answer, "bank_registered") ||
        !jsonIsFalse(answer, "payment_applied") || !jsonIsFalse(answer, "stock_changed"))
      throwState("Confirmação financeira ERP inválida.");
    const bool changed = ErpFinanceOutboxR14::acknowledge(_erp.store(), answer["codigo"].get<std::string>(), id,
                                                          operatorId, answer["erp_id"].get<std::string>());
    // "skipped" counts a title whose pending row was already synced by the time acknowledge ran,
    // which makes acknowledge return false.
    ++result[changed ? "sent" : "skipped"];
  }
  // The queue is read again, counting this kind and tenant's rows that are still pending after the
  // loop.
  for (const Json& row : ErpFinanceOutboxR14::pending(_erp.store()))
    if (ours(row)) ++result["remaining"];
  return result;
}

void ErpFinanceRoutes::sendPendingFinancialPayments(const std::string& operatorId) {
  (void)operatorId;
  // The checks run in the same order as in the title run, so the first one that fails names the
  // reason. When all pass, the final throw ends the call.
  if (!_erp.modes().current().erp) throwState("Canal ERP indisponível.");
  if (!_erp.linkInfo()) throwState("Vincule o terminal ao ERP.");
  _erp.status();
  // Only a status with finance_write true would let the run go on, and `status` accepts
  // no profile that has it: the queue is not read and nothing is posted.
  throwState("O ERP ainda não liberou a integração de baixas financeiras para esta empresa.");
}

}  // namespace velmora
