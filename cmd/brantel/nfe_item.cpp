/*
 * Turns one prepared item into its det element and its share of the document totals. itemXML first
 * refuses bad item data, then derives the gross value, discount, cent-rounded freight and
 * surcharge shares, and the tax base. It writes prod in schema order and passes the tax base to
 * the ICMS, IPI, PIS, COFINS, DIFAL and, for regime "3" only, IBS/CBS builders. It closes with
 * vItem and the return reference. normalizeGTIN decides what both GTIN fields carry, and its
 * warnings, like the IPI one, are collected per item under the description.
 */
#include "nfe_item.h"

#include <algorithm>

#include "nfe_apportion.h"
#include "nfe_format.h"
#include "nfe_taxes.h"

namespace brantel {
namespace {

const char* const kNoGtin = "SEM GTIN";

// The description is trimmed but not escaped, since warnings are not written into the XML here.
std::string itemWarning(int nItem, const NFeItemPrepare& item, const std::string& text) {
  return "Item " + std::to_string(nItem) + " (" + text::trim(item.descricao) + "): " + text;
}

}  // namespace

GtinResult normalizeGTIN(std::string_view gtin) {
  std::string text = text::trim(gtin);
  // Blank input, or "SEM GTIN" in any letter case, is the normal absence and carries no warning.
  if (text.empty() || text::toUpper(text) == kNoGtin) return {kNoGtin, ""};
  std::string digits = text::digitsOnly(text);
  size_t n = digits.size();
  // Separators were dropped first, so "789-1000-31550-7" counts as 13 digits. Only sizes 8, 12, 13
  // and 14 pass.
  if (n != 8 && n != 12 && n != 13 && n != 14)
    return {kNoGtin, "GTIN/EAN informado possui tamanho inválido e foi enviado como SEM GTIN"};
  int sum = 0;
  int weight = 3;
  // Walks from the second-to-last digit leftward with weights 3, 1, 3, and so on; the
  // post-decrement skips the check digit itself. For 96385074 the sum is 7·3 + 0 + 5·3 + 8 + 3·3 +
  // 6 + 9·3 = 86.
  for (size_t i = n - 1; i-- > 0;) {
    sum += (digits[i] - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  // The outer % 10 turns a sum ending in 0 into check 0 instead of 10. For a sum of 86 the check
  // is 4, which matches the last digit.
  int check = (10 - sum % 10) % 10;
  if (check != digits[n - 1] - '0')
    return {kNoGtin, "GTIN/EAN informado possui dígito verificador inválido e foi enviado como SEM GTIN"};
  return {digits, ""};
}

ItemXMLResult itemXML(const NFeItemPrepare& item, int nItem, std::string_view crt, std::string_view modelo,
                      std::string_view finNFe) {
  // The checks run in this order, so only the first failure is reported.
  if (text::trim(item.descricao).empty()) throw BuildError("descrição não informada");
  std::string ncm = text::digitsOnly(item.ncm);
  if (ncm.size() != 8) throw BuildError("NCM deve possuir 8 dígitos");
  std::string cfop = text::digitsOnly(item.cfop);
  if (cfop.size() != 4) throw BuildError("CFOP deve possuir 4 dígitos");
  // Writing !(q > 0) also refuses a NaN quantity.
  if (!(item.quantidade > 0) || item.valor_unitario < 0) throw BuildError("quantidade/valor unitário inválidos");

  const double gross = itemGrossValue(item);
  // Freight and surcharge are rounded to cents before use, but the discount is not. The tax base
  // never drops below zero, so a discount above the gross value leaves it at 0.
  const double discount = std::max(0.0, item.desconto);
  const double freight = std::max(0.0, roundCents(item.FreteRateado));
  const double surcharge = std::max(0.0, roundCents(item.AcrescimoRateado));
  const double taxBase = std::max(0.0, gross - discount + freight + surcharge);

  // The product code falls back from codigo to referencia, then to the item number.
  std::string code = text::trim(item.codigo);
  if (code.empty()) code = text::trim(item.referencia);
  if (code.empty()) code = std::to_string(nItem);
  std::string unit = text::toUpper(text::trim(item.unidade));
  if (unit.empty()) unit = "UN";

  ItemXMLResult out;
  GtinResult gtin = normalizeGTIN(item.gtin);
  if (!gtin.warning.empty()) out.warnings.push_back(itemWarning(nItem, item, gtin.warning));

  std::string x = "<det nItem=\"" + std::to_string(nItem) + "\"><prod>";
  x += textTag("cProd", code) + textTag("cEAN", gtin.gtin) + textTag("xProd", item.descricao) + textTag("NCM", ncm);
  std::string cest = text::digitsOnly(item.cest);
  // A CEST of any other length is left out without a warning.
  if (cest.size() == 7) x += textTag("CEST", cest);
  if (!text::trim(item.codigo_beneficio_fiscal).empty()) x += textTag("cBenef", item.codigo_beneficio_fiscal);
  x += textTag("CFOP", cfop) + textTag("uCom", unit) + qtyTag("qCom", item.quantidade) +
       priceTag("vUnCom", item.valor_unitario) + moneyTag("vProd", gross);
  x += textTag("cEANTrib", gtin.gtin) + textTag("uTrib", unit) + qtyTag("qTrib", item.quantidade) +
       priceTag("vUnTrib", item.valor_unitario);
  // These optional amounts appear only when positive, and in the order the schema requires.
  if (freight > 0) x += moneyTag("vFrete", freight);
  if (discount > 0) x += moneyTag("vDesc", discount);
  if (surcharge > 0) x += moneyTag("vOutro", surcharge);
  x += "<indTot>1</indTot></prod><imposto>";

  IcmsGroup icms = icmsXML(crt, taxBase, item);
  x += "<ICMS>" + icms.xml + "</ICMS>";

  TaxGroup ipi;
  // The model is trimmed, so " 65 " counts as 65. There the IPI group is never written, and a
  // warning is raised only when IPI data was given. On other models the group is written only with
  // a non-blank IPI CST; otherwise ipi keeps amount zero.
  if (text::trim(modelo) == "65") {
    if (!text::trim(item.cst_ipi).empty() || item.aliquota_ipi > 0)
      out.warnings.push_back(
          itemWarning(nItem, item, "grupo IPI omitido na NFC-e (modelo 65) conforme regra O01-10 / cStat 742"));
  } else if (!text::trim(item.cst_ipi).empty()) {
    ipi = ipiXML(taxBase, item);
    x += ipi.xml;
  }

  TaxGroup pis = pisXML(taxBase, item);
  x += "<PIS>" + pis.xml + "</PIS>";
  TaxGroup cofins = cofinsXML(taxBase, item);
  x += "<COFINS>" + cofins.xml + "</COFINS>";

  DifalGroup difal = difalXML(taxBase, item);
  x += difal.xml;

  // t aliases out.totals. The IBS/CBS totals must be assigned before the fields set below, or the
  // assignment would wipe them; the IBS/CBS fields that are not overwritten below stay as
  // assigned.
  nfeTotals& t = out.totals;
  const bool withIbsCbs = text::trim(crt) == "3";
  if (withIbsCbs) {
    IbsCbsGroup ibscbs = ibscbsXML(taxBase, icms.amount, pis.amount, cofins.amount, item);
    x += ibscbs.xml;
    t = ibscbs.totals;
  }
  x += "</imposto>";
  if (withIbsCbs) {
    // vItem is gross minus discount plus IPI, each rounded; freight and surcharge do not enter it.
    // It follows </imposto> and exists only together with IBS/CBS.
    t.VNFTot = roundCents(roundCents(gross) - roundCents(discount) + ipi.amount);
    x += moneyTag("vItem", t.VNFTot);
  }

  // finNFe is compared untrimmed. Under purpose 4, giving either key digits or an item number
  // requires both to be valid; giving neither adds no reference.
  bool isReturn = finNFe == "4";
  std::string key = text::digitsOnly(item.chave_dfe_referenciado);
  if (isReturn && (!key.empty() || item.nitem_dfe_referenciado >= 1)) {
    if (key.size() != 44) throw BuildError("devolução: chave do DFe referenciado deve possuir 44 dígitos");
    if (item.nitem_dfe_referenciado < 1 || item.nitem_dfe_referenciado > 990)
      throw BuildError("devolução: sequência do item na NF-e original (nItem) deve ficar entre 1 e 990");
    x += "<DFeReferenciado>" + textTag("chaveAcesso", key) +
         textTag("nItem", std::to_string(item.nitem_dfe_referenciado)) + "</DFeReferenciado>";
  }
  x += "</det>";

  // The item's totals are the values as written (to the cent), so that every document
  // total is the sum of what the items show.
  t.VBC = roundCents(icms.base);
  t.VICMS = icms.amount;
  t.VProd = roundCents(gross);
  t.VDesc = roundCents(discount);
  t.VFrete = freight;
  t.VOutro = surcharge;
  t.VIPI = ipi.amount;
  t.VPIS = pis.amount;
  t.VCOFINS = cofins.amount;
  t.VFCPUFDest = difal.fcp;
  t.VICMSUFDest = difal.destination;
  t.VICMSUFRemet = difal.sender;
  out.xml = std::move(x);
  return out;
}

}  // namespace brantel
