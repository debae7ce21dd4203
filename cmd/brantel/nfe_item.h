#pragma once
// One item of the document as its `det` element: product data, tax groups, the return
// reference, the item's warnings and its share of the document totals.
#include <string>
#include <string_view>
#include <vector>

#include "engine_contract.h"
#include "nfe_totals.h"

namespace brantel {

struct GtinResult {
  std::string gtin;     // what cEAN / cEANTrib carry: the digits or "SEM GTIN"
  std::string warning;  // empty when none
};

// Checks the GTIN's size and modulo-10 check digit; anything doubtful becomes "SEM GTIN".
GtinResult normalizeGTIN(std::string_view gtin);

struct ItemXMLResult {
  std::string xml;  // the det element
  std::vector<std::string> warnings;
  nfeTotals totals;  // VSeg and VNF stay zero
};

// Builds item number `nItem` (from 1). `crt` is the issuer's regime as the request
// carries it, `modelo` the request's model, `finNFe` the purpose code. The item comes
// after the apportioning (its discount and shares are read as they are). Throws
// BuildError with the bare reason; the body prefixes "item <n>: ".
ItemXMLResult itemXML(const NFeItemPrepare& item, int nItem, std::string_view crt, std::string_view modelo,
                      std::string_view finNFe);

}  // namespace brantel
