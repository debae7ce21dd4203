// The NF-e 55 ledger: its tables, the reservation of numbers in one transaction, the
// readers, and two threads reserving at once.
#include "app/nfe55/pdv_nfe55_issue_service.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "app/nfe55/nfe55_testing.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/nfe55/pdv_nfe55_document_rows.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;
using namespace nfe55_testing;

const std::string kKey = "35260111222333000181550010000000051000000051";

// Fixture on top of the sales store test. Each test gets a store with an issuer profile already
// written, so `reserve` can dereference `issuerProfile()` without a check.
class Nfe55LedgerTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    // Must come after the base SetUp, which opens the store this insert writes to.
    insertProfile(store().database());
  }
  // Uses the ledger-only constructor, with no engine and no secrets. So these tests reach only the
  // tables, the reservation and the readers, never a signing or a transmission.
  PdvNfe55IssueService service() { return PdvNfe55IssueService(store()); }
  // Reserves the quote `quoteId` with the form's values changed by `edit`.
  PdvNfe55IssueService::Reservation reserve(const std::string& quoteId, const std::string& ambiente = "homologacao",
                                            int64_t serie = 1, int64_t first = 5, const Json& d = Json(),
                                            const Json& f = form(), const std::string& actor = "") {
    // An empty actor falls back to `admin`, and a null draft to the quote's standard draft. A test
    // can then change one argument, such as the operator or the draft, and leave the rest valid.
    return service().reserve(actor.empty() ? admin : actor, ambiente, d.is_null() ? draft(quoteId) : d, f, serie,
                             first, store().company(), *service().issuerProfile());
  }
  std::string refusal(const std::function<void()>& f) { return failure(f); }
  int64_t count(const char* table) {
    return value(std::string("SELECT count(*) FROM ") + table).get<int64_t>();
  }
  Json counter(const std::string& ambiente, int64_t serie) {
    // The counter row holds the next free number. It reads null while a company, environment and
    // series has never reserved.
    return value("SELECT next_number FROM pdv_nfe55_counter WHERE company_cnpj=? AND ambiente=? AND serie=?",
                 {store_testing::kWindowCnpj, ambiente, serie});
  }
  // The cards the page makes of cardList() are those it makes of the whole requests of
  // list(), row for row.
  void expectCardsOfTheWholeRequests() {
    // Both readers must give the same rows in the same order. Otherwise the card-by-card
    // comparison below would pair different quotes.
    const std::vector<Json> whole = service().list(), cut = service().cardList();
    ASSERT_EQ(cut.size(), whole.size());
    const TimePoint now = store().clock().now();
    // Both packs get the same `now`, so anything a card derives from the clock matches between the
    // whole and the cut requests.
    const Nfe55DocumentRows a = nfe55_documents::pack(whole, now), b = nfe55_documents::pack(cut, now);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      const Nfe55DocumentCard &x = a.cards[i], &y = b.cards[i];
      EXPECT_EQ(std::tie(x.quoteId, x.state, x.numero, x.accessKey, x.recipient, x.value, x.billable, x.resumable),
                std::tie(y.quoteId, y.state, y.numero, y.accessKey, y.recipient, y.value, y.billable, y.resumable))
          << x.quoteId;
      EXPECT_FALSE(cut[i].contains("request_json"));
      // The cut request must not carry the items, the address or the freight. Only the recipient,
      // the total, the payments and the duplicates go into a card.
      for (const char* left : {"itens", "endereco", "frete"})
        EXPECT_EQ(cut[i]["card_request"].get<std::string>().find(left), std::string::npos) << left;
    }
    EXPECT_EQ(a.searchText, b.searchText);
  }
  // Both tables, whole, to show that a refusal left them as they were.
  std::string tables() {
    // Rows ordered by rowid and dumped whole, so any changed, added or removed row or counter
    // changes the text compared before and after a refusal.
    return Json(rows("SELECT * FROM pdv_nfe55_ledger ORDER BY rowid")).dump() +
           Json(rows("SELECT * FROM pdv_nfe55_counter ORDER BY rowid")).dump();
  }
};

TEST_F(Nfe55LedgerTest, TheFirstReservationTakesTheFormsNumberThenTheCounters) {
  // A series without a counter row takes the form's first number, 5, and leaves the counter at 6.
  const auto first = reserve("q-1", "homologacao", 1, 5);
  EXPECT_EQ(first.numero, 5);
  EXPECT_EQ(counter("homologacao", 1), 6);
  const Json row = service().lookup(draft("q-1"));
  EXPECT_EQ(row["state"], "reservada");
  EXPECT_EQ(row["numero"], 5);
  EXPECT_EQ(row["serie"], 1);
  EXPECT_EQ(row["origin"], "local");
  EXPECT_EQ(row["revision"], "2026-01-30T12:00:00.000Z");
  EXPECT_EQ(row["company_cnpj"], store_testing::kWindowCnpj);
  EXPECT_EQ(row["access_key"], "");
  EXPECT_EQ(row["cancel_at"], "");
  // The request stored is the one returned, text for text, in the protocol's order.
  EXPECT_EQ(row["request_json"], first.request.dump());
  EXPECT_EQ(first.request["numero"], 5);
  EXPECT_EQ(first.request["emitente"]["nome"], "Loja");
  // The emission time carries its UTC offset, as `timestamp()` writes it.
  EXPECT_TRUE(first.request["data_emissao"].get<std::string>().ends_with("-03:00"));

  // The next one follows the counter whatever the form now carries.
  EXPECT_EQ(reserve("q-2", "homologacao", 1, 40).numero, 6);
  EXPECT_EQ(counter("homologacao", 1), 7);
  // Environments and series count apart; a new series starts at the form's number.
  EXPECT_EQ(reserve("q-3", "producao", 1, 5).numero, 5);
  EXPECT_EQ(reserve("q-4", "homologacao", 2, 20).numero, 20);
  EXPECT_EQ(reserve("q-5", "homologacao", 1, 5).numero, 7);
  EXPECT_EQ(counter("producao", 1), 6);
  EXPECT_EQ(count("pdv_nfe55_ledger"), 5);
}

TEST_F(Nfe55LedgerTest, TheDefaultsFollowTheCounter) {
  PdvNfe55Defaults defaults(store());
  defaults.save({{"natureza", "Venda"},
                 {"serie", "1"},
                 {"numero_inicial", "1"},
                 {"ambiente", "producao"},
                 {"pagamento", "01"},
                 {"indicador_ie", "9"},
                 {"consumidor_final", "sim"}},
                admin);
  // The first pass reserves the saved "1" because the series has no counter yet. Each later
  // `read()` reports the counter's next number, so pass i reserves i and seven passes leave "8".
  for (int i = 1; i <= 7; ++i) {
    const Json read = defaults.read();
    EXPECT_EQ(reserve("q-" + std::to_string(i), "producao", 1, std::stoll(read["numero_inicial"].get<std::string>()))
                  .numero,
              i);
  }
  EXPECT_EQ(defaults.read()["numero_inicial"], "8");
}

TEST_F(Nfe55LedgerTest, RefusalsConsumeNoNumber) {
  reserve("q-1");
  Json badRecipient = draft("q-2");
  // A changed recipient document, which `fiscalDocument` refuses at its first check. It proves the
  // refusal comes after the number was taken and is rolled back.
  badRecipient["destinatario_documento"] = "52998224724";
  Json otherOrigin = draft("q-1");
  // Same quote id, other origin. The ledger's key includes the origin, so this counts as a
  // different quote below.
  otherOrigin["origem"] = "erp";
  struct Case {
    std::string name;
    std::function<void()> reserve;
    std::string expected;
  };
  // The duplicate check refuses in every series and environment. A new series asking for
  // 1,000,000,000 exceeds 999,999,999, series 900 and first number 0 are refused as out of range,
  // and the unknown operator fails the fiscal.emit check.
  const std::vector<Case> cases = {
      {"same quote", [&] { reserve("q-1", "homologacao", 1, 5); },
       "Já existe uma NF-e para este orçamento. Consulte."},
      {"same quote in another series", [&] { reserve("q-1", "producao", 3, 5); },
       "Já existe uma NF-e para este orçamento. Consulte."},
      {"recipient", [&] { reserve("q-2", "homologacao", 1, 5, badRecipient); },
       "Destinatário precisa de CPF/CNPJ, CEP, UF e IBGE."},
      {"instalments", [&] { reserve("q-2", "homologacao", 1, 5, Json(), changed(form(), "parcelas_dias", "30,,60")); },
       "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30)."},
      {"new series beyond the range", [&] { reserve("q-2", "homologacao", 4, 1'000'000'000); },
       "Numeração esgotada."},
      {"environment", [&] { reserve("q-2", "Homologacao"); }, "Ambiente NF-e 55 inválido."},
      {"series", [&] { reserve("q-2", "homologacao", 900); }, "Série ou número inicial inválido."},
      {"first number", [&] { reserve("q-2", "homologacao", 2, 0); }, "Série ou número inicial inválido."},
      {"operator", [&] { reserve("q-2", "homologacao", 1, 5, Json(), form(), "ninguem"); },
       "Operador inativo ou não encontrado."},
  };
  for (const Case& c : cases) {
    const std::string before = tables();
    // Each case must refuse with its own text and leave both tables byte for byte as they were, so
    // no number is consumed.
    EXPECT_EQ(refusal(c.reserve), c.expected) << c.name;
    EXPECT_EQ(tables(), before) << c.name;
  }
  // After the correction the same quote takes the next number.
  EXPECT_EQ(reserve("q-2").numero, 6);
  // The quote of another origin with the same id is another quote.
  EXPECT_EQ(reserve("q-1", "homologacao", 1, 5, otherOrigin).numero, 7);
  // A row in any state keeps its quote from a second number.
  store().database().run("UPDATE pdv_nfe55_ledger SET state='erro_preparacao' WHERE quote_id='q-2'");
  // Any state, even a failed preparation, keeps a quote from a second number. Retrying goes
  // through `resume`, not a new reservation.
  EXPECT_EQ(refusal([&] { reserve("q-2"); }), "Já existe uma NF-e para este orçamento. Consulte.");
}

TEST_F(Nfe55LedgerTest, TheLastNumberIsReservedOnce) {
  // Creates the counter table, which the raw insert below needs.
  service().ensure();
  // Values are company, environment, series and next number, the last being the highest number the
  // range allows.
  store().database().run("INSERT INTO pdv_nfe55_counter VALUES (?, 'producao', 1, 999999999)",
                         {store_testing::kWindowCnpj});
  EXPECT_EQ(reserve("q-1", "producao", 1, 1).numero, 999'999'999);
  // The counter may rise to 1,000,000,000 after the last number is taken. The next reservation is
  // refused by the range check, not by an overflow.
  EXPECT_EQ(counter("producao", 1), 1'000'000'000);
  const std::string before = tables();
  EXPECT_EQ(refusal([&] { reserve("q-2", "producao", 1, 1); }), "Numeração esgotada.");
  EXPECT_EQ(tables(), before);
}

TEST_F(Nfe55LedgerTest, EnsureBringsAnOlderLedgerUpToDateOnce) {
  auto& db = store().database();
  // Builds the ledger in its earliest form: 15 columns, none of them for cancellation.
  db.exec(nfe55_ledger::kCreateLedger);
  db.run("INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
         "request_json, updated_at) VALUES (?, 'local', 'old', 'r', 'producao', 1, 3, 'autorizada', '{}', 'x')",
         {store_testing::kWindowCnpj});
  auto columns = [&] {
    std::vector<std::string> names;
    for (const Json& c : rows("PRAGMA table_info(pdv_nfe55_ledger)")) names.push_back(c["name"]);
    return names;
  };
  // The four cancellation columns are appended after the existing 15, so the old row stays
  // readable and reads "" in them.
  ASSERT_EQ(columns().size(), 15u);
  service().ensure();
  std::vector<std::string> names = columns();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 15, names.end()),
            (std::vector<std::string>{"cancel_protocol", "cancel_xml", "cancel_reason", "cancel_at"}));
  EXPECT_EQ(service().lookup(Json{{"empresa_cnpj", store_testing::kWindowCnpj}, {"origem", "local"},
                                  {"orcamento_id", "old"}})["cancel_reason"],
            "");
  // Again, as another start of the app on a database whose version mark was lost: nothing more.
  PdvNfe55IssueService::_ledgerTables(db);
  db.run("DELETE FROM settings WHERE key='area_schema.nfe55_ledger'");
  reopen();
  service().ensure();
  // No column is added twice, the indexes and counter exist, the version mark is back at 3, and
  // the one old row has its one card.
  EXPECT_EQ(columns(), names);
  EXPECT_TRUE(value("SELECT 1 FROM sqlite_master WHERE name='idx_nfe55_key'").is_number());
  EXPECT_TRUE(value("SELECT 1 FROM sqlite_master WHERE name='idx_nfe55_list'").is_number());
  EXPECT_TRUE(value("SELECT 1 FROM sqlite_master WHERE name='pdv_nfe55_counter'").is_number());
  EXPECT_EQ(value("SELECT value FROM settings WHERE key='area_schema.nfe55_ledger'"), "3");
  EXPECT_EQ(count("pdv_nfe55_cards"), 1);
}

TEST_F(Nfe55LedgerTest, AccessKeysAreUniqueOnlyWhenReal) {
  reserve("q-1");
  // Both rows start with an empty key. The unique index on access keys must let many empty keys
  // coexist.
  reserve("q-2");  // two rows without a key
  auto& db = store().database();
  db.run("UPDATE pdv_nfe55_ledger SET access_key=? WHERE quote_id='q-1'", {kKey});
  // A second row with the same real key is rejected by the database itself.
  EXPECT_THROW(db.run("UPDATE pdv_nfe55_ledger SET access_key=? WHERE quote_id='q-2'", {kKey}), sqlite::Error);
  // Only q-2 keeps the empty key, because its failed update changed nothing.
  EXPECT_EQ(value("SELECT count(*) FROM pdv_nfe55_ledger WHERE access_key=''"), 1);
}

TEST_F(Nfe55LedgerTest, LookupsByQuoteAndByKey) {
  // A malformed key is refused before the database is touched: the ledger is not even made.
  std::string letter = kKey, nfce = kKey;
  // Copies of the valid key: one with a letter, one with "65" instead of "55" at the 21st and 22nd
  // characters. The loop also tries 43 characters, an empty string and 45 characters.
  letter[30] = 'x';
  nfce.replace(20, 2, "65");
  for (const std::string& key : {kKey.substr(1), letter, nfce, std::string(), kKey + " "}) {
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { service().lookupByKey(key); }, &kind), "Chave da NF-e 55 invalida.") << key;
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  // Every malformed key failed before `ensure`, so no `pdv_nfe55_` table was created.
  EXPECT_TRUE(value("SELECT count(*) FROM sqlite_master WHERE name LIKE 'pdv_nfe55_%'") == 0);

  // A quote without a row gives an empty object, not an error. This call is the first to create
  // the tables.
  EXPECT_EQ(service().lookup(draft("q-1")), Json::object());
  EXPECT_EQ(failure([&] { service().lookupByKey(kKey); }), "Nota nao encontrada nesta empresa.");
  reserve("q-1");
  store().database().run("UPDATE pdv_nfe55_ledger SET access_key=? WHERE quote_id='q-1'", {kKey});
  EXPECT_EQ(service().lookupByKey(kKey)["quote_id"], "q-1");
  EXPECT_EQ(service().lookup(draft("q-1"))["access_key"], kKey);
  // Another company's row is not this window's.
  store().database().run("UPDATE pdv_nfe55_ledger SET company_cnpj='99999999000191'");
  EXPECT_EQ(failure([&] { service().lookupByKey(kKey); }), "Nota nao encontrada nesta empresa.");
  EXPECT_TRUE(service().list().empty());
}

TEST_F(Nfe55LedgerTest, ListNewestChangeFirstThenHighestNumber) {
  // The quotes get 5, 6, 7 and 8 in order, and the next two updates split them into two times.
  for (const char* quote : {"a", "b", "c", "d"}) reserve(quote);
  auto& db = store().database();
  db.run("UPDATE pdv_nfe55_ledger SET updated_at='2026-01-02T00:00:00.000Z' WHERE quote_id IN ('a', 'c')");
  db.run("UPDATE pdv_nfe55_ledger SET updated_at='2026-01-01T00:00:00.000Z' WHERE quote_id IN ('b', 'd')");
  const std::vector<Json> list = service().list();
  std::vector<std::string> order;
  for (const Json& row : list) order.push_back(row["quote_id"]);
  // Newer time first ("a" and "c"), then the higher number within a time: c (7) before a (5), d
  // (8) before b (6).
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d", "b"}));
  std::vector<std::string> keys;
  // The row's keys come in `nfe55_ledger::kListColumns` order, not alphabetically. The card
  // fields, for example, read them in that order.
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"company_cnpj", "origin", "quote_id", "ambiente", "serie", "numero", "state",
                                            "access_key", "protocolo", "last_error", "updated_at", "request_json",
                                            "cancel_protocol", "cancel_reason", "cancel_at"}));
}

// The page's list: the rows of list(), each request cut down to what a card reads, gives
// the cards the whole requests give, whatever the stored text.
TEST_F(Nfe55LedgerTest, CardListGivesTheCardsOfTheWholeRequests) {
  // Stored texts a card must survive: a full request, a total given as text, parts that are not
  // objects, a JSON array, text that is not JSON, and an empty string.
  const std::vector<std::string> requests = {
      R"({"itens":[{"codigo":"A","total":5}],"destinatario":{"nome":"João \"Zé\"","cpf":"39053344705"},)"
      R"("valores":{"total":1234.50000},"pagamentos":[{"indicador":"1","tipo":"15","valor":1234.5}],)"
      R"("duplicatas":[{"numero":"001","vencimento":"2026-03-02","valor":1234.5}]})",
      R"({"destinatario":{"nome":"Mercado Azul","cnpj":"11444777000161","cpf":null},"valores":{"total":"1.234,50"}})",
      R"({"destinatario":"texto","valores":105})",
      R"([1,2])",
      "nao e json",
      "",
  };
  auto& db = store().database();
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string quote = "q-" + std::to_string(i);
    reserve(quote, "producao");
    // Characters 35 to 37 of the key are replaced by three digits of i ("000", "001", ...). Each
    // row gets its own key under the unique index.
    db.run("UPDATE pdv_nfe55_ledger SET request_json=?, state='autorizada', access_key=? WHERE quote_id=?",
           {requests[i], kKey.substr(0, 35) + std::to_string(1000 + i).substr(1) + kKey.substr(38), quote});
  }
  expectCardsOfTheWholeRequests();
  const std::vector<Json> cut = service().cardList();
  ASSERT_EQ(cut.size(), requests.size());
  const Nfe55DocumentRows b = nfe55_documents::pack(cut, store().clock().now());
  // The table reaches what matters: a billable card, a recipient by CNPJ, a value as text.
  const auto card = [&](const std::string& quote) {
    for (const auto& c : b.cards)
      if (c.quoteId == quote) return c;
    return Nfe55DocumentCard{};
  };
  EXPECT_TRUE(card("q-0").billable);
  EXPECT_EQ(card("q-0").recipient, "João \"Zé\"");
  // The decimal 1234.50000 is shown with two places, and the text "1.234,50" is shown as stored.
  EXPECT_EQ(card("q-0").value, "Valor: R$ 1234.50");
  EXPECT_EQ(card("q-1").value, "Valor: R$ 1.234,50");
  EXPECT_NE(b.searchText.find("11444777000161"), std::string::npos);
  // A request that is not JSON gives an empty card request, so the recipient is empty rather than
  // an error.
  EXPECT_EQ(card("q-4").recipient, "");
}

// The cards of a ledger an earlier build left (no cards yet) are made once, and from then
// on every write of a row, its request or its key, whoever makes it, carries its card along.
TEST_F(Nfe55LedgerTest, CardsOfAnEarlierLedgerAreMadeOnceThenFollowEveryWrite) {
  {  // The ledger as the build before the cards left it: at version 2, no cards.
    auto& db = store().database();
    // Builds the ledger as version 2 left it: the tables and the list index, with the mark at "2"
    // but no cards table filled.
    PdvNfe55IssueService::_ledgerTables(db);
    db.exec(nfe55_ledger::kCreateListIndex);
    db.run("INSERT INTO settings(key, value) VALUES ('area_schema.nfe55_ledger', '2')");
    const std::vector<std::string> requests = {
        R"({"itens":[{"codigo":"A"}],"destinatario":{"nome":"Ana","cpf":"39053344705","endereco":{"uf":"SP"}},)"
        R"("valores":{"total":10,"frete":0},)"
        R"("pagamentos":[{"indicador":"1","tipo":"15","valor":10}],)"
        R"("duplicatas":[{"numero":"001","vencimento":"2026-03-02","valor":10}]})",
        "nao e json"};
    // Rows written straight into the table, so no card is made for them at this point.
    for (size_t i = 0; i < requests.size(); ++i)
      db.run(
          "INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
          "request_json, access_key, updated_at) VALUES (?, 'local', ?, 'r', 'producao', 1, ?, 'autorizada', ?, ?, "
          "'2026-01-01T00:00:00.000Z')",
          {store_testing::kWindowCnpj, "old-" + std::to_string(i), int64_t(100 + i), requests[i],
           kKey.substr(0, 35) + std::to_string(1000 + i).substr(1) + kKey.substr(38)});
  }
  // A fresh store, so `ensure` runs and finds version 2 to bring up.
  reopen();
  auto& db = store().database();
  service().ensure();
  EXPECT_EQ(value("SELECT value FROM settings WHERE key='area_schema.nfe55_ledger'"), "3");
  // Migration to version 3 builds one card per existing row, the non-JSON one included.
  EXPECT_EQ(count("pdv_nfe55_cards"), 2);
  expectCardsOfTheWholeRequests();

  // A reservation, a request rewritten, a row moved to another key, a row deleted.
  reserve("q-1");
  // Rewriting a request must rewrite its card: the card for old-1 now names "Bruno".
  db.run("UPDATE pdv_nfe55_ledger SET request_json=? WHERE quote_id='old-1'",
         {R"({"destinatario":{"nome":"Bruno","cnpj":"11444777000161"},"valores":{"total":"7,50"}})"});
  // Changing a row's quote id moves its card with it. Nothing stays under "old-0".
  db.run("UPDATE pdv_nfe55_ledger SET quote_id='moved' WHERE quote_id='old-0'");
  // Touches every row's order key at once, so the cut list must reorder exactly as `list()` does.
  db.run("UPDATE pdv_nfe55_ledger SET state='cancelada', updated_at='2026-01-02T00:00:00.000Z'");
  expectCardsOfTheWholeRequests();
  const auto card = [&](const std::string& quote) {
    return value("SELECT card_request FROM pdv_nfe55_cards WHERE quote_id=?", {quote});
  };
  EXPECT_TRUE(card("old-0").is_null());
  EXPECT_NE(card("moved").get<std::string>().find("Ana"), std::string::npos);
  EXPECT_NE(card("old-1").get<std::string>().find("Bruno"), std::string::npos);
  EXPECT_NE(card("q-1").get<std::string>().find("destinatario"), std::string::npos);
  // Deleting a row deletes its card. Cards and rows stay one for one.
  db.run("DELETE FROM pdv_nfe55_ledger WHERE quote_id='moved'");
  EXPECT_TRUE(card("moved").is_null());
  EXPECT_EQ(count("pdv_nfe55_cards"), count("pdv_nfe55_ledger"));
}

TEST_F(Nfe55LedgerTest, TwoThreadsReservingAtOnce) {
  // Creates the tables before the threads start, so neither thread runs the first `ensure` during
  // the race.
  service().ensure();
  // Two quotes of one series: consecutive numbers, one each.
  for (int round = 0; round < 20; ++round) {
    const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
    int64_t na = 0, nb = 0;
    // Each thread builds its own service on the shared store. The transaction alone serialises the
    // two counter reads and writes.
    std::thread first([&] { na = reserve(a).numero; });
    std::thread second([&] { nb = reserve(b).numero; });
    first.join();
    second.join();
    // Round r gives the two numbers 5+2r and 6+2r, in whichever order the threads won.
    EXPECT_EQ(std::min(na, nb), 5 + 2 * round);
    EXPECT_EQ(std::max(na, nb), 6 + 2 * round);
  }
  // One quote twice: one row, and the other call told to consult.
  for (int round = 0; round < 20; ++round) {
    const std::string quote = "same" + std::to_string(round);
    std::string outcomes[2];
    // A thread that raises nothing records "(ok)". After sorting it comes before the refusal text.
    std::thread first([&] { outcomes[0] = refusal([&] { reserve(quote); }); });
    std::thread second([&] { outcomes[1] = refusal([&] { reserve(quote); }); });
    first.join();
    second.join();
    std::sort(std::begin(outcomes), std::end(outcomes));
    EXPECT_EQ(outcomes[0], "(ok)");
    EXPECT_EQ(outcomes[1], "Já existe uma NF-e para este orçamento. Consulte.");
    // Whichever thread lost saw the winner's row inside its transaction, so exactly one row exists
    // per quote.
    EXPECT_EQ(value("SELECT count(*) FROM pdv_nfe55_ledger WHERE quote_id=?", {quote}), 1);
  }
  // 20 rounds of two numbers and 20 of one number: 40 plus 20 numbers after 5, so the next is 65.
  EXPECT_EQ(counter("homologacao", 1), 5 + 40 + 20);
}

}  // namespace
}  // namespace velmora
