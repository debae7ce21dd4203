#pragma once
// Test helpers of the NFC-e area (tests only): a company window with fiscal settings, an
// open cash session, a product with its tax data, and sales with their fiscal request
// written directly, on a manual clock.
#include <chrono>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/store/fiscal_state.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"

namespace velmora::nfce_testing {

inline TimePoint at(const std::string& iso) {
  TimePoint t;
  EXPECT_TRUE(parseIsoUtc(iso, t)) << iso;
  return t;
}

// The data a fiscal sale needs, on any store fixture.
template <class Base>
class NfceFixtureOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    auto& db = this->store().database();
    db.run(
        "INSERT INTO fiscal_settings(id, uf, ambiente, serie, next_number, enabled, updated_at) "
        "VALUES (1, 'SP', 2, 1, 1, 1, '2026-01-01T00:00:00.000Z')");
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
           {this->admin, "2026-01-01T00:00:00.000Z"});
    this->product(
        "p1", "Arroz 5kg", 1500, 100,
        Json{{"tax_origin", "0"}, {"tax_csosn", "102"}, {"tax_pis", "49"}, {"tax_cofins", "49"}, {"tax_unit", "UN"}});
  }

  // A finished sale of `quantity` x p1 at 15.00 paid as `payments` (method -> cents), with
  // its request in `queue` (columns; null: no request). Returns the sale id.
  std::string sale(const Json& queue = Json::object(), const Json& saleColumns = Json::object(),
                   std::vector<std::pair<std::string, int64_t>> payments = {{"dinheiro", 1500}}) {
    auto& db = this->store().database();
    const std::string id = newUuidV4();
    const int64_t number = ++_numbers;
    const std::string now = this->store()._now();
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, ?, 'cash-1', 1500, 'concluida', ?, ?)",
        {id, number, this->admin,
         queue.is_null() ? storedText(FiscalState::ReciboNaoFiscal) : storedText(FiscalState::AguardandoPreparacao),
         now});
    for (auto& [column, value] : saleColumns.items())
      db.run("UPDATE sales SET " + column + "=? WHERE id=?", {value, id});
    db.run(
        "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
        "fiscal_ncm, fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit, "
        "snapshot_origin) VALUES (?, ?, 'p1', 1, 1500, 1500, 'Arroz 5kg', '10063021', '5102', '0', '102', '49', "
        "'49', 'UN', 'sale')",
        {id + "-i1", id});
    for (auto& [method, cents] : payments)
      db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, ?)",
             {newUuidV4(), id, method, cents});
    if (!queue.is_null()) {
      db.run(
          "INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES (?, ?, ?, 0, ?)",
          {"q-" + id, id, storedText(FiscalState::AguardandoPreparacao), now});
      for (auto& [column, value] : queue.items())
        db.run("UPDATE fiscal_queue SET " + column + "=? WHERE id=?", {value, "q-" + id});
      if (queue.contains("state")) db.run("UPDATE sales SET fiscal_status=? WHERE id=?", {queue["state"], id});
    }
    return id;
  }
  static std::string queueOf(const std::string& saleId) { return "q-" + saleId; }
  Json row(const std::string& saleId) {
    return this->store().database().queryOne("SELECT * FROM fiscal_queue WHERE sale_id=?", {saleId}).value_or(Json());
  }
  int64_t auditCount(const std::string& saleId) {
    return this->store()
        .database()
        .queryValue("SELECT COUNT(*) FROM fiscal_audit a JOIN fiscal_queue q ON q.id=a.queue_id WHERE q.sale_id=?",
                    {saleId})
        .template get<int64_t>();
  }
  // Everything the fiscal operations may write, as text.
  std::string fiscalContents() {
    std::string out = this->contents();
    for (const char* table : {"fiscal_audit", "fiscal_payment_overrides"}) {
      if (!this->store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name=?", {table})) continue;
      out += std::string(table) + ":" +
             Json(this->rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() + "\n";
    }
    return out;
  }

 private:
  int64_t _numbers = 0;
};

// On a manual clock (2026-03-11T12:00:00Z unless moved).
class NfceStoreTest : public NfceFixtureOf<store_testing::SalesStoreTest> {
 protected:
  const Clock& storeClock() override { return manual; }
  ManualClock manual{at("2026-03-11T12:00:00.000Z")};
};

// With pdvctl as a child process on the same window (system clock).
using NfcePdvctlTest = NfceFixtureOf<store_testing::PdvctlStoreTest>;

}  // namespace velmora::nfce_testing
