/*
 * Builds the issuer (`emit`) and recipient (`dest`) XML groups of the document, with their address
 * groups, as plain strings, and refuses bad input by throwing BuildError with an operator text.
 * partyEmitXML and partyDestXML first resolve the party's CPF or CNPJ through partyDocumentXML,
 * then call addressXML. addressXML checks the IBGE code, the state, the required texts and, for
 * the issuer only, the CEP, then leaves the run of elements to addressLinesXML. Every check runs
 * before any text is appended, so the first failing check picks the message and no partial group
 * is ever returned.
 */
#include "nfe_parties.h"

#include "endpoints.h"
#include "nfe_format.h"

namespace brantel {
namespace {

// Writes the name as given, with no escaping; the callers pass only fixed group names.
std::string open(std::string_view name) { return "<" + std::string(name) + ">"; }
std::string close(std::string_view name) { return "</" + std::string(name) + ">"; }

// CNPJ when its digits are 14 (it wins over a CPF), else CPF when its digits are 11;
// anything else is refused with `error`.
std::string partyDocumentXML(const NFeParty& party, const char* error) {
  // The CNPJ is tried first, so a party with both a valid CNPJ and a valid CPF gets CNPJ. For
  // example, "11.222.333/0001-81" has 14 digits and is written as <CNPJ>11222333000181</CNPJ>.
  if (const std::string cnpj = text::digitsOnly(party.cnpj); cnpj.size() == 14) return textTag("CNPJ", cnpj);
  if (const std::string cpf = text::digitsOnly(party.cpf); cpf.size() == 11) return textTag("CPF", cpf);
  throw BuildError(error);
}

}  // namespace

// A string of spaces or tabs counts as blank, so fields such as complemento "  " are treated as
// absent.
bool isBlank(std::string_view s) { return text::trim(s).empty(); }

bool hasRequiredAddressTexts(const NFeAddress& a) {
  // A blank in any one of the four fields fails the whole address; complemento and CEP are
  // optional here.
  return !isBlank(a.logradouro) && !isBlank(a.numero) && !isBlank(a.bairro) && !isBlank(a.cidade);
}

// The elements come out in the order the layout fixes, because the schema checks their sequence.
// xCpl is written only when complemento is not blank.
std::string addressLinesXML(const NFeAddress& a, const std::string& cMun, const std::string& uf) {
  std::string out = textTag("xLgr", a.logradouro);
  out += textTag("nro", a.numero);
  if (!isBlank(a.complemento)) out += textTag("xCpl", a.complemento);
  out += textTag("xBairro", a.bairro);
  out += textTag("cMun", cMun);
  out += textTag("xMun", a.cidade);
  out += textTag("UF", uf);
  // A CEP such as "01310-100" has 8 digits and is written as 01310100. Any other length is
  // silently left out here; only addressXML refuses it, and only for the issuer.
  if (const std::string cep = text::digitsOnly(a.cep); cep.size() == 8) out += textTag("CEP", cep);
  return out;
}

std::string addressXML(std::string_view group, const NFeAddress& a) {
  // The checks run in this order (IBGE code, UF, required texts, issuer CEP), so an address with
  // both a 6-digit code and an unknown UF reports the code.
  const std::string cMun = text::digitsOnly(a.codigo_ibge);
  if (cMun.size() != 7) throw BuildError("código IBGE do município deve possuir 7 dígitos");
  // " sp " becomes "SP" before the lookup, so case and surrounding blanks never cause a refusal.
  const std::string uf = text::toUpper(text::trim(a.uf));
  if (!ufCodes().contains(uf)) throw BuildError("UF inválida no endereço");
  if (!hasRequiredAddressTexts(a)) throw BuildError("logradouro, número, bairro e cidade são obrigatórios");
  // The layout requires the issuer's CEP; leaving it out would only surface later as a
  // schema refusal, so the issuer's address is refused here with a plain text.
  if (group == "enderEmit" && text::digitsOnly(a.cep).size() != 8)
    throw BuildError("CEP do emitente deve possuir 8 dígitos");

  // The country code and name are fixed, so every address is written as Brazilian.
  std::string out = open(group);
  out += addressLinesXML(a, cMun, uf);
  out += textTag("cPais", "1058");
  out += textTag("xPais", "BRASIL");
  out += close(group);
  return out;
}

std::string partyEmitXML(const NFeParty& issuer) {
  // Document, IE, address and CRT are resolved in that order before any output. With both the CNPJ
  // and the IE missing, the document message wins.
  const std::string document = partyDocumentXML(issuer, "CPF/CNPJ do emitente inválido");
  // An IE made only of punctuation, such as "..-/", reduces to empty and is refused as not given.
  const std::string ie = onlyDigitsAlpha(issuer.inscricao_estadual);
  if (ie.empty()) throw BuildError("Inscrição Estadual do emitente não informada");
  const std::string address = addressXML("enderEmit", issuer.endereco);
  const std::string crt = text::trim(issuer.crt);
  if (crt.empty()) throw BuildError("CRT do emitente não informado");

  std::string out = "<emit>" + document;
  out += textTag("xNome", issuer.nome);
  if (!isBlank(issuer.nome_fantasia)) out += textTag("xFant", issuer.nome_fantasia);
  out += address;
  out += textTag("IE", ie);
  out += textTag("CRT", crt);
  out += "</emit>";
  return out;
}

std::string partyDestXML(std::string_view ambiente, const NFeParty& recipient) {
  const std::string document = partyDocumentXML(recipient, "CPF/CNPJ do destinatário inválido");
  const std::string address = addressXML("enderDest", recipient.endereco);
  // Only an environment that normalises to production writes the real name. Any other value writes
  // the fixed homologation text, even when the name is blank.
  const std::string name = normalizeEnvironment(ambiente) == kProducao ? recipient.nome : kHomologationRecipientName;
  std::string indicator = text::trim(recipient.indicador_ie);
  // A blank, "4" or any other value outside 1, 2 and 9 is written as 9.
  if (indicator != "1" && indicator != "2" && indicator != "9") indicator = "9";

  std::string out = "<dest>" + document;
  out += textTag("xNome", name);
  out += address;
  out += textTag("indIEDest", indicator);
  // The registration is written only with indicator 1 and a non-blank IE. Indicator 2 or 9 never
  // writes it, even when one is given.
  if (indicator == "1" && !isBlank(recipient.inscricao_estadual))
    out += textTag("IE", onlyDigitsAlpha(recipient.inscricao_estadual));
  if (!isBlank(recipient.email)) out += textTag("email", recipient.email);
  out += "</dest>";
  return out;
}

}  // namespace brantel
