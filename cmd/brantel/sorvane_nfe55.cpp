/*
 * Runs one NF-e model 55 action (preparar, transmitir, consultar or cancelar) per run. It reads a
 * JSON request from standard input and refuses it through validateLocalNFe55Request before any
 * certificate is touched. It then loads the A1 certificate and checks that its CNPJ and dates fit
 * the request. Finally it either prepares the document or calls the SEFAZ service resolved for the
 * UF, environment and action. The answer record is filled along the way and written once by a
 * deferred cleanup, so every return path, including refusals, leaves a JSON answer on output.
 */
#include "sorvane_nfe55.h"

#include "endpoints.h"
#include "fiscal_operations.h"
#include "nfe_format.h"
#include "nfe_prepare.h"
#include "sorvane_cli.h"
#include "sorvane_sefaz.h"

namespace brantel {
namespace {

// Handed to writeAnswer together with the encoded answer.
constexpr std::string_view kNFe55Fallback = R"({"ok":false,"error":"Falha ao serializar resposta NF-e 55"})";
// Item count allowed in a prepared document, from 1 to 200.
constexpr std::size_t kMaxItems = 200;
// Size bounds in bytes for a signed XML to be transmitted; 2'097'152 is 2 MiB, the "2MB" of the
// refusal text.
constexpr std::size_t kMinSignedXml = 100;
constexpr std::size_t kMaxSignedXml = 2'097'152;

// Compares the length of what text::digitsOnly leaves; exactDigits below instead takes the raw
// string as it is and needs every character to be a digit.
bool digitCount(std::string_view value, std::size_t count) { return text::digitsOnly(value).size() == count; }
bool exactDigits(std::string_view value, std::size_t count) {
  return value.size() == count && text::isAllDigits(value);
}

// Document checks used only for preparar; returns the message of the first failing group, so later
// groups are not looked at once one fails.
std::optional<std::string> validateDocument(const LocalNFe55Request& r) {
  const PrepareNFeRequest& d = r.documento;
  // The document must agree with the request header: model "55", not emission type "9", the same
  // ambiente string, the emitter CNPJ digits equal to the request's, and the same UF ignoring
  // case.
  if (d.modelo != "55" || d.tipo_emissao == "9" || d.ambiente != r.ambiente ||
      text::digitsOnly(d.emitente.cnpj) != r.emitente_cnpj ||
      text::toUpper(d.emitente.endereco.uf) != text::toUpper(r.uf))
    return "documento deve ser NF-e 55 normal, do emitente e ambiente selecionados";
  const NFeParty& recipient = d.destinatario;
  // Either identifier suffices: a 14-digit CNPJ or an 11-digit CPF.
  if (!digitCount(recipient.cnpj, 14) && !digitCount(recipient.cpf, 11))
    return "NF-e 55 exige CPF/CNPJ válido do destinatário";
  const NFeAddress& address = recipient.endereco;
  // Name, UF, street and number must be non-blank after trimming; CEP must give 8 digits and the
  // IBGE code 7.
  if (text::trim(recipient.nome).empty() || !digitCount(address.cep, 8) || !digitCount(address.codigo_ibge, 7) ||
      text::trim(address.uf).empty() || text::trim(address.logradouro).empty() || text::trim(address.numero).empty())
    return "destinatário da NF-e 55 sem identificação/endereço completo";
  if (d.itens.empty() || d.itens.size() > kMaxItems) return "quantidade de itens NF-e 55 inválida";
  for (const NFeItemPrepare& item : d.itens) {
    // One bad item ends the loop, and the message does not say which item it was.
    if (!digitCount(item.ncm, 8) || !digitCount(item.cfop, 4) || !(item.quantidade > 0) ||
        text::trim(item.descricao).empty())
      return "NF-e 55 exige NCM/CFOP/quantidade/descrição em todos os itens";
  }
  // Number from 1 to 999'999'999, at most nine digits; the series only has to be non-blank.
  if (d.numero < 1 || d.numero > 999'999'999 || text::trim(d.serie).empty())
    return "série ou número da NF-e 55 inválido";
  return std::nullopt;
}

}  // namespace

// Checks run in a fixed order and the first refusal wins: action, environment, UF, CNPJ, then
// either the document (preparar) or the access key and the per-action fields.
std::optional<std::string> validateLocalNFe55Request(const LocalNFe55Request& r) {
  const std::string& acao = r.acao;
  // Action names are matched exactly, so "Preparar" is refused.
  if (acao != "preparar" && acao != "transmitir" && acao != "consultar" && acao != "cancelar")
    return "ação modelo 55 não suportada";
  if (r.ambiente != kHomologacao && r.ambiente != kProducao) return "ambiente NF-e 55 deve ser explícito";
  // The UF is looked up upper-cased; code->second is later compared with the first two digits of
  // the key.
  const auto code = ufCodes().find(text::toUpper(r.uf));
  if (code == ufCodes().end()) return "UF NF-e 55 inválida";
  // Unlike the document's CNPJ, the header CNPJ may hold no punctuation.
  if (!exactDigits(r.emitente_cnpj, 14)) return "CNPJ emitente NF-e 55 inválido";
  if (acao == "preparar") return validateDocument(r);

  const std::string key = text::trim(r.chave_acesso);
  // Key positions checked: 0-1 the UF code, 6-19 the emitter CNPJ, 20-21 the model "55"; the key
  // is trimmed first and must be exactly 44 digits.
  if (!exactDigits(key, 44) || key.substr(6, 14) != r.emitente_cnpj || key.substr(20, 2) != "55" ||
      key.substr(0, 2) != code->second)
    return "chave NF-e 55 incompatível com CNPJ, modelo ou UF";
  if (acao == "cancelar") {
    // The protocol must have 15 or more characters, all digits.
    if (r.protocolo.size() < 15 || !text::isAllDigits(r.protocolo)) return "protocolo original da NF-e 55 obrigatorio";
    // The length is taken on the trimmed text with text::charCount, and must be from 15 to 255.
    const int length = text::charCount(text::trim(r.justificativa));
    if (length < 15 || length > 255) return "justificativa entre 15 e 255 caracteres";
  }
  if (acao == "transmitir") {
    const std::string& xml = r.xml_assinado;
    if (xml.size() < kMinSignedXml || xml.size() > kMaxSignedXml)
      return "XML assinado NF-e 55 obrigatório (limite 2MB)";
    // tpAmb "1" for produção, "2" otherwise. These checks search the XML for substrings and do not
    // parse it, besides comparing the key that signedDocumentKey returns.
    const std::string digit = normalizeEnvironment(r.ambiente) == kProducao ? "1" : "2";
    const std::optional<std::string> signedKey = signedDocumentKey(xml);
    if (!signedKey || *signedKey != key || xml.find("<mod>55</mod>") == std::string::npos ||
        xml.find("<tpAmb>" + digit + "</tpAmb>") == std::string::npos || xml.find("<Signature") == std::string::npos)
      return "XML assinado não corresponde à NF-e 55 vinculada";
  }
  return std::nullopt;
}

// Returns the process exit code: 0 on success or when the authority answered, and 1 otherwise.
int runLocalNFe55() {
  LocalNFe55Response answer;
  ModeCleanup cleanup;
  // Deferred so the answer is written after the guarded body, whichever return it takes.
  cleanup.defer([&] { writeAnswer(toJson(encodeRecord(answer)), kNFe55Fallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kNFe55RequestLimit);
    if (!input.ok) {
      answer.error = "Requisição NF-e 55 excede o limite de 4 MB.";
      return 1;
    }
    LocalNFe55Request request;
    if (!decodeRequest(input.bytes, request)) {
      answer.error = "JSON NF-e 55 inválido";
      return 1;
    }
    // Set before validation so that refusals still echo the action.
    answer.acao = request.acao;
    if (std::optional<std::string> refusal = validateLocalNFe55Request(request)) {
      // A refused request never reaches the certificate load, so its password is wiped here.
      wipeSecret(request.certificate_password);
      answer.error = *refusal;
      return 1;
    }

    // The same cleanup is passed on, so the load can register its own deferred work next to the
    // answer writer.
    CertificateLoad load = loadModeCertificate(request.certificate_path, request.certificate_password, cleanup);
    if (!load.ok()) {
      answer.error = limitLocalError(load.error);
      return 1;
    }
    const LoadedCertificate& certificate = load.certificate;
    if (extractCNPJ(certificate.leaf.get()) != request.emitente_cnpj) {
      answer.error = "Certificado A1 não pertence ao CNPJ emitente";
      return 1;
    }
    if (std::string expired = validateCertificateDates(certificate.leaf.get()); !expired.empty()) {
      answer.error = limitLocalError(expired);
      return 1;
    }

    const std::string& acao = request.acao;
    if (acao == "preparar") {
      // The document is moved out; request.documento must not be read after this.
      PreparedNFe prepared = buildPreparedNFe(std::move(request.documento), certificate);
      answer.documento = std::move(prepared.answer);
      if (!prepared.error.empty()) {
        answer.error = limitLocalError(prepared.error);
        return 1;
      }
      const PrepareNFeResponse& result = *answer.documento;
      // Success needs every flag of the prepared result, plus a non-empty key and signed XML.
      answer.ok = result.ok && result.assinatura_ok && result.xsd_validado && result.validacao_estrutural &&
                  !result.chave_acesso.empty() && !result.xml_assinado.empty();
      if (!answer.ok) {
        answer.error = "NF-e 55 reprovada na assinatura ou no XSD oficial";
        return 1;
      }
      return 0;
    }

    struct ActionEndpoint {
      const char* service;
      const char* refusal;
    };
    // Validation already limited the action to four values and preparar returned above, so the
    // last branch is cancelar.
    const ActionEndpoint action =
        acao == "transmitir"  ? ActionEndpoint{"autorizacao", "Endpoint NF-e 55 não verificado para esta UF"}
        : acao == "consultar" ? ActionEndpoint{"consulta", "Endpoint de consulta NF-e 55 não verificado"}
                              : ActionEndpoint{"evento", "Endpoint de cancelamento NF-e 55 nao verificado"};
    const ResolvedEndpoint address = resolveFiscalEndpointModel(request.uf, request.ambiente, action.service, "55");
    // A resolved URL must also pass allowedLocalFiscalEndpoint; otherwise the action-specific
    // refusal text is sent.
    if (!address.ok() || !allowedLocalFiscalEndpoint(address.url)) {
      answer.error = action.refusal;
      return 1;
    }

    FiscalOperation operation;
    if (acao == "transmitir") {
      operation = transmitNFe(request.uf, request.ambiente, request.xml_assinado, certificate);
      answer.ok = operation.response.autorizada;
    } else if (acao == "consultar") {
      // The row's signed document, sent with its key, is joined to the protocol found.
      operation = consultNFe(request.uf, request.ambiente, request.chave_acesso, certificate,
                             joinableSignedDocument(request.xml_assinado, request.chave_acesso));
      answer.ok = operation.response.autorizada;
    } else {
      operation = cancelNFe(request.uf, request.ambiente, request.emitente_cnpj, "", certificate, request.chave_acesso,
                            request.protocolo, text::trim(request.justificativa));
      // Cancellation counts only with the cancelada flag and cStat 135 or 155.
      answer.ok =
          operation.response.cancelada && (operation.response.cstat == "135" || operation.response.cstat == "155");
    }
    // Read before the response is moved into the answer; a non-empty cStat means the authority
    // replied.
    const bool reachedAuthority = !operation.response.cstat.empty();
    answer.fiscal = std::move(operation.response);
    if (!operation.ok()) {
      answer.error = limitLocalError(operation.error);
      answer.erro_tecnico = technicalText(operation.technical);
      // An authority reply, even a rejection, exits 0 so that the caller reads answer.fiscal. A
      // failure before any reply exits 1.
      return reachedAuthority ? 0 : 1;
    }
    return 0;
  });
}

}  // namespace brantel
