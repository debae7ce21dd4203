#pragma once
// The payments group (`pag`) and the additional information group (`infAdic`) of an
// NF-e / NFC-e of layout 4.00.
#include <string>
#include <string_view>
#include <vector>

#include "engine_contract.h"

namespace brantel {

// Drops payments of 0 or less, normalises the rest and merges equal ones (all nine
// texts byte-equal) into one with the summed value, in the order of first appearance.
std::vector<NFePayment> normalizeNFePayments(const std::vector<NFePayment>& payments);

// `pag` from the merged payments. An empty list becomes one payment "99" of `vNF`
// (in instalments when the request has any). Throws BuildError for more than 100
// payments and, for model 65, for payments that do not add up to `vNF`.
std::string paymentsXML(std::vector<NFePayment> merged, double vNF, std::string_view modelo, bool hasInstalments);

// An amount with two decimals as refusal texts show it (two decimals and a point: sign kept).
std::string amountInText(double v);

// The text reduced to the characters the layout allows in free texts, white space
// runs collapsed to one space and trimmed.
std::string nfeSchemaSafeAdditionalText(std::string_view text);
// `infAdic` with `infAdFisco` and `infCpl`, or the empty text when both are empty.
std::string nfeAdditionalInfoXML(const PrepareNFeRequest& request);

}  // namespace brantel
