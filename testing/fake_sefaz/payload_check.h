#pragma once
// The fake tax authority's checks of one SOAP request: the envelope, the SOAP action and
// the message inside `nfeDadosMsg`, which is read again as a document of its own and
// checked with `xmllint --schema` (the official schema of its kind) and, when signed,
// with `xmlsec1 --verify` against the CA that issues the engine's certificates.
#include <filesystem>
#include <string>
#include <string_view>

#include "sefaz_answers.h"

namespace velmora::fakesefaz {

struct SoapRequest {
  bool soap12 = true;       // by the content type; false for text/xml
  std::string action;       // SOAP 1.2: the content type's action; SOAP 1.1: SOAPAction
  std::string wsdlNs;       // the namespace declared on nfeDadosMsg
  std::string payload;      // the content of nfeDadosMsg, trimmed
  std::string payloadRoot;  // local name of the message's root element
};

struct CheckResult {
  bool accepted = true;
  std::string stage;      // "envelope", "action", "payload", "schema" or "signature" when refused
  std::string schema;     // schema file used, when one was
  std::string signature;  // "ok", "failed", "absent" or "not_checked"
  std::string message;    // the checker's words on a refusal
};

// Reads the parts of a request body; what is missing stays empty.
SoapRequest readSoapRequest(std::string_view contentType, std::string_view soapActionHeader, std::string_view body);

struct CheckSettings {
  std::filesystem::path schemaDir;  // the official NF-e schema package
  std::filesystem::path signerCa;   // PEM of the CA(s) that issue signing certificates
  std::filesystem::path workDir;    // where the checked files are written
  bool checkSchema = true;
  bool checkSignature = true;
};

// Checks one request addressed to `service`.
CheckResult checkRequest(const ServiceInfo& service, const SoapRequest& request, std::string_view body,
                         const CheckSettings& settings);

}  // namespace velmora::fakesefaz
