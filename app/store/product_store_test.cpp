/*
 * Exercises ProductStore against a test store with an admin, a cashier and an added clerk. It
 * covers stock adjustment rules and their order, the stock history, product creation and editing,
 * company tax defaults, active flags of products and clients, a race between two saves, picture
 * copying, and the pdvctl tool end to end. Refusals are checked against a snapshot of products,
 * stock_moves and audit_log, so a refused call must write nothing to any of them. Stock is set
 * straight in the table, and the negative-stock switch straight in settings, so each case starts
 * from a chosen state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <latch>
#include <limits>
#include <regex>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::store_testing;

namespace {

// The refusal saveProduct gives an operator without products.create, such as the cashier.
const char* kDeniedCreate = "Acesso negado: Cadastrar produtos.";

// Adds a third operator, clerk, who may create and edit products but not adjust stock, so tests
// can tell the product rights from stock.adjust.
class ProductsTest : public StaffedStoreTest {
 protected:
  using StaffedStoreTest::StaffedStoreTest;
  // The base set-up runs first, because creating the clerk needs the store and admin it prepares.
  void SetUp() override {
    StaffedStoreTest::SetUp();
    // May create and edit products but not adjust stock.
    OperatorStore(store()).createOperator(admin, "rui", "Rui", "estoque1", "caixa");
    // The clerk's id is read back by logging in with the credentials just created.
    clerk = idOf("rui", "estoque1");
    // Only these two rights are granted; leaving out stock.adjust is what makes the opening-stock
    // case refuse the clerk.
    OperatorStore(store()).setPermissions(admin, clerk, {{"products.create", true}, {"products.edit", true}});
  }
  std::string idOf(const std::string& login, const std::string& password) {
    return OperatorStore(store()).authenticate(login, password).value()["id"].get<std::string>();
  }
  // A minimal valid form: sku, name and 1000 cents, saved by admin; stock 0, active true and no
  // links come from ProductFields' defaults.
  ProductStore::ProductFields product(const std::string& sku, const std::string& name = "Produto") {
    ProductStore::ProductFields f;
    f.sku = sku;
    f.name = name;
    f.priceCents = 1000;
    f.operatorId = admin;
    return f;
  }
  // Reads the id back by the trimmed sku, since the store saves the sku trimmed: " EXIST " is
  // stored as "EXIST".
  std::string create(const ProductStore::ProductFields& f) {
    ProductStore(store()).saveProduct(f);
    return store().database().queryValue("SELECT id FROM products WHERE sku=?", {text(f.sku)}).get<std::string>();
  }
  // Trims only spaces at both ends; an empty or all-blank string gives "". Example: "  abcd  "
  // gives "abcd", four characters.
  static std::string text(const std::string& s) {
    auto b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
  }
  // The message of a refusal, or "(ok)".
  template <typename F>
  std::string refusal(F&& action) {
    // Any std::exception becomes its message; other exception types still propagate and fail the
    // test.
    try {
      action();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(ok)";
  }
  // Ordered by rowid so two snapshots compare row by row in insertion order.
  Json rows(const std::string& table) { return store().database().query("SELECT * FROM " + table + " ORDER BY rowid"); }
  // Everything a refused product or stock operation must leave as it was.
  Json snapshot() { return Json{rows("products"), rows("stock_moves"), rows("audit_log")}; }
  // Writes the stock directly, bypassing adjustStock's rules, so a case can start from a negative
  // stock such as -4.
  void setStock(const std::string& id, double stock) {
    store().database().run("UPDATE products SET stock=? WHERE id=?", {stock, id});
  }
  // value() throws when no row has this id.
  Json productRow(const std::string& id) {
    return store().database().queryOne("SELECT * FROM products WHERE id=?", {id}).value();
  }

  std::string clerk;
};

// Each case sets the stock and the negative-stock switch, then either expects a refusal and an
// unchanged snapshot, or expects the result, the product row, the newest stock move and the newest
// audit row to agree.
TEST_F(ProductsTest, AdjustStockAppliesTheRulesInOrder) {
  const std::string id = create(product("A1"));
  // NaN and infinity must be refused as invalid quantities, not treated as numbers.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // `current` is read only for accepted cases.
  struct Case {
    double stock;
    bool allowNegative;
    std::string kind;
    double quantity;
    std::string reason;
    std::string message;  // empty: accepted with `current`
    double current = 0;
  };
  // An empty message marks an accepted case.
  const std::string ok;
  // Traces: saida 2.5 on 2 gives -0.5, refused unless negative stock is allowed; entrada 1 on -4
  // gives -3 and is accepted although still negative, while saida 1 on -4 is refused. Contagem
  // sets the stock to the quantity: -1 refused, 0 accepted, 3 on 3 refused as no change.
  // Quantities must be above 0, with at most three decimals, and below 1e9: 999999999 on 3 gives
  // 1000000002. The reason is trimmed before its 5 to 250 check. 0.0625 + 1 = 1.0625 rounds to
  // 1.063, and -1.0625 rounds to -1.063.
  const std::vector<Case> cases = {
      {2, false, "saida", 2.5, "Quebra na loja", "Estoque negativo não permitido na configuração da empresa."},
      {2, true, "saida", 2.5, "Quebra na loja", ok, -0.5},
      {-4, false, "entrada", 1, "Recebimento", ok, -3},
      {-4, false, "saida", 1, "Quebra na loja", "Estoque negativo não permitido na configuração da empresa."},
      {3, false, "contagem", -1, "Inventário", "Estoque negativo não permitido na configuração da empresa."},
      {3, false, "contagem", 0, "Inventário", ok, 0},
      {3, false, "contagem", 3, "Inventário", "O ajuste não altera o saldo."},
      {3, false, "entrada", 1.2345, "Recebimento", "Quantidade inválida. Use até três casas decimais."},
      {3, false, "entrada", 1.234, "Recebimento", ok, 4.234},
      {3, false, "saida", 0, "Quebra na loja", "Quantidade inválida. Use até três casas decimais."},
      {3, false, "entrada", -1, "Recebimento", "Quantidade inválida. Use até três casas decimais."},
      {3, false, "entrada", nan, "Recebimento", "Quantidade inválida. Use até três casas decimais."},
      {3, false, "contagem", inf, "Inventário", "Quantidade inválida. Use até três casas decimais."},
      {3, false, "entrada", 1e9, "Recebimento", "Quantidade inválida. Use até três casas decimais."},
      {3, false, "entrada", 999999999, "Recebimento", ok, 1000000002},
      {3, false, "ajuste", 1, "Recebimento", "Tipo de ajuste desconhecido."},
      {3, false, "entrada", 1, "abcd", "Informe um motivo entre 5 e 250 caracteres."},
      {3, false, "entrada", 1, "  abcd  ", "Informe um motivo entre 5 e 250 caracteres."},
      {3, false, "entrada", 1, std::string(251, 'x'), "Informe um motivo entre 5 e 250 caracteres."},
      {3, false, "entrada", 1,
       [] {
         // 250 copies of "ç" are 500 bytes in UTF-8 but 250 characters; accepting this while 251
         // 'x' is refused shows the limit counts characters.
         std::string s;
         for (int i = 0; i < 250; ++i) s += "ç";
         return s;
       }(),
       ok, 4},
      // Three decimals, halves away from zero.
      {0.0625, false, "entrada", 1, "Recebimento", ok, 1.063},
      {-0.0625, true, "saida", 1, "Quebra na loja", ok, -1.063},
  };
  for (const auto& c : cases) {
    // Names the failing case in gtest's output, since the loop runs every case in one test.
    SCOPED_TRACE(c.kind + " " + std::to_string(c.quantity) + " on " + std::to_string(c.stock));
    setStock(id, c.stock);
    // The switch is stored as the text "true" or "false" under its settings key.
    store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_allow_negative_stock', ?)",
                           {c.allowNegative ? "true" : "false"});
    // Taken after the stock and the setting are written, so a refusal is compared with the state
    // it started from; settings is not part of the snapshot.
    const Json before = snapshot();
    ProductStore::StockAdjustment result;
    std::string message =
        refusal([&] { result = ProductStore(store()).adjustStock(c.kind, admin, id, c.quantity, c.reason); });
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
      // A refused adjustment must leave the product, stock_moves and audit_log untouched, with no
      // partial write.
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    // ASSERT returns from the whole test body, so the remaining cases are skipped if an expected
    // success is refused.
    ASSERT_EQ(message, "(ok)");
    EXPECT_DOUBLE_EQ(result.previous, c.stock);
    EXPECT_DOUBLE_EQ(result.current, c.current);
    // difference is current minus previous: 2 to -0.5 gives -2.5.
    EXPECT_DOUBLE_EQ(result.difference, c.current - c.stock);
    EXPECT_DOUBLE_EQ(productRow(id)["stock"].get<double>(), c.current);
    // The newest move by rowid is the one this adjustment wrote.
    Json move = store().database().queryOne("SELECT * FROM stock_moves ORDER BY rowid DESC LIMIT 1").value();
    // The description joins the kind and the trimmed reason: "Ajuste saida: Quebra na loja".
    EXPECT_EQ(move["description"], "Ajuste " + c.kind + ": " + text(c.reason));
    EXPECT_TRUE(move["sale_id"].is_null());
    // The move holds the signed change: contagem 0 on 3 is recorded as -3.
    EXPECT_DOUBLE_EQ(move["quantity"].get<double>(), result.difference);
    Json audit = store().database().queryOne("SELECT * FROM audit_log ORDER BY rowid DESC LIMIT 1").value();
    EXPECT_EQ(audit["action"], "stock.adjust");
    EXPECT_EQ(audit["operator_id"], admin);
    // The audit row and the move carry the same timestamp.
    EXPECT_EQ(audit["occurred_at"], move["created_at"]);
    Json details = Json::parse(audit["details"].get<std::string>());
    EXPECT_EQ(details["product_id"], id);
    EXPECT_EQ(details["kind"], c.kind);
    // The three numbers must be JSON floats even when whole, so 3 to 4 is written as 3.0 and 4.0.
    EXPECT_TRUE(details["previous"].is_number_float() && details["current"].is_number_float() &&
                details["difference"].is_number_float())
        << details;
    EXPECT_DOUBLE_EQ(details["current"].get<double>(), c.current);
  }
}

// Checks run in this order: the quantity first, so even the cashier gets the quantity message;
// then stock.adjust; then the product's existence. None of the three writes anything.
TEST_F(ProductsTest, AdjustStockChecksInputBeforePermissionAndTheProduct) {
  const std::string id = create(product("A1"));
  const Json before = snapshot();
  EXPECT_EQ(refusal([&] { ProductStore(store()).adjustStock("entrada", cashier, id, 1.2345, "Recebimento"); }),
            "Quantidade inválida. Use até três casas decimais.");
  EXPECT_EQ(refusal([&] { ProductStore(store()).adjustStock("entrada", cashier, id, 1, "Recebimento"); }),
            "Acesso negado: Ajustar estoque.");
  EXPECT_EQ(refusal([&] { ProductStore(store()).adjustStock("entrada", admin, "nenhum", 1, "Recebimento"); }),
            "Produto não encontrado.");
  EXPECT_EQ(snapshot(), before);
}

// Thirty-one moves one second apart, plus one on another product; the history keeps only this
// product's moves, newest first, so it runs from Lote 31 down to Lote 2.
TEST_F(ProductsTest, StockHistoryGivesTheThirtyNewestMoves) {
  const std::string id = create(product("A1"));
  const std::string other = create(product("B1"));
  // A manual clock gives each adjustment a distinct, increasing timestamp, so "newest" is
  // unambiguous.
  ManualClock clock(TimePoint(std::chrono::seconds(1740000000)));
  Clock::install(&clock);
  for (int i = 1; i <= 31; ++i) {
    clock.advance(std::chrono::seconds(1));
    ProductStore(store()).adjustStock("entrada", admin, id, 1, "Lote " + std::to_string(i) + " recebido");
  }
  ProductStore(store()).adjustStock("entrada", admin, other, 1, "Outro produto");
  // Uninstalled before any assertion, so a failed assertion cannot leave the manual clock
  // installed for later tests.
  Clock::install(nullptr);
  auto history = ProductStore(store()).stockHistory(admin, id);
  ASSERT_EQ(history.size(), 30u);
  EXPECT_EQ(history.front()["description"], "Ajuste entrada: Lote 31 recebido");
  EXPECT_EQ(history.back()["description"], "Ajuste entrada: Lote 2 recebido");
  // Reading the history needs the same right as adjusting stock.
  EXPECT_EQ(refusal([&] { ProductStore(store()).stockHistory(cashier, id); }), "Acesso negado: Ajustar estoque.");
}

// Every refusal of saveProduct leaves the snapshot as it was. Input is checked before permission:
// a blank sku from the cashier gets the data message. The barcode must be digits only, with no
// blank anywhere, and 11 or 15 digits are refused. The sku is trimmed before the duplicate check,
// and an opening stock above 0 needs stock.adjust.
TEST_F(ProductsTest, SaveProductRefusalsLeaveEverythingAsItWas) {
  ProductStore::ProductFields existing = product("EXIST");
  // The existing product's code and barcode are what the two duplicate cases collide with.
  existing.barcode = "7891234567895";
  create(existing);
  using Edit = std::function<void(ProductStore::ProductFields&)>;
  struct Case {
    std::string label;
    Edit edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blank sku", [](auto& f) { f.sku = "  "; }, "Dados inválidos do produto."},
      {"blank name", [](auto& f) { f.name = ""; }, "Dados inválidos do produto."},
      {"negative price", [](auto& f) { f.priceCents = -1; }, "Dados inválidos do produto."},
      {"negative stock", [](auto& f) { f.stock = -1; }, "Dados inválidos do produto."},
      {"stock not a number", [](auto& f) { f.stock = std::nan(""); }, "Dados inválidos do produto."},
      {"input before permission",
       [this](auto& f) {
         f.sku = "";
         f.operatorId = cashier;
       },
       "Dados inválidos do produto."},
      {"11 digits", [](auto& f) { f.barcode = "78912345678"; }, "Código de barras inválido."},
      {"digits with a blank", [](auto& f) { f.barcode = "789123 4567895"; }, "Código de barras inválido."},
      {"leading blank", [](auto& f) { f.barcode = " 7891234567895"; }, "Código de barras inválido."},
      {"15 digits", [](auto& f) { f.barcode = "789123456789512"; }, "Código de barras inválido."},
      {"cashier", [this](auto& f) { f.operatorId = cashier; }, kDeniedCreate},
      {"opening stock without stock.adjust",
       [this](auto& f) {
         f.operatorId = clerk;
         f.stock = 5;
       },
       "Acesso negado: Ajustar estoque."},
      {"same code", [](auto& f) { f.sku = " EXIST "; }, "Código de produto já cadastrado."},
      {"same barcode", [](auto& f) { f.barcode = "7891234567895"; }, "Código de barras já cadastrado."},
  };
  // One snapshot before all cases, so any write by any refused case shows up.
  const Json before = snapshot();
  for (const auto& c : cases) {
    // Each case starts from a fresh valid form, so only its own edit causes the refusal.
    ProductStore::ProductFields f = product("NOVO");
    c.edit(f);
    EXPECT_EQ(refusal([&] { ProductStore(store()).saveProduct(f); }), c.message) << c.label;
  }
  EXPECT_EQ(snapshot(), before);
}

// Accepted saves: sku and name are trimmed, barcodes of 8, 12, 13 or 14 digits and an empty one
// are accepted, and the opening stock is written straight to the row. No stock move and no audit
// row is written, even for stock 5 or 2.5 by admin. The clerk may save when the stock is 0.
TEST_F(ProductsTest, SaveProductStoresTheRowAndTheOpeningStockWithoutMoves) {
  struct Case {
    std::string barcode;
    double stock;
    std::string operatorId;
  };
  const std::vector<Case> cases = {{"12345670", 0, clerk},
                                   {"012345678905", 5, admin},
                                   {"7891234567895", 2.5, admin},
                                   {"17891234567892", 0, clerk},
                                   {"", 0, clerk}};
  // Captured before the loop; saving a product must add no audit rows.
  const Json audits = rows("audit_log");
  int n = 0;
  for (const auto& c : cases) {
    // ++n numbers the products SKU1 to SKU5, each padded with blanks to show the trimming.
    ProductStore::ProductFields f = product("  SKU" + std::to_string(++n) + " ", "  Café moído ");
    f.barcode = c.barcode;
    f.stock = c.stock;
    f.operatorId = c.operatorId;
    f.ncm = "09012100";
    f.cfop = "5405";
    f.taxUnit = "KG";
    f.active = false;
    f.imagePath = "/x/y.png";
    ASSERT_EQ(refusal([&] { ProductStore(store()).saveProduct(f); }), "(ok)") << c.barcode;
    Json row = store().database().queryOne("SELECT * FROM products WHERE sku=?", {"SKU" + std::to_string(n)}).value();
    EXPECT_EQ(row["name"], "Café moído");
    EXPECT_EQ(row["barcode"], c.barcode);
    EXPECT_DOUBLE_EQ(row["stock"].get<double>(), c.stock);
    EXPECT_EQ(row["cfop"], "5405");
    EXPECT_EQ(row["tax_unit"], "KG");
    // false flags are stored as 0.
    EXPECT_EQ(row["active"], 0);
    EXPECT_EQ(row["use_company_tax_defaults"], 0);
    EXPECT_EQ(row["image_path"], "/x/y.png");
    // The id must be a lower-case version-4 UUID: version digit 4, variant digit 8, 9, a or b.
    EXPECT_EQ(std::regex_match(row["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")),
              true);
  }
  EXPECT_EQ(rows("stock_moves").size(), 0u);
  EXPECT_EQ(rows("audit_log"), audits);
}

// With the flag set, the company's cfop, csosn, pis, cofins and origin replace the form's values.
// The unit is replaced too, by an empty value, because the company has none. With the flag clear,
// the form's values are kept.
TEST_F(ProductsTest, CompanyTaxDefaultsReplaceTheFormsValuesWhenAsked) {
  store().saveCompanyPreferences(admin, {{"company_cfop", "5102"},
                                         {"company_csosn", "102"},
                                         {"company_pis", "49"},
                                         {"company_cofins", "49"},
                                         {"company_origin", "0"}});
  ProductStore::ProductFields f = product("P1");
  f.cfop = "5405";
  f.taxCsosn = "500";
  f.taxPis = "01";
  f.taxCofins = "01";
  f.taxOrigin = "2";
  f.taxUnit = "KG";
  f.useCompanyTaxDefaults = true;
  Json row = productRow(create(f));
  EXPECT_EQ(row["cfop"], "5102");
  EXPECT_EQ(row["tax_csosn"], "102");
  EXPECT_EQ(row["tax_pis"], "49");
  EXPECT_EQ(row["tax_cofins"], "49");
  EXPECT_EQ(row["tax_origin"], "0");
  EXPECT_EQ(row["tax_unit"], "");  // no company unit stored
  EXPECT_EQ(row["use_company_tax_defaults"], 1);

  // A new sku avoids the duplicate-code refusal while reusing the same form.
  f.sku = "P2";
  f.useCompanyTaxDefaults = false;
  row = productRow(create(f));
  EXPECT_EQ(row["cfop"], "5405");
  EXPECT_EQ(row["tax_unit"], "KG");
}

// updateProduct has its own messages, which differ from saveProduct's ("Dados do produto
// inválidos.", "GTIN inválido."). An accepted edit trims every field, including a barcode with
// blanks around it, which saveProduct refuses. It never touches the stock, and it stores the
// tax-defaults flag without copying the company's cfop.
TEST_F(ProductsTest, UpdateProductChecksAndLeavesTheStockAlone) {
  ProductStore::ProductFields original = product("A1", "Arroz");
  original.stock = 7;
  // Opening stock 7 by admin, who holds stock.adjust; the edit must leave this 7.
  const std::string id = create(original);
  // B1 exists so that renaming A1 to B1 collides with another product.
  create(product("B1", "Feijão"));
  using Edit = std::function<void(ProductStore::ProductFields&)>;
  struct Case {
    std::string label;
    Edit edit;
    std::string productId;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blank sku", [](auto& f) { f.sku = " "; }, id, "Dados do produto inválidos."},
      {"negative price", [](auto& f) { f.priceCents = -5; }, id, "Dados do produto inválidos."},
      {"cashier", [this](auto& f) { f.operatorId = cashier; }, id, "Acesso negado: Editar preços e dados de produtos."},
      {"unknown product", [](auto&) {}, "nenhum", "Produto não encontrado."},
      {"11 digits", [](auto& f) { f.barcode = "78912345678"; }, id, "GTIN inválido."},
      {"digits with a blank", [](auto& f) { f.barcode = "789123 4567895"; }, id, "GTIN inválido."},
      {"code of another product", [](auto& f) { f.sku = "B1"; }, id, "Código de produto já cadastrado."},
  };
  const Json before = snapshot();
  for (const auto& c : cases) {
    ProductStore::ProductFields f = product("A1", "Arroz tipo 1");
    c.edit(f);
    EXPECT_EQ(refusal([&] { ProductStore(store()).updateProduct(c.productId, f); }), c.message) << c.label;
  }
  EXPECT_EQ(snapshot(), before);

  // A company cfop of 5102 exists, yet the edited row keeps the form's 5405.
  store().saveCompanyPreferences(admin, {{"company_cfop", "5102"}});
  ProductStore::ProductFields f = product(" A2 ", " Arroz tipo 1 ");
  f.barcode = " 7891234567895 ";
  f.priceCents = 1299;
  f.stock = 99;  // ignored by an edit
  f.cfop = "5405";
  f.useCompanyTaxDefaults = true;
  f.active = false;
  // The clerk holds products.edit, which is all an edit needs.
  f.operatorId = clerk;
  ASSERT_EQ(refusal([&] { ProductStore(store()).updateProduct(id, f); }), "(ok)");
  Json row = productRow(id);
  EXPECT_EQ(row["sku"], "A2");
  EXPECT_EQ(row["name"], "Arroz tipo 1");
  EXPECT_EQ(row["barcode"], "7891234567895");
  EXPECT_EQ(row["price_cents"], 1299);
  EXPECT_DOUBLE_EQ(row["stock"].get<double>(), 7);
  EXPECT_EQ(row["cfop"], "5405");
  EXPECT_EQ(row["active"], 0);
  EXPECT_EQ(row["use_company_tax_defaults"], 1);
  // Keeping its own code is no conflict.
  EXPECT_EQ(refusal([&] { ProductStore(store()).updateProduct(id, f); }), "(ok)");
}

// Cashier is refused for both flags; the clerk's products.edit is enough for a product's flag. An
// unknown id is not an error. clients() and products() are ordered by name, and the packed clients
// equal the Json rows.
TEST_F(ProductsTest, ActiveFlagsOfProductsAndClients) {
  const std::string id = create(product("A1"));
  auto& db = store().database();
  // Inserted out of name order and without an active value; both rows read back as active 1 until
  // one is changed.
  db.run("INSERT INTO clients(id, name, document) VALUES ('c2', 'Bruna', ''), ('c1', 'Amanda', '')");

  EXPECT_EQ(refusal([&] { ProductStore(store()).setProductActive(false, id, cashier); }),
            "Acesso negado: Editar preços e dados de produtos.");
  EXPECT_EQ(refusal([&] { ProductStore(store()).setClientActive(false, "c1", cashier); }),
            "Acesso negado: Editar clientes.");
  ProductStore(store()).setProductActive(false, id, clerk);
  ProductStore(store()).setClientActive(false, "c1", admin);
  // Unknown ids change nothing and throw nothing.
  EXPECT_NO_THROW(ProductStore(store()).setProductActive(true, "nenhum", admin));
  EXPECT_NO_THROW(ProductStore(store()).setClientActive(true, "nenhum", admin));
  EXPECT_EQ(productRow(id)["active"], 0);
  auto clients = ProductStore(store()).clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]["name"], "Amanda");
  EXPECT_EQ(clients[0]["active"], 0);
  EXPECT_EQ(clients[1]["active"], 1);
  const PackedRows packed = ProductStore(store()).packedClients();
  ASSERT_EQ(packed.size(), 2u);
  // Each packed row reads back equal to the Json row clients() returns.
  EXPECT_EQ(packed.at(0), clients[0]);
  EXPECT_EQ(packed.at(1), clients[1]);
  ProductStore(store()).setProductActive(true, id, admin);
  EXPECT_EQ(productRow(id)["active"], 1);

  // "Abacate" sorts before "Produto", so it comes first although it was created last.
  create(product("Z1", "Abacate"));
  auto list = ProductStore(store()).products();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Abacate");
}

// Two threads save the same code at once; exactly one succeeds, the other gets the duplicate-code
// refusal, and a single row remains. Five rounds with distinct codes repeat the race.
TEST_F(ProductsTest, TwoThreadsSavingTheSameCodeStoreOneProduct) {
  for (int round = 0; round < 5; ++round) {
    const std::string sku = "DUP" + std::to_string(round);
    // Each thread waits at the latch until both have arrived, so the two saves overlap.
    std::latch start(2);
    std::string messages[2];
    auto save = [&](int i) {
      ProductStore::ProductFields f = product(sku, "Produto " + std::to_string(i));
      start.arrive_and_wait();
      messages[i] = refusal([&] { ProductStore(store()).saveProduct(f); });
    };
    std::thread a(save, 0), b(save, 1);
    a.join();
    b.join();
    // The winner varies, so the messages are sorted: "(ok)" comes first because '(' sorts before
    // 'C'.
    std::sort(std::begin(messages), std::end(messages));
    EXPECT_EQ(messages[0], "(ok)");
    EXPECT_EQ(messages[1], "Código de produto já cadastrado.");
    EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM products WHERE sku=?", {sku}), 1);
  }
}

// Source pictures are written into a temporary folder, each the given number of 'i' bytes, and
// their permission bits are read with stat.
class ProductImages : public ProductsTest {
 protected:
  using ProductsTest::ProductsTest;
  std::filesystem::path source(const std::string& name, size_t bytes) {
    auto path = sources.path() / name;
    testkit::writeFile(path, std::string(bytes, 'i'));
    return path;
  }
  // stat's result is not checked; a failed call leaves st zeroed, so the mode reads 0.
  static unsigned mode(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  testkit::TempDir sources;
};

// Size limits are inclusive: 9 bytes and 5 MiB + 1 are refused, 10 bytes and 5 MiB are copied. The
// extension is matched without regard to case (.JpEg passes); a name without a dot, or one ending
// in .exe, is refused. A missing path and a folder both give "Imagem não encontrada.".
TEST_F(ProductImages, SizeAndFormatChecks) {
  // 5 MiB is 5242880 bytes.
  const size_t mib5 = 5 * 1024 * 1024;
  struct Case {
    std::string name;
    size_t bytes;
    std::string message;  // empty: copied
  };
  const std::vector<Case> cases = {
      {"a.png", 9, "Imagem deve ter até 5 MB."},
      {"a.png", 10, ""},
      {"b.webp", mib5 + 1, "Imagem deve ter até 5 MB."},
      {"b.webp", mib5, ""},
      {"c.gif", 100, "Formato não suportado. Use PNG, JPG ou WEBP."},
      {"png", 100, "Formato não suportado. Use PNG, JPG ou WEBP."},
      {"d.png.exe", 100, "Formato não suportado. Use PNG, JPG ou WEBP."},
      {"e.JpEg", 100, ""},
  };
  for (const auto& c : cases) {
    auto path = source(c.name, c.bytes);
    std::string message = refusal([&] { ProductStore(store()).copyProductImage(path); });
    EXPECT_EQ(message, c.message.empty() ? "(ok)" : c.message) << c.name << " " << c.bytes;
  }
  EXPECT_EQ(refusal([&] { ProductStore(store()).copyProductImage(sources.path() / "nada.png"); }),
            "Imagem não encontrada.");
  std::filesystem::create_directory(sources.path() / "pasta.png");
  EXPECT_EQ(refusal([&] { ProductStore(store()).copyProductImage(sources.path() / "pasta.png"); }),
            "Imagem não encontrada.");
  // Only the accepted ones were copied.
  size_t copies = 0;
  // Exactly the three accepted sources (a.png, b.webp and e.JpEg) must have been copied into the
  // images folder.
  for (auto& entry : std::filesystem::directory_iterator(folder() / "images")) {
    (void)entry;
    ++copies;
  }
  EXPECT_EQ(copies, 3u);
}

// The copy goes into the images folder under a version-4 UUID with a lower-cased extension
// (FOTO.JPG becomes .jpg), with the same bytes, owner-only mode 0600 in a 0700 folder. The source
// stays, and copying it again gives a different name.
TEST_F(ProductImages, CopyIsPrivateUnderANewNameAndTheSourceStays) {
  auto path = source("FOTO.JPG", 2048);
  const std::string copy = ProductStore(store()).copyProductImage(path);
  const std::filesystem::path images = folder() / "images";
  EXPECT_EQ(std::filesystem::path(copy).parent_path(), images);
  EXPECT_TRUE(std::regex_match(std::filesystem::path(copy).filename().string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg")))
      << copy;
  EXPECT_EQ(testkit::readFile(copy), std::string(2048, 'i'));
  EXPECT_EQ(testkit::readFile(path), std::string(2048, 'i'));
  EXPECT_EQ(mode(copy), 0600u);
  EXPECT_EQ(mode(images), 0700u);
  EXPECT_NE(ProductStore(store()).copyProductImage(path), copy);
}

class MainWindowImages : public ProductImages {
 protected:
  // Replaces the inherited set-up: it reopens the store and initializes the company profile with
  // empty values, and adds no clerk.
  void SetUp() override {
    reopen();
    PdvCompanyProfile::initialize({});
  }
};

TEST_F(MainWindowImages, GoToTheApplicationSupportFolder) {
  // Here the images folder is under the fixture's appData path, not under folder().
  const std::string copy = ProductStore(store()).copyProductImage(source("x.webp", 64));
  EXPECT_EQ(std::filesystem::path(copy).parent_path(),
            appData.path() / "Velmora" / "VelmoraPDV" / "Velmora" / "Sorvane" / "images");
}

// Runs the pdvctl binary as a separate process with APPDATA pointing to a temporary folder, each
// call prefixed with the company option. Exit code 0 or 1 is accepted and stdout is always parsed
// as JSON, so refusals are read from its error field.
TEST(ProductsPdvctl, ProductsStockImagesAndClients) {
  testkit::TempDir appData, sources;
  auto pdvctl = [&](std::vector<std::string> args) {
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    args.insert(args.begin(), std::string("--empresa=") + kWindowCnpj);
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return Json::parse(r.out);
  };
  ASSERT_EQ(pdvctl({"setup", "admin_name=Ana", "cnpj=" + std::string(kWindowCnpj), "company=Loja", "login=ana",
                    "password=secret1", "uf=SP"})["ok"],
            true);
  const std::string admin = pdvctl({"login", "login=ana", "password=secret1"})["operator"]["id"];
  auto brand = pdvctl({"registers", "kind=brands", "action=save", "actor=" + admin, "name=Marca X"});
  ASSERT_EQ(brand["ok"], true) << brand;
  const std::string brandId = brand["registers"][0]["id"];

  // The create answer lists the product joined with its brand's name.
  auto created = pdvctl({"products", "action=create", "actor=" + admin, "sku=A1", "name=Arroz", "price_cents=1990",
                         "stock=3", "barcode=7891234567895", "brand_id=" + brandId});
  ASSERT_EQ(created["ok"], true) << created;
  ASSERT_EQ(created["products"].size(), 1u);
  EXPECT_EQ(created["products"][0]["brand_name"], "Marca X");
  const std::string id = created["products"][0]["id"];
  // A 3-digit barcode is refused on create with the create message, and on edit with the GTIN
  // message.
  auto refused = pdvctl({"products", "action=create", "actor=" + admin, "sku=A2", "name=X", "barcode=123"});
  EXPECT_EQ(refused["error"], "Código de barras inválido.");
  auto edited = pdvctl({"products", "action=edit", "actor=" + admin, "id=" + id, "sku=A1", "name=Arroz 5kg",
                        "price_cents=2190", "barcode=123"});
  EXPECT_EQ(edited["error"], "GTIN inválido.");
  // An empty brand_id clears the link, which then reads back as "".
  edited = pdvctl({"products", "action=edit", "actor=" + admin, "id=" + id, "sku=A1", "name=Arroz 5kg",
                   "price_cents=2190", "brand_id="});
  ASSERT_EQ(edited["ok"], true) << edited;
  EXPECT_EQ(edited["products"][0]["name"], "Arroz 5kg");
  EXPECT_EQ(edited["products"][0]["brand_id"], "");
  EXPECT_EQ(pdvctl({"products", "action=deactivate", "actor=" + admin, "id=" + id})["products"][0]["active"], 0);

  // The product was deactivated just before, yet its stock can still be adjusted: 3 - 2.5 gives
  // 0.5, a difference of -2.5.
  auto adjusted = pdvctl({"stock", "action=adjust", "actor=" + admin, "product=" + id, "kind=saida", "quantity=2.5",
                          "reason=Quebra na loja"});
  EXPECT_EQ(adjusted["adjustment"], (Json{{"previous", 3.0}, {"current", 0.5}, {"difference", -2.5}})) << adjusted;
  auto history = pdvctl({"stock", "action=history", "actor=" + admin, "product=" + id});
  ASSERT_EQ(history["moves"].size(), 1u);
  EXPECT_EQ(history["moves"][0]["description"], "Ajuste saida: Quebra na loja");
  // A quantity that is not a number gets the same message as one with too many decimals.
  EXPECT_EQ(pdvctl({"stock", "action=adjust", "actor=" + admin, "product=" + id, "kind=entrada", "quantity=abc",
                    "reason=Recebimento"})["error"],
            "Quantidade inválida. Use até três casas decimais.");

  // An upper-case .PNG source gives a copy ending in lower-case .png.
  testkit::writeFile(sources / "foto.PNG", std::string(100, 'p'));
  auto image = pdvctl({"image", "path=" + (sources / "foto.PNG").string()});
  ASSERT_EQ(image["ok"], true) << image;
  EXPECT_EQ(std::filesystem::path(image["path"].get<std::string>()).extension(), ".png");

  {
    // Opens the company's database file directly to insert a client; the braces end the handle's
    // scope before pdvctl runs again.
    auto db = sqlite::Database::open(appData.path() / "Velmora/SorvaneERP/empresas" / kWindowCnpj / "sorvane.db",
                                     sqlite::Database::Mode::ReadWriteCreate);
    // Only id and name are given; the client reads back as active until it is deactivated.
    db->run("INSERT INTO clients(id, name) VALUES ('c1', 'Amanda')");
  }
  auto clients = pdvctl({"clients", "action=deactivate", "actor=" + admin, "id=c1"});
  ASSERT_EQ(clients["clients"].size(), 1u);
  EXPECT_EQ(clients["clients"][0]["active"], 0);
}

}  // namespace
