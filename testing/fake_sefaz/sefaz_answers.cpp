/*
 * Builds the fake tax authority's SOAP answers. It maps a request path or scenario key to one of
 * six fixed service descriptions, pulls the few facts an answer needs out of the request message
 * by plain text search, and turns the next scenario step into a response body. A Scenario parses
 * and validates its JSON once, expanding each step's `times` into repeated entries, and then hands
 * out steps per service in order, repeating the last. Its State, guarded by one mutex, remembers
 * authorised keys, cancellation events and batch receipts, so later receipt queries and
 * consultations match what earlier requests were told. Refusals and faults build their envelopes
 * without touching that memory.
 */
#include "sefaz_answers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <set>
#include <stdexcept>

namespace velmora::fakesefaz {

using Json = nlohmann::ordered_json;

namespace {

// Written into every verAplic element, in answers and refusals alike.
constexpr const char* kVerAplic = "FAKE-SEFAZ_4.00";

// Lower-cases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values, which the C library does not allow; non-ASCII letters are left as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Escapes text for element content and double-quoted attributes: &, <, > and " become entities,
// while apostrophes and every other byte, UTF-8 sequences included, pass through unchanged. For
// example a&b gives a&amp;b.
std::string xmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only the value is escaped; the name is written as given, so callers pass fixed element names.
std::string element(std::string_view name, std::string_view value) {
  return "<" + std::string(name) + ">" + xmlText(value) + "</" + std::string(name) + ">";
}

// Now in the authorities' zone (UTC-03:00), to the second.
std::string brasiliaNow() {
  // Shifts the epoch seconds back three hours and formats them as UTC, so the broken-down fields
  // show that zone's clock and match the fixed -03:00 suffix. gmtime_r is the POSIX reentrant
  // form, which matters because answers may be built on several threads.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 3 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return buf;
}

std::string twoDigitYear() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[8];
  // tm_year counts from 1900, so % 100 leaves the last two digits of the year, zero-padded to two
  // characters.
  std::snprintf(buf, sizeof buf, "%02d", tm.tm_year % 100);
  return buf;
}

std::string padded(uint64_t n, int width) {
  std::string s = std::to_string(n);
  // Left-pads with zeros up to `width`; a longer number is returned whole, never cut. padded(7,
  // 10) gives 0000000007.
  return s.size() >= static_cast<size_t>(width) ? s : std::string(width - s.size(), '0') + s;
}

// Codes treated as an authorising result: only these are stored in State::authorised, and only
// these reuse an earlier protocol number for a key.
bool authorisedCode(std::string_view c) { return c == "100" || c == "150"; }
// Codes treated as a registered cancellation event: they reuse or mint the event's nProt, and they
// are stored in State::cancelled when the event type is 110111.
bool cancelledEventCode(std::string_view c) { return c == "135" || c == "155"; }

// ---- scenario reading ----

const std::set<std::string> kStepKeys = {"cstat",        "xmotivo",     "protocolo", "evento", "recibo",     "tmed",
                                         "xobs",         "http_status", "location",  "fault",  "html",       "body",
                                         "content_type", "pad_bytes",   "withhold",  "times",  "close_early", "hold_until"};
// Keys a step's protocolo object may hold; checkStep requires each value to be text.
const std::set<std::string> kProtocolKeys = {"cstat", "xmotivo", "nprot", "chave", "digval"};
const std::set<std::string> kEventKeys = {"cstat", "xmotivo", "nprot", "chave", "tp_evento"};

// Throws on anything that is not a JSON object and on the first key outside `allowed`, so a
// misspelt scenario key fails at load time instead of being silently ignored.
void refuseUnknown(const Json& object, const std::set<std::string>& allowed, const std::string& where) {
  if (!object.is_object()) throw std::runtime_error("scenario: " + where + " must be an object");
  for (const auto& [name, value] : object.items()) {
    if (!allowed.count(name)) throw std::runtime_error("scenario: unknown key \"" + name + "\" in " + where);
  }
}

// Checks the type only when the key is present; absent keys fall back to defaults later.
void requireText(const Json& object, const char* name, const std::string& where) {
  if (object.contains(name) && !object[name].is_string())
    throw std::runtime_error(std::string("scenario: ") + name + " in " + where + " must be a text");
}

// Validates one step before it is stored. This lets answer() read values with get<std::string>()
// and value() without further type checks.
void checkStep(const Json& step, const std::string& where) {
  refuseUnknown(step, kStepKeys, where);
  for (const char* k :
       {"cstat", "xmotivo", "recibo", "tmed", "xobs", "location", "fault", "body", "content_type", "hold_until"})
    requireText(step, k, where);
  for (const char* k : {"http_status", "pad_bytes", "times"}) {
    // is_number_unsigned rejects negatives and fractions, so -1 or 2.5 as http_status fails here.
    if (step.contains(k) && !step[k].is_number_unsigned())
      throw std::runtime_error(std::string("scenario: ") + k + " in " + where + " must be a whole number");
  }
  for (const char* k : {"html", "withhold", "close_early"}) {
    if (step.contains(k) && !step[k].is_boolean())
      throw std::runtime_error(std::string("scenario: ") + k + " in " + where + " must be true or false");
  }
  // protocolo and evento may be true or false instead of an object. Booleans pass as they are;
  // only objects have their keys and value types checked.
  for (const auto& [k, allowed] : {std::pair{"protocolo", &kProtocolKeys}, std::pair{"evento", &kEventKeys}}) {
    if (!step.contains(k) || step[k].is_boolean()) continue;
    refuseUnknown(step[k], *allowed, where + "." + k);
    for (const auto& [name, value] : step[k].items()) {
      if (!value.is_string()) throw std::runtime_error("scenario: " + where + "." + k + "." + name + " must be a text");
    }
  }
}

// Returns the fallback when `object` is not an object (for example a boolean protocolo) or lacks
// the key. A present value must be a string, which checkStep ensures for step keys.
std::string text(const Json& object, const char* name, const std::string& fallback = "") {
  return object.is_object() && object.contains(name) ? object[name].get<std::string>() : fallback;
}

}  // namespace

// ---- services ----

const std::vector<ServiceInfo>& services() {
  // Built once on first use. The pointers handed out by serviceForKey and serviceForPath point
  // into this vector and stay valid for the rest of the program.
  static const std::vector<ServiceInfo> list = {
      {"autorizacao", "NFeAutorizacao4", "nfeAutorizacaoLote", "enviNFe", "enviNFe_v4.00.xsd", true, "225"},
      {"retorno", "NFeRetAutorizacao4", "nfeRetAutorizacao", "consReciNFe", "consReciNFe_v4.00.xsd", false, "215"},
      {"consulta", "NFeConsultaProtocolo4", "nfeConsultaNF", "consSitNFe", "consSitNFe_v4.00.xsd", false, "215"},
      {"evento", "NFeRecepcaoEvento4", "nfeRecepcaoEvento", "envEvento", "envEventoCancNFe_v1.00.xsd", true, "215"},
      {"inutilizacao", "NFeInutilizacao4", "nfeInutilizacaoNF", "inutNFe", "inutNFe_v4.00.xsd", true, "215"},
      {"status", "NFeStatusServico4", "nfeStatusServicoNF", "consStatServ", "consStatServ_v4.00.xsd", false, "215"},
  };
  return list;
}

// Substring search on the lower-cased path. "/ws/NFeRetAutorizacao4.asmx" becomes
// "/ws/nferetautorizacao4.asmx", which matches "retautorizacao" first and so selects retorno
// rather than autorizacao.
const ServiceInfo* serviceForPath(std::string_view path) {
  const std::string p = lower(path);
  // The receipt service's names contain the authorisation's: test them first.
  static const std::vector<std::pair<const char*, const char*>> marks = {
      {"retautorizacao", "retorno"}, {"autorizacao", "autorizacao"},   {"consulta", "consulta"},
      {"recepcaoevento", "evento"},  {"inutilizacao", "inutilizacao"}, {"statusservico", "status"},
  };
  for (const auto& [mark, key] : marks) {
    if (p.find(mark) != std::string::npos) return serviceForKey(key);
  }
  // No mark matched: the caller gets nullptr and must handle an unknown service.
  return nullptr;
}

// Linear search over the six services with an exact, case-sensitive match on key.
const ServiceInfo* serviceForKey(std::string_view key) {
  for (const ServiceInfo& s : services()) {
    if (key == s.key) return &s;
  }
  return nullptr;
}

std::string wsdlNamespace(const ServiceInfo& service) { return std::string(kNfeNamespace) + "/wsdl/" + service.name; }
std::string soapAction(const ServiceInfo& service) { return wsdlNamespace(service) + "/" + service.operation; }

// Plain text search, not an XML parse. It finds the first `<name>` written exactly so, without
// attributes or a namespace prefix, then the first matching close tag after it. An absent element
// and an open tag without a close both give an empty string, and entities are not decoded.
std::string firstText(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  size_t start = xml.find(open);
  if (start == std::string_view::npos) return {};
  start += open.size();
  size_t end = xml.find("</" + std::string(name) + ">", start);
  return end == std::string_view::npos ? std::string() : std::string(xml.substr(start, end - start));
}

// Each service reads only the fields its messages carry. Anything not found stays empty, and the
// answer builders then fall back to defaults such as cUF 35 and tpAmb 2.
RequestFacts readFacts(const ServiceInfo& service, std::string_view payload) {
  RequestFacts f;
  const std::string key = service.key;
  f.tpAmb = firstText(payload, "tpAmb");
  f.digVal = firstText(payload, "DigestValue");
  f.idLote = firstText(payload, "idLote");
  f.nRec = firstText(payload, "nRec");
  if (key == "autorizacao") {
    f.cUF = firstText(payload, "cUF");
    // The Id attribute is `NFe` followed by the access key. Skipping the 7 characters of `Id="NFe`
    // leaves the key, of which 44 characters are taken, or fewer if the payload ends first.
    size_t id = payload.find("Id=\"NFe");
    if (id != std::string_view::npos) f.key = std::string(payload.substr(id + 7, 44));
  } else if (key == "evento") {
    f.cUF = firstText(payload, "cOrgao");
    f.key = firstText(payload, "chNFe");
  } else if (key == "consulta") {
    f.key = firstText(payload, "chNFe");
    // A consultation carries no cUF element, so the state code is the first two characters of the
    // access key. A key shorter than two characters leaves cUF empty.
    f.cUF = f.key.size() >= 2 ? f.key.substr(0, 2) : "";
  } else {
    f.cUF = firstText(payload, "cUF");
  }
  if (key == "inutilizacao") {
    f.ano = firstText(payload, "ano");
    f.cnpj = firstText(payload, "CNPJ");
    f.mod = firstText(payload, "mod");
    f.serie = firstText(payload, "serie");
    f.nNFIni = firstText(payload, "nNFIni");
    f.nNFFin = firstText(payload, "nNFFin");
  }
  return f;
}

std::string defaultReason(std::string_view cstat) {
  // The transparent comparator std::less<> lets find() look up the string_view directly, without
  // building a std::string.
  static const std::map<std::string, std::string, std::less<>> reasons = {
      {"100", "Autorizado o uso da NF-e"},
      {"101", "Cancelamento de NF-e homologado"},
      {"102", "Inutilização de número homologado"},
      {"103", "Lote recebido com sucesso"},
      {"104", "Lote processado"},
      {"105", "Lote em processamento"},
      {"106", "Lote não localizado"},
      {"107", "Serviço em Operação"},
      {"108", "Serviço Paralisado Momentaneamente (curto prazo)"},
      {"109", "Serviço Paralisado sem Previsão"},
      {"110", "Uso Denegado"},
      {"128", "Lote de Evento Processado"},
      {"135", "Evento registrado e vinculado a NF-e"},
      {"150", "Autorizado o uso da NF-e, autorização fora de prazo"},
      {"151", "Cancelamento de NF-e homologado fora de prazo"},
      {"155", "Cancelamento homologado fora de prazo"},
      {"204", "Rejeição: Duplicidade de NF-e"},
      {"215", "Rejeição: Falha no schema XML"},
      {"217", "Rejeição: NF-e não consta na base de dados da SEFAZ"},
      {"225", "Rejeição: Falha no Schema XML do lote de NFe"},
      {"241", "Rejeição: Um número da faixa já foi utilizado"},
      {"297", "Rejeição: Assinatura difere do calculado"},
      {"301", "Uso Denegado: Irregularidade fiscal do emitente"},
      {"302", "Uso Denegado: Irregularidade fiscal do destinatário"},
      {"501", "Rejeição: Prazo de cancelamento superior ao previsto na Legislação"},
      {"539", "Rejeição: Duplicidade de NF-e, com diferença na Chave de Acesso"},
      {"573", "Rejeição: Duplicidade de evento"},
  };
  auto it = reasons.find(cstat);
  // An unknown code gets a generic text naming it; for example 999 gives "Rejeição: código 999".
  return it != reasons.end() ? it->second : "Rejeição: código " + std::string(cstat);
}

// ---- scenario state ----

struct Protocol {
  // One issued protocol or event registration: its status code, number, receipt time, digest value
  // and environment.
  std::string cstat, nProt, dhRecbto, digVal, tpAmb;
};

struct Scenario::State {
  std::mutex mutex;
  std::map<std::string, std::vector<Json>> steps;  // per service, `times` expanded
  // Index of the next step per service key. It is created at 0 on the first take() and may run
  // past the list's end, where take() clamps it.
  std::map<std::string, size_t> next;
  std::map<std::string, Protocol> authorised;  // access key -> its protocol
  std::map<std::string, Protocol> cancelled;   // access key -> the cancellation event
  // Receipt number -> facts of the batch it was issued for, so a later retorno query can answer
  // about the key that batch carried.
  std::map<std::string, RequestFacts> receipts;
  // These counters are shared by all services, so protocol numbers from authorisations, events and
  // voidings do not repeat within one Scenario.
  uint64_t protocolCount = 0;
  uint64_t receiptCount = 0;

  std::string newProtocol(const std::string& cUF) {
    // Joins "1", the two-digit state code (35 when cUF is not exactly two characters), the
    // two-digit year and a 10-digit counter, for 15 characters. With cUF 41 and counter 7 the
    // result is 141, then the year, then 0000000007. Callers hold the mutex, which the increment
    // needs.
    return "1" + (cUF.size() == 2 ? cUF : std::string("35")) + twoDigitYear() + padded(++protocolCount, 10);
  }
  std::string newReceipt(const std::string& cUF) {
    // Joins the state code (or 35), "1" and a 12-digit counter, for 15 characters; the third
    // receipt with no cUF is 351000000000003.
    return (cUF.size() == 2 ? cUF : std::string("35")) + "1" + padded(++receiptCount, 12);
  }
};

// Empty text is read as {}, which gives both checks on and no lists, so every service answers with
// its defaults. Parsing runs without exceptions, so a syntax error becomes the same runtime_error
// as the other scenario faults.
Scenario::Scenario(const std::string& jsonText) : _state(std::make_unique<State>()) {
  Json doc = Json::parse(jsonText.empty() ? std::string("{}") : jsonText, nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error("scenario: not valid JSON");
  refuseUnknown(doc, {"services", "check_schema", "check_signature"}, "the scenario");
  for (const char* k : {"check_schema", "check_signature"}) {
    if (doc.contains(k) && !doc[k].is_boolean())
      throw std::runtime_error(std::string("scenario: ") + k + " must be true or false");
  }
  // value() returns the default when the key is absent; the key's type was checked just above.
  _checkSchema = doc.value("check_schema", true);
  _checkSignature = doc.value("check_signature", true);
  if (!doc.contains("services")) return;
  const Json& svc = doc["services"];
  if (!svc.is_object()) throw std::runtime_error("scenario: services must be an object");
  for (const auto& [name, list] : svc.items()) {
    if (!serviceForKey(name)) throw std::runtime_error("scenario: unknown service \"" + name + "\"");
    if (!list.is_array()) throw std::runtime_error("scenario: services." + name + " must be a list of answers");
    // A service listed with an empty array gets an empty vector, which take() treats like a
    // service with no list.
    auto& out = _state->steps[name];
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string where = "services." + name + "[" + std::to_string(i) + "]";
      checkStep(list[i], where);
      const uint64_t times = list[i].value("times", uint64_t{1});
      // The cap bounds the memory used by the expansion below.
      if (times == 0 || times > 1000) throw std::runtime_error("scenario: times in " + where + " must be 1 to 1000");
      // Each repetition is a full copy of the step, so take() can simply index the vector. A step
      // with "times": 3 followed by one plain step gives four entries.
      for (uint64_t t = 0; t < times; ++t) out.push_back(list[i]);
    }
  }
}

Scenario::~Scenario() = default;

namespace {

// Wraps a service's result element in a SOAP envelope of the request's version, inside
// nfeResultMsg in the service's WSDL namespace. The content is inserted unescaped, so it must
// already be well-formed XML.
std::string envelope(bool soap12, const ServiceInfo& service, const std::string& content) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") +
         (soap12 ? kSoap12Namespace : kSoap11Namespace) +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><nfeResultMsg xmlns=\"" +
         wsdlNamespace(service) + "\">" + content + "</nfeResultMsg></soap:Body></soap:Envelope>";
}

std::string soapContentType(bool soap12) {
  return soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
}

std::string orDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

}  // namespace

// SOAP 1.2 faults use Code/Value and Reason/Text; SOAP 1.1 faults use faultcode and faultstring.
// The reason is escaped in both. No headers are set, and withhold and closeEarly stay false unless
// the caller copies them in.
Answer Scenario::fault(bool soap12, const std::string& reason) {
  Answer a;
  a.status = 500;
  a.contentType = soapContentType(soap12);
  const std::string ns = soap12 ? kSoap12Namespace : kSoap11Namespace;
  std::string inner = soap12 ? "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
                               "<soap:Reason><soap:Text xml:lang=\"pt-BR\">" +
                                   xmlText(reason) + "</soap:Text></soap:Reason></soap:Fault>"
                             : "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + xmlText(reason) +
                                   "</faultstring></soap:Fault>";
  a.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + ns + "\"><soap:Body>" + inner +
           "</soap:Body></soap:Envelope>";
  return a;
}

namespace {

// Per-answer helper. Its timestamp is taken once, when the Builder is made, so every dhRecbto and
// dhRegEvento in one answer carries the same second.
struct Builder {
  const ServiceInfo& service;
  const RequestFacts& facts;
  const Json& step;  // may be null
  std::string now = brasiliaNow();

  // Defaults used when the request gave none: tpAmb 2 and state code 35.
  std::string tpAmb() const { return orDefault(facts.tpAmb, "2"); }
  std::string cUF() const { return orDefault(facts.cUF, "35"); }
  // The four leading elements shared by most result elements, in the order written here.
  std::string head(const std::string& cstat, const std::string& reason) const {
    return element("tpAmb", tpAmb()) + element("verAplic", kVerAplic) + element("cStat", cstat) +
           element("xMotivo", reason);
  }
};

// nProt and digVal are left out when empty, so a rejection without a protocol number carries
// neither.
std::string protNFe(const std::string& tpAmbValue, const std::string& key, const Protocol& p,
                    const std::string& reason) {
  std::string inf = element("tpAmb", tpAmbValue) + element("verAplic", kVerAplic) + element("chNFe", key) +
                    element("dhRecbto", p.dhRecbto);
  if (!p.nProt.empty()) inf += element("nProt", p.nProt);
  if (!p.digVal.empty()) inf += element("digVal", p.digVal);
  inf += element("cStat", p.cstat) + element("xMotivo", reason);
  return "<protNFe versao=\"4.00\"><infProt>" + inf + "</infProt></protNFe>";
}

// xEvento is always written as Cancelamento and nSeqEvento as 1, whatever tpEvento is.
std::string retEvento(const std::string& tpAmbValue, const std::string& cOrgao, const std::string& key,
                      const std::string& tpEvento, const Protocol& p, const std::string& reason) {
  std::string inf = element("tpAmb", tpAmbValue) + element("verAplic", kVerAplic) + element("cOrgao", cOrgao) +
                    element("cStat", p.cstat) + element("xMotivo", reason) + element("chNFe", key) +
                    element("tpEvento", tpEvento) + element("xEvento", "Cancelamento") + element("nSeqEvento", "1") +
                    element("dhRegEvento", p.dhRecbto);
  if (!p.nProt.empty()) inf += element("nProt", p.nProt);
  return "<retEvento versao=\"1.00\"><infEvento>" + inf + "</infEvento></retEvento>";
}

}  // namespace

// Steps are handed out in order, and the last repeats once the list is used up: a list of two
// gives step 0, step 1, step 1, and so on. The lock stops two requests from reading and advancing
// the same counter at once.
Json Scenario::take(const ServiceInfo& service) {
  std::lock_guard lock(_state->mutex);
  State& st = *_state;
  if (auto it = st.steps.find(service.key); it != st.steps.end() && !it->second.empty()) {
    size_t& n = st.next[service.key];
    // n++ passes the old index and advances the counter; min clamps the index to the last entry.
    return it->second[std::min(n++, it->second.size() - 1)];
  }
  return Json::object();
}

Answer Scenario::answer(const ServiceInfo& service, bool soap12, const RequestFacts& facts) {
  // take() and the answer below each lock the mutex on their own. The lock is released between the
  // two calls, which the non-recursive std::mutex requires.
  return answer(service, soap12, facts, take(service));
}

Answer Scenario::answer(const ServiceInfo& service, bool soap12, const RequestFacts& facts, const Json& step) {
  // Held for the whole build, because protocolFor and eventFor read and update the shared maps and
  // counters.
  std::lock_guard lock(_state->mutex);
  State& st = *_state;

  Answer a;
  // http_status changes only the HTTP status; the SOAP body below is still built from the other
  // keys.
  a.status = static_cast<int>(step.value("http_status", uint64_t{200}));
  a.withhold = step.value("withhold", false);
  a.closeEarly = step.value("close_early", false);
  if (step.contains("location")) a.headers.emplace_back("Location", step["location"].get<std::string>());
  const uint64_t pad = step.value("pad_bytes", uint64_t{0});

  // Inserts an XML comment at `at` to bring the body up to `pad` bytes. The comment's markup takes
  // 7 bytes, so a gap of 100 gets 93 x's and the body ends exactly at pad. A gap below 8 still
  // gets the 7-byte empty comment, and a body already at or over pad is left alone.
  auto padTo = [pad](std::string& body, size_t at) {
    if (body.size() >= pad) return;
    const size_t fill = pad - body.size();
    body.insert(at, "<!--" + std::string(fill > 7 ? fill - 7 : 0, 'x') + "-->");
  };

  // Raw bodies bypass SOAP entirely. `body` is sent as written (text/plain unless content_type
  // says otherwise), and html alone sends a fixed HTML page. Padding goes at the end because there
  // is no SOAP body to pad inside.
  if (step.contains("body") || step.value("html", false)) {
    a.contentType =
        text(step, "content_type", step.contains("body") ? "text/plain; charset=utf-8" : "text/html; charset=utf-8");
    a.body = step.contains("body")
                 ? step["body"].get<std::string>()
                 : "<!DOCTYPE html><html><head><title>Servi\xC3\xA7o indispon\xC3\xADvel</title></head>"
                   "<body><h1>Servi\xC3\xA7o temporariamente indispon\xC3\xADvel</h1>"
                   "<p>Tente novamente mais tarde.</p></body></html>";
    padTo(a.body, a.body.size());
    return a;
  }
  if (step.contains("fault")) {
    // A fault step defaults to HTTP 500 rather than 200, but keeps the withhold, close_early and
    // Location settings read above.
    Answer f = fault(soap12, step["fault"].get<std::string>());
    f.status = static_cast<int>(step.value("http_status", uint64_t{500}));
    f.withhold = a.withhold;
    f.closeEarly = a.closeEarly;
    f.headers = a.headers;
    // Padding goes inside the envelope, just before </soap:Body>, so the body stays well-formed.
    padTo(f.body, f.body.find("</soap:Body>"));
    return f;
  }

  Builder b{service, facts, step};
  const std::string key = service.key;
  // Empty when the step has no cstat; each service branch below then chooses its own default.
  std::string cstat = text(step, "cstat");
  std::string content;

  auto protocolFor = [&](const std::string& accessKey, const std::string& defaultCStat, const std::string& digVal) {
    // The protocol element of step.protocolo (or of the default status code), remembered
    // for later consultations when it authorises.
    const Json proto = step.contains("protocolo") ? step["protocolo"] : Json::object();
    // protocolo: false suppresses the element. True or an absent key falls back to defaultCStat,
    // and with no default nothing is written.
    if (proto.is_boolean() && !proto.get<bool>()) return std::string();
    if (!proto.is_object() && defaultCStat.empty()) return std::string();
    // The step may name a different access key from the request's; that key both labels the answer
    // and is the one remembered.
    const std::string chave = orDefault(text(proto, "chave"), accessKey);
    Protocol p;
    p.cstat = orDefault(text(proto, "cstat"), defaultCStat);
    if (p.cstat.empty()) return std::string();
    p.digVal = digVal;
    p.dhRecbto = b.now;
    p.tpAmb = b.tpAmb();
    auto known = st.authorised.find(chave);
    // An explicit nprot always wins. Without one, an authorising code for a key already authorised
    // reuses its number, receipt time and digest, so repeated queries show the same protocol.
    // Authorising codes for new keys and codes 110, 301 and 302 get a fresh number; any other code
    // gets none.
    if (authorisedCode(p.cstat) && known != st.authorised.end() && !proto.contains("nprot")) {
      p.nProt = known->second.nProt;
      p.dhRecbto = known->second.dhRecbto;
      if (p.digVal.empty()) p.digVal = known->second.digVal;
    } else if (proto.contains("nprot")) {
      p.nProt = text(proto, "nprot");
    } else if (authorisedCode(p.cstat) || p.cstat == "110" || p.cstat == "301" || p.cstat == "302") {
      p.nProt = st.newProtocol(b.cUF());
    }
    // Only authorising results are remembered, so a later 204 for the same key leaves the stored
    // protocol as it was.
    if (authorisedCode(p.cstat)) st.authorised[chave] = p;
    if (proto.contains("digval")) p.digVal = text(proto, "digval");  // this answer only
    return protNFe(b.tpAmb(), chave, p, orDefault(text(proto, "xmotivo"), defaultReason(p.cstat)));
  };

  auto eventFor = [&](const std::string& accessKey, const std::string& defaultCStat) {
    const Json ev = step.contains("evento") ? step["evento"] : Json::object();
    if (ev.is_boolean() && !ev.get<bool>()) return std::string();
    // Unlike protocolo, evento: true writes nothing. An absent evento writes an event only when
    // the branch passes a default code.
    if (!ev.is_object() || (defaultCStat.empty() && !step.contains("evento"))) return std::string();
    const std::string chave = orDefault(text(ev, "chave"), accessKey);
    Protocol p;
    p.cstat = orDefault(text(ev, "cstat"), defaultCStat);
    p.dhRecbto = b.now;
    const std::string tpEvento = orDefault(text(ev, "tp_evento"), "110111");
    auto known = st.cancelled.find(chave);
    // An nprot from the step wins. Otherwise a cancellation code for a key already cancelled
    // reuses that event's number and time, and a first cancellation gets a fresh number from the
    // shared counter.
    if (ev.contains("nprot")) {
      p.nProt = text(ev, "nprot");
    } else if (cancelledEventCode(p.cstat) && known != st.cancelled.end()) {
      p.nProt = known->second.nProt;
      p.dhRecbto = known->second.dhRecbto;
    } else if (cancelledEventCode(p.cstat)) {
      p.nProt = st.newProtocol(b.cUF());
    }
    // Only type 110111 with a cancellation code is stored, and consulta later reports exactly
    // these keys as 101.
    if (tpEvento == "110111" && cancelledEventCode(p.cstat)) st.cancelled[chave] = p;
    return retEvento(b.tpAmb(), b.cUF(), chave, tpEvento, p, orDefault(text(ev, "xmotivo"), defaultReason(p.cstat)));
  };

  if (key == "autorizacao") {
    // The default 104 answers the batch synchronously with a protocol; 103 issues a receipt
    // instead, for a later retorno query.
    cstat = orDefault(cstat, "104");
    content = b.head(cstat, orDefault(text(step, "xmotivo"), defaultReason(cstat))) + element("cUF", b.cUF()) +
              element("dhRecbto", b.now);
    if (cstat == "103") {
      const std::string nRec = orDefault(text(step, "recibo"), st.newReceipt(b.cUF()));
      // The receipt keeps the whole batch's facts (key, digest, state) so that retorno can issue
      // the protocol later. A recibo given by the step overwrites any earlier entry with that
      // number.
      st.receipts[nRec] = facts;
      content += "<infRec>" + element("nRec", nRec) + element("tMed", text(step, "tmed", "1")) + "</infRec>";
    } else {
      // A key the fake already authorised is a duplicate (204), as at the authorities.
      const bool duplicate = st.authorised.count(facts.key) > 0;
      // Default flow for one key K: the first send gets 100 and K is stored; a second send finds K
      // and gets 204, whose protocol has no nProt. Any cstat other than 104 writes a protocol only
      // if the step's protocolo supplies its own cstat.
      content += protocolFor(facts.key, cstat == "104" ? (duplicate ? "204" : "100") : "", facts.digVal);
    }
    content = "<retEnviNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + content + "</retEnviNFe>";
  } else if (key == "retorno") {
    cstat = orDefault(cstat, "104");
    RequestFacts batch = facts;
    // An unknown or empty receipt falls back to the request's own facts, which hold no access key,
    // so the protocol then names an empty chNFe.
    if (auto it = st.receipts.find(facts.nRec); it != st.receipts.end()) batch = it->second;
    content = element("tpAmb", b.tpAmb()) + element("verAplic", kVerAplic) + element("nRec", facts.nRec) +
              element("cStat", cstat) + element("xMotivo", orDefault(text(step, "xmotivo"), defaultReason(cstat))) +
              element("cUF", orDefault(batch.cUF, "35")) + element("dhRecbto", b.now);
    // Only 104 includes a protocol, defaulting to 100; as in autorizacao, a key already authorised
    // keeps its first protocol number.
    if (cstat == "104") content += protocolFor(batch.key, "100", batch.digVal);
    content =
        "<retConsReciNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + content + "</retConsReciNFe>";
  } else if (key == "consulta") {
    auto auth = st.authorised.find(facts.key);
    auto canc = st.cancelled.find(facts.key);
    if (cstat.empty()) {
      // Default status: 101 for a cancelled key, otherwise the stored authorising code (100 or
      // 150), otherwise 217 for a key never authorised.
      cstat = canc != st.cancelled.end() ? "101" : auth != st.authorised.end() ? auth->second.cstat : "217";
    }
    content = b.head(cstat, orDefault(text(step, "xmotivo"), defaultReason(cstat))) + element("cUF", b.cUF()) +
              element("dhRecbto", b.now) + element("chNFe", facts.key);
    // A 101 or 151 answer for an authorised key still carries the original authorisation protocol,
    // under its stored code.
    std::string protoDefault = authorisedCode(cstat) ? cstat : "";
    if ((cstat == "101" || cstat == "151") && auth != st.authorised.end()) protoDefault = auth->second.cstat;
    content += protocolFor(facts.key, protoDefault, "");
    const bool defaultEvent = (cstat == "101" || cstat == "151") && canc != st.cancelled.end();
    // The cancellation event is attached by default only for a 101 or 151 with a stored event; a
    // step's evento object can add one in any case.
    std::string ev = eventFor(facts.key, defaultEvent ? canc->second.cstat : "");
    if (!ev.empty()) content += "<procEventoNFe versao=\"1.00\">" + ev + "</procEventoNFe>";
    content =
        "<retConsSitNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + content + "</retConsSitNFe>";
  } else if (key == "evento") {
    // The default 128 places a 135 event inside, which registers the cancellation. Any other cstat
    // writes an event only if the step supplies one.
    cstat = orDefault(cstat, "128");
    content = element("idLote", facts.idLote) + element("tpAmb", b.tpAmb()) + element("verAplic", kVerAplic) +
              element("cOrgao", b.cUF()) + element("cStat", cstat) +
              element("xMotivo", orDefault(text(step, "xmotivo"), defaultReason(cstat)));
    content += eventFor(facts.key, cstat == "128" ? "135" : "");
    content =
        "<retEnvEvento xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"1.00\">" + content + "</retEnvEvento>";
  } else if (key == "inutilizacao") {
    cstat = orDefault(cstat, "102");
    std::string inf = b.head(cstat, orDefault(text(step, "xmotivo"), defaultReason(cstat))) + element("cUF", b.cUF());
    // The voided range is echoed only when the request carried ano; cnpj and the other fields may
    // still be empty.
    if (!facts.ano.empty()) {
      inf += element("ano", facts.ano) + element("CNPJ", facts.cnpj) + element("mod", facts.mod) +
             element("serie", facts.serie) + element("nNFIni", facts.nNFIni) + element("nNFFin", facts.nNFFin);
    }
    inf += element("dhRecbto", b.now);
    // Only 102 consumes a protocol number; other codes leave the counter untouched.
    if (cstat == "102") inf += element("nProt", st.newProtocol(b.cUF()));
    content = "<retInutNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\"><infInut>" + inf +
              "</infInut></retInutNFe>";
  } else {  // status
    // Defaults to 107. tMed defaults to 1, and xObs is written only when the step gives it.
    cstat = orDefault(cstat, "107");
    content = b.head(cstat, orDefault(text(step, "xmotivo"), defaultReason(cstat))) + element("cUF", b.cUF()) +
              element("dhRecbto", b.now) + element("tMed", text(step, "tmed", "1"));
    if (step.contains("xobs")) content += element("xObs", text(step, "xobs"));
    content = "<retConsStatServ xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + content +
              "</retConsStatServ>";
  }

  // The root status code recorded for the journal; raw bodies and faults, returned earlier, leave
  // it empty.
  a.cstat = cstat;
  a.contentType = soapContentType(soap12);
  a.body = envelope(soap12, service, content);
  padTo(a.body, a.body.find("</soap:Body>"));
  return a;
}

Answer Scenario::refusal(const ServiceInfo& service, bool soap12, const RequestFacts& facts, const std::string& cstat,
                         const std::string& reason) {
  // Built with a null step; here the Builder supplies only tpAmb, cUF and the timestamp.
  Builder b{service, facts, Json()};
  const std::string text = reason.empty() ? defaultReason(cstat) : reason;
  const std::string key = service.key;
  std::string content;
  // Each branch writes only the service's result element with the given status code. No protocol,
  // receipt or event is issued and the shared State is not touched, so a refused message leaves no
  // trace for later queries.
  if (key == "autorizacao") {
    content = "<retEnviNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + b.head(cstat, text) +
              element("cUF", b.cUF()) + element("dhRecbto", b.now) + "</retEnviNFe>";
  } else if (key == "retorno") {
    content = "<retConsReciNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" +
              element("tpAmb", b.tpAmb()) + element("verAplic", kVerAplic) + element("nRec", facts.nRec) +
              element("cStat", cstat) + element("xMotivo", text) + element("cUF", b.cUF()) +
              element("dhRecbto", b.now) + "</retConsReciNFe>";
  } else if (key == "consulta") {
    content = "<retConsSitNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + b.head(cstat, text) +
              element("cUF", b.cUF()) + element("dhRecbto", b.now) + element("chNFe", facts.key) + "</retConsSitNFe>";
  } else if (key == "evento") {
    content = "<retEnvEvento xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"1.00\">" +
              element("idLote", facts.idLote) + element("tpAmb", b.tpAmb()) + element("verAplic", kVerAplic) +
              element("cOrgao", b.cUF()) + element("cStat", cstat) + element("xMotivo", text) + "</retEnvEvento>";
  } else if (key == "inutilizacao") {
    content = "<retInutNFe xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\"><infInut>" +
              b.head(cstat, text) + element("cUF", b.cUF()) + element("dhRecbto", b.now) + "</infInut></retInutNFe>";
  } else {
    content = "<retConsStatServ xmlns=\"" + std::string(kNfeNamespace) + "\" versao=\"4.00\">" + b.head(cstat, text) +
              element("cUF", b.cUF()) + element("dhRecbto", b.now) + "</retConsStatServ>";
  }
  // Status stays 200, with no padding, withhold or early close.
  Answer a;
  a.cstat = cstat;
  a.contentType = soapContentType(soap12);
  a.body = envelope(soap12, service, content);
  return a;
}

}  // namespace velmora::fakesefaz
