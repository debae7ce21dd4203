#pragma once
// ErpMulticaixaRoutes: the company's tills seen through the ERP (the multi-till sales
// mirror of the history and the monitor of tills and received sales). Both need the
// multicaixa flag (the erp flag alone is not enough) and the link. Synchronous; failures
// are AppError in Portuguese.
#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpMulticaixaRoutes {
 public:
  explicit ErpMulticaixaRoutes(ErpBridgeProduction& erp) : _erp(erp) {}

  // One page (1 to 200, checked before any request) of the sales the company's tills
  // shared, after the gateway status; the answer must be the link's company and
  // terminal, read-only, with `items` a list. `items` and `next_page` are the caller's.
  Json sharedSales(int page);
  // What the ERP received from every till of the company ({company_id, read_only,
  // terminals, sales}); no gateway status is asked first.
  Json monitorSnapshot();

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
