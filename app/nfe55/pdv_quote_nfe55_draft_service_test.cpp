// The NF-e 55 draft of a quote: the pure preview (totals, items, open points in order)
// and the stored draft of local and ERP quotes.
#include "app/nfe55/pdv_quote_nfe55_draft_service.h"

#include <gtest/gtest.h>

#include "app/nfe55/nfe55_testing.h"
#include "app/store/quote_record.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// A CNPJ of 14 digits, matching the length that _store requires.
const std::string kCnpj = "11222333000181";
// These open-point texts must match the service's strings exactly; the ordering test compares them
// as a list.
const char* const kIssuer = "Perfil fiscal do emitente (IE, município IBGE e endereço)";
const char* const kClient = "Cliente identificado com CPF/CNPJ válido";
const char* const kAddress = "Preencher endereco e municipio IBGE do destinatario";
const char* const kNcm = "NCM e CFOP revisados por item";
const char* const kCodes = "Revisar CSOSN, PIS, COFINS, origem e unidade dos itens";

// Quantity is 1 and unit equals total, so the item totals add up to the quote's gross.
Json quoteItem(const std::string& sku, int64_t cents) {
  return {{"sku", sku}, {"name", "Item " + sku}, {"quantity", 1}, {"unit_cents", cents}, {"total_cents", cents}};
}
// A local quote row with its details: one item of 10000, no discount.
Json localQuote(Json items = Json::array({quoteItem("P1", 10000)})) {
  // The gross equals the one item's total, and the document is formatted to show that only its
  // digits are kept.
  return {{"id", "q-1"},
          {"number", 17},
          {"updated_at", "2026-01-30T12:00:00.000Z"},
          {"details",
           {{"items", std::move(items)},
            {"gross_cents", 10000},
            {"discount_cents", 0},
            {"total_cents", 10000},
            {"client_name", "Maria da Silva"},
            {"client_document", "529.982.247-25"}}}};
}
// All six tax fields are filled and the flag is 0, so the product's own codes are used. The dotted
// NCM becomes "09012100".
Json taxedProduct() {
  return {{"ncm", "0901.21.00"}, {"cfop", "5102"}, {"tax_csosn", "102"}, {"tax_pis", "49"}, {"tax_cofins", "49"},
          {"tax_origin", "0"},   {"tax_unit", "UN"}, {"use_company_tax_defaults", 0}};
}
// Every address field passes its length check, so no address open point arises.
Json address() {
  return {{"logradouro", "Rua Augusta"}, {"numero", "15"}, {"bairro", "Consolação"}, {"cidade", "São Paulo"},
          {"uf", "SP"},                  {"cep", "01305-000"}, {"ibge", "3550308"}};
}
// Each code differs from taxedProduct's, so a test can tell which source filled an item.
const Json kDefaults = {{"cfop", "5405"}, {"csosn", "500"}, {"pis", "99"}, {"cofins", "99"}, {"origem", "0"},
                        {"unidade", "KG"}};

// Always uses a complete issuer profile, so the tests below see no issuer open point.
Json preview(const Json& quote, const std::vector<Json>& products, const std::string& origin = "local",
             const Json& client = address()) {
  return PdvQuoteNfe55DraftService::preview(kCnpj, nfe55_testing::profile(), kDefaults, origin, quote, client,
                                            products);
}
// Returns the text of the error thrown by the preview.
std::string refusal(const Json& quote, const std::vector<Json>& products, const std::string& origin = "local") {
  return failure([&] { preview(quote, products, origin); });
}

TEST(QuoteNfe55DraftPreview, ACompleteQuoteGivesADraftWithoutOpenPoints) {
  const Json d = preview(localQuote(), {taxedProduct()});
  std::vector<std::string> keys;
  // Walks the keys in stored order so the draft's field order can be compared.
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "modelo", "origem", "orcamento_id", "orcamento_numero", "revisao_orcamento", "empresa_cnpj",
                      "destinatario_nome", "destinatario_documento", "destinatario_endereco", "subtotal_centavos",
                      "desconto_centavos", "acrescimo_centavos", "frete_centavos", "total_centavos", "itens",
                      "pendencias", "status", "autorizada_sefaz", "numero_fiscal_reservado"}));
  EXPECT_EQ(d["pendencias"], Json::array());
  EXPECT_EQ(d["orcamento_numero"], "17");
  EXPECT_EQ(d["destinatario_documento"], "52998224725");
  // The local quote sets no freight, and the absent value becomes 0.
  EXPECT_EQ(d["frete_centavos"], 0);
  const Json& item = d["itens"][0];
  EXPECT_EQ(item["ncm"], "09012100");
  EXPECT_EQ(item["csosn"], "102");
  EXPECT_EQ(item["use_company_tax_defaults"], false);
}

TEST(QuoteNfe55DraftPreview, TotalsAndItemListsAreChecked) {
  auto withTotals = [](int64_t discount, int64_t freight, int64_t total) {
    Json q = localQuote();
    q["details"]["discount_cents"] = discount;
    q["details"]["freight_cents"] = freight;
    q["details"]["total_cents"] = total;
    return q;
  };
  // 10000 - 1000 + 500 = 9500 matches the stated total.
  EXPECT_EQ(preview(withTotals(1000, 500, 9500), {taxedProduct()})["total_centavos"], 9500);
  EXPECT_EQ(refusal(withTotals(1000, 500, 9400), {taxedProduct()}),
            "Totais divergentes: confira o orçamento antes da NF-e.");
  // The discount exceeds the 10000 subtotal and is refused, even though 10000 - 10001 would never
  // equal 0 anyway.
  EXPECT_EQ(refusal(withTotals(10001, 0, 0), {taxedProduct()}), "Totais divergentes: confira o orçamento antes da NF-e.");
  Json negative = localQuote();
  negative["details"]["freight_cents"] = -1;
  EXPECT_EQ(refusal(negative, {taxedProduct()}), "Valor inválido: frete");

  auto withItems = [](size_t count) {
    Json items = Json::array();
    for (size_t i = 0; i < count; ++i) items.push_back(quoteItem("P" + std::to_string(i), 50));
    Json q = localQuote(items);
    // Totals are kept equal to 50 times the count, so only the item limit can refuse these quotes.
    q["details"]["gross_cents"] = 50 * count;
    q["details"]["total_cents"] = 50 * count;
    return q;
  };
  // 200 items is the limit and passes; 201 is refused.
  EXPECT_EQ(preview(withItems(200), std::vector<Json>(200, taxedProduct()))["itens"].size(), 200u);
  EXPECT_EQ(refusal(withItems(201), std::vector<Json>(201, taxedProduct())), "Orçamento sem itens válidos para NF-e.");
  EXPECT_EQ(refusal(localQuote(Json::array()), {}), "Orçamento sem itens válidos para NF-e.");

  // Items that do not add up to the subtotal: refused for a local quote only.
  Json erp = {{"id", "e-1"}, {"code", "ORC-9"}, {"revision", "r3"}, {"gross_cents", 10000}, {"discount_cents", 0},
              {"increase_cents", 0}, {"total_cents", 10000}, {"client_name", "Maria"}, {"client_document", "52998224725"},
              {"items", {{{"product_code", "P1"}, {"name", "Café"}, {"quantity", 2.5}, {"unit_cents", 3000},
                          {"total_cents", 7500}}}}};
  // A 7500 item under a 10000 subtotal is refused for a local quote, while the ERP record below
  // with the same gap is accepted.
  Json local = localQuote(Json::array({quoteItem("P1", 7500)}));
  EXPECT_EQ(refusal(local, {taxedProduct()}), "A soma dos itens diverge do subtotal do orçamento.");
  const Json fromErp = preview(erp, {taxedProduct()}, "erp");
  EXPECT_EQ(fromErp["itens"][0]["sku"], "P1");
  EXPECT_EQ(fromErp["itens"][0]["quantidade"], 2.5);
  EXPECT_EQ(fromErp["revisao_orcamento"], "r3");
  Json badQuantity = localQuote();
  // A zero quantity is refused, because quantity must be strictly positive.
  badQuantity["details"]["items"][0]["quantity"] = 0;
  EXPECT_EQ(refusal(badQuantity, {taxedProduct()}), "Quantidade de produto inválida.");
}

TEST(QuoteNfe55DraftPreview, OpenPointsComeInOrderAndOnce) {
  Json items = Json::array({quoteItem("A", 100), quoteItem("B", 100), quoteItem("C", 100)});
  Json q = localQuote(items);
  q["details"]["gross_cents"] = 300;
  q["details"]["total_cents"] = 300;
  q["details"]["client_name"] = "consumidor final";  // even with a valid CPF
  // A filled tax_unit keeps this product off the defaults, so its csosn, pis and cofins stay blank
  // and raise the codes open point.
  Json onlyUnit = {{"ncm", "09012100"}, {"tax_unit", "UN"}, {"use_company_tax_defaults", 0}};
  // Two items without product data (an unknown or ambiguous code) and one with its unit only.
  const Json d = PdvQuoteNfe55DraftService::preview(kCnpj, std::nullopt, kDefaults, "local", q, Json::object(),
                                                    {Json::object(), Json::object(), onlyUnit});
  // All five open points at once: no profile, "consumidor final", an empty address, items without
  // NCM and an item with blank codes.
  EXPECT_EQ(d["pendencias"], (Json{kIssuer, kClient, kAddress, kNcm, kCodes}));
  EXPECT_EQ(d["itens"][0]["use_company_tax_defaults"], true);  // no tax data of its own
  // The empty product uses the defaults, so its CFOP and unit come from kDefaults.
  EXPECT_EQ(d["itens"][0]["cfop"], "5405");
  EXPECT_EQ(d["itens"][0]["unidade"], "KG");
  EXPECT_EQ(d["itens"][2]["use_company_tax_defaults"], false);
  EXPECT_EQ(d["itens"][2]["csosn"], "");
  EXPECT_EQ(d["itens"][2]["unidade"], "UN");
}

class QuoteNfe55DraftStoreTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    // A stored issuer profile and a fully taxed P1 let a stored draft come out with its codes
    // complete.
    nfe55_testing::insertProfile(store().database());
    quote_record::ensureTable(store().database());
    product("P1", "Café", 10000, 10, taxedProduct());
  }
  void insertQuote(const std::string& id, const Json& details, const std::string& status = "aberto",
                   const std::string& updated = "2026-01-30T12:00:00.000Z") {
    // INSERT OR REPLACE lets a test store the same quote again with a new updated_at; the number
    // is just derived from the id.
    store().database().run("INSERT OR REPLACE INTO pdv_quotes(id, number, company_cnpj, status, payload, created_at, "
                           "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {id, static_cast<int64_t>(id.size() * 7 + id.back()), store_testing::kWindowCnpj, status,
                            details.dump(), updated, updated});
  }
  PdvQuoteNfe55DraftService drafts() { return PdvQuoteNfe55DraftService(store()); }
};

TEST_F(QuoteNfe55DraftStoreTest, PreparingAgainReplacesTheDraftAndKeepsItsCreation) {
  insertQuote("q-1", localQuote()["details"]);
  const Json first = drafts().prepareLocal(admin, "q-1");
  EXPECT_EQ(first["itens"][0]["ncm"], "09012100");
  auto& db = store().database();
  // Backdating both times shows that a new preparation rewrites only updated_at.
  db.run("UPDATE pdv_quote_nfe55_drafts SET created_at='2026-01-01T00:00:00.000Z', updated_at='2026-01-01T00:00:00.000Z'");
  insertQuote("q-1", localQuote()["details"], "aberto", "2026-02-02T10:00:00.000Z");
  drafts().prepareLocal(admin, "q-1");
  const auto rows = this->rows("SELECT * FROM pdv_quote_nfe55_drafts");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["created_at"], "2026-01-01T00:00:00.000Z");
  EXPECT_NE(rows[0]["updated_at"], "2026-01-01T00:00:00.000Z");
  // For a local quote, the revision is the row's updated_at.
  EXPECT_EQ(rows[0]["quote_revision"], "2026-02-02T10:00:00.000Z");
  EXPECT_EQ(Json::parse(rows[0]["draft_json"].get<std::string>())["revisao_orcamento"], "2026-02-02T10:00:00.000Z");
  EXPECT_EQ(rows[0]["status"], "rascunho_pendente_revisao");
}

TEST_F(QuoteNfe55DraftStoreTest, RefusedQuotesStoreNothing) {
  Json copy = localQuote()["details"];
  copy["source"] = "erp";
  insertQuote("q-copy", copy);
  insertQuote("q-closed", localQuote()["details"], "convertido");
  const Json approved = {{"id", "e-1"}, {"code", "ORC-9"}, {"revision", "r3"}, {"tenant", "loja"},
                         {"erp_status", "Aprovado"}, {"source_collection", "orcamentos"},
                         {"gross_cents", 10000}, {"discount_cents", 0}, {"increase_cents", 0}, {"total_cents", 10000},
                         {"client_name", "Maria"}, {"client_document", "52998224725"},
                         {"items", {{{"product_code", "P1"}, {"name", "Café"}, {"quantity", 1}, {"unit_cents", 10000},
                                     {"total_cents", 10000}}}}};
  Json open = approved;
  open["erp_status"] = "aberto";
  Json noRevision = approved;
  noRevision["revision"] = "";
  const std::string notApproved = "Orçamento ERP não aprovado ou sem versão confirmada.";
  EXPECT_EQ(failure([&] { drafts().prepareLocal(admin, "q-copy"); }), "Use o orçamento original do ERP para a NF-e.");
  EXPECT_EQ(failure([&] { drafts().prepareLocal(admin, "q-closed"); }), "Somente orçamento aberto pode originar NF-e 55.");
  EXPECT_EQ(failure([&] { drafts().prepareLocal(admin, "q-none"); }), "Orçamento não encontrado nesta empresa.");
  EXPECT_EQ(failure([&] { drafts().prepareErp(admin, open, "loja"); }), notApproved);
  EXPECT_EQ(failure([&] { drafts().prepareErp(admin, noRevision, "loja"); }), notApproved);
  EXPECT_EQ(failure([&] { drafts().prepareErp(admin, approved, "outra"); }), notApproved);
  // Every refusal happens before the drafts table is created, so the table does not exist yet.
  EXPECT_EQ(value("SELECT count(*) FROM sqlite_master WHERE name='pdv_quote_nfe55_drafts'"), 0);
  EXPECT_EQ(drafts().prepareErp(admin, approved, "loja")["origem"], "erp");
  // The approved ERP record stores exactly one draft row.
  EXPECT_EQ(value("SELECT count(*) FROM pdv_quote_nfe55_drafts"), 1);
}

}  // namespace
}  // namespace velmora
