// CashStore: cash sessions: opening, supplies and withdrawals, the blind closing, an
// administrator's correction of a closed session, and the open session's sales.
#include <set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/cash_store.h"

namespace velmora {

namespace {

// Largest opening float accepted by openCash, in cents; the bound is inclusive.
constexpr int64_t kMaxOpeningCents = 999999999;
// Largest single supply or withdrawal accepted by registerCashMovement, in cents; the bound is
// inclusive.
constexpr int64_t kMaxMovementCents = 100000000;

// Runs on the caller's executor, so when it is given a Transaction the audit row is committed with
// the change it records, under a fresh UUID.
void audit(sqlite::Executor& db, const std::string& operatorId, const std::string& action, const std::string& details,
           const std::string& occurredAt) {
  db.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details, occurredAt});
}

// A Json object whose every value is an integer.
bool isCountMap(const Json& value) {
  // An empty object passes; correctClosedCash rejects an empty map on its own.
  if (!value.is_object()) return false;
  for (const auto& [key, cents] : value.items())
    if (!jsonIsInteger(cents)) return false;
  return true;
}

// Only called after isCountMap has accepted the map, so every get<int64_t> meets an integer.
bool anyNegative(const Json& counts) {
  for (const auto& [key, cents] : counts.items())
    if (cents.get<int64_t>() < 0) return true;
  return false;
}

// A stored counts column as a count map; nothing when it is not one.
std::optional<Json> storedCounts(const Json& column) {
  // A column that is not a string, such as NULL, is read as "{}" and gives an empty map; text
  // whose parsed value is not an object of integers gives nothing.
  const std::string text = column.is_string() ? column.get<std::string>() : "{}";
  Json parsed = parsePeerJson(text);
  if (!isCountMap(parsed)) return std::nullopt;
  return parsed;
}

// A method missing from the map counts as 0: centsOf({"pix":500}, "dinheiro") is 0.
int64_t centsOf(const Json& map, const std::string& key) { return map.contains(key) ? map[key].get<int64_t>() : 0; }

// Cash payments of the session's sales that are not cancelled.
int64_t cashPaymentsOf(sqlite::Executor& db, const std::string& cashId) {
  // COALESCE turns a session with no matching cash payment into 0 rather than NULL.
  return db
      .queryValue(
          "SELECT COALESCE(SUM(p.amount_cents),0) FROM payments p JOIN sales s ON s.id=p.sale_id "
          "WHERE s.cash_id=? AND s.status<>'cancelada' AND p.method='dinheiro'",
          {cashId})
      .get<int64_t>();
}

}  // namespace

// Picks the newest open session by opened_at; empty when every session is closed.
std::optional<Json> CashStore::currentCash() {
  return _store.saleDatabase().queryOne(
      "SELECT * FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1");
}

void CashStore::openCash(const std::string& operatorId, int64_t openingCents) {
  // A negative float would make the expected cash negative, which no closing accepts.
  if (openingCents < 0 || openingCents > kMaxOpeningCents) throwInput("Valor de abertura inválido.");
  // The permission check, the one-open-session rule and the insert share this transaction, which
  // is committed only after all of them.
  sqlite::Transaction tx(_store.saleDatabase());
  _store.requirePermission(operatorId, "cash.open", &tx);
  // Any session with closed_at NULL blocks a new opening.
  if (tx.queryOne("SELECT 1 FROM cash_sessions WHERE closed_at IS NULL LIMIT 1")) throwState("Já existe caixa aberto.");
  tx.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES (?, ?, ?, ?)",
         {newUuidV4(), operatorId, _store._now(), openingCents});
  tx.commit();
}

void CashStore::registerCashMovement(int64_t movementCents, const std::string& movementKind,
                                     const std::function<void(const Json&)>& onRecorded, const std::string& operatorId,
                                     const std::string& movementReason) {
  // UTF-8 is checked on the raw text, then the rules differ: the trimmed reason needs at least 5
  // UTF-16 units, the untrimmed one at most 200. "  abc  " trims to 3 and is refused.
  requireUtf8Text(movementReason, "motivo");
  const std::string reason = text::trim(movementReason);
  if ((movementKind != "sangria" && movementKind != "suprimento") || movementCents < 1 ||
      movementCents > kMaxMovementCents || text::utf16Length(reason) < 5 || text::utf16Length(movementReason) > 200)
    throwInput("Movimentacao de caixa invalida.");

  // Any kind other than "sangria" reaching here is "suprimento", which adds cash.
  const bool withdrawal = movementKind == "sangria";
  Json movement;
  {
    sqlite::Transaction tx(_store.saleDatabase());
    _store.requirePermission(operatorId, withdrawal ? "cash.withdraw" : "cash.supply", &tx);
    // Asks for every open session and requires exactly one; none or several are refused.
    auto open = tx.query("SELECT id, start_cents FROM cash_sessions WHERE closed_at IS NULL");
    if (open.size() != 1) throwState("Abra o caixa para movimentar.");
    const std::string cashId = open[0]["id"].get<std::string>();
    if (withdrawal) {
      // Net of earlier movements: supplies add and withdrawals subtract.
      const int64_t movements = tx.queryValue(
                                      "SELECT COALESCE(SUM(CASE WHEN kind='suprimento' THEN amount_cents "
                                      "ELSE -amount_cents END),0) FROM cash_movements WHERE cash_id=?",
                                      {cashId})
                                    .get<int64_t>();
      // Float plus cash paid on sales that are not cancelled plus net movements. Float 10000, cash
      // sales 5000 and a past withdrawal of 3000 give 12000: a withdrawal of 12000 passes, 12001
      // is refused.
      const int64_t available = open[0]["start_cents"].get<int64_t>() + cashPaymentsOf(tx, cashId) + movements;
      if (movementCents > available) throwState("Sangria maior que dinheiro disponivel no caixa.");
    }
    const std::string now = _store._now();
    // Built with the id and time that are stored, so the callback sees the row exactly as
    // inserted.
    movement = Json{{"id", newUuidV4()},
                    {"cash_id", cashId},
                    {"operator_id", operatorId},
                    {"kind", movementKind},
                    {"amount_cents", movementCents},
                    {"reason", reason},
                    {"created_at", now}};
    tx.run(
        "INSERT INTO cash_movements(id, cash_id, operator_id, kind, amount_cents, reason, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {movement["id"], cashId, operatorId, movementKind, movementCents, reason, now});
    // The action becomes "cash_sangria" or "cash_suprimento".
    audit(tx, operatorId, "cash_" + movementKind,
          Json{{"movement_id", movement["id"]}, {"cash_id", cashId}, {"amount_cents", movementCents}}.dump(), now);
    tx.commit();
  }
  // After the commit: a failing callback reaches the caller but the movement stays.
  if (onRecorded) onRecorded(movement);
}

void CashStore::closeCash(const std::string& operatorId, int64_t countedCashCents, const Json& countedByMethod) {
  sqlite::Transaction tx(_store.saleDatabase());
  _store.requirePermission(operatorId, "cash.close", &tx);
  // The open session is looked up before the counts are validated, so with no open session the
  // state error wins over bad input.
  auto session = tx.queryOne("SELECT id, start_cents FROM cash_sessions WHERE closed_at IS NULL LIMIT 1");
  if (!session) throwState("Não existe caixa aberto.");
  if (!isCountMap(countedByMethod)) throwInput("Valor informado inválido.");
  if (anyNegative(countedByMethod)) throwInput("Valor informado não pode ser negativo.");
  const std::string cashId = (*session)["id"].get<std::string>();

  // Cash starts at the float and the other three methods at zero; a payment method outside these
  // four enters as a new key in the loop below.
  Json expected = Json{
      {"dinheiro", (*session)["start_cents"].get<int64_t>()}, {"pix", 0}, {"cartao_credito", 0}, {"cartao_debito", 0}};
  for (auto& row : tx.query("SELECT p.method AS method, SUM(p.amount_cents) AS total FROM payments p "
                            "JOIN sales s ON s.id=p.sale_id WHERE s.cash_id=? AND s.status<>'cancelada' "
                            "GROUP BY p.method",
                            {cashId})) {
    const std::string method = row["method"].get<std::string>();
    // Each grouped total is added to whatever the method already expects, such as the float for
    // dinheiro.
    expected[method] = centsOf(expected, method) + row["total"].get<int64_t>();
  }
  // Movements change only the cash expectation, in the same sign as in registerCashMovement.
  for (auto& row : tx.query("SELECT kind, amount_cents FROM cash_movements WHERE cash_id=?", {cashId})) {
    const int64_t amount = row["amount_cents"].get<int64_t>();
    expected["dinheiro"] = expected["dinheiro"].get<int64_t>() + (row["kind"] == "suprimento" ? amount : -amount);
  }
  if (expected["dinheiro"].get<int64_t>() < 0) throwState("Movimentacao deixou o caixa em dinheiro negativo.");

  // Difference per expected method is counted minus expected, a method not counted counting 0;
  // counted keys absent from expected get no difference. Expected dinheiro 12000 and counted 11800
  // give -200.
  Json differences = Json::object();
  for (const auto& [method, cents] : expected.items())
    differences[method] = centsOf(countedByMethod, method) - cents.get<int64_t>();
  // The map's dinheiro wins; countedCashCents is stored only when the map has no dinheiro key.
  const int64_t closing =
      countedByMethod.contains("dinheiro") ? countedByMethod["dinheiro"].get<int64_t>() : countedCashCents;
  const std::string now = _store._now();
  tx.run(
      "UPDATE cash_sessions SET closed_at=?, closing_cents=?, close_details_json=?, close_difference_json=? "
      "WHERE id=?",
      {now, closing, countedByMethod.dump(), differences.dump(), cashId});
  audit(tx, operatorId, "close_cash", "{}", now);
  tx.commit();
}

void CashStore::correctClosedCash(const std::string& adminOperatorId, const std::string& closedCashId,
                                  const Json& correctedCounts, const std::string& correctionReason) {
  requireUtf8Text(correctionReason, "motivo");
  const std::string reason = text::trim(correctionReason);
  // Unlike a movement, both bounds here apply to the trimmed reason.
  const int reasonLength = text::utf16Length(reason);
  if (reasonLength < 5 || reasonLength > 250 || !isCountMap(correctedCounts) || correctedCounts.empty() ||
      anyNegative(correctedCounts))
    throwInput("Informe valores validos e motivo de 5 a 250 caracteres.");

  sqlite::Transaction tx(_store.saleDatabase());
  // An active admin row is required, checked directly rather than through requirePermission.
  if (!tx.queryOne("SELECT 1 FROM operators WHERE id=? AND active=1 AND role='admin'", {adminOperatorId}))
    throwState("Somente administrador ativo pode corrigir fechamento.");
  auto session = tx.queryOne(
      "SELECT close_details_json, close_difference_json FROM cash_sessions WHERE id=? AND closed_at IS NOT NULL",
      {closedCashId});
  if (!session) throwState("Fechamento nao encontrado.");
  // The stored text is kept as it was, to be recorded unchanged as the original counts.
  const Json& storedText = (*session)["close_details_json"];
  auto original = storedCounts(storedText);
  auto originalDifferences = storedCounts((*session)["close_difference_json"]);
  // A NULL column gives an empty map and passes; only a value that parses to something other than
  // a count map stops the correction.
  if (!original || !originalDifferences) throwState("Contagem do fechamento ilegível; correção não aplicada.");

  std::set<std::string> originalKeys, newKeys;
  for (const auto& [key, cents] : original->items()) originalKeys.insert(key);
  for (const auto& [key, cents] : correctedCounts.items()) newKeys.insert(key);
  // The correction must name the same methods as the original closing, no more and no fewer.
  if (originalKeys != newKeys) throwState("Informe exatamente as formas de pagamento do fechamento original.");

  Json differences = Json::object();
  // Expected is recovered as original count minus original difference, then subtracted from the
  // corrected count. Original 11800 with difference -200 means expected 12000, so a corrected
  // 12000 gives 0.
  for (const auto& [key, cents] : correctedCounts.items())
    differences[key] = cents.get<int64_t>() + centsOf(*originalDifferences, key) - centsOf(*original, key);

  const std::string now = _store._now();
  // The correction row, the session update and the audit row are committed together below.
  tx.run(
      "INSERT INTO pdv_cash_corrections(id, cash_id, admin_id, original_counts_json, new_counts_json, reason, "
      "occurred_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {newUuidV4(), closedCashId, adminOperatorId, storedText.is_string() ? storedText : Json("{}"),
       correctedCounts.dump(), reason, now});
  // closing_cents follows the corrected dinheiro, or 0 when the counts have no dinheiro key.
  tx.run("UPDATE cash_sessions SET closing_cents=?, close_details_json=?, close_difference_json=? WHERE id=?",
         {centsOf(correctedCounts, "dinheiro"), correctedCounts.dump(), differences.dump(), closedCashId});
  audit(tx, adminOperatorId, "cash.closing_corrected",
        Json{{"cash_id", closedCashId}, {"old", *original}, {"new", correctedCounts}, {"reason", reason}}.dump(), now);
  tx.commit();
}

// With no open session the subquery yields NULL, no cash_id equals it, and the result is empty;
// LEFT JOINs keep sales without client or fiscal queue row. At most 500, highest number first.
std::vector<Json> CashStore::openCashSales() {
  return _store.saleDatabase().query(
      "SELECT s.*, o.name AS operator_name, c.name AS client_name, q.numero AS nfce_number, "
      "q.serie AS nfce_series, q.state AS queue_state, q.protocolo AS nfce_protocol "
      "FROM sales s JOIN operators o ON o.id=s.operator_id "
      "LEFT JOIN clients c ON c.id=s.client_id LEFT JOIN fiscal_queue q ON q.sale_id=s.id "
      "WHERE s.cash_id=(SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1) "
      "ORDER BY s.number DESC LIMIT 500");
}

std::vector<Json> CashStore::salesByNumber(int64_t number) {
  // Two rows are enough to tell none, one, or a repeated number apart.
  return _store.saleDatabase().query("SELECT id, status FROM sales WHERE number=? LIMIT 2", {number});
}

// Any session, open or closed; nothing when the id is unknown.
std::optional<Json> CashStore::cashSession(const std::string& cashId) {
  return _store.saleDatabase().queryOne("SELECT * FROM cash_sessions WHERE id=?", {cashId});
}

}  // namespace velmora
