// The det element of one item: product data, GTIN check, tax groups, return reference
// and the item's totals.
#include <gtest/gtest.h>

#include <functional>

#include "nfe_format.h"
#include "nfe_test_support.h"
#include "nfe_item.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;

namespace {

// A Simples Nacional item whose NCM and CFOP carry punctuation and whose description has edge
// blanks and an &. Digit filtering, trimming and escaping all show in the output.
NFeItemPrepare simpleItem() {
  NFeItemPrepare i;
  i.codigo = "P-1";
  i.descricao = " Café & Cia ";
  i.ncm = "0901.21.00";
  i.cfop = "5.102";
  i.quantidade = 2;
  i.valor_unitario = 1.5;
  i.csosn = "102";
  i.cst_pis = "49";
  i.aliquota_pis = 1.65;
  i.cst_cofins = "07";
  return i;
}

// Substring search, for checking fragments of the XML.
bool has(const std::string& xml, const std::string& part) { return xml.find(part) != std::string::npos; }

}  // namespace

TEST(NFeItem, GtinCases) {
  struct Case {
    std::string in, out, warning;
  };
  const std::string size = "GTIN/EAN informado possui tamanho inválido e foi enviado como SEM GTIN";
  const std::string digit = "GTIN/EAN informado possui dígito verificador inválido e foi enviado como SEM GTIN";
  // For the 13-digit case, weights 3 and 1 over 789100031550 from the right give 73, so the check
  // digit is 7; ending in 8 instead is refused. "abc" has no digits and counts as a size error,
  // not as blank.
  const Case cases[] = {
      {"7891000315507", "7891000315507", ""},
      {" 789-1000-31550-7 ", "7891000315507", ""},
      {"7891000315508", "SEM GTIN", digit},
      {"", "SEM GTIN", ""},
      {"  sem gtin ", "SEM GTIN", ""},
      {"1234567890", "SEM GTIN", size},
      {"abc", "SEM GTIN", size},
      {"96385074", "96385074", ""},              // GTIN-8
      {"036000291452", "036000291452", ""},      // GTIN-12
      {"17891000315504", "17891000315504", ""},  // GTIN-14
      {"17891000315505", "SEM GTIN", digit},
  };
  for (const auto& c : cases) {
    GtinResult r = normalizeGTIN(c.in);
    EXPECT_EQ(r.gtin, c.out) << c.in;
    EXPECT_EQ(r.warning, c.warning) << c.in;
  }
}

TEST(NFeItem, SimpleNationalItemInSchemaOrder) {
  NFeItemPrepare item = simpleItem();
  item.gtin = "7891000315508";
  item.unidade = " kg ";
  item.cest = "28.038.00";
  item.codigo_beneficio_fiscal = " SP123 ";
  // The expected text shows the whole element order. The CEST from 28.038.00 and the trimmed
  // benefit code follow NCM, and the unit is trimmed and upper-cased. vPIS is 3.00 × 1.65% =
  // 0.0495, written as 0.05. Regime "1" adds no IBSCBS or vItem, and with no IPI data model 65
  // raises no IPI warning.
  ItemXMLResult r = itemXML(item, 3, "1", "65", "1");
  EXPECT_EQ(r.xml,
            "<det nItem=\"3\"><prod><cProd>P-1</cProd><cEAN>SEM GTIN</cEAN><xProd>Café &amp; Cia</xProd>"
            "<NCM>09012100</NCM><CEST>2803800</CEST><cBenef>SP123</cBenef><CFOP>5102</CFOP><uCom>KG</uCom>"
            "<qCom>2.0000</qCom><vUnCom>1.5000000000</vUnCom><vProd>3.00</vProd><cEANTrib>SEM GTIN</cEANTrib>"
            "<uTrib>KG</uTrib><qTrib>2.0000</qTrib><vUnTrib>1.5000000000</vUnTrib><indTot>1</indTot></prod>"
            "<imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
            "<PIS><PISOutr><CST>49</CST><vBC>3.00</vBC><pPIS>1.6500</pPIS><vPIS>0.05</vPIS></PISOutr></PIS>"
            "<COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det>");
  // The warning shows the description trimmed but not escaped.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Item 3 (Café & Cia): GTIN/EAN informado possui dígito verificador "
                                                 "inválido e foi enviado como SEM GTIN"});
  EXPECT_DOUBLE_EQ(r.totals.VProd, 3);
  EXPECT_DOUBLE_EQ(r.totals.VPIS, 0.05);
  EXPECT_DOUBLE_EQ(r.totals.VCOFINS, 0);
  EXPECT_FALSE(r.totals.HasIBSCBS);
}

TEST(NFeItem, ProductDataDefaults) {
  // With codigo blank and referencia empty, cProd falls back to the item number. A 6-digit CEST
  // and a blank benefit code leave their elements out, and a valid GTIN fills cEAN with no
  // warning.
  NFeItemPrepare item = simpleItem();
  item.codigo = " ";
  item.referencia = "";
  item.cest = "123456";
  item.codigo_beneficio_fiscal = "   ";
  item.gtin = "7891000315507";
  ItemXMLResult r = itemXML(item, 7, "1", "65", "1");
  EXPECT_TRUE(has(r.xml, "<cProd>7</cProd><cEAN>7891000315507</cEAN>"));
  EXPECT_TRUE(has(r.xml, "<uCom>UN</uCom>"));
  EXPECT_TRUE(has(r.xml, "<uTrib>UN</uTrib>"));
  EXPECT_FALSE(has(r.xml, "<CEST>"));
  EXPECT_FALSE(has(r.xml, "<cBenef>"));
  EXPECT_TRUE(r.warnings.empty());
  // Once referencia is set, it is trimmed and takes the place of the number.
  item.referencia = " REF-9 ";
  EXPECT_TRUE(has(itemXML(item, 7, "1", "65", "1").xml, "<cProd>REF-9</cProd>"));
}

TEST(NFeItem, SharesDiscountAndTaxBase) {
  NFeItemPrepare item = simpleItem();
  // vProd follows total (10.00) even though quantity times price is 3.00. Regime "4" is not "3",
  // so no IBS/CBS appears.
  item.total = 10;
  item.desconto = 1;
  item.FreteRateado = 0.333;
  item.AcrescimoRateado = 0.5;
  item.cst_pis = "01";
  // Freight of 0.333 is rounded to 0.33 before it enters the PIS base.
  ItemXMLResult r = itemXML(item, 1, "4", "55", "1");
  EXPECT_TRUE(has(r.xml, "<vProd>10.00</vProd>"));
  EXPECT_TRUE(has(r.xml,
                  "<vUnTrib>1.5000000000</vUnTrib><vFrete>0.33</vFrete><vDesc>1.00</vDesc>"
                  "<vOutro>0.50</vOutro><indTot>1</indTot>"));
  EXPECT_TRUE(has(r.xml, "<vBC>9.83</vBC>"));  // 10 - 1 + 0.33 + 0.50
  EXPECT_DOUBLE_EQ(r.totals.VFrete, 0.33);
  EXPECT_DOUBLE_EQ(r.totals.VOutro, 0.5);
  EXPECT_DOUBLE_EQ(r.totals.VDesc, 1);

  // A discount above the gross value is written as it is; the tax base is then zero.
  item.desconto = 15;
  item.FreteRateado = item.AcrescimoRateado = 0;
  r = itemXML(item, 1, "4", "55", "1");
  EXPECT_TRUE(has(r.xml, "<vDesc>15.00</vDesc>"));
  EXPECT_TRUE(has(r.xml, "<vBC>0.00</vBC>"));
  item.desconto = -2;  // a negative discount counts as none
  r = itemXML(item, 1, "4", "55", "1");
  EXPECT_FALSE(has(r.xml, "<vDesc>"));
  EXPECT_DOUBLE_EQ(r.totals.VDesc, 0);
}

TEST(NFeItem, IpiGroupByModel) {
  NFeItemPrepare item = simpleItem();
  item.cst_ipi = "50";
  item.aliquota_ipi = 10;
  // The model is trimmed, so " 65 " is an NFC-e. The IPI group is dropped with a warning, and VIPI
  // stays 0.
  ItemXMLResult nfce = itemXML(item, 2, "1", " 65 ", "1");
  EXPECT_FALSE(has(nfce.xml, "<IPI>"));
  EXPECT_EQ(nfce.warnings, std::vector<std::string>{
                               "Item 2 (Café & Cia): grupo IPI omitido na NFC-e (modelo 65) conforme regra O01-10 / "
                               "cStat 742"});
  EXPECT_DOUBLE_EQ(nfce.totals.VIPI, 0);

  // On model 55 the IPI is 10% of 3.00, which gives 0.30, and its group comes right after ICMS.
  ItemXMLResult nfe = itemXML(item, 2, "1", "55", "1");
  EXPECT_TRUE(has(nfe.xml, "</ICMS><IPI><cEnq>999</cEnq><IPITrib>"));
  EXPECT_TRUE(nfe.warnings.empty());
  EXPECT_DOUBLE_EQ(nfe.totals.VIPI, 0.3);

  // A blank IPI CST writes no group and raises no warning.
  item.cst_ipi = " ";
  nfe = itemXML(item, 2, "1", "55", "1");
  EXPECT_FALSE(has(nfe.xml, "<IPI>"));
  EXPECT_TRUE(nfe.warnings.empty());
}

TEST(NFeItem, NormalRegimeWithDifalAndIbsCbs) {
  NFeItemPrepare item = simpleItem();
  item.total = 100;
  item.cst_icms = "00";
  item.aliquota_icms = 18;
  item.cst_pis = "01";
  item.aliquota_pis = 1.65;
  item.cst_cofins = "01";
  item.aliquota_cofins = 7.6;
  item.cst_ipi = "50";
  item.aliquota_ipi = 5;
  item.aplicar_difal = true;
  item.aliquota_icms_interestadual = 12;
  item.aliquota_icms_interna_destino = 18;
  item.aliquota_fcp_destino = 2;
  item.aliquota_ibs_uf = 0.1;
  item.aliquota_cbs = 0.9;
  // The regime is trimmed, so " 3 " turns on IBS/CBS. ICMS at 18% of 100 gives 18. DIFAL gives the
  // destination (18 - 12)% = 6, FCP gets 2% = 2 and the sender gets 0. The IBS/CBS base of 72.75
  // is 100 - 18 - 1.65 - 7.6. IBS at 0.1% gives 0.07275 and CBS at 0.9% gives 0.65475, written as
  // 0.07 and 0.65. vItem is 100 plus 5 of IPI.
  ItemXMLResult r = itemXML(item, 1, " 3 ", "55", "1");
  EXPECT_TRUE(has(r.xml, "</COFINS><ICMSUFDest>"));
  EXPECT_TRUE(has(r.xml, "</ICMSUFDest><IBSCBS><CST>000</CST>"));
  EXPECT_TRUE(has(r.xml, "<vBC>72.75</vBC>"));
  EXPECT_TRUE(has(r.xml, "</IBSCBS></imposto><vItem>105.00</vItem></det>"));
  const nfeTotals& t = r.totals;
  EXPECT_DOUBLE_EQ(t.VBC, 100);
  EXPECT_DOUBLE_EQ(t.VICMS, 18);
  EXPECT_DOUBLE_EQ(t.VIPI, 5);
  EXPECT_DOUBLE_EQ(t.VPIS, 1.65);
  EXPECT_DOUBLE_EQ(t.VCOFINS, 7.6);
  EXPECT_DOUBLE_EQ(t.VFCPUFDest, 2);
  EXPECT_DOUBLE_EQ(t.VICMSUFDest, 6);
  EXPECT_DOUBLE_EQ(t.VICMSUFRemet, 0);
  EXPECT_TRUE(t.HasIBSCBS);
  EXPECT_DOUBLE_EQ(t.VBCIBSCBS, 72.75);
  EXPECT_DOUBLE_EQ(t.VIBS, 0.07);
  EXPECT_DOUBLE_EQ(t.VCBS, 0.65);
  EXPECT_DOUBLE_EQ(t.VNFTot, 105);
  // VNF and VSeg are left for the document level to fill.
  EXPECT_DOUBLE_EQ(t.VNF, 0);
  EXPECT_DOUBLE_EQ(t.VSeg, 0);
}

TEST(NFeItem, ReturnReference) {
  NFeItemPrepare item = simpleItem();
  const std::string key = "35260111222333000181550010000000011000000010";
  item.chave_dfe_referenciado = key;
  item.nitem_dfe_referenciado = 3;
  // The reference comes after </imposto> and is the last child of det.
  EXPECT_TRUE(has(itemXML(item, 1, "1", "55", "4").xml, "</imposto><DFeReferenciado><chaveAcesso>" + key +
                                                            "</chaveAcesso><nItem>3</nItem>"
                                                            "</DFeReferenciado></det>"));
  EXPECT_FALSE(has(itemXML(item, 1, "1", "55", "1").xml, "DFeReferenciado"));  // only for purpose 4

  struct Case {
    std::string key;
    std::int64_t nItem;
    std::string error;
  };
  // 990 is the highest sequence accepted, and 991 and 0 are refused. A key of another length fails
  // even with a valid sequence. "sem chave" has no digits and sequence 0, so nothing is checked
  // and nothing is written. The "<sem erro>" rows are the ones itemXML accepts.
  const Case cases[] = {
      {key, 991, "devolução: sequência do item na NF-e original (nItem) deve ficar entre 1 e 990"},
      {key, 0, "devolução: sequência do item na NF-e original (nItem) deve ficar entre 1 e 990"},
      {key, 990, "<sem erro>"},
      {"123", 1, "devolução: chave do DFe referenciado deve possuir 44 dígitos"},
      {"", 5, "devolução: chave do DFe referenciado deve possuir 44 dígitos"},
      {"sem chave", 0, "<sem erro>"},
  };
  for (const auto& c : cases) {
    item.chave_dfe_referenciado = c.key;
    item.nitem_dfe_referenciado = c.nItem;
    EXPECT_EQ(buildErrorOf([&] { itemXML(item, 1, "1", "55", "4"); }), c.error) << c.key << " " << c.nItem;
  }
}

TEST(NFeItem, RefusalsInOrder) {
  struct Case {
    std::function<void(NFeItemPrepare&)> change;
    std::string error;
  };
  // Each case breaks two fields, and the expected message names the one checked first: description
  // before NCM, NCM before CFOP, CFOP before quantity, and the ICMS group before PIS.
  const Case cases[] = {
      {[](NFeItemPrepare& i) {
         i.descricao = " \t";
         i.ncm = "";
       },
       "descrição não informada"},
      {[](NFeItemPrepare& i) {
         i.ncm = "0901210";
         i.cfop = "";
       },
       "NCM deve possuir 8 dígitos"},
      {[](NFeItemPrepare& i) {
         i.cfop = "51020";
         i.quantidade = 0;
       },
       "CFOP deve possuir 4 dígitos"},
      {[](NFeItemPrepare& i) { i.quantidade = 0; }, "quantidade/valor unitário inválidos"},
      {[](NFeItemPrepare& i) { i.valor_unitario = -0.01; }, "quantidade/valor unitário inválidos"},
      {[](NFeItemPrepare& i) {
         i.csosn = "101";
         i.cst_pis = "50";
       },
       "CSOSN \"101\" ainda não suportado no preparador 14.1.0; para o primeiro teste use 102/103/300/400 quando "
       "fiscalmente correto"},
      // A tax group failure comes before the return reference is examined.
      {[](NFeItemPrepare& i) {
         i.cst_cofins = "50";
         i.chave_dfe_referenciado = "1";
       },
       "CST COFINS \"50\" ainda não suportado"},
  };
  for (const auto& c : cases) {
    NFeItemPrepare item = simpleItem();
    c.change(item);
    // Every case is built with purpose 4, so the return reference would be examined if the tax
    // groups passed.
    EXPECT_EQ(buildErrorOf([&] { itemXML(item, 1, "1", "65", "4"); }), c.error);
  }
}
