// The ERP record of a local NF-e 55, read from a protocolled XML fixture: the record's
// values, and each refusal on the fixture changed in one place.
#include "app/nfe55/pdv_nfe55_erp_import.h"

#include <gtest/gtest.h>

#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// The key agrees with the fixture: 11222333000181 at offset 6 is the emitter's CNPJ and the row's
// company_cnpj. It also holds "55" at offset 20, series 001 at 22 and number 000000005 at 25,
// matching serie 1 and nNF 5.
const std::string kKey = "35260111222333000181550010000000051000000051";

// This row passes every row check against an unedited Fixture. Its protocolo matches nProt, and
// numero and serie match nNF and serie.
Json row() {
  return {{"origin", "local"},     {"state", "autorizada"},         {"ambiente", "producao"}, {"access_key", kKey},
          {"company_cnpj", "11222333000181"}, {"protocolo", "135260000000123"}, {"numero", 5},  {"serie", 1}};
}

// The fixture's parts, each replaceable by a test.
struct Fixture {
  // It is empty by default; only the external-entity test fills it with a DOCTYPE.
  std::string prolog;
  std::string natOp = "Venda de mercadoria";
  std::string cfop = "5102";
  std::string qCom = "2.0000";
  // payload checks vNF only against vPag and the duplicate sum, and here both come to 105.00.
  std::string totals = "<vBC>0.00</vBC><vICMS>0.00</vICMS><vFrete>5.00</vFrete><vNF>105.00</vNF>";
  std::string payments = "<detPag><indPag>1</indPag><tPag>15</tPag><vPag>105.00</vPag></detPag>";
  // Two duplicates of 52.50 add up to vNF; replacing them with one of 104.99 gives the
  // one-cent-short case.
  std::string duplicates = "<dup><nDup>001</nDup><dVenc>2026-03-02</dVenc><vDup>52.50</vDup></dup>"
                           "<dup><nDup>002</nDup><dVenc>2026-04-01</dVenc><vDup>52.50</vDup></dup>";
  // This is an 11-digit CPF. The recipient case drops a digit to get 10 characters, which the
  // identity check refuses.
  std::string recipient = "<CPF>52998224725</CPF><xNome>Maria da Silva</xNome>";
  // digVal in infProt stays "abc=", so editing only this value breaks the digest match.
  std::string digest = "abc=";
  std::string serie = "1";

  // Splices the editable parts into a fixed document. Everything else, including nNF 5, the key in
  // Id and chNFe, and nProt, agrees with row().
  std::string xml() const {
    return prolog +
           "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe" + kKey +
           "\"><ide><natOp>" + natOp + "</natOp><mod>55</mod><serie>" + serie +
           "</serie><nNF>5</nNF><dhEmi>2026-01-31T10:00:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb>"
           "<finNFe>1</finNFe></ide><emit><CNPJ>11222333000181</CNPJ><xNome>Loja Velmora</xNome><IE>110042490114</IE>"
           "</emit><dest>" + recipient +
           "</dest><det nItem=\"1\"><prod><cProd>P1</cProd><cEAN>SEM GTIN</cEAN><xProd>Café</xProd><NCM>09012100</NCM>"
           "<CFOP>" + cfop + "</CFOP><uCom>UN</uCom><qCom>" + qCom +
           "</qCom><vUnCom>50.00</vUnCom><vProd>100.00</vProd></prod><imposto><ICMS><ICMSSN102><orig>0</orig>"
           "<CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>49</CST><pPIS>0.65</pPIS></PISOutr></PIS>"
           "<COFINS><COFINSOutr><CST>49</CST></COFINSOutr></COFINS></imposto></det><total><ICMSTot>" + totals +
           "</ICMSTot></total><transp><modFrete>0</modFrete></transp><cobr>" + duplicates + "</cobr><pag>" + payments +
           "</pag><infAdic><infCpl>Pedido 17</infCpl></infAdic></infNFe><Signature><SignedInfo><Reference>"
           "<DigestValue>" + digest + "</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue>"
           "</Signature></NFe><protNFe><infProt><tpAmb>1</tpAmb><chNFe>" + kKey +
           "</chNFe><nProt>135260000000123</nProt><digVal>abc=</digVal><cStat>100</cStat>"
           "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
  }
};

// With the unedited fixture, values are read from the XML, and absent totals such as vSeg read as
// 0.
TEST(Nfe55ErpImport, TheRecordIsReadFromTheProtocolledXml) {
  const Fixture f;
  const Json p = PdvNfe55ErpImport::payload(row(), f.xml());
  EXPECT_EQ(p["chave_acesso"], kKey);
  EXPECT_EQ(p["numero"], 5);
  EXPECT_EQ(p["serie"], "1");  // the key's 001
  EXPECT_EQ(p["destinatario_documento"], "52998224725");
  EXPECT_EQ(p["total"], 105.0);
  EXPECT_EQ(p["valor_frete"], 5.0);
  EXPECT_EQ(p["valor_seguro"], 0.0);
  EXPECT_EQ(p["pagamento_tipo_nfe"], "15");
  EXPECT_EQ(p["pagamento_descricao"], "Boleto bancário");
  EXPECT_EQ(p["duplicatas"].size(), 2u);
  EXPECT_EQ(p["duplicatas"][1]["vencimento"], "2026-04-01");
  EXPECT_EQ(p["itens"][0]["quantidade"], 2.0);
  EXPECT_EQ(p["itens"][0]["csosn"], "102");
  EXPECT_EQ(p["itens"][0]["aliquota_pis"], 0.65);
  EXPECT_EQ(p["info_complementar"], "Pedido 17");
  // The protocolled XML is stored verbatim.
  EXPECT_EQ(p["xml_conteudo"], f.xml());
  // The first and last keys pin the record's key order, from chave_acesso to info_complementar.
  EXPECT_EQ(p.begin().key(), "chave_acesso");
  EXPECT_EQ((--p.end()).key(), "info_complementar");

  // With ICMSTot holding only vNF, vFrete is empty and reads as 0 instead of failing.
  Fixture noFreight;
  noFreight.totals = "<vNF>105.00</vNF>";
  EXPECT_EQ(PdvNfe55ErpImport::payload(row(), noFreight.xml())["valor_frete"], 0.0);
}

// Each case changes the fixture or row in one place and expects exactly the refusal text of the
// first check that fails.
TEST(Nfe55ErpImport, RefusalsNameWhatNeedsReconciliationByHand) {
  const std::string identity = "XML fiscal, destinatário ou protocolo divergente. Importe o XML original pelo ERP.";
  struct Case {
    std::string name;
    std::function<void(Fixture&, Json&)> edit;
    std::string expected;
  };
  // The homologation and ERP-origin cases are refused by the row check, before the XML is parsed.
  const std::vector<Case> cases = {
      {"homologation row", [](Fixture&, Json& r) { r["ambiente"] = "homologacao"; },
       "Importação automática disponível apenas para NF-e local autorizada. Concilie pedidos ERP na origem."},
      {"ERP origin", [](Fixture&, Json& r) { r["origin"] = "erp"; },
       "Importação automática disponível apenas para NF-e local autorizada. Concilie pedidos ERP na origem."},
      {"digest", [](Fixture& f, Json&) { f.digest = "xyz="; }, identity},
      {"protocol", [](Fixture&, Json& r) { r["protocolo"] = "135260000000124"; }, identity},
      {"recipient", [](Fixture& f, Json&) { f.recipient = "<CPF>5299822472</CPF><xNome>Maria</xNome>"; }, identity},
      {"two payments",
       [](Fixture& f, Json&) { f.payments += "<detPag><indPag>1</indPag><tPag>15</tPag><vPag>0</vPag></detPag>"; },
       "NF-e não possui cobrança a prazo única."},
      {"cash", [](Fixture& f, Json&) { f.payments = "<detPag><indPag>1</indPag><tPag>01</tPag><vPag>105.00</vPag></detPag>"; },
       "NF-e não possui cobrança a prazo única."},
      {"one cent short",
       [](Fixture& f, Json&) {
         // One duplicate of 104.99 against vNF 105.00 leaves the cents one apart, so the totals
         // are refused.
         f.duplicates = "<dup><nDup>001</nDup><dVenc>2026-03-02</dVenc><vDup>104.99</vDup></dup>";
       },
       "Duplicatas ou total do XML incompatíveis."},
      {"due date", [](Fixture& f, Json&) {
         // A day/month/year date is rejected by parseIsoDay, which marks the duplicates unsound.
         f.duplicates = "<dup><nDup>001</nDup><dVenc>02/03/2026</dVenc><vDup>105.00</vDup></dup>";
       }, "Duplicatas ou total do XML incompatíveis."},
      {"due date that does not exist", [](Fixture& f, Json&) {
         // The date is well formed, but the day does not exist, and it is refused as well.
         f.duplicates = "<dup><nDup>001</nDup><dVenc>2026-02-30</dVenc><vDup>105.00</vDup></dup>";
       }, "Duplicatas ou total do XML incompatíveis."},
      {"CFOP 5910", [](Fixture& f, Json&) { f.cfop = "5910"; }, "Operação fiscal exige conciliação manual."},
      {"CFOP 1102", [](Fixture& f, Json&) { f.cfop = "1102"; }, "Operação fiscal exige conciliação manual."},
      {"qCom", [](Fixture& f, Json&) { f.qCom = "abc"; }, "Campo fiscal inválido: qCom"},
      {"qCom with exponent", [](Fixture& f, Json&) { f.qCom = "1e2"; }, "Campo fiscal inválido: qCom"},
      {"zero quantity", [](Fixture& f, Json&) { f.qCom = "0"; }, "Itens fiscais incompletos."},
      {"return", [](Fixture& f, Json&) { f.natOp = "Devolução de venda"; },
       "Natureza não comercial; conciliação manual necessária."},
      {"repair", [](Fixture& f, Json&) { f.natOp = "REMESSA para conserto"; },
       "Natureza não comercial; conciliação manual necessária."},
      {"series", [](Fixture& f, Json&) { f.serie = "2"; }, "Número/série do XML incompatível."},
  };
  // A fresh Fixture and row per case keeps edits from carrying over.
  for (const Case& c : cases) {
    Fixture f;
    Json r = row();
    c.edit(f, r);
    EXPECT_EQ(failure([&] { PdvNfe55ErpImport::payload(r, f.xml()); }), c.expected) << c.name;
  }
}

// The DOCTYPE declares an external entity and natOp references it; the record must hold only
// "Venda".
TEST(Nfe55ErpImport, AnExternalEntityIsNeverFetched) {
  Fixture f;
  f.prolog = "<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>";
  f.natOp = "Venda &ext;";
  // The entity adds no text, and trimming drops the space left after "Venda".
  const Json p = PdvNfe55ErpImport::payload(row(), f.xml());
  EXPECT_EQ(p["natureza_operacao"], "Venda");
}

}  // namespace
}  // namespace velmora
