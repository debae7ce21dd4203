#pragma once
// Finishing a sale: what the sale screen and pdvctl's `sell` both run, step by step.
//   1. `record`: the sale service records the sale in one transaction and gives its number;
//   2. `startErpCollection`: the process's ERP collection starts and is not waited for
//      (the sale's events go to the outbox when a flag is on and the till is linked);
//   3. `afterCashSale`, for a sale paid (partly) in cash: the drawer opens when the
//      company's automatic opening is on.
// The screen runs step 1 and step 3 in the background and shows its message between
// them; `finish` runs all three in order for a caller without a screen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/sale/pdv_sale_service.h"

namespace velmora {

class AppServices;

class PdvSaleFinish {
 public:
  struct Sale {
    std::optional<std::string> clientId;
    int64_t discountCents = 0;
    std::vector<PdvSaleService::SaleLine> items;
    bool requestsNfce = false;
    std::string operatorId;
    std::string paymentMethod = "dinheiro";  // the one payment's method, without a split
    std::optional<std::string> sellerId;
    PdvSaleService::SaleOptions options;
  };
  struct Finished {
    int64_t number = 0;
    std::optional<std::string> drawerWarning;  // the warning of a cash sale's drawer
  };

  explicit PdvSaleFinish(AppServices& services) : _services(services) {}

  int64_t record(const Sale& sale) const;
  // Never fails: a collection that cannot start is left to the ERP's 60-second job.
  void startErpCollection() const noexcept;
  // Never fails: the warning to show the operator, or nothing.
  std::optional<std::string> afterCashSale(int64_t number, const std::string& operatorId) const;
  // Whether the sale takes cash: its one method is "dinheiro", or its split has cash in it.
  static bool paidInCash(const Sale& sale);

  Finished finish(const Sale& sale) const;

 private:
  AppServices& _services;
};

}  // namespace velmora
