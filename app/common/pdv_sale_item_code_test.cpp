/*
 * Checks PdvSaleItemCode against tables of cases. label is run over items whose code and name
 * fields are present, null, empty or not text. codesFromAuthorizedXml is run over one document
 * whose det elements cover each rule, and over texts that are empty, unclosed, not XML or too
 * long.
 */
#include "app/common/pdv_sale_item_code.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PdvSaleItemCode, LabelTakesTheFirstPresentCodeAndName) {
  struct Case {
    Json item;
    std::string label;
  };
  // A null field is skipped but an empty text is taken. product_code "" gives no code even when a
  // sku exists, and fiscal_name "" gives an empty name, hence "Cod. A - ". A list, which is not an
  // object, has neither field and gives "Item".
  const std::vector<Case> cases = {
      {Json{{"product_code", 7}, {"name", "  Água  "}}, "Cod. 7 - Água"},
      {Json{{"name", "  Pão  "}}, "Pão"},
      {Json::object(), "Item"},
      {Json{{"product_code", ""}, {"sku", "SKU1"}, {"name", "Pão"}}, "Pão"},
      {Json{{"product_code", nullptr}, {"sku", " SKU1 "}, {"name", "Pão"}}, "Cod. SKU1 - Pão"},
      {Json{{"source_code", "F-9"}, {"description", "Desc"}, {"name", "Nome"}}, "Cod. F-9 - Desc"},
      {Json{{"sku", "A"}, {"fiscal_name", "Fiscal"}, {"description", "Desc"}}, "Cod. A - Fiscal"},
      {Json{{"sku", "A"}, {"fiscal_name", ""}, {"name", "Nome"}}, "Cod. A - "},
      {Json{{"sku", "A"}, {"fiscal_name", nullptr}, {"name", "Nome"}}, "Cod. A - Nome"},
      {Json{{"sku", 12.5}}, "Cod. 12.5 - Item"},
      {Json::array(), "Item"},
  };
  for (const auto& c : cases) EXPECT_EQ(PdvSaleItemCode::label(c.item), c.label) << c.item.dump();
}

TEST(PdvSaleItemCode, CodesFromAuthorizedXmlByItemNumber) {
  // Item 1 appears twice and keeps the later "A1-novo". Item 2 uses another prefix and CDATA yet
  // gives "B2". Numbers 0, 1000 and "x", and a missing nItem, are dropped. A code of 91 characters
  // is one too many, while 90 is kept. A blank code trims to nothing and is dropped. Item 999
  // keeps its first prod.
  const std::string xml =
      "<?xml version=\"1.0\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe>"
      "<det nItem=\"1\"><prod><cProd> A1 </cProd><xProd>Um</xProd></prod></det>"
      "<n:det xmlns:n=\"urn:x\" nItem=\"2\"><n:prod><n:cProd>B<![CDATA[2]]></n:cProd></n:prod></n:det>"
      "<det nItem=\"0\"><prod><cProd>ZERO</cProd></prod></det>"
      "<det nItem=\"1000\"><prod><cProd>MIL</cProd></prod></det>"
      "<det nItem=\"x\"><prod><cProd>XIS</cProd></prod></det>"
      "<det><prod><cProd>SEM</cProd></prod></det>"
      "<det nItem=\"3\"><prod><cProd>" +
      std::string(91, 'C') +
      "</cProd></prod></det>"
      "<det nItem=\"4\"><prod><cProd>" +
      std::string(90, 'D') +
      "</cProd></prod></det>"
      "<det nItem=\"5\"><cProd>FORA</cProd></det>"
      "<det nItem=\"6\"><prod><cProd>   </cProd></prod></det>"
      "<det nItem=\"999\"><prod><cProd>Primeiro</cProd></prod><prod><cProd>Segundo</cProd></prod></det>"
      "<det nItem=\"1\"><prod><cProd>A1-novo</cProd></prod></det>"
      "</infNFe></NFe></nfeProc>";
  const std::map<int, std::string> expected = {{1, "A1-novo"}, {2, "B2"}, {4, std::string(90, 'D')}, {999, "Primeiro"}};
  EXPECT_EQ(PdvSaleItemCode::codesFromAuthorizedXml(xml), expected);

  EXPECT_TRUE(PdvSaleItemCode::codesFromAuthorizedXml("").empty());
  // The root never closes, so parsing fails and nothing is returned, not even the complete det.
  EXPECT_TRUE(PdvSaleItemCode::codesFromAuthorizedXml("<det nItem=\"1\"><prod><cProd>A</cProd></prod>").empty());
  EXPECT_TRUE(PdvSaleItemCode::codesFromAuthorizedXml("não é xml").empty());
  // Longer than 8,388,608 characters: not read at all.
  std::string big = "<a><det nItem=\"1\"><prod><cProd>A</cProd></prod></det><!--";
  // The padding sits inside a comment, so the XML itself is valid and only the length check can
  // make the result empty.
  big += std::string(8388608, 'x') + "--></a>";
  EXPECT_TRUE(PdvSaleItemCode::codesFromAuthorizedXml(big).empty());
}

}  // namespace
}  // namespace velmora
