/*
 * Reads and writes the single fiscal_settings row. configureDraft checks its arguments first.
 * Then, in one transaction, it checks the permission, refuses a next number at or below the
 * highest one reserved in the fiscal queue for that series and environment, refuses one inside a
 * completed voided range, and replaces the row.
 */
#include "app/fiscal_settings/fiscal_local_service.h"

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"

namespace velmora {

std::optional<Json> FiscalLocalService::configuration(const std::string& operatorId) const {
  _store.requirePermission(operatorId, "settings.manage");
  return _store.database().queryOne("SELECT * FROM fiscal_settings LIMIT 1");
}

void FiscalLocalService::configureDraft(int64_t ambiente, bool enabled, int64_t nextNumber,
                                        const std::string& operatorId, int64_t serie, const std::string& uf) const {
  // " sp " becomes "SP"; only two ASCII letters pass, so "s1" and "Ç" fail.
  const std::string state = text::toUpper(text::trim(uf));
  const bool ufOk = state.size() == 2 && state[0] >= 'A' && state[0] <= 'Z' && state[1] >= 'A' && state[1] <= 'Z';
  if (!ufOk || serie < 0 || nextNumber < 1 || (ambiente != 1 && ambiente != 2))
    throwInput("Configuração fiscal inválida.");

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "settings.manage", &tx);
  // MAX gives null when the series and environment hold no numbered entry, and then any next
  // number from 1 passes.
  const Json maximum = tx.queryValue(
      "SELECT MAX(numero) AS maximum FROM fiscal_queue WHERE numero IS NOT NULL AND ambiente=? AND serie=?",
      {ambiente, serie});
  // Equality counts as taken: with 57 reserved, 57 is refused and 58 is accepted.
  if (!maximum.is_null() && maximum.get<int64_t>() >= nextNumber)
    throwState("Próximo número precisa ser maior que o maior número já reservado nesta série/ambiente.");
  // A number voided at the authority can never be issued: the next NFC-e would be refused.
  if (tx.queryOne("SELECT 1 FROM fiscal_inutilizacoes WHERE status=? AND serie=? AND ambiente=? "
                  "AND ? BETWEEN numero_inicial AND numero_final LIMIT 1",
                  {std::string(status_words::kVoidingDone), serie, ambiente, nextNumber}))
    throwState("Próximo número está em faixa inutilizada nesta série/ambiente.");
  // The fixed id 1 keeps a single row.
  tx.run(
      "INSERT OR REPLACE INTO fiscal_settings(id, uf, ambiente, serie, next_number, enabled, updated_at) "
      "VALUES (1, ?, ?, ?, ?, ?, ?)",
      {state, ambiente, serie, nextNumber, enabled ? 1 : 0, _store._now()});
  tx.commit();
}

}  // namespace velmora
