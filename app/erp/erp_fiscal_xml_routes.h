#pragma once
// ErpFiscalXmlRoutes: the routes of the fiscal XMLs the company's tills share through the
// ERP (ErpFiscalXmlShared and its panel use them). Each reads the link first ("Vinculo
// ERP necessario.") and accepts only an answer of the linked company that is read-only
// and writes nothing fiscal. Synchronous; failures are AppError in Portuguese.
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpFiscalXmlRoutes {
 public:
  explicit ErpFiscalXmlRoutes(ErpBridgeProduction& erp) : _erp(erp) {}

  // One page of the XMLs the ERP holds for the period (dates "AAAA-MM-DD").
  Json sharedFiscalXmls(const std::string& endDate, int page, const std::string& startDate);
  // Uploads documents ({access_key, origin, xml, local_sale_id}); `keys` of the answer
  // lists what the ERP stored.
  Json sendSharedFiscalXmls(const Json& documents);
  // One XML by its 44-digit access key (checked before any request).
  Json sharedFiscalDocument(const std::string& accessKey);
  // 1 to 30 XMLs by 44-digit access keys (checked before any request).
  Json sharedFiscalDocuments(const std::vector<std::string>& accessKeys);

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
