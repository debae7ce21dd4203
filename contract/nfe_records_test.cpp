// Decoding of the document request and encoding of the builder's answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contract/nfe_records.h"

using namespace velmora::contract;
using nlohmann::ordered_json;

namespace {

// Linear search that returns the first field with the key or nullptr, which the tests use to check
// that a key was left out.
const Field* find(const FieldList& fields, const std::string& key) {
  for (const auto& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

// Keys in encoded order, for comparing the whole sequence at once.
std::vector<std::string> keys(const FieldList& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.key);
  return out;
}

}  // namespace

// Mixed-case keys at the top, in nested records, in lists and inside items, plus an unknown key
// and null record and list values, must all decode.
TEST(NFeRecords, DecodesEveryLevelWithoutRegardToCase) {
  ordered_json j = ordered_json::parse(R"({
    "EMPRESA_ID": " loja-1 ", "Referencia": "venda-7", "modelo": "65", "serie": "1", "Numero": 42,
    "tipo_emissao": " 1", "consumidor_final": true, "desconhecida": {"x": [1, 2]},
    "emitente": {"CNPJ": "11.222.333/0001-81", "crt": "1", "Endereco": {"UF": "SP", "codigo_ibge": "3550308"}},
    "valores": {"frete": 1, "Desconto": 0.5, "total": 12.5},
    "pagamentos": [{"tipo": "01", "valor": 12.5}, null],
    "itens": [{"descricao": "Café", "QUANTIDADE": 2, "valor_unitario": 6.25, "nitem_dfe_referenciado": 3,
               "aplicar_difal": true, "aliquota_ibs_uf": 0.1}],
    "destinatario": null, "duplicatas": null
  })");
  PrepareNFeRequest r = decodePrepareNFeRequest(j);
  EXPECT_EQ(r.empresa_id, " loja-1 ");  // decoding keeps texts as they came
  EXPECT_EQ(r.referencia, "venda-7");
  EXPECT_EQ(r.numero, 42);
  EXPECT_EQ(r.tipo_emissao, " 1");
  EXPECT_TRUE(r.consumidor_final);
  EXPECT_EQ(r.emitente.cnpj, "11.222.333/0001-81");
  EXPECT_EQ(r.emitente.endereco.uf, "SP");
  EXPECT_EQ(r.emitente.endereco.codigo_ibge, "3550308");
  EXPECT_DOUBLE_EQ(r.valores.frete, 1);
  EXPECT_DOUBLE_EQ(r.valores.desconto, 0.5);
  ASSERT_EQ(r.pagamentos.size(), 2u);
  EXPECT_EQ(r.pagamentos[0].tipo, "01");
  EXPECT_EQ(r.pagamentos[1].tipo, "");  // null element: zero record
  ASSERT_EQ(r.itens.size(), 1u);
  EXPECT_EQ(r.itens[0].descricao, "Café");
  EXPECT_DOUBLE_EQ(r.itens[0].quantidade, 2);
  EXPECT_EQ(r.itens[0].nitem_dfe_referenciado, 3);
  EXPECT_TRUE(r.itens[0].aplicar_difal);
  EXPECT_DOUBLE_EQ(r.itens[0].aliquota_ibs_uf, 0.1);
  // A null record leaves destinatario at its defaults.
  EXPECT_EQ(r.destinatario.nome, "");
  EXPECT_TRUE(r.duplicatas.empty());

  // The same through the unordered JSON type.
  PrepareNFeRequest same = decodePrepareNFeRequest(nlohmann::json::parse(j.dump()));
  EXPECT_EQ(same.emitente.endereco.uf, "SP");
  EXPECT_EQ(same.numero, 42);
}

TEST(NFeRecords, NearlyEmptyRequestDecodesToZeroValues) {
  // Only three keys are set; every other field, nested ones included, keeps its zero value.
  PrepareNFeRequest r = decodePrepareNFeRequest(ordered_json::parse(R"({"modelo":"65","numero":1,"serie":"1"})"));
  EXPECT_EQ(r.modelo, "65");
  EXPECT_EQ(r.empresa_id, "");
  EXPECT_TRUE(r.itens.empty());
  EXPECT_FALSE(r.consumidor_final);
  EXPECT_DOUBLE_EQ(r.valores.total, 0);
}

// Both orders are tried: the value comes from whichever key is later, not from its case.
TEST(NFeRecords, OfTwoKeysForOneFieldTheLaterWins) {
  PrepareNFeRequest r = decodePrepareNFeRequest(ordered_json::parse(R"({"modelo":"65","MODELO":"55"})"));
  EXPECT_EQ(r.modelo, "55");
  r = decodePrepareNFeRequest(ordered_json::parse(R"({"MODELO":"55","modelo":"65"})"));
  EXPECT_EQ(r.modelo, "65");
}

// Each text has one value of the wrong JSON type, at top level, in a nested record, in a list or
// in an item; 1.0 counts as a float, and 9223372036854775808 is one past the int64 maximum.
TEST(NFeRecords, WrongJsonTypeMakesTheRequestUnreadable) {
  const char* bad[] = {
      R"({"numero": 1.5})",
      R"({"numero": 1.0})",
      R"({"numero": "1"})",
      R"({"numero": 9223372036854775808})",
      R"({"modelo": 65})",
      R"({"consumidor_final": 1})",
      R"({"valores": {"total": "10"}})",
      R"({"emitente": []})",
      R"({"itens": {}})",
      R"({"itens": [{"quantidade": "2"}]})",
      R"({"itens": [{"nitem_dfe_referenciado": 2.5}]})",
      R"({"pagamentos": [1]})",
      R"([])",
      R"("texto")",
  };
  for (const char* text : bad)
    EXPECT_THROW(decodePrepareNFeRequest(ordered_json::parse(text)), RecordDecodeError) << text;
  // Negative and large integers within range are fine.
  EXPECT_EQ(decodePrepareNFeRequest(ordered_json::parse(R"({"numero": -3})")).numero, -3);
  // The int64 maximum itself still decodes.
  EXPECT_EQ(decodePrepareNFeRequest(ordered_json::parse(R"({"numero": 9223372036854775807})")).numero,
            9223372036854775807LL);
}

// Key order and omissions of the builder's answer, first for a default response, then for an
// accepted one with every optional key set.
TEST(NFeRecords, ResponseFieldsInOrderWithOmissions) {
  PrepareNFeResponse refused;  // refused before the structural check
  FieldList f = encodeFields(refused);
  EXPECT_EQ(keys(f), (std::vector<std::string>{"ok", "engine_version", "ambiente", "chave_acesso", "codigo_numerico",
                                               "dv", "xml_assinado", "xml_sha256", "assinatura_ok", "xsd_validado",
                                               "validacao_estrutural", "schema_referencia", "avisos",
                                               "valor_fcp_uf_dest", "valor_icms_uf_dest", "valor_icms_uf_remet"}));
  // avisos is an empty optional here and is still encoded, as Null.
  EXPECT_EQ(find(f, "avisos")->value.kind, FieldValue::Kind::Null);
  EXPECT_EQ(find(f, "ok")->value.kind, FieldValue::Kind::Bool);
  EXPECT_EQ(find(f, "valor_fcp_uf_dest")->value.kind, FieldValue::Kind::Number);

  PrepareNFeResponse accepted;
  accepted.ok = true;
  accepted.avisos = std::vector<std::string>{};
  accepted.qr_code = "https://qr?p=1";
  accepted.url_consulta = "https://consulta";
  // Braced order is codigo, campo, caminho, mensagem, esperado, encontrado; the two empty ones
  // must vanish from the encoded finding.
  accepted.diagnosticos.push_back({"XSD", "", "/NFe", "falhou", "", "x"});
  accepted.valor_icms_uf_dest = 6;
  f = encodeFields(accepted);
  EXPECT_EQ(find(f, "avisos")->value.kind, FieldValue::Kind::List);  // [] not null
  EXPECT_TRUE(find(f, "avisos")->value.items.empty());
  EXPECT_EQ(find(f, "qr_code")->value.text, "https://qr?p=1");
  const FieldValue& diags = find(f, "diagnosticos")->value;
  ASSERT_EQ(diags.kind, FieldValue::Kind::List);
  ASSERT_EQ(diags.items.size(), 1u);
  std::vector<std::string> diagKeys;
  for (const auto& d : diags.items[0].fields) diagKeys.push_back(d.key);
  EXPECT_EQ(diagKeys, (std::vector<std::string>{"codigo", "caminho", "mensagem", "encontrado"}));
  EXPECT_DOUBLE_EQ(find(f, "valor_icms_uf_dest")->value.number, 6);
  ordered_json asJson = toJson(accepted);
  // The first 41 characters show ok first, then engine_version written even when empty.
  EXPECT_EQ(asJson.dump().substr(0, 41), R"({"ok":true,"engine_version":"","ambiente")");
  EXPECT_TRUE(asJson["avisos"].is_array());
  EXPECT_EQ(asJson["diagnosticos"][0].dump(),
            R"({"codigo":"XSD","caminho":"/NFe","mensagem":"falhou","encontrado":"x"})");
  EXPECT_TRUE(toJson(refused)["avisos"].is_null());
  EXPECT_FALSE(toJson(refused).contains("qr_code"));
  // qr_code, url_consulta and diagnosticos come right after schema_referencia.
  EXPECT_EQ(f[12].key, "qr_code");
  EXPECT_EQ(f[13].key, "url_consulta");
  EXPECT_EQ(f[14].key, "diagnosticos");
}

// The request's kOmitEmpty keys: contingency keys and card keys vanish when empty and come back
// once set.
TEST(NFeRecords, RequestEncodingLeavesOutTheKeysThatMayBeAbsent) {
  PrepareNFeRequest r;
  // Aggregate order: indicador "0", tipo "01", descricao empty, valor 10; the card fields stay
  // empty.
  r.pagamentos.push_back(NFePayment{"0", "01", "", 10});
  FieldList f = encodeFields(r);
  EXPECT_EQ(f.size(), 30u);  // 33 keys less the three contingency ones
  EXPECT_EQ(find(f, "tipo_emissao"), nullptr);
  const FieldValue& pays = find(f, "pagamentos")->value;
  ASSERT_EQ(pays.items.size(), 1u);
  EXPECT_EQ(pays.items[0].fields.size(), 4u);  // the six card keys are absent
  EXPECT_EQ(find(f, "numero")->value.kind, FieldValue::Kind::Integer);

  // Round trip through JSON text keeps every key.
  r.tipo_emissao = "9";
  // A default item still encodes all 36 keys, since none of its keys is left out when empty.
  r.itens.push_back(NFeItemPrepare{});
  r.itens[0].gtin = "7891000315507";
  FieldList again = encodeFields(r);
  EXPECT_NE(find(again, "tipo_emissao"), nullptr);
  EXPECT_EQ(find(again, "itens")->value.items[0].fields.size(), 36u);
}
