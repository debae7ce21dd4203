/*
 * Blocks NFC-e number reservation on a linked till unless the local fiscal settings match the
 * series the ERP reserved for this device. It reads the link, the device's allocation proof and
 * fiscal_settings row 1. It checks whether each table exists through sqlite_master, so a store
 * that was never linked passes without its schema being touched.
 */
#include "app/erp/erp_fiscal_series_guard.h"

#include "app/common/app_error.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {
bool tableExists(sqlite::Executor& db, const char* name) {
  return db.queryOne("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {name}).has_value();
}
}  // namespace

void ErpFiscalSeriesGuard::validateBeforeReserve(LocalStore& store, const PdvIntegrationModes& modes) {
  const PdvIntegrationFlags flags = modes.current();
  if (!flags.erp && !flags.multicaixa) return;
  const std::string deviceId = store.deviceId();
  sqlite::Database& db = store.database();
  // A deferred transaction takes no lock until the first read, so the link, proof and settings
  // reads below are made inside one transaction.
  sqlite::Transaction tx(db, sqlite::Transaction::Kind::Deferred);
  if (!tableExists(tx, "erp_link")) return;
  const auto link = tx.queryOne("SELECT tenant, terminal FROM erp_link LIMIT 1");
  if (!link) return;
  if (!tableExists(tx, "erp_fiscal_allocation"))
    throwState(
        "Este PDV esta integrado ao ERP, mas ainda nao possui serie NFC-e exclusiva validada. Abra Integracao ERP "
        "como administrador e sincronize a autorizacao fiscal.");
  // The proof must match the linked tenant and terminal and this device id, so a row stored for
  // another terminal or device does not count.
  const auto proof = tx.queryOne(
      "SELECT serie_nfce, primeiro_numero FROM erp_fiscal_allocation WHERE tenant=? AND terminal=? AND device_id=? "
      "LIMIT 1",
      {(*link)["tenant"], (*link)["terminal"], deviceId});
  if (!proof)
    throwState(
        "NFC-e bloqueada: este computador nao possui reserva fiscal exclusiva do ERP. Solicite a serie do terminal "
        "ao administrador e sincronize a integracao.");
  const auto settings = tx.queryOne("SELECT serie, next_number FROM fiscal_settings WHERE id=1");
  if (!settings) throwState("Configuracao fiscal local ausente.");
  // Non-integer values read as 0. A proof series of 0 can never pass, because the series check
  // also demands serie > 0.
  const auto number = [](const Json& j) -> std::int64_t { return j.is_number_integer() ? j.get<std::int64_t>() : 0; };
  const std::int64_t serie = number((*proof)["serie_nfce"]);
  const std::int64_t first = number((*proof)["primeiro_numero"]);
  // Example: the proof holds series 3 from number 100. Local series 3 with next 100 or 101 passes,
  // and next 99 is blocked by the number check. Local series 2 gets the "deve ser 3" message.
  if (serie > 0 && serie == number((*settings)["serie"])) {
    if (number((*settings)["next_number"]) >= first) return;
    throwState("NFC-e bloqueada: o proximo numero local e inferior ao primeiro numero reservado no ERP (" +
               std::to_string(first) + ").");
  }
  throwState("NFC-e bloqueada: a serie fiscal local deve ser " + std::to_string(serie) +
             ", conforme a reserva deste computador no ERP.");
}

}  // namespace velmora
