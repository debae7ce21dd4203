/*
 * Checks PdvQuoteService against a SalesStoreTest database seeded with two priced products,
 * driving it through save, get, list, cancel, convert, pdf and the NF-e 55 reconciliation. The
 * fixture's helpers write clients, carriers, raw quote rows and ledger rows straight into the
 * tables, so each test can set up states that save alone would never produce, such as another
 * company's quotes or ERP-born ones. Many tests snapshot `contents()` before a refused call and
 * compare it afterwards, which is how they show that a refusal leaves every table unchanged. Where
 * a test installs a ManualClock, it puts the real clock back before asserting.
 */
#include "app/quotes/pdv_quote_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "app/common/app_error.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"

namespace velmora {
namespace {

using store_testing::kWindowCnpj;
using store_testing::SalesStoreTest;

// Fixture whose products are "arroz" at 2500 cents and "cafe" at 250 cents, each with 100 in
// stock; later tests derive their totals from these two prices.
class QuoteServiceTest : public SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    product("arroz", "Arroz 5kg", 2500, 100, {{"tax_unit", "UN"}});
    product("cafe", "Café", 250, 100);
    PdvAuxCadastrosStore(store())._database();
  }
  // A fresh service on each call; this works because the service keeps no state apart from the
  // store handle.
  PdvQuoteService quotes() { return PdvQuoteService(store()); }

  // A valid baseline input: two "arroz" (5000 cents gross), the admin operator and seven days'
  // validity. Each refusal case changes exactly one or two fields of it.
  PdvQuoteSaveInput input(std::vector<std::pair<std::string, double>> items = {{"arroz", 2}}) {
    PdvQuoteSaveInput in;
    in.quantities = std::move(items);
    in.operatorId = admin;
    in.validityDays = 7;
    return in;
  }
  // The phone is always '1199', which is what list() is expected to copy into a quote whose
  // payload leaves the phone blank.
  void client(const std::string& id, const std::string& name, const std::string& document, int active = 1) {
    store().database().run("INSERT INTO clients(id, name, document, phone, active) VALUES (?, ?, ?, '1199', ?)",
                           {id, name, document, active});
  }
  // Every carrier gets the same document and phone, so a quote's snapshot of them can be checked
  // after the register row is renamed or deactivated.
  void carrier(const std::string& id, const std::string& name, int active) {
    store().database().run(
        "INSERT INTO pdv_aux_cadastros(id, kind, name, document, phone, active, created_at, updated_at) "
        "VALUES (?, 'carriers', ?, '12345678000199', '1133', ?, 'x', 'x')",
        {id, name, active});
  }
  // A quote row written directly, as other companies or the ERP flow leave them.
  void rawQuote(const std::string& id, int64_t number, const std::string& cnpj, const Json& payload,
                const std::string& status = "aberto") {
    // The table has to exist before the direct INSERT, since nothing else creates it.
    quotes().ensure();
    store().database().run(
        "INSERT INTO pdv_quotes (id, number, company_cnpj, status, payload, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, '2025-01-01T10:00:00.000Z', '2025-01-01T10:00:00.000Z')",
        {id, number, cnpj, status, payload.dump()});
  }
  std::string status(const std::string& id) {
    return value("SELECT status FROM pdv_quotes WHERE id=?", {id}).get<std::string>();
  }
  // The message of `action`'s AppError; "" when it succeeds.
  static std::string refusal(const std::function<void()>& action) {
    // Any exception other than AppError is allowed to escape, so an unexpected failure fails the
    // test rather than passing as a refusal.
    try {
      action();
    } catch (const AppError& e) {
      return e.message();
    }
    return "";
  }
  // An ERP-born quote as the ERP quote flow stores it.
  Json erpPayload(const std::string& orderId) {
    // Mirrors a one-item local payload but adds `source` "erp" and the order id, which are the two
    // keys that make save and cancel refuse the quote and convert demand the authorised path.
    return Json{{"items", {{{"product_id", "arroz"}, {"quantity", 1.0}, {"unit_cents", 2500}, {"total_cents", 2500}}}},
                {"client_id", nullptr},
                {"seller_id", nullptr},
                {"discount_cents", 0},
                {"gross_cents", 2500},
                {"total_cents", 2500},
                {"source", "erp"},
                {"erp_order_id", orderId}};
  }
  void ledger(const std::string& quoteId, const std::string& state, const std::string& key,
              const std::string& cnpj = kWindowCnpj) {
    // Creates the ledger on demand, so quotes saved before the first call run with no ledger table
    // at all. `numero` is the row count plus one, which gives each inserted row its own number.
    auto& db = store().database();
    db.exec(nfe55_ledger::kCreateLedger);
    db.run(
        "INSERT INTO pdv_nfe55_ledger (company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
        "request_json, access_key, protocolo, protocol_xml, updated_at) "
        "VALUES (?, 'local', ?, '', 'producao', 1, (SELECT COUNT(*) + 1 FROM pdv_nfe55_ledger), ?, '{}', ?, '135', "
        "'<protNFe/>', 'x')",
        {cnpj, quoteId, state, key});
  }
};

TEST_F(QuoteServiceTest, EnsureCreatesTheQuoteTableOnceAndKeepsItsRows) {
  // Runs ensure twice with a row inserted in between, showing that the second call neither
  // recreates the table nor loses that row.
  const PdvQuoteService quotes(store());
  quotes.ensure();
  // The exact stored schema: `number` is UNIQUE across all companies, and `converted_sale_id` is
  // the one nullable column.
  EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name = 'pdv_quotes'"),
            "CREATE TABLE pdv_quotes (id TEXT PRIMARY KEY,number INTEGER NOT NULL UNIQUE,company_cnpj TEXT NOT "
            "NULL,status TEXT NOT NULL,payload TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT "
            "NULL,converted_sale_id TEXT)");
  store().database().run(
      "INSERT INTO pdv_quotes (id, number, company_cnpj, status, payload, created_at, updated_at) "
      "VALUES ('q1', 1, '11222333000181', 'aberto', '{}', 'x', 'x')");
  quotes.ensure();
  EXPECT_EQ(value("SELECT COUNT(*) FROM pdv_quotes"), 1);
}

TEST_F(QuoteServiceTest, SaveWritesThePayloadInItsKeyOrderAtRegisteredPrices) {
  // The fixed clock makes `created_at` and `valid_until` exact strings: ten validity days put
  // `valid_until` ten days after the clock's instant.
  ManualClock manual(TimePoint(std::chrono::seconds(1'740'830'400)));  // 2025-03-01T12:00:00Z
  Clock::install(&manual);
  client("c1", "Bia Lima", "123.456.789-09");
  carrier("t1", "Rápido Sul", 1);
  // "cafe" is given twice. The result keeps one item at the first position, carrying the later
  // quantity of 0.002.
  auto in = input({{"cafe", 0.333}, {"arroz", 2}, {"cafe", 0.002}});
  in.clientId = "c1";
  in.sellerId = "s1";
  // The padded carrier id is trimmed before it is looked up and stored, giving "t1".
  in.carrierId = " t1 ";
  in.discountCents = 1;
  in.freightCents = 500;
  in.deferredPayment = "15";
  in.installmentDays = " 15 , 30 ";
  in.notes = "  entregar de manhã ";
  in.validityDays = 10;
  const Json row = quotes().save(in);
  Clock::install(nullptr);

  const Json& d = row["details"];
  std::vector<std::string> keys;
  for (auto& [key, _] : d.items()) keys.push_back(key);
  // The payload keys come out in a fixed order, and the stored payload text must match
  // `details.dump()` exactly, so changing the order changes the stored bytes.
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "client_id", "client_name", "client_document", "client_phone",
                                            "seller_id", "carrier_id", "carrier_name", "carrier_document",
                                            "carrier_phone", "discount_cents", "gross_cents", "freight_cents",
                                            "deferred_payment", "installment_days", "total_cents", "notes",
                                            "valid_until"}));
  // The product given twice keeps its first place with the later quantity: 250 x 0.002
  // is 0.5 cent, rounded away from zero.
  ASSERT_EQ(d["items"].size(), 2u);
  EXPECT_EQ(d["items"][0], (Json{{"product_id", "cafe"}, {"name", "Café"}, {"sku", "cafe"}, {"unit", ""},
                                  {"kind", "PA"}, {"quantity", 0.002}, {"unit_cents", 250}, {"total_cents", 1}}));
  EXPECT_EQ(d["items"][1]["unit"], "UN");
  // Worked example: 2 x 2500 = 5000 for arroz, and 0.002 x 250 = 0.5 rounded up to 1 for cafe, so
  // gross is 5001 and total is 5001 + 500 freight - 1 discount = 5500.
  EXPECT_EQ(d["items"][1]["total_cents"], 5000);
  EXPECT_EQ(d["gross_cents"], 5001);
  EXPECT_EQ(d["total_cents"], 5001 + 500 - 1);
  EXPECT_EQ(d["client_name"], "Bia Lima");
  EXPECT_EQ(d["client_document"], "123.456.789-09");
  EXPECT_EQ(d["carrier_id"], "t1");
  EXPECT_EQ(d["carrier_name"], "Rápido Sul");
  // Blanks around each day and around the commas are removed; the order is checked elsewhere.
  EXPECT_EQ(d["installment_days"], "15,30");
  EXPECT_EQ(d["notes"], "entregar de manhã");
  EXPECT_EQ(d["valid_until"], "2025-03-11T12:00:00.000Z");
  EXPECT_EQ(row["number"], 1);
  EXPECT_EQ(row["created_at"], "2025-03-01T12:00:00.000Z");
  EXPECT_EQ(quotes().get(row["id"])["details"], d);
  EXPECT_EQ(value("SELECT payload FROM pdv_quotes"), d.dump());

  // A plain quote has no deferred keys; no client gives CONSUMIDOR FINAL, and a blank
  // client id is stored as null, as the sale recording takes it.
  auto plain = input({{"cafe", 0.333}});
  plain.clientId = "  ";
  plain.validityDays = 0;
  const Json other = quotes().save(plain);
  EXPECT_FALSE(other["details"].contains("deferred_payment"));
  // 0.333 x 250 = 83.25, which rounds to 83 cents.
  EXPECT_EQ(other["details"]["items"][0]["total_cents"], 83);
  EXPECT_TRUE(other["details"]["client_id"].is_null());
  EXPECT_EQ(other["details"]["client_name"], "CONSUMIDOR FINAL");
  // Zero validity days give a quote that expires at the moment it is created.
  EXPECT_EQ(other["details"]["valid_until"], other["created_at"]);
  // The second save in the same table takes the next number, 2.
  EXPECT_EQ(other["number"], 2);
}

// Each case changes a baseline input so that exactly one check fails. The table pins each message
// and shows that the same message covers several bounds.
TEST_F(QuoteServiceTest, EveryRefusalOfSaveLeavesTheTablesAsTheyWere) {
  client("c1", "Bia", "123.456.789-09");
  client("c10", "Ana", "1234567890");
  client("off", "Inativo", "12345678909", 0);
  carrier("t-off", "Parada", 0);
  product("velho", "Velho", 100, 1, {{"active", 0}});
  // A unit price just below the total ceiling. One unit plus any freight of 1000 or more goes over
  // it.
  product("caro", "Caro", 999'999'000, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<std::string, double>> many;
  // 201 ids that do not exist: the count check fires before any product is looked up.
  for (int i = 0; i < 201; ++i) many.emplace_back("p" + std::to_string(i), 1);
  struct Case {
    std::function<void(PdvQuoteSaveInput&)> change;
    std::string message;
  };
  // Boundaries shown by the cases: quantities of 0, negative, NaN, infinite or 100000.5 are
  // refused, while 100000 passes further down even though stock is only 100. A discount of 5001 is
  // one cent above the 5000 gross. The deferred cases need a client whose document is accepted:
  // "c10" has ten digits and is refused, and "01" is refused even when a client is present.
  const Case cases[] = {
      {[](auto& in) { in.quantities.clear(); }, "Informe de 1 a 200 produtos."},
      {[&](auto& in) { in.quantities = many; }, "Informe de 1 a 200 produtos."},
      {[](auto& in) { in.notes = std::string(1501, 'x'); }, "Validade ou observações inválidas."},
      {[](auto& in) { in.notes = "\xff"; }, "Validade ou observações inválidas."},
      {[](auto& in) { in.validityDays = 366; }, "Validade ou observações inválidas."},
      {[](auto& in) { in.validityDays = -1; }, "Validade ou observações inválidas."},
      {[](auto& in) { in.operatorId = "ninguem"; }, "Operador inativo ou não encontrado."},
      {[](auto& in) { in.quoteId = "nao-existe"; }, "Orçamento indisponível para edição."},
      {[](auto& in) { in.quantities = {{"arroz", 0}}; }, "Quantidade inválida."},
      {[](auto& in) { in.quantities = {{"arroz", -1}}; }, "Quantidade inválida."},
      {[&](auto& in) { in.quantities = {{"arroz", nan}}; }, "Quantidade inválida."},
      {[&](auto& in) { in.quantities = {{"arroz", inf}}; }, "Quantidade inválida."},
      {[](auto& in) { in.quantities = {{"arroz", 100000.5}}; }, "Quantidade inválida."},
      {[](auto& in) { in.quantities = {{"velho", 1}}; }, "Produto indisponível."},
      {[](auto& in) { in.quantities = {{"sumiu", 1}}; }, "Produto indisponível."},
      {[](auto& in) { in.discountCents = 5001; }, "Desconto inválido."},
      {[](auto& in) { in.discountCents = -1; }, "Desconto inválido."},
      {[](auto& in) { in.clientId = "off"; }, "Cliente indisponível."},
      {[](auto& in) { in.carrierId = "t-x"; }, "Transportadora nao encontrada nesta empresa."},
      {[](auto& in) { in.carrierId = "t-off"; }, "Selecione uma transportadora ativa."},
      {[](auto& in) { in.quantities = {{"caro", 1}}, in.freightCents = 1000; }, "Valor de frete ou total invalido."},
      {[](auto& in) { in.freightCents = -1; }, "Valor de frete ou total invalido."},
      {[](auto& in) { in.freightCents = std::numeric_limits<int64_t>::max(); }, "Valor de frete ou total invalido."},
      {[](auto& in) { in.deferredPayment = "01", in.clientId = "c1"; }, "Condição de pagamento inválida."},
      {[](auto& in) { in.deferredPayment = "15", in.installmentDays = "30"; },
       "Identifique o cliente com CPF/CNPJ para cobrança a prazo."},
      {[](auto& in) { in.deferredPayment = "15", in.installmentDays = "30", in.clientId = "c10"; },
       "Identifique o cliente com CPF/CNPJ para cobrança a prazo."},
      {[](auto& in) { in.deferredPayment = "14", in.installmentDays = "30,15", in.clientId = "c1"; },
       "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30)."},
  };
  // A stored quote makes the snapshot non-trivial, so a refusal that deleted or rewrote that row
  // would show up in the comparison.
  quotes().save(input());  // one stored quote that no refusal may touch
  const std::string before = contents();
  for (const auto& c : cases) {
    auto in = input();
    c.change(in);
    EXPECT_EQ(refusal([&] { quotes().save(in); }), c.message);
    // The failing message is streamed so a broken case can be identified among the many.
    EXPECT_EQ(contents(), before) << c.message;
  }
  // The limits themselves are accepted.
  std::vector<std::pair<std::string, double>> twoHundred;
  // Stock 0 on these products does not stop a quote, since saving never reserves stock.
  for (int i = 0; i < 200; ++i) {
    product("q" + std::to_string(i), "Item", 1, 0);
    twoHundred.emplace_back("q" + std::to_string(i), 1);
  }
  auto edge = input(std::move(twoHundred));
  edge.notes = std::string(1500, 'y');
  edge.validityDays = 365;
  EXPECT_EQ(quotes().save(edge)["details"]["items"].size(), 200u);
  auto top = input({{"caro", 1}, {"cafe", 0.001}});
  top.freightCents = 999;
  // 999,999,000 for caro, plus cafe 0.001 x 250 = 0.25 rounded to 0, plus 999 freight gives
  // exactly 999,999,999, the accepted ceiling. The same product with 1000 freight was refused
  // above.
  EXPECT_EQ(quotes().save(top)["details"]["total_cents"], 999'999'999);
  auto whole = input({{"arroz", 100000}});
  whole.discountCents = 250'000'000;
  // Worked example: 100000 x 2500 = 250,000,000 gross, so a discount equal to the gross is allowed
  // and leaves a total of 0.
  EXPECT_EQ(quotes().save(whole)["details"]["total_cents"], 0);
}

TEST_F(QuoteServiceTest, NumbersRunOverTheWholeTableAndEditsKeepNumberAndCreation) {
  // Odd numbers go to this company and even numbers to another, so numbers 1 to 7 are spread over
  // both; the next save still takes 8.
  for (int n = 1; n <= 7; ++n)
    rawQuote("r" + std::to_string(n), n, n % 2 ? kWindowCnpj : "99888777000166",
             Json{{"items", Json::array()}, {"carrier_id", ""}});
  EXPECT_EQ(quotes().save(input())["number"], 8);

  ManualClock later(TimePoint(std::chrono::seconds(1'800'000'000)));
  Clock::install(&later);
  // "r3" has an odd number, so it belongs to this company and can be edited. The edit replaces its
  // items, while its number and `created_at` stay, and `updated_at` takes the later clock.
  auto edit = input({{"cafe", 4}});
  edit.quoteId = "r3";
  const Json edited = quotes().save(edit);
  Clock::install(nullptr);
  EXPECT_EQ(edited["number"], 3);
  EXPECT_EQ(edited["created_at"], "2025-01-01T10:00:00.000Z");
  EXPECT_EQ(edited["updated_at"], isoUtc(later.now()));
  EXPECT_EQ(quotes().get("r3")["details"]["items"][0]["product_id"], "cafe");
  // An edit rewrites the existing row and never inserts a new one, so the count stays at 7 + 1.
  EXPECT_EQ(value("SELECT COUNT(*) FROM pdv_quotes"), 8);

  // Another company's quote, a cancelled one and an ERP-born one are not edited here.
  const std::string before = contents();
  // "r2" has an even number, so it is another company's quote and is refused with the same text as
  // a missing id.
  edit.quoteId = "r2";
  EXPECT_EQ(refusal([&] { quotes().save(edit); }), "Orçamento indisponível para edição.");
  rawQuote("cancelado", 20, kWindowCnpj, Json::object(), "cancelado");
  rawQuote("erp_ABC12345", 21, kWindowCnpj, erpPayload("PED1"));
  const std::string withRows = contents();
  edit.quoteId = "cancelado";
  EXPECT_EQ(refusal([&] { quotes().save(edit); }), "Orçamento indisponível para edição.");
  edit.quoteId = "erp_ABC12345";
  EXPECT_EQ(refusal([&] { quotes().save(edit); }), "Orçamento originado no ERP é imutável no PDV.");
  // An ERP-born quote cannot be edited or cancelled here, and each case has its own message. The
  // snapshot taken after inserting the raw rows shows that neither refusal wrote anything.
  EXPECT_EQ(refusal([&] { quotes().cancel("erp_ABC12345", admin); }), "Orçamento ERP não pode ser cancelado no PDV.");
  EXPECT_EQ(contents(), withRows);
  EXPECT_NE(before, withRows);
}

TEST_F(QuoteServiceTest, TwoThreadsSavingAtOnceGetTwoNumbers) {
  // Five rounds of two concurrent saves must finish without error and produce distinct numbers,
  // because numbering happens inside each save's transaction. That gives 10 distinct numbers in
  // the end.
  for (int round = 0; round < 5; ++round) {
    std::vector<int64_t> numbers(2);
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        try {
          numbers[i] = quotes().save(input())["number"].get<int64_t>();
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    EXPECT_NE(numbers[0], numbers[1]);
  }
  EXPECT_EQ(value("SELECT COUNT(DISTINCT number) FROM pdv_quotes"), 10);
}

TEST_F(QuoteServiceTest, AnInactiveCarrierStaysOnTheQuoteThatHasItWithItsStoredSnapshot) {
  carrier("t1", "Rápido Sul", 1);
  auto in = input();
  in.carrierId = "t1";
  const std::string id = quotes().save(in)["id"];
  // The carrier is renamed and deactivated after the first save. Re-saving the same quote keeps
  // the original snapshot instead of refusing the inactive carrier or reading the new name.
  store().database().run("UPDATE pdv_aux_cadastros SET active=0, name='Renomeada' WHERE id='t1'");
  in.quoteId = id;
  const Json kept = quotes().save(in)["details"];
  EXPECT_EQ(kept["carrier_name"], "Rápido Sul");
  EXPECT_EQ(kept["carrier_document"], "12345678000199");
  // Choosing it anew on another quote is refused; dropping it clears the snapshot.
  auto fresh = input();
  fresh.carrierId = "t1";
  EXPECT_EQ(refusal([&] { quotes().save(fresh); }), "Selecione uma transportadora ativa.");
  // Clearing the carrier id on the edit also clears the name in the snapshot.
  in.carrierId = "";
  const Json dropped = quotes().save(in)["details"];
  EXPECT_EQ(dropped["carrier_name"], "");
  EXPECT_EQ(dropped["carrier_id"], "");
}

TEST_F(QuoteServiceTest, CancelMovesOnlyAnOpenLocalQuote) {
  const std::string id = quotes().save(input())["id"];
  // Cancel checks the operator first; a failed check leaves the quote open for the cashier's call
  // that follows.
  EXPECT_EQ(refusal([&] { quotes().cancel(id, "ninguem"); }), "Operador inativo ou não encontrado.");
  quotes().cancel(id, cashier);
  EXPECT_EQ(status(id), "cancelado");
  for (const char* word : {"cancelado", "convertido", "pedido_faturado_nfe55"}) {
    // Numbers 50 plus the word length (59, 60 and 71) keep the UNIQUE `number` column from
    // clashing between these rows.
    rawQuote(std::string("s-") + word, 50 + static_cast<int>(std::string(word).size()), kWindowCnpj,
             Json::object(), word);
    EXPECT_EQ(refusal([&] { quotes().cancel(std::string("s-") + word, admin); }),
              "Somente orçamento aberto pode ser cancelado.");
  }
  rawQuote("alheio", 90, "99888777000166", Json::object());
  // Another company's open quote gets the same "only open" message from cancel, while get reports
  // it as not found in this company.
  EXPECT_EQ(refusal([&] { quotes().cancel("alheio", admin); }), "Somente orçamento aberto pode ser cancelado.");
  EXPECT_EQ(refusal([&] { quotes().get("alheio"); }), "Orçamento não encontrado nesta empresa.");
}

TEST_F(QuoteServiceTest, ConvertRecordsTheSaleOnceAndMarksTheQuote) {
  CashStore(store()).openCash(admin, 0);
  client("c1", "Bia", "12345678909");
  auto in = input({{"arroz", 2}, {"cafe", 0.333}});
  in.clientId = "c1";
  in.discountCents = 100;
  in.freightCents = 700;
  const std::string id = quotes().save(in)["id"];
  // The quote's own freight, discount and client go into the sale: 5000 + 83 + 700 - 100 = 5683.
  // Stock moves only at this point, from 100 to 98.
  const int64_t number = quotes().convert(id, false, cashier, "pix");
  const Json sale = *store().database().queryOne("SELECT id, total_cents, freight_cents FROM sales WHERE number=?",
                                                 {number});
  EXPECT_EQ(sale["total_cents"], 5000 + 83 + 700 - 100);
  EXPECT_EQ(status(id), "convertido");
  EXPECT_EQ(value("SELECT converted_sale_id FROM pdv_quotes WHERE id=?", {id}), sale["id"]);
  EXPECT_EQ(value("SELECT stock FROM products WHERE id='arroz'"), 98.0);

  const std::string before = contents();
  // A second conversion is refused after the status has changed. The `before` snapshot is used
  // only to show that the deferred save below did change the tables.
  EXPECT_EQ(refusal([&] { quotes().convert(id, false, cashier, "pix"); }), "Orçamento já convertido ou cancelado.");
  EXPECT_EQ(refusal([&] { quotes().convert("nada", false, cashier, "pix"); }),
            "Orçamento não encontrado nesta empresa.");

  // A deferred quote is invoiced through the NF-e 55, never received here.
  auto deferred = input();
  deferred.clientId = "c1";
  deferred.deferredPayment = "14";
  deferred.installmentDays = "30";
  const std::string onTerms = quotes().save(deferred)["id"];
  const std::string withDeferred = contents();
  // A quote with a deferred condition cannot be received as a sale, and that refusal writes
  // nothing.
  EXPECT_EQ(refusal([&] { quotes().convert(onTerms, false, cashier, "pix"); }),
            "Orçamento a prazo: utilize a NF-e 55; não registre como pagamento recebido.");
  EXPECT_EQ(contents(), withDeferred);
  EXPECT_NE(before, withDeferred);
}

TEST_F(QuoteServiceTest, AnErpQuoteBecomesASaleOnlyOnTheAuthorisedPath) {
  CashStore(store()).openCash(admin, 0);
  rawQuote("erp_A", 1, kWindowCnpj, erpPayload("PED-1"));
  rawQuote("erp_B", 2, kWindowCnpj, erpPayload(""));
  const std::string message = "Pedido ERP exige recebimento fiscal pelo fluxo autorizado.";
  const std::string before = contents();
  // Refused unless all three hold: authorisation, a fiscal sale and a non-empty ERP order id.
  // "erp_B" has an empty order id and fails even with the other two.
  EXPECT_EQ(refusal([&] { quotes().convert("erp_A", true, admin, "pix"); }), message);
  EXPECT_EQ(refusal([&] { quotes().convert("erp_A", false, admin, "pix", true); }), message);
  EXPECT_EQ(refusal([&] { quotes().convert("erp_B", true, admin, "pix", true); }), message);
  EXPECT_EQ(contents(), before);
  const int64_t number = quotes().convert("erp_A", true, admin, "pix", true);
  // The ERP path creates a fiscal sale whose fiscal status is waiting for preparation.
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE number=?", {number}), "aguardando_preparacao");
  EXPECT_EQ(status("erp_A"), "convertido");
}

TEST_F(QuoteServiceTest, ANfe55LedgerRowBlocksCancelAndConvertAndOnlyAnAuthorisedOneInvoices) {
  CashStore(store()).openCash(admin, 0);
  const std::string reserved = quotes().save(input())["id"];
  const std::string shortKey = quotes().save(input())["id"];
  const std::string authorised = quotes().save(input())["id"];
  const std::string elsewhere = quotes().save(input())["id"];
  // Without the ledger nothing is blocked and the reconciliation changes nothing.
  EXPECT_EQ(quotes().reconcileNfe55Authorized(), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM sqlite_master WHERE name='pdv_nfe55_ledger'"), 0);

  ledger(reserved, "reservada", "");
  // A 43-character authorised key blocks like any ledger row but is not invoiced. Only the
  // 44-character key with "55" after its first 20 characters moves its quote.
  ledger(shortKey, "autorizada", std::string(43, '1'));
  ledger(authorised, "autorizada", std::string(20, '3') + "55" + std::string(22, '1'));
  ledger(elsewhere, "autorizada", std::string(20, '3') + "55" + std::string(22, '2'), "99888777000166");
  // Read after the ledger rows exist but before any service call, so the reconciliation has not
  // run yet.
  const std::string updatedAt = value("SELECT updated_at FROM pdv_quotes WHERE id=?", {authorised}).get<std::string>();
  const std::string text =
      "Este orcamento ja possui NF-e 55 em andamento ou autorizada. Consulte a mesma chave em Fiscal > Notas "
      "fiscais. Nao converta em outra venda.";
  // The same text is used for any state and for both cancel and convert, and no sale is written.
  EXPECT_EQ(refusal([&] { quotes().cancel(reserved, admin); }), text);
  EXPECT_EQ(refusal([&] { quotes().convert(reserved, false, admin, "pix"); }), text);
  EXPECT_EQ(refusal([&] { quotes().convert(shortKey, false, admin, "pix"); }), text);
  EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 0);
  EXPECT_EQ(status(reserved), "aberto");
  EXPECT_EQ(status(shortKey), "aberto");
  // The authorised one was invoiced by the first reconciliation (run by every check).
  EXPECT_EQ(status(authorised), "pedido_faturado_nfe55");
  // Reconciliation changes the status but not `updated_at`, and once that is done a second run
  // finds nothing left to change.
  EXPECT_EQ(value("SELECT updated_at FROM pdv_quotes WHERE id=?", {authorised}), updatedAt);
  EXPECT_EQ(quotes().reconcileNfe55Authorized(), 0);
  // Another company's ledger row leaves this company's quote alone.
  EXPECT_EQ(status(elsewhere), "aberto");
  // A ledger row filed under another CNPJ does not block this company's cancel.
  quotes().cancel(elsewhere, admin);
}

TEST_F(QuoteServiceTest, ListCompletesClientDataWithoutChangingRows) {
  client("c1", "Bia", "12345678909");
  client("c2", "", "");
  // Quote "a" has a blank name and a blank phone, so both are taken from the register. "b" points
  // to a client that is not in the register, and "d" to one whose own name is blank.
  rawQuote("a", 1, kWindowCnpj, Json{{"client_id", "c1"}, {"client_name", " "}, {"client_phone", ""}});
  rawQuote("b", 2, kWindowCnpj, Json{{"client_id", "apagado"}});
  rawQuote("c", 3, kWindowCnpj, Json{{"client_id", "c1"}, {"client_name", "Nome do orçamento"},
                                     {"client_document", "111"}});
  rawQuote("d", 4, kWindowCnpj, Json{{"client_id", "c2"}});
  rawQuote("e", 5, "99888777000166", Json::object());
  // A damaged payload still lists, as a quote without client.
  store().database().run(
      "INSERT INTO pdv_quotes (id, number, company_cnpj, status, payload, created_at, updated_at) "
      "VALUES ('z', 6, ?, 'aberto', '{quebrado', 'x', 'x')",
      {kWindowCnpj});
  // All rows, other companies' included, are dumped before and after, so an enrichment that wrote
  // back to the table would show up in the comparison.
  const std::string before = Json(rows("SELECT * FROM pdv_quotes ORDER BY number")).dump();
  auto list = quotes().list();
  ASSERT_EQ(list.size(), 5u);
  // Newest first puts the damaged row "z" (number 6) at the front. Its details hold only the three
  // filled client fields, and "e" is missing from the list because it belongs to another company.
  EXPECT_EQ(list[0]["details"], (Json{{"client_name", "Consumidor não identificado"}, {"client_phone", ""},
                                      {"client_document", ""}}));
  list.erase(list.begin());
  EXPECT_EQ(list[0]["id"], "d");
  EXPECT_EQ(list[0]["details"]["client_name"], "Consumidor não identificado");
  // A name and document written in the payload win over the register, and only the blank phone is
  // filled from it.
  EXPECT_EQ(list[1]["details"]["client_name"], "Nome do orçamento");
  EXPECT_EQ(list[1]["details"]["client_document"], "111");
  EXPECT_EQ(list[1]["details"]["client_phone"], "1199");
  EXPECT_EQ(list[2]["details"]["client_name"], "Consumidor não identificado");
  EXPECT_EQ(list[2]["details"]["client_phone"], "");
  EXPECT_EQ(list[3]["details"]["client_name"], "Bia");
  EXPECT_EQ(list[3]["details"]["client_document"], "12345678909");
  EXPECT_EQ(Json(rows("SELECT * FROM pdv_quotes ORDER BY number")).dump(), before);
}

TEST_F(QuoteServiceTest, MoneyIsTheWorkspacesMoneyText) {
  EXPECT_EQ(PdvQuoteService::money(std::nullopt), "R$ 0,00");
  // No thousands separator, a comma before the cents, and the sign placed after "R$ ".
  EXPECT_EQ(PdvQuoteService::money(123456), "R$ 1234,56");
  EXPECT_EQ(PdvQuoteService::money(-5), "R$ -0,05");
}

TEST_F(QuoteServiceTest, TheQuotePaperChoosesTheRollOrTheA4Layout) {
  const std::string id = quotes().save(input())["id"];
  // With no paper setting the A4 document is printed; the setting's value "80" or "58" switches to
  // the roll layout with its matching width.
  const auto a4 = PdvQuoteThermalPdf::printFormat(quotes().pdf(id));
  EXPECT_NEAR(a4.width, 595.28, 0.01);
  EXPECT_NEAR(a4.height, 841.89, 0.01);
  setting("company_quote_paper_format", "80");
  const auto roll = PdvQuoteThermalPdf::printFormat(quotes().pdf(id));
  EXPECT_NEAR(roll.width, 226.77, 0.01);
  setting("company_quote_paper_format", "58");
  EXPECT_NEAR(PdvQuoteThermalPdf::printFormat(quotes().pdf(id)).width, 164.41, 0.01);
  // A company without its CNPJ has no quotes.
  store().database().run("UPDATE company SET cnpj='123'");
  EXPECT_EQ(refusal([&] { quotes().get(id); }), "Configure o CNPJ desta empresa.");
}

}  // namespace
}  // namespace velmora
