/*
 * Builds one consistent invoice for billing tests: protocolXml, request() and row() share the
 * number 5, series 1, kKey and kProtocol. row() stores request() as JSON text and protocolXml() as
 * the protocolled XML, and insert() writes such a row after making sure the ledger table exists.
 * itauStore(), titles() and billingScenario() give the fake ERP matching data: a client whose CPF
 * equals the XML's dest CPF, and two titles whose due dates and amounts equal the XML's
 * duplicates.
 */
#pragma once
// Test helpers only: an authorised production NF-e 55 of the test window's company, sold
// by boleto in two duplicates (52.50 on 2026-03-02 and 2026-04-01), as a ledger row with
// its document request and protocolled XML, and a ledger insert for any row; the fake
// ERP's CNAB store of an Itaú CNAB 400 wallet with the invoice's two receivable titles.
#include <string>

#include "app/common/json.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/store/local_store.h"

namespace velmora::nfe55_billing_testing {

// The test window's company (store_testing::kWindowCnpj).
inline constexpr const char* kCnpj = "11222333000181";
// 44 digits with "55" at offset 20, so it passes the routes' model-55 key check. The same key goes
// into the XML's Id and chNFe.
inline const std::string kKey = "35260111222333000181550010000000051000000051";
inline const std::string kProtocol = "135260000000123";

// The protocolled XML of the invoice; `prolog` goes before the root.
inline std::string protocolXml(const std::string& prolog = "", const std::string& key = kKey,
                               const std::string& duplicates =
                                   "<dup><nDup>001</nDup><dVenc>2026-03-02</dVenc><vDup>52.50</vDup></dup>"
                                   "<dup><nDup>002</nDup><dVenc>2026-04-01</dVenc><vDup>52.50</vDup></dup>") {
  // The totals agree: vProd 100.00 plus vFrete 5.00 is vNF 105.00, which equals vPag and the two
  // 52.50 duplicates. A test that passes other `duplicates` can break that sum.
  return prolog +
         "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key +
         "\"><ide><natOp>Venda de mercadoria</natOp><mod>55</mod><serie>1</serie><nNF>5</nNF>"
         "<dhEmi>2026-01-31T10:00:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb><finNFe>1</finNFe></ide>"
         "<emit><CNPJ>11222333000181</CNPJ><xNome>Loja Velmora</xNome><IE>110042490114</IE></emit>"
         "<dest><CPF>52998224725</CPF><xNome>Maria da Silva</xNome></dest>"
         "<det nItem=\"1\"><prod><cProd>P1</cProd><cEAN>SEM GTIN</cEAN><xProd>Café</xProd><NCM>09012100</NCM>"
         "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>50.00</vUnCom><vProd>100.00</vProd></prod>"
         "<imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>49</CST>"
         "<pPIS>0.65</pPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>49</CST></COFINSOutr></COFINS></imposto></det>"
         "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vFrete>5.00</vFrete><vNF>105.00</vNF></ICMSTot></total>"
         "<transp><modFrete>0</modFrete></transp><cobr>" +
         duplicates +
         "</cobr><pag><detPag><indPag>1</indPag><tPag>15</tPag><vPag>105.00</vPag></detPag></pag>"
         "<infAdic><infCpl>Pedido 17</infCpl></infAdic></infNFe><Signature><SignedInfo><Reference>"
         "<DigestValue>abc=</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue>"
         "</Signature></NFe><protNFe><infProt><tpAmb>1</tpAmb><chNFe>" +
         key + "</chNFe><nProt>" + kProtocol +
         "</nProt><digVal>abc=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>"
         "</protNFe></nfeProc>";
}

// The document request's parts that billing and the documents page read.
inline Json request() {
  // The same invoice as a request, with amounts as decimals: 52.5 + 52.5 = 105.0 total. Series and
  // number are integers here.
  return Json{{"numero", 5},
              {"serie", 1},
              {"data_emissao", "2026-01-31T10:00:00-03:00"},
              {"destinatario", {{"nome", "Maria da Silva"}, {"cpf", "52998224725"}}},
              {"valores", {{"total", 105.0}, {"desconto", 0.0}}},
              {"duplicatas", Json::array({{{"numero", "001"}, {"vencimento", "2026-03-02"}, {"valor", 52.5}},
                                          {{"numero", "002"}, {"vencimento", "2026-04-01"}, {"valor", 52.5}}})},
              {"pagamentos", Json::array({{{"tipo", "15"}, {"valor", 105.0}, {"indicador", "1"}}})}};
}

// The ledger row (every column the billing reads) of a local quote.
inline Json row(const Json& req = request()) {
  // signed_xml and last_error are empty because only the protocolled XML matters once the row is
  // authorised. request_json is stored as dumped text.
  return Json{{"company_cnpj", kCnpj},
              {"origin", "local"},
              {"quote_id", "q-5"},
              {"revision", "r1"},
              {"ambiente", "producao"},
              {"serie", 1},
              {"numero", 5},
              {"state", "autorizada"},
              {"request_json", req.dump()},
              {"signed_xml", ""},
              {"access_key", kKey},
              {"protocolo", kProtocol},
              {"protocol_xml", protocolXml()},
              {"last_error", ""},
              {"updated_at", "2026-01-31T13:00:05.000Z"}};
}

// Writes `r` into the ledger (made first when missing); absent columns take defaults.
inline void insert(LocalStore& store, const Json& r) {
  // Creates the ledger table when it is missing, so insert can be called on a fresh store.
  PdvNfe55IssueService(store).ensure();
  // A string value goes in unchanged, any other JSON value as its dump (an object becomes JSON
  // text), and an absent key takes `fallback`.
  auto text = [&](const char* key, const char* fallback = "") {
    return r.contains(key) ? (r[key].is_string() ? r[key].get<std::string>() : r[key].dump()) : std::string(fallback);
  };
  // serie and numero are read as int64 with a default of 1. A string there would throw from
  // get<int64_t> instead of being dumped to text.
  store.database().run(
      "INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
      "request_json, signed_xml, access_key, protocolo, protocol_xml, last_error, updated_at, cancel_protocol, "
      "cancel_reason, cancel_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {text("company_cnpj", kCnpj), text("origin", "local"), text("quote_id"),
       text("revision", "r1"), text("ambiente", "producao"), r.value("serie", Json(1)).get<int64_t>(),
       r.value("numero", Json(1)).get<int64_t>(), text("state"), text("request_json", "{}"), text("signed_xml"),
       text("access_key"), text("protocolo"), text("protocol_xml"), text("last_error"),
       text("updated_at", "2026-01-31T13:00:05.000Z"), text("cancel_protocol"), text("cancel_reason"),
       text("cancel_at")});
}

// The CNAB store of an Itaú CNAB 400 wallet and the invoice's two receivable titles.
inline Json itauStore() {
  // The integration links to the account through `conta_financeira` "acc_itau", and both eligible
  // titles point to client "cli-maria".
  return Json{
      {"beneficiary_name", "Loja Velmora Ltda"},
      {"beneficiary_document", "11222333000181"},
      {"beneficiary_address", "Av. Paulista, 1000, São Paulo, SP"},
      {"accounts", Json::array({{{"id", "acc_itau"}, {"ativo", true}, {"banco_codigo", "341"},
                                 {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}, {"agencia", "1500"},
                                 {"conta", "00572"}, {"digito_conta", "1"}, {"boleto_carteira", "109"}}})},
      {"integrations", Json::array({{{"id", "wal_itau"}, {"nome", "Itaú cobrança"}, {"ativo", true},
                                     {"banco_codigo", "341"}, {"layout_cnab", "400"}, {"homologado", true},
                                     {"conta_financeira", "acc_itau"}}})},
      {"clients", Json::array({{{"id", "cli-maria"}, {"nome_razao_social", "Maria da Silva"},
                                {"cpf_cnpj", "52998224725"}, {"logradouro", "Rua A"}, {"numero", "10"},
                                {"bairro", "Centro"}, {"cidade", "São Paulo"}, {"uf", "SP"}, {"cep", "01310100"},
                                {"cobranca_cep", " "}}})},
      {"eligible", Json::array({{{"id", "tit_1"}, {"codigo", "LAN-1"}, {"valor", 52.5}, {"vencimento", "2026-03-02"},
                                 {"cliente", "cli-maria"}, {"nosso_numero", "12345678"}},
                                {{"id", "tit_2"}, {"codigo", "LAN-2"}, {"valor", 52.5}, {"vencimento", "2026-04-01"},
                                 {"cliente", "cli-maria"}, {"nosso_numero", "12345679"}}})},
  };
}
// The titles the fake's billing route returns: 5250 cents is each 52.50 duplicate, with the same
// due dates as the XML.
inline Json titles() {
  return Json::array({{{"id", "tit_1"}, {"parcela", 1}, {"valor_centavos", 5250}, {"vencimento", "2026-03-02"},
                       {"boleto", "bol_fake_000001"}},
                      {{"id", "tit_2"}, {"parcela", 2}, {"valor_centavos", 5250}, {"vencimento", "2026-04-01"},
                       {"boleto", "bol_fake_000002"}}});
}
// `link`: the fake ERP's link scenario (erp_testing::linkScenario()).
inline Json billingScenario(Json link, Json titleList = titles()) {
  // Adds the CNAB store and the billing answer to a copy of the link scenario. `titleList` lets a
  // test swap in other titles while keeping the rest.
  Json scenario = std::move(link);
  scenario["cnab_store"] = itauStore();
  scenario["nfe55_billing"] = {{"titulos", std::move(titleList)}};
  return scenario;
}

}  // namespace velmora::nfe55_billing_testing
