#pragma once
// A till for the fiscal review centre's tests, screenshots and benchmark, written
// straight into the tables: the product p1, a cash session and sales with their NFC-e
// requests in the states the centre shows. No test framework in it.
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/fiscal_state.h"
#include "app/store/sqlite_db.h"

namespace velmora::fiscal_review_testing {

// A 44-digit access key ending in `n`.
inline std::string accessKey(int64_t n) {
  std::string k = std::to_string(n);
  return "3526031122233300018165001" + std::string(19 - k.size(), '0') + k;
}

class ReviewTill {
 public:
  // The product and the cash session of `operatorId`.
  void open(sqlite::Executor& db, const std::string& operatorId) {
    _operator = operatorId;
    db.run(
        "INSERT OR IGNORE INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'ARZ-5', 'Arroz 5kg', 1500, "
        "100)");
    db.run("INSERT OR IGNORE INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
           {_operator, "2026-03-11T08:00:00.000Z"});
  }

  // The next sale gets the number after `number`.
  void startAfter(int64_t number) { _number = number; }

  // A sale numbered after the last one, with one item of p1 and its request in `state`;
  // `queue` sets further queue columns. Returns the sale id ("venda-<number>").
  std::string sale(sqlite::Executor& db, const std::string& state, const Json& queue = Json::object(),
                   int64_t totalCents = 1500) {
    const int64_t number = ++_number;
    const std::string id = "venda-" + std::to_string(number);
    const std::string at = "2026-03-11T09:00:00.000Z";
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, ?, 'cash-1', ?, 'concluida', ?, ?)",
        {id, number, _operator, totalCents, state, at});
    db.run(
        "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
        "fiscal_ncm, fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit, "
        "snapshot_origin) VALUES (?, ?, 'p1', 1, ?, ?, 'Arroz 5kg', '10063021', '5102', '0', '102', '49', '49', "
        "'UN', 'sale')",
        {id + "-i1", id, totalCents, totalCents});
    db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, 'dinheiro', ?)",
           {id + "-p1", id, totalCents});
    db.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES (?, ?, ?, 0, ?)",
           {"q-" + id, id, state, at});
    for (const auto& [column, value] : queue.items())
      db.run("UPDATE fiscal_queue SET " + column + "=? WHERE id=?", {value, "q-" + id});
    return id;
  }

  // Ten requests, one in each of the states below, in this order of sale number.
  static const std::vector<std::string>& tenStates() {
    static const std::vector<std::string> states = {storedText(FiscalState::AguardandoPreparacao),
                                                    storedText(FiscalState::PendenteDados),
                                                    storedText(FiscalState::AguardandoMotorFiscal),
                                                    storedText(FiscalState::AssinadaSemEnvio),
                                                    storedText(FiscalState::PendenteConsulta),
                                                    storedText(FiscalState::Rejeitada),
                                                    storedText(FiscalState::Autorizada),
                                                    storedText(FiscalState::Cancelada),
                                                    storedText(FiscalState::RetiradaFila),
                                                    storedText(FiscalState::ContingenciaPendente)};
    return states;
  }
  // The ten sales; returns their ids in the order of tenStates().
  std::vector<std::string> seedTen(sqlite::Executor& db) {
    std::vector<std::string> ids;
    int64_t n = 0;
    for (const std::string& state : tenStates()) {
      ++n;
      Json q = Json::object();
      if (isState(state, FiscalState::PendenteDados)) q = {{"last_error", "NCM do item 1 ausente ou inválido"}};
      if (isState(state, FiscalState::AguardandoMotorFiscal)) q = {{"validated_at", "2026-03-11T09:05:00.000Z"}};
      if (isState(state, FiscalState::AssinadaSemEnvio))
        q = {{"numero", 40 + n}, {"serie", 1}, {"xml", "<NFe/>"}, {"access_key", accessKey(n)}};
      if (isState(state, FiscalState::PendenteConsulta) || isState(state, FiscalState::Rejeitada) ||
          isState(state, FiscalState::Autorizada) || isState(state, FiscalState::Cancelada) ||
          isState(state, FiscalState::ContingenciaPendente))
        q = {{"numero", 40 + n},
             {"serie", 1},
             {"attempts", isState(state, FiscalState::ContingenciaPendente) ? 0 : 1},
             {"xml", "<NFe/>"},
             {"access_key", accessKey(n)}};
      if (isState(state, FiscalState::Rejeitada))
        q["last_error"] = "Rejeição 539: Duplicidade de NF-e com diferença na chave";
      if (isState(state, FiscalState::PendenteConsulta)) q["last_error"] = "Tempo esgotado aguardando a SEFAZ";
      if (isState(state, FiscalState::Autorizada) || isState(state, FiscalState::Cancelada))
        q["protocolo"] = "135260000000" + std::to_string(n);
      ids.push_back(sale(db, state, q, 1500 + 250 * n));
    }
    return ids;
  }

 private:
  std::string _operator;
  int64_t _number = 0;
};

}  // namespace velmora::fiscal_review_testing
