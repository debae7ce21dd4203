/*
 * Turns a state code, an environment text and a service key into the address of a tax authority
 * web service. resolveStatusEndpoint checks the state against ufCodes, picks its NF-e authorizer
 * and takes the status address from a table built on first use. resolveFiscalEndpoint starts from
 * that result and then either joins a fixed path family to the authorizer's base address or
 * rewrites the status address after stripWSDL. resolveFiscalEndpointModel gives model 65 its own
 * authorizers and paths, and falls back to the NF-e services otherwise. Every environment text is
 * normalized first, and whatever is not production means homologation.
 */
#include "endpoints.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "nfe_format.h"

namespace brantel {
namespace {

using StringMap = std::map<std::string, std::string, std::less<>>;

// ---- the tables: the one place that holds the tax authorities' addresses ----

StringMap buildNfeAuthorizers() {
  // 16 states go to SVRS, MA goes to SVAN and 10 go to an authorizer named after the state, 27 in
  // all. Each authorizer value must also be a key of kNfeStatusPaths and a name in kBaseAddresses,
  // because the lookups below use at() and exact matches.
  StringMap m;
  for (const char* uf :
       {"AC", "AL", "AP", "CE", "DF", "ES", "PA", "PB", "PI", "RJ", "RN", "RO", "RR", "SC", "SE", "TO"})
    m[uf] = "SVRS";
  m["MA"] = "SVAN";
  for (const char* uf : {"AM", "BA", "GO", "MG", "MS", "MT", "PE", "PR", "RS", "SP"}) m[uf] = uf;
  return m;
}
const StringMap kNfeAuthorizerByUF = buildNfeAuthorizers();

// The 20 states whose NFC-e goes to SVRS-NFCE. BA, MA, MG and PE are here although they have other
// NF-e authorizers, and GO is neither in this set nor in any NFC-e rule.
const std::set<std::string, std::less<>> kNfceSVRSUFs = {"AC", "AL", "AP", "BA", "CE", "DF", "ES", "MA", "MG", "PA",
                                                         "PB", "PE", "PI", "RJ", "RN", "RO", "RR", "SC", "SE", "TO"};

// One authorizer's production and homologation hosts. Names ending in -NFCE are used only by the
// model 65 rules, and the plain names only by the NF-e lookups.
struct AuthorizerHosts {
  const char* name;
  const char* production;
  const char* homologation;
};

// Official base addresses of the NF-e 4.00 and NFC-e web services.
constexpr std::array<AuthorizerHosts, 19> kBaseAddresses = {{
    {"AM", "https://nfe.sefaz.am.gov.br", "https://homnfe.sefaz.am.gov.br"},
    {"BA", "https://nfe.sefaz.ba.gov.br", "https://hnfe.sefaz.ba.gov.br"},
    {"GO", "https://nfe.sefaz.go.gov.br", "https://homolog.sefaz.go.gov.br"},
    {"MG", "https://nfe.fazenda.mg.gov.br", "https://hnfe.fazenda.mg.gov.br"},
    {"MS", "https://nfe.sefaz.ms.gov.br", "https://hom.nfe.sefaz.ms.gov.br"},
    {"MT", "https://nfe.sefaz.mt.gov.br", "https://homologacao.sefaz.mt.gov.br"},
    {"PE", "https://nfe.sefaz.pe.gov.br", "https://nfehomolog.sefaz.pe.gov.br"},
    {"PR", "https://nfe.sefa.pr.gov.br", "https://homologacao.nfe.sefa.pr.gov.br"},
    {"RS", "https://nfe.sefazrs.rs.gov.br", "https://nfe-homologacao.sefazrs.rs.gov.br"},
    {"SP", "https://nfe.fazenda.sp.gov.br", "https://homologacao.nfe.fazenda.sp.gov.br"},
    {"SVRS", "https://nfe.svrs.rs.gov.br", "https://nfe-homologacao.svrs.rs.gov.br"},
    {"SVAN", "https://www.sefazvirtual.fazenda.gov.br", "https://hom.sefazvirtual.fazenda.gov.br"},
    {"AM-NFCE", "https://nfce.sefaz.am.gov.br", "https://homnfce.sefaz.am.gov.br"},
    {"MS-NFCE", "https://nfce.sefaz.ms.gov.br", "https://hom.nfce.sefaz.ms.gov.br"},
    {"MT-NFCE", "https://nfce.sefaz.mt.gov.br", "https://homologacao.sefaz.mt.gov.br"},
    {"PR-NFCE", "https://nfce.sefa.pr.gov.br", "https://homologacao.nfce.sefa.pr.gov.br"},
    {"SP-NFCE", "https://nfce.fazenda.sp.gov.br", "https://homologacao.nfce.fazenda.sp.gov.br"},
    {"RS-NFCE", "https://nfce.sefazrs.rs.gov.br", "https://nfce-homologacao.sefazrs.rs.gov.br"},
    {"SVRS-NFCE", "https://nfce.svrs.rs.gov.br", "https://nfce-homologacao.svrs.rs.gov.br"},
}};

// The status service path of each NF-e authorizer, appended to its base address. For authorizers
// without a fixed family below, these addresses are also the source of every other service
// address.
const StringMap kNfeStatusPaths = {
    {"AM", "/services2/services/NfeStatusServico4"},
    {"BA", "/webservices/NFeStatusServico4/NFeStatusServico4.asmx"},
    {"GO", "/nfe/services/NFeStatusServico4"},
    {"MG", "/nfe2/services/NFeStatusServico4"},
    {"MS", "/ws/NFeStatusServico4"},
    {"MT", "/nfews/v2/services/NFeStatusServico4"},
    {"PE", "/nfe-service/services/NFeStatusServico4"},
    {"PR", "/nfe/NFeStatusServico4"},
    {"RS", "/ws/NfeStatusServico/NfeStatusServico4.asmx"},
    {"SP", "/ws/nfestatusservico4.asmx"},
    {"SVRS", "/ws/NfeStatusServico/NfeStatusServico4.asmx"},
    {"SVAN", "/NFeStatusServico4/NFeStatusServico4.asmx"},
};

// The five service keys, in the column order of the path tables below.
constexpr std::array<const char*, 5> kServiceKeys = {"autorizacao", "retorno", "consulta", "evento", "inutilizacao"};
using ServicePaths = std::array<const char*, 5>;

// An address is the base address, then prefix, then paths[i], where i is the service's position in
// kServiceKeys. For example, SP production autorizacao is the SP production host followed by /ws/
// and nfeautorizacao4.asmx.
struct ServiceFamily {
  const char* prefix;
  ServicePaths paths;
};

const ServiceFamily kNfeSP = {"/ws/",
                              {"nfeautorizacao4.asmx", "nferetautorizacao4.asmx", "nfeconsultaprotocolo4.asmx",
                               "nferecepcaoevento4.asmx", "nfeinutilizacao4.asmx"}};
// Shared by SVRS and RS for NF-e, and by SVRS-NFCE and RS-NFCE for NFC-e.
const ServiceFamily kSvrsStyle = {
    "/ws/",
    {"NfeAutorizacao/NFeAutorizacao4.asmx", "NfeRetAutorizacao/NFeRetAutorizacao4.asmx",
     "NfeConsulta/NfeConsulta4.asmx", "recepcaoevento/recepcaoevento4.asmx", "nfeinutilizacao/nfeinutilizacao4.asmx"}};
const ServiceFamily kNfeSVAN = {
    "/",
    {"NFeAutorizacao4/NFeAutorizacao4.asmx", "NFeRetAutorizacao4/NFeRetAutorizacao4.asmx",
     "NFeConsultaProtocolo4/NFeConsultaProtocolo4.asmx", "NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx",
     "NFeInutilizacao4/NFeInutilizacao4.asmx"}};
constexpr ServicePaths kAxisStylePaths = {"NfeAutorizacao4", "NfeRetAutorizacao4", "NfeConsulta4", "RecepcaoEvento4",
                                          "NfeInutilizacao4"};
// Also the names written into status addresses for derived NF-e services, so their order must
// follow kServiceKeys as well.
constexpr ServicePaths kServiceNames = {"NFeAutorizacao4", "NFeRetAutorizacao4", "NFeConsultaProtocolo4",
                                        "NFeRecepcaoEvento4", "NFeInutilizacao4"};
const ServiceFamily kNfceAM = {"/nfce-services/services/", kAxisStylePaths};
const ServiceFamily kNfceMT = {"/nfcews/services/", kAxisStylePaths};
const ServiceFamily kNfceMS = {"/ws/", kServiceNames};
const ServiceFamily kNfcePR = {"/nfce/", kServiceNames};
const ServiceFamily kNfceSP = {"/ws/",
                               {"NFeAutorizacao4.asmx", "NFeRetAutorizacao4.asmx", "NFeConsultaProtocolo4.asmx",
                                "NFeRecepcaoEvento4.asmx", "NFeInutilizacao4.asmx"}};

// Spellings of the status service name in status addresses, in search order.
constexpr std::array<const char*, 4> kStatusNameSpellings = {"NfeStatusServico4", "NFeStatusServico4",
                                                             "nfestatusservico4", "NFEStatusServico4"};

// ---- helpers ----

// Index of a service key among the five, or -1.
int serviceIndex(std::string_view key) {
  // Exact match only, so callers trim and lower-case the key first; "status" is not among the five
  // and gives -1.
  for (size_t i = 0; i < kServiceKeys.size(); ++i) {
    if (key == kServiceKeys[i]) return static_cast<int>(i);
  }
  return -1;
}

// " sp " becomes "SP", and " Consulta " becomes "consulta".
std::string ufKey(std::string_view uf) { return text::toUpper(text::trim(uf)); }
std::string serviceKeyOf(std::string_view service) { return text::toLower(text::trim(service)); }

ResolvedEndpoint endpointFailure(std::string message) {
  ResolvedEndpoint r;
  r.error = std::move(message);
  return r;
}

// An authorizer missing from kBaseAddresses would leave only the prefix and the path; every caller
// passes a listed name.
std::string addressOf(std::string_view authorizer, std::string_view environment, const ServiceFamily& family,
                      int service) {
  return authorizerBaseAddress(authorizer, environment) + family.prefix + family.paths[static_cast<size_t>(service)];
}

// The search resumes after the inserted text, so text inside the replacement is never matched
// again.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// ---- URL query handling for stripWSDL ----

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query component ('+' is a blank); false on a bad escape.
bool queryUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return true;
}

// Letters, digits and -_.~ stay as they are, a blank becomes '+', and every other byte becomes %XX
// in upper case, so "a b/c" gives "a+b%2Fc".
std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An address the URL reader accepts: no control characters, valid percent
// escapes outside the query, and no colon before the first slash unless it
// ends a scheme.
bool parsesAsUrl(std::string_view address, size_t queryStart, size_t queryEnd) {
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  for (size_t i = 0; i < address.size(); ++i) {
    if (i >= queryStart && i < queryEnd) continue;
    if (address[i] == '%') {
      if (i + 2 >= address.size() || hexValue(address[i + 1]) < 0 || hexValue(address[i + 2]) < 0) return false;
    }
  }
  size_t colon = address.find(':');
  if (colon == 0) return false;  // missing scheme
  if (colon != std::string_view::npos) {
    std::string_view scheme = address.substr(0, colon);
    // The colon is past position 0 here, so scheme[0] exists.
    bool validScheme = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') validScheme = false;
    }
    size_t slash = address.find('/');
    if (!validScheme && (slash == std::string_view::npos || colon < slash)) return false;
  }
  return true;
}

}  // namespace

// After trimming and lower-casing, "1", "producao" and "produção" mean production; anything else,
// such as "2", an empty text or a typo, means homologation.
std::string normalizeEnvironment(std::string_view value) {
  std::string v = text::toLower(text::trim(value));
  if (v == "1" || v == "producao" || v == "produção") return kProducao;
  return kHomologacao;
}

std::string tpAmb(std::string_view environment) { return normalizeEnvironment(environment) == kProducao ? "1" : "2"; }

const std::map<std::string, std::string, std::less<>>& nfeAuthorizerByUF() { return kNfeAuthorizerByUF; }
const std::set<std::string, std::less<>>& nfceSVRSUFs() { return kNfceSVRSUFs; }

// The name must match exactly, case included. The environment must already be normalized, since
// any text other than kProducao picks the homologation host, and an unknown name gives an empty
// string.
std::string authorizerBaseAddress(std::string_view authorizer, std::string_view environment) {
  for (const auto& hosts : kBaseAddresses) {
    if (authorizer == hosts.name) return environment == kProducao ? hosts.production : hosts.homologation;
  }
  return {};
}

// Built once on the first call as a function-local static. In each pair, first holds the
// homologation address and second the production one.
const std::map<std::string, std::pair<EndpointInfo, EndpointInfo>, std::less<>>& nfeStatusEndpoints() {
  static const auto table = [] {
    std::map<std::string, std::pair<EndpointInfo, EndpointInfo>, std::less<>> m;
    for (const auto& [name, path] : kNfeStatusPaths) {
      m[name] = {EndpointInfo{name, authorizerBaseAddress(name, kHomologacao) + path},
                 EndpointInfo{name, authorizerBaseAddress(name, kProducao) + path}};
    }
    return m;
  }();
  return table;
}

// Removes every wsdl key from the query, so "?b=2&wsdl&a=1" becomes "?a=1&b=2". Keys come back
// sorted, values of one key keep their order, a key without '=' comes back as "key=", and the
// fragment is kept. An address the URL check rejects loses only a literal trailing "?wsdl".
std::string stripWSDL(std::string_view address) {
  size_t hash = address.find('#');
  size_t question = address.find('?');
  // A '?' after '#' belongs to the fragment, so such an address has no query.
  if (question != std::string_view::npos && hash != std::string_view::npos && question > hash)
    question = std::string_view::npos;
  size_t queryStart = question == std::string_view::npos ? address.size() : question + 1;
  size_t queryEnd = hash == std::string_view::npos ? address.size() : hash;
  if (!parsesAsUrl(address, queryStart, queryEnd)) {
    if (address.size() > 4 && address.ends_with("?wsdl")) return std::string(address.substr(0, address.size() - 5));
    return std::string(address);
  }
  if (question == std::string_view::npos) return std::string(address);

  // Parse the query, drop `wsdl`, and write it again with its keys in order.
  std::map<std::string, std::vector<std::string>> query;
  std::string_view raw = address.substr(queryStart, queryEnd - queryStart);
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty pairs, as from "&&", and pairs holding ';' are dropped, and so are pairs with a bad
    // escape in the lines below.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!queryUnescape(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !queryUnescape(pair.substr(eq + 1), value)) continue;
    query[key].push_back(value);
  }
  query.erase("wsdl");
  std::string encoded;
  for (const auto& [key, values] : query) {
    for (const auto& value : values) {
      if (!encoded.empty()) encoded += '&';
      encoded += queryEscape(key) + "=" + queryEscape(value);
    }
  }
  // The part before '?' excludes the old query; '?' is added back only when some pair is left.
  std::string result(address.substr(0, question));
  if (!encoded.empty()) result += "?" + encoded;
  if (hash != std::string_view::npos) result += address.substr(hash);
  return result;
}

// For example, " sp " with "1" gives authorizer SP, the production status address and SP's code
// from ufCodes, while an unknown state fails with its trimmed upper-case text. The at() calls rely
// on every key of ufCodes being in kNfeAuthorizerByUF.
ResolvedEndpoint resolveStatusEndpoint(std::string_view uf, std::string_view ambiente) {
  std::string key = ufKey(uf);
  auto code = ufCodes().find(key);
  if (code == ufCodes().end()) return endpointFailure("UF inválida: " + key);
  const std::string& authorizer = kNfeAuthorizerByUF.at(key);
  const auto& entry = nfeStatusEndpoints().at(authorizer);
  bool homologation = normalizeEnvironment(ambiente) == kHomologacao;
  ResolvedEndpoint r;
  r.authorizer = authorizer;
  r.url = homologation ? entry.first.URL : entry.second.URL;
  r.ufCode = code->second;
  return r;
}

// Accepts only the five service keys, so "status" fails here; the result keeps the authorizer and
// ufCode of the status lookup.
ResolvedEndpoint resolveFiscalEndpoint(std::string_view uf, std::string_view ambiente, std::string_view service) {
  ResolvedEndpoint status = resolveStatusEndpoint(uf, ambiente);
  if (!status.ok()) return status;
  std::string environment = normalizeEnvironment(ambiente);
  std::string key = serviceKeyOf(service);
  int index = serviceIndex(key);
  if (index < 0) return endpointFailure("serviço fiscal desconhecido: " + key);

  ResolvedEndpoint r = status;
  const std::string& authorizer = status.authorizer;
  if (authorizer == "SP") {
    r.url = addressOf("SP", environment, kNfeSP, index);
  } else if (authorizer == "SVRS" || authorizer == "RS") {
    r.url = addressOf(authorizer, environment, kSvrsStyle, index);
  } else if (authorizer == "SVAN") {
    r.url = addressOf("SVAN", environment, kNfeSVAN, index);
  } else {
    // Derived from the status address: the service name takes the place of
    // the status service's name wherever it occurs.
    std::string url = stripWSDL(status.url);
    // Only the first spelling found is replaced, in every place it occurs. For AM autorizacao, for
    // example, the path /services2/services/NfeStatusServico4 becomes
    // /services2/services/NFeAutorizacao4.
    for (const char* spelling : kStatusNameSpellings) {
      if (url.find(spelling) != std::string::npos) {
        replaceAll(url, spelling, kServiceNames[static_cast<size_t>(index)]);
        break;
      }
    }
    r.url = url;
  }
  return r;
}

// Only a model that is exactly "65" after trimming takes the NFC-e rules, and the first rule that
// applies wins. A service key outside the five falls through to resolveFiscalEndpoint, which
// reports it.
ResolvedEndpoint resolveFiscalEndpointModel(std::string_view uf, std::string_view ambiente, std::string_view service,
                                            std::string_view model) {
  if (text::trim(model) != "65") return resolveFiscalEndpoint(uf, ambiente, service);

  std::string key = ufKey(uf);
  auto code = ufCodes().find(key);
  if (code == ufCodes().end()) return endpointFailure("UF inválida: " + key);
  std::string environment = normalizeEnvironment(ambiente);
  std::string serviceKey = serviceKeyOf(service);
  int index = serviceIndex(serviceKey);

  struct Rule {
    bool applies;
    const char* authorizer;
    const ServiceFamily& family;
  };
  const Rule rules[] = {
      {key == "AM", "AM-NFCE", kNfceAM},    {key == "MS", "MS-NFCE", kNfceMS},
      {key == "MT", "MT-NFCE", kNfceMT},    {key == "PR", "PR-NFCE", kNfcePR},
      {key == "SP", "SP-NFCE", kNfceSP},    {kNfceSVRSUFs.count(key) > 0, "SVRS-NFCE", kSvrsStyle},
      {key == "RS", "RS-NFCE", kSvrsStyle},
  };
  if (index >= 0) {
    for (const Rule& rule : rules) {
      if (!rule.applies) continue;
      ResolvedEndpoint r;
      r.authorizer = rule.authorizer;
      r.url = addressOf(rule.authorizer, environment, rule.family, index);
      r.ufCode = code->second;
      return r;
    }
  }
  // GO, or an unknown service key: the NF-e services.
  return resolveFiscalEndpoint(key, environment, serviceKey);
}

// Unlike serviceIndex, this table knows "status". The key must match exactly, with no trimming,
// and an unknown key gives a default FiscalService.
FiscalService fiscalService(std::string_view serviceKey) {
  static const std::map<std::string, FiscalService, std::less<>> services = {
      {"autorizacao", {"NFeAutorizacao4", "nfeAutorizacaoLote"}},
      {"retorno", {"NFeRetAutorizacao4", "nfeRetAutorizacao"}},
      {"consulta", {"NFeConsultaProtocolo4", "nfeConsultaNF"}},
      {"evento", {"NFeRecepcaoEvento4", "nfeRecepcaoEvento"}},
      {"inutilizacao", {"NFeInutilizacao4", "nfeInutilizacaoNF"}},
      {"status", {"NFeStatusServico4", "nfeStatusServicoNF"}},
  };
  auto it = services.find(serviceKey);
  return it == services.end() ? FiscalService{} : it->second;
}

}  // namespace brantel
