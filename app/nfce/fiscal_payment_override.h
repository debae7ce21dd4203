#pragma once
// The fiscal payment choice of a sale: by default the NFC-e declares the payments
// recorded with the sale; before the request is numbered the operator may choose one
// payment type (cash, PIX, credit or debit card) declared for the sale's whole total.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

class SorvaneFiscalPaymentOverride {
 public:
  explicit SorvaneFiscalPaymentOverride(LocalStore& store) : _store(store) {}

  // `choice`: "original" (removes the choice) or "01", "17", "03", "04". The whole set
  // in one transaction; one refused sale rolls every choice of the set back.
  void setForSales(const std::string& operatorId, const std::string& choice,
                   const std::vector<std::string>& saleIds) const;
  // The stored code, or none (no row, or a value that is not one of the four codes).
  std::optional<std::string> getChoice(const std::string& saleId) const;

  // The document payments {tipo, descricao, valor, indicador}: one per payment row
  // ({method, amount_cents}) without a choice, else one of the choice for the total.
  static std::vector<Json> fiscalPaymentsForXml(const std::vector<Json>& payments, int64_t totalCents,
                                                const std::optional<std::string>& choice);
  // Whether a queue row still allows a choice: never tried, numbered, signed, hidden.
  static bool isEditableQueue(const Json& queueRow);
  static void _ensureTable(sqlite::Executor& db);

 private:
  LocalStore& _store;
};

}  // namespace velmora
