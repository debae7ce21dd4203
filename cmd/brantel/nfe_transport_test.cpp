// Place of delivery and transport group of an NF-e 55.
#include <gtest/gtest.h>

#include "nfe_test_support.h"
#include "nfe_transport.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;

namespace {

// The delivery place has an address but no document of its own, so every test leans on the
// recipient fallback unless it sets one. The UF is lower-case so that the upper-casing shows in
// the output.
NFeDelivery delivery() {
  NFeDelivery d;
  d.ativo = true;
  d.endereco = fixtures::sampleAddress();
  d.endereco.uf = "rj";
  d.endereco.codigo_ibge = "3304557";
  d.endereco.cidade = "Rio de Janeiro";
  return d;
}

// A recipient with only a formatted CPF, which is expected as 11 bare digits.
NFeParty recipientWithCpf() {
  NFeParty p;
  p.cpf = "123.456.789-09";
  return p;
}

}  // namespace

TEST(NFeDelivery, DocumentFallsBackToTheRecipient) {
  NFeDelivery d = delivery();
  // With only 7 digits the CEP is expected to be left out of the group, not refused.
  d.endereco.cep = "2000000";  // 7 digits: left out
  EXPECT_EQ(deliveryXML(d, recipientWithCpf()),
            "<entrega><CPF>12345678909</CPF><xLgr>Avenida Paulista</xLgr><nro>1000</nro><xBairro>Bela Vista</xBairro>"
            "<cMun>3304557</cMun><xMun>Rio de Janeiro</xMun><UF>RJ</UF></entrega>");

  // 13 digits are not a CNPJ and the delivery place has no CPF, so the recipient's CPF identifies
  // the place.
  d.cnpj = "1122233300018";  // 13 digits and no CPF: the recipient's document
  EXPECT_NE(deliveryXML(d, recipientWithCpf()).find("<entrega><CPF>12345678909</CPF>"), std::string::npos);
  // A formatted 14-digit CNPJ takes precedence over the recipient's document.
  d.cnpj = "11.222.333/0001-81";
  d.endereco.cep = "20000-000";
  d.endereco.complemento = "Loja 3";
  const std::string xml = deliveryXML(d, recipientWithCpf());
  EXPECT_NE(xml.find("<entrega><CNPJ>11222333000181</CNPJ>"), std::string::npos);
  EXPECT_NE(xml.find("<nro>1000</nro><xCpl>Loja 3</xCpl>"), std::string::npos);
  // An 8-digit CEP is expected without its hyphen, after UF.
  EXPECT_NE(xml.find("<UF>RJ</UF><CEP>20000000</CEP></entrega>"), std::string::npos);
}

// Each case breaks one thing, or in one case two, to pin which check runs first.
TEST(NFeDelivery, RefusalsInCheckOrder) {
  struct Case {
    const char* what;
    void (*change)(NFeDelivery&, NFeParty&);
    const char* error;
  };
  const Case cases[] = {
      {"no document anywhere", [](NFeDelivery&, NFeParty& r) { r.cpf = ""; }, "CPF/CNPJ do local de entrega inválido"},
      {"10-digit delivery CPF", [](NFeDelivery& d, NFeParty&) { d.cpf = "1234567890"; },
       "CPF/CNPJ do local de entrega inválido"},
      {"document before address",
       [](NFeDelivery& d, NFeParty& r) {
         // A one-digit recipient CPF fails the document check before the invalid UF set on the
         // next line is reached.
         r.cpf = "9";
         d.endereco.uf = "ZZ";
       },
       "CPF/CNPJ do local de entrega inválido"},
      {"IBGE code", [](NFeDelivery& d, NFeParty&) { d.endereco.codigo_ibge = "330455"; },
       "código IBGE do município de entrega deve possuir 7 dígitos"},
      {"state", [](NFeDelivery& d, NFeParty&) { d.endereco.uf = "ZZ"; }, "UF do local de entrega inválida"},
      {"street", [](NFeDelivery& d, NFeParty&) { d.endereco.logradouro = " "; },
       "logradouro, número, bairro e cidade do local de entrega são obrigatórios"},
  };
  // Fresh fixtures per case keep earlier changes from accumulating.
  for (const Case& c : cases) {
    NFeDelivery d = delivery();
    NFeParty r = recipientWithCpf();
    c.change(d, r);
    EXPECT_EQ(buildErrorOf([&] { deliveryXML(d, r); }), c.error) << c.what;
  }
}

TEST(NFeTransport, FreightModeAndCarrier) {
  PrepareNFeRequest r;
  XmlFragment t = transportXML(r);
  // A default request yields mode 9 with no carrier and no volumes, and raises no warning.
  EXPECT_EQ(t.xml, "<transp><modFrete>9</modFrete></transp>");
  EXPECT_TRUE(t.warnings.empty());

  r.transportadora.nome = "Transportes Rápidos";
  // "" and "sem frete" behave like "9": the carrier is dropped with the warning.
  for (const char* mode : {"9", "", "sem frete"}) {
    r.modalidade_frete = mode;
    t = transportXML(r);
    EXPECT_EQ(t.xml, "<transp><modFrete>9</modFrete></transp>") << mode;
    EXPECT_EQ(t.warnings, std::vector<std::string>{kCarrierWithoutTransportWarning}) << mode;
  }

  r.modalidade_frete = "0";
  r.transportadora.documento = "11.222.333/0001-81";
  r.transportadora.inscricao_estadual = "Isento";
  r.transportadora.endereco = "Rua A, 1";
  r.transportadora.cidade = "Campinas";
  // The leading space and lower case are expected to be cleaned to SP.
  r.transportadora.uf = " sp";
  t = transportXML(r);
  EXPECT_EQ(t.xml,
            "<transp><modFrete>0</modFrete><transporta><CNPJ>11222333000181</CNPJ><xNome>Transportes Rápidos</xNome>"
            "<IE>ISENTO</IE><xEnder>Rua A, 1</xEnder><xMun>Campinas</xMun><UF>SP</UF></transporta></transp>");
  EXPECT_TRUE(t.warnings.empty());

  // A carrier with only a state is enough for a `transporta` group.
  PrepareNFeRequest onlyState;
  onlyState.modalidade_frete = "1";
  onlyState.transportadora.uf = "sp";
  EXPECT_EQ(transportXML(onlyState).xml, "<transp><modFrete>1</modFrete><transporta><UF>SP</UF></transporta></transp>");

  onlyState.transportadora.documento = "123.456.789-09";
  EXPECT_NE(transportXML(onlyState).xml.find("<transporta><CPF>12345678909</CPF><UF>SP</UF>"), std::string::npos);
  onlyState.transportadora.documento = "123";
  // 2.5 volumes would be refused, but the bad carrier document is reported first.
  onlyState.volumes.quantidade = 2.5;  // the carrier fails first
  EXPECT_EQ(buildErrorOf([&] { transportXML(onlyState); }), "CPF/CNPJ da transportadora deve possuir 11 ou 14 dígitos");
  onlyState.transportadora.documento = "";
  // "XX" is not in the state table.
  onlyState.transportadora.uf = "XX";
  EXPECT_EQ(buildErrorOf([&] { transportXML(onlyState); }), "UF da transportadora inválida");
}

TEST(NFeTransport, Volumes) {
  struct Case {
    double quantity;
    const char* kind;
    double net, gross;
    const char* vol;  // the expected vol group, or the refusal text
  };
  const Case cases[] = {
      {2, "CAIXA", 0, 0, "<vol><qVol>2</qVol><esp>CAIXA</esp></vol>"},
      {0, "", 0, 12.5, "<vol><pesoB>12.500</pesoB></vol>"},
      {3.00005, "", 1.25, -1, "<vol><qVol>3</qVol><pesoL>1.250</pesoL></vol>"},
      {-2, " ", -1, 0, ""},
      {2.5, "CAIXA", 0, 0, "quantidade de volumes deve ser um número inteiro"},
  };
  for (const Case& c : cases) {
    PrepareNFeRequest r;
    // Mode 3 with no carrier isolates the volume rules.
    r.modalidade_frete = "3";
    r.volumes.quantidade = c.quantity;
    r.volumes.especie = c.kind;
    r.volumes.peso_liquido = c.net;
    r.volumes.peso_bruto = c.gross;
    const std::string expected = c.vol;
    // An empty expectation means no `vol` group, '<' means the expected group, and anything else
    // is a refusal text.
    if (expected.empty() || expected[0] == '<')
      EXPECT_EQ(transportXML(r).xml, "<transp><modFrete>3</modFrete>" + expected + "</transp>") << c.quantity;
    else
      EXPECT_EQ(buildErrorOf([&] { transportXML(r); }), expected) << c.quantity;
  }
}
