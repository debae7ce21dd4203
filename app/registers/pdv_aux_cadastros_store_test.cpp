/*
 * Tests PdvAuxCadastrosStore on a StaffedStoreTest store, whose `admin` and `cashier` operators
 * the cases act as. It also runs the pdvctl tool as a separate process and checks that every
 * name-ordered list in the services follows one reading order. The AuxRegisters fixture builds the
 * registers on first use and turns each save into either the refusal's message or "(ok)", so cases
 * compare plain strings. Its snapshot of the four touched tables proves that a refused call writes
 * nothing. The fiscal tests read pdv_aux_fiscal_data directly and call mergeFiscalFromErp inside
 * transactions they commit themselves.
 */
#include "app/registers/pdv_aux_cadastros_store.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/name_order_testing.h"
#include "app/history/pdv_reports_service.h"
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"
#include "app/registers/seller_store.h"
#include "app/store/operator_store.h"
#include "app/store/product_store.h"
#include "app/store/store_testing.h"

#include <set>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::store_testing;

namespace {

class AuxRegisters : public StaffedStoreTest {
 protected:
  // Built on first use, then reused, so every helper and case in a test talks to the same instance
  // over the fixture's store.
  PdvAuxCadastrosStore& registers() {
    if (!_registers) _registers.emplace(store());
    return *_registers;
  }
  std::optional<PdvAuxCadastrosStore> _registers;
  std::string save(const std::string& kind, const std::string& name, std::optional<std::string> id = std::nullopt,
                   std::optional<Json> fiscal = std::nullopt, std::string op = "") {
    // Only AppError is caught; any other exception still fails the test.
    try {
      registers().save({.kind = kind,
                        .id = id,
                        .name = name,
                        .email = "a@b.c",
                        .operatorId = op.empty() ? admin : op,
                        .fiscal = fiscal});
    } catch (const AppError& e) {
      return e.message();
    }
    return "(ok)";
  }
  // Matches the stored name exactly, so callers pass the name as it was last saved.
  std::string idOf(const std::string& kind, const std::string& name) {
    return store()
        .database()
        .queryValue("SELECT id FROM pdv_aux_cadastros WHERE kind=? AND name=?", {kind, name})
        .get<std::string>();
  }
  // Ordered by rowid so two snapshots of unchanged tables compare equal.
  Json rows(const std::string& table) { return store().database().query("SELECT * FROM " + table + " ORDER BY rowid"); }
  // Covers every table a save or setActive writes, audit_log included, so an equal snapshot means
  // no partial write.
  Json snapshot() {
    return Json{rows("pdv_aux_cadastros"), rows("pdv_aux_fiscal_data"), rows("pdv_aux_outbox"), rows("audit_log")};
  }
  // Null Json when the entry has no fiscal row, which lets cases test `is_null()`.
  Json fiscalOf(const std::string& id) {
    auto row = store().database().queryOne("SELECT * FROM pdv_aux_fiscal_data WHERE local_id=?", {id});
    return row ? *row : Json();
  }
};

TEST_F(AuxRegisters, NamesAreUniquePerKindIgnoringAsciiCase) {
  struct Case {
    std::string kind;
    std::string name;
    std::string message;
  };
  // " Acme " is refused after "ACME", so names are trimmed and ASCII case is folded. The same name
  // is accepted in brands and categories because uniqueness is per kind. "ÁGUA" and "água" both
  // pass because only ASCII letters fold; the second "ÁGUA" is refused. A blank name is refused
  // before any duplicate check.
  const std::vector<Case> cases = {
      {"suppliers", "ACME", "(ok)"},
      {"suppliers", " Acme ", "Já existe um cadastro com esse nome."},
      {"brands", "Acme", "(ok)"},
      {"categories", "Acme", "(ok)"},
      {"categories", "ÁGUA", "(ok)"},
      {"categories", "água", "(ok)"},
      {"categories", "ÁGUA", "Já existe um cadastro com esse nome."},
      {"carriers", "   ", "Informe o nome do cadastro."},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.kind, c.name), c.message) << c.kind << " " << c.name;
  // An edit may keep its name or change only its case.
  const std::string acme = idOf("suppliers", "ACME");
  // Editing an entry to another case of its own name is not a duplicate. The id is trimmed too,
  // since " id " still finds the entry.
  EXPECT_EQ(save("suppliers", "acme", acme), "(ok)");
  EXPECT_EQ(save("suppliers", "acme", " " + acme + " "), "(ok)");
  EXPECT_EQ(registers().list("suppliers")[0]["name"], "acme");
  EXPECT_EQ(registers().list("suppliers").size(), 1u);
}

// Each refusal here would also fail a later check. The outcomes show the order: blank name, then
// duplicate, then permission (checked even when fiscal data comes along), then an unknown id, then
// an unknown operator on an existing id.
TEST_F(AuxRegisters, RefusalsComeInOrderAndWriteNothing) {
  save("brands", "Marca");
  const Json before = snapshot();
  EXPECT_EQ(save("brands", " ", std::nullopt, std::nullopt, cashier), "Informe o nome do cadastro.");
  EXPECT_EQ(save("brands", "MARCA", std::nullopt, std::nullopt, cashier), "Já existe um cadastro com esse nome.");
  EXPECT_EQ(save("brands", "Outra", std::nullopt, std::nullopt, cashier),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(save("suppliers", "Outra", std::nullopt, Json{{"cidade", "Santos"}}, cashier),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(save("suppliers", "Outra", "nao-existe", Json{{"cidade", "Santos"}}),
            "Cadastro não encontrado para edicao.");
  EXPECT_EQ(save("brands", "Outra", idOf("brands", "Marca"), std::nullopt, "nenhum"),
            "Operador inativo ou não encontrado.");
  EXPECT_EQ(snapshot(), before);

  // The unary + turns each captureless lambda into a plain function pointer, so all three fit one
  // initializer list. "clients" is no kind, "brand" is singular and "Brands" differs in case, so
  // the kind check is exact.
  for (auto* action : {+[](PdvAuxCadastrosStore& r) { r.list("clients"); },
                       +[](PdvAuxCadastrosStore& r) { r.save({.kind = "brand", .name = "X"}); },
                       +[](PdvAuxCadastrosStore& r) { r.setActive("Brands", "x", true, "y"); }}) {
    try {
      action(registers());
      ADD_FAILURE() << "accepted an unknown kind";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Argument);
      // rfind(..., 0) == 0 checks only that the message starts with the prefix; the rest of the
      // message may vary.
      EXPECT_EQ(e.message().rfind("Cadastro não reconhecido", 0), 0u) << e.message();
    }
  }
  try {
    registers().setActive("brands", "nao-existe", false, admin);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Cadastro não encontrado.");
  }
  EXPECT_EQ(snapshot(), before);
}

// Saved as delta, Bravo, alfa, Charlie. With alfa deactivated the list reads Bravo, Charlie,
// delta, alfa: active first, names compared without regard to case, the inactive entry last with
// active 0.
TEST_F(AuxRegisters, ListShowsActiveFirstThenByName) {
  for (const char* name : {"delta", "Bravo", "alfa", "Charlie"}) save("categories", name);
  registers().setActive("categories", idOf("categories", "alfa"), false, admin);
  std::vector<std::string> names;
  for (auto& row : registers().list("categories")) names.push_back(row["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Bravo", "Charlie", "delta", "alfa"}));
  EXPECT_EQ(registers().list("categories").back()["active"], 0);
  EXPECT_EQ(registers().list("brands").size(), 0u);
}

TEST_F(AuxRegisters, OutboxAndAuditFollowTheKind) {
  // A manual clock fixes every timestamp, and the advance of five seconds separates the edit from
  // the create.
  ManualClock clock(TimePoint(std::chrono::seconds(1740000000)));
  Clock::install(&clock);
  save("suppliers", "Fornecedor");
  const std::string supplier = idOf("suppliers", "Fornecedor");
  const Json first = rows("pdv_aux_outbox")[0];
  clock.advance(std::chrono::seconds(5));
  save("suppliers", "Fornecedor", supplier);
  save("brands", "Marca");
  registers().setActive("brands", idOf("brands", "Marca"), false, admin);
  save("categories", "Bebidas");
  Clock::install(nullptr);

  // Only two rows remain: the supplier's edit replaced its create row (new queue_id, same
  // local_id), brands add none even when deactivated, and the category adds one. local_updated and
  // queued_utc both carry the edit's time.
  Json outbox = rows("pdv_aux_outbox");
  ASSERT_EQ(outbox.size(), 2u);
  EXPECT_EQ(outbox[0]["kind"], "suppliers");
  EXPECT_EQ(outbox[0]["local_id"], supplier);
  EXPECT_NE(outbox[0]["queue_id"], first["queue_id"]);
  EXPECT_EQ(outbox[0]["local_updated"], "2025-02-19T21:20:05.000Z");
  EXPECT_EQ(outbox[0]["queued_utc"], outbox[0]["local_updated"]);
  EXPECT_EQ(outbox[1]["kind"], "categories");
  auto entry = store().database().queryOne("SELECT * FROM pdv_aux_cadastros WHERE id=?", {supplier}).value();
  // created_at keeps the first save's time while updated_at moves to the edit's.
  EXPECT_EQ(entry["created_at"], "2025-02-19T21:20:00.000Z");
  EXPECT_EQ(entry["updated_at"], "2025-02-19T21:20:05.000Z");

  // Each change writes one audit row as "aux.<action> <kind>: <id>" under the acting operator,
  // brands included, even though brands never reach the outbox.
  std::vector<std::string> actions;
  for (auto& row : rows("audit_log")) {
    actions.push_back(row["action"].get<std::string>() + " " + row["details"].get<std::string>());
    EXPECT_EQ(row["operator_id"], admin);
  }
  const std::string brand = idOf("brands", "Marca");
  EXPECT_EQ(actions, (std::vector<std::string>{"aux.create suppliers: " + supplier, "aux.edit suppliers: " + supplier,
                                               "aux.create brands: " + brand, "aux.deactivate brands: " + brand,
                                               "aux.create categories: " + idOf("categories", "Bebidas")}));
}

TEST_F(AuxRegisters, FiscalRecordOfSuppliersAndCarriers) {
  // Saved by an operator, the record gets manual_override 1 and all 14 keys in fiscalKeys order. "
  // Santos " is stored trimmed, the number 3548500 is stored as the text "3548500", and keys not
  // given (rntrc) are stored as "".
  save("suppliers", "Fornecedor", std::nullopt, Json{{"cidade", " Santos "}, {"email", "fiscal@x"}, {"ibge", 3548500}});
  const std::string supplier = idOf("suppliers", "Fornecedor");
  Json stored = fiscalOf(supplier);
  EXPECT_EQ(stored["manual_override"], 1);
  Json record = Json::parse(stored["fiscal_json"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, PdvAuxCadastrosStore::fiscalKeys());
  EXPECT_EQ(keys.size(), 14u);
  EXPECT_EQ(record["cidade"], "Santos");
  EXPECT_EQ(record["ibge"], "3548500");
  EXPECT_EQ(record["rntrc"], "");

  // The row's columns win over the record's keys of the same name.
  Json listed = registers().list("suppliers")[0];
  EXPECT_EQ(listed["email"], "a@b.c");
  EXPECT_EQ(listed["cidade"], "Santos");
  EXPECT_EQ(listed["id"], supplier);

  // A save without a fiscal map leaves the record; a category keeps none.
  save("suppliers", "Fornecedor", supplier);
  EXPECT_EQ(fiscalOf(supplier), stored);
  save("categories", "Bebidas", std::nullopt, Json{{"cidade", "Santos"}});
  EXPECT_TRUE(fiscalOf(idOf("categories", "Bebidas")).is_null());

  // An ERP merge never touches an operator's record.
  sqlite::Transaction tx(store().database());
  EXPECT_FALSE(
      PdvAuxCadastrosStore::mergeFiscalFromErp(tx, supplier, {{"cidade", "Recife"}, {"uf", "pe"}}, store()._now()));
  tx.commit();
  EXPECT_EQ(fiscalOf(supplier), stored);

  // Unreadable stored JSON shows the entry without fiscal keys.
  store().database().run("UPDATE pdv_aux_fiscal_data SET fiscal_json='[1' WHERE local_id=?", {supplier});
  EXPECT_FALSE(registers().list("suppliers")[0].contains("cidade"));
}

// The carrier is saved without fiscal data, so it has no record and the ERP may write it. The
// helper commits each merge in its own transaction.
TEST_F(AuxRegisters, ErpMergeOfARecordTheErpWrote) {
  save("carriers", "Transportadora");
  const std::string carrier = idOf("carriers", "Transportadora");
  auto merge = [&](const Json& erp) {
    sqlite::Transaction tx(store().database());
    bool result = PdvAuxCadastrosStore::mergeFiscalFromErp(tx, carrier, erp, store()._now());
    tx.commit();
    return result;
  };
  auto record = [&] {
    Json row = fiscalOf(carrier);
    return row.is_null() ? Json() : Json::parse(row["fiscal_json"].get<std::string>());
  };
  // Only a contact: nothing to merge.
  EXPECT_FALSE(merge({{"contato", "Rui"}}));
  EXPECT_TRUE(fiscalOf(carrier).is_null());
  // Only an RNTRC: merged, and no address yet.
  EXPECT_FALSE(merge({{"rntrc", " 12345678 "}}));
  EXPECT_EQ(record(), (Json{{"rntrc", "12345678"}}));
  // The nested "endereco" object is flattened into top-level keys and the record keeps
  // manual_override 0. The answer is true because an address is now held.
  EXPECT_TRUE(
      merge({{"endereco", {{"logradouro", "Rua A"}, {"cep", "11.010-000"}}}, {"email", "t@x"}, {"contato", "Rui"}}));
  EXPECT_EQ(fiscalOf(carrier)["manual_override"], 0);
  // Values sent empty keep the stored ones; filled ones replace them.
  EXPECT_TRUE(merge({{"logradouro", ""}, {"cep", "22.020-000"}}));
  EXPECT_EQ(
      record(),
      (Json{
          {"rntrc", "12345678"}, {"logradouro", "Rua A"}, {"cep", "22020000"}, {"email", "t@x"}, {"contato", "Rui"}}));
  // Only an RNTRC again: the answer says the stored record has an address.
  EXPECT_TRUE(merge({{"rntrc", "999"}}));
  EXPECT_EQ(record()["rntrc"], "999");
}

// Runs the pdvctl binary with APPDATA pointed at a temporary directory and parses its stdout as
// JSON. Exit code 0 or 1 is accepted because refusals answer with ok false.
TEST(AuxRegistersPdvctl, SaveWithFiscalDataListAndDeactivate) {
  testkit::TempDir appData;
  auto pdvctl = [&](std::vector<std::string> args) {
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return Json::parse(r.out);
  };
  ASSERT_EQ(pdvctl({"setup", "admin_name=Ana", "cnpj=" + std::string(kWindowCnpj), "company=Loja", "login=ana",
                    "password=secret1", "uf=SP"})["ok"],
            true);
  const std::string admin = pdvctl({"login", "login=ana", "password=secret1"})["operator"]["id"];
  // Arguments prefixed "fiscal." fill the fiscal record, and the listed entry shows rntrc next to
  // its own document column.
  auto saved = pdvctl({"registers", "kind=carriers", "action=save", "actor=" + admin, "name=Rápido",
                       "document=12345678000195", "fiscal.rntrc=ANTT1", "fiscal.uf=SP"});
  ASSERT_EQ(saved["ok"], true) << saved;
  ASSERT_EQ(saved["registers"].size(), 1u);
  EXPECT_EQ(saved["registers"][0]["rntrc"], "ANTT1");
  EXPECT_EQ(saved["registers"][0]["document"], "12345678000195");
  const std::string id = saved["registers"][0]["id"];
  // "rápido" differs from "Rápido" only in the ASCII R, so it is refused as a duplicate.
  EXPECT_EQ(pdvctl({"registers", "kind=carriers", "action=save", "actor=" + admin, "name=rápido"})["error"],
            "Já existe um cadastro com esse nome.");
  auto off = pdvctl({"registers", "kind=carriers", "action=deactivate", "actor=" + admin, "id=" + id});
  EXPECT_EQ(off["registers"][0]["active"], 0);
  EXPECT_EQ(pdvctl({"registers", "kind=clientes"})["ok"], false);
}

// ---- Names in the lists and pickers, in the order a Brazilian reads them ----

using namespace velmora::name_order_testing;

// The names of `rows` (field `key`) that are in the table, in the order given.
std::vector<std::string> tableNames(const std::vector<std::string>& names) {
  // Keeps only names from kBrazilianOrder, in their incoming order, so other rows in a list cannot
  // affect the comparison.
  const std::set<std::string> known(kBrazilianOrder.begin(), kBrazilianOrder.end());
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (known.count(name)) out.push_back(name);
  return out;
}

std::vector<std::string> namesOf(const std::vector<Json>& rows, const char* key = "name") {
  std::vector<std::string> names;
  // jsonFieldText reads the field named `key` from each row before the filter.
  for (const Json& row : rows) names.push_back(jsonFieldText(row, key));
  return tableNames(names);
}

class NameListsTest : public store_testing::StaffedStoreTest {};

// Every list and picker ordered by a name, read through its service.
TEST_F(NameListsTest, EveryNameListGivesTheBrazilianOrder) {
  auto& db = store().database();
  int n = 0;
  for (const std::string& name : kStoredOrder) {
    const std::string i = std::to_string(++n);
    ProductStore::ProductFields f;
    f.sku = "P" + i;
    f.name = name;
    f.priceCents = 100;
    f.operatorId = admin;
    ProductStore(store()).saveProduct(f);
    db.run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, '')", {"c" + i, name, "99900000" + i});
    OperatorStore(store()).createOperator(admin, "op" + i, name, "senha123", "caixa");
    SellerStore(store()).saveSeller(true, admin, 0, "", name, std::nullopt);
    for (const char* kind : {"brands", "categories", "suppliers", "carriers"})
      PdvAuxCadastrosStore(store()).save({.kind = kind, .name = name, .operatorId = admin});
  }
  std::vector<std::string> catalogue;
  for (const auto& row : ProductStore(store()).saleCatalogProducts()) catalogue.push_back(row.name);
  // `column` is the position of the name in that report tab's row.
  auto reportNames = [this](const char* tab, size_t column) {
    PdvReportsSelection s;
    s.tab = tab;
    std::vector<std::string> names;
    for (const auto& row : PdvReportsService(store()).fetch(s).rows) names.push_back(row.at(column));
    return tableNames(names);
  };

  const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
      {"products", namesOf(ProductStore(store()).products())},
      {"product list", namesOf(ProductStore(store()).productsWithLocalClassification())},
      {"sale catalogue", tableNames(catalogue)},
      {"clients", namesOf(ProductStore(store()).clients())},
      {"NF-e client chooser", namesOf(PdvNfe55ClientSearch::search(store(), "99900"))},
      {"operators", namesOf(OperatorStore(store()).operators())},
      {"sellers", namesOf(SellerStore(store()).sellers())},
      {"brands", namesOf(PdvAuxCadastrosStore(store()).list("brands"))},
      {"categories", namesOf(PdvAuxCadastrosStore(store()).list("categories"))},
      {"suppliers", namesOf(PdvAuxCadastrosStore(store()).list("suppliers"))},
      {"carriers", namesOf(PdvAuxCadastrosStore(store()).list("carriers"))},
      {"report Produtos", reportNames("Produtos", 1)},
      {"report Clientes", reportNames("Clientes", 0)},
  };
  // Each list, read through its own service, must give exactly kBrazilianOrder.
  for (const auto& [list, names] : lists) EXPECT_EQ(names, kBrazilianOrder) << list;
}

// Rows of the same name come in the order of their ids, in SQL as in memory.
TEST_F(NameListsTest, TheSameNameIsOrderedByIdInSqlAndInMemory) {
  auto& db = store().database();
  // Inserted as c, a, b under one name; the lists must return a, b, c, so ties are broken by id.
  for (const char* id : {"c", "a", "b"}) {
    db.run("INSERT INTO products(id, sku, name, price_cents) VALUES (?, ?, 'Óleo', 100)", {id, std::string("S") + id});
    db.run("INSERT INTO clients(id, name) VALUES (?, 'Óleo')", {id});
  }
  auto ids = [](const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(jsonFieldText(row, "id"));
    return out;
  };
  const std::vector<std::string> expected = {"a", "b", "c"};
  EXPECT_EQ(ids(ProductStore(store()).products()), expected);
  EXPECT_EQ(ids(ProductStore(store()).productsWithLocalClassification()), expected);
  EXPECT_EQ(ids(ProductStore(store()).clients()), expected);
}

}  // namespace
