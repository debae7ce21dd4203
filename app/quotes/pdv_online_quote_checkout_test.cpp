// The checkout of an approved ERP quote: the local checks and exact arithmetic of
// `preflight` (a table), the one local quote of `materialize`, and the order made in the
// fake ERP by convertApprovedOnlineQuote with its body, read-back and release test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/common/app_error.h"
#include "app/erp/erp_testing.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/pdv_online_quote_checkout.h"
#include "app/quotes/pdv_online_quote_store.h"

namespace velmora {
namespace {

// The tenant of every link made in SetUp and the one passed to preflight and materialize.
constexpr const char* kTenant = "EMPRESA_01";
// The ERP route that receives order creation; the tests count its POST requests.
constexpr const char* kOrderPath = "/api/gestao/vendas/salvar-v2";

// A cached quote line of product PRODERP_00000<n>.
Json line(int n, double quantity, int64_t unitCents, int64_t discountCents, int64_t totalCents,
          const Json& changes = Json::object()) {
  // The precise fields are cents / 100, so they agree with the cents unless `changes` overrides
  // them; changes replace any key last.
  Json out{{"id", "L" + std::to_string(n)},
           {"kind", "produto"},
           {"erp_product_id", "PRODERP_00000" + std::to_string(n)},
           {"name", "Produto " + std::to_string(n)},
           {"unit", "UN"},
           {"quantity", quantity},
           {"unit_value_precise", static_cast<double>(unitCents) / 100.0},
           {"unit_cents", unitCents},
           {"discount_precise", static_cast<double>(discountCents) / 100.0},
           {"discount_cents", discountCents},
           {"total_cents", totalCents}};
  for (const auto& [k, v] : changes.items()) out[k] = v;
  return out;
}

Json cachedQuote(const Json& items, int64_t gross, int64_t discount, int64_t total,
                 const Json& changes = Json::object()) {
  // Approved, with client CLIERP_000001, which SetUp links to c1. gross, discount and total are
  // the quote-level amounts, and increase is 0.
  Json out{{"id", "ORCERP_000001"},
           {"code", "ORC-1"},
           {"erp_status", "aprovado"},
           {"workflow_status", ""},
           {"source_collection", "orcamentos"},
           {"source_erp_id", "ORCERP_000001"},
           {"client_id", "CLIERP_000001"},
           {"client_name", "Cliente ERP"},
           {"gross_cents", gross},
           {"discount_cents", discount},
           {"increase_cents", 0},
           {"total_cents", total},
           {"items", items}};
  for (const auto& [k, v] : changes.items()) out[k] = v;
  return out;
}

class ErpCheckoutTest : public erp_testing::ErpStoreTest {
 protected:
  void SetUp() override {
    ErpStoreTest::SetUp();
    // Three products p1 to p3 with SKU-1 to SKU-3, each linked to PRODERP_00000<n>, and client c1
    // linked to CLIERP_000001. PRODERP_000004 has no link.
    auto& db = store().database();
    db.exec(
        "CREATE TABLE IF NOT EXISTS erp_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT "
        "NULL,local_id TEXT NOT NULL, updated_utc TEXT NOT NULL,PRIMARY KEY (tenant,kind,erp_id),"
        "UNIQUE(tenant,kind,local_id))");
    for (int n = 1; n <= 3; ++n) {
      const std::string id = "p" + std::to_string(n);
      db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 100, 100)",
             {id, "SKU-" + std::to_string(n), "Produto " + std::to_string(n)});
      db.run("INSERT INTO erp_catalog_links VALUES (?, 'product', ?, ?, '2026-01-01')",
             {kTenant, "PRODERP_00000" + std::to_string(n), id});
    }
    db.run("INSERT INTO clients(id, name, document) VALUES ('c1', 'Cliente ERP', '12345678909')");
    db.run("INSERT INTO erp_catalog_links VALUES (?, 'client', 'CLIERP_000001', 'c1', '2026-01-01')", {kTenant});
  }
  VizArezavQuoteCheckout checkout() { return VizArezavQuoteCheckout(store()); }
  // The AppError's message, or empty text when f returns normally; other exceptions are not
  // caught.
  static std::string refusal(const std::function<void()>& f) {
    try {
      f();
    } catch (const AppError& e) {
      return e.what();
    }
    return "";
  }
  std::vector<Json> requests(const std::string& method, const std::string& path) {
    return fake->requests(method, path);
  }
};

TEST_F(ErpCheckoutTest, PreflightChecksTheCatalogueAndTheArithmeticExactly) {
  const std::string lineTotal =
      "Total da linha não corresponde ao ERP. Confira preços com precisão e descontos antes de emitir.";
  const std::string diverge = "Valores, descontos ou acrescimos do ERP divergem do pedido; emissao NFC-e bloqueada.";
  const std::string value = "Valor do ERP invalido.";
  const Json one = Json::array({line(1, 1, 1000, 0, 1000)});
  Json many = Json::array();
  // 201 items, one over the limit.
  for (int i = 0; i < 201; ++i) many.push_back(line(1, 1, 1000, 0, 1000));
  struct Case {
    Json quote;
    std::string message;
  };
  // One case per refusal. A whole 1500.0 unit_cents and a 1000.0 total are not integers. An
  // increase of 1, and a discount of 100 on total 1000, break the quote arithmetic. The precise
  // discount 1.01 rounds to 101 against 100. The rest cover a negative precise price, the same
  // product twice, 100,000.5 units, no items and 201, a service item, an unlinked product, an
  // unlinked and an invalid client id, an open quote, and the quote id "ORC".
  const std::vector<Case> cases = {
      {cachedQuote(Json::array({line(1, 1, 1500, 0, 1500, {{"unit_cents", 1500.0}})}), 1500, 0, 1500), value},
      {cachedQuote(one, 1000, 0, 1000, {{"increase_cents", 1}}), diverge},
      {cachedQuote(one, 1000, 0, 1000, {{"total_cents", 1000.0}}), value},
      {cachedQuote(one, 1000, 100, 1000), diverge},
      // 3.333 x 3 is 1000 cents at the precise price, but the sale prices 333 x 3 = 999.
      {cachedQuote(Json::array({line(1, 3, 333, 0, 1000, {{"unit_value_precise", 3.333}})}), 1000, 0, 1000), lineTotal},
      {cachedQuote(Json::array({line(1, 1, 1000, 100, 900, {{"discount_precise", 1.01}})}), 900, 0, 900), lineTotal},
      {cachedQuote(Json::array({line(1, 1, 1000, 0, 1000, {{"unit_value_precise", -1}})}), 1000, 0, 1000),
       "Preço comercial inválido no ERP."},
      {cachedQuote(Json::array({line(1, 1, 1000, 0, 1000), line(1, 2, 1000, 0, 2000)}), 3000, 0, 3000),
       "Produto ERP ausente ou repetido no orcamento."},
      {cachedQuote(Json::array({line(1, 100'000.5, 1, 0, 100'001)}), 100'001, 0, 100'001),
       "Quantidade de orcamento invalida."},
      {cachedQuote(Json::array(), 0, 0, 0), "Orcamento sem itens validos."},
      {cachedQuote(many, 1000, 0, 1000), "Orcamento sem itens validos."},
      {cachedQuote(Json::array({line(1, 1, 1000, 0, 1000, {{"kind", "servico"}})}), 1000, 0, 1000),
       "Itens de servico exigem NFS-e, nao NFC-e."},
      {cachedQuote(Json::array({line(4, 1, 1000, 0, 1000)}), 1000, 0, 1000),
       "Sincronize o produto Produto 4 antes da venda."},
      {cachedQuote(one, 1000, 0, 1000, {{"client_id", "CLIERP_000009"}}), "Sincronize o cliente ERP antes da venda."},
      {cachedQuote(one, 1000, 0, 1000, {{"client_id", "CLI-1"}}), "ID do cliente ERP invalido."},
      {cachedQuote(one, 1000, 0, 1000, {{"erp_status", "aberto"}}),
       "O documento não está disponível para conversão em pedido. Atualize os orçamentos do ERP."},
      {cachedQuote(one, 1000, 0, 1000, {{"id", "ORC"}}), "Identificacao ERP invalida."},
  };
  // Each message must match exactly; on failure the first 300 characters of the quote are shown.
  for (const Case& c : cases)
    EXPECT_EQ(refusal([&] { checkout().preflight(c.quote, kTenant); }), c.message) << c.quote.dump().substr(0, 300);

  // p2 keeps its link, so the refusal is for the inactive product rather than for a missing link.
  store().database().run("UPDATE products SET active=0 WHERE id='p2'");
  EXPECT_EQ(refusal([&] {
              checkout().preflight(cachedQuote(Json::array({line(2, 1, 1000, 0, 1000)}), 1000, 0, 1000), kTenant);
            }),
            "Produto local inativo.");
}

TEST_F(ErpCheckoutTest, PreflightCarriesLinesAtGrossAndOneDiscount) {
  // Lines of 1000 less 100 and 2 × 1000 give gross 3000; the quote's 2900 less 400 gives 2500, so
  // the payload carries one discount of 500.
  const Json payload = checkout().preflight(
      cachedQuote(Json::array({line(1, 1, 1000, 100, 900), line(3, 2, 1000, 0, 2000)}), 2900, 400, 2500), kTenant);
  EXPECT_EQ(payload["gross_cents"], 3000);
  EXPECT_EQ(payload["discount_cents"], 500);
  EXPECT_EQ(payload["total_cents"], 2500);
  EXPECT_EQ(payload["client_id"], "c1");
  // The second line maps PRODERP_000003 to p3 and takes its local sku.
  EXPECT_EQ(payload["items"][1]["product_id"], "p3");
  EXPECT_EQ(payload["items"][1]["sku"], "SKU-3");
  // The line total is its gross.
  EXPECT_EQ(payload["items"][1]["total_cents"], 2000);
  EXPECT_EQ(payload["erp_tenant"], kTenant);
  EXPECT_EQ(payload["source"], "erp");

  // 0.125 rounds to 13 cents; 100,000 units pass; no client is no local client.
  Json quote = cachedQuote(Json::array({line(1, 1, 13, 0, 13, {{"unit_value_precise", 0.125}}),
                                        line(2, 100'000, 1, 0, 100'000)}),
                           100'013, 0, 100'013);
  // Without client_id the payload's client is null; without client_name it becomes "CONSUMIDOR
  // FINAL".
  quote.erase("client_id");
  quote.erase("client_name");
  const Json plain = checkout().preflight(quote, kTenant);
  EXPECT_TRUE(plain["client_id"].is_null());
  EXPECT_EQ(plain["client_name"], "CONSUMIDOR FINAL");
  // 0.125 × 1 at the precise price and 13 × 1 at the recorded price agree at 13 cents.
  EXPECT_EQ(plain["items"][0]["total_cents"], 13);
}

TEST_F(ErpCheckoutTest, MaterializeKeepsOneLocalQuoteBoundToItsOrder) {
  const Json quote = cachedQuote(Json::array({line(1, 2, 1000, 0, 2000)}), 2000, 0, 2000);
  // Two calls for the same order give the same id and leave one row.
  EXPECT_EQ(checkout().materialize("PEDERP_000001", quote, kTenant), "erp_ORCERP_000001");
  EXPECT_EQ(checkout().materialize("PEDERP_000001", quote, kTenant), "erp_ORCERP_000001");
  auto& db = store().database();
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_quotes"), 1);
  const Json row = db.queryOne("SELECT * FROM pdv_quotes").value();
  EXPECT_EQ(row["status"], "aberto");
  // The stored CNPJ is compared with store_testing::kWindowCnpj.
  EXPECT_EQ(row["company_cnpj"], store_testing::kWindowCnpj);
  EXPECT_EQ(Json::parse(row["payload"].get<std::string>())["erp_order_id"], "PEDERP_000001");
  // A different order for the same quote is refused.
  EXPECT_EQ(refusal([&] { checkout().materialize("PEDERP_000002", quote, kTenant); }),
            "Orcamento vinculado a outro pedido.");
  EXPECT_EQ(refusal([&] { checkout().materialize("PED-1", quote, kTenant); }), "ID do pedido ERP invalido.");
  // Once the row is cancelled, even the same order is refused, and no second row is made.
  db.run("UPDATE pdv_quotes SET status='cancelado'");
  EXPECT_EQ(refusal([&] { checkout().materialize("PEDERP_000001", quote, kTenant); }), "Orcamento cancelado no PDV.");
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_quotes"), 1);
}

// linkScenario with the quote list set; keys in `more` overwrite the scenario's.
Json quoteScenario(const Json& quoteItems, const Json& more = Json::object()) {
  Json scenario = erp_testing::linkScenario();
  scenario["quotes"] = {{"items", quoteItems}};
  for (const auto& [k, v] : more.items()) scenario[k] = v;
  return scenario;
}

// An ERP quote object of one line of PRODERP_000001.
Json erpQuote(const Json& changes = Json::object(), double unit = 10.0, double quantity = 1) {
  // An ERP-shaped quote with amounts in reais and ERP field names. The total is rounded to two
  // decimals: 10 × 1 gives 10.0, and 3.333 × 3 = 9.999 also gives 10.0, which the cents check then
  // refuses.
  const double total = std::round(unit * quantity * 100) / 100;
  Json quote{{"id", "ORCERP_000001"},
             {"code", "ORC-1"},
             {"status", "aprovado"},
             {"source_collection", "orcamentos"},
             {"source_erp_id", "ORCERP_000001"},
             {"updated", "2026-01-10 10:00:00.000Z"},
             {"client_id", "CLIERP_000001"},
             {"gross", total},
             {"discount", 0},
             {"increase", 0},
             {"total", total},
             {"notes", "Entregar cedo"},
             {"items",
              Json::array({{{"id", "L1"},
                            {"kind", "produto"},
                            {"product_id", "PRODERP_000001"},
                            {"description", "Produto 1"},
                            {"unit", "UN"},
                            {"quantity", quantity},
                            {"unit_value", unit},
                            {"discount", 0},
                            {"total", total}}})}};
  for (const auto& [k, v] : changes.items()) quote[k] = v;
  return quote;
}

// Keys in the order the Json iterates them, so comparing with a vector checks their order too.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST_F(ErpCheckoutTest, ConvertCreatesTheOrderOnceAndReadsItBack) {
  // Converting ORCERP_000001 creates PEDERP_000001, code PED-000001, total 1000 cents; the second
  // call returns the same order with existing true.
  link(quoteScenario(Json::array({erpQuote()})));
  const Json first = ErpQuoteRoutes(*bridge()).convertApprovedOnlineQuote("ORCERP_000001");
  EXPECT_EQ(first["id"], "PEDERP_000001");
  EXPECT_EQ(first["code"], "PED-000001");
  EXPECT_EQ(first["existing"], false);
  EXPECT_EQ(first["total_cents"], 1000);
  EXPECT_EQ(first["tenant"], kTenant);
  EXPECT_EQ(first["quote"]["id"], "ORCERP_000001");
  const Json again = ErpQuoteRoutes(*bridge()).convertApprovedOnlineQuote("ORCERP_000001");
  EXPECT_EQ(again["id"], "PEDERP_000001");
  EXPECT_EQ(again["existing"], true);

  const auto posts = requests("POST", kOrderPath);
  // Two POSTs reach the order route across the two calls.
  ASSERT_EQ(posts.size(), 2u);
  const Json body = Json::parse(posts[0]["body"].get<std::string>());
  // A quote from "orcamentos" sends its id under orcamento_origem; the twelve keys must come in
  // this order.
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"empresa", "cliente", "orcamento_origem", "situacao_comercial",
                                                    "natureza", "itens", "desconto", "acrescimo", "observacoes",
                                                    "forma_pagamento_ref", "condicao_pagamento_ref", "tabela_preco"}));
  // Item values are sent in reais as in the ERP quote: quantity 1.0, unit 10.0, discount 0.
  EXPECT_EQ(body["itens"][0], (Json{{"tipo", "produto"},
                                    {"produto", "PRODERP_000001"},
                                    {"descricao", "Produto 1"},
                                    {"unidade", "UN"},
                                    {"quantidade", 1.0},
                                    {"valor_unitario", 10.0},
                                    {"desconto", 0}}));
  EXPECT_EQ(body["observacoes"], "Entregar cedo");
  // Nothing local comes from the conversion itself.
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name='pdv_quotes'") &&
               store().database().queryValue("SELECT COUNT(*) FROM pdv_quotes").get<int64_t>() > 0);
}

TEST_F(ErpCheckoutTest, ASourceSaleIsCheckedAndItsFieldsCopiedInOrder) {
  // The source sale, stored in the scenario's sales_records and named by the quote's
  // source_erp_id.
  const Json source{{"id", "VENDAERP_0001"},
                    {"empresa", kTenant},
                    {"situacao_comercial", "orcamento"},
                    {"updated", "2026-01-10 10:00:00.000Z"},
                    {"forma_pagamento_ref", "pix"},
                    {"valor_frete", 5},
                    {"consumidor_final", false},
                    {"entrega_cidade", "Campinas"},
                    {"alocacoes", Json::array({1})}};
  link(quoteScenario(Json::array({erpQuote({{"source_collection", "vendas"},
                                             {"status", "Orçamento"},
                                             {"workflow_status", "aberto"},
                                             {"source_erp_id", "VENDAERP_0001"}})}),
                     {{"sales_records", {{"VENDAERP_0001", source}}}}));
  const Json result = ErpQuoteRoutes(*bridge()).convertApprovedOnlineQuote("ORCERP_000001");
  // The order id is the source sale's own id, not a new one.
  EXPECT_EQ(result["id"], "VENDAERP_0001");
  const Json body = Json::parse(requests("POST", kOrderPath).at(0)["body"].get<std::string>());
  // A sale source sends "id" in place of orcamento_origem, then the sale's fields in fixed order,
  // then the entrega_ fields and the rest.
  std::vector<std::string> expected{"empresa",          "cliente",          "id",
                                    "situacao_comercial", "natureza",       "itens",
                                    "desconto",         "acrescimo",        "observacoes",
                                    "forma_pagamento_ref", "condicao_pagamento_ref", "data_emissao",
                                    "transportadora",   "modalidade_frete", "valor_frete",
                                    "natureza_operacao_ref", "natureza_snapshot", "vendedor_responsavel",
                                    "consumidor_final", "especie_volumes",  "quantidade_volumes",
                                    "peso_liquido",     "peso_bruto",       "entrega_diferente"};
  for (const char* k : {"entrega_cep", "entrega_logradouro", "entrega_numero", "entrega_complemento", "entrega_bairro",
                        "entrega_cidade", "entrega_uf", "entrega_codigo_ibge", "entrega_contato", "entrega_referencia",
                        "entrega_observacao", "endereco_tipo_snapshot", "endereco_snapshot",
                        "produtor_rural_estabelecimento_id", "os_origem", "alocacoes"})
    expected.push_back(k);
  EXPECT_EQ(keysOf(body), expected);
  EXPECT_EQ(body["forma_pagamento_ref"], "pix");
  // Fields absent from the source get defaults: condicao_pagamento_ref "", entrega_diferente false
  // and natureza_snapshot an empty object; alocacoes is sent as an empty array although the source
  // has one entry.
  EXPECT_EQ(body["condicao_pagamento_ref"], "");
  EXPECT_EQ(body["valor_frete"], 5);
  EXPECT_EQ(body["consumidor_final"], false);
  EXPECT_EQ(body["entrega_diferente"], false);
  EXPECT_EQ(body["entrega_cidade"], "Campinas");
  EXPECT_EQ(body["natureza_snapshot"], Json::object());
  EXPECT_EQ(body["alocacoes"], Json::array());
}

// Each case pairs a refusal with the number of order POSTs: the first six fail after the order is
// created (one POST), the other four before any.
TEST_F(ErpCheckoutTest, ConvertRefusals) {
  const std::string mismatch =
      "Pedido não corresponde ao orçamento convertido; não finalize a venda local. Verifique o ERP.";
  struct Case {
    Json quote;
    Json more;
    std::string message;
    size_t orderPosts;
  };
  // The same quote without client_id.
  Json noClient = erpQuote();
  noClient.erase("client_id");
  // The order's read-back fails on status, a total of 10.01, a stage or an empty code; the release
  // fails on a different client; a created id "PED-1" is refused. With no POST, the cases are
  // 3.333 × 3, no client, an open status and a quote id absent from the ERP.
  const std::vector<Case> cases = {
      {erpQuote(), {{"order", {{"record", {{"status", "faturado"}}}}}}, mismatch, 1},
      {erpQuote(), {{"order", {{"record", {{"total", 10.01}}}}}}, mismatch, 1},
      {erpQuote(), {{"order", {{"record", {{"etapa", "faturamento"}}}}}}, mismatch, 1},
      {erpQuote(), {{"order", {{"record", {{"codigo", ""}}}}}}, "Pedido no ERP ainda sem numeracao definitiva.", 1},
      {erpQuote(), {{"order", {{"release", {{"cliente", "CLIERP_000002"}}}}}},
       "Pedido ERP nao esta liberado para recebimento no PDV.", 1},
      {erpQuote(), {{"order", {{"create", {{"id", "PED-1"}}}}}}, "ERP nao retornou ID de pedido valido.", 1},
      {erpQuote({}, 3.333, 3), {}, "Total da linha não corresponde ao ERP. Confira preços com precisão e descontos "
                                   "antes de emitir.", 0},
      {noClient, {}, "Defina o cliente no orcamento do ERP para criar pedido.", 0},
      {erpQuote({{"status", "aberto"}}), {}, "Documento não é orçamento disponível. Consulte Pedidos.", 0},
      {erpQuote({{"id", "ORCERP_000002"}}), {}, "Orcamento nao encontrado no ERP nesta empresa.", 0},
  };
  // Each case links a new scenario before converting, and the POST count is checked right after.
  for (const Case& c : cases) {
    link(quoteScenario(Json::array({c.quote}), c.more));
    EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).convertApprovedOnlineQuote("ORCERP_000001"); }), c.message)
        << c.more;
    EXPECT_EQ(requests("POST", kOrderPath).size(), c.orderPosts) << c.more;
  }
  // An invalid quote id is refused before any request.
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).convertApprovedOnlineQuote("ORC-1"); }),
            "ID do orcamento ERP invalido.");
  // A source sale that the ERP already turned into an order is refused before any order.
  link(quoteScenario(Json::array({erpQuote({{"source_collection", "vendas"},
                                             {"status", "orcamento"},
                                             {"source_erp_id", "VENDAERP_0001"}})}),
                     {{"sales_records",
                       {{"VENDAERP_0001",
                         {{"id", "VENDAERP_0001"}, {"empresa", kTenant}, {"situacao_comercial", "pedido"},
                          {"updated", "2026-01-10 10:00:00.000Z"}}}}}}));
  // situacao_comercial "pedido" on the source sale is what triggers this refusal.
  EXPECT_EQ(refusal([&] { ErpQuoteRoutes(*bridge()).convertApprovedOnlineQuote("ORCERP_000001"); }),
            "Orçamento alterado ou convertido no ERP. Atualize os orçamentos e consulte Pedidos antes de repetir.");
  EXPECT_TRUE(requests("POST", kOrderPath).empty());
}

}  // namespace
}  // namespace velmora
