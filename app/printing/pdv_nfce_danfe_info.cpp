/*
 * Turns the text of an NFC-e XML into the strings and amounts the DANFE prints. fromXml parses
 * once, finds the first emit, the enderEmit inside that emit, and the first dest, ICMSTot and pag
 * anywhere in the document. It then reads each field through v, which yields trimmed text or an
 * empty string. Document numbers pass through digit masks, payment codes through a fixed label
 * table, and amounts through amountOf. A missing group therefore leaves empty texts and zero
 * amounts instead of failing.
 */
#include "app/printing/pdv_nfce_danfe_info.h"

#include <map>

#include "app/common/money_text.h"
#include "app/common/text.h"
#include "app/common/xml_reader.h"
#include "contract/decimal.h"

namespace velmora {

namespace {

// Node -1 stands for a missing group. Returning empty here keeps the lookup from falling back to a
// search of the whole document, which is what -1 means to firstDescendant in fromXml.
std::string v(const xml::Document& doc, int node, const char* name) {
  if (node < 0) return {};
  const int found = doc.firstDescendant(node, name);
  return found < 0 ? std::string() : text::trim(doc.textContent(found));
}

// A decimal number, "," read as "."; 0 when empty or unreadable (only plain decimal
// syntax: no exponent, hexadecimal, infinity or NaN spellings).
double amountOf(std::string s) {
  // Comma becomes dot first, so "1,50" reads 1.5 and "12,5" reads 12.5. An exponent such as "1e3"
  // gives 0, and anything parseDecimal rejects, such as "abc", gives 0 too.
  for (char& c : s)
    if (c == ',') c = '.';
  if (s.find_first_of("eE") != std::string::npos) return 0;
  return contract::parseDecimal(s).value_or(0);
}

double amount(const xml::Document& doc, int node, const char* name) { return amountOf(v(doc, node, name)); }

// Masks only when the digit count matches; otherwise it returns the input untouched, not its
// digits. "13.000-00" has 7 digits, not 8, so it stays as given, and an empty input stays empty,
// which callers use to test for absence. Each 'd' in the pattern takes the next digit: "13000000"
// with "ddddd-ddd" gives "13000-000".
std::string mask(const std::string& value, size_t count, const char* pattern) {
  const std::string digits = text::digitsOnly(value);
  if (digits.size() != count) return value;
  std::string out;
  size_t d = 0;
  for (const char* p = pattern; *p; ++p) out += *p == 'd' ? digits[d++] : *p;
  return out;
}

}  // namespace

std::string PdvNfceDanfeInfo::_formatCpf(const std::string& value) { return mask(value, 11, "ddd.ddd.ddd-dd"); }
std::string PdvNfceDanfeInfo::_formatCnpj(const std::string& value) { return mask(value, 14, "dd.ddd.ddd/dddd-dd"); }
std::string PdvNfceDanfeInfo::_formatCep(const std::string& value) { return mask(value, 8, "ddddd-ddd"); }

// Lookup is by exact string, so "1" does not match "01" and prints as "Meio 1".
std::string PdvNfceDanfeInfo::paymentLabel(const std::string& code) {
  static const std::map<std::string, std::string> labels = {
      {"01", "Dinheiro"},
      {"02", "Cheque"},
      {"03", "Cartão de crédito"},
      {"04", "Cartão de débito"},
      {"05", "Crédito loja"},
      {"10", "Vale alimentação"},
      {"11", "Vale refeição"},
      {"12", "Vale presente"},
      {"13", "Vale combustível"},
      {"15", "Boleto"},
      {"16", "Depósito"},
      {"17", "PIX"},
      {"18", "Transferência bancária"},
      {"19", "Programa fidelidade"},
      {"90", "Sem pagamento"},
      {"99", "Outros"},
  };
  auto it = labels.find(code);
  return it == labels.end() ? "Meio " + code : it->second;
}

PdvNfceDanfeInfo PdvNfceDanfeInfo::fromXml(const std::string& xmlText) {
  const xml::Document doc = xml::Document::parse(xmlText);
  const int emit = doc.firstDescendant(-1, "emit");
  // The address is sought only inside emit. With no emit it stays -1, and every address field
  // reads empty.
  const int ender = emit < 0 ? -1 : doc.firstDescendant(emit, "enderEmit");
  const int dest = doc.firstDescendant(-1, "dest");
  const int totals = doc.firstDescendant(-1, "ICMSTot");
  const int pag = doc.firstDescendant(-1, "pag");

  PdvNfceDanfeInfo info;
  info.issuerName = v(doc, emit, "xNome");
  info.issuerCnpj = _formatCnpj(v(doc, emit, "CNPJ"));
  info.issuerIe = v(doc, emit, "IE");
  // joinNonEmpty drops empty parts, so a missing xCpl gives "Rua A, 10 - Centro" with no dangling
  // separator.
  info.addressLine = text::joinNonEmpty({text::joinNonEmpty({v(doc, ender, "xLgr"), v(doc, ender, "nro")}, ", "),
                                         text::joinNonEmpty({v(doc, ender, "xCpl"), v(doc, ender, "xBairro")}, " - ")},
                                        " - ");
  const std::string cep = _formatCep(v(doc, ender, "CEP"));
  info.cityLine = text::joinNonEmpty({text::joinNonEmpty({v(doc, ender, "xMun"), v(doc, ender, "UF")}, "/"),
                                      cep.empty() ? std::string() : "CEP: " + cep},
                                     " - ");
  const std::string name = v(doc, dest, "xNome");
  // CNPJ wins over CPF. The CPF is read only when the CNPJ text is empty, so a CNPJ of the wrong
  // length still wins and is printed as given.
  std::string document = _formatCnpj(v(doc, dest, "CNPJ"));
  if (document.empty()) document = _formatCpf(v(doc, dest, "CPF"));
  info.consumerLine =
      name.empty() && document.empty() ? "CONSUMIDOR NÃO IDENTIFICADO" : text::joinNonEmpty({name, document}, " - ");
  if (pag >= 0) {
    // Only direct children of pag named detPag count, matched by local name so a prefix does not
    // matter. A group with an empty or blank tPag is skipped, and a missing vPag prints as zero.
    for (int group : doc.children(pag)) {
      if (doc.at(group).localName != "detPag") continue;
      const std::string code = v(doc, group, "tPag");
      if (code.empty()) continue;
      info.paymentLines.push_back(paymentLabel(code) + ": " + reaisOfReal(amount(doc, group, "vPag")));
    }
  }
  info.discount = amount(doc, totals, "vDesc");
  // vOutro, vFrete and vSeg each default to 0 on their own, so one unreadable value does not drop
  // the others.
  info.otherCharges = amount(doc, totals, "vOutro") + amount(doc, totals, "vFrete") + amount(doc, totals, "vSeg");
  // vTroco is taken as the first one found anywhere below pag.
  info.change = amount(doc, pag, "vTroco");
  return info;
}

}  // namespace velmora
