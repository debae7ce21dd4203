#pragma once
// The public registry services the screens consult to fill addresses and fiscal data,
// and their addresses. Each base address is a setting of the installation (preferences),
// with the public service as its default; tests point them at loopback fakes.
//
// PdvIbgeMunicipalityService::find gives the 7-digit IBGE code of a municipality from
// the state code and the municipality's name, or nothing: it never fails.
#include <chrono>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace velmora {

namespace platform {
class HttpClientFactory;
class Preferences;
}  // namespace platform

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
  // GET <base>/ws/<8 digits>/json/ (the caller has checked the 8 digits). The answer's
  // non-empty logradouro, bairro, cidade (its `localidade`), uf and ibge, in this order;
  // nothing on every kind of failure (status, transport, time-out, undecodable answer,
  // CEP not found or another CEP in the answer).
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
