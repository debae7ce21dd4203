// Structural check of finished documents and the strict tokenizer under it.
#include "nfe_validation.h"

#include <gtest/gtest.h>

namespace brantel {
namespace {

// Keeps only each finding's code, in the order the validator returned them, so one vector
// comparison pins which rules fired, their sequence and any duplicates.
std::vector<std::string> codes(const std::vector<FiscalDiagnostic>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.codigo);
  return out;
}

// Builds a small NFe text whose defaults pass validateNFeStructure, as ValidDocumentPasses checks.
// Each test changes one field so that only the rule under test fires. The default model 65 makes
// it an NFC-e.
struct Doc {
  std::string model = "65";
  std::string verProc = "Velmora-16.9.10.30";
  // One entry per det item, wrapped in imposto as given. An empty entry leaves that item with no
  // imposto group at all.
  std::vector<std::string> taxes = {
      "<ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
      "<PIS><PISOutr><CST>99</CST></PISOutr></PIS>"};
  // Complete detPag blocks, joined verbatim inside the single pag group.
  std::vector<std::string> payments = {"<detPag><tPag>01</tPag><vPag>10.00</vPag></detPag>"};
  // Puts Signature before infNFeSupl. It changes the text only for model 65, because other models
  // get no supplement.
  bool supplAfterSignature = false;

  // Assembles the declaration, the namespaced NFe root and infNFe (ide, the items, pag), then the
  // supplement and Signature in the chosen order. The Signature is empty; the passing cases show
  // the structural rules only need it present.
  std::string text() const {
    std::string dets;
    for (std::size_t i = 0; i < taxes.size(); ++i) {
      // nItem counts from 1, so taxes[1] becomes det[2] in the caminho values the tests expect.
      dets += "<det nItem=\"" + std::to_string(i + 1) + "\"><prod><cProd>1</cProd></prod>" +
              (taxes[i].empty() ? "" : "<imposto>" + taxes[i] + "</imposto>") + "</det>";
    }
    std::string pays;
    for (const auto& p : payments) pays += p;
    std::string infNFe = "<infNFe Id=\"NFe1\" versao=\"4.00\"><ide><mod>" + model + "</mod><verProc>" + verProc +
                         "</verProc></ide>" + dets + "<pag>" + pays + "</pag></infNFe>";
    // Only model "65" gets an infNFeSupl with a qrCode; any other model string omits it.
    std::string suppl = model == "65" ? "<infNFeSupl><qrCode>x</qrCode></infNFeSupl>" : "";
    std::string sig = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"></Signature>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + infNFe +
           (supplAfterSignature ? sig + suppl : suppl + sig) + "</NFe>";
  }
};

// The list includes the empty text, a byte-order mark before the declaration, a DOCTYPE with an
// internal subset, prefixed names, character references and whitespace around '='. Each must yield
// no finding.
TEST(XmlWellFormed, AcceptsWhatStrictXmlAllows) {
  const std::vector<std::string> good = {
      "",
      "<a/><b/>",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><a x='1' y=\"&lt;&#65;&#x42;\">t&amp;&apos;&quot;&gt;</a>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>",
      "<!-- c --><a><![CDATA[<not a tag> & ]]></a>\n",
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<?xml version='1.0' standalone='yes'?><ns:a xmlns:ns=\"u\"><?pi data?>ção</ns:a>",
      "<a\n  b = \"1\"\t/>",
  };
  for (const auto& text : good) EXPECT_TRUE(validateXMLWellFormed(text).empty()) << text;
}

// Each input breaks the one rule named beside it. Every one must give exactly one XML_MALFORMADO
// record at the root path with the fixed message, so a parse failure never turns into several
// findings.
TEST(XmlWellFormed, RefusesWhatStrictXmlForbids) {
  const std::vector<std::string> bad = {
      "<a>",                                                  // cut
      "<a><b></a></b>",                                       // crossed
      "</a>",                                                 // end without start
      "<a x=1/>",                                             // unquoted attribute
      "<a x=\"1\" x=\"2\"/>",                                 // repeated attribute
      "<a x=\"1\"y=\"2\"/>",                                  // no space between attributes
      "<a x=\"<\"/>",                                         // '<' in attribute
      "<a>&nbsp;</a>",                                        // undefined entity
      "<a>& b</a>",                                           // bare ampersand
      "<a>&#0;</a>",                                          // reference to a non-character
      "<a>]]></a>",                                           // CDATA end in text
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",  // other encoding
      "<a/><?xml version=\"1.0\"?>",                          // declaration not at the start
      " <?xml version=\"1.0\"?><a/>",                         // not at the very start either
      "<!-- a -- b --><a/>",                                  // double hyphen in a comment
      "<a>\x01</a>",                                          // control character
      "<a>\xC3</a>",                                          // broken UTF-8
      "<a>\xC0\xAF</a>",                                      // overlong UTF-8
      "<1a/>",                                                // bad name
      "text<a/>",                                             // text outside the root
      "<a/>text",
      "<a><![CDATA[x</a>",  // unterminated CDATA
      "<a/><!DOCTYPE a>",   // DOCTYPE after the root
  };
  for (const auto& text : bad) {
    std::vector<FiscalDiagnostic> d = validateXMLWellFormed(text);
    ASSERT_EQ(d.size(), 1u) << text;
    EXPECT_EQ(d[0].codigo, "XML_MALFORMADO");
    EXPECT_EQ(d[0].caminho, "/");
    EXPECT_EQ(d[0].mensagem, "O XML não está bem-formado e não pode ser transmitido.");
    // Only the presence of the line number is checked here; the full wording is pinned by the next
    // test.
    EXPECT_NE(d[0].encontrado.find("linha"), std::string::npos) << d[0].encontrado;
  }
}

TEST(XmlWellFormed, ErrorNamesTheLineAndTheCause) {
  std::vector<FiscalDiagnostic> d = validateXMLWellFormed("<a>\n<b>\n</a>");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].encontrado, "erro de sintaxe XML na linha 3: marca de fim </a> não corresponde a <b>");
}

// Both the default NFC-e and a model 55 with IPI pass. Self-closing tax groups count as present.
TEST(NFeStructure, ValidDocumentPasses) {
  EXPECT_TRUE(validateNFeStructure(Doc{}.text()).empty());
  Doc nfe;
  nfe.model = "55";
  nfe.taxes = {"<ICMS/><IPI><CST>99</CST></IPI><PIS/><COFINS/>"};
  EXPECT_TRUE(validateNFeStructure(nfe.text()).empty());
}

// The empty text is well-formed (see the first test), so the structural rules run and report the
// missing root, infNFe and Signature in that order. Cutting the text in half leaves an element
// open, and then XML_MALFORMADO comes back alone, with none of the structural findings.
TEST(NFeStructure, EmptyAndCutTexts) {
  EXPECT_EQ(codes(validateNFeStructure("")),
            (std::vector<std::string>{"NFE_RAIZ_AUSENTE", "INFNFE_AUSENTE", "ASSINATURA_AUSENTE"}));
  std::string text = Doc{}.text();
  EXPECT_EQ(codes(validateNFeStructure(text.substr(0, text.size() / 2))), (std::vector<std::string>{"XML_MALFORMADO"}));
}

// With Signature ahead of infNFeSupl, the order rule is the only finding. Its esperado and
// encontrado list the three siblings as required and as found. A model 55 with the same flag has
// no supplement, so nothing is out of order.
TEST(NFeStructure, SupplementOrder) {
  Doc nfce;
  nfce.supplAfterSignature = true;
  std::vector<FiscalDiagnostic> d = validateNFeStructure(nfce.text());
  ASSERT_EQ(codes(d), (std::vector<std::string>{"ORDEM_INFNFE_SUPL_SIGNATURE"}));
  EXPECT_EQ(d[0].esperado, "infNFe, infNFeSupl, Signature");
  EXPECT_EQ(d[0].encontrado, "infNFe, Signature, infNFeSupl");
  Doc nfe;
  nfe.model = "55";
  nfe.supplAfterSignature = true;  // model 55 has no supplement at all
  EXPECT_TRUE(validateNFeStructure(nfe.text()).empty());
}

// The limit of 20 counts UTF-8 bytes after trimming, not characters. For example, 16 'v' plus "çã"
// is 16 + 4 = 20 bytes and passes, while 17 + 4 = 21 bytes fails with "21 caracteres" though it
// has only 19 characters. Spaces around the value are trimmed before counting.
TEST(NFeStructure, VerProcLengthInBytes) {
  Doc doc;
  doc.verProc = std::string(20, 'v');
  EXPECT_TRUE(validateNFeStructure(doc.text()).empty());
  doc.verProc = std::string(21, 'v');
  std::vector<FiscalDiagnostic> d = validateNFeStructure(doc.text());
  ASSERT_EQ(codes(d), (std::vector<std::string>{"VERPROC_TAMANHO_INVALIDO"}));
  EXPECT_EQ(d[0].encontrado, "21 caracteres");
  doc.verProc = "  " + std::string(10, 'v') + "ção" + "  ";  // 10 + 5 bytes after trimming
  EXPECT_TRUE(validateNFeStructure(doc.text()).empty());
  doc.verProc = std::string(16, 'v') + "çã";  // 16 characters, 20 bytes
  EXPECT_TRUE(validateNFeStructure(doc.text()).empty());
  doc.verProc = std::string(17, 'v') + "çã";
  EXPECT_EQ(validateNFeStructure(doc.text()).at(0).encontrado, "21 caracteres");
}

// Item 1 passes. Item 2 has IPI, forbidden on an NFC-e. Item 3 has IPI placed after COFINS, so it
// draws both the prohibition and the order finding, prohibition first. Findings follow item order,
// with the 1-based det index in the path.
TEST(NFeStructure, ItemTaxGroups) {
  Doc doc;
  doc.taxes = {"<ICMS/><PIS/>", "<ICMS/><IPI><CST>99</CST></IPI><PIS/>", "<ICMS/><PIS><x/></PIS><COFINS/><IPI>x</IPI>"};
  std::vector<FiscalDiagnostic> d = validateNFeStructure(doc.text());
  ASSERT_EQ(codes(d), (std::vector<std::string>{"NFCE_IPI_PROIBIDO", "NFCE_IPI_PROIBIDO", "ORDEM_IMPOSTO_IPI"}));
  EXPECT_EQ(d[0].caminho, "/NFe/infNFe/det[2]/imposto/IPI");
  EXPECT_EQ(d[1].caminho, "/NFe/infNFe/det[3]/imposto/IPI");
  EXPECT_EQ(d[2].caminho, "/NFe/infNFe/det[3]/imposto/IPI");
  EXPECT_EQ(d[0].encontrado, "grupo IPI informado (regra O01-10 / cStat 742)");

  Doc noTax;
  noTax.taxes = {"<ICMS/>", ""};  // the second item has no tax group
  d = validateNFeStructure(noTax.text());
  // Only the item without imposto is reported; an item with ICMS alone is accepted.
  ASSERT_EQ(codes(d), (std::vector<std::string>{"IMPOSTO_AUSENTE"}));
  EXPECT_EQ(d[0].caminho, "/NFe/infNFe/det[2]/imposto");
}

// Seven payment groups, each meant to draw at most one finding. The first (integrated card,
// tpIntegra 2, no further data) and the fifth (cash) pass, so five findings come back in group
// order.
TEST(NFeStructure, PaymentRules) {
  auto pay = [](const std::string& inner) { return "<detPag>" + inner + "</detPag>"; };
  Doc doc;
  doc.payments = {
      pay("<tPag>03</tPag><vPag>1.00</vPag><card><tpIntegra>2</tpIntegra></card>"),                // passes
      pay("<tPag>03</tPag><vPag>1.00</vPag><card><tpIntegra>1</tpIntegra><CNPJ>1</CNPJ></card>"),  // no cAut
      pay("<tPag>04</tPag><vPag>1.00</vPag>"),                                                     // no card
      pay("<tPag>17</tPag><vPag>1.00</vPag><card><tpIntegra>3</tpIntegra></card>"),                // bad tpIntegra
      pay("<tPag>01</tPag><vPag>1.00</vPag>"),                                                     // cash, no card
      pay("<tPag>99</tPag><vPag>1.00</vPag>"),                                                     // no xPag
      pay("<tPag>99</tPag><vPag>1.00</vPag><xPag>Vale</xPag>"),                                    // xPag after vPag
  };
  std::vector<FiscalDiagnostic> d = validateNFeStructure(doc.text());
  ASSERT_EQ(codes(d), (std::vector<std::string>{"CARD_INTEGRADO_DADOS_AUSENTES", "NFCE_CARD_OBRIGATORIO",
                                                "TPINTEGRA_INVALIDO", "XPAG_OBRIGATORIO", "ORDEM_DETPAG_XPAG"}));
  EXPECT_EQ(d[0].caminho, "/NFe/infNFe/pag/detPag[2]/card");
  EXPECT_EQ(d[1].caminho, "/NFe/infNFe/pag/detPag[3]/card");
  EXPECT_EQ(d[2].caminho, "/NFe/infNFe/pag/detPag[4]/card/tpIntegra");
  EXPECT_EQ(d[2].encontrado, "3");
  EXPECT_EQ(d[3].caminho, "/NFe/infNFe/pag/detPag[6]/xPag");
  EXPECT_EQ(d[4].caminho, "/NFe/infNFe/pag/detPag[7]/xPag");

  // The copy keeps all seven payments. With model 55 the three card findings vanish and only the
  // xPag rules remain.
  Doc nfe = doc;  // the card rules are NFC-e rules
  nfe.model = "55";
  EXPECT_EQ(codes(validateNFeStructure(nfe.text())),
            (std::vector<std::string>{"XPAG_OBRIGATORIO", "ORDEM_DETPAG_XPAG"}));
}

// Exactly 100 detPag groups pass; a 101st draws DETPAG_EXCESSO with the count found.
TEST(NFeStructure, PaymentGroupCount) {
  Doc doc;
  doc.payments.assign(100, "<detPag><tPag>01</tPag><vPag>1.00</vPag></detPag>");
  EXPECT_TRUE(validateNFeStructure(doc.text()).empty());
  doc.payments.push_back(doc.payments.front());
  std::vector<FiscalDiagnostic> d = validateNFeStructure(doc.text());
  ASSERT_EQ(codes(d), (std::vector<std::string>{"DETPAG_EXCESSO"}));
  EXPECT_EQ(d[0].encontrado, "101");
}

// A batch holding an empty NFe passes, so these rules look only at the batch's root and its own
// children. Swapping idLote and indSinc breaks the order. Another root draws both the root finding
// and the order finding. An unclosed root gives only XML_MALFORMADO.
TEST(EnviNFeStructure, RootAndOrder) {
  EXPECT_TRUE(validateEnviNFeStructure("<enviNFe versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc>"
                                       "<NFe/></enviNFe>")
                  .empty());
  EXPECT_EQ(codes(validateEnviNFeStructure("<enviNFe><indSinc>1</indSinc><idLote>1</idLote><NFe/></enviNFe>")),
            (std::vector<std::string>{"ORDEM_LOTE_NFE"}));
  EXPECT_EQ(codes(validateEnviNFeStructure("<lote/>")),
            (std::vector<std::string>{"ENVINFE_RAIZ_AUSENTE", "ORDEM_LOTE_NFE"}));
  EXPECT_EQ(codes(validateEnviNFeStructure("<enviNFe>")), (std::vector<std::string>{"XML_MALFORMADO"}));
}

// The name must be followed by a character that ends it, such as a space or '>', so detPag is no
// det, and a start tag with no end tag yields no block. Offsets are in bytes: the first det block
// is 29 bytes long, so detPag starts at 29. Searching det from 1 skips detPag and finds the third
// block at 29 + 21 = 50. A bare "<det" with nothing after the name is no start tag.
TEST(XmlTextHelpers, BlocksStartsAndTexts) {
  std::string text = "<det nItem=\"1\"><a>1</a></det><detPag><b/></detPag><det>\n<a> x </a></det><det>";
  std::vector<std::string_view> dets = xmlBlocks(text, "det");
  ASSERT_EQ(dets.size(), 2u);  // detPag is not det; the last start tag has no end tag
  EXPECT_EQ(dets[0], "<det nItem=\"1\"><a>1</a></det>");
  EXPECT_EQ(findElementStart(text, "detPag", 0), 29);
  EXPECT_EQ(findElementStart(text, "det", 1), 50);
  EXPECT_EQ(findElementStart("<det", "det", 0), -1);
  // The content " x " comes back trimmed. The start tag must be exactly <a>, so one with
  // attributes gives empty, as does a missing end tag.
  EXPECT_EQ(xmlText(dets[1], "a"), "x");
  EXPECT_EQ(xmlText("<a x=\"1\">y</a>", "a"), "");
  EXPECT_EQ(xmlText("<a>y", "a"), "");
}

// In these initialisers the third value is caminho, the fourth mensagem, the fifth esperado and
// the sixth encontrado, as the summaries show. Each finding starts with its message and adds
// Caminho, Esperado and Encontrado only when set, each closed by a period. Findings are joined by
// a space, and neither the code nor the second value appears.
TEST(DiagnosticsSummary, JoinsSetFields) {
  EXPECT_EQ(diagnosticsSummary({}), "");
  FiscalDiagnostic onlyPathAndFound{"X", "", "/NFe", "Mensagem.", "", "algo"};
  EXPECT_EQ(diagnosticsSummary({onlyPathAndFound}), "Mensagem. Caminho: /NFe. Encontrado: algo.");
  FiscalDiagnostic all{"Y", "c", "/p", "M2.", "e", "f"};
  FiscalDiagnostic bare{"Z", "", "", "M3.", "", ""};
  EXPECT_EQ(diagnosticsSummary({all, bare}), "M2. Caminho: /p. Esperado: e. Encontrado: f. M3.");
}

}  // namespace
}  // namespace brantel
