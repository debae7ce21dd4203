/*
 * Builds the status-service query (consStatServ) inside a SOAP 1.2 or SOAP 1.1 envelope, posts it
 * over mutual TLS through fiscalHttpExchange, and reads the answer into a StatusServiceResponse.
 * statusSOAP12 and statusSOAP11 give the request text, doStatusRequest sends it and follows
 * redirects only while they stay on the same https origin (addressOrigin), and parseStatusXML
 * takes the first non-empty text of each known element. statusTimeouts is one shared, mutable set
 * of limits that every request reads when it is sent.
 */
#include "fiscal_status.h"

#include "endpoints.h"
#include "fiscal_soap.h"
#include "fiscal_tls.h"
#include "nfe_format.h"
#include "xml_tokenizer.h"

namespace brantel {
namespace {

// ufCode is copied in verbatim, without escaping; tpAmb turns the ambiente text into the element's
// value.
std::string statusPayload(std::string_view ufCode, std::string_view ambiente) {
  std::string payload = std::string("<consStatServ xmlns=\"") + kNFeNamespace + "\" versao=\"4.00\"><tpAmb>";
  payload += tpAmb(ambiente);
  payload += "</tpAmb><cUF>";
  payload += ufCode;
  payload += "</cUF><xServ>STATUS</xServ></consStatServ>";
  return payload;
}

// The prefix names both Envelope and Body and is declared on the Envelope with envelopeNamespace,
// so one builder serves both SOAP versions.
std::string statusEnvelope(std::string_view prefix, std::string_view envelopeNamespace, std::string_view ufCode,
                           std::string_view ambiente) {
  const std::string p(prefix);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + p +
                     ":Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:" +
                     p + "=\"" + std::string(envelopeNamespace) + "\"><" + p + ":Body><nfeDadosMsg xmlns=\"" +
                     kNFeNamespace + "/wsdl/NFeStatusServico4\">";
  text += statusPayload(ufCode, ambiente);
  text += "</nfeDadosMsg></" + p + ":Body></" + p + ":Envelope>";
  return text;
}

}  // namespace

// Function-local static: a single instance is created on the first call, and a change made through
// the reference affects every later doStatusRequest.
StatusTimeouts& statusTimeouts() {
  static StatusTimeouts timeouts;
  return timeouts;
}

std::string statusSOAP12(std::string_view ufCode, std::string_view ambiente) {
  return statusEnvelope("soap12", "http://www.w3.org/2003/05/soap-envelope", ufCode, ambiente);
}

std::string statusSOAP11(std::string_view ufCode, std::string_view ambiente) {
  return statusEnvelope("soap", "http://schemas.xmlsoap.org/soap/envelope/", ufCode, ambiente);
}

// Gives the lowercased scheme and authority, with path, query and fragment dropped. It is empty
// when there is no "://", the authority is empty, or the authority holds '@'. A port stays as
// written, so an authority with ":443" does not match the same host without it.
std::string addressOrigin(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t hostStart = scheme + 3;
  std::size_t hostEnd = address.find_first_of("/?#", hostStart);
  if (hostEnd == std::string_view::npos) hostEnd = address.size();
  std::string authority(address.substr(hostStart, hostEnd - hostStart));
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  return text::toLower(address.substr(0, scheme)) + "://" + text::toLower(authority);
}

StatusExchange doStatusRequest(const std::string& address, const std::string& requestText, bool soap12,
                               const LoadedCertificate& certificate) {
  // Trusted roots are loaded on each call; if they fail, only error is set and the response stays
  // at its defaults.
  StatusExchange out;
  RootPool roots = loadServerRootPool();
  if (!roots.ok()) {
    out.error = roots.error;
    return out;
  }
  const std::string action = soapAction("NFeStatusServico4", "nfeStatusServicoNF");
  FiscalHttpRequest request;
  request.url = address;
  request.body = requestText;
  request.headers = {"Accept: application/soap+xml, application/xml, text/xml, */*", "Connection: close",
                     std::string("User-Agent: ") + kStatusUserAgent};
  // SOAP 1.2 carries the action as a Content-Type parameter, while SOAP 1.1 sends it in its own
  // SOAPAction header.
  if (soap12) {
    request.headers.push_back("Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"");
  } else {
    request.headers.push_back("Content-Type: text/xml; charset=utf-8");
    request.headers.push_back("SOAPAction: \"" + action + "\"");
  }
  request.certificate = &certificate;
  request.roots = roots.store.get();
  request.a3Key = isA3Key(certificate);
  const StatusTimeouts& limits = statusTimeouts();
  // An A3 key replaces all three limits with a3Ms.
  request.handshakeMs = request.a3Key ? limits.a3Ms : limits.handshakeMs;
  request.headerMs = request.a3Key ? limits.a3Ms : limits.headerMs;
  request.totalMs = request.a3Key ? limits.a3Ms : limits.totalMs;
  request.readLimit = kStatusAnswerLimit;

  // Redirects stay on the service's own host: the client certificate (or a token's
  // signature) is never handed to another server.
  const std::string origin = addressOrigin(address);
  FiscalHttpResult result;
  std::int64_t elapsed = 0;
  // elapsed adds up every hop, so the reported time covers the whole redirect chain and not only
  // the last request.
  for (int redirects = 0;; ++redirects) {
    result = fiscalHttpExchange(request);
    elapsed += result.elapsedMs;
    // The loop stops on a send failure, any status outside 300-399, or a 3xx without a Location;
    // that last result is then the one reported.
    if (!result.sent || result.status < 300 || result.status > 399 || result.location.empty()) break;
    if (redirects >= kStatusMaxRedirects) break;
    // A redirect is followed only when the original address is https and the Location has exactly
    // the same origin; an unparsable address gives an empty origin and stops the loop.
    if (origin.empty() || origin.rfind("https://", 0) != 0 || addressOrigin(result.location) != origin) break;
    // 301, 302 and 303 are re-sent without POST and without a body; 307 and 308 resend the same
    // POST. Any other 3xx ends the loop and is returned as it is.
    if (result.status == 301 || result.status == 302 || result.status == 303) {
      request.post = false;
      request.body.clear();
    } else if (result.status != 307 && result.status != 308) {
      break;
    }
    request.url = result.location;
  }

  // technical always comes from the last hop, whatever the outcome.
  out.technical = std::move(result.technical);
  // Nothing was sent, so http_status stays 0 and the transport text gets the fixed prefix.
  if (!result.sent) {
    out.error = "falha TLS/HTTP com a SEFAZ: " + result.error;
    out.response.elapsed_ms = elapsed;
    return out;
  }
  // Sent, but the transfer failed (a timeout after the headers, for instance): the status is kept
  // and the body is not parsed.
  if (!result.error.empty()) {
    out.error = result.error;
    out.response.http_status = result.status;
    out.response.elapsed_ms = elapsed;
    return out;
  }
  out.response = parseStatusXML(result.body);
  out.response.http_status = result.status;
  out.response.elapsed_ms = elapsed;
  const bool success = result.status >= 200 && result.status <= 299;
  // ok needs both cStat 107 and a 2xx status; a 500 carrying cStat 107 is not ok.
  out.response.ok = out.response.cstat == "107" && success;
  // A non-2xx answer without any xMotivo, such as an HTML error page, gets "HTTP " plus the status
  // line, so the reason is never blank.
  if (!success && out.response.xmotivo.empty()) out.response.xmotivo = "HTTP " + result.statusLine;
  return out;
}

StatusServiceResponse parseStatusXML(std::string_view body) {
  StatusServiceResponse r;
  XmlTokenizer tokenizer(body);
  XmlToken token;
  // last is only replaced by the next start element. Text after a closing tag is therefore
  // credited to the element opened before it, but it can only fill a field that is still empty.
  std::string last;
  // The first non-empty value wins; a repeated element later in the body is ignored.
  auto first = [](std::string& field, const std::string& value) {
    if (field.empty()) field = value;
  };
  while (tokenizer.next(token)) {
    if (token.kind == XmlToken::Kind::StartElement) {
      last = std::string(XmlTokenizer::localName(token.name));
      continue;
    }
    if (token.kind != XmlToken::Kind::Text) continue;
    const std::string value = text::trim(token.text);
    if (value.empty()) continue;
    if (last == "cStat")
      first(r.cstat, value);
    else if (last == "xMotivo")
      first(r.xmotivo, value);
    else if (last == "versao")
      first(r.versao, value);
    else if (last == "verAplic")
      first(r.ver_aplic, value);
    else if (last == "dhRecbto")
      first(r.dh_recbto, value);
    else if (last == "tMed")
      first(r.tmed, value);
    else if (last == "xObs")
      first(r.xobs, value);
    else if (last == "Text" || last == "faultstring")
      first(r.xmotivo, value);
  }
  return r;
}

}  // namespace brantel
