/*
 * Checks a SOAP request posted to the fake authority and says whether it passes and, if not, at
 * which stage. `readSoapRequest` scans the raw text with string searches, not an XML parser, to
 * get the action, the namespace of `nfeDadosMsg`, the payload inside it and the payload's root
 * name. `checkRequest` then takes that result through its stages in a fixed order: envelope,
 * action, payload, schema, signature. The first failure returns a refusal carrying the stage and a
 * shortened message. Schema validation runs `xmllint` and signature verification runs `xmlsec1`,
 * each on temporary files under `workDir` that are removed afterwards.
 */
#include "payload_check.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "contract/child_process.h"

namespace velmora::fakesefaz {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps `isspace` defined for bytes above 127.
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Only strips a matching pair of double quotes around the trimmed text; single quotes are kept.
std::string unquote(std::string s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// ':' counts as a name character so that a prefixed name such as `soap12:Body` is scanned as one
// run.
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The start tag of the first element whose local name is `local`: [open, close) of the
// whole tag, or npos.
std::pair<size_t, size_t> findStartTag(std::string_view body, std::string_view local) {
  // Each hit on `local` is kept only if no name character follows it and, going back over name
  // characters, a '<' comes before an empty name or one ending in ':'. So `<soap12:Body>` matches
  // "Body", while `</x:nfeDadosMsg>` (a '/' before the name) and `<xnfeDadosMsg>` (prefix "x" with
  // no colon) are skipped.
  for (size_t at = body.find(local); at != std::string_view::npos; at = body.find(local, at + 1)) {
    size_t end = at + local.size();
    if (end >= body.size() || isNameChar(body[end])) continue;
    size_t lt = at;
    while (lt > 0 && isNameChar(body[lt - 1])) --lt;
    if (lt == 0 || body[lt - 1] != '<') continue;
    std::string_view name = body.substr(lt, at - lt);
    if (!name.empty() && name.back() != ':') continue;
    size_t close = body.find('>', end);
    if (close == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
    return {lt - 1, close + 1};
  }
  return {std::string_view::npos, std::string_view::npos};
}

// Needs a space before the name and no spaces around '='. Either quote kind is accepted, and
// anything else gives an empty string, as does an absent attribute.
std::string attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=";
  size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  if (at >= tag.size()) return {};
  char quote = tag[at];
  if (quote != '"' && quote != '\'') return {};
  size_t end = tag.find(quote, at + 1);
  return end == std::string_view::npos ? std::string() : std::string(tag.substr(at + 1, end - at - 1));
}

// Steps one character past '<?' and '<!' and searches again. The result is the part after the last
// ':' of the first other tag name.
std::string rootLocalName(std::string_view xml) {
  size_t at = 0;
  while (true) {
    at = xml.find('<', at);
    if (at == std::string_view::npos || at + 1 >= xml.size()) return {};
    if (xml[at + 1] == '?' || xml[at + 1] == '!') {
      ++at;
      continue;
    }
    size_t end = at + 1;
    while (end < xml.size() && isNameChar(xml[end])) ++end;
    std::string name(xml.substr(at + 1, end - at - 1));
    size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }
}

// The process id plus this counter keeps file names distinct across threads and across processes
// that share `workDir`.
std::atomic<unsigned> fileCounter{0};

fs::path writeCheckFile(const fs::path& dir, const std::string& stem, std::string_view content) {
  fs::create_directories(dir);
  fs::path file = dir / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++fileCounter) + ".xml");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

// The exact path is tried first, then a recursive search by file name. Any directory error stops
// the search and yields empty, which `checkRequest` reports as a missing schema.
std::string findSchema(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  if (fs::exists(dir / name, ec)) return (dir / name).string();
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) return it->path().string();
  }
  return {};
}

// The program's path through PATH (the runner does not search it).
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Falls back to a fixed list when PATH is unset or empty.
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // If nothing is found, the bare name is returned, so the failure appears later as the child's
  // start error.
  return name;
}

contract::ChildResult run(const std::string& name, const std::vector<std::string>& args) {
  // The static locals resolve each tool once, on the first call to `run`.
  static const std::string xmllint = onPath("xmllint");
  static const std::string xmlsec1 = onPath("xmlsec1");
  const std::string& program = name == "xmllint" ? xmllint : name == "xmlsec1" ? xmlsec1 : name;
  contract::ChildOptions o;
  // With `separateErrors` off, the refusals below take the tools' diagnostics from `output`.
  o.separateErrors = false;
  return contract::runChild(program, args, std::chrono::seconds(60), o);
}

std::string shortened(std::string s) {
  s = trim(s);
  // Messages are capped at 4000 characters, with "..." appended when cut.
  if (s.size() > 4000) s = s.substr(0, 4000) + "...";
  return s;
}

}  // namespace

SoapRequest readSoapRequest(std::string_view contentType, std::string_view soapActionHeader, std::string_view body) {
  SoapRequest r;
  std::string ct(contentType);
  std::string lowerCt;
  for (char c : ct) lowerCt += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r.soap12 = lowerCt.find("application/soap+xml") != std::string::npos;
  if (r.soap12) {
    size_t at = lowerCt.find("action=");
    if (at != std::string::npos) {
      std::string rest = ct.substr(at + 7);
      if (!rest.empty() && rest.front() == '"') {
        size_t end = rest.find('"', 1);
        r.action = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      } else {
        r.action = trim(rest.substr(0, rest.find(';')));
      }
    }
  } else {
    // SOAP 1.1 carries the action in the SOAPAction header, whose quotes are removed.
    r.action = unquote(std::string(soapActionHeader));
  }

  auto [open, close] = findStartTag(body, "nfeDadosMsg");
  // Without `nfeDadosMsg`, the namespace and payload stay empty, and `checkRequest` refuses them
  // later.
  if (open == std::string_view::npos) return r;
  std::string_view tag = body.substr(open, close - open);
  // The prefix keeps its colon, e.g. "soap:", so the declaration looked up is `xmlns:soap`. The
  // default `xmlns` is tried when that is empty.
  std::string prefix(tag.substr(1, tag.find("nfeDadosMsg") - 1));
  r.wsdlNs = attribute(tag, prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1));
  if (r.wsdlNs.empty()) r.wsdlNs = attribute(tag, "xmlns");
  const std::string endTag = "</" + prefix + "nfeDadosMsg";
  // The last closing tag is used, and it must lie after the start tag.
  size_t end = body.rfind(endTag);
  if (end == std::string_view::npos || end < close) return r;
  r.payload = trim(body.substr(close, end - close));
  r.payloadRoot = rootLocalName(r.payload);
  return r;
}

CheckResult checkRequest(const ServiceInfo& service, const SoapRequest& request, std::string_view body,
                         const CheckSettings& settings) {
  // `signature` stays "not_checked" unless the signature stage runs. `refuse` returns a copy of
  // `c` marked with the stage and message.
  CheckResult c;
  c.signature = "not_checked";
  auto refuse = [&c](const char* stage, std::string message) {
    c.accepted = false;
    c.stage = stage;
    c.message = shortened(std::move(message));
    return c;
  };

  // The envelope: well-formed, and of the SOAP version its content type says.
  const std::string envNs = request.soap12 ? kSoap12Namespace : kSoap11Namespace;
  // This only tests that the namespace text appears somewhere in the body; well-formedness is left
  // to `xmllint`.
  if (body.find(envNs) == std::string_view::npos)
    return refuse("envelope", "envelope sem o namespace SOAP " + std::string(request.soap12 ? "1.2" : "1.1"));
  fs::path envelopeFile = writeCheckFile(settings.workDir, "envelope", body);
  contract::ChildResult wf = run("xmllint", {"--noout", "--nonet", envelopeFile.string()});
  // The envelope file is removed at once; the payload file below is removed by `Remove` on every
  // return path.
  fs::remove(envelopeFile);
  if (!wf.started) return refuse("envelope", "xmllint: " + wf.startError);
  if (wf.exitCode != 0) return refuse("envelope", wf.output);

  // The action must equal the service's exact string; any difference in case or spacing refuses
  // it.
  if (request.action != soapAction(service))
    return refuse("action", "ação SOAP \"" + request.action + "\" em vez de \"" + soapAction(service) + "\"");
  if (request.wsdlNs != wsdlNamespace(service))
    return refuse("envelope", "nfeDadosMsg com namespace \"" + request.wsdlNs + "\"");
  if (request.payload.empty()) return refuse("payload", "nfeDadosMsg vazio");
  if (request.payloadRoot != service.payloadRoot)
    return refuse("payload", "mensagem " + request.payloadRoot + " em vez de " + service.payloadRoot);

  fs::path payloadFile = writeCheckFile(settings.workDir, service.key, request.payload);
  // Removal uses an `error_code` so the destructor cannot throw.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } removeLater{payloadFile};

  if (settings.checkSchema) {
    // The schema name is recorded before validation, so a refusal at this stage still shows which
    // schema was used.
    c.schema = service.schemaFile;
    std::string xsd = findSchema(settings.schemaDir, service.schemaFile);
    if (xsd.empty())
      return refuse("schema",
                    "schema " + std::string(service.schemaFile) + " ausente em " + settings.schemaDir.string());
    contract::ChildResult v = run("xmllint", {"--noout", "--nonet", "--schema", xsd, payloadFile.string()});
    if (!v.started) return refuse("schema", "xmllint: " + v.startError);
    if (v.exitCode != 0) return refuse("schema", v.output);
  }

  if (service.signedPayload && settings.checkSignature) {
    // A plain substring test; a payload without the word "Signature" is "absent" rather than
    // "failed".
    if (request.payload.find("Signature") == std::string::npos) {
      c.signature = "absent";
      return refuse("signature", "mensagem sem assinatura");
    }
    const std::string ns = kNfeNamespace;
    // Declaring `Id` as the ID attribute of `infNFe`, `infEvento` and `infInut` in the NF-e
    // namespace lets `xmlsec1` resolve the `#ID...` reference. Trust is limited to the signer CA
    // file.
    contract::ChildResult v =
        run("xmlsec1", {"--verify", "--trusted-pem", settings.signerCa.string(), "--id-attr:Id", ns + ":infNFe",
                        "--id-attr:Id", ns + ":infEvento", "--id-attr:Id", ns + ":infInut", payloadFile.string()});
    if (!v.started) return refuse("signature", "xmlsec1: " + v.startError);
    if (v.exitCode != 0) {
      c.signature = "failed";
      return refuse("signature", v.output);
    }
    c.signature = "ok";
  }
  return c;
}

}  // namespace velmora::fakesefaz
