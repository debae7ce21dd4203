/*
 * Writes the tax groups of one NF-e item as XML text: ICMS (or CSOSN for CRT 1, 2 and 4), IPI,
 * PIS, COFINS, interstate DIFAL and IBS/CBS. Each group also returns the cent-rounded amounts it
 * computed. Codes are first reduced to their digits. A small set of supported codes maps to fixed
 * group names, and any other code throws BuildError with a Portuguese message that shows the code
 * through quoteText. IBS/CBS takes its base from the ICMS, PIS and COFINS amounts passed to it, so
 * those groups have to be computed first.
 */
#include "nfe_taxes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contract/decimal.h"
#include "nfe_format.h"

namespace brantel {
namespace {

// rate x base / 100 with a negative rate as zero, rounded to cents.
double amountFrom(double rate, double base) { return roundCents(std::max(0.0, rate) * base / 100); }

// Used only in refusal texts, so a rejected rate shows with four decimals, e.g. 0.1 as "0.1000".
std::string fourPlaces(double v) { return velmora::contract::fixedText(v, 4); }

// Origin: the last digit of `origem`, "0" when it has none.
std::string originDigit(const std::string& origem) {
  // Example: "1 - estrangeira" gives "1", and "12" gives "2".
  std::string d = text::digitsOnly(origem);
  return d.empty() ? "0" : d.substr(d.size() - 1);
}

// Two-digit situation code: one digit gets a leading zero; other counts stay as they
// are (and match no supported code).
std::string twoDigitCode(const std::string& value) {
  // Example: "0-1" gives "01", "5" gives "05", and "123" stays "123".
  std::string d = text::digitsOnly(value);
  return d.size() == 1 ? "0" + d : d;
}

// Exact string comparison, so callers must pass codes already normalized to digits.
bool oneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

// The inner text is not escaped; callers pass XML that has already been built by the tag helpers.
std::string group(std::string_view name, const std::string& inner) {
  return "<" + std::string(name) + ">" + inner + "</" + std::string(name) + ">";
}

// PIS and COFINS differ only in names.
struct TwinNames {
  const char* prefix;  // "PIS" / "COFINS"
  const char* rate;    // "pPIS" / "pCOFINS"
  const char* value;   // "vPIS" / "vCOFINS"
};

// CST 01 and 02 become the Aliq group and 49 and 99 the Outr group; both carry base, rate and
// value. CST 04 to 09 become the NT group with the CST alone and no amount. Example: PIS CST "1"
// becomes "01" and yields PISAliq.
TaxGroup twinXML(const TwinNames& n, const std::string& cstText, double rate, double taxBase) {
  std::string cst = twoDigitCode(cstText);
  std::string prefix = n.prefix;
  TaxGroup out;
  if (oneOf(cst, {"01", "02", "49", "99"})) {
    out.amount = amountFrom(rate, taxBase);
    std::string inner =
        textTag("CST", cst) + moneyTag("vBC", taxBase) + percentTag(n.rate, rate) + moneyTag(n.value, out.amount);
    out.xml = group(prefix + (oneOf(cst, {"01", "02"}) ? "Aliq" : "Outr"), inner);
  } else if (oneOf(cst, {"04", "05", "06", "07", "08", "09"})) {
    out.xml = group(prefix + "NT", textTag("CST", cst));
  } else {
    throw BuildError("CST " + prefix + " " + quoteText(cst) + " ainda não suportado");
  }
  return out;
}

}  // namespace

// Quotes text for refusal messages. ASCII quotes, backslashes and named controls get C escapes,
// and other ASCII controls and DEL become \xHH. Well-formed multi-byte UTF-8 characters are copied
// whole. Example: a, a tab, then b becomes "a\tb" inside double quotes.
std::string quoteText(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Non-ASCII: keep whole valid characters, escape invalid bytes and the C1 controls.
    char32_t code = 0;
    const size_t len = text::decodeUtf8(s, i, code);
    const bool valid = len > 0;
    if (valid && code < 0xA0) {
      out += "\\u00";
      out += hex[code >> 4];
      out += hex[code & 0xF];
      i += len;
    } else if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++i;
    }
  }
  return out + "\"";
}

// crt is compared exactly, so " 1" is not trimmed and takes the CST path. On the CSOSN path,
// cst_icms and taxBase are ignored and base and amount keep their defaults. On the CST path only
// 00 computes an ICMS amount, at modBC 3.
IcmsGroup icmsXML(std::string_view crt, double taxBase, const NFeItemPrepare& item) {
  IcmsGroup out;
  std::string orig = textTag("orig", originDigit(item.origem));
  if (crt == "1" || crt == "2" || crt == "4") {
    std::string csosn = text::digitsOnly(item.csosn);
    if (oneOf(csosn, {"102", "103", "300", "400"})) {
      out.xml = group("ICMSSN102", orig + textTag("CSOSN", csosn));
    } else if (csosn == "500") {
      out.xml = group("ICMSSN500", orig + textTag("CSOSN", csosn));
    } else {
      throw BuildError("CSOSN " + quoteText(csosn) +
                       " ainda não suportado no preparador 14.1.0; para o primeiro teste use 102/103/300/400 "
                       "quando fiscalmente correto");
    }
    return out;
  }
  // The CSOSN keeps its digits as given, while the CST gets the two-digit padding, so "0" matches
  // CST 00.
  std::string cst = twoDigitCode(item.cst_icms);
  if (cst == "00") {
    out.base = taxBase;
    out.amount = amountFrom(item.aliquota_icms, taxBase);
    out.xml = group("ICMS00", orig + textTag("CST", "00") + textTag("modBC", "3") + moneyTag("vBC", taxBase) +
                                  percentTag("pICMS", item.aliquota_icms) + moneyTag("vICMS", out.amount));
  } else if (oneOf(cst, {"40", "41", "50"})) {
    out.xml = group("ICMS40", orig + textTag("CST", cst));
  } else {
    throw BuildError("CST ICMS " + quoteText(cst) + " ainda não suportado no preparador 14.1.0");
  }
  return out;
}

// A blank cEnq defaults to 999, and more than three digits is refused; shorter codes are written
// as given. The IPITrib CSTs carry base, rate and value, while the IPINT CSTs carry the code
// alone.
TaxGroup ipiXML(double taxBase, const NFeItemPrepare& item) {
  std::string enq = text::digitsOnly(item.codigo_enquadramento_ipi);
  if (enq.empty()) enq = "999";
  if (enq.size() > 3) throw BuildError("cEnq IPI inválido " + quoteText(item.codigo_enquadramento_ipi));
  std::string cst = twoDigitCode(item.cst_ipi);
  TaxGroup out;
  std::string inner;
  if (oneOf(cst, {"00", "49", "50", "99"})) {
    out.amount = amountFrom(item.aliquota_ipi, taxBase);
    inner = group("IPITrib", textTag("CST", cst) + moneyTag("vBC", taxBase) + percentTag("pIPI", item.aliquota_ipi) +
                                 moneyTag("vIPI", out.amount));
  } else if (oneOf(cst, {"01", "02", "03", "04", "05", "51", "52", "53", "54", "55"})) {
    inner = group("IPINT", textTag("CST", cst));
  } else {
    throw BuildError("CST IPI " + quoteText(cst) + " ainda não suportado");
  }
  out.xml = group("IPI", textTag("cEnq", enq) + inner);
  return out;
}

TaxGroup pisXML(double taxBase, const NFeItemPrepare& item) {
  return twinXML({"PIS", "pPIS", "vPIS"}, item.cst_pis, item.aliquota_pis, taxBase);
}

TaxGroup cofinsXML(double taxBase, const NFeItemPrepare& item) {
  return twinXML({"COFINS", "pCOFINS", "vCOFINS"}, item.cst_cofins, item.aliquota_cofins, taxBase);
}

// Returns an empty group unless aplicar_difal is set. Negative rates are clamped to zero before
// the checks, so a negative interstate rate is refused as 0. The negated comparisons also refuse
// NaN. Worked example: base 100.00 at internal rate 18, interstate rate 12 and FCP 2 gives fcp
// 2.00 and destination 6.00.
DifalGroup difalXML(double taxBase, const NFeItemPrepare& item) {
  DifalGroup out;
  if (!item.aplicar_difal) return out;
  double inter = std::max(0.0, item.aliquota_icms_interestadual);
  double internal = std::max(0.0, item.aliquota_icms_interna_destino);
  double fcpRate = std::max(0.0, item.aliquota_fcp_destino);
  if (inter != 4 && inter != 7 && inter != 12)
    throw BuildError("DIFAL: alíquota interestadual deve ser 4%, 7% ou 12%; recebido " + fourPlaces(inter) + "%");
  if (!(internal > 0 && internal <= 100))
    throw BuildError("DIFAL: alíquota interna da UF de destino inválida: " + fourPlaces(internal) + "%");
  if (!(fcpRate <= 100))
    throw BuildError("DIFAL: alíquota FCP da UF de destino inválida: " + fourPlaces(fcpRate) + "%");

  double base = roundCents(std::max(0.0, taxBase));
  out.fcp = roundCents(fcpRate * base / 100);
  // Floored at zero, so an internal rate below the interstate rate yields 0.00 rather than a
  // negative value.
  out.destination = roundCents(std::max(0.0, internal * base / 100 - inter * base / 100));
  std::string x = moneyTag("vBCUFDest", base);
  // The FCP base, rate and value are written only for a positive FCP rate.
  if (fcpRate > 0) x += moneyTag("vBCFCPUFDest", base) + percentTag("pFCPUFDest", fcpRate);
  // The layout admits only the three interstate rates written "4.00", "7.00" and "12.00";
  // with four decimals every DIFAL document would fail the official schema.
  x += percentTag("pICMSUFDest", internal) + textTag("pICMSInter", fixedText(inter, 2)) +
       percentTag("pICMSInterPart", 100);
  if (fcpRate > 0) x += moneyTag("vFCPUFDest", out.fcp);
  // The whole difference goes to the destination amount and the sender's part is written as zero,
  // in line with the 100 percent share tag above.
  x += moneyTag("vICMSUFDest", out.destination) + moneyTag("vICMSUFRemet", 0);
  out.xml = group("ICMSUFDest", x);
  return out;
}

// Blank codes default to CST 000 and cClassTrib 000001, and any other combination is refused.
// Worked example: base 100.00 less ICMS 18.00, PIS 1.65 and COFINS 7.60 gives a base of 72.75.
// That yields vIBSUF 0.07 from 0.07275, vIBSMun 0.00 and vCBS 0.65 from 0.65475.
IbsCbsGroup ibscbsXML(double taxBase, double icms, double pis, double cofins, const NFeItemPrepare& item) {
  std::string cst = text::digitsOnly(item.cst_ibs_cbs);
  if (cst.empty()) cst = "000";
  std::string cclass = text::digitsOnly(item.cclass_trib_ibs_cbs);
  if (cclass.empty()) cclass = "000001";
  if (cst != "000" || cclass != "000001")
    throw BuildError("IBS/CBS: combinação CST " + cst + " + cClassTrib " + cclass +
                     " ainda não suportada; o perfil seguro deste bloco aceita somente CST 000 + cClassTrib 000001");
  double pUF = item.aliquota_ibs_uf, pMun = item.aliquota_ibs_mun, pCBS = item.aliquota_cbs;
  // Negative rates are checked first so that they get their own message before the fixed-profile
  // check.
  if (pUF < 0 || pMun < 0 || pCBS < 0) throw BuildError("IBS/CBS: alíquotas não podem ser negativas");
  // The rates must equal 0.10, 0 and 0.90 within a tolerance of 0.000001; any other value is
  // refused even if it is fiscally valid.
  if (!(std::fabs(pUF - 0.10) <= 0.000001 && std::fabs(pMun) <= 0.000001 && std::fabs(pCBS - 0.90) <= 0.000001))
    throw BuildError("RTC 2026: o perfil suportado exige pIBSUF=0,10%, pIBSMun=0,00% e pCBS=0,90%; recebido " +
                     fourPlaces(pUF) + "% / " + fourPlaces(pMun) + "% / " + fourPlaces(pCBS) + "%");

  IbsCbsGroup out;
  nfeTotals& t = out.totals;
  t.HasIBSCBS = true;
  t.VBCIBSCBS = roundCents(std::max(0.0, taxBase - icms - pis - cofins));
  t.VIBSUF = roundCents(pUF * t.VBCIBSCBS / 100);
  t.VIBSMun = roundCents(pMun * t.VBCIBSCBS / 100);
  // The sum of the two rounded parts, so vIBS always equals vIBSUF plus vIBSMun exactly as
  // written.
  t.VIBS = roundCents(t.VIBSUF + t.VIBSMun);
  t.VCBS = roundCents(pCBS * t.VBCIBSCBS / 100);
  std::string g = moneyTag("vBC", t.VBCIBSCBS) +
                  group("gIBSUF", percentTag("pIBSUF", pUF) + moneyTag("vIBSUF", t.VIBSUF)) +
                  group("gIBSMun", percentTag("pIBSMun", pMun) + moneyTag("vIBSMun", t.VIBSMun)) +
                  moneyTag("vIBS", t.VIBS) + group("gCBS", percentTag("pCBS", pCBS) + moneyTag("vCBS", t.VCBS));
  out.xml = group("IBSCBS", textTag("CST", cst) + textTag("cClassTrib", cclass) + group("gIBSCBS", g));
  return out;
}

}  // namespace brantel
