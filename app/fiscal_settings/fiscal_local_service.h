#pragma once
// FiscalLocalService: the company's NFC-e settings, the one `fiscal_settings` row (state,
// environment, series, next number to reserve, emission switched on). It is the only
// writer of the whole row; the NFC-e emission advances `next_number` alone.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class FiscalLocalService {
 public:
  explicit FiscalLocalService(LocalStore& store) : _store(store) {}

  // The row ({column: value}), or nothing; needs settings.manage (checked before reading).
  std::optional<Json> configuration(const std::string& operatorId) const;

  // Writes the whole row. The UF is trimmed and upper-cased; UF, series, next number and
  // environment are checked before the database is touched ("Configuração fiscal
  // inválida."). Then, in one transaction: settings.manage, and the next number must lie
  // above every number the fiscal queue reserved in that series and environment and
  // outside every range voided ("inutilizada") in them. A refusal leaves the row as it was.
  void configureDraft(int64_t ambiente, bool enabled, int64_t nextNumber, const std::string& operatorId, int64_t serie,
                      const std::string& uf) const;

 private:
  LocalStore& _store;
};

}  // namespace velmora
