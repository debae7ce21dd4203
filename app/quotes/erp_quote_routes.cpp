/*
 * Keeps the local ERP quote and order caches in step with the ERP and turns a cached quote into an
 * ERP order, with every call going through the shared `_erp` bridge. Each route reads the tenant
 * and terminal from the link info and calls `linkedCompanyFiscalData` before it downloads or
 * writes anything. The two downloads read every page through `readPages`, which tests each answer
 * against the rule's `echo`, and only then hand the whole list to the store in one call. An edit
 * posts the change and downloads the quotes again. A conversion downloads the quotes, re-reads the
 * source sale, creates the order, reads it back and asks for its release, checking the ERP's
 * answer at each step.
 */
#include "app/quotes/erp_quote_routes.h"

#include <cmath>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/quotes/pdv_erp_orders_store.h"
#include "app/store/pdv_erp_quote_status.h"
#include "app/quotes/pdv_online_quote_checkout.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// `total` is a finite number whose value times 100, rounded half away from zero, is
// `cents`.
bool reaisMatch(const Json& record, const char* key, int64_t cents) {
  const Json& value = jsonField(record, key);
  if (!value.is_number()) return false;
  const double reais = value.get<double>();
  // The finiteness test and the bound of 1e15 keep NaN, infinities and huge values away from
  // `Money::fromReais`, and a string or null total already fails the `is_number` test. For
  // example, a total of 0.125 matches 13 cents and does not match 12.
  return std::isfinite(reais) && std::fabs(reais) < 1e15 && Money::fromReais(reais).cents() == cents;
}

// The record's value of `key`, or `fallback` when it lacks the key or holds null.
Json copied(const Json& record, const char* key, const Json& fallback) {
  const Json& value = jsonField(record, key);
  // Only null falls back. A value that is present, such as an empty string, 0 or false, is copied
  // as it stands.
  return value.is_null() ? fallback : value;
}

// The order body's keys copied from the source sale, in the ERP's order.
void appendSourceSaleFields(Json& body, const Json& source) {
  // Missing text fields become "", numbers become 0 and the two snapshots become empty objects, so
  // the body always carries every key the ERP order expects.
  body["data_emissao"] = copied(source, "data_emissao", "");
  body["transportadora"] = copied(source, "transportadora", "");
  body["modalidade_frete"] = copied(source, "modalidade_frete", "");
  body["valor_frete"] = copied(source, "valor_frete", 0);
  body["natureza_operacao_ref"] = copied(source, "natureza_operacao_ref", "");
  body["natureza_snapshot"] = copied(source, "natureza_snapshot", Json::object());
  body["vendedor_responsavel"] = copied(source, "vendedor_responsavel", "");
  // `consumidor_final` is true unless the source holds it as false, so a sale without the key
  // counts as a final consumer. `entrega_diferente` below is true only when the source holds it as
  // true.
  body["consumidor_final"] = !jsonIsFalse(source, "consumidor_final");
  body["especie_volumes"] = copied(source, "especie_volumes", "");
  body["quantidade_volumes"] = copied(source, "quantidade_volumes", 0);
  body["peso_liquido"] = copied(source, "peso_liquido", 0);
  body["peso_bruto"] = copied(source, "peso_bruto", 0);
  body["entrega_diferente"] = jsonIsTrue(source, "entrega_diferente");
  // The delivery fields are copied whatever `entrega_diferente` says.
  for (const char* key : {"entrega_cep", "entrega_logradouro", "entrega_numero", "entrega_complemento",
                          "entrega_bairro", "entrega_cidade", "entrega_uf", "entrega_codigo_ibge", "entrega_contato",
                          "entrega_referencia", "entrega_observacao"})
    body[key] = copied(source, key, "");
  body["endereco_tipo_snapshot"] = copied(source, "endereco_tipo_snapshot", "");
  body["endereco_snapshot"] = copied(source, "endereco_snapshot", Json::object());
  body["produtor_rural_estabelecimento_id"] = copied(source, "produtor_rural_estabelecimento_id", "");
  body["os_origem"] = copied(source, "os_origem", "");
  // Allocations are never copied from the sale, and the order always starts with none.
  body["alocacoes"] = Json::array();
}

// Maps one cached quote item to an ERP order line, and every line goes out as a product.
Json orderItem(const Json& item) {
  Json out = Json::object();
  out["tipo"] = "produto";
  out["produto"] = jsonFieldText(item, "erp_product_id");
  out["descricao"] = jsonFieldText(item, "name");
  out["unidade"] = jsonFieldText(item, "unit");
  out["quantidade"] = jsonField(item, "quantity");
  const Json& unit = jsonField(item, "unit_value_precise");
  // The precise value is preferred when it is present. Otherwise the cents are converted, so
  // `unit_cents` 1250 is sent as 12.5, and the discount below follows the same rule.
  out["valor_unitario"] = unit.is_null() ? Json(Money::fromCents(jsonFieldInteger(item, "unit_cents")).reais()) : unit;
  const Json& discount = jsonField(item, "discount_precise");
  out["desconto"] =
      discount.is_null() ? Json(Money::fromCents(jsonFieldInteger(item, "discount_cents")).reais()) : discount;
  return out;
}

}  // namespace

int64_t ErpQuoteRoutes::synchronizeOnlineQuotes() {
  // The mode is checked before the link, so a PDV with the ERP channel off fails here even when it
  // is linked.
  if (!_erp.modes().current().erp) throwState("Canal ERP Online indisponivel neste PDV.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule primeiro este terminal ao ERP.");
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  // Only the checks of this call matter here. Its result is dropped, but a failure stops the sync
  // before any page is requested.
  ErpCatalogRoutes(_erp).linkedCompanyFiscalData();
  ErpPageRule rule;
  // 50 per page over at most 200 pages caps a download at 10,000 quotes. The tests show that a
  // 200th page which still names a next page is refused.
  rule.perPage = 50;
  rule.maxPages = 200;
  rule.pageEchoed = true;
  // Every page must echo this contract, `read_only` true and the same company and terminal. The
  // lambda holds `tenant` and `terminal` by reference, and both outlive `readPages`.
  rule.echo = [&](const Json& answer) {
    return jsonTextEquals(answer, "contract", "sorvane-erp/orcamentos/v1") && jsonIsTrue(answer, "read_only") &&
           jsonTextEquals(answer, "company", tenant) && jsonTextEquals(answer, "terminal", terminal);
  };
  rule.inconsistent = "Resposta de orcamentos ERP invalida: nada foi importado.";
  rule.pageTooLarge = "Pagina ERP acima do limite.";
  rule.badItem = "Orcamento ERP malformado.";
  rule.badPaging = "Paginacao ERP inconsistente.";
  rule.tooManyPages = "Quantidade de orcamentos ERP excede o limite de seguranca.";
  const std::vector<Json> quotes = _erp.readPages(std::string(ErpBridgeProduction::kApiBase) + "/orcamentos",
                                                  {{"empresa", tenant}, {"terminal", terminal}}, rule);
  // The whole list is applied at once, so a failure anywhere in paging throws before the cache
  // changes. The result is the count that `applyFullSnapshot` reports.
  return VizArezavQuoteStore(_erp.store()).applyFullSnapshot(quotes, tenant);
}

int64_t ErpQuoteRoutes::updateOnlineQuote(const Json& items, const std::string& notes, const std::string& operatorId,
                                          const Json& quote, const std::string& validUntil, double discount,
                                          double increase) {
  // The permission is checked before the mode and the link, so an operator without sales.create is
  // refused even on a PDV that is offline.
  _erp.store().requirePermission(operatorId, "sales.create");
  // The download that follows needs the ERP flag: without it the ERP would take the edit
  // and the cache would keep the old revision, so nothing is sent.
  if (!_erp.modes().current().erp) throwState("Canal ERP Online indisponivel neste PDV.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule este PDV ao ERP.");
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  // A quote from another tenant is refused before any request goes out, and the tests show no POST
  // in that case.
  if (jsonFieldText(quote, "tenant") != tenant) throwState("Orcamento de outra empresa nao pode ser editado.");
  ErpCatalogRoutes(_erp).linkedCompanyFiscalData();
  const std::string collection = jsonFieldText(quote, "source_collection");
  const std::string sourceId = jsonFieldText(quote, "source_erp_id");
  Json body = Json::object();
  body["company"] = tenant;
  body["terminal"] = terminal;
  body["source_collection"] = collection;
  body["source_erp_id"] = sourceId;
  // The ERP compares this revision with its own, so an edit built from a cache that has since gone
  // stale is refused by the ERP.
  body["expected_revision"] = jsonFieldText(quote, "revision");
  body["notes"] = notes;
  body["valid_until"] = validUntil;
  body["discount"] = discount;
  body["increase"] = increase;
  // Anything that is not an array is sent as an empty item list.
  body["items"] = items.is_array() ? items : Json::array();
  ErpRequestOptions options;
  options.payload = std::move(body);
  const Json answer =
      _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/orcamentos/atualizar", options);
  // The answer must echo the request's company, terminal and source, report the state "updated",
  // and hold `stock_write` and `fiscal_write` as false. The tests show that null in either write
  // field is refused just like true.
  if (!jsonTextEquals(answer, "contract", "sorvane-erp/orcamentos-edit/v1") ||
      !jsonTextEquals(answer, "company", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
      !jsonTextEquals(answer, "source_collection", collection) || !jsonTextEquals(answer, "source_erp_id", sourceId) ||
      !jsonTextEquals(answer, "state", "updated") || !jsonIsFalse(answer, "stock_write") ||
      !jsonIsFalse(answer, "fiscal_write"))
    throwState("Confirmacao de edicao do ERP inconsistente.");
  // The download is run again so the cache picks up the new revision, and the edit returns the
  // count it stored.
  return synchronizeOnlineQuotes();
}

// Unlike the quote routes, this route does not test the ERP mode flag.
int64_t ErpQuoteRoutes::synchronizeOfficialOrders() {
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o terminal ao ERP.");
  _erp.status();
  const std::string tenant = jsonText((*link)["tenant"]);
  const std::string terminal = jsonText((*link)["terminal"]);
  ErpCatalogRoutes(_erp).linkedCompanyFiscalData();
  ErpPageRule rule;
  rule.perPage = 50;
  rule.maxPages = 200;
  rule.pageEchoed = true;
  rule.echo = [&](const Json& answer) {
    // The orders contract differs from the quotes one, so a quotes answer served on this path
    // fails the echo.
    return jsonTextEquals(answer, "contract", "velmora-pdv-erp/pedidos/v1") &&
           jsonTextEquals(answer, "company", tenant) && jsonTextEquals(answer, "terminal", terminal) &&
           jsonIsTrue(answer, "read_only");
  };
  rule.inconsistent = "Resposta de pedidos ERP inválida.";
  rule.pageTooLarge = "Página de pedidos acima do limite.";
  rule.badItem = "Pedido ERP inválido.";
  rule.badPaging = "Paginação de pedidos inválida.";
  rule.tooManyPages = "Pedidos ERP acima do limite seguro.";
  const std::vector<Json> orders = _erp.readPages(std::string(ErpBridgeProduction::kApiBase) + "/pedidos",
                                                  {{"empresa", tenant}, {"terminal", terminal}}, rule);
  // The store replaces the tenant's orders with this list in one call and returns the number
  // stored.
  return PdvErpOrdersStore(_erp.store()).replaceSnapshot(tenant, orders);
}

Json ErpQuoteRoutes::convertApprovedOnlineQuote(const std::string& erpQuoteId) {
  // 1-3: the id, the link, a fresh download.
  if (!isErpId(erpQuoteId)) throwInput("ID do orcamento ERP invalido.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule este PDV ao ERP antes de vender.");
  const std::string tenant = jsonText((*link)["tenant"]);
  // The download comes first, so a quote that the ERP dropped or changed is matched against fresh
  // data and not against the old cache.
  synchronizeOnlineQuotes();
  // 4-6: the cached quote, convertible, and the local checks.
  std::vector<Json> found;
  for (Json& quote : VizArezavQuoteStore(_erp.store()).list(tenant))
    if (jsonFieldText(quote, "id") == erpQuoteId) found.push_back(std::move(quote));
  // Zero matches and duplicate matches are both refused, so the conversion always works on exactly
  // one cached quote.
  if (found.size() != 1) throwState("Orcamento nao encontrado no ERP nesta empresa.");
  const Json quote = found.front();
  if (!PdvErpQuoteStatus::canConvert(quote)) throwState("Documento não é orçamento disponível. Consulte Pedidos.");
  // The local checks of the checkout run before any write to the ERP.
  VizArezavQuoteCheckout(_erp.store()).preflight(quote, tenant);
  // 7-9: the source record and the client.
  const bool sourceSale = jsonFieldText(quote, "source_collection") == "vendas";
  const std::string sourceId = jsonFieldText(quote, "source_erp_id");
  if (!isErpId(sourceId)) throwState("Identificação de origem do orçamento inválida.");
  Json source = Json::object();
  if (sourceSale) {
    source = _erp._request("GET", "/api/collections/vendas/records/" + ErpBridgeProduction::percentEncode(sourceId));
    // The sale must still belong to this tenant, still be a quote, and carry the same `updated`
    // stamp as the cached quote. Any edit in the ERP after the download refuses the conversion.
    if (jsonFieldText(source, "id") != sourceId || jsonFieldText(source, "empresa") != tenant ||
        jsonFieldText(source, "situacao_comercial") != "orcamento" ||
        jsonFieldText(source, "updated") != jsonFieldText(quote, "erp_updated"))
      throwState(
          "Orçamento alterado ou convertido no ERP. Atualize os orçamentos e consulte Pedidos antes de repetir.");
  }
  const std::string client = jsonFieldText(quote, "client_id");
  if (client.empty()) throwState("Defina o cliente no orcamento do ERP para criar pedido.");
  // 10-11: the order.
  Json body = Json::object();
  body["empresa"] = tenant;
  body["cliente"] = client;
  // A sale source sends the sale's own id, and any other source sends the quote id as
  // `orcamento_origem`. The read-back below checks that same field against `sourceId`.
  if (sourceSale)
    body["id"] = sourceId;
  else
    body["orcamento_origem"] = sourceId;
  body["situacao_comercial"] = "pedido";
  body["natureza"] = "venda";
  Json items = Json::array();
  for (const Json& item : jsonFieldList(quote, "items")) items.push_back(orderItem(item));
  body["itens"] = std::move(items);
  // The cached cents are sent as reais, so `discount_cents` 150 becomes 1.5.
  body["desconto"] = Money::fromCents(jsonFieldInteger(quote, "discount_cents")).reais();
  body["acrescimo"] = Money::fromCents(jsonFieldInteger(quote, "increase_cents")).reais();
  body["observacoes"] = copied(quote, "notes", "");
  // The payment references come only from a source sale, and they are blank otherwise.
  body["forma_pagamento_ref"] = sourceSale ? copied(source, "forma_pagamento_ref", "") : Json("");
  body["condicao_pagamento_ref"] = sourceSale ? copied(source, "condicao_pagamento_ref", "") : Json("");
  if (sourceSale)
    appendSourceSaleFields(body, source);
  else
    body["tabela_preco"] = "";
  ErpRequestOptions create;
  create.payload = std::move(body);
  const Json created = _erp._request("POST", "/api/gestao/vendas/salvar-v2", create);
  const std::string orderId = jsonFieldText(created, "id");
  // The created answer must carry a valid id before the order is read back. Its `existente` flag
  // is passed on as `existing` in the result.
  if (!isErpId(orderId)) throwState("ERP nao retornou ID de pedido valido.");
  // 12-13: the order as the ERP keeps it.
  const int64_t totalCents = jsonFieldInteger(quote, "total_cents");
  const Json order =
      _erp._request("GET", "/api/collections/vendas/records/" + ErpBridgeProduction::percentEncode(orderId));
  const std::string state = jsonFieldText(order, "status");
  // The stored order must match the quote's total to the cent, this tenant and its source, and be
  // a sale order at the stage "pedido" whose status is "aberto" or "em_andamento". For example, a
  // total of 99.9 matches `total_cents` 9990.
  if (!reaisMatch(order, "total", totalCents) || jsonFieldText(order, "id") != orderId ||
      jsonFieldText(order, "empresa") != tenant ||
      jsonFieldText(order, sourceSale ? "id" : "orcamento_origem") != sourceId ||
      jsonFieldText(order, "situacao_comercial") != "pedido" || jsonFieldText(order, "etapa") != "pedido" ||
      jsonFieldText(order, "natureza") != "venda" || (state != "aberto" && state != "em_andamento"))
    throwState("Pedido não corresponde ao orçamento convertido; não finalize a venda local. Verifique o ERP.");
  const std::string code = jsonFieldText(order, "codigo");
  // The release below looks the order up by this code, so an order without a final code cannot go
  // further.
  if (code.empty()) throwState("Pedido no ERP ainda sem numeracao definitiva.");
  // 14: released for receipt at the till.
  ErpRequestOptions release;
  release.payload = Json{{"empresa", tenant}, {"codigo", code}};
  // The release lookup must return the same order, for the quote's client and at the same total.
  // Anything else means the till may not receive it.
  const Json released = _erp._request("POST", "/api/gestao/apps/tarvinel/pedido/buscar", release);
  const Json& pedido = jsonField(released, "pedido");
  if (!pedido.is_object() || jsonFieldText(pedido, "id") != orderId || jsonFieldText(pedido, "cliente") != client ||
      !reaisMatch(pedido, "total", totalCents))
    throwState("Pedido ERP nao esta liberado para recebimento no PDV.");
  // Only the ERP was written to, and the result hands back the order's id, code and total together
  // with the quote that produced it.
  Json result = Json::object();
  result["id"] = orderId;
  result["code"] = code;
  result["total_cents"] = totalCents;
  result["existing"] = jsonIsTrue(created, "existente");
  result["quote"] = quote;
  result["tenant"] = tenant;
  return result;
}

}  // namespace velmora
