#pragma once
// The content of `infNFe` of one NF-e / NFC-e of layout 4.00, from `ide` to `infAdic`,
// without namespace declarations and without white space between elements.
#include <string>
#include <string_view>
#include <vector>

#include "nfe_format.h"
#include "engine_contract.h"
#include "nfe_totals.h"

namespace brantel {

// The `verProc` text: the product word, a hyphen and the engine's version.
std::string processVersion();

// What the pipeline fixed before the body is written.
struct NFeBodyInput {
  std::string cUF;     // the issuer state's two-digit code
  std::string cMunFG;  // the issuer's seven-digit municipality code
  std::string cNF;     // the eight-digit numeric code
  std::string cDV;     // the access key's check digit
  EmissionTime emission;
};

struct NFeBody {
  std::string xml;
  std::vector<std::string> warnings;  // in the order in which they arose
  nfeTotals totals;
};

// Builds the body from the normalised request (trimmed `modelo`, `tipo_emissao` "1" or
// "9", contingency times rewritten). Throws BuildError with the first refusal.
NFeBody nfeBodyXML(const PrepareNFeRequest& request, const NFeBodyInput& input);

// The first ten characters of the trimmed text when they form a valid date
// YYYY-MM-DD, otherwise the empty text.
std::string normalizeFiscalDate(std::string_view text);

}  // namespace brantel
