#pragma once
// Who authorises an issuer's NF-e and NFC-e, and at which address: the authorisers by
// state and model, the base address of every authoriser per environment, and the
// resolvers over them (the states' IBGE codes come from contract/states.h). All of it is
// data of this one module; nothing here touches the network.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "contract/states.h"

namespace brantel {

// The two normalised environment words.
inline constexpr const char* kProducao = "producao";
inline constexpr const char* kHomologacao = "homologacao";

// "1", "producao" and "produção" (trimmed, any case) give "producao"; every
// other text gives "homologacao".
std::string normalizeEnvironment(std::string_view value);
// "1" for production, "2" for homologation.
std::string tpAmb(std::string_view environment);

// UF -> two-digit IBGE state code; its keys are the valid UFs of the engine (the shared
// table of contract/states.h).
using velmora::contract::ufCodes;
// UF -> name of the NF-e (model 55) authoriser.
const std::map<std::string, std::string, std::less<>>& nfeAuthorizerByUF();
// States whose NFC-e (model 65) goes to SVRS.
const std::set<std::string, std::less<>>& nfceSVRSUFs();

// The https base address (scheme and host) of an authoriser in a normalised
// environment; empty for an unknown authoriser name.
std::string authorizerBaseAddress(std::string_view authorizer, std::string_view environment);

struct EndpointInfo {
  std::string Authorizer;
  std::string URL;
};
// NF-e authoriser -> its status service, homologation first, production second.
const std::map<std::string, std::pair<EndpointInfo, EndpointInfo>, std::less<>>& nfeStatusEndpoints();

// The address without any value of the query key `wsdl`.
std::string stripWSDL(std::string_view address);

// A resolved service: authoriser, absolute address and the state's IBGE code,
// or `error` with all three empty.
struct ResolvedEndpoint {
  std::string authorizer;
  std::string url;
  std::string ufCode;
  std::string error;
  bool ok() const { return error.empty(); }
};

ResolvedEndpoint resolveStatusEndpoint(std::string_view uf, std::string_view ambiente);
// The NF-e (model 55) address of one of the five services.
ResolvedEndpoint resolveFiscalEndpoint(std::string_view uf, std::string_view ambiente, std::string_view service);
// The address for model "65" (NFC-e) or anything else (NF-e).
ResolvedEndpoint resolveFiscalEndpointModel(std::string_view uf, std::string_view ambiente, std::string_view service,
                                            std::string_view model);

// The web service and SOAP operation behind a service key ("autorizacao",
// "retorno", "consulta", "evento", "inutilizacao" or "status").
struct FiscalService {
  std::string name;       // e.g. "NFeAutorizacao4"
  std::string operation;  // e.g. "nfeAutorizacaoLote"
};
// Empty name for an unknown key.
FiscalService fiscalService(std::string_view serviceKey);

}  // namespace brantel
