/*
 * Drives ProductStore's save and update through the link rules. The fixture sets up a first
 * operator and four register entries. It builds product fields where an absent optional means keep
 * and an empty string means remove, then reads back the link row, the classification audit lines
 * and a snapshot of three tables. Refusal tests compare that snapshot before and after, to show
 * the product write was rolled back along with the links.
 */
#include "app/store/pdv_product_links.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/store/store_testing.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;

namespace {

class ProductLinks : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The first setup creates the operator whose id becomes admin, the operatorId of every product
    // saved here.
    OperatorStore(store()).firstSetup("Ana", kWindowCnpj, "Loja", "ana", "secret1", "SP");
    admin = OperatorStore(store()).authenticate("ana", "secret1").value()["id"].get<std::string>();
    // entries is shared by all kinds, so these ids come out as brands-1, brands-2, categories-3
    // and suppliers-4; each entry starts active through the column default.
    brand = entry("brands", "Marca A");
    brand2 = entry("brands", "Marca B");
    category = entry("categories", "Bebidas");
    supplier = entry("suppliers", "Fornecedor");
  }
  // An entry of the auxiliary registers, written as their store writes it.
  std::string entry(const std::string& kind, const std::string& name) {
    auto& db = store().database();
    // A fresh store may not have the register table yet, so it is created before the insert.
    PdvProductLinks::ensure(db);
    const std::string id = kind + "-" + std::to_string(++entries);
    db.run("INSERT INTO pdv_aux_cadastros(id, kind, name, created_at, updated_at) "
           "VALUES(?, ?, ?, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
           {id, kind, name});
    return id;
  }
  void deactivate(const std::string& id) {
    store().database().run("UPDATE pdv_aux_cadastros SET active=0 WHERE id=?", {id});
  }
  ProductStore::ProductFields fields(const std::string& sku, std::optional<std::string> b, std::optional<std::string> c,
                                     std::optional<std::string> s) {
    ProductStore::ProductFields f;
    f.sku = sku;
    f.name = "Produto " + sku;
    f.operatorId = admin;
    f.brandId = b;
    f.categoryId = c;
    f.supplierId = s;
    return f;
  }
  std::string productId(const std::string& sku) {
    return store().database().queryValue("SELECT id FROM products WHERE sku=?", {sku}).get<std::string>();
  }
  // Null Json when the product has no link row, which the tests read as never written or deleted.
  Json link(const std::string& id) {
    auto row = store().database().queryOne(
        "SELECT brand_id, category_id, supplier_id FROM pdv_product_links WHERE product_id=?", {id});
    return row ? *row : Json();
  }
  // Ordered by insertion, so back() is the latest classification change.
  std::vector<std::string> classificationAudits() {
    std::vector<std::string> out;
    for (auto& row : store().database().query(
             "SELECT details FROM audit_log WHERE action='product.classification.update' ORDER BY rowid"))
      out.push_back(row["details"]);
    return out;
  }
  // Products, links and audits together, so a partial write left by a refused save changes this
  // value.
  Json snapshot() {
    auto& db = store().database();
    return Json{db.query("SELECT * FROM products ORDER BY rowid"), db.query("SELECT * FROM pdv_product_links"),
                db.query("SELECT * FROM audit_log ORDER BY rowid")};
  }
  std::string admin, brand, brand2, category, supplier;
  int entries = 0;
};

TEST_F(ProductLinks, CreateWritesTheRowAndOneAuditInTheProductsTransaction) {
  ProductStore(store()).saveProduct(fields("P1", brand, category, supplier));
  const std::string id = productId("P1");
  EXPECT_EQ(link(id), (Json{{"brand_id", brand}, {"category_id", category}, {"supplier_id", supplier}}));
  EXPECT_EQ(classificationAudits(), (std::vector<std::string>{"Produto " + id + "; marca=" + brand +
                                                              "; categoria=" + category + "; fornecedor=" + supplier}));
  // Three empty ids, or none at all, write nothing.
  ProductStore(store()).saveProduct(fields("P2", "", "", ""));
  ProductStore(store()).saveProduct(fields("P3", std::nullopt, std::nullopt, std::nullopt));
  // P2 gives three empty ids against no stored row, so next equals current and the save returns
  // before writing; P3 gives none and returns at the first check.
  EXPECT_TRUE(link(productId("P2")).is_null());
  EXPECT_TRUE(link(productId("P3")).is_null());
  // Surrounding blanks are trimmed; only a brand leaves the others empty.
  ProductStore(store()).saveProduct(fields("P4", "  " + brand + " ", std::nullopt, std::nullopt));
  const std::string p4 = productId("P4");
  EXPECT_EQ(link(p4), (Json{{"brand_id", brand}, {"category_id", ""}, {"supplier_id", ""}}));
  EXPECT_EQ(classificationAudits().back(), "Produto " + p4 + "; marca=" + brand + "; categoria=; fornecedor=");
  // Two audits, from P1 and P4; the empty and absent saves left none.
  EXPECT_EQ(classificationAudits().size(), 2u);
}

TEST_F(ProductLinks, RefusedLinksRollTheProductBack) {
  ProductStore(store()).saveProduct(fields("P1", brand, std::nullopt, std::nullopt));
  // P1 now stores brand; brand2 is inactive and was never linked, which is what separates keeping
  // from choosing.
  const std::string id = productId("P1");
  deactivate(brand2);
  struct Case {
    std::optional<std::string> b, c, s;
    std::string message;
  };
  // A supplier id given as the brand exists only with kind suppliers, so the kind-filtered lookup
  // finds nothing. "nenhum" names no entry, and the brand id given as the supplier fails the same
  // way. brand2 exists but is inactive and differs from P1's stored brand, so even the edit is
  // refused.
  const std::vector<Case> cases = {
      {supplier, std::nullopt, std::nullopt, "Vinculo comercial invalido: brand_id."},
      {std::nullopt, "nenhum", std::nullopt, "Vinculo comercial invalido: category_id."},
      {std::nullopt, category, brand, "Vinculo comercial invalido: supplier_id."},
      {brand2, std::nullopt, std::nullopt, "Selecione um cadastro ativo para brand_id."},
      // The first failing column ends the check.
      {supplier, "nenhum", std::nullopt, "Vinculo comercial invalido: brand_id."},
  };
  const Json before = snapshot();
  // Each case runs as a new product and as an edit of P1 with a new name, so both the insert and
  // the rename must roll back.
  for (const auto& c : cases) {
    EXPECT_EQ(testkit::failure([&] { ProductStore(store()).saveProduct(fields("NOVO", c.b, c.c, c.s)); }), c.message);
    ProductStore::ProductFields edit = fields("P1", c.b, c.c, c.s);
    edit.name = "Nome novo";
    EXPECT_EQ(testkit::failure([&] { ProductStore(store()).updateProduct(id, edit); }), c.message);
  }
  // No product NOVO, no renamed P1, and no link or audit change.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ProductLinks, EditsWriteOnlyWhatChanged) {
  ProductStore(store()).saveProduct(fields("P1", brand, category, std::nullopt));
  const std::string id = productId("P1");
  // The row's updated_at, kept to show that unchanged saves do not rewrite it.
  const Json stamp = store().database().queryValue("SELECT updated_at FROM pdv_product_links");

  // Unchanged ids, or none given, write nothing.
  ProductStore(store()).updateProduct(id, fields("P1", brand, category, ""));
  ProductStore(store()).updateProduct(id, fields("P1", std::nullopt, std::nullopt, std::nullopt));
  // The empty supplier equals the stored empty text, so the first call changed nothing either.
  EXPECT_EQ(classificationAudits().size(), 1u);
  EXPECT_EQ(store().database().queryValue("SELECT updated_at FROM pdv_product_links"), stamp);

  // A brand deactivated after it was linked survives later saves; another inactive one does not.
  deactivate(brand);
  // brand is the stored value, so its inactivity is allowed; the new supplier is active, so this
  // save writes and audits, and "(ok)" marks a call that did not fail.
  EXPECT_EQ(
      testkit::failure([&] { ProductStore(store()).updateProduct(id, fields("P1", brand, std::nullopt, supplier)); }),
      "(ok)");
  EXPECT_EQ(link(id), (Json{{"brand_id", brand}, {"category_id", category}, {"supplier_id", supplier}}));
  deactivate(brand2);
  EXPECT_EQ(testkit::failure(
                [&] { ProductStore(store()).updateProduct(id, fields("P1", brand2, std::nullopt, std::nullopt)); }),
            "Selecione um cadastro ativo para brand_id.");

  // An absent id keeps its column while a given one changes its own.
  ProductStore(store()).updateProduct(id, fields("P1", std::nullopt, "", std::nullopt));
  // The empty category cleared that link; brand and supplier were absent and kept.
  EXPECT_EQ(link(id), (Json{{"brand_id", brand}, {"category_id", ""}, {"supplier_id", supplier}}));

  // Clearing all three deletes the row.
  ProductStore(store()).updateProduct(id, fields("P1", "", std::nullopt, " "));
  // " " trims to empty and category is already empty, so all three are empty and the row is
  // removed.
  EXPECT_TRUE(link(id).is_null());
  EXPECT_EQ(classificationAudits().back(), "Produto " + id + "; marca=; categoria=; fornecedor=");
  // Four audits: creation, adding the supplier, clearing the category and clearing the rest.
  EXPECT_EQ(classificationAudits().size(), 4u);
}

TEST_F(ProductLinks, ProductsListsEveryProductWithItsClassification) {
  ProductStore(store()).saveProduct(fields("P1", brand, category, supplier));
  ProductStore(store()).saveProduct(fields("P2", std::nullopt, std::nullopt, std::nullopt));
  ProductStore(store()).saveProduct(fields("P3", brand2, std::nullopt, std::nullopt));
  auto& db = store().database();
  db.run("UPDATE products SET name='banana' WHERE sku='P1'");
  // P2 becomes inactive yet still appears in the list.
  db.run("UPDATE products SET name='Abacaxi', active=0 WHERE sku='P2'");
  db.run("UPDATE products SET name='Caju' WHERE sku='P3'");
  // A link to an entry that no longer exists keeps its id and shows no name.
  db.run("DELETE FROM pdv_aux_cadastros WHERE id=?", {brand2});

  auto list = ProductStore(store()).productsWithLocalClassification();
  ASSERT_EQ(list.size(), 3u);
  auto classification = [](const Json& row) {
    return std::vector<std::string>{row["brand_id"],   row["category_id"],   row["supplier_id"],
                                    row["brand_name"], row["category_name"], row["supplier_name"]};
  };
  // Abacaxi, banana, Caju: the order ignores case, and inactive P2 is placed by its name.
  EXPECT_EQ(list[0]["name"], "Abacaxi");
  EXPECT_EQ(classification(list[0]), std::vector<std::string>(6, ""));
  EXPECT_EQ(list[1]["name"], "banana");
  EXPECT_EQ(classification(list[1]),
            (std::vector<std::string>{brand, category, supplier, "Marca A", "Bebidas", "Fornecedor"}));
  // P3 keeps brand2's id although the entry was deleted; only its name is empty.
  EXPECT_EQ(classification(list[2]), (std::vector<std::string>{brand2, "", "", "", "", ""}));
  EXPECT_TRUE(list[0].contains("price_cents") && list[0].contains("sku") && list[0].contains("image_path"));

  // The names' order: an accented first letter sorts with its plain letter.
  ProductStore(store()).saveProduct(fields("P4", std::nullopt, std::nullopt, std::nullopt));
  ProductStore(store()).saveProduct(fields("P5", std::nullopt, std::nullopt, std::nullopt));
  db.run("UPDATE products SET name='Água' WHERE sku='P4'");
  db.run("UPDATE products SET name='zebra' WHERE sku='P5'");
  std::vector<std::string> names;
  for (auto& row : ProductStore(store()).productsWithLocalClassification()) names.push_back(row["name"]);
  // Água sorts between Abacaxi and banana.
  EXPECT_EQ(names, (std::vector<std::string>{"Abacaxi", "Água", "banana", "Caju", "zebra"}));

  // Deleting a product removes its link row.
  db.run("DELETE FROM products WHERE sku='P1'");
  // P1's row cascaded away; only P3's remains, since P2, P4 and P5 were saved without links.
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_product_links"), 1);
}

}  // namespace
