/*
 * Turns a PrepareNFeRequest into a signed, checked NF-e or NFC-e, with its results in a
 * PreparedNFe. buildPreparedNFe runs checkRequest, which normalises the request in place and
 * returns the document's identity. It then builds the 44-digit access key, wraps the body in
 * infNFe, signs the canonical form and, for model 65, adds the QR-code supplement. Next it checks
 * its own signature with verifySignedNFe, then runs structural and XSD validation. A BuildError
 * anywhere resets the answer and keeps only the message. After the signature check passes,
 * structural or XSD refusals still return the signed XML and the diagnostics.
 */
#include "nfe_prepare.h"

#include <cstdio>

#include "endpoints.h"
#include "nfce_qrcode.h"
#include "nfe_body.h"
#include "nfe_format.h"
#include "nfe_validation.h"

namespace brantel {
namespace {

// The canonical SignedInfo used for signing carries this declaration, but the SignedInfo written
// in the document does not. verifySignedNFe removes it before comparing the two texts.
constexpr std::string_view kDsigDeclaration = " xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";

// What the checks of the request fixed for the key and the body.
struct DocumentIdentity {
  // Checked by digitsFixed against the field name "série"; the CPF issuer path also reads it as a
  // number.
  std::string serie;         // three digits
  std::string issuerKeyDoc;  // fourteen digits (a CPF as "000" and its eleven)
  // The code that ufCodes maps the issuer's upper-cased state to. It opens the access key.
  std::string cUF;
  // The issuer address's IBGE code, refused unless it has exactly 7 digits.
  std::string cMunFG;
  EmissionTime emission;
};

// Offset of the fixed zone of an issuer state, for offline contingency given in UTC.
std::int32_t stateOffsetSeconds(std::string_view uf) {
  // Used only for an offline emission time given in UTC. AC is -5 h, AM, MS, MT, RO and RR are -4
  // h, and every other or unknown state is -3 h.
  const std::string state = text::toUpper(text::trim(uf));
  if (state == "AC") return -5 * 3600;
  for (const char* west : {"AM", "MS", "MT", "RO", "RR"})
    if (state == west) return -4 * 3600;
  return -3 * 3600;
}

// Steps 1 to 14: normalises `r` in place and checks it; throws BuildError.
DocumentIdentity checkRequest(PrepareNFeRequest& r) {
  // The trimmed values are written back into `r`, so the body, key and answer all see the
  // normalised request.
  r.empresa_id = text::trim(r.empresa_id);
  r.referencia = text::trim(r.referencia);
  r.ambiente = normalizeEnvironment(r.ambiente);
  r.modelo = text::trim(r.modelo);
  if (r.modelo.empty()) r.modelo = "55";
  if (r.modelo != "55" && r.modelo != "65") throw BuildError("modelo fiscal inválido; use 55 ou 65");

  if (r.tipo_emissao.empty()) r.tipo_emissao = "1";
  if (r.tipo_emissao != "1" && r.tipo_emissao != "9")
    throw BuildError("tipo de emissão deve ser 1 (normal) ou 9 (contingência offline)");
  // Offline contingency (9) is allowed only for model 65. It needs a parsable start time and a
  // justification of 15 to 256 characters, counted as characters rather than bytes.
  const bool offline = r.tipo_emissao == "9";
  std::optional<EmissionTime> contingencyStart;
  if (offline) {
    if (r.modelo != "65") throw BuildError("contingência offline manual somente para NFC-e modelo 65");
    contingencyStart = parseRfc3339(text::trim(r.data_contingencia));
    if (!contingencyStart) throw BuildError("data de início da contingência inválida");
    r.justificativa_contingencia = text::trim(r.justificativa_contingencia);
    const int length = text::charCount(r.justificativa_contingencia);
    if (length < 15 || length > 256)
      throw BuildError("justificativa da contingência deve ter entre 15 e 256 caracteres");
  }
  if (r.empresa_id.empty() || r.referencia.empty()) throw BuildError("empresa_id e referencia são obrigatórios");
  if (r.numero <= 0) throw BuildError("número do documento fiscal inválido");

  DocumentIdentity id;
  id.serie = digitsFixed(r.serie, 3, "série");

  // A CNPJ with 14 digits is used as it is. Otherwise a CPF needs model 55 and a series from 920
  // to 969, and is padded with "000" to the 14 places the key reserves for the issuer.
  if (const std::string cnpj = text::digitsOnly(r.emitente.cnpj); cnpj.size() == 14) {
    id.issuerKeyDoc = cnpj;
  } else {
    const std::string cpf = text::digitsOnly(r.emitente.cpf);
    if (cpf.size() != 11 || r.modelo != "55") throw BuildError("CPF/CNPJ do emitente inválido");
    const int series = std::stoi(id.serie);
    if (series < 920 || series > 969) throw BuildError("emitente CPF deve usar série NF-e entre 920 e 969");
    id.issuerKeyDoc = "000" + cpf;
  }

  const auto& codes = ufCodes();
  const auto state = codes.find(text::toUpper(text::trim(r.emitente.endereco.uf)));
  if (state == codes.end()) throw BuildError("UF do emitente inválida");
  id.cUF = state->second;

  id.cMunFG = text::digitsOnly(r.emitente.endereco.codigo_ibge);
  if (id.cMunFG.size() != 7) throw BuildError("código IBGE do município do emitente deve possuir 7 dígitos");
  // The identity fields are checked in this order: series, issuer document, UF, IBGE code, then
  // the item list, so the first failure reports its own message.
  if (r.itens.empty()) throw BuildError("a NF-e deve possuir pelo menos um item");

  id.emission = parseEmission(r.data_emissao);
  // An offline emission time ending in Z is moved to the issuer state's fixed zone; otherwise it
  // keeps its own offset. The contingency start is moved to the same offset, and both are written
  // back. For example, 15:00Z for SP becomes 12:00-03:00.
  if (offline) {
    const std::string given = text::toUpper(text::trim(r.data_emissao));
    const std::int32_t offset =
        !given.empty() && given.back() == 'Z' ? stateOffsetSeconds(r.emitente.endereco.uf) : id.emission.offsetSeconds;
    id.emission = id.emission.inOffset(offset);
    r.data_emissao = formatRfc3339(id.emission, false);
    r.data_contingencia = formatRfc3339(contingencyStart->inOffset(offset), false);
  }

  // CRT 3 is accepted only for emissions in 2026 and only with no freight, insurance or other
  // charges in the totals.
  if (text::trim(r.emitente.crt) == "3") {
    const int year = civilTime(id.emission).year;
    if (year != 2026)
      throw BuildError(
          "RTC: o perfil IBS/CBS deste fechamento está validado para documentos com emissão em 2026; revise as "
          "alíquotas/regras vigentes antes de emitir em " +
          std::to_string(year));
    if (r.valores.frete > 0 || r.valores.seguro > 0 || r.valores.outros > 0)
      throw BuildError(
          "RTC CRT 3: frete, seguro ou outras despesas no total exigem rateio por item para a base IBS/CBS; este "
          "perfil seguro ainda não autoriza esse cenário");
  }
  return id;
}

// The 43 digits of the access key before its check digit.
std::string keyDigits(const PrepareNFeRequest& r, const DocumentIdentity& id, const std::string& cNF) {
  // The key is cUF, then YYMM, issuer (14), model (2), series (3), number (9), emission type (1)
  // and cNF (8). A 2026 March emission writes "2603", and number 123 writes "000000123".
  const CivilTime when = civilTime(id.emission);
  char yearMonth[8];
  std::snprintf(yearMonth, sizeof yearMonth, "%02d%02d", when.year % 100, when.month);
  char number[24];
  std::snprintf(number, sizeof number, "%09lld", static_cast<long long>(r.numero));
  return id.cUF + yearMonth + id.issuerKeyDoc + r.modelo + id.serie + number + r.tipo_emissao + cNF;
}

// urlChave is written only when the QR code comes with a lookup URL.
std::string supplementXML(const NfceQrCode& qr) {
  std::string out = "<infNFeSupl>" + textTag("qrCode", qr.qrCode);
  if (!qr.consultaUrl.empty()) out += textTag("urlChave", qr.consultaUrl);
  return out + "</infNFeSupl>";
}

// The fixed warnings that follow the body's on an approved document.
std::vector<std::string> successWarnings(const PrepareNFeRequest& r, std::vector<std::string> warnings,
                                         const XSDValidationResult& xsd) {
  // The body's warnings come first, then the fixed texts: not yet sent, the structural check, the
  // XSD status and, for CRT 3, the supported IBS/CBS profile.
  warnings.push_back(std::string("XML assinado gerado em ") + (r.ambiente == kProducao ? "Produção" : "Homologação") +
                     "; ainda não foi enviado à SEFAZ.");
  warnings.push_back(std::string("Validação estrutural local aprovada contra as regras de sequência implementadas "
                                 "com referência no pacote oficial ") +
                     kSchemaReference + ".");
  warnings.push_back(xsdStatusMessage("nfe", xsd));
  if (text::trim(r.emitente.crt) == "3")
    warnings.push_back(
        "RTC 2026: IBS/CBS gerados no perfil suportado CST 000 + cClassTrib 000001 (tributação integral). "
        "Enquadramentos especiais continuam bloqueados para evitar emissão fiscal incorreta.");
  return warnings;
}

std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
  // The result includes both delimiters. The close is searched from the start of the open, and an
  // empty view means that either one is missing.
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return {};
  return text.substr(start, end + close.size() - start);
}

}  // namespace

std::string canonicalSignedElement(std::string_view element) {
  // The default namespace of the enclosing NFe element is declared on the signed element right
  // after its name, as canonical XML requires for an extracted element. For example, "<infNFe
  // Id=..." becomes "<infNFe xmlns=\"...\" Id=...". Text without a name end or a '>' is returned
  // as it is.
  const std::size_t nameEnd = element.find_first_of(" >");
  const std::size_t tagEnd = element.find('>');
  if (nameEnd == std::string_view::npos || tagEnd == std::string_view::npos) return std::string(element);
  std::string out(element.substr(0, nameEnd));
  out += " xmlns=\"";
  out += kNFeNamespace;
  out += "\"";
  out += element.substr(nameEnd, tagEnd + 1 - nameEnd);
  out += canonicalContent(element.substr(tagEnd + 1));
  return out;
}

bool verifySignedNFe(std::string_view document, const SigningCertificate& certificate) {
  // The digest and SignedInfo are recomputed from the infNFe found in the document, then compared
  // with the SignedInfo the document carries, before the signature value is checked against the
  // certificate.
  const std::string_view element = between(document, "<infNFe ", "</infNFe>");
  const std::string_view startTag = between(element, "<infNFe ", ">");
  // The match keeps its delimiters: in " Id=\"NFe123\" ", removing the 5 leading and 2 trailing
  // characters leaves NFe123. Anything shorter than 7 characters means no Id.
  const std::string_view idAttribute = between(startTag, " Id=\"", "\" ");
  const std::string_view signature = between(document, "<Signature ", "</Signature>");
  if (element.empty() || idAttribute.size() < 7 || signature.empty()) return false;
  const std::string_view id = idAttribute.substr(5, idAttribute.size() - 7);

  const std::string signedInfo = signedInfoText(id, digestBase64(canonicalSignedElement(element)));
  std::string carried = signedInfo;
  carried.erase(carried.find(kDsigDeclaration), kDsigDeclaration.size());
  if (between(signature, "<SignedInfo>", "</SignedInfo>") != carried) return false;
  return verifyGeneratedSignature(signedInfo, signature, certificate);
}

PreparedNFe buildPreparedNFe(PrepareNFeRequest request, const LoadedCertificate& certificate,
                             XsdValidationRun* schemaCheck) {
  // Converts the loaded certificate with signingCertificate and runs the same build.
  return buildPreparedNFe(std::move(request), signingCertificate(certificate), schemaCheck);
}

PreparedNFe buildPreparedNFe(PrepareNFeRequest request, const SigningCertificate& certificate,
                             XsdValidationRun* schemaCheck) {
  PreparedNFe result;
  PrepareNFeResponse& answer = result.answer;
  try {
    PrepareNFeRequest& r = request;
    const DocumentIdentity id = checkRequest(r);

    const std::string codeDigits = text::digitsOnly(r.codigo_numerico);
    // A given code is used only when it has exactly 8 digits; otherwise deterministicCNF derives
    // one from the company, reference, number and series.
    const std::string cNF =
        codeDigits.size() == 8 ? codeDigits : deterministicCNF(r.empresa_id, r.referencia, r.numero, id.serie);
    const std::string digits = keyDigits(r, id, cNF);
    // The check digit makes the key 44 digits, and "NFe" plus the key becomes the infNFe Id that
    // the signature references.
    const std::string cDV = accessKeyDV(digits);
    const std::string key = digits + cDV;
    const std::string elementId = "NFe" + key;

    NFeBody body = nfeBodyXML(r, NFeBodyInput{id.cUF, id.cMunFG, cNF, cDV, id.emission});
    const std::string infNFe = "<infNFe Id=\"" + elementId + "\" versao=\"4.00\">" + body.xml + "</infNFe>";
    // The body text already lives in infNFe. Only its totals and warnings are read later.
    body.xml.clear();
    // The signature is computed over the same namespaced canonical form that verifySignedNFe
    // rebuilds, so the two checks agree.
    const std::string signature = signNFeInf(elementId, canonicalSignedElement(infNFe), certificate);

    NfceQrCode qr;
    if (r.modelo == "65") qr = buildNFCeQRCodeV3(key, id.emission, body.totals.VNF, r, certificate);

    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"";
    document += kNFeNamespace;
    document += "\">";
    document += infNFe;
    // The order is infNFe, then the supplement on an NFC-e, then Signature, as the layout
    // requires.
    if (r.modelo == "65") document += supplementXML(qr);
    document += signature;
    document += "</NFe>";

    // A dry-run certificate lets a failed self-check pass, so the document is still built.
    if (!verifySignedNFe(document, certificate) && !certificate.dryRun)
      throw BuildError("falha na validação interna da assinatura XML");

    // From here on a refusal still hands over the document and its findings.
    answer.engine_version = kEngineVersion;
    answer.schema_referencia = kSchemaReference;
    answer.ambiente = r.ambiente;
    answer.chave_acesso = key;
    answer.codigo_numerico = cNF;
    answer.dv = cDV;
    answer.qr_code = qr.qrCode;
    answer.url_consulta = qr.consultaUrl;
    answer.assinatura_ok = true;
    answer.xml_assinado = std::move(document);
    const std::string& xml = answer.xml_assinado;

    // Any structural finding sets the error but still returns the signed XML and the diagnostics,
    // with ok and validacao_estrutural left false.
    answer.diagnosticos = validateNFeStructure(xml);
    if (!answer.diagnosticos.empty()) {
      result.error =
          "XML do documento fiscal reprovado na validação estrutural local: " + diagnosticsSummary(answer.diagnosticos);
      return result;
    }
    answer.validacao_estrutural = true;

    // A caller-supplied validation run is finished on this XML; otherwise the official schema is
    // run here.
    const XSDValidationResult xsd =
        schemaCheck != nullptr ? schemaCheck->finish(xml) : validateXMLWithOfficialSchema(xml, "nfe");
    // Only a schema that is available and refuses counts as a failure. When no schema is available
    // the document is still approved, with xsd_validado false.
    if (xsd.Available && !xsd.Valid) {
      answer.diagnosticos = {xsdDiagnostic("nfe", xsd)};
      result.error = "XML do documento fiscal reprovado no XSD oficial local: " + compactValidationMessage(xsd.Message);
      return result;
    }

    answer.ok = true;
    answer.xsd_validado = xsd.Available && xsd.Valid;
    answer.xml_sha256 = sha256Hex(xml);
    answer.avisos = successWarnings(r, std::move(body.warnings), xsd);
    answer.valor_fcp_uf_dest = body.totals.VFCPUFDest;
    answer.valor_icms_uf_dest = body.totals.VICMSUFDest;
    answer.valor_icms_uf_remet = body.totals.VICMSUFRemet;
  } catch (const BuildError& e) {
    // Any BuildError, whether thrown before or after the answer was filled, leaves only the
    // default answer and the message.
    result.answer = PrepareNFeResponse{};
    result.error = e.what();
  }
  return result;
}

}  // namespace brantel
