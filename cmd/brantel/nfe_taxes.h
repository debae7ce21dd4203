#pragma once
// The tax groups inside an item's `imposto`: ICMS (CSOSN or CST branch), IPI, PIS,
// COFINS, the destination-state ICMS group (DIFAL) and the IBS/CBS group. Each builder
// gets the item's tax base (gross - discount + freight share + surcharge share, never
// negative, not rounded) and returns its XML text with the amounts the item's totals
// need. An unsupported code throws BuildError with a text that names it.
#include <string>
#include <string_view>

#include "engine_contract.h"
#include "nfe_totals.h"

namespace brantel {

struct IcmsGroup {
  std::string xml;  // the inner group (ICMSSN102, ICMS00, ...), without the ICMS wrapper
  double base = 0;
  double amount = 0;
};

struct TaxGroup {
  std::string xml;  // PIS / COFINS: the inner group; IPI: the whole IPI element
  double amount = 0;
};

struct DifalGroup {
  std::string xml;  // the ICMSUFDest element, empty when the item does not ask for it
  double fcp = 0;
  double destination = 0;
  double sender = 0;  // always zero
};

struct IbsCbsGroup {
  std::string xml;   // the IBSCBS element
  nfeTotals totals;  // HasIBSCBS, VBCIBSCBS, VIBSUF, VIBSMun, VIBS, VCBS
};

IcmsGroup icmsXML(std::string_view crt, double taxBase, const NFeItemPrepare& item);
TaxGroup ipiXML(double taxBase, const NFeItemPrepare& item);
TaxGroup pisXML(double taxBase, const NFeItemPrepare& item);
TaxGroup cofinsXML(double taxBase, const NFeItemPrepare& item);
DifalGroup difalXML(double taxBase, const NFeItemPrepare& item);
IbsCbsGroup ibscbsXML(double taxBase, double icms, double pis, double cofins, const NFeItemPrepare& item);

// A value between double quotes with quotes, backslashes and non-printable characters
// escaped, as refusal texts show codes.
std::string quoteText(std::string_view s);

}  // namespace brantel
