#pragma once
// The fake tax authority's services, scenario and answers: which service a request
// addresses, what the scenario says to answer next, and the SOAP answer built from it.
// No network here; fake_sefaz.cpp serves it. The scenario format is in README.md.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fakesefaz {

inline constexpr const char* kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kSoap11Namespace = "http://schemas.xmlsoap.org/soap/envelope/";

struct ServiceInfo {
  const char* key;           // scenario and journal name: "autorizacao", "retorno", ...
  const char* name;          // web service: "NFeAutorizacao4"
  const char* operation;     // "nfeAutorizacaoLote"
  const char* payloadRoot;   // root element of the message: "enviNFe"
  const char* schemaFile;    // official schema of that message
  bool signedPayload;        // the message carries an XML signature
  const char* refusalCStat;  // answered to a message that fails the schema check
};

// The six services, in a fixed order.
const std::vector<ServiceInfo>& services();
// The service a path addresses (compared without letter case, as the authorities' own
// addresses are spelt in several ways), or nullptr.
const ServiceInfo* serviceForPath(std::string_view path);
const ServiceInfo* serviceForKey(std::string_view key);
// NF-e namespace + "/wsdl/" + service + "/" + operation.
std::string soapAction(const ServiceInfo& service);
// NF-e namespace + "/wsdl/" + service.
std::string wsdlNamespace(const ServiceInfo& service);

// What the fake read from the message it answers (empty when absent).
struct RequestFacts {
  std::string tpAmb;
  std::string cUF;
  std::string key;     // access key: infNFe Id, chNFe
  std::string digVal;  // DigestValue of the signature
  std::string nRec;    // receipt queried
  std::string idLote;
  std::string ano, cnpj, mod, serie, nNFIni, nNFFin;  // voiding
};
RequestFacts readFacts(const ServiceInfo& service, std::string_view payload);

// The text of the first <name>...</name> (without attributes) of `xml`, or "".
std::string firstText(std::string_view xml, std::string_view name);

struct Answer {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool withhold = false;    // never answer
  bool closeEarly = false;  // announce more bytes than the body and close after the body
  std::string cstat;        // the root status code written, for the journal
};

// A scenario (JSON text) and the fake's memory of what it authorised. Thread-safe.
class Scenario {
 public:
  // Throws std::runtime_error naming the first fault of the text.
  explicit Scenario(const std::string& jsonText);
  ~Scenario();

  bool checkSchema() const { return _checkSchema; }
  bool checkSignature() const { return _checkSignature; }

  // The answer to an accepted message of `service`; takes the next step of its list.
  Answer answer(const ServiceInfo& service, bool soap12, const RequestFacts& facts);
  // The next step of `service`'s list (the last one again once it is used up; an empty
  // object for a service without a list).
  nlohmann::ordered_json take(const ServiceInfo& service);
  // The answer of `step` to an accepted message of `service`.
  Answer answer(const ServiceInfo& service, bool soap12, const RequestFacts& facts, const nlohmann::ordered_json& step);
  // The answer to a message refused by the fake's own checks (schema or signature): the
  // service's answer element with that status code; the scenario's list is not used.
  Answer refusal(const ServiceInfo& service, bool soap12, const RequestFacts& facts, const std::string& cstat,
                 const std::string& reason);
  // A SOAP fault (HTTP 500) in the request's SOAP version.
  static Answer fault(bool soap12, const std::string& reason);

 private:
  struct State;
  std::unique_ptr<State> _state;
  bool _checkSchema = true;
  bool _checkSignature = true;
};

// The reason text the fake writes for a status code.
std::string defaultReason(std::string_view cstat);

}  // namespace velmora::fakesefaz
