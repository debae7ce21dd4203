/*
 * Tests the fiscal-record operations case by case. `first` is checked for its choice of value and
 * its number format, and `extract` for synonyms and value shapes. `lookup` is tried by id and by
 * document, and `ensure` on an older table. `store` is merged against records entered by hand and
 * records written by the ERP. `saveComplete` is checked for its refusals before and inside the
 * transaction, and the pdvctl clients command goes through the same operations. Fixtures insert
 * rows with plain SQL so each case starts from a known state. `clientTables` reads both tables on
 * a separate read-only connection, so that "nothing written" becomes a comparison of two texts.
 */
#include "app/store/pdv_client_fiscal_data.h"

#include <gtest/gtest.h>

#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

TEST(ClientFiscalFirst, TakesTheFirstValueThatIsPresent) {
  struct Case {
    Json record;
    std::vector<std::string> keys;
    std::string expected;
  };
  // "null" and blank text count as absent, so the search moves on to the next key. Numbers print
  // in plain decimal: 3550308.0 prints as "3550308" and 1e20 as 21 digits. A record that is an
  // array gives empty text.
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
  // Each case reads a single key of the result: the digit and length rules of cep, uf and ibge,
  // the synonyms, and the fallback to `endereco`.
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
  // An empty input still yields all 12 keys as empty text, in the order of `fiscalKeys`.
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
    // c2 and c3 share a document, so looking it up is ambiguous. c5 is stored with punctuation,
    // and c4 has no fiscal record.
    db.run(
        "INSERT INTO clients(id, name, document, phone) VALUES "
        "('c1', 'Ana', '12345678901', '111'), ('c2', 'Bia', '99999999999', ''), "
        "('c3', 'Caio', '99999999999', ''), ('c4', 'Dora', '', ''), ('c5', 'Eva', '123.456.789-09', '')");
    PdvClientFiscalData::ensure(db);
    // c1's record also holds a phone and a name, which the row's columns must replace in the
    // lookup result.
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
  // The first cases all resolve to c1: by id, by a trimmed id that wins over a document, and by
  // digits taken from a punctuated document. The rest are the ambiguous, punctuated-in-storage and
  // digitless documents, an unknown id that wins over a valid document, and an empty query.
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
  // This row is written without manual_override, as rows were before the column existed.
  db.run("INSERT INTO pdv_client_fiscal_data VALUES ('c2', '{\"uf\":\"SP\"}', 'x')");
  PdvClientFiscalData::ensure(db);
  // The second call finds the column and returns before altering the table.
  PdvClientFiscalData::ensure(db);
  // The column's default fills 0 into the row that was already there.
  EXPECT_EQ(db.queryValue("SELECT manual_override FROM pdv_client_fiscal_data WHERE client_id='c2'"), 0);
  EXPECT_EQ(PdvClientFiscalData::lookup(store().database(), {.clientId = "c2"})["uf"], "SP");
}

// What the client saves may write, read through a connection of its own on the file: the
// client rows and the fiscal table (or "-" while the table does not exist).
std::string clientTables(const std::filesystem::path& file) {
  auto db = sqlite::Database::open(file, sqlite::Database::Mode::ReadOnly);
  std::string out = Json(db->query("SELECT * FROM clients ORDER BY id")).dump();
  // "-" marks the table as absent, so a refusal can be shown not to have created it.
  if (!db->queryOne("SELECT 1 FROM sqlite_master WHERE name='pdv_client_fiscal_data'")) return out + "\n-";
  return out + "\n" + Json(db->query("SELECT * FROM pdv_client_fiscal_data ORDER BY client_id")).dump();
}

class ClientStoreMerge : public SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    PdvClientFiscalData::ensure(store().database());
  }
  // Runs `store` on its own transaction, as the ERP import does.
  bool merge(const std::string& clientId, const Json& record) {
    sqlite::Transaction tx(store().database());
    // A fixed time is passed in, so `updated_at` can be compared exactly.
    const bool address = PdvClientFiscalData::store(tx, clientId, record, "2026-03-01T10:00:00.000Z");
    tx.commit();
    return address;
  }
  std::optional<Json> row(const std::string& clientId) {
    return store().database().queryOne(
        "SELECT fiscal_json, manual_override, updated_at FROM pdv_client_fiscal_data WHERE client_id=?", {clientId});
  }
  void stored(const std::string& clientId, const Json& record, int manual) {
    store().database().run(
        "INSERT INTO pdv_client_fiscal_data(client_id, fiscal_json, updated_at, manual_override) VALUES (?, ?, 'x', ?)",
        {clientId, record.dump(), manual});
  }
};

TEST_F(ClientStoreMerge, HandEnteredValuesStayAndOnlyEmptyFieldsFill) {
  struct Case {
    std::string name;
    std::optional<Json> before;  // {record, manual}
    Json incoming;
    bool address;
    Json after;
    int manual;
  };
  // Case 1: cep is kept because the record is manual and its value non-blank, while numero "" and
  // cidade " " are filled. Case 2: cidade comes in through "municipio" and replaces the ERP value,
  // while uf "" is empty and "SP" stays. Case 5: "rj" becomes "RJ", but the manual "SP" stays and
  // the result is still true.
  const std::vector<Case> cases = {
      {"manual record: cep kept, empty numero filled",
       Json{{"record", {{"cep", "01310100"}, {"numero", ""}, {"cidade", " "}}}, {"manual", 1}},
       {{"cep", "20040-002"}, {"numero", "100"}, {"cidade", "Rio"}},
       true,
       {{"cep", "01310100"}, {"numero", "100"}, {"cidade", "Rio"}},
       1},
      {"ERP record: every value sent replaces, the others stay",
       Json{{"record", {{"cidade", "Santos"}, {"uf", "SP"}, {"email", "a@x.com"}}}, {"manual", 0}},
       {{"municipio", "Campinas"}, {"bairro", "Centro"}, {"uf", ""}},
       true,
       {{"cidade", "Campinas"}, {"uf", "SP"}, {"email", "a@x.com"}, {"bairro", "Centro"}},
       0},
      {"only email: written, no address", std::nullopt, {{"email", "ana@x.com"}}, false, {{"email", "ana@x.com"}}, 0},
      {"complemento, IE and phone are no address either",
       std::nullopt,
       {{"complemento", "Sala 2"}, {"ie", "123"}, {"ind_ie", 9}, {"telefone", "11 5555"}},
       false,
       {{"complemento", "Sala 2"}, {"inscricao_estadual", "123"}, {"indicador_ie", "9"}, {"phone", "11 5555"}},
       0},
      {"an address already entered by hand still counts",
       Json{{"record", {{"uf", "SP"}}}, {"manual", 1}},
       {{"uf", "rj"}},
       true,
       {{"uf", "SP"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting between cases lets each start with only its own stored record.
    store().database().exec("DELETE FROM pdv_client_fiscal_data");
    if (c.before) stored("c1", (*c.before)["record"], (*c.before)["manual"]);
    EXPECT_EQ(merge("c1", c.incoming), c.address);
    auto after = row("c1");
    ASSERT_TRUE(after);
    EXPECT_EQ(Json::parse((*after)["fiscal_json"].get<std::string>()), c.after);
    EXPECT_EQ((*after)["manual_override"], c.manual);
    EXPECT_EQ((*after)["updated_at"], "2026-03-01T10:00:00.000Z");
  }
}

TEST_F(ClientStoreMerge, NothingToStoreWritesNothing) {
  stored("c1", {{"cidade", "Santos"}}, 0);
  const std::string before = clientTables(dbFile());
  // Values that `extract` empties (a 7-digit cep, a state's full name) count as absent.
  EXPECT_FALSE(merge("c1", {{"cep", "0131010"}, {"estado", "São Paulo"}, {"nome", "Ana"}}));
  EXPECT_FALSE(merge("c2", Json::object()));
  EXPECT_FALSE(merge("", {{"cidade", "Rio"}}));
  EXPECT_EQ(clientTables(dbFile()), before);
  // `updated_at` still holds the fixture's text, so the rejected merges did not even rewrite the
  // row.
  EXPECT_EQ(value("SELECT updated_at FROM pdv_client_fiscal_data WHERE client_id='c1'"), "x");
}

TEST_F(ClientStoreMerge, AStoredRecordThatIsNoObjectFailsTheImport) {
  // manual_override is omitted and takes its default of 0, so the record counts as the ERP's.
  store().database().run(
      "INSERT INTO pdv_client_fiscal_data(client_id, fiscal_json, updated_at) VALUES ('c1', '[1]', 'x')");
  EXPECT_EQ(failure([&] { merge("c1", {{"cidade", "Rio"}}); }), "Dados fiscais gravados do cliente c1 inválidos.");
  // The failing merge throws before `commit`, and the stored text is left unchanged.
  EXPECT_EQ(value("SELECT fiscal_json FROM pdv_client_fiscal_data"), "[1]");
}

class ClientSave : public SalesStoreTest {
 protected:
  std::string save(const Json& values, const std::string& op, PdvClientFiscalData::SaveOptions options = {}) {
    return PdvClientFiscalData::saveComplete(store(), values, op, options);
  }
  static Json form(const std::string& name, const std::string& document) {
    return {{"name", name}, {"document", document}, {"phone", ""}};
  }
};

TEST_F(ClientSave, NewClientStoresDigitsAndTheWholeRecordEnteredByHand) {
  // "id" and "contato" are not among the keys read, so they change nothing.
  const Json values = {{"name", "  Ana Souza "},     {"document", "123.456.789-09"},
                       {"phone", " 11 98888-7777 "}, {"logradouro", " Av. Paulista "},
                       {"cep", "01310100"},          {"uf", "SP"},
                       {"email", "ana@x.com"},       {"id", "ignorado"},
                       {"contato", "ignorado"}};
  const std::string id = save(values, admin);
  // A UUID's text has 36 characters, and position 14 holds its version digit.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  auto client = store().database().queryOne("SELECT * FROM clients WHERE id=?", {id});
  ASSERT_TRUE(client);
  // The row keeps the phone exactly as given, while the record stores it trimmed.
  EXPECT_EQ(*client, (Json{{"id", id},
                           {"name", "Ana Souza"},
                           {"document", "12345678909"},
                           {"phone", " 11 98888-7777 "},
                           {"active", 1}}));
  auto fiscal = store().database().queryOne("SELECT * FROM pdv_client_fiscal_data WHERE client_id=?", {id});
  ASSERT_TRUE(fiscal);
  const Json record = Json::parse((*fiscal)["fiscal_json"].get<std::string>());
  EXPECT_EQ(record, (Json{{"logradouro", "Av. Paulista"},
                          {"numero", ""},
                          {"complemento", ""},
                          {"bairro", ""},
                          {"cidade", ""},
                          {"uf", "SP"},
                          {"cep", "01310100"},
                          {"ibge", ""},
                          {"inscricao_estadual", ""},
                          {"indicador_ie", ""},
                          {"email", "ana@x.com"},
                          {"phone", "11 98888-7777"}}));
  EXPECT_EQ((*fiscal)["manual_override"], 1);
  EXPECT_FALSE((*fiscal)["updated_at"].get<std::string>().empty());
  // The cashier's default rights include registering a client.
  EXPECT_NE(save(form("Bia", "11.222.333/0001-81"), cashier), id);
}

TEST_F(ClientSave, EditReplacesTheErpRecordAndKeepsTheId) {
  auto& db = store().database();
  db.run("INSERT INTO clients(id, name, document, phone) VALUES ('c1', 'Ana', '', '1')");
  PdvClientFiscalData::ensure(db);
  // An ERP record (manual 0) with a bairro and a key that is not one of the 12.
  db.run("INSERT INTO pdv_client_fiscal_data VALUES ('c1', '{\"bairro\":\"Centro\",\"rntrc\":\"9\"}', 'x', 0)");
  EXPECT_EQ(save({{"name", "Ana Lima"}, {"document", ""}, {"phone", "2"}, {"cidade", "Rio"}}, admin,
                 {.clientId = "c1", .active = false}),
            "c1");
  EXPECT_EQ(PdvClientFiscalData::lookup(db, {.clientId = "c1"})["active"], 0);
  EXPECT_EQ(value("SELECT name || '|' || phone FROM clients WHERE id='c1'"), "Ana Lima|2");
  const Json record = Json::parse(value("SELECT fiscal_json FROM pdv_client_fiscal_data").get<std::string>());
  // The save replaced the whole record: the extra key is gone, bairro is emptied and only cidade
  // holds a value.
  EXPECT_EQ(record.size(), 12u);
  EXPECT_EQ(record["bairro"], "");
  EXPECT_EQ(record["cidade"], "Rio");
  EXPECT_EQ(value("SELECT manual_override FROM pdv_client_fiscal_data"), 1);
}

// Name and document are refused before the database: the fiscal table is not even made.
TEST_F(ClientSave, RefusesNameAndDocumentBeforeTheDatabase) {
  struct Case {
    Json values;
    std::string error;
  };
  // Case 2 has no name at all and fails on the name before the document is checked.
  // "123.456.789-012" has 12 digits. The byte 0xC3 followed by "t" is not valid UTF-8.
  const std::vector<Case> cases = {
      {form(" \t ", "12345678909"), "Informe o nome."},
      {{{"document", "1"}}, "Informe o nome."},
      {form("Ana", "123.456.789-012"), "CPF/CNPJ inválido."},
      {form("Ana", "1234567890"), "CPF/CNPJ inválido."},
      {form("Ana", "112223330001811"), "CPF/CNPJ inválido."},
      {{{"name", "Ana"}, {"bairro", "Cen\xC3tro"}}, "Texto inválido (UTF-8) em dados fiscais."},
      {{{"name", "An\xFF"}}, "Texto inválido (UTF-8) em nome."},
  };
  const std::string before = clientTables(dbFile());
  for (const auto& c : cases) {
    // `kind` starts as State, so the expectation that it is Input shows the refusal set it.
    AppError::Kind kind = AppError::Kind::State;
    EXPECT_EQ(failure([&] { save(c.values, admin); }, &kind), c.error) << c.values;
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  EXPECT_EQ(clientTables(dbFile()), before);
  // The fiscal table did not exist before the refusals and still does not.
  EXPECT_TRUE(before.ends_with("\n-"));
}

// Refusals inside the transaction leave both tables as they were.
TEST_F(ClientSave, RefusalsInTheTransactionWriteNothing) {
  auto& db = store().database();
  // A client without a document whose name, once normalized, matches the one refused below.
  db.run("INSERT INTO clients(id, name, document, phone) VALUES ('c1', 'João Sem Documento', '', '')");
  // This first save creates the fiscal table and a client holding the CNPJ that is refused below.
  save(form("Padaria Central", "11222333000181"), admin);
  db.run(
      "INSERT INTO operators(id, name, login, salt, password_hash, role, active) "
      "VALUES ('op-off', 'Ex', 'ex', '-', '-', 'admin', 0)");
  // Withdraws the cashier's clients.create permission, which is granted by default.
  db.run(
      "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) "
      "VALUES (?, 'clients.create', 0, 'x')",
      {cashier});
  struct Case {
    Json values;
    std::string op;
    std::optional<std::string> clientId;
    std::string error;
  };
  // Each case is refused by a different step: a client that does not exist on update, a denied
  // permission for create or edit, an operator that is inactive or does not exist, a matching name
  // without a document, and a CNPJ already held.
  const std::vector<Case> cases = {
      {form("Nova", ""), admin, "sumiu", "Cliente não encontrado."},
      {form("Nova", ""), cashier, std::nullopt, "Acesso negado: Cadastrar clientes."},
      {form("Nova", ""), cashier, "c1", "Acesso negado: Editar clientes."},
      {form("Nova", ""), "op-off", std::nullopt, "Operador inativo ou não encontrado."},
      {form("Nova", ""), "nenhum", "c1", "Operador inativo ou não encontrado."},
      {form("  JOAO   sem documentó ", ""), admin, std::nullopt,
       "Já existe cliente com este nome e sem identificação suficiente. Confira o cadastro existente ou informe o "
       "CPF/CNPJ correto."},
      {form("Outra", "11.222.333/0001-81"), admin, std::nullopt,
       "CPF/CNPJ já cadastrado: Padaria Central. Utilize o cadastro existente."},
  };
  const std::string before = clientTables(dbFile());
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { save(c.values, c.op, {.clientId = c.clientId}); }), c.error) << c.values;
    // The snapshot is taken after each refusal, so a write left behind by any single case would be
    // caught.
    EXPECT_EQ(clientTables(dbFile()), before) << c.error;
  }
}

// pdvctl's clients command: save and lookup through the same operations.
class ClientsPdvctl : public PdvctlStoreTest {};

TEST_F(ClientsPdvctl, SaveAndLookUp) {
  // Each argument is "key=value". The fiscal keys pass through to the save alongside name,
  // document and phone.
  Json saved = run({"clients", "action=save", "actor=" + admin, "name=Ana Souza", "document=123.456.789-09",
                    "phone=11 5555", "cep=01.310-100", "cidade= São Paulo "});
  ASSERT_EQ(saved["ok"], true) << saved;
  const std::string id = saved["id"];
  EXPECT_EQ(saved["client"]["document"], "12345678909");
  // `saveComplete` does not pass the form through `extract`, so cep keeps its punctuation.
  EXPECT_EQ(saved["client"]["cep"], "01.310-100");  // the form's value, trimmed only
  EXPECT_EQ(saved["client"]["cidade"], "São Paulo");

  // The punctuated document is reduced to digits and matches the digits stored by the save.
  Json found = run({"clients", "action=lookup", "document=123.456.789-09"});
  EXPECT_EQ(found["client"], saved["client"]);
  // The id wins over a document of a single digit.
  EXPECT_EQ(run({"clients", "action=lookup", "id=" + id, "document=1"})["client"]["id"], id);
  EXPECT_EQ(run({"clients", "action=lookup", "id=nenhum"})["client"], Json::object());

  Json edited = run({"clients", "action=save", "actor=" + admin, "id=" + id, "name=Ana Souza Lima",
                     "document=12345678909", "active=0"});
  EXPECT_EQ(edited["id"], id);
  EXPECT_EQ(edited["client"]["active"], 0);
  // The edit sends no cidade, and the record replaced as a whole leaves it empty.
  EXPECT_EQ(edited["client"]["cidade"], "");

  const std::string before = clientTables(dbFile());
  // The document has 12 digits, one more than a CPF.
  EXPECT_EQ(run({"clients", "action=save", "actor=" + admin, "name=Bia", "document=123456789012"}, 1)["error"],
            "CPF/CNPJ inválido.");
  EXPECT_EQ(run({"clients", "action=save", "actor=" + admin, "id=sumiu", "name=Bia"}, 1)["error"],
            "Cliente não encontrado.");
  EXPECT_EQ(run({"clients", "action=save", "actor=" + cashier, "id=" + id, "name=Bia"}, 1)["error"],
            "Acesso negado: Editar clientes.");
  EXPECT_EQ(clientTables(dbFile()), before);
  // The failing saves added no client, so the first one is still the only one.
  EXPECT_EQ(run({"clients"})["clients"].size(), 1u);
}

}  // namespace
