#pragma once
// The NFC-e series guard of a till linked to the ERP: run before every NFC-e number
// reservation (issue, signing, receipt of an approved ERP quote). It reads only local
// data, so an offline linked till keeps issuing in the series the ERP reserved for it.
// It never creates a table.
namespace velmora {

class LocalStore;
class PdvIntegrationModes;

class ErpFiscalSeriesGuard {
 public:
  // Returns when a number may be reserved; otherwise a state AppError with the reason.
  // Passes when neither integration flag is on or when the till is not linked.
  static void validateBeforeReserve(LocalStore& store, const PdvIntegrationModes& modes);
};

}  // namespace velmora
