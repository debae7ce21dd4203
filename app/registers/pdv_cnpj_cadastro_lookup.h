#pragma once
// PdvCnpjCadastroLookup: the public CNPJ registry, to fill a company's name, address and
// contact. No state of its own: the client factory and the two base addresses (settings,
// PdvPublicLookupAddresses) are given at construction, and every `fetch` is one request.
//
// The result is an object of texts with exactly the keys name, logradouro, numero,
// complemento, bairro, cidade, uf, cep, ibge, phone, email, in this order, each trimmed.
#include <chrono>
#include <string>

#include "app/common/json.h"

namespace velmora {

namespace platform {
class HttpClientFactory;
}

class PdvCnpjCadastroLookup {
 public:
  // The whole exchange, from connecting to the last byte.
  static constexpr std::chrono::milliseconds kTimeout{15'000};

  PdvCnpjCadastroLookup(const platform::HttpClientFactory& http, std::string cnpjBaseUrl, std::string ibgeBaseUrl);

  // True when the text's digits are a valid CNPJ (14 digits, not all equal, both check
  // digits right).
  static bool validCnpj(const std::string& text);

  // GET <cnpj base>/api/cnpj/v1/<14 digits> with Accept: application/json, then the
  // answer mapped by fromResponse; an empty `ibge` is completed through the IBGE
  // municipality service when the state and municipality name single one out. Refusals
  // and failures throw AppError with the Portuguese text (a transport failure with the
  // transport's own description).
  Json fetch(const std::string& cnpj) const;

  // The registry's answer object mapped to the result's 11 keys.
  static Json fromResponse(const Json& answer);

 private:
  const platform::HttpClientFactory& _http;
  std::string _cnpjBase;
  std::string _ibgeBase;
};

}  // namespace velmora
