/*
 * Runs the --sorvane-sefaz mode: one JSON request is read from standard input, checked by
 * validateLocalSEFAZRequest before any certificate is loaded, then the certificate is loaded and
 * its CNPJ compared with the issuer, and the state must have an NFC-e status address. The status
 * action goes through localNFCeStatus. The other four actions resolve a model 65 address, pass it
 * through allowedLocalFiscalEndpoint and call the matching fiscal operation. Every path fills a
 * single LocalSEFAZResponse, and a deferred cleanup writes it as JSON with kSEFAZFallback as the
 * fallback text.
 */
#include "sorvane_sefaz.h"

#include "endpoints.h"
#include "fiscal_operations.h"
#include "fiscal_status.h"
#include "nfce_qrcode.h"
#include "nfe_format.h"
#include "sorvane_cli.h"
#include "xsd_validation.h"

namespace brantel {
namespace {

constexpr std::string_view kSEFAZFallback = R"({"ok":false,"error":"Resposta inválida"})";
// 2'097'152 is 2 × 1024 × 1024 bytes, the "2 MB" in the refusal texts. Validation and
// joinableSignedDocument share it, so a document small enough to transmit is also small enough to
// join.
constexpr std::size_t kMaxSefazSignedXml = 2'097'152;

// Only the four ASCII white-space characters count, so other separators after "<infNFe" make
// signedDocumentKey skip the tag.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns "" for an unknown state, and every caller treats the empty code as an invalid UF.
std::string ufCodeOf(const std::string& uf) {
  auto it = ufCodes().find(uf);
  return it == ufCodes().end() ? std::string() : std::string(it->second);
}

// The action's address and its refusal text.
struct ActionEndpoint {
  // Service name passed to resolveFiscalEndpointModel for model 65.
  const char* service;
  // Set as answer.error when that address cannot be resolved or fails allowedLocalFiscalEndpoint.
  const char* refusal;
};

}  // namespace

// Scans each "<infNFe" in turn and accepts it only when white space follows and Id="NFe is the
// first attribute, then exactly 44 digits and a closing quote. For the test document `<infNFe\n
// Id="NFe3526…0" versao=…`, the newline is skipped and the 44 digits are returned.
std::optional<std::string> signedDocumentKey(std::string_view xml) {
  static constexpr std::string_view kOpen = "<infNFe";
  static constexpr std::string_view kId = "Id=\"NFe";
  // Restarting at at + 1 moves past a rejected match so that later tags are still examined.
  for (std::size_t at = xml.find(kOpen); at != std::string_view::npos; at = xml.find(kOpen, at + 1)) {
    std::size_t p = at + kOpen.size();
    // The white-space test rejects longer tag names that begin with infNFe, and it also rejects a
    // tag cut off at the end of the text.
    if (p >= xml.size() || !isXmlSpace(xml[p])) continue;
    while (p < xml.size() && isXmlSpace(xml[p])) ++p;
    if (xml.substr(p, kId.size()) != kId) continue;
    p += kId.size();
    std::string_view digits = xml.substr(p, 44);
    // substr yields fewer than 44 characters when the text ends early, so the size check also
    // covers truncation.
    if (digits.size() != 44 || !text::isAllDigits(digits)) continue;
    // The quote must follow directly, so a 45-digit Id is refused. The >= test also refuses a text
    // that ends right after the digits.
    if (p + 44 >= xml.size() || xml[p + 44] != '"') continue;
    return std::string(digits);
  }
  return std::nullopt;
}

// signedDocumentKey only ever returns 44 digits, so an empty or differently spaced accessKey never
// matches and "" is returned.
std::string joinableSignedDocument(const std::string& signedXml, const std::string& accessKey) {
  const bool joinable = !signedXml.empty() && signedXml.size() <= kMaxSefazSignedXml &&
                        signedDocumentKey(signedXml) == std::optional<std::string>(accessKey);
  return joinable ? signedXml : std::string();
}

// Checks run in a fixed order and the first failure is returned. The action name is compared
// case-sensitively, so "STATUS" is refused, while the environment and UF are trimmed and
// case-folded first.
std::optional<std::string> validateLocalSEFAZRequest(const LocalSEFAZRequest& r) {
  const std::string& acao = r.acao;
  if (acao != "status" && acao != "consultar" && acao != "transmitir" && acao != "cancelar" && acao != "inutilizar")
    return "Ação fiscal desconhecida ou não habilitada.";
  const std::string ambiente = text::toLower(text::trim(r.ambiente));
  if (ambiente != "producao" && ambiente != "1" && ambiente != "homologacao" && ambiente != "2")
    return "Ambiente fiscal inválido.";
  const std::string uf = text::toUpper(text::trim(r.uf));
  const std::string ufCode = ufCodeOf(uf);
  if (ufCode.empty()) return "UF fiscal inválida.";
  // The CNPJ is not trimmed or stripped, so "11.222.333/0001-81" is refused.
  if (r.emitente_cnpj.size() != 14 || !text::isAllDigits(r.emitente_cnpj)) return "CNPJ emitente inválido.";

  if (acao == "consultar" || acao == "transmitir" || acao == "cancelar") {
    // Key layout used here: digits 0–1 are the state code, 6–19 the CNPJ and 20–21 the model. For
    // kKey65 that is 35, 11222333000181 and 65. Only this check trims the key; transmitir later
    // compares the raw key, so a key sent with blanks passes here but fails there.
    const std::string key = text::trim(r.chave_acesso);
    if (key.size() != 44 || !text::isAllDigits(key) || key.substr(0, 2) != ufCode ||
        key.substr(6, 14) != r.emitente_cnpj || key.substr(20, 2) != "65")
      return "Chave de acesso incompatível com o CNPJ, UF ou modelo 65.";
  }
  if (acao == "inutilizar") {
    // The range may hold at most 1000 numbers. 1..1000 gives a difference of 999 and passes, while
    // 1..1001 gives 1000 and is refused.
    if (r.ano < 0 || r.ano > 99 || r.serie < 0 || r.serie > 999 || r.numero_inicial < 1 ||
        r.numero_final < r.numero_inicial || r.numero_final > 999'999'999 || r.numero_final - r.numero_inicial >= 1000)
      return "Faixa ou série da inutilização NFC-e inválida.";
    // Length is measured with text::charCount. The tests accept 15 copies of "ã", so a multibyte
    // character counts once.
    const int length = text::charCount(text::trim(r.justificativa));
    if (length < 15 || length > 255) return "Justificativa da inutilização deve ter 15 a 255 caracteres.";
  }
  if (acao == "cancelar") {
    const std::string protocol = text::trim(r.protocolo);
    // The protocol is trimmed and must have 10 to 20 digits. The 15-digit test protocol with
    // surrounding blanks passes.
    if (protocol.size() < 10 || protocol.size() > 20 || !text::isAllDigits(protocol))
      return "Protocolo de autorização fiscal inválido.";
    const int length = text::charCount(text::trim(r.justificativa));
    if (length < 15 || length > 255) return "Justificativa do cancelamento deve ter entre 15 e 255 caracteres.";
  }
  if (acao == "transmitir") {
    const std::string& xml = r.xml_assinado;
    // The size is checked before any search runs over the text.
    if (xml.empty() || xml.size() > kMaxSefazSignedXml) return "XML assinado obrigatório e limitado a 2 MB.";
    // The expected tpAmb digit is "1" for production and "2" otherwise. The XML must contain the
    // literal tag with no spaces or attributes inside it.
    const std::string digit = normalizeEnvironment(r.ambiente) == kProducao ? "1" : "2";
    const std::optional<std::string> key = signedDocumentKey(xml);
    // These are plain substring searches over the whole document, not limited to infNFe. The key
    // must also equal r.chave_acesso byte for byte.
    if (!key || *key != r.chave_acesso || xml.find("<mod>65</mod>") == std::string::npos ||
        xml.find("<tpAmb>" + digit + "</tpAmb>") == std::string::npos ||
        xml.find("<CNPJ>" + r.emitente_cnpj + "</CNPJ>") == std::string::npos ||
        xml.find("<Signature") == std::string::npos)
      return "XML assinado divergente da chave, CNPJ, ambiente ou modelo 65.";
  }
  return std::nullopt;
}

// Only SP, RS and the states in nfceSVRSUFs get an address. Each address is the authoriser's base
// address plus a fixed service path.
NFCeStatusEndpoint localNFCeStatusEndpointFor(std::string_view ufText, std::string_view environment) {
  NFCeStatusEndpoint out;
  const std::string uf(ufText);
  out.ufCode = ufCodeOf(uf);
  // An unknown UF gets only the error and no label or address.
  if (out.ufCode.empty()) {
    out.error = "UF inválida.";
    return out;
  }
  const char* path = nullptr;
  if (uf == "SP") {
    out.label = "SP-NFCE";
    path = "/ws/NFeStatusServico4.asmx";
  } else if (uf == "RS") {
    out.label = "RS-NFCE";
    path = "/ws/NfeStatusServico/NfeStatusServico4.asmx";
  } else if (nfceSVRSUFs().count(uf) > 0) {
    out.label = "SVRS-NFCE";
    path = "/ws/NfeStatusServico/NfeStatusServico4.asmx";
  } else {
    // A fresh struct is returned so the caller sees neither the state code nor a label alongside
    // the error.
    NFCeStatusEndpoint refused;
    refused.error = "Endpoint de status NFC-e para a UF ainda não validado nesta etapa.";
    return refused;
  }
  // Only the exact word kProducao selects production. "Producao" or "1" here gives the
  // homologation address, as the tests expect for MG.
  const std::string base = authorizerBaseAddress(out.label, environment == kProducao ? kProducao : kHomologacao);
  out.url = base + path;
  return out;
}

// The scheme comparison ignores case. A query, a fragment, any control byte, space or DEL anywhere
// refuses the address. The host runs from after "://" to the first '/', and '@', ':', brackets or
// a backslash in it rule out user info, a port or literal addresses.
bool allowedLocalFiscalEndpoint(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || text::toLower(address.substr(0, scheme)) != "https") return false;
  if (address.find_first_of("?#") != std::string_view::npos) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f) return false;
  const std::size_t hostStart = scheme + 3;
  std::size_t hostEnd = address.find('/', hostStart);
  if (hostEnd == std::string_view::npos) hostEnd = address.size();
  const std::string host = text::toLower(address.substr(hostStart, hostEnd - hostStart));
  if (host.empty() || host.find_first_of("@:[]\\") != std::string::npos) return false;
  const std::string suffix = "." + std::string(kOfficialDomainSuffix);
  // The host must be strictly longer than "." + suffix, so a host that is only ".suffix" is
  // refused, and so is one where the suffix follows a character other than the dot.
  return host.size() > suffix.size() && host.ends_with(suffix);
}

// SOAP 1.2 is tried first. SOAP 1.1 is tried only when the first answer came back without a cstat,
// and if both lack one, the 1.1 answer is reported. An error is returned only when an exchange
// failed with no HTTP status; any HTTP answer is reported with nullopt, even when ok ends up
// false.
std::optional<std::string> localNFCeStatus(const std::string& uf, const std::string& environment,
                                           const LoadedCertificate& certificate, LocalSEFAZResponse& answer) {
  const NFCeStatusEndpoint endpoint = localNFCeStatusEndpointFor(uf, environment);
  if (!endpoint.ok()) return endpoint.error;
  if (!allowedLocalFiscalEndpoint(endpoint.url)) return "Endpoint fiscal não pertence a domínio governamental HTTPS.";

  StatusExchange last;
  for (const bool soap12 : {true, false}) {
    const std::string request =
        soap12 ? statusSOAP12(endpoint.ufCode, environment) : statusSOAP11(endpoint.ufCode, environment);
    last = doStatusRequest(endpoint.url, request, soap12, certificate);
    // A failed exchange that still carries an HTTP status falls through, so a SOAP fault on 1.2
    // can still lead to the 1.1 attempt.
    if (!last.ok() && last.response.http_status == 0) {
      answer.erro_tecnico = last.technical;
      return last.error;
    }
    if (!last.response.cstat.empty()) break;
  }
  const StatusServiceResponse& status = last.response;
  answer.acao = "status";
  // The status test counts as ok only with a 2xx status and cstat "107".
  answer.ok = status.http_status >= 200 && status.http_status <= 299 && status.cstat == "107";
  answer.uf = uf;
  answer.ambiente = environment;
  answer.autorizador = endpoint.label;
  answer.endpoint = endpoint.url;
  answer.http_status = status.http_status;
  answer.cstat = status.cstat;
  answer.xmotivo = status.xmotivo;
  answer.elapsed_ms = status.elapsed_ms;
  return std::nullopt;
}

// Returns 1 for each refusal and for a failed status test or consultation, and 0 otherwise.
// Writing the answer is deferred to cleanup, so each refusal below only sets answer.error and
// returns.
int runLocalSEFAZ() {
  LocalSEFAZResponse answer;
  ModeCleanup cleanup;
  cleanup.defer([&] { writeAnswer(toJson(encodeRecord(answer)), kSEFAZFallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kSEFAZRequestLimit);
    if (!input.ok) {
      answer.error = "Solicitação fiscal excede 3 MB.";
      return 1;
    }
    LocalSEFAZRequest request;
    if (!decodeRequest(input.bytes, request)) {
      answer.error = "JSON de diagnóstico fiscal inválido.";
      return 1;
    }
    // acao is copied before validation so that even refused answers name the action, as the test's
    // expected JSON shows.
    answer.acao = request.acao;
    if (std::optional<std::string> refusal = validateLocalSEFAZRequest(request)) {
      // The password is wiped here because this return comes before loadModeCertificate would
      // receive it.
      wipeSecret(request.certificate_password);
      answer.error = *refusal;
      return 1;
    }

    CertificateLoad load = loadModeCertificate(request.certificate_path, request.certificate_password, cleanup);
    if (!load.ok()) {
      answer.error = load.error;
      return 1;
    }
    const LoadedCertificate& certificate = load.certificate;
    // The certificate must carry exactly the 14 digits the request gave as issuer.
    if (extractCNPJ(certificate.leaf.get()) != request.emitente_cnpj) {
      answer.error = "CNPJ do certificado diferente do emitente fiscal.";
      return 1;
    }
    const std::string uf = text::toUpper(text::trim(request.uf));
    const std::string trimmedEnvironment = text::trim(request.ambiente);
    // Validation admitted only "producao", "1", "homologacao" and "2" in any case. Here "1" or
    // any-case "producao" becomes kProducao and the rest kHomologacao, so
    // localNFCeStatusEndpointFor gets the exact word it compares against.
    const std::string environment =
        trimmedEnvironment == "1" || text::toLower(trimmedEnvironment) == kProducao ? kProducao : kHomologacao;
    // The status address is required for every action, so states such as GO are refused even for
    // transmitir.
    if (NFCeStatusEndpoint status = localNFCeStatusEndpointFor(uf, environment); !status.ok()) {
      answer.error = status.error;
      return 1;
    }

    const std::string& acao = request.acao;
    if (acao == "status") {
      if (std::optional<std::string> error = localNFCeStatus(uf, environment, certificate, answer)) {
        // The technical text is kept aside, and the answer is reset so that no fields partly
        // filled by localNFCeStatus remain next to the error.
        std::string technical = std::move(answer.erro_tecnico);
        answer = LocalSEFAZResponse{};
        answer.acao = acao;
        answer.error = "Conexão TLS/SEFAZ: " + limitLocalError(error);
        answer.erro_tecnico = technicalText(technical);
        return 1;
      }
      return 0;
    }

    // at() finds each remaining action, because validation admits only these four besides status,
    // which has already returned.
    static const std::map<std::string, ActionEndpoint, std::less<>> kEndpoints = {
        {"consultar", {"consulta", "Endpoint de consulta NFC-e não verificado."}},
        {"transmitir", {"autorizacao", "Endpoint NFC-e de autorização não permitido."}},
        {"cancelar", {"evento", "Endpoint oficial de cancelamento NFC-e não verificado."}},
        {"inutilizar", {"inutilizacao", "Endpoint oficial de inutilização NFC-e não verificado."}},
    };
    const ActionEndpoint& action = kEndpoints.at(acao);
    const ResolvedEndpoint address = resolveFiscalEndpointModel(uf, environment, action.service, "65");
    if (!address.ok() || !allowedLocalFiscalEndpoint(address.url)) {
      answer.error = action.refusal;
      return 1;
    }
    // Only transmission needs the local schema; the other actions proceed without it.
    if (acao == "transmitir" && locateNFESchema("nfe").empty()) {
      answer.error = "XSD oficial ausente; transmissão desabilitada.";
      return 1;
    }

    FiscalOperation operation;
    if (acao == "consultar") {
      // The signed document, when sent with the key it carries, is joined to its protocol.
      operation = consultNFe(uf, environment, request.chave_acesso, certificate,
                             joinableSignedDocument(request.xml_assinado, request.chave_acesso));
    } else if (acao == "transmitir") {
      operation = transmitNFe(uf, environment, request.xml_assinado, certificate);
    } else if (acao == "cancelar") {
      operation = cancelNFe(uf, environment, request.emitente_cnpj, "", certificate, request.chave_acesso,
                            request.protocolo, request.justificativa);
    } else {
      operation = inutilizeNFe(uf, environment, request.emitente_cnpj, "65", request.ano, certificate, request.serie,
                               request.numero_inicial, request.numero_final, request.justificativa);
    }
    const FiscalOperationResponse& result = operation.response;

    // A failed consultation exits with 1 and no address fields. The other three actions report the
    // response and exit 0 even on failure.
    if (acao == "consultar" && !operation.ok()) {
      answer.error = "Consulta de protocolo: " + limitLocalError(operation.error);
      answer.erro_tecnico = technicalText(operation.technical);
      return 1;
    }
    answer.uf = uf;
    answer.ambiente = environment;
    answer.autorizador = address.authorizer;
    answer.endpoint = address.url;
    answer.http_status = result.http_status;
    answer.cstat = result.cstat;
    answer.xmotivo = result.xmotivo;
    if (acao == "consultar") {
      answer.elapsed_ms = result.elapsed_ms;
      answer.autorizada = result.autorizada;
      answer.cancelada = result.cancelada;
      answer.protocolo = result.protocolo_autorizacao;
      answer.protocolo_cancelamento = result.protocolo_cancelamento;
      answer.chave_acesso = result.chave_acesso;
      answer.xml_retorno = result.xml_retorno;
      answer.xml_protocolado = result.xml_protocolado;
      // A consultation is ok only when authorised and HTTP is exactly 200, which is stricter than
      // the 2xx range of the status test.
      answer.ok = result.autorizada && result.http_status == 200;
      return 0;
    }
    if (acao == "transmitir") {
      answer.elapsed_ms = result.elapsed_ms;
      answer.autorizada = result.autorizada;
      answer.protocolo = result.protocolo;
      answer.chave_acesso = result.chave_acesso;
      answer.xml_protocolado = result.xml_protocolado;
      answer.ok = operation.ok() && result.autorizada;
    } else if (acao == "cancelar") {
      answer.cancelada = result.cancelada;
      answer.protocolo = result.protocolo;
      answer.protocolo_cancelamento = result.protocolo_cancelamento;
      answer.chave_acesso = result.chave_acesso;
      answer.xml_retorno = result.xml_retorno;
      // Cancelling counts as ok only with cstat "135" or "155" on top of the cancelled flag;
      // voiding needs "102".
      answer.ok = operation.ok() && result.cancelada && (result.cstat == "135" || result.cstat == "155");
    } else {
      answer.inutilizada = result.inutilizada;
      answer.protocolo = result.protocolo;
      answer.xml_pedido = result.xml_pedido;
      answer.xml_retorno = result.xml_retorno;
      answer.ok = operation.ok() && result.inutilizada && result.cstat == "102";
    }
    // The error is added next to whatever response fields were filled, and the exit code stays 0.
    if (!operation.ok()) {
      answer.error = "SEFAZ: " + limitLocalError(operation.error);
      answer.erro_tecnico = technicalText(operation.technical);
    }
    return 0;
  });
}

}  // namespace brantel
