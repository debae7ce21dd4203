#pragma once
// The document builder's one entry: a document request and the run's certificate in,
// one signed, self-checked, structurally and schema-validated NF-e / NFC-e of layout
// 4.00 and its answer record out.
#include <string>
#include <string_view>

#include "certs.h"
#include "engine_contract.h"
#include "xml_signature.h"
#include "xsd_validation.h"

namespace brantel {

inline constexpr const char* kNFeNamespace = "http://www.portalfiscal.inf.br/nfe";

// The answer record and the refusal text; `error` is empty exactly when `answer.ok`.
// Refusals before the structural check leave the answer empty; the structural and
// schema refusals carry the finished document, its key and the findings.
struct PreparedNFe {
  PrepareNFeResponse answer;
  std::string error;
};

// `schemaCheck`, when given, is a schema check of the kind "nfe" started earlier, so that
// the validator compiles the schema while the document is built; otherwise the schema
// check starts when the document is ready.
PreparedNFe buildPreparedNFe(PrepareNFeRequest request, const LoadedCertificate& certificate,
                             XsdValidationRun* schemaCheck = nullptr);
PreparedNFe buildPreparedNFe(PrepareNFeRequest request, const SigningCertificate& certificate,
                             XsdValidationRun* schemaCheck = nullptr);

// The canonical text that is digested for the signature of a signed element written by
// the engine (`<infNFe Id=... versao=...>...</infNFe>`): the NF-e namespace declared
// as its first attribute and the content in canonical form.
std::string canonicalSignedElement(std::string_view element);

// The engine's own check of a signed document: the infNFe element is digested again,
// SignedInfo rebuilt for its Id and the SignatureValue verified against it under the
// certificate's public key. False for a document changed after signing.
bool verifySignedNFe(std::string_view document, const SigningCertificate& certificate);

}  // namespace brantel
