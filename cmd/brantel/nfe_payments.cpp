/*
 * Turns request payments into the `pag` group and free texts into the `infAdic` group of the
 * document. Payments go through two steps. normalizeNFePayments drops non-positive values,
 * normalises each text field through normalizedPayment, and merges payments whose nine-text key is
 * equal. paymentsXML then adds a fallback payment if the list is empty, enforces the 100-entry
 * limit and, for model 65, the cent-exact sum, and writes each detPag with a card group where it
 * applies. The free texts go through nfeSchemaSafeAdditionalText, which maps each code point with
 * schemaSafeChar and collapses separators, before nfeAdditionalInfoXML wraps the non-empty ones.
 */
#include "nfe_payments.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "contract/decimal.h"
#include "nfe_format.h"
#include "nfe_parties.h"

namespace brantel {
namespace {

NFePayment normalizedPayment(const NFePayment& p) {
  NFePayment n;
  const std::string tipo = text::digitsOnly(p.tipo);
  // A type is kept only when it reduces to exactly two digits. " 0-1" becomes "01", while "1"
  // becomes "99".
  n.tipo = tipo.size() == 2 ? tipo : "99";
  n.indicador = text::trim(p.indicador);
  if (n.indicador != "0" && n.indicador != "1") n.indicador = "0";
  n.descricao = text::trim(p.descricao);
  // Only type 99 gets the default description. Other types keep an empty one, and it stays part of
  // the merge key.
  if (n.tipo == "99" && n.descricao.empty()) n.descricao = "Outros";
  n.tp_integra = text::trim(p.tp_integra);
  // Any value other than 1 or 2 is cleared; cardXML later writes a cleared value as 2.
  if (n.tp_integra != "1" && n.tp_integra != "2") n.tp_integra.clear();
  n.cnpj = text::digitsOnly(p.cnpj);
  n.bandeira = text::digitsOnly(p.bandeira);
  n.autorizacao = text::trim(p.autorizacao);
  n.cnpj_receb = text::digitsOnly(p.cnpj_receb);
  n.id_term_pag = text::trim(p.id_term_pag);
  // The value is copied unchanged; merging adds values but never rounds them.
  n.valor = p.valor;
  return n;
}

// The nine normalised texts that decide whether two payments merge.
using PaymentKey = std::array<std::string, 9>;

// The value is left out of the key, so payments equal in all nine normalised texts merge whatever
// their amounts.
PaymentKey paymentKey(const NFePayment& p) {
  return {p.indicador, p.tipo,        p.descricao,  p.tp_integra, p.cnpj,
          p.bandeira,  p.autorizacao, p.cnpj_receb, p.id_term_pag};
}

std::string cardXML(const NFePayment& p) {
  // The acquirer's CNPJ, brand and authorisation are written only for integrated payment (1). The
  // receiver CNPJ and terminal id are written for both 1 and 2.
  const std::string tpIntegra = p.tp_integra == "1" || p.tp_integra == "2" ? p.tp_integra : "2";
  std::string out = "<card>" + textTag("tpIntegra", tpIntegra);
  if (tpIntegra == "1") {
    if (const std::string cnpj = text::digitsOnly(p.cnpj); !cnpj.empty()) out += textTag("CNPJ", cnpj);
    if (const std::string brand = text::digitsOnly(p.bandeira); !brand.empty()) out += textTag("tBand", brand);
    if (!isBlank(p.autorizacao)) out += textTag("cAut", p.autorizacao);
  }
  if (const std::string receiver = text::digitsOnly(p.cnpj_receb); !receiver.empty())
    out += textTag("CNPJReceb", receiver);
  if (!isBlank(p.id_term_pag)) out += textTag("idTermPag", p.id_term_pag);
  out += "</card>";
  return out;
}

// The character that stands for code point `cp` in a free text (-1: an invalid byte).
std::int32_t schemaSafeChar(std::int32_t cp) {
  // Code points 32–159, 161–182 and 184–255 pass through unchanged. Code points 183 and 160 fall
  // out of the ranges and reach the switch, and anything not listed there, including an invalid
  // byte (-1), becomes a space.
  if ((cp >= 32 && cp <= 159) || (cp >= 161 && cp <= 182) || (cp >= 184 && cp <= 255)) return cp;
  switch (cp) {
    case 183:
    case 8211:
    case 8212:
    case 8226:
    case 8722:
      return '-';
    case 8216:
    case 8217:
    case 8218:
      return '\'';
    case 8220:
    case 8221:
    case 8222:
      return '"';
    default:
      return ' ';
  }
}

bool isSeparator(std::int32_t cp) {
  // This runs on the already mapped character, so every unmapped code point, having become ' ',
  // counts as a separator.
  return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 133 || cp == 160;
}

}  // namespace

std::string amountInText(double v) { return velmora::contract::fixedText(v, 2); }

// The map stores each key's index in `merged`. emplace either adds a new entry at the end or
// returns the existing index, so the order of first appearance is kept.
std::vector<NFePayment> normalizeNFePayments(const std::vector<NFePayment>& payments) {
  std::vector<NFePayment> merged;
  std::map<PaymentKey, size_t> index;
  for (const NFePayment& p : payments) {
    // Written as !(valor > 0) so that zero, negatives and NaN are all dropped.
    if (!(p.valor > 0)) continue;
    NFePayment n = normalizedPayment(p);
    auto [found, added] = index.emplace(paymentKey(n), merged.size());
    if (added)
      merged.push_back(std::move(n));
    else
      merged[found->second].valor += n.valor;
  }
  return merged;
}

std::string paymentsXML(std::vector<NFePayment> merged, double vNF, std::string_view modelo, bool hasInstalments) {
  // An empty list (every payment dropped, or none given) becomes one type-99 "Outros" payment of
  // the whole vNF, marked indPag 1 when the request has instalments.
  if (merged.empty()) {
    NFePayment whole;
    whole.indicador = hasInstalments ? "1" : "0";
    whole.tipo = "99";
    whole.descricao = "Outros";
    whole.valor = vNF;
    merged.push_back(whole);
  }
  // The limit is checked after merging. 150 payments that merge into 100 entries pass, while 101
  // distinct ones are refused.
  if (merged.size() > 100)
    throw BuildError("quantidade de pagamentos inválida: " + std::to_string(merged.size()) +
                     "; o leiaute permite no máximo 100 detPag");
  const bool nfce = modelo == "65";
  if (nfce) {
    // No change (vTroco) is ever written and the authority refuses payments that do not
    // add up to the document value: the written amounts must match it to the cent.
    long long sumCents = 0;
    // Each payment is rounded to cents before summing, so the check compares the amounts as
    // written. 30.10 + 18.20 gives 3010 + 1820 = 4830 = round(48.30 × 100), which passes, and
    // 48.2951 rounds to 4830 and passes too.
    for (const NFePayment& p : merged)
      if (p.valor > 0) sumCents += std::llround(p.valor * 100);
    if (sumCents != std::llround(vNF * 100))
      throw BuildError("total dos pagamentos da NFC-e (" + amountInText(static_cast<double>(sumCents) / 100) +
                       ") difere do total da nota (" + amountInText(vNF) + ")");
  }
  std::string out = "<pag>";
  for (const NFePayment& p : merged) {
    // Zero values are skipped. A fallback payment with vNF 0 therefore writes an empty
    // "<pag></pag>".
    if (!(p.valor > 0)) continue;
    out += "<detPag>";
    out += textTag("indPag", p.indicador);
    out += textTag("tPag", p.tipo);
    // xPag is written only for type 99, with "Outros" when the description is blank.
    if (p.tipo == "99") out += textTag("xPag", isBlank(p.descricao) ? std::string("Outros") : p.descricao);
    out += moneyTag("vPag", p.valor);
    // The card group is written only on an NFC-e and only for types 03, 04 and 17.
    if (nfce && (p.tipo == "03" || p.tipo == "04" || p.tipo == "17")) out += cardXML(p);
    out += "</detPag>";
  }
  out += "</pag>";
  return out;
}

std::string nfeSchemaSafeAdditionalText(std::string_view value) {
  std::string out;
  bool pendingSpace = false;
  for (size_t i = 0; i < value.size();) {
    char32_t code = 0;
    // A width of 0 marks an invalid byte. That byte is skipped alone and mapped to a space, so
    // decoding carries on with the next byte.
    const size_t width = text::decodeUtf8(value, i, code);
    i += width == 0 ? 1 : width;
    const std::int32_t c = schemaSafeChar(width == 0 ? -1 : static_cast<std::int32_t>(code));
    if (isSeparator(c)) {
      // The space is only remembered, and only after some output. A leading run is therefore
      // dropped, inner runs collapse to one space, and a trailing run is never written.
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    text::appendUtf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string nfeAdditionalInfoXML(const PrepareNFeRequest& request) {
  const std::string fisco = nfeSchemaSafeAdditionalText(request.informacoes_fisco);
  const std::string complement = nfeSchemaSafeAdditionalText(request.informacoes_adicionais);
  // When both texts reduce to nothing, for example blanks only or only characters mapped to
  // spaces, no infAdic group is written at all.
  if (fisco.empty() && complement.empty()) return {};
  std::string out = "<infAdic>";
  if (!fisco.empty()) out += textTag("infAdFisco", fisco);
  if (!complement.empty()) out += textTag("infCpl", complement);
  out += "</infAdic>";
  return out;
}

}  // namespace brantel
