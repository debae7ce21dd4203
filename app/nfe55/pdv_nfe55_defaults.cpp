/*
 * Reads, validates and saves the company's NF-e 55 defaults, with each field kept as its own
 * settings row under the company_nfe55_ prefix. `read` gathers the non-empty rows. When a counter
 * row exists for the company's CNPJ digits, environment and series, `read` replaces numero_inicial
 * with that row's next number. `save` trims the input and runs `validate`, then in one transaction
 * checks the operator's settings.manage permission, refuses a numero_inicial that differs from an
 * existing counter row, and writes all thirteen rows. `_counter` creates the counter table before
 * either method queries it.
 */
#include "app/nfe55/pdv_nfe55_defaults.h"

#include <algorithm>
#include <optional>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

constexpr const char* kPrefix = "company_nfe55_";

// Returns a member as text: missing or null gives an empty string, and a non-string is dumped, so
// the integer 8 becomes "8". This lets integer counter values be compared and returned as text.
std::string field(const Json& record, const std::string& key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::string();
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A whole number written in decimal digits (an optional minus sign), or nothing.
std::optional<int64_t> wholeNumber(const std::string& value) {
  // At most eighteen digits keeps every match inside int64 range, so stoll cannot overflow. For
  // example, " 12 " trims to 12, while "1a" gives nothing.
  static const std::regex pattern("^-?[0-9]{1,18}$");
  const std::string t = text::trim(value);
  if (!std::regex_match(t, pattern)) return std::nullopt;
  return std::stoll(t);
}

}  // namespace

const std::vector<std::string>& PdvNfe55Defaults::fields() {
  static const std::vector<std::string> all = {
      "natureza", "serie",  "numero_inicial", "ambiente", "pagamento", "indicador_ie", "consumidor_final",
      "cfop",     "origem", "csosn",          "pis",      "cofins",    "unidade"};
  return all;
}

// The statement uses IF NOT EXISTS, so repeated calls are harmless.
void PdvNfe55Defaults::_counter(sqlite::Executor& db) { db.exec(kCounterTable); }

std::string PdvNfe55Defaults::companyDigits() {
  // Only the first company row is read. With no company the digits are empty, and that empty text
  // becomes the counter key.
  auto row = _store.database().queryOne("SELECT cnpj FROM company LIMIT 1");
  return row ? text::digitsOnly(field(*row, "cnpj")) : std::string();
}

Json PdvNfe55Defaults::read() {
  Json record = Json::object();
  auto& db = _store.database();
  for (const std::string& name : fields()) {
    auto row = db.queryOne("SELECT value FROM settings WHERE key=?", {kPrefix + name});
    if (!row) continue;
    const std::string value = field(*row, "value");
    // A field saved blank is skipped here, so it reads as absent.
    if (!value.empty()) record[name] = value;
  }
  // An unconfigured company gets {} without the counter table being created.
  if (record.empty()) return record;
  _counter(db);
  const auto serie = wholeNumber(field(record, "serie"));
  // The counter lookup needs a numeric series and an environment; otherwise the stored
  // numero_inicial stands.
  if (serie && record.contains("ambiente")) {
    auto counter =
        db.queryOne("SELECT next_number FROM pdv_nfe55_counter WHERE company_cnpj=? AND ambiente=? AND serie=?",
                    {companyDigits(), field(record, "ambiente"), *serie});
    if (counter) record["numero_inicial"] = field(*counter, "next_number");
  }
  return record;
}

void PdvNfe55Defaults::validate(const Json& record) {
  const std::string natureza = text::trim(field(record, "natureza"));
  // Counts characters, not bytes: 59 'a' plus "ç" is 60 and passes.
  const int length = text::charCount(natureza);
  if (length < 1 || length > 60) throwInput("Preencha a natureza da operação NF-e 55 (até 60 caracteres).");

  const auto serie = wholeNumber(field(record, "serie"));
  const auto numero = wholeNumber(field(record, "numero_inicial"));
  // The series must be 0 to 899 and the number 1 to 999,999,999. Non-numeric text fails through
  // wholeNumber.
  if (!serie || *serie < 0 || *serie > 899 || !numero || *numero < 1 || *numero > 999'999'999)
    throwInput("Informe a série própria e o próximo número válido da NF-e 55.");

  const std::string ambiente = field(record, "ambiente");
  // The match is exact and case-sensitive, so "Producao" fails.
  if (ambiente != "homologacao" && ambiente != "producao") throwInput("Ambiente NF-e 55 inválido.");

  const std::string pagamento = field(record, "pagamento");
  static const std::vector<std::string> payments = {"01", "03", "04", "17", "90", "99"};
  if (std::find(payments.begin(), payments.end(), pagamento) == payments.end())
    throwInput("Pagamento padrão NF-e 55 inválido.");

  const std::string ie = field(record, "indicador_ie");
  const std::string consumer = field(record, "consumidor_final");
  if ((ie != "1" && ie != "2" && ie != "9") || (consumer != "sim" && consumer != "nao"))
    throwInput("Indicador IE/consumidor final inválido.");

  struct TaxRule {
    const char* key;
    const char* pattern;
    const char* label;
  };
  static const TaxRule rules[] = {
      {"cfop", "^[567][0-9]{3}$", "CFOP de saída (4 dígitos)"},
      {"origem", "^[0-8]$", "Origem fiscal (0 a 8)"},
      {"csosn", "^[0-9]{3}$", "CSOSN (3 dígitos)"},
      {"pis", "^[0-9]{2}$", "CST PIS (2 dígitos)"},
      {"cofins", "^[0-9]{2}$", "CST COFINS (2 dígitos)"},
      {"unidade", "^[A-Z0-9]{1,6}$", "Unidade fiscal"},
  };
  // Rules run in order and the first mismatch throws. An empty value skips its rule, so these six
  // codes are optional. Values are upper-cased before matching, so "kg" passes the unidade
  // pattern.
  for (const TaxRule& rule : rules) {
    const std::string value = text::toUpper(text::trim(field(record, rule.key)));
    if (!value.empty() && !std::regex_match(value, std::regex(rule.pattern)))
      throwInput(std::string("Revise ") + rule.label + " da NF-e 55.");
  }
}

void PdvNfe55Defaults::save(const Json& values, const std::string& operatorId) {
  Json record = Json::object();
  for (const std::string& name : fields()) {
    std::string value = text::trim(field(values, name));
    // Upper-casing here makes the stored unit match what validate accepted.
    if (name == "unidade") value = text::toUpper(value);
    // Every field gets a value, even an empty one, so all thirteen rows are written each time.
    record[name] = value;
  }
  validate(record);
  const std::string cnpj = companyDigits();
  auto& db = _store.database();
  // Created before the transaction so the lookup inside it finds the table.
  _counter(db);

  sqlite::Transaction tx(db);
  // A missing permission throws before any write, leaving settings unchanged.
  _store.requirePermission(operatorId, "settings.manage", &tx);
  auto counter =
      tx.queryOne("SELECT next_number FROM pdv_nfe55_counter WHERE company_cnpj=? AND ambiente=? AND serie=?",
                  {cnpj, field(record, "ambiente"), *wholeNumber(field(record, "serie"))});
  if (counter) {
    const Json& next = (*counter)["next_number"];
    // With counter 8, a request of 20 throws and a request of 8 passes.
    if (!next.is_number_integer() || next.get<int64_t>() != *wholeNumber(field(record, "numero_inicial")))
      throwInput("Já existem notas nesta série/ambiente. O próximo número é " + field(*counter, "next_number") +
                 " e não pode ser editado manualmente.");
  }
  for (const std::string& name : fields())
    tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kPrefix + name, field(record, name)});
  // Settings are written only after every check has passed.
  tx.commit();
}

}  // namespace velmora
