// Issuer and recipient groups with their addresses.
#include <gtest/gtest.h>

#include "nfe_parties.h"
#include "nfe_test_support.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;

namespace {

// The recipient has an empty CEP and a blank complement, so its address writes neither CEP nor
// xCpl. Its name holds & and <> to show the escaping.
NFeParty recipient() {
  NFeParty p;
  p.cpf = "123.456.789-09";
  p.nome = "Maria & Filhos <ME>";
  p.email = "  maria@example.com ";
  p.endereco = fixtures::sampleAddress();
  p.endereco.cep = "";
  p.endereco.complemento = "  ";
  return p;
}

}  // namespace

TEST(NFeParties, IssuerGroupInLayoutOrder) {
  NFeParty issuer = fixtures::sampleIssuer();
  issuer.endereco.complemento = "Sala 2";
  // The UF " sp " and the CRT " 1 " show that both are trimmed, and the UF upper-cased, before
  // they are checked and written.
  issuer.endereco.uf = " sp ";
  issuer.crt = " 1 ";
  EXPECT_EQ(partyEmitXML(issuer),
            "<emit><CNPJ>11222333000181</CNPJ><xNome>Mercado Velmora Ltda</xNome><xFant>Mercado Velmora</xFant>"
            "<enderEmit><xLgr>Avenida Paulista</xLgr><nro>1000</nro><xCpl>Sala 2</xCpl><xBairro>Bela Vista</xBairro>"
            "<cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF><CEP>01310100</CEP><cPais>1058</cPais>"
            "<xPais>BRASIL</xPais></enderEmit><IE>110042490114</IE><CRT>1</CRT></emit>");

  // Without a CNPJ the CPF is used. A blank trade name drops xFant, and an IE "isento" comes out
  // upper-cased.
  issuer.cnpj = "";
  issuer.cpf = "123.456.789-09";
  issuer.inscricao_estadual = "isento";
  issuer.nome_fantasia = " ";
  const std::string xml = partyEmitXML(issuer);
  // rfind(prefix, 0) == 0 works as a starts-with check on the output.
  EXPECT_EQ(xml.rfind("<emit><CPF>12345678909</CPF><xNome>Mercado Velmora Ltda</xNome><enderEmit>", 0), 0u) << xml;
  EXPECT_NE(xml.find("<IE>ISENTO</IE>"), std::string::npos);
}

// Each case changes a valid sample issuer. Cases with two faults show which check runs first:
// document, then IE, then the address checks (IBGE, UF, texts, CEP), then CRT.
TEST(NFeParties, IssuerRefusalsInCheckOrder) {
  struct Case {
    const char* what;
    void (*change)(NFeParty&);
    const char* error;
  };
  // Each case uses a plain function pointer, so the lambdas must not capture anything.
  const Case cases[] = {
      {"13-digit CNPJ", [](NFeParty& p) { p.cnpj = "1122233300018"; }, "CPF/CNPJ do emitente inválido"},
      {"document before IE",
       [](NFeParty& p) {
         p.cnpj = "";
         p.inscricao_estadual = "";
       },
       "CPF/CNPJ do emitente inválido"},
      {"IE of punctuation", [](NFeParty& p) { p.inscricao_estadual = "..-/"; },
       "Inscrição Estadual do emitente não informada"},
      {"IE before address",
       [](NFeParty& p) {
         p.inscricao_estadual = "";
         p.endereco.uf = "XX";
       },
       "Inscrição Estadual do emitente não informada"},
      {"6-digit IBGE code with a wrong state too",
       [](NFeParty& p) {
         p.endereco.codigo_ibge = "355030";
         p.endereco.uf = "XX";
       },
       "código IBGE do município deve possuir 7 dígitos"},
      {"unknown state", [](NFeParty& p) { p.endereco.uf = "XX"; }, "UF inválida no endereço"},
      {"blank district", [](NFeParty& p) { p.endereco.bairro = "  "; },
       "logradouro, número, bairro e cidade são obrigatórios"},
      {"7-digit CEP", [](NFeParty& p) { p.endereco.cep = "0131010"; }, "CEP do emitente deve possuir 8 dígitos"},
      {"no CEP", [](NFeParty& p) { p.endereco.cep = ""; }, "CEP do emitente deve possuir 8 dígitos"},
      {"address before CRT",
       [](NFeParty& p) {
         p.endereco.cep = "";
         p.crt = "";
       },
       "CEP do emitente deve possuir 8 dígitos"},
      {"blank CRT", [](NFeParty& p) { p.crt = "  "; }, "CRT do emitente não informado"},
  };
  for (const Case& c : cases) {
    NFeParty issuer = fixtures::sampleIssuer();
    c.change(issuer);
    // The case's description is streamed into the failure message, so a failing case names itself.
    EXPECT_EQ(buildErrorOf([&] { partyEmitXML(issuer); }), c.error) << c.what;
  }
}

TEST(NFeParties, RecipientGroup) {
  NFeParty p = recipient();
  // Indicator "4" is out of range and falls back to 9, so the IE "123" is not written.
  p.indicador_ie = "4";
  p.inscricao_estadual = "123";
  // The expected text shows the name escaped, the email written without its surrounding blanks, no
  // xCpl and no CEP.
  EXPECT_EQ(partyDestXML("producao", p),
            "<dest><CPF>12345678909</CPF><xNome>Maria &amp; Filhos &lt;ME&gt;</xNome><enderDest>"
            "<xLgr>Avenida Paulista</xLgr><nro>1000</nro><xBairro>Bela Vista</xBairro><cMun>3550308</cMun>"
            "<xMun>São Paulo</xMun><UF>SP</UF><cPais>1058</cPais><xPais>BRASIL</xPais></enderDest>"
            "<indIEDest>9</indIEDest><email>maria@example.com</email></dest>");

  // A CNPJ wins over a CPF; indicator 1 writes the registration, 2 never does.
  p.cnpj = "11.222.333/0001-81";
  p.indicador_ie = " 1 ";
  p.inscricao_estadual = "110.042.490.114";
  p.email = "";
  // "PRODUÇÃO" here and "1" below both count as production, since the real name is kept.
  std::string xml = partyDestXML("PRODUÇÃO", p);
  EXPECT_EQ(xml.rfind("<dest><CNPJ>11222333000181</CNPJ><xNome>Maria", 0), 0u) << xml;
  EXPECT_NE(xml.find("</enderDest><indIEDest>1</indIEDest><IE>110042490114</IE></dest>"), std::string::npos) << xml;
  p.indicador_ie = "2";
  xml = partyDestXML("1", p);
  EXPECT_NE(xml.find("</enderDest><indIEDest>2</indIEDest></dest>"), std::string::npos) << xml;
  p.indicador_ie = "1";
  // A blank IE with indicator 1 writes the indicator but no IE element.
  p.inscricao_estadual = " ";
  xml = partyDestXML("producao", p);
  EXPECT_NE(xml.find("</enderDest><indIEDest>1</indIEDest></dest>"), std::string::npos) << xml;

  // Outside production the name is the fixed homologation text, even when blank.
  p.nome = "";
  // Each of these environments, including "" and "produção x", writes the homologation name in
  // place of the blank real name.
  for (const char* env : {"homologacao", "2", "", "produção x"})
    EXPECT_NE(partyDestXML(env, p).find("<xNome>NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome>"),
              std::string::npos)
        << env;
  // In production a blank name is written as an empty xNome, not refused.
  EXPECT_NE(partyDestXML("producao", p).find("<xNome></xNome>"), std::string::npos);
}

TEST(NFeParties, RecipientRefusals) {
  NFeParty p = recipient();
  // A 3-digit CPF and an empty CPF both fail, because the recipient() fixture sets no CNPJ to fall
  // back on.
  p.cpf = "123";
  EXPECT_EQ(buildErrorOf([&] { partyDestXML("producao", p); }), "CPF/CNPJ do destinatário inválido");
  p.cpf = "";
  EXPECT_EQ(buildErrorOf([&] { partyDestXML("producao", p); }), "CPF/CNPJ do destinatário inválido");
  p.cpf = "12345678909";
  p.endereco.numero = "";
  EXPECT_EQ(buildErrorOf([&] { partyDestXML("producao", p); }), "logradouro, número, bairro e cidade são obrigatórios");
  // A recipient's CEP of any length is simply left out.
  p.endereco.numero = "S/N";
  // A 7-digit recipient CEP is dropped without error, while the same CEP on an issuer is refused.
  p.endereco.cep = "0131010";
  const std::string xml = partyDestXML("producao", p);
  EXPECT_EQ(xml.find("<CEP>"), std::string::npos);
  EXPECT_NE(xml.find("<nro>S/N</nro>"), std::string::npos);
}
