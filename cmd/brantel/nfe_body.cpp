/*
 * Assembles the body of an NF-e (modelo 55) or NFC-e (modelo 65) from the request: ide, issuer,
 * optional recipient and delivery, items, totals, transport and billing, payments and additional
 * information, collecting warnings along the way. Money is prepared before any item is written:
 * the document discount is spread first, then a non-zero freight or NFC-e surcharge is split in
 * cents over the discounted copies. The item totals are summed and checked against the requested
 * freight, surcharge and grand total, and a mismatch throws BuildError. The vNF computed there
 * feeds billing and payments.
 */
#include "nfe_body.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "endpoints.h"
#include "nfe_apportion.h"
#include "nfe_item.h"
#include "nfe_parties.h"
#include "nfe_payments.h"
#include "nfe_transport.h"

namespace brantel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Expects digits only; the caller checks each character first.
int number(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// The series number without leading zeros ("001" -> "1").
std::string seriesNumber(std::string_view serie) {
  // Non-digits are dropped and leading zeros stripped: "001" gives "1", and an all-zero or
  // digitless series gives "0".
  std::string digits = text::digitsOnly(serie);
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// `idDest`: 2 when the destination state differs from the issuer's, else 1.
std::string destinationIndicator(const PrepareNFeRequest& r) {
  // The explicit fiscal destination state wins over the recipient's address; with neither, the
  // operation counts as internal.
  std::string destination = text::toUpper(text::trim(r.uf_destino_fiscal));
  if (destination.empty()) destination = text::toUpper(text::trim(r.destinatario.endereco.uf));
  if (destination.empty()) return "1";
  return destination != text::toUpper(text::trim(r.emitente.endereco.uf)) ? "2" : "1";
}

std::string presenceIndicator(std::string_view value) {
  const std::string v = text::trim(value);
  for (const char* allowed : {"0", "1", "2", "3", "4", "5", "9"})
    if (v == allowed) return v;
  return "1";
}

std::string ideXML(const PrepareNFeRequest& r, const NFeBodyInput& in, const std::string& finNFe) {
  const bool nfce = r.modelo == "65";
  std::string natOp = text::trim(r.natureza_operacao);
  if (natOp.empty()) natOp = "VENDA";
  const std::string tipoDocumento = text::trim(r.tipo_documento);
  // An NFC-e is always outgoing; an NF-e is incoming for "ENTRADA" in any letter case or for "0".
  const bool entry = !nfce && (text::toUpper(tipoDocumento) == "ENTRADA" || tipoDocumento == "0");

  std::string out = "<ide>";
  out += textTag("cUF", in.cUF);
  out += textTag("cNF", in.cNF);
  out += textTag("natOp", natOp);
  out += textTag("mod", r.modelo);
  out += textTag("serie", seriesNumber(r.serie));
  out += textTag("nNF", std::to_string(r.numero));
  // TDateTimeUTC takes only a numeric offset: a UTC emission is written "+00:00", never "Z".
  out += textTag("dhEmi", formatRfc3339(in.emission, false));
  out += textTag("tpNF", entry ? "0" : "1");
  out += textTag("idDest", destinationIndicator(r));
  out += textTag("cMunFG", in.cMunFG);
  out += textTag("tpImp", nfce ? "4" : "1");
  out += textTag("tpEmis", r.tipo_emissao);
  out += textTag("cDV", in.cDV);
  out += textTag("tpAmb", tpAmb(r.ambiente));
  out += textTag("finNFe", finNFe);
  // An NFC-e always marks a final consumer, whatever consumidor_final says.
  out += textTag("indFinal", r.consumidor_final || nfce ? "1" : "0");
  out += textTag("indPres", presenceIndicator(r.indicador_presenca));
  out += textTag("procEmi", "0");
  out += textTag("verProc", processVersion());
  // The contingency time and reason appear only for tipo_emissao "9" and are written as given.
  if (r.tipo_emissao == "9") {
    out += textTag("dhCont", r.data_contingencia);
    out += textTag("xJust", r.justificativa_contingencia);
  }
  out += "</ide>";
  return out;
}

std::string totalXML(const nfeTotals& t) {
  std::string out = "<total><ICMSTot>";
  out += moneyTag("vBC", t.VBC);
  out += moneyTag("vICMS", t.VICMS);
  out += moneyTag("vICMSDeson", 0);
  // The interstate-sharing trio is written only when at least one of its values is positive.
  if (t.VFCPUFDest > 0 || t.VICMSUFDest > 0 || t.VICMSUFRemet > 0) {
    out += moneyTag("vFCPUFDest", t.VFCPUFDest);
    out += moneyTag("vICMSUFDest", t.VICMSUFDest);
    out += moneyTag("vICMSUFRemet", t.VICMSUFRemet);
  }
  // These fields are always written as zero here.
  for (const char* zero : {"vFCP", "vBCST", "vST", "vFCPST", "vFCPSTRet"}) out += moneyTag(zero, 0);
  out += moneyTag("vProd", t.VProd);
  out += moneyTag("vFrete", t.VFrete);
  out += moneyTag("vSeg", t.VSeg);
  out += moneyTag("vDesc", t.VDesc);
  out += moneyTag("vII", 0);
  out += moneyTag("vIPI", t.VIPI);
  out += moneyTag("vIPIDevol", 0);
  out += moneyTag("vPIS", t.VPIS);
  out += moneyTag("vCOFINS", t.VCOFINS);
  out += moneyTag("vOutro", t.VOutro);
  out += moneyTag("vNF", t.VNF);
  out += moneyTag("vTotTrib", 0);
  out += "</ICMSTot>";
  // The IBS/CBS block and vNFTot are written only when the totals carry HasIBSCBS.
  if (t.HasIBSCBS) {
    const std::string deferredAndReturned = moneyTag("vDif", 0) + moneyTag("vDevTrib", 0);
    const std::string presumedCredits = moneyTag("vCredPres", 0) + moneyTag("vCredPresCondSus", 0);
    out += "<IBSCBSTot>";
    out += moneyTag("vBCIBSCBS", t.VBCIBSCBS);
    out += "<gIBS><gIBSUF>" + deferredAndReturned + moneyTag("vIBSUF", t.VIBSUF) + "</gIBSUF>";
    out += "<gIBSMun>" + deferredAndReturned + moneyTag("vIBSMun", t.VIBSMun) + "</gIBSMun>";
    out += moneyTag("vIBS", t.VIBS) + presumedCredits + "</gIBS>";
    out += "<gCBS>" + deferredAndReturned + moneyTag("vCBS", t.VCBS) + presumedCredits + "</gCBS>";
    out += "</IBSCBSTot>";
    out += moneyTag("vNFTot", t.VNFTot);
  }
  out += "</total>";
  return out;
}

// `cobr` with one `dup` per valid instalment, or the empty text when none is valid.
std::string billingXML(const PrepareNFeRequest& r, double vNF) {
  std::string instalments;
  int count = 0;
  for (const NFeDuplicate& d : r.duplicatas) {
    const std::string due = normalizeFiscalDate(d.vencimento);
    // Instalments with an invalid date or a value not above zero (NaN included) are skipped and
    // take no number.
    if (due.empty() || !(d.valor > 0)) continue;
    char nDup[16];
    // Valid instalments are numbered 001, 002 and so on, in request order.
    std::snprintf(nDup, sizeof nDup, "%03d", ++count);
    instalments += "<dup>" + textTag("nDup", nDup) + textTag("dVenc", due) + moneyTag("vDup", d.valor) + "</dup>";
  }
  if (count == 0) return {};
  char nFat[32];
  // The invoice number is the document number padded to nine digits: 123 gives 000000123.
  std::snprintf(nFat, sizeof nFat, "%09lld", static_cast<long long>(r.numero));
  // The bill carries vNF as both original and net value, with no discount.
  return "<cobr><fat>" + textTag("nFat", nFat) + moneyTag("vOrig", vNF) + moneyTag("vDesc", 0) + moneyTag("vLiq", vNF) +
         "</fat>" + instalments + "</cobr>";
}

bool hasRecipientDocument(const NFeParty& p) {
  return !text::digitsOnly(p.cnpj).empty() || !text::digitsOnly(p.cpf).empty();
}

}  // namespace

std::string processVersion() { return std::string("Velmora-") + kEngineVersion; }

std::string normalizeFiscalDate(std::string_view text) {
  const std::string t = text::trim(text);
  // Only the first ten characters are used, so any time after the date is dropped from the result.
  if (t.size() < 10) return {};
  const std::string d = t.substr(0, 10);
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(d[i])) return {};
  if (d[4] != '-' || d[7] != '-') return {};
  const int year = number(d.substr(0, 4)), month = number(d.substr(5, 2)), day = number(d.substr(8, 2));
  // Month must be 1 to 12 and day from 1 to the month's length; February has 29 days in years
  // divisible by 4 but not by 100, or divisible by 400.
  if (month < 1 || month > 12 || day < 1) return {};
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last ? d : std::string();
}

NFeBody nfeBodyXML(const PrepareNFeRequest& r, const NFeBodyInput& in) {
  const bool nfce = r.modelo == "65";
  const std::string finNFe = finalidadeCode(r.finalidade);
  NFeBody body;
  std::string& out = body.xml;

  out += ideXML(r, in, finNFe);
  out += partyEmitXML(r.emitente);
  // An NFC-e without any CNPJ or CPF digits gets no recipient block; an NF-e always gets one.
  if (!nfce || hasRecipientDocument(r.destinatario)) out += partyDestXML(r.ambiente, r.destinatario);
  if (!nfce && r.entrega.ativo) out += deliveryXML(r.entrega, r.destinatario);

  // The discount is spread first, so freight and surcharge are split over copies that already
  // carry their discounts.
  DiscountApportioning discounted = prepareItemsWithGlobalDiscount(r.itens, r.valores.desconto);
  std::vector<NFeItemPrepare> items = std::move(discounted.items);
  body.warnings = std::move(discounted.warnings);

  const std::string& crt = r.emitente.crt;  // compared untrimmed, as the profile was validated
  const bool simplesProfile = crt == "1" || crt == "4";
  if (r.valores.frete != 0) {
    const bool modeWithFreight = r.modalidade_frete == "0" || r.modalidade_frete == "3";
    // Freight is accepted only for modelo 55, CRT 1 or 4 and modalidade 0 or 3; a negative freight
    // passes this check and is then refused by the splitter.
    if (r.modelo != "55" || !simplesProfile || !modeWithFreight)
      throw BuildError("frete exige NF-e 55, CRT 1/4 e modalidade 0 ou 3 revisada");
    items = prepareItemsWithGlobalFreight(items, r.valores.frete);
  }
  if (nfce && r.valores.outros != 0) {
    if (!simplesProfile) throw BuildError("acréscimo NFC-e exige perfil CRT 1/4 validado");
    std::vector<NFeItemPrepare> shares;
    try {
      // The surcharge reuses the freight splitter on a separate copy, and only its FreteRateado
      // values move into AcrescimoRateado, so the items' freight shares stay as they were.
      shares = prepareItemsWithGlobalFreight(items, r.valores.outros);
    } catch (const BuildError& e) {
      throw BuildError(std::string("rateio de acréscimo: ") + e.what());
    }
    for (size_t i = 0; i < items.size(); ++i) items[i].AcrescimoRateado = shares[i].FreteRateado;
  }

  nfeTotals& totals = body.totals;
  for (size_t i = 0; i < items.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    ItemXMLResult item;
    try {
      // Items are numbered from 1, and any item error is prefixed with that number.
      item = itemXML(items[i], n, crt, r.modelo, finNFe);
    } catch (const BuildError& e) {
      throw BuildError("item " + std::to_string(n) + ": " + e.what());
    }
    out += item.xml;
    body.warnings.insert(body.warnings.end(), item.warnings.begin(), item.warnings.end());
    totals.add(item.totals);
  }

  totals.VFrete = roundCents(totals.VFrete);
  // The sum of the item freights, rounded to cents, must match the requested freight within 0.009.
  if (std::fabs(totals.VFrete - r.valores.frete) > 0.009) throw BuildError("frete total difere da soma dos itens");
  // Insurance comes straight from the request, with negatives clamped to zero.
  totals.VSeg = std::max(0.0, r.valores.seguro);
  if (nfce) {
    // For NFC-e the surcharge total is the sum of the item shares and must match the request; for
    // NF-e it is the requested value itself.
    totals.VOutro = roundCents(totals.VOutro);
    if (std::fabs(totals.VOutro - r.valores.outros) > 0.009)
      throw BuildError("acréscimo total difere da soma dos itens");
  } else {
    totals.VOutro = std::max(0.0, r.valores.outros);
  }
  // Example: vProd 100.00, vDesc 10.00, freight 5.00 and nothing else give vNF 95.00.
  double vNF = roundCents(totals.VFrete + totals.VProd + totals.VSeg + totals.VIPI + totals.VOutro - totals.VDesc);
  // With IBS/CBS, the item-summed vNFTot replaces the formula.
  if (totals.HasIBSCBS) vNF = roundCents(totals.VNFTot);
  const double informed = roundCents(std::max(0.0, r.valores.total));
  // An informed total of zero or less skips the check; otherwise 95.05 against a calculated 95.00
  // differs by more than 0.01 and is refused.
  if (informed > 0 && std::fabs(informed - vNF) > 0.01)
    throw BuildError("total da NF-e inconsistente: informado " + amountInText(informed) + ", calculado " +
                     amountInText(vNF) + " (vProd " + amountInText(roundCents(totals.VProd)) + " - vDesc " +
                     amountInText(roundCents(totals.VDesc)) + " + acréscimos " +
                     amountInText(roundCents(totals.VSeg + totals.VFrete + totals.VIPI + totals.VOutro)) + ")");
  totals.VNF = vNF;
  out += totalXML(totals);

  if (nfce) {
    // An NFC-e always declares modFrete 9 with no transport details and never gets a cobr block.
    out += "<transp><modFrete>9</modFrete></transp>";
  } else {
    XmlFragment transport = transportXML(r);
    out += transport.xml;
    body.warnings.insert(body.warnings.end(), transport.warnings.begin(), transport.warnings.end());
    out += billingXML(r, vNF);
  }
  // Payments receive the final vNF and whether the request listed any duplicates, counted before
  // invalid ones are skipped.
  out += paymentsXML(normalizeNFePayments(r.pagamentos), vNF, r.modelo, !r.duplicatas.empty());
  out += nfeAdditionalInfoXML(r);
  return body;
}

}  // namespace brantel
