/*
 * Checks fromXml against small hand-built nfeProc bodies. danfeXml wraps the given emit, dest,
 * totals and pag fragments, and kEmit is the shared issuer group. The cases cover field
 * formatting, which payment groups are listed, how the consumer line is chosen, that
 * namespace-prefixed elements read like plain ones, and that only non-XML text fails. The last
 * test runs a local HTTP test server and writes a local file to show that DTD entities neither
 * reach the network nor add text.
 */
#include "app/printing/pdv_nfce_danfe_info.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "testkit/app_error_testing.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

// An NFC-e body with the given groups (prefix on every element when asked).
std::string danfeXml(const std::string& emit, const std::string& dest, const std::string& totals,
                     const std::string& pag) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe>"
         "<infNFe>" +
         emit + dest + "<total>" + totals + "</total>" + pag + "</infNFe></NFe></nfeProc>";
}

const std::string kEmit =
    "<emit><CNPJ>11222333000181</CNPJ><xNome>Mercado Velmora</xNome><enderEmit><xLgr>Rua A</xLgr><nro>10</nro>"
    "<xBairro>Centro</xBairro><xMun>Campinas</xMun><UF>SP</UF><CEP>13000000</CEP></enderEmit><IE>123</IE></emit>";

TEST(PdvNfceDanfeInfo, ReadsIssuerConsumerPaymentsAndTotals) {
  // Payment groups: a blank tPag is trimmed to empty and skipped, the detPag nested in <x> is not
  // a direct child of pag and is skipped, and unknown code 20 prints as "Meio 20".
  const auto info = PdvNfceDanfeInfo::fromXml(danfeXml(
      kEmit, "",
      "<ICMSTot><vDesc>1,50</vDesc><vFrete>2</vFrete><vSeg>0.25</vSeg><vOutro>abc</vOutro><vNF>10.00</vNF></ICMSTot>",
      "<pag><detPag><tPag>01</tPag><vPag>50.00</vPag></detPag><detPag><tPag>99</tPag><vPag>5</vPag></detPag>"
      "<detPag><tPag>17</tPag><vPag>12,5</vPag></detPag><detPag><tPag>20</tPag><vPag>1</vPag></detPag>"
      "<detPag><tPag> </tPag><vPag>9</vPag></detPag><x><detPag><tPag>03</tPag></detPag></x>"
      "<vTroco>0.75</vTroco></pag>"));
  EXPECT_EQ(info.issuerName, "Mercado Velmora");
  EXPECT_EQ(info.issuerCnpj, "11.222.333/0001-81");
  EXPECT_EQ(info.issuerIe, "123");
  EXPECT_EQ(info.addressLine, "Rua A, 10 - Centro");
  EXPECT_EQ(info.cityLine, "Campinas/SP - CEP: 13000-000");
  EXPECT_EQ(info.consumerLine, "CONSUMIDOR NÃO IDENTIFICADO");
  EXPECT_EQ(info.paymentLines,
            (std::vector<std::string>{"Dinheiro: R$ 50,00", "Outros: R$ 5,00", "PIX: R$ 12,50", "Meio 20: R$ 1,00"}));
  EXPECT_DOUBLE_EQ(info.discount, 1.5);
  // 2 (vFrete) + 0.25 (vSeg) + 0 for the unreadable vOutro "abc" = 2.25.
  EXPECT_DOUBLE_EQ(info.otherCharges, 2.25);
  EXPECT_DOUBLE_EQ(info.change, 0.75);
}

TEST(PdvNfceDanfeInfo, ConsumerLineAndFormats) {
  struct Case {
    std::string dest;
    std::string line;
  };
  // A 13-digit CNPJ is printed unmasked. With both CNPJ and CPF only the CNPJ shows, and a name
  // alone is trimmed.
  const std::vector<Case> cases = {
      {"<dest><CPF>12345678901</CPF></dest>", "123.456.789-01"},
      {"<dest><CPF>12345678901</CPF><xNome>Bia</xNome></dest>", "Bia - 123.456.789-01"},
      {"<dest><CNPJ>1122233300018</CNPJ></dest>", "1122233300018"},
      {"<dest><CNPJ>11222333000181</CNPJ><CPF>12345678901</CPF></dest>", "11.222.333/0001-81"},
      {"<dest><xNome> Bia </xNome></dest>", "Bia"},
      {"<dest></dest>", "CONSUMIDOR NÃO IDENTIFICADO"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PdvNfceDanfeInfo::fromXml(danfeXml(kEmit, c.dest, "", "")).consumerLine, c.line) << c.dest;
  // Seven digits, not eight, so the mask leaves the text as given.
  EXPECT_EQ(PdvNfceDanfeInfo::_formatCep("13.000-00"), "13.000-00");
  // With no groups at all, every text is empty and every amount zero.
  const auto empty = PdvNfceDanfeInfo::fromXml("<nfeProc/>");
  EXPECT_EQ(empty.addressLine, "");
  EXPECT_EQ(empty.cityLine, "");
  EXPECT_EQ(empty.issuerCnpj, "");
  EXPECT_TRUE(empty.paymentLines.empty());
  EXPECT_EQ(empty.discount, 0);
}

TEST(PdvNfceDanfeInfo, PrefixedElementsReadTheSame) {
  std::string prefixed = danfeXml(kEmit, "<dest><CPF>12345678901</CPF></dest>", "<ICMSTot><vDesc>3</vDesc></ICMSTot>",
                                  "<pag><detPag><tPag>17</tPag><vPag>12,5</vPag></detPag></pag>");
  // Each listed tag gets an nfe: prefix: the leading "<" of "<tag>" or "<tag " becomes "<nfe:",
  // and the "</" of the closing tag becomes "</nfe:". A replaced tag no longer matches the search,
  // so each while loop ends.
  for (const char* tag :
       {"nfeProc", "NFe", "infNFe", "emit", "CNPJ",  "xNome",   "enderEmit", "xLgr", "nro",    "xBairro", "xMun", "UF",
        "CEP",     "IE",  "dest",   "CPF",  "total", "ICMSTot", "vDesc",     "pag",  "detPag", "tPag",    "vPag"}) {
    for (const std::string& open : {std::string("<") + tag + ">", std::string("<") + tag + " "}) {
      size_t at;
      while ((at = prefixed.find(open)) != std::string::npos) prefixed.replace(at, 1, "<nfe:");
    }
    const std::string close = std::string("</") + tag + ">";
    size_t at;
    while ((at = prefixed.find(close)) != std::string::npos) prefixed.replace(at, 2, "</nfe:");
  }
  // The default namespace becomes the nfe prefix, so the elements stay in the same namespace under
  // a prefix.
  prefixed.replace(prefixed.find("xmlns="), 6, "xmlns:nfe=");
  // Confirms the rewrite took place before anything is read.
  ASSERT_NE(prefixed.find("<nfe:detPag>"), std::string::npos) << prefixed;
  const auto info = PdvNfceDanfeInfo::fromXml(prefixed);
  EXPECT_EQ(info.issuerName, "Mercado Velmora");
  EXPECT_EQ(info.addressLine, "Rua A, 10 - Centro");
  EXPECT_EQ(info.consumerLine, "123.456.789-01");
  EXPECT_EQ(info.paymentLines, std::vector<std::string>{"PIX: R$ 12,50"});
  EXPECT_DOUBLE_EQ(info.discount, 3);
}

TEST(PdvNfceDanfeInfo, OnlyTextThatIsNotXmlFailsAndNoEntityIsFetched) {
  // Empty text, plain words, crossed tags and an undefined entity reference all fail with the
  // reader's prefix.
  for (const char* bad : {"", "texto", "<a><b></a>", "<a>&x;</a>"})
    EXPECT_TRUE(testkit::failure([&] { PdvNfceDanfeInfo::fromXml(bad); }).starts_with("XML inválido: ")) << bad;

  testkit::TestServer server;
  server.route("GET", ".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<xNome>BUSCADO</xNome>", "text/xml");
  });
  server.start();
  testkit::TempDir dir;
  testkit::writeFile(dir / "segredo.txt", "SEGREDO-LOCAL");
  // The document references an external DTD, an external entity served over HTTP, an entity
  // pointing at the local file, and a parameter entity.
  const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE nfeProc SYSTEM \"" + server.url("/dtd") +
                          "\" [<!ENTITY remoto SYSTEM \"" + server.url("/entidade") +
                          "\"><!ENTITY local SYSTEM \"file://" + (dir / "segredo.txt").string() +
                          "\"><!ENTITY % p SYSTEM \"" + server.url("/parametro") + "\"> %p;]>" +
                          "<nfeProc><emit><xNome>Loja &remoto;&local;</xNome></emit><dest><xNome>&local;</xNome>"
                          "</dest></nfeProc>";
  const auto info = PdvNfceDanfeInfo::fromXml(xml);
  // The entities add nothing: after trimming, the issuer name keeps only "Loja", and a consumer
  // name made only of an entity comes out empty.
  EXPECT_EQ(info.issuerName, "Loja");
  EXPECT_EQ(info.consumerLine, "CONSUMIDOR NÃO IDENTIFICADO");
  // An empty journal means no request reached the server, not even one for the DTD.
  EXPECT_TRUE(server.journal().empty());
}

}  // namespace
}  // namespace velmora
