/*
 * Sums one item's totals into a document's running totals field by field, with HasIBSCBS combined
 * by logical or.
 */
#include "nfe_totals.h"

namespace brantel {

// VSeg and VNF are not summed, and once any item sets HasIBSCBS the document keeps it true.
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
