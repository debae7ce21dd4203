// The det elements that itemXML writes, checked against the official NF-e schema inside
// a minimal document. The schema files are read only by this test: from NFE_SCHEMA_DIR,
// else from the shared test copy; without them (or without xmllint) the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "nfe_item.h"
#include "testkit/testkit.h"

using namespace brantel;
namespace fs = std::filesystem;

namespace {

// Where the official schema files are found, as the testkit resolves it.
fs::path schemaDir() { return velmora::testkit::officialSchemaDir(); }

// A document with every required group but the items, and a placeholder signature.
std::string documentWith(const std::string& dets) {
  // Everything around the items is fixed. ICMSTot and payment carry zeros, which schema checking
  // accepts because it checks structure and types, not sums. The Id carries the same 44-digit key
  // that the normal item references below.
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe35260111222333000181550010000000011000000010" versao="4.00"><ide><cUF>35</cUF><cNF>00000001</cNF><natOp>VENDA</natOp><mod>55</mod><serie>1</serie><nNF>1</nNF><dhEmi>2026-01-05T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi><verProc>Velmora-16.9.10.30</verProc></ide><emit><CNPJ>11222333000181</CNPJ><xNome>Mercado</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01310100</CEP></enderEmit><IE>110042490114</IE><CRT>1</CRT></emit>)" +
         dets +
         R"(<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>0.00</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>0.00</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>0.00</vPag></detPag></pag></infNFe><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/><Reference URI="#NFe35260111222333000181550010000000011000000010"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue></Reference></SignedInfo><SignatureValue>AAAA</SignatureValue><KeyInfo><X509Data><X509Certificate>AAAA</X509Certificate></X509Data></KeyInfo></Signature></NFe>)";
}

// Every item gets a description with < and & to exercise escaping, valid NCM and CFOP, and a unit
// price with ten decimals, the most priceTag writes.
NFeItemPrepare baseItem(const std::string& code) {
  NFeItemPrepare i;
  i.codigo = code;
  i.descricao = "Produto <" + code + "> & cia";
  i.ncm = "22021000";
  i.cfop = "5102";
  i.quantidade = 3;
  i.valor_unitario = 3.3333333333;
  return i;
}

}  // namespace

TEST(NFeItemSchema, ItemsValidateAgainstTheOfficialLayout) {
  const fs::path xsd = schemaDir() / "nfe_v4.00.xsd";
  const fs::path xmllint = "/usr/bin/xmllint";
  // Both the schema and xmllint at this fixed path must exist, and the test asserts that they do.
  ASSERT_TRUE(fs::exists(xsd) && fs::exists(xmllint)) << "schema files or xmllint missing: " << xsd;

  // Simples Nacional NFC-e item: GTIN, CEST, benefit code, discount and surcharge.
  NFeItemPrepare sn = baseItem("1");
  // Fills every optional prod element: a GTIN with a valid check digit, a 7-digit CEST, a benefit
  // code, a lower-case unit that becomes KG, a discount and a surcharge.
  sn.gtin = "7891000315507";
  sn.cest = "0300700";
  sn.codigo_beneficio_fiscal = "SP000001";
  sn.unidade = "kg";
  sn.desconto = 0.5;
  sn.AcrescimoRateado = 0.25;
  // CSOSN 500 exercises a different Simples Nacional ICMS group from the 102 used by the unit
  // tests.
  sn.csosn = "500";
  sn.cst_pis = "01";
  sn.aliquota_pis = 0.65;
  sn.cst_cofins = "99";
  sn.aliquota_cofins = 3;

  // Normal regime: ICMS 00, IPI, DIFAL with FCP, IBS/CBS, freight and a return reference.
  NFeItemPrepare normal = baseItem("2");
  // As the unit tests show, total sets the gross value instead of quantity times price.
  normal.total = 100;
  normal.FreteRateado = 1.5;
  normal.cst_icms = "00";
  normal.aliquota_icms = 12;
  normal.cst_ipi = "50";
  normal.aliquota_ipi = 5;
  normal.codigo_enquadramento_ipi = "999";
  normal.cst_pis = "02";
  normal.aliquota_pis = 1.65;
  normal.cst_cofins = "01";
  normal.aliquota_cofins = 7.6;
  normal.aplicar_difal = true;
  normal.aliquota_icms_interestadual = 12;
  normal.aliquota_icms_interna_destino = 18;
  normal.aliquota_fcp_destino = 2;
  normal.aliquota_ibs_uf = 0.1;
  normal.aliquota_cbs = 0.9;
  // Reuses the header's key so that the reference holds a well-formed 44-digit key. It is written
  // only because this item is built with purpose 4.
  normal.chave_dfe_referenciado = "35260111222333000181550010000000011000000010";
  normal.nitem_dfe_referenciado = 4;

  // Exempt groups: ICMS 40, IPI not taxed, PIS/COFINS not taxed, DIFAL without FCP.
  NFeItemPrepare exempt = baseItem("3");
  // CST 41 with DIFAL but no FCP rate, plus IPI 53 on model 55, puts the groups without amounts
  // through the schema.
  exempt.cst_icms = "41";
  exempt.cst_ipi = "53";
  exempt.cst_pis = "06";
  exempt.cst_cofins = "08";
  exempt.aplicar_difal = true;
  exempt.aliquota_icms_interestadual = 4;
  exempt.aliquota_icms_interna_destino = 17;
  exempt.aliquota_ibs_uf = 0.1;
  exempt.aliquota_cbs = 0.9;

  // Regimes "1", "3", "3", models 65, 55, 55 and purposes 1, 4, 1. Only the last two items get
  // IBS/CBS and vItem, and only the second gets DFeReferenciado. The schema does not compare an
  // item's model with the mod in ide.
  std::string dets = itemXML(sn, 1, "1", "65", "1").xml + itemXML(normal, 2, "3", "55", "4").xml +
                     itemXML(exempt, 3, "3", "55", "1").xml;
  velmora::testkit::TempDir dir;
  velmora::testkit::writeFile(dir / "nfe.xml", documentWith(dets));
  // --nonet keeps xmllint from loading anything over the network. Exit code 0 means the document
  // validated; otherwise its stderr explains the failure.
  velmora::testkit::ProcessResult r = velmora::testkit::runProcess(
      xmllint, {"--noout", "--nonet", "--schema", xsd.string(), (dir / "nfe.xml").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}
