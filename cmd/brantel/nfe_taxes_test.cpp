// ICMS, IPI, PIS, COFINS, DIFAL and IBS/CBS groups of one item.
#include <gtest/gtest.h>

#include <functional>

#include "nfe_format.h"
#include "nfe_test_support.h"
#include "nfe_taxes.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;

// Regime texts "1", "2" and "4" take the CSOSN branch, while "3", " 1" and "" take the CST branch.
// CSOSN 102 and 400 both expect the ICMSSN102 element carrying their own code.
TEST(NFeTaxes, IcmsGroups) {
  // crt is the regime text; vbc and vicms are the expected base and amount of the group.
  struct Case {
    std::string crt, csosn, cst, origem;
    double rate, base;
    std::string xml;
    double vbc, vicms;
  };
  // In the ICMS00 case a base of 100 at 18% gives vICMS 18.00. The rate of -5 is expected to be
  // written as 0.0000 with a zero amount. CST "0" is expected as "00", and the dotted CSOSN "1.02"
  // as 102.
  const Case cases[] = {
      {"1", "102", "", "", 0, 50, "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102>", 0, 0},
      {"2", "1.02", "", "12", 0, 50, "<ICMSSN102><orig>2</orig><CSOSN>102</CSOSN></ICMSSN102>", 0, 0},
      {"4", "400", "", "1", 0, 50, "<ICMSSN102><orig>1</orig><CSOSN>400</CSOSN></ICMSSN102>", 0, 0},
      {"1", "500", "", "", 0, 50, "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN></ICMSSN500>", 0, 0},
      {"3", "", "0", "", 18, 100,
       "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>100.00</vBC><pICMS>18.0000</pICMS>"
       "<vICMS>18.00</vICMS></ICMS00>",
       100, 18},
      {"3", "", "41", "", 18, 100, "<ICMS40><orig>0</orig><CST>41</CST></ICMS40>", 0, 0},
      // A padded regime text takes the CST branch.
      {" 1", "102", "50", "", 0, 10, "<ICMS40><orig>0</orig><CST>50</CST></ICMS40>", 0, 0},
      {"", "", "00", "", -5, 10,
       "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>10.00</vBC><pICMS>0.0000</pICMS>"
       "<vICMS>0.00</vICMS></ICMS00>",
       10, 0},
  };
  // A fresh item per case keeps one case's codes from leaking into the next.
  for (const auto& c : cases) {
    NFeItemPrepare item;
    item.csosn = c.csosn;
    item.cst_icms = c.cst;
    item.origem = c.origem;
    item.aliquota_icms = c.rate;
    IcmsGroup g = icmsXML(c.crt, c.base, item);
    EXPECT_EQ(g.xml, c.xml);
    EXPECT_DOUBLE_EQ(g.base, c.vbc);
    EXPECT_DOUBLE_EQ(g.amount, c.vicms);
  }
  // The refusal checks below share one item, so each step builds on the previous one's fields.
  NFeItemPrepare item;
  item.csosn = "101";
  EXPECT_EQ(buildErrorOf([&] { icmsXML("1", 1, item); }),
            "CSOSN \"101\" ainda não suportado no preparador 14.1.0; para o primeiro teste use 102/103/300/400 "
            "quando fiscalmente correto");
  item.csosn = "";
  // Only the first 9 characters, `CSOSN "" `, are compared, so the rest of the text is free.
  EXPECT_EQ(buildErrorOf([&] { icmsXML("4", 1, item); }).substr(0, 9), "CSOSN \"\" ");
  // csosn is still empty here, which shows that regime 3 reports the CST code and ignores the
  // CSOSN.
  item.cst_icms = "60";
  EXPECT_EQ(buildErrorOf([&] { icmsXML("3", 1, item); }), "CST ICMS \"60\" ainda não suportado no preparador 14.1.0");
}

// The same CST and rate feed both PIS and COFINS, and each case's COFINS expectation is derived
// from its PIS one.
TEST(NFeTaxes, PisAndCofinsGroups) {
  struct Case {
    std::string cst;
    double rate, base;
    std::string pis;  // expected PIS group, or the refusal
    double amount;
  };
  // CST "1" and "4" are expected padded to two digits. 1.65% of 10 is 0.165 and is expected as
  // 0.17 both in the text and in the amount. A negative rate is expected as 0.0000.
  const Case cases[] = {
      {"1", 1.65, 10, "<PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>1.6500</pPIS><vPIS>0.17</vPIS></PISAliq>", 0.17},
      {"02", 7.6, 10, "<PISAliq><CST>02</CST><vBC>10.00</vBC><pPIS>7.6000</pPIS><vPIS>0.76</vPIS></PISAliq>", 0.76},
      {"07", 1.65, 10, "<PISNT><CST>07</CST></PISNT>", 0},
      {"4", 1.65, 10, "<PISNT><CST>04</CST></PISNT>", 0},
      {"49", 1.65, 10, "<PISOutr><CST>49</CST><vBC>10.00</vBC><pPIS>1.6500</pPIS><vPIS>0.17</vPIS></PISOutr>", 0.17},
      {"99", -1, 10, "<PISOutr><CST>99</CST><vBC>10.00</vBC><pPIS>0.0000</pPIS><vPIS>0.00</vPIS></PISOutr>", 0},
      {"03", 1, 10, "CST PIS \"03\" ainda não suportado", 0},
      {"50", 1, 10, "CST PIS \"50\" ainda não suportado", 0},
      {"70", 1, 10, "CST PIS \"70\" ainda não suportado", 0},
      {"", 1, 10, "CST PIS \"\" ainda não suportado", 0},
      {"100", 1, 10, "CST PIS \"100\" ainda não suportado", 0},
  };
  for (const auto& c : cases) {
    NFeItemPrepare item;
    item.cst_pis = item.cst_cofins = c.cst;
    item.aliquota_pis = item.aliquota_cofins = c.rate;
    // A `pis` text that does not start with '<' marks a refusal case.
    if (c.pis.front() != '<') {
      EXPECT_EQ(buildErrorOf([&] { pisXML(c.base, item); }), c.pis);
      std::string cofins = c.pis;
      // Position 4 is just after "CST ", so the 3-letter "PIS" becomes "COFINS" in the expected
      // COFINS refusal.
      cofins.replace(4, 3, "COFINS");
      EXPECT_EQ(buildErrorOf([&] { cofinsXML(c.base, item); }), cofins);
      continue;
    }
    TaxGroup pis = pisXML(c.base, item);
    EXPECT_EQ(pis.xml, c.pis);
    EXPECT_DOUBLE_EQ(pis.amount, c.amount);
    std::string cofins = c.pis;
    // Every "PIS" is renamed, including those inside pPIS and vPIS, for example `<PISAliq>`
    // becomes `<COFINSAliq>`. The search resumes after the inserted text, and the outer loop runs
    // over a single pair.
    for (auto [from, to] : {std::pair<std::string, std::string>{"PIS", "COFINS"}}) {
      for (size_t p = cofins.find(from); p != std::string::npos; p = cofins.find(from, p + to.size()))
        cofins.replace(p, from.size(), to);
    }
    // COFINS is expected to mirror PIS in shape and amount for the same inputs.
    TaxGroup g = cofinsXML(c.base, item);
    EXPECT_EQ(g.xml, cofins);
    EXPECT_DOUBLE_EQ(g.amount, c.amount);
  }
}

// The base is fixed at 100, so a 10% rate gives vIPI 10.00. Unlike the other groups, the result is
// the whole IPI element.
TEST(NFeTaxes, IpiGroups) {
  struct Case {
    std::string cst, enq;
    double rate;
    std::string result;
    double amount;
  };
  // An empty enquadramento is expected to be written as cEnq 999. CST 53 gives IPINT with no
  // amount, and a code containing a hyphen is refused.
  const Case cases[] = {
      {"50", "", 10,
       "<IPI><cEnq>999</cEnq><IPITrib><CST>50</CST><vBC>100.00</vBC><pIPI>10.0000</pIPI>"
       "<vIPI>10.00</vIPI></IPITrib></IPI>",
       10},
      {"0", "12", 5,
       "<IPI><cEnq>12</cEnq><IPITrib><CST>00</CST><vBC>100.00</vBC><pIPI>5.0000</pIPI>"
       "<vIPI>5.00</vIPI></IPITrib></IPI>",
       5},
      {"53", "301", 10, "<IPI><cEnq>301</cEnq><IPINT><CST>53</CST></IPINT></IPI>", 0},
      {"60", "", 10, "CST IPI \"60\" ainda não suportado", 0},
      {"50", "12-34", 10, "cEnq IPI inválido \"12-34\"", 0},
  };
  for (const auto& c : cases) {
    NFeItemPrepare item;
    item.cst_ipi = c.cst;
    item.codigo_enquadramento_ipi = c.enq;
    item.aliquota_ipi = c.rate;
    // A result that does not start with '<' is a refusal text.
    if (c.result.front() != '<') {
      EXPECT_EQ(buildErrorOf([&] { ipiXML(100, item); }), c.result);
      continue;
    }
    TaxGroup g = ipiXML(100, item);
    EXPECT_EQ(g.xml, c.result);
    EXPECT_DOUBLE_EQ(g.amount, c.amount);
  }
}

// The last case expects the UTF-8 text "ção" to pass through unchanged while a lone 0xFF byte
// becomes a lower-case \xff.
TEST(NFeTaxes, QuotedCodes) {
  EXPECT_EQ(quoteText(""), "\"\"");
  EXPECT_EQ(quoteText("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(quoteText("ção\xFF"), "\"ção\\xff\"");
}

// With a base of 100, FCP is 100 × 2% = 2.00, the destination's share is 100 × (18 − 12)% = 6.00,
// and the sender's share stays 0.
TEST(NFeTaxes, DifalGroup) {
  NFeItemPrepare item;
  item.aplicar_difal = true;
  item.aliquota_icms_interestadual = 12;
  item.aliquota_icms_interna_destino = 18;
  item.aliquota_fcp_destino = 2;
  DifalGroup g = difalXML(100, item);
  EXPECT_EQ(g.xml,
            "<ICMSUFDest><vBCUFDest>100.00</vBCUFDest><vBCFCPUFDest>100.00</vBCFCPUFDest>"
            "<pFCPUFDest>2.0000</pFCPUFDest><pICMSUFDest>18.0000</pICMSUFDest><pICMSInter>12.00</pICMSInter>"
            "<pICMSInterPart>100.0000</pICMSInterPart><vFCPUFDest>2.00</vFCPUFDest>"
            "<vICMSUFDest>6.00</vICMSUFDest><vICMSUFRemet>0.00</vICMSUFRemet></ICMSUFDest>");
  EXPECT_DOUBLE_EQ(g.fcp, 2);
  EXPECT_DOUBLE_EQ(g.destination, 6);
  EXPECT_DOUBLE_EQ(g.sender, 0);

  // The three FCP elements are omitted when the rate is not positive.
  item.aliquota_fcp_destino = -1;  // taken as zero: the three FCP elements are left out
  g = difalXML(100, item);
  EXPECT_EQ(g.xml,
            "<ICMSUFDest><vBCUFDest>100.00</vBCUFDest><pICMSUFDest>18.0000</pICMSUFDest>"
            "<pICMSInter>12.00</pICMSInter><pICMSInterPart>100.0000</pICMSInterPart>"
            "<vICMSUFDest>6.00</vICMSUFDest><vICMSUFRemet>0.00</vICMSUFRemet></ICMSUFDest>");
  EXPECT_DOUBLE_EQ(g.fcp, 0);

  // aliquota_fcp_destino is still -1 here, so only the interstate/internal difference is
  // exercised.
  item.aliquota_icms_interna_destino = 7;  // below the interstate rate: nothing for the destination
  EXPECT_DOUBLE_EQ(difalXML(100, item).destination, 0);

  struct Bad {
    double inter, internal, fcp;
    std::string error;
  };
  // The -4 case reports 0.0000%, so a negative interstate rate is taken as zero before it is
  // checked and quoted.
  const Bad bad[] = {
      {4.5, 18, 0, "DIFAL: alíquota interestadual deve ser 4%, 7% ou 12%; recebido 4.5000%"},
      {-4, 18, 0, "DIFAL: alíquota interestadual deve ser 4%, 7% ou 12%; recebido 0.0000%"},
      {4, 0, 0, "DIFAL: alíquota interna da UF de destino inválida: 0.0000%"},
      {7, 100.5, 0, "DIFAL: alíquota interna da UF de destino inválida: 100.5000%"},
      {7, 18, 101, "DIFAL: alíquota FCP da UF de destino inválida: 101.0000%"},
  };
  // The same item is reused, so each bad case overwrites all three rates.
  for (const auto& b : bad) {
    item.aliquota_icms_interestadual = b.inter;
    item.aliquota_icms_interna_destino = b.internal;
    item.aliquota_fcp_destino = b.fcp;
    EXPECT_EQ(buildErrorOf([&] { difalXML(100, item); }), b.error);
  }
  // The rates left by the last bad case, including FCP 101, stay set, which shows they are not
  // validated when DIFAL is off.
  item.aplicar_difal = false;  // rates are not even looked at
  g = difalXML(100, item);
  EXPECT_EQ(g.xml, "");
  EXPECT_DOUBLE_EQ(g.destination, 0);
}

// The base is 100 − 18 − 1.65 − 7.60 = 72.75. IBS UF is 72.75 × 0.10% = 0.07275, giving 0.07, and
// CBS is 72.75 × 0.90% = 0.65475, giving 0.65. Empty CST and cClassTrib are expected to be written
// as 000 and 000001.
TEST(NFeTaxes, IbsCbsGroup) {
  NFeItemPrepare item;
  item.aliquota_ibs_uf = 0.10;
  item.aliquota_cbs = 0.90;
  IbsCbsGroup g = ibscbsXML(100, 18, 1.65, 7.60, item);
  EXPECT_EQ(g.xml,
            "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS><vBC>72.75</vBC>"
            "<gIBSUF><pIBSUF>0.1000</pIBSUF><vIBSUF>0.07</vIBSUF></gIBSUF>"
            "<gIBSMun><pIBSMun>0.0000</pIBSMun><vIBSMun>0.00</vIBSMun></gIBSMun><vIBS>0.07</vIBS>"
            "<gCBS><pCBS>0.9000</pCBS><vCBS>0.65</vCBS></gCBS></gIBSCBS></IBSCBS>");
  EXPECT_TRUE(g.totals.HasIBSCBS);
  EXPECT_DOUBLE_EQ(g.totals.VBCIBSCBS, 72.75);
  EXPECT_DOUBLE_EQ(g.totals.VIBSUF, 0.07);
  EXPECT_DOUBLE_EQ(g.totals.VIBSMun, 0);
  EXPECT_DOUBLE_EQ(g.totals.VIBS, 0.07);
  EXPECT_DOUBLE_EQ(g.totals.VCBS, 0.65);
  // Only the IBS/CBS fields of the totals are filled; VProd stays zero.
  EXPECT_DOUBLE_EQ(g.totals.VProd, 0);

  // The dotted cClassTrib "000.001" is accepted as well.
  item.aliquota_ibs_uf = 0.1000001;  // within the tolerance
  item.cst_ibs_cbs = "000";
  item.cclass_trib_ibs_cbs = "000.001";
  EXPECT_NO_THROW(ibscbsXML(10, 0, 0, 0, item));
  // A base of 10 minus ICMS of 20 would be -10, and is expected as 0.
  EXPECT_DOUBLE_EQ(ibscbsXML(10, 20, 0, 0, item).totals.VBCIBSCBS, 0);  // never negative

  struct Bad {
    std::string cst, cclass;
    double uf, mun, cbs;
    std::string error;
  };
  // The CST 200 message names cClassTrib 000001 even though cclass is empty, and a negative rate
  // is refused before the profile check.
  const Bad bad[] = {
      {"200", "", 0.1, 0, 0.9,
       "IBS/CBS: combinação CST 200 + cClassTrib 000001 ainda não suportada; o perfil seguro deste bloco aceita "
       "somente CST 000 + cClassTrib 000001"},
      {"", "", -0.1, 0, 0.9, "IBS/CBS: alíquotas não podem ser negativas"},
      {"", "", 0.11, 0, 0.9,
       "RTC 2026: o perfil suportado exige pIBSUF=0,10%, pIBSMun=0,00% e pCBS=0,90%; recebido 0.1100% / 0.0000% / "
       "0.9000%"},
  };
  // The item is reused across cases, so all five fields are set on each pass.
  for (const auto& b : bad) {
    item.cst_ibs_cbs = b.cst;
    item.cclass_trib_ibs_cbs = b.cclass;
    item.aliquota_ibs_uf = b.uf;
    item.aliquota_ibs_mun = b.mun;
    item.aliquota_cbs = b.cbs;
    EXPECT_EQ(buildErrorOf([&] { ibscbsXML(100, 0, 0, 0, item); }), b.error);
  }
}
