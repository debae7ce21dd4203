#include "app/store/pdv_client_fiscal_data.h"

#include <gtest/gtest.h>

#include "app/store/store_testing.h"

using namespace velmora;
using namespace velmora::store_testing;

namespace {

TEST(ClientFiscalFirst, TakesTheFirstValueThatIsPresent) {
  struct Case {
    Json record;
    std::vector<std::string> keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"a", "null"}, {"b", "  "}, {"c", " x "}}, {"a", "b", "c"}, "x"},
      {{{"a", nullptr}, {"c", "y"}}, {"z", "a", "c"}, "y"},
      {{{"a", 3550308}}, {"a"}, "3550308"},
      {{{"a", 3550308.0}}, {"a"}, "3550308"},
      {{{"a", 12.5}}, {"a"}, "12.5"},
      {{{"a", 1e20}}, {"a"}, "100000000000000000000"},
      {{{"a", true}}, {"a"}, "true"},
      {{{"a", " null "}}, {"a"}, ""},
      {{{"a", "x"}}, {}, ""},
      {Json::array({"a"}), {"a"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PdvClientFiscalData::first(c.record, c.keys), c.expected) << c.record;
}

TEST(ClientFiscalExtract, ReadsSynonymsAndShapesTheValues) {
  struct Case {
    Json record;
    std::string key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"cep", "01.310-100"}}, "cep", "01310100"},
      {{{"postal_code", "0131010"}}, "cep", ""},
      {{{"uf", "sp"}}, "uf", "SP"},
      {{{"estado", "São Paulo"}}, "uf", ""},
      {{{"ibge", "3550-308"}}, "ibge", ""},
      {{{"cMun", 3550308}}, "ibge", "3550308"},
      {{{"codigo_municipio", 3550308.0}}, "ibge", "3550308"},
      {{{"rua", " Av. Paulista "}}, "logradouro", "Av. Paulista"},
      {{{"xMun", "Campinas"}, {"cidade", "null"}}, "cidade", "Campinas"},
      {{{"ie", "123"}, {"ind_ie", 9}}, "indicador_ie", "9"},
      {{{"telefone", "11 9999"}}, "phone", "11 9999"},
      // The nested address only counts when no synonym is present at the top level.
      {{{"endereco", {{"bairro", "Centro"}}}}, "bairro", "Centro"},
      {{{"neighborhood", "Sé"}, {"endereco", {{"bairro", "Centro"}}}}, "bairro", "Sé"},
      {{{"bairro", "  "}, {"endereco", {{"bairro", "Centro"}}}}, "bairro", "Centro"},
      {{{"endereco", "Rua A"}}, "logradouro", ""},
      {{{"endereco", {{"cep", "01310-100"}, {"uf", "rj"}}}}, "uf", "RJ"},
  };
  for (const auto& c : cases) {
    Json out = PdvClientFiscalData::extract(c.record);
    EXPECT_EQ(out[c.key], c.expected) << c.record;
  }
  Json all = PdvClientFiscalData::extract(Json::object());
  std::vector<std::string> keys;
  for (auto& [key, value] : all.items()) {
    keys.push_back(key);
    EXPECT_EQ(value, "");
  }
  EXPECT_EQ(keys, PdvClientFiscalData::fiscalKeys());
  EXPECT_EQ(keys.size(), 12u);
}

class ClientLookup : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto& db = store().database();
    db.run(
        "INSERT INTO clients(id, name, document, phone) VALUES "
        "('c1', 'Ana', '12345678901', '111'), ('c2', 'Bia', '99999999999', ''), "
        "('c3', 'Caio', '99999999999', ''), ('c4', 'Dora', '', ''), ('c5', 'Eva', '123.456.789-09', '')");
    PdvClientFiscalData::ensure(db);
    db.run(
        "INSERT INTO pdv_client_fiscal_data(client_id, fiscal_json, updated_at, manual_override) "
        "VALUES ('c1', ?, 'x', 1)",
        {Json{{"cidade", "Santos"}, {"phone", "222"}, {"name", "Outra"}}.dump()});
  }
};

TEST_F(ClientLookup, ByIdOrByTheOneClientWithTheDocument) {
  const Json ana = {{"cidade", "Santos"},        {"phone", "111"}, {"name", "Ana"}, {"id", "c1"},
                    {"document", "12345678901"}, {"active", 1}};
  struct Case {
    PdvClientFiscalData::LookupQuery query;
    Json expected;
  };
  const std::vector<Case> cases = {
      {{.clientId = "c1"}, ana},
      {{.clientId = " c1 ", .document = "99999999999"}, ana},
      {{.document = "123.456.789-01"}, ana},
      {{.document = "999.999.999-99"}, Json::object()},  // two clients share it
      {{.document = "12345678909"}, Json::object()},     // stored with punctuation
      {{.document = "sem documento"}, Json::object()},   // no digit at all
      {{.clientId = "nenhum", .document = "12345678901"}, Json::object()},
      {{}, Json::object()},
      {{.clientId = "c4"}, {{"id", "c4"}, {"name", "Dora"}, {"document", ""}, {"phone", ""}, {"active", 1}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PdvClientFiscalData::lookup(store().database(), c.query), c.expected)
        << c.query.clientId << "/" << c.query.document;
}

TEST_F(ClientLookup, EnsureAddsTheOverrideFlagToAnOlderTable) {
  auto& db = store().database();
  db.exec("DROP TABLE pdv_client_fiscal_data");
  db.exec(
      "CREATE TABLE pdv_client_fiscal_data (client_id TEXT PRIMARY KEY, fiscal_json TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)");
  db.run("INSERT INTO pdv_client_fiscal_data VALUES ('c2', '{\"uf\":\"SP\"}', 'x')");
  PdvClientFiscalData::ensure(db);
  PdvClientFiscalData::ensure(db);
  EXPECT_EQ(db.queryValue("SELECT manual_override FROM pdv_client_fiscal_data WHERE client_id='c2'"), 0);
  EXPECT_EQ(PdvClientFiscalData::lookup(store().database(), {.clientId = "c2"})["uf"], "SP");
}

}  // namespace
