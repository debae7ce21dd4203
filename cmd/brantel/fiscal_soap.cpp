/*
 * Posts fiscal payloads to the tax authority and reads the answers back. postFiscalSOAP checks the
 * payload's encoding and well-formedness and answers a dry-run certificate locally. Otherwise it
 * loads the server roots, wraps the payload in a SOAP 1.2 envelope and hands it with the client
 * certificate to fiscalHttpExchange. parseFiscalResponse builds a FiscalAnswer in layers: a depth
 * check, a pass taking the last value of each known element while keeping protNFe whole, then the
 * protocol's own values, then cancellation events, each layer overriding the one before.
 */
#include "fiscal_soap.h"

#include <memory>

#include "endpoints.h"
#include "fiscal_tls.h"
#include "nfe_format.h"
#include "xml_tokenizer.h"

namespace brantel {

// The same text goes into both the Content-Type action and the SOAPAction header.
std::string soapAction(std::string_view service, std::string_view operation) {
  return std::string(kNFeNamespace) + "/wsdl/" + std::string(service) + "/" + std::string(operation);
}

// Callers start from this so each record names the schema reference.
FiscalOperationResponse fiscalOperationTemplate() {
  FiscalOperationResponse r;
  r.schema_referencia = kSchemaReference;
  return r;
}

// One process-wide set of limits read by every postFiscalSOAP call; changes through the reference
// apply to later calls.
SoapTimeouts& soapTimeouts() {
  static SoapTimeouts timeouts;
  return timeouts;
}

// The payload is appended unescaped inside nfeDadosMsg, whose namespace ends in the service name.
std::string fiscalSoapEnvelope(std::string_view service, std::string_view payload) {
  std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap12:Body><nfeDadosMsg xmlns=\"";
  envelope += kNFeNamespace;
  envelope += "/wsdl/";
  envelope += service;
  envelope += "\">";
  envelope += payload;
  envelope += "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
  return envelope;
}

std::optional<std::string> validateLocalFiscalEncoding(std::string_view payload) {
  // Refuses text that is not valid UTF-8 or that holds the UTF-8 bytes of U+FFFD. The tokenizer
  // then runs over the whole text only to see whether it reports an error.
  if (!text::isValidUtf8(payload) || payload.find("\xEF\xBF\xBD") != std::string_view::npos)
    return "XML com codificação inválida; nenhum documento transmitido.";
  XmlTokenizer tokenizer(payload);
  XmlToken token;
  while (tokenizer.next(token)) {
  }
  if (!tokenizer.error().empty()) return "XML fiscal malformado: " + tokenizer.error();
  return std::nullopt;
}

SoapExchange postFiscalSOAP(const std::string& address, const std::string& service, const std::string& action,
                            const std::string& payload, const LoadedCertificate& certificate) {
  SoapExchange out;
  // The local check comes first, so even a dry run refuses malformed or badly encoded XML.
  if (std::optional<std::string> refusal = validateLocalFiscalEncoding(payload)) {
    out.error = *refusal;
    return out;
  }
  // A dry-run certificate gets the fixed answer with status 200 and no network traffic.
  if (isA3DryRunCert(certificate)) {
    out.body = kDryRunAnswer;
    out.httpStatus = 200;
    return out;
  }
  RootPool roots = loadServerRootPool();
  if (!roots.ok()) {
    out.error = roots.error;
    return out;
  }

  FiscalHttpRequest request;
  request.url = stripWSDL(address);
  // A URL with whitespace or without a scheme separator is refused before any connection.
  if (request.url.find_first_of(" \t\r\n") != std::string::npos || request.url.find("://") == std::string::npos) {
    out.error = "endereço do serviço fiscal inválido: " + request.url;
    return out;
  }
  request.body = fiscalSoapEnvelope(service, payload);
  request.headers = {
      "Accept: application/soap+xml, application/xml, text/xml",
      "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"",
      "SOAPAction: \"" + action + "\"",
      std::string("User-Agent: ") + kFiscalUserAgent,
  };
  request.certificate = &certificate;
  request.roots = roots.store.get();
  request.a3Key = isA3Key(certificate);
  const SoapTimeouts& limits = soapTimeouts();
  // An A3 key uses the A3 limit for both the handshake and the whole exchange.
  request.handshakeMs = request.a3Key ? limits.a3Ms : limits.handshakeMs;
  request.totalMs = request.a3Key ? limits.a3Ms : limits.totalMs;
  request.readLimit = kFiscalAnswerLimit;

  FiscalHttpResult result = fiscalHttpExchange(request);
  out.elapsedMs = result.elapsedMs;
  out.technical = std::move(result.technical);
  // When the request was not sent, no body or status is kept. A sent request keeps both even when
  // an error is set, so callers still read the answer.
  if (!result.sent) {
    out.error = "falha TLS/HTTP com a SEFAZ: " + result.error;
    return out;
  }
  out.body = std::move(result.body);
  out.httpStatus = result.status;
  // An error from the exchange takes precedence. Otherwise a non-2xx status becomes the error,
  // with the body still kept.
  if (!result.error.empty()) {
    out.error = result.error;
  } else if (result.status < 200 || result.status > 299) {
    out.error = "SEFAZ retornou HTTP " + result.statusLine;
  }
  return out;
}

// ---- reading the answers ----

namespace {

// A small element tree of one subtree: local names, direct character data, children.
struct XmlNode {
  std::string name;
  std::string text;
  std::vector<XmlNode> children;
  // Returns the first direct child of that local name, whereas childText takes the last.
  const XmlNode* child(std::string_view local) const {
    for (const XmlNode& c : children)
      if (c.name == local) return &c;
    return nullptr;
  }
  // The text of the last direct child of that name ("" when none).
  std::string childText(std::string_view local) const {
    std::string value;
    for (const XmlNode& c : children)
      if (c.name == local) value = c.text;
    return value;
  }
};

// Reads the rest of the element opened by `start` into `node`; false when the
// element does not end well or nests deeper than the answers may.
bool readSubtree(XmlTokenizer& tokenizer, const XmlToken& start, XmlNode& node, int depth = 1) {
  // Depth counts from 1 at the element opened by `start`, so the limit also bounds the recursion.
  if (depth > kMaxFiscalAnswerDepth) return false;
  node.name = std::string(XmlTokenizer::localName(start.name));
  XmlToken token;
  while (tokenizer.next(token)) {
    switch (token.kind) {
      case XmlToken::Kind::StartElement: {
        XmlNode child;
        if (!readSubtree(tokenizer, token, child, depth + 1)) return false;
        node.children.push_back(std::move(child));
        break;
      }
      case XmlToken::Kind::EndElement:
        return true;
      case XmlToken::Kind::Text:
        // Only the node's own character data is joined; text inside children stays with them.
        node.text += token.text;
        break;
      default:
        break;
    }
  }
  // The tokens ran out before this element's end.
  return false;
}

// The first element of the text read as a tree.
bool readDocument(std::string_view xml, XmlNode& root) {
  // Skips everything before the first start element, such as a declaration. Anything after the
  // root's end is never read.
  XmlTokenizer tokenizer(xml);
  XmlToken token;
  while (tokenizer.next(token)) {
    if (token.kind == XmlToken::Kind::StartElement) return readSubtree(tokenizer, token, root);
  }
  return false;
}

std::string attributeValue(const XmlToken& token, std::string_view name) {
  for (const auto& [key, value] : token.attributes)
    if (key == name) return value;
  return {};
}

bool hasAttribute(const XmlToken& token, std::string_view name) {
  for (const auto& attribute : token.attributes)
    if (attribute.first == name) return true;
  return false;
}

// The raw text inside the element opened by `start`, or nullopt when it does not end well.
std::optional<std::string> rawInner(XmlTokenizer& tokenizer, std::string_view body, const XmlToken& start) {
  if (start.selfClosing) {
    XmlToken end;
    tokenizer.next(end);
    return std::string();
  }
  // The slice from here to the matching end tag is returned byte for byte, so the inner XML is
  // never re-serialised.
  const std::size_t from = tokenizer.position();
  int depth = 0;
  XmlToken token;
  while (true) {
    const std::size_t before = tokenizer.position();
    if (!tokenizer.next(token)) return std::nullopt;
    if (token.kind == XmlToken::Kind::StartElement) {
      ++depth;
    } else if (token.kind == XmlToken::Kind::EndElement) {
      // `before` is the position ahead of this end tag, so the slice excludes it.
      if (depth == 0) return std::string(body.substr(from, before - from));
      --depth;
    }
  }
}

// True when no element of the text lies deeper than `limit` (counted from 1 at the
// outermost element); the text is read as far as it is well-formed.
bool nestsAtMost(std::string_view body, int limit) {
  XmlTokenizer tokenizer(body);
  XmlToken token;
  // The counter drops on each end element, so siblings never accumulate depth.
  int depth = 0;
  while (tokenizer.next(token)) {
    if (token.kind == XmlToken::Kind::StartElement) {
      if (++depth > limit) return false;
    } else if (token.kind == XmlToken::Kind::EndElement) {
      --depth;
    }
  }
  return true;
}

}  // namespace

FiscalAnswer parseFiscalResponse(std::string_view body) {
  FiscalAnswer a;
  // A too-deep answer yields only the error, with every value empty.
  if (!nestsAtMost(body, kMaxFiscalAnswerDepth)) {
    a.error =
        "resposta da SEFAZ ilegível: XML com mais de " + std::to_string(kMaxFiscalAnswerDepth) + " níveis de elementos";
    return a;
  }
  // First pass: the last value of each name, the protocol element kept whole.
  {
    XmlTokenizer tokenizer(body);
    XmlToken token;
    std::string last;
    while (tokenizer.next(token)) {
      if (token.kind == XmlToken::Kind::StartElement) {
        // `last` names the element whose text follows. For example, the text 104 right after
        // <cStat> sets cStat, and a later cStat overwrites it.
        last = std::string(XmlTokenizer::localName(token.name));
        if (last != "protNFe") continue;
        const bool versioned = hasAttribute(token, "versao");
        const std::string versao = esc(attributeValue(token, "versao"));
        // The protocol's inner XML is taken raw and the tokenizer moves past it, so this pass
        // never reads its cStat or nProt. Clearing `last` keeps text after it from being
        // misattributed.
        std::optional<std::string> inner = rawInner(tokenizer, body, token);
        last.clear();
        if (!inner) break;
        // The element is rebuilt with the NF-e default namespace and the escaped versao, if
        // present, so it stands alone inside nfeProc.
        std::string element = std::string("<protNFe xmlns=\"") + kNFeNamespace + "\"";
        if (versioned) element += " versao=\"" + versao + "\"";
        element += ">" + *inner + "</protNFe>";
        a.protNFe = std::move(element);
      } else if (token.kind == XmlToken::Kind::Text) {
        std::string value = text::trim(token.text);
        if (value.empty()) continue;
        // dhRegEvento also fills dhRecbto. Blank text never clears a value.
        if (last == "nRec")
          a.nRec = value;
        else if (last == "cStat")
          a.cStat = value;
        else if (last == "chNFe")
          a.chNFe = value;
        else if (last == "nProt")
          a.nProt = value;
        else if (last == "xMotivo")
          a.xMotivo = value;
        else if (last == "dhRecbto" || last == "dhRegEvento")
          a.dhRecbto = value;
      }
    }
  }
  // The authorisation protocol's own values take precedence.
  if (!a.protNFe.empty()) {
    // For example, an outer cStat 104 with an infProt cStat 100 ends as 100, since each non-empty
    // protocol value replaces the pass's value.
    XmlNode prot;
    if (readDocument(a.protNFe, prot)) {
      const XmlNode* inf = prot.child("infProt");
      XmlNode none;
      // A protocol without infProt reads as an empty node, leaving every auth field empty.
      if (inf == nullptr) inf = &none;
      a.authCStat = inf->childText("cStat");
      a.authXMotivo = inf->childText("xMotivo");
      a.authNProt = inf->childText("nProt");
      a.authDhRecbto = inf->childText("dhRecbto");
      // Key and digest are trimmed for the exact comparisons consultNFe makes.
      a.authChNFe = text::trim(inf->childText("chNFe"));
      a.authDigVal = text::trim(inf->childText("digVal"));
      const std::string key = inf->childText("chNFe");
      if (!key.empty()) a.chNFe = key;
      if (!a.authNProt.empty()) a.nProt = a.authNProt;
      if (!a.authCStat.empty()) a.cStat = a.authCStat;
      if (!a.authXMotivo.empty()) a.xMotivo = a.authXMotivo;
      if (!a.authDhRecbto.empty()) a.dhRecbto = a.authDhRecbto;
    }
  }
  // Second pass: registered events.
  {
    XmlTokenizer tokenizer(body);
    XmlToken token;
    while (tokenizer.next(token)) {
      // A malformed retEvento ends the pass, keeping what earlier events set.
      if (token.kind != XmlToken::Kind::StartElement || XmlTokenizer::localName(token.name) != "retEvento") continue;
      XmlNode event;
      if (!readSubtree(tokenizer, token, event)) break;
      const XmlNode* inf = event.child("infEvento");
      if (inf == nullptr) continue;
      const std::string cStat = text::trim(inf->childText("cStat"));
      const std::string key = text::trim(inf->childText("chNFe"));
      if (!key.empty()) a.chNFe = key;
      // Only type 110111 with status 135 or 155 marks cancellation; a later matching event
      // overwrites an earlier one.
      if (text::trim(inf->childText("tpEvento")) == "110111" && (cStat == "135" || cStat == "155")) {
        a.cancelled = true;
        a.cancelCStat = cStat;
        a.cancelXMotivo = text::trim(inf->childText("xMotivo"));
        a.cancelNProt = text::trim(inf->childText("nProt"));
        a.cancelDhRegEvento = text::trim(inf->childText("dhRegEvento"));
      }
    }
  }
  // A cancellation takes over the top-level values, including those from the protocol.
  if (a.cancelled) {
    a.cStat = a.cancelCStat;
    a.xMotivo = a.cancelXMotivo;
    a.nProt = a.cancelNProt;
    a.dhRecbto = a.cancelDhRegEvento;
  }
  return a;
}

FiscalAnswer readFiscalAnswer(SoapExchange& exchange) {
  FiscalAnswer answer = parseFiscalResponse(exchange.body);
  // An error already on the exchange is kept; the parse error only fills an empty one.
  if (exchange.error.empty()) exchange.error = answer.error;
  return answer;
}

std::string stripXMLDeclaration(std::string_view value) {
  std::string trimmed = text::trim(value);
  // Without a closing "?>", the trimmed text is returned whole.
  if (trimmed.rfind("<?xml", 0) == 0) {
    const std::size_t end = trimmed.find("?>");
    if (end != std::string::npos) return text::trim(std::string_view(trimmed).substr(end + 2));
  }
  return trimmed;
}

// Returns the first value that is non-blank after trimming, trimmed, or "" when all are blank or
// the list is empty.
std::string firstNonEmpty(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    std::string trimmed = text::trim(value);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

}  // namespace brantel
