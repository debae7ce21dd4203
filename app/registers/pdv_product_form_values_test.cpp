/*
 * Checks how form texts map to product fields: each position of a full 19-text list, the defaults
 * that shorter lists take, the 13-text minimum, the stock parse done only for new products, and
 * the lenient price read.
 */
#include "app/registers/pdv_product_form_values.h"

#include <gtest/gtest.h>

#include "testkit/app_error_testing.h"

using namespace velmora;

namespace {

// Builds a full 19-text form in which only the stock text varies. Positions 16 to 18 carry the
// brand, category and supplier ids, and the category is given empty.
std::vector<std::string> form(std::string stock = "0") {
  return {"SKU-1", "Café torrado", "12,34", stock,  "7891234567895", "09012100",      "1234567", "5102", "0", "102",
          "49",    "49",           "KG",    "true", "false",         "/img/cafe.png", "b1",      "",     "s1"};
}

}  // namespace

TEST(ProductFormValues, TheNineteenTextsBecomeTheStoresFields) {
  const auto f = pdvNewProductFields(form("2,5"), "op-1");
  EXPECT_EQ(f.sku, "SKU-1");
  EXPECT_EQ(f.name, "Café torrado");
  EXPECT_EQ(f.priceCents, 1234);
  EXPECT_DOUBLE_EQ(f.stock, 2.5);
  EXPECT_EQ(f.barcode, "7891234567895");
  EXPECT_EQ(std::vector<std::string>(
                {f.ncm, f.cest, f.cfop, f.taxOrigin, f.taxCsosn, f.taxPis, f.taxCofins, f.taxUnit, f.imagePath}),
            std::vector<std::string>({"09012100", "1234567", "5102", "0", "102", "49", "49", "KG", "/img/cafe.png"}));
  EXPECT_TRUE(f.useCompanyTaxDefaults);
  EXPECT_FALSE(f.active);
  EXPECT_EQ(f.brandId, "b1");
  EXPECT_EQ(f.categoryId, "");  // given empty: the link is cleared
  EXPECT_EQ(f.supplierId, "s1");
  EXPECT_EQ(f.operatorId, "op-1");
}

TEST(ProductFormValues, ShortListsTakeTheDefaultsAndMissingIdsAreNone) {
  auto texts = form();
  // Cut to the 13 required texts, so every optional field takes its default.
  texts.resize(13);
  const auto f = pdvNewProductFields(texts, "op");
  EXPECT_FALSE(f.useCompanyTaxDefaults);
  EXPECT_TRUE(f.active);
  EXPECT_EQ(f.imagePath, "");
  EXPECT_FALSE(f.brandId || f.categoryId || f.supplierId);
  texts = form();
  texts.resize(17);
  const auto e = pdvEditedProductFields(texts, "op");
  EXPECT_EQ(e.brandId, "b1");
  EXPECT_FALSE(e.categoryId || e.supplierId);
  // Twelve texts fall below the minimum, so even an edit, which never reads the stock, fails.
  texts.resize(12);
  EXPECT_EQ(testkit::failure([&] { pdvEditedProductFields(texts, "op"); }), "Dados inválidos do produto.");
}

TEST(ProductFormValues, ANewProductsStockMustReadAsADecimalAndAnEditNeverReadsIt) {
  // Thousands separators, words, empty text, hex, infinities, NaN and an exponent beyond the
  // double range are all refused as stock.
  for (const char* bad : {"1.234,5", "abc", "", "0x10", "inf", "nan", "1e400"})
    EXPECT_EQ(testkit::failure([&] { pdvNewProductFields(form(bad), "op"); }), "Estoque inicial inválido.") << bad;
  // Surrounding spaces are accepted, and the comma is the decimal point.
  for (const auto& [typed, value] : std::vector<std::pair<std::string, double>>{{" 3 ", 3}, {"0,125", 0.125}})
    EXPECT_DOUBLE_EQ(pdvNewProductFields(form(typed), "op").stock, value) << typed;
  EXPECT_DOUBLE_EQ(pdvEditedProductFields(form("abc"), "op").stock, 0);
  // Unreadable money is 0, as the workspace reads typed amounts.
  auto texts = form();
  texts[2] = "doze";
  EXPECT_EQ(pdvNewProductFields(texts, "op").priceCents, 0);
}
