#pragma once
// PdvNfe55Defaults: the company's NF-e model 55 defaults (operation nature, series and
// next number, environment, default payment, recipient IE indicator and final consumer,
// six item tax codes), kept as thirteen company preferences `company_nfe55_<field>`.
// A field never saved is absent: an unconfigured company has an empty record. Once the
// NF-e 55 counter has a row for the company, environment and series, `read` shows its
// next number and `save` refuses any other.
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;
namespace sqlite {
class Executor;
}

class PdvNfe55Defaults {
 public:
  // The counter of NF-e 55 numbers by company (CNPJ digits), environment and series; the
  // one creation statement of the table.
  static constexpr const char* kCounterTable =
      "CREATE TABLE IF NOT EXISTS pdv_nfe55_counter (company_cnpj TEXT NOT NULL, ambiente TEXT NOT NULL, "
      "serie INTEGER NOT NULL, next_number INTEGER NOT NULL, PRIMARY KEY(company_cnpj, ambiente, serie))";

  explicit PdvNfe55Defaults(LocalStore& store) : _store(store) {}

  // natureza, serie, numero_inicial, ambiente, pagamento, indicador_ie, consumidor_final,
  // cfop, origem, csosn, pis, cofins, unidade.
  static const std::vector<std::string>& fields();

  // The stored non-empty fields ({field: text}); numero_inicial from the counter when the
  // series already has one.
  Json read();
  // Input error with the first rule's message that `record` ({field: text}) breaks.
  static void validate(const Json& record);
  // Validates and stores all thirteen values (trimmed, `unidade` upper-cased) in one
  // transaction with the permission check and the counter comparison.
  void save(const Json& values, const std::string& operatorId);

  // Creates the counter table when missing.
  static void _counter(sqlite::Executor& db);

 private:
  std::string companyDigits();
  LocalStore& _store;
};

}  // namespace velmora
