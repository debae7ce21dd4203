/*
 * Checks PdvErpQuoteSharePdf against a sales test store. An incomplete record must be refused with
 * the exact message before any read, and the A4 text must show the padded code or the confirmed
 * order number plus the defaults. The paper setting must choose the roll layout, and a local
 * client record must enrich the document only when its document matches a single client. `details`
 * and `header` must fill their defaults without any store.
 */
#include "app/quotes/pdv_erp_quote_share_pdf.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/printing/printing_testing.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

class ErpQuoteSharePdfTest : public store_testing::SalesStoreTest {
 protected:
  // A numeric code, one full line, one string entry that `details` must drop and a minimal line
  // that relies on the defaults; erp_status is null to exercise the status default.
  static Json record() {
    return Json{{"code", 123},
                {"items", {{{"name", "Cimento"}, {"product_code", "CIM-50"}, {"sku", "sku-cim"}, {"unit", "SC"},
                            {"quantity", 2.0}, {"unit_cents", 3990}, {"total_cents", 7980}},
                           "linha inválida",
                           {{"name", "Areia"}, {"sku", "ARE-1"}, {"quantity", 1}}}},
                {"total_cents", 7980},
                {"client_name", "Obra Norte"},
                {"client_document", "529.982.247-25"},
                {"date", "2025-03-01T12:00:00Z"},
                {"erp_status", nullptr}};
  }
  // Renders with no printer format and returns the layout's extracted text.
  std::string text(const Json& r, const std::optional<std::string>& order = std::nullopt) {
    return printing_testing::layoutText(PdvErpQuoteSharePdf(store()).generate(r, order));
  }
};

// Deleting the company makes any store read fail, so getting the exact refusal message proves the
// check ran first.
TEST_F(ErpQuoteSharePdfTest, AnIncompleteRecordIsRefusedBeforeAnythingIsRead) {
  // No company row is needed to refuse: nothing is read.
  store().database().exec("DELETE FROM company");
  const std::string message = "Orçamento ERP incompleto; atualize no servidor.";
  // Seven records: empty, missing and non-array items; text and missing total_cents; empty and
  // null code.
  std::vector<std::function<void(Json&)>> changes = {
      [](Json& r) { r["items"] = Json::array(); },     [](Json& r) { r.erase("items"); },
      [](Json& r) { r["items"] = "lista"; },           [](Json& r) { r["total_cents"] = "7980"; },
      [](Json& r) { r.erase("total_cents"); },         [](Json& r) { r["code"] = ""; },
      [](Json& r) { r["code"] = nullptr; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    Json r = record();
    changes[i](r);
    // Only AppError is caught, so any other exception fails the test; ADD_FAILURE marks a case
    // that was accepted.
    try {
      PdvErpQuoteSharePdf(store()).generate(r);
      ADD_FAILURE() << "case " << i << " was accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), message) << i;
    }
  }
  // A complete record reaches the company data, whose failure passes through.
  EXPECT_THROW(PdvErpQuoteSharePdf(store()).generate(record()), AppError);
}

TEST_F(ErpQuoteSharePdfTest, TheA4DocumentPadsTheCodeOrPrintsTheConfirmedOrder) {
  // With no paper setting the document is A4. The numeric code 123 is printed as 000123, 3990
  // cents as R$ 39,90 and 7980 as R$ 79,80, and the second line, which has no kind, shows the "PA"
  // default.
  const std::string a4 = text(record());
  for (const char* piece : {"Número: 000123 | Situação: Convertido | Data: 01/03/2025",
                            "Natureza: Venda de mercadoria", "Frete: Sem frete", "Obra Norte", "CNPJ/CPF: 529.982.247-25",
                            "Cimento", "SC", "2.0", "R$ 39,90", "Areia", "PA", "R$ 79,80"})
    EXPECT_NE(a4.find(piece), std::string::npos) << piece << "\n" << a4;
  // The string entry in items never reaches the layout.
  EXPECT_EQ(a4.find("linha inválida"), std::string::npos);
  // A confirmed order code replaces the number as given, without padding.
  EXPECT_NE(text(record(), "PED-2025-0042").find("Número: PED-2025-0042 |"), std::string::npos);
  Json open = record();
  open["erp_status"] = "aberto";
  EXPECT_NE(text(open).find("Situação: Orçamento"), std::string::npos);
}

TEST_F(ErpQuoteSharePdfTest, TheRollLayoutAndTheLocalClientRecord) {
  auto& db = store().database();
  // The client row keeps the document as digits while the record has punctuation; the name,
  // address, phone and e-mail still come from this row and its fiscal data.
  db.run("INSERT INTO clients(id, name, document, phone) VALUES ('c1', 'Obra Norte Ltda', '52998224725', '1155')");
  PdvClientFiscalData::ensure(db);
  db.run("INSERT INTO pdv_client_fiscal_data(client_id, fiscal_json, updated_at) VALUES ('c1', ?, 'x')",
         {Json{{"logradouro", "Rua das Obras"}, {"numero", "9"}, {"email", "obra@x.com"}}.dump()});
  const std::string a4 = text(record());
  for (const char* piece : {"Obra Norte Ltda", "Rua das Obras - 9", "Tel.: 1155 | E-mail: obra@x.com"})
    EXPECT_NE(a4.find(piece), std::string::npos) << piece << "\n" << a4;
  // Two clients with that document: only the record's own name and document.
  db.run("INSERT INTO clients(id, name, document) VALUES ('c2', 'Outro', '52998224725')");
  EXPECT_EQ(text(record()).find("Rua das Obras"), std::string::npos);

  // Paper 80 switches to the roll layout, whose page is 226.77 points wide. The confirmed code
  // "777" is printed as 000777, and the null erp_status as "Orçamento".
  setting("company_quote_paper_format", "80");
  const std::string bytes = PdvErpQuoteSharePdf(store()).generate(record(), "777");
  const auto pdf = printing_testing::readPdf(bytes);
  EXPECT_NEAR(pdf.width, 226.77, 0.01);
  for (const char* piece : {"000777", "Orçamento", "CIM-50", "ARE-1"})
    EXPECT_NE(pdf.text.find(piece), std::string::npos) << piece << "\n" << pdf.text;
  // The line's sku comes from product_code, so "sku-cim" is not printed.
  EXPECT_EQ(pdf.text.find("sku-cim"), std::string::npos);
}

// Runs without a store. total_cents 500 fills gross_cents, vendedor_nome fills seller_name, and a
// line with only a name gets every other default. A header built from only a code gets "Orçamento"
// and an empty date.
TEST(ErpQuoteShareDetails, AbsentKeysTakeTheirDefaults) {
  const Json details = PdvErpQuoteSharePdf::details(
      Json{{"code", "Q1"}, {"items", {{{"name", "A"}}}}, {"total_cents", 500}, {"vendedor_nome", "Vera"}});
  EXPECT_EQ(details["gross_cents"], 500);
  EXPECT_EQ(details["freight_cents"], 0);
  EXPECT_EQ(details["natureza"], "Venda de mercadoria");
  EXPECT_EQ(details["freight"], "Sem frete");
  EXPECT_EQ(details["seller_name"], "Vera");
  EXPECT_EQ(details["items"][0], (Json{{"name", "A"}, {"sku", ""}, {"kind", "PA"}, {"unit", ""}, {"quantity", 0},
                                       {"unit_cents", 0}, {"discount_cents", 0}, {"total_cents", 0}}));
  const Json header = PdvErpQuoteSharePdf::header(Json{{"code", "Q1"}}, std::nullopt);
  EXPECT_EQ(header, (Json{{"number", "Q1"}, {"status", "Orçamento"}, {"created_at", ""}}));
}

}  // namespace
}  // namespace velmora
