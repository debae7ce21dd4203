#pragma once
// ErpNfe55Routes: the NF-e 55 billing routes over the app's ERP client. The billing dialog
// first makes sure the ERP holds the invoice (nfe55SyncLocalXml), then reads the
// receivable titles of its instalments (nfe55BillingTitles). Synchronous; failures are
// AppError in Portuguese.
#include <string>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpNfe55Routes {
 public:
  explicit ErpNfe55Routes(ErpBridgeProduction& erp) : _erp(erp) {}

  // The receivable titles the ERP made for the instalments of an NF-e (key of model 55,
  // checked before anything) in the chosen billing integration; the answer is checked
  // for its contract and echoes, and `titulos` is the caller's.
  Json nfe55BillingTitles(const std::string& accessKey, const std::string& integration);
  // Makes sure the ERP holds this till's authorised NF-e: asks the ERP; when it does not
  // hold it, saves the import record (`PdvNfe55ErpImport::payload`) for the ERP's client
  // of the recipient without overwriting, and asks again until the ERP names the saved
  // invoice. Returns once the ERP holds it.
  void nfe55SyncLocalXml(const Json& record);

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
