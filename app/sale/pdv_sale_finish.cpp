/*
 * Runs the steps of finishing a sale in a fixed order. `record` builds a PdvSaleService over the
 * store, hands it the sale's fields and returns the number it gives. `startErpCollection` fires
 * the process's collection callback and swallows anything it throws. `afterCashSale` defers to the
 * device integration for the drawer. `finish` chains the three and runs the drawer step only when
 * `paidInCash` finds cash in the sale.
 */
#include "app/sale/pdv_sale_finish.h"

#include "app/devices/pdv_device_integration.h"
#include "app/platform/app_services.h"

namespace velmora {

int64_t PdvSaleFinish::record(const Sale& sale) const {
  return PdvSaleService(_services.store())
      .finalize(sale.clientId, sale.discountCents, sale.items, sale.requestsNfce, sale.operatorId, sale.paymentMethod,
                sale.sellerId, sale.options);
}

void PdvSaleFinish::startErpCollection() const noexcept {
  // An unset callback is skipped, so a process without ERP collection finishes sales the same way.
  if (auto& collect = _services.startErpCollection) {
    try {
      collect();
    } catch (...) {
    }
  }
}

std::optional<std::string> PdvSaleFinish::afterCashSale(int64_t number, const std::string& operatorId) const {
  return PdvDeviceIntegration::afterCashSale(_services, number, operatorId);
}

bool PdvSaleFinish::paidInCash(const Sale& sale) {
  // Without a split, the single method decides. With one, only a cash entry above zero counts: a
  // split of 0 cents in cash and 5000 in pix is not a cash sale.
  if (!sale.options.splitPayment) return sale.paymentMethod == "dinheiro";
  for (const auto& [method, cents] : sale.options.splitPayment->paymentCents)
    if (method == "dinheiro" && cents > 0) return true;
  return false;
}

PdvSaleFinish::Finished PdvSaleFinish::finish(const Sale& sale) const {
  Finished done;
  // Recorded first: the drawer step needs the sale number that `record` returns.
  done.number = record(sale);
  startErpCollection();
  if (paidInCash(sale)) done.drawerWarning = afterCashSale(done.number, sale.operatorId);
  return done;
}

}  // namespace velmora
