/*
 * Carries out the tax-authority operations. Each one builds its request text, checks it locally,
 * signs it where needed, posts it through postFiscalSOAP and copies the parsed answer into a
 * FiscalOperationResponse. Authorisation wraps the signed document in an enviNFe batch and checks
 * both the document and the batch. When the answer is a receipt, it polls the retorno service
 * until the answer settles or the polls run out. Consultation, cancellation and voiding each make
 * one exchange, and the two event requests are built and signed here before their schema check. A
 * local schema refusal returns the partly filled record with diagnostics, and a failed exchange
 * returns the record with the exchange's error and technical text.
 */
#include "fiscal_operations.h"

#include <cstdio>
#include <thread>

#include "endpoints.h"
#include "nfe_format.h"
#include "nfe_prepare.h"
#include "nfe_validation.h"
#include "xml_signature.h"
#include "xml_tokenizer.h"
#include "xsd_validation.h"

namespace brantel {
namespace {

// Wall-clock milliseconds since 1970, the input of batchNumber for each enviNFe and envEvento
// batch.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Non-digits are dropped first. A key of exactly 44 digits gives the two digits at offset 20 as
// the model, so consultation and cancellation reach that model's endpoint. Any other length falls
// back to "55".
std::string modelOfKey(std::string_view accessKey) {
  const std::string digits = text::digitsOnly(accessKey);
  return digits.size() == 44 ? digits.substr(20, 2) : "55";
}

// Zero-pads to at least `width` digits and never truncates: padded(7, 3) gives "007", while
// padded(2024, 2) gives "2024".
std::string padded(std::int64_t value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
  return buffer;
}

// Opening tag in the NF-e default namespace with a versao attribute, e.g. nsOpen("enviNFe",
// "4.00"). Callers append the matching closing tag themselves.
std::string nsOpen(const char* element, const char* versao) {
  return std::string("<") + element + " xmlns=\"" + kNFeNamespace + "\" versao=\"" + versao + "\">";
}

// The record of a request refused by the local schema check.
FiscalOperation schemaRefusal(FiscalOperationResponse record, std::string_view kind, const XSDValidationResult& result,
                              const std::string& prefix) {
  // Whatever the record already holds (environment, endpoint, request text) is kept, so the caller
  // can show what was refused. Exactly one diagnostic describes the XSD result, and the error is
  // the caller's prefix plus the validator's compacted message.
  record.xsd_validador = result.Validator;
  record.diagnosticos = {xsdDiagnostic(kind, result)};
  record.diagnostico_resumo = diagnosticsSummary(record.diagnosticos);
  return {std::move(record), prefix + compactValidationMessage(result.Message)};
}

// A validator that is not available never refuses, so an unchecked request still goes out. Only a
// check that ran and failed stops it.
bool refused(const XSDValidationResult& result) { return result.Available && !result.Valid; }

// An error with an empty record, used before any request text exists, so no endpoint or request is
// reported.
FiscalOperation failure(std::string error) { return {FiscalOperationResponse{}, std::move(error)}; }

// The signed element's Signature, or the signing failure.
struct Signed {
  std::string signature;
  std::string error;
};
// Canonicalises the element and signs it under `id` with the certificate's signing certificate.
// Any std::exception thrown on the way becomes the error text, so callers only check `error`.
Signed signElement(const std::string& id, const std::string& element, const LoadedCertificate& certificate) {
  try {
    return {signNFeInf(id, canonicalSignedElement(element), signingCertificate(certificate)), {}};
  } catch (const std::exception& e) {
    return {{}, e.what()};
  }
}

}  // namespace

// A function-local static created on first call. The reference lets callers change the wait for
// every later transmission in the process.
std::chrono::milliseconds& receiptPollInterval() {
  static std::chrono::milliseconds interval{1200};
  return interval;
}

// Keeps at most 15 digits. For example, 1,000,000,000,000,000 ms gives "1", while values below the
// modulus come out unchanged.
std::string batchNumber(std::int64_t unixMillis) { return std::to_string(unixMillis % 999'999'999'999'999LL); }

// Shifts the instant back three hours and formats the UTC fields of the shifted time, so the
// digits are the time at -03:00 whatever the host's zone. For example, unixSeconds 0 gives
// 1969-12-31T21:00:00-03:00.
std::string eventTimeText(std::time_t unixSeconds) {
  const std::time_t shifted = unixSeconds - 3 * 3600;
  std::tm civil{};
  gmtime_r(&shifted, &civil);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d-03:00", civil.tm_year + 1900, civil.tm_mon + 1,
                civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec);
  return buffer;
}

// ---- authorisation ----

std::string protocolledDocument(std::string_view signedDocument, std::string_view protNFe) {
  // The signed document keeps its own bytes after its declaration is dropped, and protNFe is
  // appended as given. Nothing is re-serialised.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + nsOpen("nfeProc", "4.00") +
         stripXMLDeclaration(signedDocument) + std::string(protNFe) + "</nfeProc>";
}

// Collects the text of the first DigestValue element that closes, under any namespace prefix. Text
// is joined across tokens and trimmed at that element's end.
std::string signedDocumentDigest(std::string_view signedDocument) {
  XmlTokenizer tokenizer(signedDocument);
  XmlToken token;
  // True while the latest opened element is DigestValue; any other start element resets it.
  bool inside = false;
  std::string digest;
  while (tokenizer.next(token)) {
    if (token.kind == XmlToken::Kind::StartElement) {
      inside = XmlTokenizer::localName(token.name) == "DigestValue";
    } else if (token.kind == XmlToken::Kind::Text && inside) {
      digest += token.text;
    } else if (token.kind == XmlToken::Kind::EndElement && inside) {
      // Returns at the first DigestValue end, so a document with several signatures yields the
      // first digest.
      return text::trim(digest);
    }
  }
  return {};
}

FiscalOperation transmitNFe(const std::string& uf, const std::string& ambiente, const std::string& signedDocument,
                            const LoadedCertificate& certificate) {
  // The function stops with an error at the first refusal, in this order: the document's XSD, the
  // endpoint, the batch's structure, the batch's XSD, then the exchange.
  const std::string environment = normalizeEnvironment(ambiente);
  FiscalOperationResponse record = fiscalOperationTemplate();
  record.ambiente = environment;

  // The signed document is checked alone with the "nfe" schema before it is wrapped in the batch.
  const XSDValidationResult documentCheck = validateXMLWithOfficialSchema(signedDocument, "nfe");
  if (refused(documentCheck))
    return schemaRefusal(std::move(record), "nfe", documentCheck, "NF-e reprovada pelo XSD oficial local: ");

  // The model comes from a literal search for <mod>65</mod>. Any other spelling, such as
  // whitespace inside the element, goes to the model 55 endpoint.
  const std::string model = signedDocument.find("<mod>65</mod>") != std::string::npos ? "65" : "55";
  const ResolvedEndpoint address = resolveFiscalEndpointModel(uf, environment, "autorizacao", model);
  if (!address.ok()) return failure(address.error);
  record.endpoint = address.url;

  // The signed document goes in without its XML declaration, since a declaration may only open the
  // whole text.
  std::string batch = nsOpen("enviNFe", "4.00") + "<idLote>" + batchNumber(nowMillis()) +
                      "</idLote><indSinc>1</indSinc>" + stripXMLDeclaration(signedDocument) + "</enviNFe>";
  // Stored before the checks, so every refusal below still reports the exact batch text.
  record.xml_pedido = batch;

  // Structural findings stop the transmission before the batch XSD runs, and they become the
  // record's diagnostics unchanged.
  const std::vector<FiscalDiagnostic> findings = validateEnviNFeStructure(batch);
  if (!findings.empty()) {
    record.diagnosticos = findings;
    record.diagnostico_resumo = diagnosticsSummary(findings);
    std::string error = "lote de NF-e reprovado antes da transmissão: " + record.diagnostico_resumo;
    return {std::move(record), std::move(error)};
  }
  const XSDValidationResult batchCheck = validateXMLWithOfficialSchema(batch, "envinfe");
  if (refused(batchCheck))
    return schemaRefusal(std::move(record), "envinfe", batchCheck, "lote de NF-e reprovado pelo XSD oficial local: ");

  const FiscalService service = fiscalService("autorizacao");
  SoapExchange sent =
      postFiscalSOAP(address.url, service.name, soapAction(service.name, service.operation), batch, certificate);
  // readFiscalAnswer runs before the exchange is judged. It puts a parse error into sent.error
  // when that is empty, so an unreadable body also surfaces through sent's error below.
  FiscalAnswer answer = readFiscalAnswer(sent);
  record.http_status = sent.httpStatus;
  record.cstat = answer.cStat;
  record.xmotivo = answer.xMotivo;
  record.chave_acesso = answer.chNFe;
  record.protocolo = answer.nProt;
  record.dh_recbto = answer.dhRecbto;
  record.recibo = answer.nRec;
  record.xml_retorno = sent.body;
  // True only when both schema checks ran and passed. A missing validator lets the request out but
  // leaves this false.
  record.xsd_validado = documentCheck.Available && documentCheck.Valid && batchCheck.Available && batchCheck.Valid;
  // Names the batch's validator, or the document's when the batch check reported none.
  record.xsd_validador = firstNonEmpty({batchCheck.Validator, documentCheck.Validator});
  record.elapsed_ms = sent.elapsedMs;
  if (!sent.ok()) return {std::move(record), sent.error, sent.technical};

  // A 103 with a receipt number leads to one wait, then up to kMaxReceiptPolls queries of that
  // receipt. The receipt number itself stays in record.recibo from the first answer.
  if (answer.cStat == "103" && !answer.nRec.empty()) {
    std::this_thread::sleep_for(receiptPollInterval());
    const ResolvedEndpoint poll = resolveFiscalEndpointModel(uf, environment, "retorno", model);
    if (!poll.ok()) return {std::move(record), poll.error};
    const FiscalService retorno = fiscalService("retorno");
    // Each poll overwrites the record's endpoint, status, body and answer fields and adds its time
    // to elapsed_ms, so the record shows the latest poll. A 105 waits and retries, with no wait
    // after the last attempt. If every poll answers 105, `answer` still holds the first reply
    // while the record shows the last poll.
    for (int attempt = 1; attempt <= kMaxReceiptPolls; ++attempt) {
      const std::string query = nsOpen("consReciNFe", "4.00") + "<tpAmb>" + tpAmb(environment) + "</tpAmb><nRec>" +
                                esc(answer.nRec) + "</nRec></consReciNFe>";
      SoapExchange polled =
          postFiscalSOAP(poll.url, retorno.name, soapAction(retorno.name, retorno.operation), query, certificate);
      FiscalAnswer pollAnswer = readFiscalAnswer(polled);
      record.endpoint = poll.url;
      record.http_status = polled.httpStatus;
      record.xml_retorno = polled.body;
      record.elapsed_ms += polled.elapsedMs;
      record.cstat = pollAnswer.cStat;
      record.xmotivo = pollAnswer.xMotivo;
      record.chave_acesso = pollAnswer.chNFe;
      record.protocolo = pollAnswer.nProt;
      record.dh_recbto = pollAnswer.dhRecbto;
      if (!polled.ok()) return {std::move(record), polled.error, polled.technical};
      if (pollAnswer.cStat == "105") {
        if (attempt < kMaxReceiptPolls) std::this_thread::sleep_for(receiptPollInterval());
        continue;
      }
      // Only a settled poll answer replaces `answer`, whose protNFe is used below.
      answer = std::move(pollAnswer);
      break;
    }
  }

  // Decided from the record, which holds the last poll's code when polling ran. Both 100 and 150
  // count as authorised.
  const bool authorised = record.cstat == "100" || record.cstat == "150";
  record.autorizada = authorised;
  record.ok = authorised;
  // A 225 adds a diagnostic on /enviNFe after any already present. The summary notes that the
  // request and answer texts stay in the record.
  if (record.cstat == "225") {
    FiscalDiagnostic d;
    d.codigo = "SEFAZ_225";
    d.caminho = "/enviNFe";
    d.mensagem = "A SEFAZ rejeitou o lote por falha de Schema XML.";
    d.esperado = std::string("XML compatível com ") + kSchemaReference;
    d.encontrado = record.xmotivo;
    record.diagnosticos.push_back(std::move(d));
    record.diagnostico_resumo = "cStat 225: " + record.xmotivo +
                                ". O XMLPedido e o XMLRetorno foram preservados para diagnóstico. " +
                                diagnosticsSummary(record.diagnosticos);
  }
  // The protocolled document is built only from the protNFe of the answer that settled the result.
  if (authorised && !answer.protNFe.empty())
    record.xml_protocolado = protocolledDocument(signedDocument, answer.protNFe);
  return {std::move(record), {}};
}

FiscalOperation consultNFe(const std::string& uf, const std::string& ambiente, const std::string& accessKey,
                           const LoadedCertificate& certificate, const std::string& signedDocument) {
  // One consSitNFe exchange with no schema check. The filled record always comes back, with ok
  // following the exchange alone.
  const std::string environment = normalizeEnvironment(ambiente);
  const ResolvedEndpoint address = resolveFiscalEndpointModel(uf, environment, "consulta", modelOfKey(accessKey));
  if (!address.ok()) return failure(address.error);

  const std::string query = nsOpen("consSitNFe", "4.00") + "<tpAmb>" + tpAmb(environment) +
                            "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + esc(accessKey) + "</chNFe></consSitNFe>";
  const FiscalService service = fiscalService("consulta");
  SoapExchange sent =
      postFiscalSOAP(address.url, service.name, soapAction(service.name, service.operation), query, certificate);
  const FiscalAnswer answer = readFiscalAnswer(sent);

  auto authorisedCode = [](const std::string& code) { return code == "100" || code == "150"; };
  // authCStat counts only when the answer held a protNFe; otherwise the top-level cStat decides. A
  // parsed cancellation event excludes both.
  const bool byProtocol = !answer.protNFe.empty() ? authorisedCode(answer.authCStat) : false;
  // Without the protocol's number there is no authorisation to record, whatever the code.
  const bool authorised =
      !answer.cancelled && (byProtocol || authorisedCode(answer.cStat)) && !answer.authNProt.empty();
  // Cancelled by a parsed cancellation event or by the top-level codes 101, 151 or 155, so a
  // record can be cancelled while `authorised` is false.
  const bool cancelled = answer.cancelled || answer.cStat == "101" || answer.cStat == "151" || answer.cStat == "155";

  FiscalOperationResponse record;
  record.ok = sent.ok();
  record.ambiente = environment;
  record.endpoint = address.url;
  record.http_status = sent.httpStatus;
  record.cstat = answer.cStat;
  record.xmotivo = answer.xMotivo;
  // The answer's key wins; the caller's key, trimmed, fills in when the answer has none.
  record.chave_acesso = firstNonEmpty({answer.chNFe, accessKey});
  record.protocolo = answer.nProt;
  record.protocolo_autorizacao = answer.authNProt;
  record.protocolo_cancelamento = answer.cancelNProt;
  record.dh_recbto = answer.dhRecbto;
  record.dh_cancelamento = answer.cancelDhRegEvento;
  record.xml_pedido = query;
  record.xml_retorno = sent.body;
  record.elapsed_ms = sent.elapsedMs;
  record.autorizada = authorised;
  record.cancelada = cancelled;
  // The protocolled document, when the caller holds the signed document this protocol
  // authorises: the same key and the digest the authority received.
  if (authorised && sent.ok() && !signedDocument.empty() && answer.authChNFe == text::trim(accessKey) &&
      !answer.authDigVal.empty() && answer.authDigVal == signedDocumentDigest(signedDocument))
    record.xml_protocolado = protocolledDocument(signedDocument, answer.protNFe);
  // The error is the exchange's, so a completed exchange returns no error whatever the cStat.
  return {std::move(record), sent.error, sent.technical};
}

// ---- cancellation and voiding ----

AuthorXML eventAuthorXML(std::string_view cnpj, std::string_view cpf) {
  // Non-digits are dropped first, so a formatted CNPJ still counts. A 14-digit CNPJ wins even when
  // a CPF is also given.
  const std::string cnpjDigits = text::digitsOnly(cnpj);
  if (cnpjDigits.size() == 14) return {"<CNPJ>" + cnpjDigits + "</CNPJ>", {}};
  const std::string cpfDigits = text::digitsOnly(cpf);
  if (cpfDigits.size() == 11) return {"<CPF>" + cpfDigits + "</CPF>", {}};
  return {{}, "CPF/CNPJ do autor do evento inválido"};
}

std::string cancellationEventXML(std::string_view ufCode, std::string_view environment, std::string_view author,
                                 std::string_view accessKey, std::string_view eventTime, std::string_view protocol,
                                 std::string_view justification) {
  // The Id joins 110111, the escaped key and "01", matching nSeqEvento 1 below.
  // cancellationRequest builds the same Id for signing, so the two must change together. `author`
  // and `eventTime` go in unescaped, since author is already element text.
  return "<infEvento Id=\"ID110111" + esc(accessKey) + "01\"><cOrgao>" + esc(ufCode) + "</cOrgao><tpAmb>" +
         tpAmb(environment) + "</tpAmb>" + std::string(author) + "<chNFe>" + esc(accessKey) + "</chNFe><dhEvento>" +
         std::string(eventTime) +
         "</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
         "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>" +
         esc(protocol) + "</nProt><xJust>" + esc(justification) + "</xJust></detEvento></infEvento>";
}

SignedRequest cancellationRequest(std::string_view ufCode, std::string_view environment, std::string_view cnpj,
                                  std::string_view cpf, std::string_view accessKey, std::string_view protocol,
                                  std::string_view justification, std::string_view eventTime,
                                  const LoadedCertificate& certificate) {
  // An invalid author ends the request before any signing.
  const AuthorXML author = eventAuthorXML(cnpj, cpf);
  if (!author.error.empty()) return {{}, author.error};
  // Must equal the Id attribute written by cancellationEventXML, since the signature refers to the
  // element by it.
  const std::string id = "ID110111" + esc(accessKey) + "01";
  const std::string infEvento =
      cancellationEventXML(ufCode, environment, author.xml, accessKey, eventTime, protocol, justification);
  const Signed signature = signElement(id, infEvento, certificate);
  if (!signature.error.empty()) return {{}, signature.error};
  // The Signature follows infEvento inside evento, and the batch gets a fresh number from the
  // clock.
  return {nsOpen("envEvento", "1.00") + "<idLote>" + batchNumber(nowMillis()) + "</idLote>" + nsOpen("evento", "1.00") +
              infEvento + signature.signature + "</evento></envEvento>",
          {}};
}

FiscalOperation cancelNFe(const std::string& uf, const std::string& ambiente, const std::string& cnpj,
                          const std::string& cpf, const LoadedCertificate& certificate, const std::string& accessKey,
                          const std::string& protocol, const std::string& justification) {
  const std::string environment = normalizeEnvironment(ambiente);
  // The endpoint follows the key's model. Its resolved ufCode, not the caller's uf text, becomes
  // cOrgao in the event.
  const ResolvedEndpoint address = resolveFiscalEndpointModel(uf, environment, "evento", modelOfKey(accessKey));
  if (!address.ok()) return failure(address.error);

  // The event time is taken here, at the moment the request is built.
  const SignedRequest request = cancellationRequest(address.ufCode, environment, cnpj, cpf, accessKey, protocol,
                                                    justification, eventTimeText(std::time(nullptr)), certificate);
  if (!request.error.empty()) return failure(request.error);
  const std::string& envEvento = request.xml;

  FiscalOperationResponse record = fiscalOperationTemplate();
  record.ambiente = environment;
  record.endpoint = address.url;
  record.xml_pedido = envEvento;
  // A refusal returns the record with the request text and makes no exchange.
  const XSDValidationResult check = validateXMLWithOfficialSchema(envEvento, "evento_cancelamento");
  if (refused(check))
    return schemaRefusal(std::move(record), "evento_cancelamento", check,
                         "evento de cancelamento reprovado pelo XSD oficial local: ");

  const FiscalService service = fiscalService("evento");
  SoapExchange sent =
      postFiscalSOAP(address.url, service.name, soapAction(service.name, service.operation), envEvento, certificate);
  const FiscalAnswer answer = readFiscalAnswer(sent);
  // Only 135 and 155 count as cancelled. Any other code leaves ok false, with no error when the
  // exchange itself worked.
  const bool cancelled = answer.cStat == "135" || answer.cStat == "155";
  record.ok = cancelled;
  record.cancelada = cancelled;
  record.http_status = sent.httpStatus;
  record.cstat = answer.cStat;
  record.xmotivo = answer.xMotivo;
  record.chave_acesso = firstNonEmpty({answer.chNFe, accessKey});
  record.protocolo = answer.nProt;
  // The event's own protocol and registration time are preferred, falling back to the answer's
  // general nProt and dhRecbto.
  record.protocolo_cancelamento = firstNonEmpty({answer.cancelNProt, answer.nProt});
  record.dh_recbto = answer.dhRecbto;
  record.dh_cancelamento = firstNonEmpty({answer.cancelDhRegEvento, answer.dhRecbto});
  record.xml_retorno = sent.body;
  record.xsd_validado = check.Available && check.Valid;
  record.xsd_validador = check.Validator;
  record.elapsed_ms = sent.elapsedMs;
  return {std::move(record), sent.error, sent.technical};
}

std::string inutilizationId(std::string_view ufCode, std::int64_t year, std::string_view cnpj, std::string_view model,
                            std::int64_t series, std::int64_t first, std::int64_t last) {
  // Fixed-width fields are concatenated. For example, ufCode "35", year 24, model "55", series 1,
  // first 10 and last 20 give "ID3524" + the CNPJ + "55001000000010000000020". Padding never
  // truncates, so a four-digit year lengthens the Id.
  return "ID" + std::string(ufCode) + padded(year, 2) + std::string(cnpj) + std::string(model) + padded(series, 3) +
         padded(first, 9) + padded(last, 9);
}

std::string inutilizationXML(std::string_view ufCode, std::string_view environment, std::string_view cnpj,
                             std::string_view model, std::int64_t year, std::int64_t series, std::int64_t first,
                             std::int64_t last, std::string_view justification) {
  // serie and the number range are written unpadded here, while the Id pads them. The Id is
  // escaped as one string.
  return "<infInut Id=\"" + esc(inutilizationId(ufCode, year, cnpj, model, series, first, last)) + "\"><tpAmb>" +
         tpAmb(environment) + "</tpAmb><xServ>INUTILIZAR</xServ><cUF>" + esc(ufCode) + "</cUF><ano>" + padded(year, 2) +
         "</ano><CNPJ>" + esc(cnpj) + "</CNPJ><mod>" + esc(model) + "</mod><serie>" + std::to_string(series) +
         "</serie><nNFIni>" + std::to_string(first) + "</nNFIni><nNFFin>" + std::to_string(last) + "</nNFFin><xJust>" +
         esc(justification) + "</xJust></infInut>";
}

SignedRequest inutilizationRequest(std::string_view ufCode, std::string_view environment, std::string_view cnpj,
                                   std::string_view model, std::int64_t year, std::int64_t series, std::int64_t first,
                                   std::int64_t last, std::string_view justification,
                                   const LoadedCertificate& certificate) {
  // Escaped exactly as the Id attribute in inutilizationXML, so the signature refers to the same
  // attribute value.
  const std::string id = esc(inutilizationId(ufCode, year, cnpj, model, series, first, last));
  const std::string infInut =
      inutilizationXML(ufCode, environment, cnpj, model, year, series, first, last, justification);
  const Signed signature = signElement(id, infInut, certificate);
  if (!signature.error.empty()) return {{}, signature.error};
  // There is no batch wrapper: the Signature follows infInut directly inside inutNFe.
  return {nsOpen("inutNFe", "4.00") + infInut + signature.signature + "</inutNFe>", {}};
}

FiscalOperation inutilizeNFe(const std::string& uf, const std::string& ambiente, const std::string& cnpj,
                             const std::string& modelText, std::int64_t year, const LoadedCertificate& certificate,
                             std::int64_t series, std::int64_t first, std::int64_t last,
                             const std::string& justification) {
  // An empty or blank model means 55. Only 55 and 65 pass, and this is checked before any endpoint
  // or signing work.
  std::string model = text::trim(modelText);
  if (model.empty()) model = "55";
  if (model != "55" && model != "65") return failure("modelo fiscal inválido para inutilização: " + model);
  const std::string environment = normalizeEnvironment(ambiente);
  const ResolvedEndpoint address = resolveFiscalEndpointModel(uf, environment, "inutilizacao", model);
  if (!address.ok()) return failure(address.error);

  const SignedRequest request = inutilizationRequest(address.ufCode, environment, cnpj, model, year, series, first,
                                                     last, justification, certificate);
  if (!request.error.empty()) return failure(request.error);
  const std::string& inutNFe = request.xml;

  FiscalOperationResponse record = fiscalOperationTemplate();
  record.ambiente = environment;
  record.endpoint = address.url;
  record.xml_pedido = inutNFe;
  const XSDValidationResult check = validateXMLWithOfficialSchema(inutNFe, "inutilizacao");
  if (refused(check))
    return schemaRefusal(std::move(record), "inutilizacao", check, "inutilização reprovada pelo XSD oficial local: ");

  const FiscalService service = fiscalService("inutilizacao");
  SoapExchange sent =
      postFiscalSOAP(address.url, service.name, soapAction(service.name, service.operation), inutNFe, certificate);
  const FiscalAnswer answer = readFiscalAnswer(sent);
  // Only cStat 102 counts as voided.
  const bool voided = answer.cStat == "102";
  record.ok = voided;
  record.inutilizada = voided;
  record.http_status = sent.httpStatus;
  record.cstat = answer.cStat;
  record.xmotivo = answer.xMotivo;
  record.protocolo = answer.nProt;
  record.dh_recbto = answer.dhRecbto;
  record.xml_retorno = sent.body;
  record.xsd_validado = check.Available && check.Valid;
  record.xsd_validador = check.Validator;
  record.elapsed_ms = sent.elapsedMs;
  return {std::move(record), sent.error, sent.technical};
}

}  // namespace brantel
