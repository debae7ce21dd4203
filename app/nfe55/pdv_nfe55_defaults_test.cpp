/*
 * Exercises PdvNfe55Defaults on a staffed test store. The tests cover each validation message,
 * saving all thirteen fields trimmed while reading back only the non-empty ones, refusals that
 * store nothing, and the counter taking over numero_inicial for a used series and environment.
 * `failure` turns an action into its error message, or "(ok)" when nothing is thrown, so every
 * expectation compares text.
 */
#include "app/nfe55/pdv_nfe55_defaults.h"

#include <gtest/gtest.h>

#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// A record that passes every rule. The spaces around natureza and the lowercase unidade check that
// save trims and upper-cases.
Json values() {
  return Json{{"natureza", " Venda de mercadoria "},
              {"serie", "1"},
              {"numero_inicial", "8"},
              {"ambiente", "producao"},
              {"pagamento", "90"},
              {"indicador_ie", "9"},
              {"consumidor_final", "sim"},
              {"cfop", "5102"},
              {"origem", "0"},
              {"csosn", "102"},
              {"pis", "49"},
              {"cofins", "49"},
              {"unidade", " kg "}};
}
// Takes the record by value, so chained calls build variants without changing the base record.
Json with(Json record, const std::string& key, const std::string& value) {
  record[key] = value;
  return record;
}

class Nfe55DefaultsTest : public store_testing::StaffedStoreTest {
 protected:
  PdvNfe55Defaults defaults() { return PdvNfe55Defaults(store()); }
  // An empty actor means admin, who is expected to hold settings.manage.
  std::string save(const Json& record, const std::string& actor = "") {
    return failure([&] { defaults().save(record, actor.empty() ? admin : actor); });
  }
  int64_t storedRows() {
    return store()
        .database()
        .queryValue("SELECT COUNT(*) FROM settings WHERE key LIKE 'company_nfe55_%'")
        .get<int64_t>();
  }
  // Inserts a counter row for the test company's CNPJ, as if notes had already been issued in that
  // series and environment.
  void counter(const std::string& ambiente, int64_t serie, int64_t next) {
    PdvNfe55Defaults::_counter(store().database());
    store().database().run("INSERT INTO pdv_nfe55_counter VALUES (?, ?, ?, ?)",
                           {store_testing::kWindowCnpj, ambiente, serie, next});
  }
};

TEST_F(Nfe55DefaultsTest, ValidationRulesInOrder) {
  const std::string serieText = "Informe a série própria e o próximo número válido da NF-e 55.";
  const std::string indicator = "Indicador IE/consumidor final inválido.";
  struct Case {
    Json record;
    std::string expected;
  };
  // Each case expects the message of the first rule it breaks. Boundaries: 61 characters fails and
  // 60 passes, series 0 passes and 900 fails. Blank optional tax codes pass.
  const std::vector<Case> cases = {
      {Json::object(), "Preencha a natureza da operação NF-e 55 (até 60 caracteres)."},
      {with(values(), "natureza", "   "), "Preencha a natureza da operação NF-e 55 (até 60 caracteres)."},
      {with(values(), "natureza", std::string(61, 'a')),
       "Preencha a natureza da operação NF-e 55 (até 60 caracteres)."},
      {with(values(), "natureza", std::string(59, 'a') + "ç"), "(ok)"},
      {with(values(), "serie", "900"), serieText},
      {with(values(), "serie", "0"), "(ok)"},
      {with(values(), "serie", "1a"), serieText},
      {with(values(), "numero_inicial", "0"), serieText},
      {with(values(), "numero_inicial", "1000000000"), serieText},
      {with(values(), "ambiente", "Producao"), "Ambiente NF-e 55 inválido."},
      {with(values(), "pagamento", "15"), "Pagamento padrão NF-e 55 inválido."},
      {with(values(), "indicador_ie", "3"), indicator},
      {with(values(), "consumidor_final", "Sim"), indicator},
      {with(values(), "cfop", "1102"), "Revise CFOP de saída (4 dígitos) da NF-e 55."},
      {with(values(), "origem", "9"), "Revise Origem fiscal (0 a 8) da NF-e 55."},
      {with(values(), "csosn", "12"), "Revise CSOSN (3 dígitos) da NF-e 55."},
      {with(values(), "pis", "1"), "Revise CST PIS (2 dígitos) da NF-e 55."},
      {with(values(), "cofins", "abc"), "Revise CST COFINS (2 dígitos) da NF-e 55."},
      {with(values(), "unidade", "ABCD1234"), "Revise Unidade fiscal da NF-e 55."},
      {with(with(with(values(), "cfop", ""), "unidade", ""), "pis", ""), "(ok)"},
      // The first failing rule wins.
      {with(with(values(), "ambiente", "x"), "cfop", "1"), "Ambiente NF-e 55 inválido."},
  };
  // The dumped record labels any failing case.
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { PdvNfe55Defaults::validate(c.record); }), c.expected) << c.record.dump();
}

TEST_F(Nfe55DefaultsTest, SavesAllThirteenTrimmedAndReadsTheNonEmptyOnes) {
  // Before any save, the company has no defaults.
  EXPECT_EQ(defaults().read(), Json::object());
  // pis is blank and cofins is missing; both still become empty rows, so 13 rows are stored.
  Json typed = with(values(), "pis", "");
  typed.erase("cofins");
  ASSERT_EQ(save(typed), "(ok)");
  EXPECT_EQ(storedRows(), 13);
  Json read = defaults().read();
  EXPECT_EQ(read["natureza"], "Venda de mercadoria");
  EXPECT_EQ(read["unidade"], "KG");
  EXPECT_FALSE(read.contains("pis"));
  EXPECT_FALSE(read.contains("cofins"));
  // Series 1 has no counter row yet, so the stored 8 is returned.
  EXPECT_EQ(read["numero_inicial"], "8");
  EXPECT_EQ(store().database().queryValue("SELECT value FROM settings WHERE key='company_nfe55_pis'"), "");
}

TEST_F(Nfe55DefaultsTest, RefusalsWriteNothing) {
  EXPECT_EQ(save(with(values(), "serie", "x")), "Informe a série própria e o próximo número válido da NF-e 55.");
  // The cashier's refusal must carry exactly the message of the permission check itself.
  EXPECT_EQ(save(values(), cashier), failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  // Neither refusal left a row behind.
  EXPECT_EQ(storedRows(), 0);
}

TEST_F(Nfe55DefaultsTest, TheCounterOwnsTheNextNumberOfAUsedSeries) {
  ASSERT_EQ(save(with(values(), "numero_inicial", "1")), "(ok)");
  // Next number 8 for producao, series 1.
  counter("producao", 1, 8);
  EXPECT_EQ(defaults().read()["numero_inicial"], "8");
  EXPECT_EQ(save(with(values(), "numero_inicial", "20")),
            "Já existem notas nesta série/ambiente. O próximo número é 8 e não pode ser editado manualmente.");
  // The refused save left the stored value at 1.
  EXPECT_EQ(store().database().queryValue("SELECT value FROM settings WHERE key='company_nfe55_numero_inicial'"), "1");
  EXPECT_EQ(save(with(values(), "numero_inicial", "8")), "(ok)");
  // Another series, or the other environment, starts where the operator says.
  EXPECT_EQ(save(with(with(values(), "serie", "2"), "numero_inicial", "20")), "(ok)");
  // Series 2 has no counter row, so the operator's 20 is returned.
  EXPECT_EQ(defaults().read()["numero_inicial"], "20");
  EXPECT_EQ(save(with(with(values(), "ambiente", "homologacao"), "numero_inicial", "3")), "(ok)");
  // Homologacao with series 1 has no counter row either, so 3 is accepted.
  EXPECT_EQ(defaults().read()["numero_inicial"], "3");
}

}  // namespace
}  // namespace velmora
