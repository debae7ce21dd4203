/*
 * Builds the `entrega` and `transp` groups of the document from the request's delivery place,
 * recipient, carrier and volumes. deliveryXML first settles the identifying document, using the
 * delivery place's own CNPJ/CPF or else the recipient's. It then checks the IBGE code, the state
 * and the required address texts before joining the address lines. transportXML writes the freight
 * mode, then the carrier or a warning, then the volumes, in that order. Each refusal throws
 * BuildError, so the first failing check ends the call and no partial text is returned.
 */
#include "nfe_transport.h"

#include <cmath>

#include "endpoints.h"
#include "nfe_format.h"
#include "nfe_parties.h"

namespace brantel {
namespace {

// The delivery place's document element; an empty text when it has no digits at all.
std::string deliveryDocument(const std::string& cnpjText, const std::string& cpfText) {
  // A CNPJ is used only with exactly 14 digits. Any other count is ignored rather than refused,
  // and the CPF is tried next; for example, 13 digits with an empty CPF give an empty text, so the
  // caller falls back to the recipient.
  const std::string cnpj = text::digitsOnly(cnpjText);
  if (cnpj.size() == 14) return textTag("CNPJ", cnpj);
  const std::string cpf = text::digitsOnly(cpfText);
  if (cpf.empty()) return {};
  // A CPF with some digits but not 11 refuses at once instead of letting the caller fall back.
  if (cpf.size() != 11) throw BuildError("CPF/CNPJ do local de entrega inválido");
  return textTag("CPF", cpf);
}

// Any non-blank field marks the carrier as present, and the document counts only when it has
// digits; a carrier with nothing but a UF still produces a `transporta` group.
bool carrierPresent(const NFeTransporter& t) {
  return !isBlank(t.nome) || !text::digitsOnly(t.documento).empty() || !isBlank(t.inscricao_estadual) ||
         !isBlank(t.endereco) || !isBlank(t.cidade) || !isBlank(t.uf);
}

// Elements are appended in the order CPF/CNPJ, xNome, IE, xEnder, xMun, UF, and blank fields are
// left out.
std::string carrierXML(const NFeTransporter& t) {
  std::string out = "<transporta>";
  if (const std::string doc = text::digitsOnly(t.documento); !doc.empty()) {
    if (doc.size() == 11)
      out += textTag("CPF", doc);
    else if (doc.size() == 14)
      out += textTag("CNPJ", doc);
    else
      throw BuildError("CPF/CNPJ da transportadora deve possuir 11 ou 14 dígitos");
  }
  if (!isBlank(t.nome)) out += textTag("xNome", t.nome);
  // The transport test expects "Isento" to come out here as ISENTO.
  if (const std::string ie = onlyDigitsAlpha(t.inscricao_estadual); !ie.empty()) out += textTag("IE", ie);
  if (!isBlank(t.endereco)) out += textTag("xEnder", t.endereco);
  if (!isBlank(t.cidade)) out += textTag("xMun", t.cidade);
  // Trimming and upper-casing come before the lookup, so " sp" is accepted and written as SP.
  if (const std::string uf = text::toUpper(text::trim(t.uf)); !uf.empty()) {
    if (!ufCodes().contains(uf)) throw BuildError("UF da transportadora inválida");
    out += textTag("UF", uf);
  }
  out += "</transporta>";
  return out;
}

// `vol` is left out entirely unless there is a positive quantity or weight or a non-blank kind;
// zero and negative numbers count as absent.
std::string volumesXML(const NFeVolumes& v) {
  const bool present = v.quantidade > 0 || !isBlank(v.especie) || v.peso_liquido > 0 || v.peso_bruto > 0;
  if (!present) return {};
  std::string out = "<vol>";
  if (v.quantidade > 0) {
    // The quantity must lie within 0.0001 of a whole number: 3.00005 is written as 3, while 2.5 is
    // refused.
    const double whole = std::round(v.quantidade);
    if (std::fabs(v.quantidade - whole) > 0.0001) throw BuildError("quantidade de volumes deve ser um número inteiro");
    out += textTag("qVol", std::to_string(static_cast<long long>(whole)));
  }
  if (!isBlank(v.especie)) out += textTag("esp", v.especie);
  if (v.peso_liquido > 0) out += weightTag("pesoL", v.peso_liquido);
  if (v.peso_bruto > 0) out += weightTag("pesoB", v.peso_bruto);
  out += "</vol>";
  return out;
}

}  // namespace

// The document is checked before any address field, so a bad document is reported even when the UF
// is also invalid.
std::string deliveryXML(const NFeDelivery& delivery, const NFeParty& recipient) {
  std::string document = deliveryDocument(delivery.cnpj, delivery.cpf);
  // The recipient's document is used only when the delivery place gave no digits at all; a
  // malformed delivery CPF has already thrown.
  if (document.empty()) document = deliveryDocument(recipient.cnpj, recipient.cpf);
  if (document.empty()) throw BuildError("CPF/CNPJ do local de entrega inválido");

  const NFeAddress& a = delivery.endereco;
  // Formatting is stripped before the 7-digit check, so a punctuated code still passes.
  const std::string cMun = text::digitsOnly(a.codigo_ibge);
  if (cMun.size() != 7) throw BuildError("código IBGE do município de entrega deve possuir 7 dígitos");
  const std::string uf = text::toUpper(text::trim(a.uf));
  if (!ufCodes().contains(uf)) throw BuildError("UF do local de entrega inválida");
  if (!hasRequiredAddressTexts(a))
    throw BuildError("logradouro, número, bairro e cidade do local de entrega são obrigatórios");
  // The address lines follow the document element inside `entrega`.
  return "<entrega>" + document + addressLinesXML(a, cMun, uf) + "</entrega>";
}

XmlFragment transportXML(const PrepareNFeRequest& request) {
  XmlFragment result;
  // The transport test shows "", "sem frete" and "9" all mapped to mode 9.
  const std::string mode = freteCode(request.modalidade_frete);
  std::string out = "<transp>" + textTag("modFrete", mode);
  // With mode 9 a present carrier produces a warning and no `transporta` element; with any other
  // mode the carrier's checks can throw.
  if (carrierPresent(request.transportadora)) {
    if (mode == "9")
      result.warnings.push_back(kCarrierWithoutTransportWarning);
    else
      out += carrierXML(request.transportadora);
  }
  // Volumes come after the carrier, so a carrier refusal is raised before any volume refusal.
  out += volumesXML(request.volumes);
  out += "</transp>";
  result.xml = std::move(out);
  return result;
}

}  // namespace brantel
