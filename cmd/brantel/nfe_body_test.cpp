// The infNFe body: group order, ide, totals, cobr, and the whole body against the
// official schema package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "nfe_body.h"
#include "nfe_test_support.h"
#include "testkit/testkit.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;
using brantel::fixtures::pay;
namespace fs = std::filesystem;

namespace {

// Every schema check reads nfe_v4.00.xsd from this directory. Each test asserts the file exists
// before running xmllint.
fs::path schemaDir() { return velmora::testkit::officialSchemaDir(); }

// A normalised NFC-e request: CRT 1 issuer, three items of 10.00, 5.50 and 2.50, a
// document discount of 1.00 and three payment entries that merge into two.
PrepareNFeRequest nfceRequest() {
  PrepareNFeRequest r;
  r.empresa_id = "empresa-1";
  r.referencia = "venda-42";
  r.ambiente = "homologacao";
  r.modelo = "65";
  r.serie = "001";
  r.numero = 42;
  r.tipo_emissao = "1";
  r.emitente = fixtures::sampleIssuer();
  // The items add up to the vProd of 18.00 that the tests expect. Less the 1.00 discount below,
  // that gives the 17.00 informed total.
  r.itens = {fixtures::sampleItem("A1", 2, 5), fixtures::sampleItem("B2", 1, 5.5), fixtures::sampleItem("C3", 1, 2.5)};
  r.itens[0].gtin = "7891000315507";
  r.valores.desconto = 1;
  r.valores.total = 17;
  // The two "01" entries (10 and 2) are expected to merge into one detPag of 12.00, while "03"
  // keeps 5.00, so the payments sum to vNF 17.00.
  r.pagamentos = {pay("01", 10), pay("03", 5), pay("01", 2)};
  // The escaped bytes are expected to come out as a plain hyphen in infCpl.
  r.informacoes_adicionais = "Volte sempre \xE2\x80\x94 obrigado!";
  return r;
}

NFeBodyInput bodyInput() {
  NFeBodyInput in;
  in.cUF = "35";
  in.cMunFG = "3550308";
  in.cNF = "12345678";
  in.cDV = "0";
  // Dereferenced without a check because this literal is known to parse. The -03:00 offset is why
  // dhEmi appears exactly as written.
  in.emission = *parseRfc3339("2026-03-10T12:00:00-03:00");
  return in;
}

// A model 55 request with recipient, delivery, carrier, volumes, other charges and
// three instalments of which the middle one is invalid.
PrepareNFeRequest nfe55Request() {
  PrepareNFeRequest r = nfceRequest();
  r.modelo = "55";
  r.consumidor_final = true;
  r.destinatario.cnpj = "11.444.777/0001-61";
  r.destinatario.nome = "Cliente Atacado Ltda";
  r.destinatario.indicador_ie = "1";
  r.destinatario.inscricao_estadual = "110.042.490.114";
  r.destinatario.endereco = fixtures::sampleAddress();
  r.entrega.ativo = true;
  r.entrega.endereco = fixtures::sampleAddress();
  r.entrega.endereco.complemento = "Doca 4";
  r.modalidade_frete = "0";
  r.valores.frete = 3;
  r.valores.outros = 5;
  // 18.00 + 3.00 freight + 5.00 other charges - 1.00 discount = 25.00.
  r.valores.total = 25;
  r.transportadora.nome = "Transportes Rápidos";
  r.transportadora.documento = "11.222.333/0001-81";
  r.transportadora.uf = "SP";
  r.volumes.quantidade = 2;
  r.volumes.especie = "CAIXA";
  r.volumes.peso_bruto = 12.5;
  // The second instalment has value 0 and is expected to be dropped. The third one's date carries
  // a time and is expected to be cut to 2026-06-10.
  r.duplicatas = {{"1", "2026-04-10", 100}, {"2", "2026-05-10", 0}, {"3", "2026-06-10T00:00:00", 50}};
  // A single payment of 25.00 with indicador "1" replaces the NFC-e's three entries, so the
  // payments match the new total.
  r.pagamentos = {pay("15", 25)};
  r.pagamentos[0].indicador = "1";
  r.informacoes_fisco = "Documento emitido por ME optante do Simples Nacional";
  return r;
}

// The 44-digit access key of the sample requests.
std::string accessKey(const PrepareNFeRequest& r, const NFeBodyInput& in) {
  char number[16];
  // nNF zero-padded to nine digits, so 42 becomes "000000042".
  std::snprintf(number, sizeof number, "%09lld", static_cast<long long>(r.numero));
  // "2603" is the two-digit year and month of the sample emission. The series goes through
  // digitsFixed so that "001" keeps its three digits.
  const std::string key43 = in.cUF + "2603" + text::digitsOnly(r.emitente.cnpj) + r.modelo +
                            digitsFixed(r.serie, 3, "série") + number + r.tipo_emissao + in.cNF;
  // The check digit from accessKeyDV completes the 44 digits.
  return key43 + accessKeyDV(key43);
}

// The body wrapped in NFe with a placeholder signature that the schema accepts.
std::string wrapInNFe(const std::string& body, const std::string& key) {
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  const std::string c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
  // The Id attribute and the Reference URI both use "NFe" plus the same key, so both come from one
  // accessKey call.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
         "<infNFe Id=\"NFe" +
         key + "\" versao=\"4.00\">" + body +
         "</infNFe>"
         "<Signature xmlns=\"" +
         ds + "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + c14n +
         "\"/>"
         "<SignatureMethod Algorithm=\"" +
         ds + "rsa-sha1\"/><Reference URI=\"#NFe" + key +
         "\"><Transforms>"
         "<Transform Algorithm=\"" +
         ds + "enveloped-signature\"/><Transform Algorithm=\"" + c14n +
         "\"/></Transforms>"
         "<DigestMethod Algorithm=\"" +
         ds +
         "sha1\"/><DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue>"
         "</Reference></SignedInfo><SignatureValue>AAAA</SignatureValue><KeyInfo><X509Data>"
         "<X509Certificate>AAAA</X509Certificate></X509Data></KeyInfo></Signature></NFe>";
}

// Runs xmllint against nfe_v4.00.xsd; empty text when valid, else its messages.
std::string schemaErrors(const std::string& document) {
  velmora::testkit::TempDir dir;
  velmora::testkit::writeFile(dir / "nfe.xml", document);
  // --nonet keeps xmllint from fetching anything over the network. The schema and the document are
  // both read from disk.
  const auto result = velmora::testkit::runProcess(
      "/usr/bin/xmllint",
      {"--noout", "--nonet", "--schema", (schemaDir() / "nfe_v4.00.xsd").string(), (dir / "nfe.xml").string()});
  // A zero exit code means valid. Otherwise stderr comes first so the schema messages lead the
  // failure output.
  return result.exitCode == 0 ? std::string() : result.err + result.out;
}

// Names of the direct children of the body, in order.
std::vector<std::string> topLevelGroups(const std::string& body) {
  std::vector<std::string> names;
  int depth = 0;
  // Each '<' not followed by '/' raises the depth and each closing tag lowers it, so a name is
  // recorded only when it opens at depth 0. In "<ide><cUF>..</cUF></ide><emit>" only ide and emit
  // are recorded.
  for (size_t i = 0; (i = body.find('<', i)) != std::string::npos; ++i) {
    const bool closing = body[i + 1] == '/';
    const size_t end = body.find_first_of(" >", i);
    // The name ends at the first space or '>', so attributes are left out.
    if (!closing && depth == 0) names.push_back(body.substr(i + 1, end - i - 1));
    depth += closing ? -1 : 1;
  }
  return names;
}

// Returns the first occurrence from the open tag through the close tag, both included. If the open
// tag is missing it returns "<ausente>", so a comparison shows the absence rather than an empty
// string.
std::string between(const std::string& xml, const std::string& open, const std::string& close) {
  const size_t a = xml.find(open);
  if (a == std::string::npos) return "<ausente>";
  return xml.substr(a, xml.find(close, a) + close.size() - a);
}

}  // namespace

TEST(NFeBody, NFCeBodyFollowsTheOfficialSchema) {
  const PrepareNFeRequest r = nfceRequest();
  const NFeBodyInput in = bodyInput();
  const NFeBody body = nfeBodyXML(r, in);

  // An NFC-e without a recipient has no dest or entrega, and has no cobr.
  EXPECT_EQ(topLevelGroups(body.xml),
            (std::vector<std::string>{"ide", "emit", "det", "det", "det", "total", "transp", "pag", "infAdic"}));
  // Both detPag entries get indPag 0. Only the "03" entry gets a card group, and it has tpIntegra
  // 2.
  EXPECT_EQ(between(body.xml, "<pag>", "</pag>"),
            "<pag><detPag><indPag>0</indPag><tPag>01</tPag><vPag>12.00</vPag></detPag>"
            "<detPag><indPag>0</indPag><tPag>03</tPag><vPag>5.00</vPag><card><tpIntegra>2</tpIntegra></card>"
            "</detPag></pag>");
  // Without freight the NFC-e writes only modFrete 9.
  EXPECT_EQ(between(body.xml, "<transp>", "</transp>"), "<transp><modFrete>9</modFrete></transp>");
  EXPECT_NE(body.xml.find("<vProd>18.00</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>1.00</vDesc>"),
            std::string::npos);
  EXPECT_NE(body.xml.find("<vNF>17.00</vNF>"), std::string::npos);
  EXPECT_DOUBLE_EQ(body.totals.VNF, 17);
  EXPECT_EQ(between(body.xml, "<infAdic>", "</infAdic>"),
            "<infAdic><infCpl>Volte sempre - obrigado!</infCpl></infAdic>");
  // The document discount is spread over the items and reported as the first warning.
  ASSERT_FALSE(body.warnings.empty());
  EXPECT_EQ(body.warnings[0],
            "Desconto global de 1.00 distribuído entre os itens para manter vDesc e vNF consistentes.");

  // ASSERT rather than EXPECT, so a missing schema package stops the test with its path instead of
  // producing xmllint noise.
  ASSERT_TRUE(fs::exists(schemaDir() / "nfe_v4.00.xsd")) << "pacote de schemas ausente: " << schemaDir();
  EXPECT_EQ(schemaErrors(wrapInNFe(body.xml, accessKey(r, in))), "");
}

TEST(NFeBody, NFe55WithDeliveryTransportAndInstalmentsFollowsTheOfficialSchema) {
  const PrepareNFeRequest r = nfe55Request();
  const NFeBodyInput in = bodyInput();
  const NFeBody body = nfeBodyXML(r, in);

  EXPECT_EQ(topLevelGroups(body.xml), (std::vector<std::string>{"ide", "emit", "dest", "entrega", "det", "det", "det",
                                                                "total", "transp", "cobr", "pag", "infAdic"}));
  // 18.00 + freight 3.00 + other charges 5.00 - discount 1.00.
  EXPECT_NE(body.xml.find("<vFrete>3.00</vFrete><vSeg>0.00</vSeg><vDesc>1.00</vDesc>"), std::string::npos);
  EXPECT_NE(body.xml.find("<vOutro>5.00</vOutro><vNF>25.00</vNF>"), std::string::npos);
  // nFat is nNF padded to nine digits, and vOrig equals vLiq at 25.00. The zero instalment is gone
  // and the survivors are renumbered, so the third entry appears as nDup 002.
  EXPECT_EQ(between(body.xml, "<cobr>", "</cobr>"),
            "<cobr><fat><nFat>000000042</nFat><vOrig>25.00</vOrig><vDesc>0.00</vDesc><vLiq>25.00</vLiq></fat>"
            "<dup><nDup>001</nDup><dVenc>2026-04-10</dVenc><vDup>100.00</vDup></dup>"
            "<dup><nDup>002</nDup><dVenc>2026-06-10</dVenc><vDup>50.00</vDup></dup></cobr>");
  // Series "001" is written as 1, a blank nature becomes VENDA, and "homologacao" becomes tpAmb 2.
  // verProc is processVersion().
  EXPECT_NE(body.xml.find("<ide><cUF>35</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie>"
                          "<nNF>42</nNF><dhEmi>2026-03-10T12:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
                          "<cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb>"
                          "<finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi>"
                          "<verProc>Velmora-16.9.10.30</verProc></ide>"),
            std::string::npos)
      << body.xml;

  ASSERT_TRUE(fs::exists(schemaDir() / "nfe_v4.00.xsd")) << "pacote de schemas ausente: " << schemaDir();
  EXPECT_EQ(schemaErrors(wrapInNFe(body.xml, accessKey(r, in))), "");
}

TEST(NFeBody, IbsCbsTotalsFollowTheIcmsTotals) {
  PrepareNFeRequest r = nfceRequest();
  // CRT 3 with regular ICMS, PIS and COFINS CSTs in place of CSOSN, plus IBS/CBS rates on every
  // item.
  r.emitente.crt = "3";
  // A zero informed total skips the consistency check against the computed total.
  r.valores.total = 0;
  for (NFeItemPrepare& item : r.itens) {
    item.csosn.clear();
    item.cst_icms = "00";
    item.aliquota_icms = 18;
    item.cst_pis = "01";
    item.aliquota_pis = 0.65;
    item.cst_cofins = "01";
    item.aliquota_cofins = 3;
    item.aliquota_ibs_uf = 0.1;
    item.aliquota_cbs = 0.9;
  }
  const NFeBodyInput in = bodyInput();
  const NFeBody body = nfeBodyXML(r, in);
  ASSERT_TRUE(body.totals.HasIBSCBS);
  // vNF must equal vNFTot rounded to cents.
  EXPECT_DOUBLE_EQ(body.totals.VNF, roundCents(body.totals.VNFTot));
  const std::string total = between(body.xml, "<total>", "</total>");
  // IBSCBSTot must come right after ICMSTot, and vNFTot must close total at 17.00.
  EXPECT_TRUE(
      std::regex_search(total, std::regex("</ICMSTot><IBSCBSTot>.*</IBSCBSTot><vNFTot>17.00</vNFTot></total>$")))
      << total;

  ASSERT_TRUE(fs::exists(schemaDir() / "nfe_v4.00.xsd")) << "pacote de schemas ausente: " << schemaDir();
  EXPECT_EQ(schemaErrors(wrapInNFe(body.xml, accessKey(r, in))), "");
}

TEST(NFeBody, IdeFieldsFromTheRequest) {
  struct Case {
    const char* what;
    void (*change)(PrepareNFeRequest&);
    const char* expected;  // a piece of ide
  };
  // Each case starts from a fresh nfceRequest and applies its change. The lambdas capture nothing,
  // so they convert to plain function pointers.
  const Case cases[] = {
      {"blank destination, recipient sp against SP",
       [](PrepareNFeRequest& r) {
         r.destinatario.cpf = "12345678909";
         r.destinatario.endereco = fixtures::sampleAddress();
         // Lower case and trailing space are accepted. The recipient's state still matches the
         // issuer's, so idDest is 1.
         r.destinatario.endereco.uf = "sp ";
       },
       "<idDest>1</idDest>"},
      {"recipient RJ",
       [](PrepareNFeRequest& r) {
         r.destinatario.cpf = "12345678909";
         r.destinatario.endereco = fixtures::sampleAddress();
         r.destinatario.endereco.uf = "RJ";
         r.destinatario.endereco.codigo_ibge = "3304557";
       },
       "<idDest>2</idDest>"},
      {"fiscal destination wins", [](PrepareNFeRequest& r) { r.uf_destino_fiscal = " mg"; }, "<idDest>2</idDest>"},
      {"presence 7", [](PrepareNFeRequest& r) { r.indicador_presenca = "7"; }, "<indPres>1</indPres>"},
      {"presence 4", [](PrepareNFeRequest& r) { r.indicador_presenca = " 4 "; }, "<indPres>4</indPres>"},
      {"blank nature", [](PrepareNFeRequest& r) { r.natureza_operacao = "  "; }, "<natOp>VENDA</natOp>"},
      {"NFC-e entry is still an exit", [](PrepareNFeRequest& r) { r.tipo_documento = "entrada"; }, "<tpNF>1</tpNF>"},
      {"NF-e entry",
       [](PrepareNFeRequest& r) {
         r = nfe55Request();
         r.tipo_documento = " Entrada ";
       },
       "<tpNF>0</tpNF>"},
      {"NF-e not final consumer",
       [](PrepareNFeRequest& r) {
         r = nfe55Request();
         r.consumidor_final = false;
         // "devolução" maps to finNFe 4.
         r.finalidade = "devolução";
       },
       "<finNFe>4</finNFe><indFinal>0</indFinal>"},
      {"production", [](PrepareNFeRequest& r) { r.ambiente = "producao"; }, "<tpAmb>1</tpAmb>"},
      {"series without leading zeros", [](PrepareNFeRequest& r) { r.serie = "020"; }, "<serie>20</serie>"},
      {"offline contingency",
       [](PrepareNFeRequest& r) {
         r.tipo_emissao = "9";
         r.data_contingencia = "2026-03-10T11:30:00-03:00";
         r.justificativa_contingencia = "  Sem conexão com a SEFAZ  ";
       },
       "<tpEmis>9</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres>"
       "<procEmi>0</procEmi><verProc>Velmora-16.9.10.30</verProc><dhCont>2026-03-10T11:30:00-03:00</dhCont>"
       "<xJust>Sem conexão com a SEFAZ</xJust></ide>"},
  };
  for (const Case& c : cases) {
    PrepareNFeRequest r = nfceRequest();
    c.change(r);
    const std::string ide = between(nfeBodyXML(r, bodyInput()).xml, "<ide>", "</ide>");
    EXPECT_NE(ide.find(c.expected), std::string::npos) << c.what << "\n" << ide;
  }

  NFeBodyInput utc = bodyInput();
  utc.emission = *parseRfc3339("2026-03-10T15:00:00.250Z");
  // The fraction is dropped and the UTC offset is written as +00:00, not Z.
  EXPECT_NE(nfeBodyXML(nfceRequest(), utc).xml.find("<dhEmi>2026-03-10T15:00:00+00:00</dhEmi>"), std::string::npos);
}

TEST(NFeBody, Refusals) {
  struct Case {
    const char* what;
    void (*change)(PrepareNFeRequest&);
    const char* error;
  };
  const Case cases[] = {
      {"cash 50.00 against 48.30",
       [](PrepareNFeRequest& r) {
         r.itens = {fixtures::sampleItem("A1", 1, 48.3)};
         r.valores = {};
         r.pagamentos = {pay("01", 50)};
       },
       "total dos pagamentos da NFC-e (50.00) difere do total da nota (48.30)"},
      {"freight on an NFC-e", [](PrepareNFeRequest& r) { r.valores.frete = 10; },
       "frete exige NF-e 55, CRT 1/4 e modalidade 0 ou 3 revisada"},
      {"freight with CRT 2",
       [](PrepareNFeRequest& r) {
         r = nfe55Request();
         r.emitente.crt = "2";
       },
       "frete exige NF-e 55, CRT 1/4 e modalidade 0 ou 3 revisada"},
      {"freight with mode 1",
       [](PrepareNFeRequest& r) {
         r = nfe55Request();
         r.modalidade_frete = "1";
       },
       "frete exige NF-e 55, CRT 1/4 e modalidade 0 ou 3 revisada"},
      {"negative freight",
       [](PrepareNFeRequest& r) {
         r = nfe55Request();
         r.modalidade_frete = "1";
         // Negative freight with mode 1 is refused with the same message.
         r.valores.frete = -1;
       },
       "frete exige NF-e 55, CRT 1/4 e modalidade 0 ou 3 revisada"},
      {"surcharge with CRT 3",
       [](PrepareNFeRequest& r) {
         r.emitente.crt = "3";
         r.valores.outros = 1;
       },
       "acréscimo NFC-e exige perfil CRT 1/4 validado"},
      {"surcharge of a tenth of a cent", [](PrepareNFeRequest& r) { r.valores.outros = 0.001; },
       "rateio de acréscimo: frete invalido"},
      {"total two cents off", [](PrepareNFeRequest& r) { r.valores.total = 17.02; },
       "total da NF-e inconsistente: informado 17.02, calculado 17.00 (vProd 18.00 - vDesc 1.00 + acréscimos 0.00)"},
      {"second item fails", [](PrepareNFeRequest& r) { r.itens[1].ncm = "2202"; },
       "item 2: NCM deve possuir 8 dígitos"},
      {"NFC-e recipient CPF of three digits", [](PrepareNFeRequest& r) { r.destinatario.cpf = "123"; },
       "CPF/CNPJ do destinatário inválido"},
      {"NF-e without recipient",
       [](PrepareNFeRequest& r) {
         r = nfe55Request();
         r.destinatario = {};
       },
       "CPF/CNPJ do destinatário inválido"},
      {"issuer CEP of 7 digits", [](PrepareNFeRequest& r) { r.emitente.endereco.cep = "0131010"; },
       "CEP do emitente deve possuir 8 dígitos"},
  };
  for (const Case& c : cases) {
    PrepareNFeRequest r = nfceRequest();
    c.change(r);
    // buildErrorOf yields the message of the BuildError the call throws.
    EXPECT_EQ(buildErrorOf([&] { nfeBodyXML(r, bodyInput()); }), c.error) << c.what;
  }
}

TEST(NFeBody, TotalsSurchargeAndBilling) {
  // An equal informed total passes; an absent one skips the check.
  PrepareNFeRequest r = nfceRequest();
  r.valores.total = 0;
  r.pagamentos = {pay("01", 17)};
  // An absent (zero) informed total is accepted, and vNF still comes out as 17.00.
  EXPECT_DOUBLE_EQ(nfeBodyXML(r, bodyInput()).totals.VNF, 17);

  // The NFC-e surcharge is spread over the items and shows in vOutro and vNF; an
  // NFC-e never has cobr, even with instalments, and never a carrier.
  r.valores.outros = 1;
  // 17.00 plus the 1.00 surcharge gives the 18.00 the payment must match.
  r.pagamentos = {pay("01", 18)};
  r.duplicatas = {{"1", "2026-04-10", 18}};
  // Carrier data and freight mode are ignored on an NFC-e, which still writes modFrete 9.
  r.modalidade_frete = "0";
  r.transportadora.nome = "Transportes Rápidos";
  NFeBody body = nfeBodyXML(r, bodyInput());
  EXPECT_NE(body.xml.find("<vOutro>1.00</vOutro><vNF>18.00</vNF>"), std::string::npos);
  EXPECT_EQ(body.xml.find("<cobr>"), std::string::npos);
  EXPECT_NE(body.xml.find("<transp><modFrete>9</modFrete></transp>"), std::string::npos);
  EXPECT_EQ(body.xml.find("<entrega>"), std::string::npos);

  // Model 55: vOutro is the informed value as is; instalments with unreadable dates
  // leave cobr out entirely, and the replacement payment is in instalments.
  PrepareNFeRequest nfe = nfe55Request();
  nfe.entrega.ativo = false;
  // With no payments the body writes a replacement detPag of type 99 for the whole 25.00.
  nfe.pagamentos = {};
  // A day-first date, 30 February and an empty date are all unreadable, so no cobr is written at
  // all.
  nfe.duplicatas = {{"1", "10/04/2026", 10}, {"2", "2026-02-30", 10}, {"3", "", 10}};
  body = nfeBodyXML(nfe, bodyInput());
  EXPECT_EQ(body.xml.find("<cobr>"), std::string::npos);
  EXPECT_EQ(body.xml.find("<entrega>"), std::string::npos);
  EXPECT_NE(body.xml.find("<pag><detPag><indPag>1</indPag><tPag>99</tPag><xPag>Outros</xPag><vPag>25.00</vPag>"),
            std::string::npos);
}

TEST(NFeBody, NormalizeFiscalDate) {
  // The cases cover leap years (2024 and 2000 are leap, 2026 and 2100 are not), single-digit month
  // or day, and text after the tenth character, which is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-04-10", "2026-04-10"},
      {" 2026-04-10T10:00:00Z ", "2026-04-10"},
      {"2024-02-29", "2024-02-29"},
      {"2026-02-29", ""},
      {"2026-13-01", ""},
      {"2026-4-10", ""},
      {"10/04/2026", ""},
      {"2026-04-1", ""},
      {"", ""},
      {"2026-04-10xyz", "2026-04-10"},
      {"2100-02-29", ""},
      {"2000-02-29", "2000-02-29"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalizeFiscalDate(text), expected) << text;
}
