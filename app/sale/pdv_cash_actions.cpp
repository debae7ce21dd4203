// PdvCashActions: the cash session's use cases over the store, and the jobs of their
// vouchers and closing report.
#include "app/sale/pdv_cash_actions.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/peer_json.h"
#include "app/printing/pdv_cash_voucher_service.h"
#include "app/printing/pdv_print_actions.h"
#include "app/store/local_store.h"
#include "app/store/cash_store.h"

namespace velmora {

// Any kind other than Withdrawal maps to "suprimento".
const char* pdvCashMovementWord(PdvCashMovement kind) {
  return kind == PdvCashMovement::Withdrawal ? "sangria" : "suprimento";
}

// Each use case builds a short-lived CashStore over the same LocalStore; the actions keep no state
// of their own.
std::optional<Json> PdvCashActions::current() const { return CashStore(*_store).currentCash(); }

std::vector<Json> PdvCashActions::sales() const { return CashStore(*_store).openCashSales(); }

std::optional<Json> PdvCashActions::open(const std::string& operatorId, int64_t startCents) const {
  CashStore(*_store).openCash(operatorId, startCents);
  // The session is read back after opening, so the caller gets the row as stored, not the
  // arguments it passed.
  return CashStore(*_store).currentCash();
}

std::optional<Json> PdvCashActions::registerMovement(const std::string& operatorId, PdvCashMovement kind,
                                                     int64_t amountCents, const std::string& reason) const {
  std::optional<Json> recorded;
  // The store hands the stored row to the callback; if the callback is never called, the result
  // stays empty.
  CashStore(*_store).registerCashMovement(
      amountCents, pdvCashMovementWord(kind), [&recorded](const Json& row) { recorded = row; }, operatorId, reason);
  return recorded;
}

std::vector<std::string> PdvCashActions::closingMethods() const {
  return PdvPaymentMethods::catalog(_store->companyPreferences());
}

void PdvCashActions::close(const std::string& operatorId, const Json& countedByMethod, int64_t cashCents) const {
  // closeCash takes the cents before the counts, the reverse of this method's parameters.
  CashStore(*_store).closeCash(operatorId, cashCents, countedByMethod);
}

std::string PdvCashActions::closingDifferences(const std::string& cashId) const {
  auto row = CashStore(*_store).cashSession(cashId);
  // A missing session is refused with a state error before its stored differences are read.
  if (!row) throwState("Caixa não encontrado.");
  return differencesText(jsonFieldText(*row, "close_difference_json"));
}

void PdvCashActions::correct(const std::string& adminOperatorId, const std::string& cashId, const Json& counts,
                             const std::string& reason) const {
  CashStore(*_store).correctClosedCash(adminOperatorId, cashId, counts, reason);
}

PdfPrintJob PdvCashActions::openingVoucher(PdvPrintPort& port, const Json& session) const {
  return PdvCashVoucherService(*_store, port).openingJob(session);
}

PdfPrintJob PdvCashActions::movementVoucher(PdvPrintPort& port, const Json& session, const Json& movement) const {
  return PdvCashVoucherService(*_store, port).movementJob(session, movement);
}

PdfPrintJob PdvCashActions::closingReport(PdvPrintPort& port, const std::string& cashId) const {
  return PdvPrintActions(*_store, port).closedCashJob(cashId);
}

// Example: {"pix":150,"dinheiro":-89} becomes "PIX R$ 1,50 · Dinheiro R$ -0,89", keeping the keys
// in the text's order; anything that does not parse to an object gives an empty string.
std::string PdvCashActions::differencesText(const std::string& stored) {
  const Json differences = parsePeerJson(stored);
  if (!differences.is_object()) return {};
  std::string text;
  for (const auto& [key, cents] : differences.items()) {
    // Strings and fractions are skipped, so "12" or 1.5 never shows as an amount; the separator
    // goes only between kept entries.
    if (!cents.is_number_integer()) continue;
    if (!text.empty()) text += " · ";
    text += PdvPaymentMethods::label(key) + " " + reais(cents.get<int64_t>());
  }
  return text;
}

}  // namespace velmora
