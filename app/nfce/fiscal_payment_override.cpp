// The fiscal payment choice of a sale.
#include "app/nfce/fiscal_payment_override.h"

#include "app/common/app_error.h"
#include "app/common/money.h"
#include "app/common/pdv_payment_methods.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"
#include "app/common/json_fields.h"

namespace velmora {

namespace {

// The four codes a choice may hold and the description the document gives each.
const char* describe(const std::string& code) {
  // Returns null for every other code; setForSales, getChoice and fiscalPaymentsForXml all treat
  // null as "not one of the four codes" and refuse or ignore the value.
  if (code == "01") return "Dinheiro";
  if (code == "17") return "PIX";
  if (code == "03") return "Cartao de credito";
  if (code == "04") return "Cartao de debito";
  return nullptr;
}

}  // namespace

// CREATE TABLE IF NOT EXISTS makes this safe to repeat, so it runs before every read and write,
// including on a store that has never saved a choice; setForSales runs it inside its own
// transaction.
void SorvaneFiscalPaymentOverride::_ensureTable(sqlite::Executor& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS fiscal_payment_overrides(sale_id TEXT PRIMARY KEY, tipo TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)");
}

// Any one of these refuses the row: a nonzero attempt count, a present non-null numero, a
// non-empty xml or access_key, an Autorizada, Transmitindo or PendenteConsulta state, or a hidden
// row.
bool SorvaneFiscalPaymentOverride::isEditableQueue(const Json& row) {
  if (nfce_queue::attempts(row) != 0) return false;
  auto numero = row.find("numero");
  // A numero key that holds any value, even 0, counts as numbered; only a missing key or null
  // passes.
  if (numero != row.end() && !numero->is_null()) return false;
  if (!jsonFieldText(row, "xml").empty() || !jsonFieldText(row, "access_key").empty()) return false;
  const std::string state = jsonFieldText(row, "state");
  if (isState(state, FiscalState::Autorizada) || isState(state, FiscalState::Transmitindo) ||
      isState(state, FiscalState::PendenteConsulta))
    return false;
  return !nfce_queue::hidden(row);
}

void SorvaneFiscalPaymentOverride::setForSales(const std::string& operatorId, const std::string& choice,
                                               const std::vector<std::string>& saleIds) const {
  // An empty set returns before the transaction opens and before the permission check.
  if (saleIds.empty()) return;
  // The code is checked before any database work, so an unknown code such as "05" throws without
  // touching the store.
  if (choice != "original" && !describe(choice)) throwInput("Forma fiscal invalida.");
  sqlite::Transaction tx(_store.database());
  // Any throw from here until the commit at the end skips that commit, which per the header rolls
  // back every choice already written for earlier sales of the set.
  _store.requirePermission(operatorId, "fiscal.emit", &tx);
  const std::string now = _store._now();
  _ensureTable(tx);
  for (const auto& saleId : saleIds) {
    auto sale = tx.queryOne("SELECT status FROM sales WHERE id=?", {saleId});
    // A missing sale and a sale whose status is not the completed word get the same refusal.
    if (!sale || jsonFieldText(*sale, "status") != status_words::kSaleCompleted)
      throwState("Venda nao encontrada ou cancelada: " + saleId);
    auto queue = nfce_queue::bySale(tx, saleId);
    // A sale with no queue row is refused like a non-editable one; for "original" such sales are
    // skipped, and their stored row is left as it is.
    if (!queue || !isEditableQueue(*queue)) {
      if (choice == "original") continue;
      throwState("Venda " + saleId +
                 " ja possui NFC-e preparada, assinada ou transmitida. Use o pagamento originalmente registrado.");
    }
    // INSERT OR REPLACE on the sale_id key overwrites an earlier choice and refreshes updated_at;
    // deleting an absent row changes nothing.
    if (choice == "original")
      tx.run("DELETE FROM fiscal_payment_overrides WHERE sale_id=?", {saleId});
    else
      tx.run("INSERT OR REPLACE INTO fiscal_payment_overrides(sale_id, tipo, updated_at) VALUES (?, ?, ?)",
             {saleId, choice, now});
  }
  tx.commit();
}

std::optional<std::string> SorvaneFiscalPaymentOverride::getChoice(const std::string& saleId) const {
  auto& db = _store.database();
  _ensureTable(db);
  const Json tipo = db.queryValue("SELECT tipo FROM fiscal_payment_overrides WHERE sale_id=?", {saleId});
  // A stored code outside the four, such as a '99' written straight into the table, reads as none,
  // so the document falls back to the recorded payments.
  if (!tipo.is_string() || !describe(tipo.get<std::string>())) return std::nullopt;
  return tipo.get<std::string>();
}

std::vector<Json> SorvaneFiscalPaymentOverride::fiscalPaymentsForXml(const std::vector<Json>& payments,
                                                                     int64_t totalCents,
                                                                     const std::optional<std::string>& choice) {
  std::vector<Json> out;
  if (!choice) {
    for (const auto& payment : payments) {
      const std::string method = jsonFieldText(payment, "method");
      const Json amount = payment.contains("amount_cents") ? payment["amount_cents"] : Json(0);
      // A missing or non-numeric amount becomes 0 cents.
      const double cents = amount.is_number() ? amount.get<double>() : 0;
      // Each recorded payment maps through PdvPaymentMethods; the test shows an unknown method
      // getting tipo "99" and its own name as descricao.
      out.push_back(Json{{"tipo", PdvPaymentMethods::nfceCode(method)},
                         {"descricao", PdvPaymentMethods::label(method)},
                         {"valor", Money::reaisOfCents(cents)},
                         {"indicador", "0"}});
    }
    return out;
  }
  // The choice is checked again because callers may pass any string, such as "99".
  const char* description = describe(*choice);
  if (!description) throwInput("Forma de pagamento fiscal invalida.");
  // One entry for the whole total, whatever the recorded split: a sale paid 700 + 800 cents with
  // total 1500 declares valor 15.0 under the chosen code.
  out.push_back(Json{{"tipo", *choice},
                     {"descricao", description},
                     {"valor", Money::fromCents(totalCents).reais()},
                     {"indicador", "0"}});
  return out;
}

}  // namespace velmora
