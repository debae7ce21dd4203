#pragma once
// The totals of a document in reais: each item's share from the item builder, summed by
// the body.

namespace brantel {

struct nfeTotals {
  double VBC = 0;
  double VICMS = 0;
  double VProd = 0;
  double VFrete = 0;
  double VSeg = 0;
  double VDesc = 0;
  double VIPI = 0;
  double VPIS = 0;
  double VCOFINS = 0;
  double VOutro = 0;
  double VNF = 0;
  double VFCPUFDest = 0;
  double VICMSUFDest = 0;
  double VICMSUFRemet = 0;
  double VBCIBSCBS = 0;
  double VIBSUF = 0;
  double VIBSMun = 0;
  double VIBS = 0;
  double VCBS = 0;
  double VNFTot = 0;
  bool HasIBSCBS = false;

  // Adds an item's totals into the document's: every amount but VNF and VSeg, which
  // the document sets itself; HasIBSCBS becomes true when the item has it.
  void add(const nfeTotals& item);
};

}  // namespace brantel
