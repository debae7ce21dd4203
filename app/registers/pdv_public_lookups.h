#pragma once
// The public registry services the screens consult to fill addresses and fiscal data,
// and their addresses. Each base address is a setting of the installation (preferences),
// with the public service as its default; tests point them at loopback fakes.
//
// PdvIbgeMunicipalityService::find gives the 7-digit IBGE code of a municipality from
// the state code and the municipality's name, or nothing: it never fails.
//
// Every lookup (and the issuer screen's CNPJ lookup) makes its one exchange through
// publicLookupGet; each keeps its own limits, its own checks of the answer and its texts.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace velmora {

namespace platform {
class HttpClientFactory;
class Preferences;
struct HttpLimits;
}  // namespace platform

// The answer of one public lookup exchange.
struct PublicLookupReply {
  int status = 0;
  // A 200 answer's body as JSON; null for any other status, and for a body that is not
  // strict UTF-8 or not one JSON value within the peer bounds (app/common/peer_json.h).
  Json json;
};

// One GET on a public registry service: a client made for this call with `limits` (set
// `total` for a limit on the whole exchange), the caller's headers, no retry and no
// redirect (a 3xx is a status like any other). Transport failures and time-outs throw
// HttpError with the client's own description.
PublicLookupReply publicLookupGet(const platform::HttpClientFactory& http, const platform::HttpLimits& limits,
                                  const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {});

struct PdvPublicLookupAddresses {
  static constexpr const char* kIbgeKey = "pdv.lookup.ibge_base_url";
  static constexpr const char* kCnpjKey = "pdv.lookup.cnpj_base_url";
  static constexpr const char* kNfcePortalKey = "pdv.lookup.nfce_portal_url";
  static constexpr const char* kCepKey = "pdv.lookup.cep_base_url";
  static constexpr const char* kIbgeDefault = "https://servicodados.ibge.gov.br";
  static constexpr const char* kCnpjDefault = "https://brasilapi.com.br";
  static constexpr const char* kNfcePortalDefault = "https://nfce.encat.org";
  static constexpr const char* kCepDefault = "https://viacep.com.br";

  // The stored base address (trailing "/" removed), else the default.
  static std::string ibge(const platform::Preferences& preferences);
  static std::string cnpj(const platform::Preferences& preferences);
  static std::string nfcePortal(const platform::Preferences& preferences);
  static std::string cep(const platform::Preferences& preferences);
};

// The CEP service: postal code to address.
class PdvCepLookup {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10'000};
  // GET <base>/ws/<8 digits>/json/ (anything but 8 digits: nothing, without a request).
  // The answer's non-empty logradouro, bairro, cidade (its `localidade`), uf and ibge,
  // trimmed, in this order; nothing on every kind of failure (status, transport, time-out,
  // undecodable answer, CEP not found or another CEP in the answer).
  static std::optional<Json> find(const platform::HttpClientFactory& http, const std::string& baseUrl,
                                  const std::string& cepDigits);
};

class PdvIbgeMunicipalityService {
 public:
  static constexpr std::chrono::milliseconds kTimeout{12'000};
  // The 27 state codes.
  static bool knownState(const std::string& uf);

  // GET <base>/api/v1/localidades/estados/<UF>/municipios with a client of its own; the
  // `id` of the one entry whose `nome` matches `name` (see _name), when it is 7 digits.
  static std::optional<std::string> find(const platform::HttpClientFactory& http, const std::string& baseUrl,
                                         const std::string& uf, const std::string& name);

  // Upper case, accents of Portuguese removed, every run of other characters than A-Z
  // and 0-9 one blank, trimmed.
  static std::string _name(const std::string& name);
};

}  // namespace velmora
