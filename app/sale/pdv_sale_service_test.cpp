/*
 * Exercises PdvSaleService against a test store: the two static helpers through case tables, and
 * finalize through the rows it stores, its refusals and two threads selling at once. Most tests
 * use the SaleService fixture, whose shelf offers products such as arroz (2500 cents, stock 10),
 * feijao (stock 5) and avulso (price 0), admin and cashier operators, and an open cash session.
 * Refusals are caught with failure, which gives the message and the AppError kind. Comparing the
 * store's contents before and after each refusal shows that nothing was written. Time-dependent
 * tests pin the process clock with HeldClock and the local zone with LocalZone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;
using Line = PdvSaleService::SaleLine;
using Options = PdvSaleService::SaleOptions;

namespace {

// Created only by tests that convert quotes; the columns follow putQuote's insert: id, number,
// CNPJ, status, payload JSON, two timestamps and the converted sale's id.
const char* kQuotesTable =
    "CREATE TABLE IF NOT EXISTS pdv_quotes (id TEXT PRIMARY KEY,number INTEGER NOT NULL UNIQUE,"
    "company_cnpj TEXT NOT NULL,status TEXT NOT NULL,payload TEXT NOT NULL,created_at TEXT NOT NULL,"
    "updated_at TEXT NOT NULL,converted_sale_id TEXT)";
// Created only by tests that finish held sales, so the sale's transaction has a table to delete
// the held id from.
const char* kHeldSalesTable =
    "CREATE TABLE IF NOT EXISTS suspended_sales (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, "
    "operator_id TEXT NOT NULL, payload TEXT NOT NULL)";

// Parses ISO UTC text into a TimePoint; text that does not parse fails the test without stopping
// it.
TimePoint at(const std::string& iso) {
  TimePoint t;
  EXPECT_TRUE(parseIsoUtc(iso, t)) << iso;
  return t;
}

// TZ for the test's life (the local calendar day depends on it).
class LocalZone {
 public:
  // Sets TZ for the object's life and calls tzset, so local-time conversion uses the new zone at
  // once.
  explicit LocalZone(const char* zone) : _guard("TZ", zone) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  testkit::EnvGuard _guard;
};

// The process clock held at a given time for the test's life.
class HeldClock {
 public:
  // Installs a manual clock as the process clock, which finalize reads through the store; the
  // destructor uninstalls it.
  explicit HeldClock(const std::string& iso) : _clock(at(iso)) { Clock::install(&_clock); }
  ~HeldClock() { Clock::install(nullptr); }
  // Moves the held time, for example across local midnight, without reinstalling the clock.
  void set(const std::string& iso) { _clock.set(at(iso)); }

 private:
  ManualClock _clock;
};

class SaleService : public ShelfStoreTest {
 protected:
  int64_t sell(const std::vector<Line>& items, const Options& options = {}, const std::string& method = "dinheiro",
               bool fiscal = false) {
    // Sells with no client, no discount and no seller, as admin, paying dinheiro unless told
    // otherwise, and as a receipt unless fiscal is set; returns the sale's number.
    return PdvSaleService(store()).finalize(std::nullopt, 0, items, fiscal, admin, method, std::nullopt, options);
  }
};

}  // namespace

// Each row gives registered, typed and quoted cents with the expected price or refusal. The rows
// walk the precedence quote, then typed price, then registered price, and the typed price's range
// 1..999999999.
TEST(SaleUnitPrice, QuotePriceThenTypedPriceThenRegisteredPrice) {
  const std::string quoteOverride = "Orçamento não aceita preço avulso divergente.";
  const std::string badOverride = "Preço avulso inválido para este produto.";
  const std::string noPrice = "Informe o valor do item sem preço antes de vender.";
  struct Case {
    int64_t registered;
    std::optional<int64_t> typed, quoted;
    std::string expected;  // cents or the refusal
  };
  const std::vector<Case> cases = {
      {1500, std::nullopt, 1200, "1200"},  // the quote's price, not the current one
      {0, std::nullopt, 700, "700"},
      {0, 700, 700, quoteOverride},  // a typed price with a quote, even the same
      {0, 1, std::nullopt, "1"},
      {0, 999999999, std::nullopt, "999999999"},
      {0, 0, std::nullopt, badOverride},
      {0, 1000000000, std::nullopt, badOverride},
      {1500, 1500, std::nullopt, badOverride},  // only products registered at 0 take one
      {0, std::nullopt, std::nullopt, noPrice},
      {1500, std::nullopt, std::nullopt, "1500"},
  };
  for (const auto& c : cases) {
    std::string got;
    AppError::Kind kind = AppError::Kind::Argument;
    // failure returns "(ok)" when nothing is thrown, else the message with the error's kind
    // written to kind; kind starts as Argument, so a refusal of the wrong kind shows up.
    const std::string refused = failure(
        [&] { got = std::to_string(PdvSaleService::resolveSaleUnitPrice(c.registered, c.typed, c.quoted)); }, &kind);
    if (refused != "(ok)") {
      got = refused;
      EXPECT_EQ(kind, AppError::Kind::State);
    }
    EXPECT_EQ(got, c.expected) << c.registered;
  }
}

// In UTC-3 local midnight falls at 03:00Z, so these cases probe both sides of the day boundary,
// explicit offsets, text with no zone, and unparsable or absent input.
TEST(SaleCashDay, SameLocalCalendarDayOnly) {
  LocalZone zone("America/Sao_Paulo");  // UTC-3
  struct Case {
    std::optional<std::string> openedAt;
    std::string now;
    bool same;
  };
  const std::vector<Case> cases = {
      {"2025-03-01T02:59:00.000Z", "2025-03-01T03:01:00Z", false},  // 23:59 yesterday, 00:01 today
      {"2025-03-01T03:00:00.000Z", "2025-03-02T02:59:59Z", true},   // 00:00 to 23:59:59 local
      {"2025-03-01T12:00:00.123456Z", "2025-03-01T18:00:00Z", true},
      {"2025-03-01T00:30:00-03:00", "2025-03-01T12:00:00Z", true},   // an offset of its own
      {"2025-03-01T00:30:00+00:00", "2025-03-01T12:00:00Z", false},  // 21:30 of the day before
      {"2025-03-01 10:00:00", "2025-03-01T12:00:00Z", true},         // no zone: local time
      {"", "2025-03-01T12:00:00Z", false},
      {std::nullopt, "2025-03-01T12:00:00Z", false},
      {"ontem", "2025-03-01T12:00:00Z", false},
      {"2025-13-01T10:00:00Z", "2025-03-01T12:00:00Z", false},
  };
  // Each failure names the opening text it used, or "(none)" when it is absent.
  for (const auto& c : cases)
    EXPECT_EQ(PdvSaleService::sameCivilDayCash(c.openedAt, at(c.now)), c.same) << c.openedAt.value_or("(none)");
}

class SaleBeforeOpening : public StoreTest {};

// StoreTest without the shelf: the database file does not exist yet, and the refusal must leave it
// that way.
TEST_F(SaleBeforeOpening, AnEmptyCartIsRefusedBeforeTheDatabaseIsTouched) {
  AppError::Kind kind = AppError::Kind::State;
  EXPECT_EQ(
      failure([&] { PdvSaleService(store()).finalize(std::nullopt, 0, {}, false, "x", "dinheiro", std::nullopt); },
              &kind),
      "Adicione produtos à venda.");
  EXPECT_EQ(kind, AppError::Kind::Input);
  EXPECT_FALSE(std::filesystem::exists(dbFile()));
}

// The whole path of one NFC-e sale and then a receipt sale: every table written and the one
// timestamp they all share.
TEST_F(SaleService, StoresSaleItemsStockPaymentAndQueueRowWithOneTime) {
  HeldClock clock("2025-03-01T15:00:00Z");
  // Moves the session's opening onto the held clock's local day, so the cash-day check passes.
  store().database().run("UPDATE cash_sessions SET opened_at='2025-03-01T12:00:00.000Z'");
  product("leite", "Leite", 450, 20,
          {{"ncm", "04012010"},
           {"cest", "1700100"},
           {"barcode", "7891234567895"},
           {"cfop", "5102"},
           {"tax_origin", "0"},
           {"tax_csosn", "102"},
           {"tax_pis", "49"},
           {"tax_cofins", "49"},
           {"tax_unit", "UN"}});
  // leite 2 × 450 = 900, arroz 1.5 × 2500 = 3750, plus 300 freight minus 100 discount: a total of
  // 4850, paid whole by pix.
  const int64_t number = PdvSaleService(store()).finalize(std::nullopt, 100, {{"leite", 2}, {"arroz", 1.5}}, true,
                                                          cashier, "pix", std::nullopt, Options{.freightCents = 300});
  EXPECT_EQ(number, 1);
  const std::string now = "2025-03-01T15:00:00.000Z";

  auto sale = rows("SELECT * FROM sales").at(0);
  const std::string saleId = sale["id"];
  // 36 characters, the text form of a UUID.
  EXPECT_EQ(saleId.size(), 36u);
  Json expected = {{"number", 1},
                   {"operator_id", cashier},
                   {"cash_id", value("SELECT id FROM cash_sessions")},
                   {"client_id", nullptr},
                   {"total_cents", 900 + 3750 + 300 - 100},
                   {"discount_cents", 100},
                   {"freight_cents", 300},
                   {"seller_id", nullptr},
                   {"seller_name", ""},
                   {"commission_bps", 0},
                   {"commission_cents", 0},
                   {"status", "concluida"},
                   {"fiscal_status", "aguardando_preparacao"},
                   {"created_at", now}};
  // Each expected column is compared on its own, so a failure names the column.
  for (auto& [column, v] : expected.items()) EXPECT_EQ(sale[column], v) << column;

  auto items = rows(
      "SELECT product_id, quantity, unit_cents, total_cents, fiscal_name, fiscal_ncm, fiscal_cfop, "
      "fiscal_cest, fiscal_gtin, snapshot_origin, fiscal_origin, fiscal_csosn, fiscal_pis, "
      "fiscal_cofins, fiscal_unit, sale_id FROM sale_items ORDER BY rowid");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (Json{{"product_id", "leite"},
                            {"quantity", 2.0},
                            {"unit_cents", 450},
                            {"total_cents", 900},
                            {"fiscal_name", "Leite"},
                            {"fiscal_ncm", "04012010"},
                            {"fiscal_cfop", "5102"},
                            {"fiscal_cest", "1700100"},
                            {"fiscal_gtin", "7891234567895"},
                            {"snapshot_origin", "sale"},
                            {"fiscal_origin", "0"},
                            {"fiscal_csosn", "102"},
                            {"fiscal_pis", "49"},
                            {"fiscal_cofins", "49"},
                            {"fiscal_unit", "UN"},
                            {"sale_id", saleId}}));
  EXPECT_EQ(items[1]["product_id"], "arroz");
  EXPECT_EQ(items[1]["total_cents"], 3750);

  // Stock falls by each line's quantity, 20 − 2 and 10 − 1.5, and each line gets a negative stock
  // move.
  EXPECT_EQ(value("SELECT stock FROM products WHERE id='leite'"), 18.0);
  EXPECT_EQ(value("SELECT stock FROM products WHERE id='arroz'"), 8.5);
  EXPECT_EQ(Json(rows("SELECT product_id, sale_id, quantity, description, created_at FROM stock_moves ORDER BY rowid")),
            (Json{{{"product_id", "leite"},
                   {"sale_id", saleId},
                   {"quantity", -2.0},
                   {"description", "Venda #1"},
                   {"created_at", now}},
                  {{"product_id", "arroz"},
                   {"sale_id", saleId},
                   {"quantity", -1.5},
                   {"description", "Venda #1"},
                   {"created_at", now}}}));
  EXPECT_EQ(Json(rows("SELECT sale_id, method, amount_cents FROM payments")),
            (Json{{{"sale_id", saleId}, {"method", "pix"}, {"amount_cents", 4850}}}));
  EXPECT_EQ(Json(rows("SELECT sale_id, state, xml, access_key, emission_mode, attempts, updated_at FROM fiscal_queue")),
            (Json{{{"sale_id", saleId},
                   {"state", "aguardando_preparacao"},
                   {"xml", nullptr},
                   {"access_key", nullptr},
                   {"emission_mode", nullptr},
                   {"attempts", 0},
                   {"updated_at", now}}}));
  EXPECT_EQ(value("SELECT count(*) FROM audit_log"), 0);  // no split, no audit row

  // A receipt: no queue row.
  EXPECT_EQ(sell({{"feijao", 1}}), 2);
  // Without requestsNfce the sale is marked recibo_nao_fiscal and gets no queue row, so the count
  // stays at the first sale's one.
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE number=2"), "recibo_nao_fiscal");
  EXPECT_EQ(value("SELECT count(*) FROM fiscal_queue"), 1);
}

// Every refusal with its message and kind, each checked against an unchanged store; several cases
// also show which check runs first.
TEST_F(SaleService, RefusalsGiveTheirMessageAndStoreNothing) {
  product("inativo", "Inativo", 100, 10, {{"active", 0}});
  product("caro", "Caro", 999999999, 10);
  store().database().run("INSERT INTO clients(id, name, active) VALUES ('c-off', 'Cliente', 0)");
  store().database().run(
      "INSERT INTO pdv_sellers(id, name, commission_bps, active, created_at) VALUES ('v-off', 'Vera', 100, 0, 'x')");
  store().database().exec(kHeldSalesTable);
  const auto input = AppError::Kind::Input;
  const auto state = AppError::Kind::State;
  using Call = std::function<void(LocalStore&)>;
  // Builds a call that sells the given cart as admin with no client, discount or seller; the
  // arguments are captured by value, so the call keeps its own copies.
  auto cart = [&](std::vector<Line> items, Options options = {}, std::string method = "dinheiro") -> Call {
    return [=, this](LocalStore& s) {
      PdvSaleService(s).finalize(std::nullopt, 0, items, false, admin, method, std::nullopt, options);
    };
  };
  // Split fields in order: amounts by method, tendered cash, change and total; arroz 1 makes the
  // sale 2500, and this split names only one method.
  SalePaymentSplit oneMethod{{{"pix", 2500}}, 0, 0, 2500};
  // Sums to 2500 over two methods, but one of them is 0 cents.
  SalePaymentSplit zeroCents{{{"pix", 2500}, {"dinheiro", 0}}, 0, 0, 2500};
  // Declares a total of 2000 while the sale is 2500.
  SalePaymentSplit otherTotal{{{"pix", 1000}, {"dinheiro", 1000}}, 1000, 0, 2000};
  // The total is right, but cartao_debito is off in the case's method list.
  SalePaymentSplit offMethod{{{"pix", 1000}, {"cartao_debito", 1500}}, 0, 0, 2500};
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Call call;
    std::string message;
    AppError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"two lines overdraw one product",
       {},
       cart({{"arroz", 6}, {"feijao", 1}, {"arroz", 4.1}}),
       "Estoque insuficiente para Arroz 5kg.",
       state},
      {"zero quantity", {}, cart({{"arroz", 0}}), "Quantidade inválida.", input},
      {"negative quantity", {}, cart({{"arroz", -1}}), "Quantidade inválida.", input},
      {"quantity not a number", {}, cart({{"arroz", std::nan("")}}), "Quantidade inválida.", input},
      {"inactive product", {}, cart({{"inativo", 1}}), "Produto não disponível.", state},
      {"unknown product", {}, cart({{"nada", 1}}), "Produto não disponível.", state},
      {"price 0 without a typed price",
       {},
       cart({{"avulso", 1}}),
       "Informe o valor do item sem preço antes de vender.",
       state},
      {"typed price for a priced product",
       {},
       cart({{"arroz", 1}}, Options{.zeroPriceOverrides = {{"arroz", 2500}}}),
       "Preço avulso inválido para este produto.",
       state},
      {"negative freight", {}, cart({{"arroz", 1}}, Options{.freightCents = -1}), "Valor de frete inválido.", input},
      {"freight over the limit",
       {},
       cart({{"arroz", 1}}, Options{.freightCents = 1000000000}),
       "Valor de frete inválido.",
       input},
      {"freight is checked before stock",
       {},
       cart({{"arroz", 99}}, Options{.freightCents = -1}),
       "Valor de frete inválido.",
       input},
      {"discount above the items",
       {},
       [this](LocalStore& s) {
         // arroz alone comes to 2500, so a discount of 2501 exceeds the items.
         PdvSaleService(s).finalize(std::nullopt, 2501, {{"arroz", 1}}, false, admin, "dinheiro", std::nullopt);
       },
       "Desconto inválido.",
       input},
      {"negative discount",
       {},
       [this](LocalStore& s) {
         PdvSaleService(s).finalize(std::nullopt, -1, {{"arroz", 1}}, false, admin, "dinheiro", std::nullopt);
       },
       "Desconto inválido.",
       input},
      {"inactive client",
       {},
       [this](LocalStore& s) {
         PdvSaleService(s).finalize("c-off", 0, {{"arroz", 1}}, false, admin, "dinheiro", std::nullopt);
       },
       "Cliente inativo ou inexistente.",
       state},
      {"total over the limit",
       {},
       cart({{"caro", 1}}, Options{.freightCents = 1}),
       "Total acima do limite do PDV.",
       input},
      {"disabled method", [this] { setting("company_payment_methods", "dinheiro,pix"); },
       cart({{"arroz", 1}}, {}, "cartao_debito"), "Forma de pagamento desativada nas configurações.", state},
      {"method list is not trimmed", [this] { setting("company_payment_methods", "dinheiro, pix"); },
       cart({{"arroz", 1}}, {}, "pix"), "Forma de pagamento desativada nas configurações.", state},
      {"disabled method in a split", [this] { setting("company_payment_methods", "dinheiro,pix"); },
       cart({{"arroz", 1}}, Options{.splitPayment = offMethod}), "Forma de pagamento da divisão está desativada.",
       state},
      {"split with one method",
       {},
       cart({{"arroz", 1}}, Options{.splitPayment = oneMethod}),
       "Divisão de pagamentos não confere com o total atual.",
       state},
      {"split with a 0-cent method",
       {},
       cart({{"arroz", 1}}, Options{.splitPayment = zeroCents}),
       "Divisão de pagamentos não confere com o total atual.",
       state},
      {"split of another total",
       {},
       cart({{"arroz", 1}}, Options{.splitPayment = otherTotal}),
       "Divisão de pagamentos não confere com o total atual.",
       state},
      {"seller required", [this] { setting("pdv_require_seller", "true"); }, cart({{"arroz", 1}}),
       "Selecione um vendedor antes de finalizar a venda.", state},
      {"seller required, empty id", [this] { setting("pdv_require_seller", "true"); },
       [this](LocalStore& s) {
         PdvSaleService(s).finalize(std::nullopt, 0, {{"arroz", 1}}, false, admin, "dinheiro", "");
       },
       "Selecione um vendedor antes de finalizar a venda.", state},
      {"inactive seller",
       {},
       [this](LocalStore& s) {
         PdvSaleService(s).finalize(std::nullopt, 0, {{"arroz", 1}}, false, admin, "dinheiro", "v-off");
       },
       "Vendedor nao encontrado ou inativo.",
       state},
      {"held sale unknown",
       {},
       cart({{"arroz", 1}}, Options{.suspendedSaleId = "h-1"}),
       "Venda em espera já finalizada ou não localizada.",
       state},
      {"quote unknown", [this] { store().database().exec(kQuotesTable); },
       cart({{"arroz", 1}}, Options{.quoteId = "q-1"}), "Orçamento já convertido ou cancelado.", state},
      {"cashier denied selling",
       [this] {
         // Denies the cashier sales.create; the quantity of 99 would also fail on stock, so the
         // permission refusal shows the permission check runs first.
         store().database().run("INSERT INTO operator_permissions VALUES (?, 'sales.create', 0, 'x')", {cashier});
       },
       [this](LocalStore& s) {
         PdvSaleService(s).finalize(std::nullopt, 0, {{"arroz", 99}}, false, cashier, "dinheiro", std::nullopt);
       },
       "Acesso negado: Efetuar vendas.", state},
      {"no open session", [this] { store().database().run("UPDATE cash_sessions SET closed_at='x'"); },
       cart({{"arroz", 99}}, Options{.freightCents = -1}), "Abra o caixa antes de vender.", state},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and permissions left by an earlier case's arrange are cleared first, so cases do
    // not leak into each other.
    store().database().run("DELETE FROM settings WHERE key IN ('company_payment_methods', 'pdv_require_seller')");
    store().database().run("DELETE FROM operator_permissions");
    // Reopens the session for each case; the "no open session" case closes it again, and its
    // freight of -1 and quantity of 99 show the cash check runs before freight and stock.
    store().database().run("UPDATE cash_sessions SET closed_at=NULL");
    if (c.arrange) c.arrange();
    // Snapshot of the whole store; identical text after the refusal means the transaction wrote
    // nothing.
    const std::string before = contents();
    AppError::Kind kind = AppError::Kind::Argument;
    EXPECT_EQ(failure([&] { c.call(store()); }, &kind), c.message);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(contents(), before);
  }
  EXPECT_EQ(value("SELECT count(*) FROM sales"), 0);
}

TEST_F(SaleService, AllowedNegativeStockStoresTheSaleAndTheStockGoesNegative) {
  // The value is matched exactly, so "TRUE" leaves the switch off.
  setting("company_allow_negative_stock", "TRUE");  // only "true" counts
  // feijao holds 5; two lines of 3 reach 6, and the sale is refused.
  EXPECT_EQ(failure([&] { sell({{"feijao", 3}, {"feijao", 3}}); }), "Estoque insuficiente para Feijão.");
  setting("company_allow_negative_stock", "true");
  EXPECT_EQ(sell({{"feijao", 3}, {"feijao", 3}}), 1);
  // With the switch on, 5 − 6 leaves −1, and each line has its own stock move.
  EXPECT_EQ(value("SELECT stock FROM products WHERE id='feijao'"), -1.0);
  EXPECT_EQ(value("SELECT count(*) FROM stock_moves WHERE product_id='feijao'"), 2);
  // Stock within the tolerance passes without the switch.
  setting("company_allow_negative_stock", "false");
  // 10.000009 is over arroz's stock of 10 by less than 0.00001, so it sells.
  EXPECT_EQ(sell({{"arroz", 10.000009}}), 2);
}

// One new product per case, sold once; its six fiscal columns must equal either the company's six
// defaults or the product's own columns.
TEST_F(SaleService, TaxFieldsComeFromTheCompanyOnlyWhenItsSixDefaultsAreSet) {
  const Json own = {{"cfop", "5405"},  {"tax_origin", "2"},  {"tax_csosn", "500"},
                    {"tax_pis", "07"}, {"tax_cofins", "08"}, {"tax_unit", "KG"}};
  const std::vector<std::string> company = {"5102", "0", "102", "49", "49", "UN"};
  auto setCompany = [&](bool complete) {
    const char* keys[] = {"company_cfop", "company_origin", "company_csosn",
                          "company_pis",  "company_cofins", "company_unit"};
    // With complete false, company_unit becomes two spaces, which are blank after trimming, so the
    // defaults count as incomplete.
    for (int i = 0; i < 6; ++i) setting(keys[i], i == 5 && !complete ? "  " : company[i]);
  };
  struct Case {
    std::string name;
    bool companyComplete;
    Json productColumns;
    bool usesCompany;
  };
  Json blankOwn = own;
  // Blanks the five tax fields but keeps cfop 5405, which the blank test does not look at.
  for (const char* k : {"tax_origin", "tax_csosn", "tax_pis", "tax_cofins", "tax_unit"}) blankOwn[k] = " ";
  Json flagged = own;
  flagged["use_company_tax_defaults"] = 1;
  Json partlyBlank = blankOwn;
  // A single own tax field set is enough to keep all of the product's own fields.
  partlyBlank["tax_unit"] = "KG";
  const std::vector<Case> cases = {
      {"own fields", true, own, false},
      {"flagged product", true, flagged, true},
      {"all five own tax fields blank", true, blankOwn, true},
      {"one own field set", true, partlyBlank, false},
      {"company unit blank", false, flagged, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "p" + std::to_string(++n);
    product(id, "Produto " + id, 100, 10, c.productColumns);
    setCompany(c.companyComplete);
    sell({{id, 1}});
    auto item = rows(
                    "SELECT fiscal_cfop, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit "
                    "FROM sale_items WHERE product_id=?",
                    {id})
                    .at(0);
    std::vector<std::string> got;
    for (auto& [k, v] : item.items()) got.push_back(v);
    std::vector<std::string> fromProduct = {c.productColumns["cfop"],       c.productColumns["tax_origin"],
                                            c.productColumns["tax_csosn"],  c.productColumns["tax_pis"],
                                            c.productColumns["tax_cofins"], c.productColumns["tax_unit"]};
    EXPECT_EQ(got, c.usesCompany ? company : fromProduct);
  }
}

// Line subtotals and commissions round halves away from zero. 5 × 0.5 = 2.5 → 3. 1999 at 250 bps =
// 49.975 → 50. 1000 at 5 bps = 0.5 → 1. 333 × 0.333 = 110.889 → 111. 999 at 1 bps = 0.0999 → 0.
TEST_F(SaleService, SubtotalsAndCommissionRoundHalfAwayFromZero) {
  struct Case {
    int64_t price;
    double quantity;
    int64_t bps;
    int64_t subtotal, commission;
  };
  const std::vector<Case> cases = {
      {1, 0.5, 0, 1, 0},
      {5, 0.5, 0, 3, 0},
      {1999, 1, 250, 1999, 50},  // 49.975
      {1000, 1, 5, 1000, 1},     // 0.5
      {333, 0.333, 10000, 111, 111},
      {1000, 1, 10000, 1000, 1000},
      {999, 1, 1, 999, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string id = "r" + std::to_string(++n);
    product(id, "Produto", c.price, 10);
    // Each case has its own seller with its own basis points; the sale total is the single line's
    // subtotal, so the commission is worked from it.
    store().database().run(
        "INSERT INTO pdv_sellers(id, name, commission_bps, active, created_at) "
        "VALUES (?, 'Vendedor', ?, 1, 'x')",
        {"s" + id, c.bps});
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{id, c.quantity}}, false, admin, "dinheiro", "s" + id);
    EXPECT_EQ(value("SELECT total_cents FROM sale_items WHERE product_id=?", {id}), c.subtotal);
    auto sale = rows(
                    "SELECT total_cents, seller_id, seller_name, commission_bps, commission_cents FROM sales "
                    "WHERE number=?",
                    {number})
                    .at(0);
    EXPECT_EQ(sale, (Json{{"total_cents", c.subtotal},
                          {"seller_id", "s" + id},
                          {"seller_name", "Vendedor"},
                          {"commission_bps", c.bps},
                          {"commission_cents", c.commission}}));
  }
}

// A cancelled sale keeps its number, so the next sale is 3, and the stock move's description
// follows that number.
TEST_F(SaleService, NumbersStartAtOneAndContinueAfterCancelledSales) {
  EXPECT_EQ(sell({{"arroz", 1}}), 1);
  EXPECT_EQ(sell({{"arroz", 1}}), 2);
  store().database().run("UPDATE sales SET status='cancelada' WHERE number=2");
  EXPECT_EQ(sell({{"arroz", 1}}), 3);
  EXPECT_EQ(value("SELECT description FROM stock_moves ORDER BY rowid DESC LIMIT 1"), "Venda #3");
}

// A discount of 2500 on arroz's 2500 leaves only the freight: totals of 700 and 0, each paid by
// one payment of the whole total.
TEST_F(SaleService, ADiscountOfTheWholeItemsLeavesTheFreightAsTheOnePayment) {
  PdvSaleService(store()).finalize(std::nullopt, 2500, {{"arroz", 1}}, false, admin, "pix", std::nullopt,
                                   Options{.freightCents = 700});
  PdvSaleService(store()).finalize(std::nullopt, 2500, {{"arroz", 1}}, false, admin, "pix", std::nullopt);
  EXPECT_EQ(Json(rows("SELECT s.total_cents, p.amount_cents FROM sales s JOIN payments p ON p.sale_id=s.id "
                      "ORDER BY s.number")),
            (Json{{{"total_cents", 700}, {"amount_cents", 700}}, {{"total_cents", 0}, {"amount_cents", 0}}}));
}

TEST_F(SaleService, ASplitStoresOnePaymentPerMethodInOrderAndTheAuditRow) {
  // 100,00 paid with PIX 60,00 and 50,00 in cash: 40,00 stays in the till, 10,00 change.
  product("cem", "Produto de cem", 10000, 5);
  // 6000 + 4000 = 10000 matches the total; the tendered 5000 and change 1000 go only into the
  // audit row, and the cartao_credito argument is ignored because a split is given.
  SalePaymentSplit split{{{"pix", 6000}, {"dinheiro", 4000}}, 5000, 1000, 10000};
  const int64_t number = PdvSaleService(store()).finalize(
      std::nullopt, 0, {{"cem", 1}}, false, cashier, "cartao_credito", std::nullopt, Options{.splitPayment = split});
  const std::string saleId = value("SELECT id FROM sales WHERE number=?", {number});
  EXPECT_EQ(Json(rows("SELECT method, amount_cents FROM payments ORDER BY rowid")),
            (Json{{{"method", "pix"}, {"amount_cents", 6000}}, {{"method", "dinheiro"}, {"amount_cents", 4000}}}));
  auto audit = rows("SELECT operator_id, action, details, occurred_at FROM audit_log").at(0);
  EXPECT_EQ(audit["operator_id"], cashier);
  EXPECT_EQ(audit["action"], "sale.payment_split");
  EXPECT_EQ(Json::parse(audit["details"].get<std::string>()),
            (Json{{"sale_id", saleId},
                  {"payment_cents", {{"pix", 6000}, {"dinheiro", 4000}}},
                  {"tendered_cash_cents", 5000},
                  {"change_cents", 1000}}));
  // The audit row shares the sale's single timestamp.
  EXPECT_EQ(audit["occurred_at"], value("SELECT created_at FROM sales"));
}

TEST_F(SaleService, ASessionOpenedYesterdayBlocksSalesUntilItIsClosed) {
  LocalZone zone("America/Sao_Paulo");
  // A fresh session opened at 23:58 local time on 28 February still sells that day.
  HeldClock clock("2025-03-01T02:58:00Z");  // 23:58 local, 28 February
  store().database().run("DELETE FROM cash_sessions");
  CashStore(store()).openCash(admin, 0);
  EXPECT_EQ(sell({{"arroz", 1}}), 1);
  // Past local midnight the open session belongs to the day before, and the refusal writes
  // nothing.
  clock.set("2025-03-01T03:01:00Z");  // one minute after local midnight
  const std::string before = contents();
  EXPECT_EQ(failure([&] {
              sell({{"arroz", 1}});
            }),
            "O caixa anterior continua aberto. Feche o caixa do dia anterior antes de vender hoje.");
  EXPECT_EQ(contents(), before);
  // Closing and opening a new session today lets sales resume, and numbering continues at 2.
  CashStore(store()).closeCash(admin, 2500, Json::object());
  CashStore(store()).openCash(admin, 0);
  EXPECT_EQ(sell({{"arroz", 1}}), 2);
}

// Held sales are removed inside the sale's transaction: once a sale finishes a held id, that id is
// gone, and a sale refused later restores the row it removed.
TEST_F(SaleService, AHeldSaleEndsWithItsSaleAndASecondFinishStoresNothing) {
  store().database().exec(kHeldSalesTable);
  store().database().run("INSERT INTO suspended_sales VALUES ('h-1', 'x', ?, '{}'), ('h-2', 'x', ?, '{}')",
                         {admin, admin});
  EXPECT_EQ(sell({{"arroz", 1}}, Options{.suspendedSaleId = "h-1"}), 1);
  EXPECT_EQ(value("SELECT group_concat(id) FROM suspended_sales"), "h-2");
  const std::string before = contents();
  EXPECT_EQ(failure([&] {
              sell({{"arroz", 1}}, Options{.suspendedSaleId = "h-1"});
            }),
            "Venda em espera já finalizada ou não localizada.");
  EXPECT_EQ(contents(), before);
  // A sale refused later rolls the removal back.
  EXPECT_EQ(failure([&] {
              sell({{"arroz", 99}}, Options{.suspendedSaleId = "h-2"});
            }),
            "Estoque insuficiente para Arroz 5kg.");
  // h-2 is still stored, because the stock refusal rolled its removal back.
  EXPECT_EQ(value("SELECT group_concat(id) FROM suspended_sales"), "h-2");
}

// Quote conversion: the refusals first, each on a fresh quote, then one conversion that succeeds.
TEST_F(SaleService, QuoteConversion) {
  store().database().exec(kQuotesTable);
  store().database().run(
      "INSERT INTO pdv_sellers(id, name, commission_bps, active, created_at) VALUES ('v-1', 'Vera', 100, 1, 'x')");
  store().database().run("INSERT INTO clients(id, name) VALUES ('c-1', 'Cliente')");
  // Arroz quoted at 20,00 (registered 25,00) and 0.5 of the product without price at 10,00.
  const Json payload = {{"items",
                         {{{"product_id", "arroz"}, {"quantity", 2}, {"unit_cents", 2000}},
                          {{"product_id", "avulso"}, {"quantity", 0.5}, {"unit_cents", 1000}}}},
                        {"discount_cents", 100},
                        {"client_id", "c-1"},
                        {"seller_id", "v-1"},
                        {"freight_cents", 800},
                        {"total_cents", 4000 + 500 + 800 - 100}};
  // Writes a quote with the next number, a CNPJ (kWindowCnpj by default) and a status ("aberto" by
  // default).
  auto putQuote = [&](const std::string& id, const Json& p, const std::string& cnpj = kWindowCnpj,
                      const std::string& status = "aberto") {
    store().database().run("INSERT OR REPLACE INTO pdv_quotes VALUES (?, ?, ?, ?, ?, 'x', 'x', NULL)",
                           {id, value("SELECT COUNT(*)+1 FROM pdv_quotes"), cnpj, status, p.dump()});
  };
  // The lines are in the opposite order from the quote, and avulso is 0.5000001, within 0.000001
  // of the quoted 0.5; its subtotal, 1000 × 0.5000001, rounds to 500.
  const std::vector<Line> lines = {{"avulso", 0.5000001}, {"arroz", 2}};
  // Converts as admin with seller v-1 and NFC-e, by default matching the quote's discount of 100
  // and client c-1; each case overrides one argument.
  auto convert = [&](const std::string& quote, Options options = {}, std::vector<Line> items = {},
                     int64_t discount = 100, std::optional<std::string> client = "c-1") {
    options.quoteId = quote;
    return PdvSaleService(store()).finalize(client, discount, items.empty() ? lines : items, true, admin, "dinheiro",
                                            "v-1", options);
  };
  // Copies the good payload with one key replaced, or removed when the value is discarded.
  auto with = [&](const char* key, const Json& v) {
    Json p = payload;
    if (v.is_discarded())
      p.erase(key);
    else
      p[key] = v;
    return p;
  };
  struct Case {
    std::string name;
    Json payload;
    std::string cnpj, status;
    std::function<int64_t(const std::string&)> call;
    std::string message;
  };
  auto plain = [&](const std::string& q) { return convert(q); };
  // "other total" stores 5199 against the rebuilt 5200; "argument freight checked first" passes -5
  // while the quote's own 800 is valid.
  const std::vector<Case> cases = {
      {"converted already", payload, kWindowCnpj, "convertido", plain, "Orçamento já convertido ou cancelado."},
      {"other company", payload, "99888777000166", "aberto", plain, "Orçamento de outra empresa."},
      {"freight not whole", with("freight_cents", 8.5), kWindowCnpj, "aberto", plain,
       "Valor de frete do orçamento inválido."},
      {"freight negative", with("freight_cents", -1), kWindowCnpj, "aberto", plain,
       "Valor de frete do orçamento inválido."},
      {"argument freight checked first", payload, kWindowCnpj, "aberto",
       [&](const std::string& q) { return convert(q, Options{.freightCents = -5}); }, "Valor de frete inválido."},
      {"other discount", payload, kWindowCnpj, "aberto", [&](const std::string& q) { return convert(q, {}, {}, 0); },
       "Orçamento alterado; abra novamente para converter."},
      {"other client", payload, kWindowCnpj, "aberto",
       [&](const std::string& q) { return convert(q, {}, {}, 100, std::nullopt); },
       "Orçamento alterado; abra novamente para converter."},
      {"fewer lines", payload, kWindowCnpj, "aberto",
       [&](const std::string& q) {
         return convert(q, {}, {{"arroz", 2}});
       },
       "Orçamento alterado; abra novamente para converter."},
      {"payload not an object", Json::array(), kWindowCnpj, "aberto", plain,
       "Orçamento alterado; abra novamente para converter."},
      {"other quantity", payload, kWindowCnpj, "aberto",
       [&](const std::string& q) {
         return convert(q, {}, {{"avulso", 0.5}, {"arroz", 3}});
       },
       "Itens do orçamento divergentes."},
      {"a typed price on a quoted product", payload, kWindowCnpj, "aberto",
       [&](const std::string& q) {
         return convert(q, Options{.zeroPriceOverrides = {{"avulso", 1000}}});
       },
       "Orçamento não aceita preço avulso divergente."},
      {"other total", with("total_cents", 5199), kWindowCnpj, "aberto", plain,
       "Total do orçamento divergente; conversão cancelada."},
  };
  int n = 0;
  // Each case gets its own quote id and must leave the store unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "q-" + std::to_string(++n);
    putQuote(id, c.payload, c.cnpj, c.status);
    const std::string before = contents();
    EXPECT_EQ(failure([&] { c.call(id); }), c.message);
    EXPECT_EQ(contents(), before);
  }

  // The good one: quote prices and the quote's freight (the argument's 300 is replaced).
  HeldClock clock("2025-03-01T15:00:00Z");
  // The session opens on the held day, so the good conversion passes the cash-day check.
  store().database().run("UPDATE cash_sessions SET opened_at='2025-03-01T12:00:00Z'");
  putQuote("q-ok", payload);
  // The argument's freight of 300 is valid, so it passes step 4, and then the quote's 800 replaces
  // it.
  const int64_t number = convert("q-ok", Options{.freightCents = 300});
  auto sale = rows(
                  "SELECT id, total_cents, freight_cents, discount_cents, client_id, seller_id FROM sales "
                  "WHERE number=?",
                  {number})
                  .at(0);
  // 4000 + 500 + 800 − 100, using quote prices rather than registered ones.
  EXPECT_EQ(sale["total_cents"], 5200);
  EXPECT_EQ(sale["freight_cents"], 800);
  EXPECT_EQ(Json(rows("SELECT product_id, unit_cents, total_cents FROM sale_items ORDER BY rowid")),
            (Json{{{"product_id", "avulso"}, {"unit_cents", 1000}, {"total_cents", 500}},
                  {{"product_id", "arroz"}, {"unit_cents", 2000}, {"total_cents", 4000}}}));
  EXPECT_EQ(
      rows("SELECT status, converted_sale_id, updated_at FROM pdv_quotes WHERE id='q-ok'").at(0),
      (Json{{"status", "convertido"}, {"converted_sale_id", sale["id"]}, {"updated_at", "2025-03-01T15:00:00.000Z"}}));
  // The quote is now convertido, so a second conversion is refused as already converted.
  EXPECT_EQ(failure([&] { convert("q-ok"); }), "Orçamento já convertido ou cancelado.");
}

TEST_F(SaleService, TwoThreadsFinishingSalesAtOnceGetConsecutiveNumbers) {
  product("muito", "Estoque grande", 100, 1000);
  constexpr int kEach = 25;
  std::mutex guard;
  std::vector<int64_t> numbers;
  std::vector<std::string> errors;
  auto seller = [&](const std::string& op) {
    for (int i = 0; i < kEach; ++i) {
      try {
        // Every other sale asks for NFC-e, so the two threads write different rows and take
        // different numbers of ids.
        int64_t n =
            PdvSaleService(store()).finalize(std::nullopt, 0, {{"muito", 1}}, i % 2 == 0, op, "dinheiro", std::nullopt);
        std::lock_guard lock(guard);
        numbers.push_back(n);
      } catch (const std::exception& e) {
        std::lock_guard lock(guard);
        errors.push_back(e.what());
      }
    }
  };
  std::thread a(seller, admin), b(seller, cashier);
  a.join();
  b.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::sort(numbers.begin(), numbers.end());
  std::vector<int64_t> expected(2 * kEach);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(value("SELECT stock FROM products WHERE id='muito'"), 1000.0 - 2 * kEach);
}
