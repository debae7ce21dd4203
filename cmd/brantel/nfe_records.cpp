/*
 * Connects the NF-e records to the generic record codec. Requests are decoded from either nlohmann
 * JSON flavour, and responses, diagnostics and requests are encoded to field lists. nfeTotals::add
 * folds one item's amounts into a running document total.
 */
#include "nfe_records.h"

namespace brantel {

PrepareNFeRequest decodePrepareNFeRequest(const nlohmann::json& j) { return decodeRecord<PrepareNFeRequest>(j); }

PrepareNFeRequest decodePrepareNFeRequest(const nlohmann::ordered_json& j) {
  return decodeRecord<PrepareNFeRequest>(j);
}

FieldList encodeFields(const PrepareNFeResponse& r) { return encodeRecord(r); }
FieldList encodeFields(const FiscalDiagnostic& d) { return encodeRecord(d); }
FieldList encodeFields(const PrepareNFeRequest& r) { return encodeRecord(r); }

// Adds every amount field. HasIBSCBS only ever turns on, so a total built from items is marked
// once any single item carried IBS/CBS.
void nfeTotals::add(const nfeTotals& item) {
  VBC += item.VBC;
  VICMS += item.VICMS;
  VProd += item.VProd;
  VFrete += item.VFrete;
  VDesc += item.VDesc;
  VIPI += item.VIPI;
  VPIS += item.VPIS;
  VCOFINS += item.VCOFINS;
  VOutro += item.VOutro;
  VFCPUFDest += item.VFCPUFDest;
  VICMSUFDest += item.VICMSUFDest;
  VICMSUFRemet += item.VICMSUFRemet;
  VBCIBSCBS += item.VBCIBSCBS;
  VIBSUF += item.VIBSUF;
  VIBSMun += item.VIBSMun;
  VIBS += item.VIBS;
  VCBS += item.VCBS;
  VNFTot += item.VNFTot;
  HasIBSCBS = HasIBSCBS || item.HasIBSCBS;
}

}  // namespace brantel
