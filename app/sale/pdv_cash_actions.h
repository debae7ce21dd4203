#pragma once
// PdvCashActions: the cash session's use cases as the cash tab and pdvctl's `cash` run
// them: the opening with its float, supplies and withdrawals, the blind closing and an
// administrator's recount, with what their vouchers and the closing report print.
// Amounts are cents; the typed texts are read by the caller. The store checks and
// refuses (its Portuguese texts reach the caller as thrown errors). Synchronous, no
// state of its own: callers run it off the UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/printing/pdv_print_port.h"

namespace velmora {

class LocalStore;

// A cash movement: a supply ("suprimento") or a withdrawal ("sangria").
enum class PdvCashMovement { Supply, Withdrawal };
// The word the store keeps for `kind`.
const char* pdvCashMovementWord(PdvCashMovement kind);

class PdvCashActions {
 public:
  explicit PdvCashActions(LocalStore& store) : _store(&store) {}

  // The open session's row, or nothing.
  std::optional<Json> current() const;
  // The open session's sales (newest first).
  std::vector<Json> sales() const;

  // Opens a session with the float `startCents`; the stored session as read back,
  // which the opening report prints.
  std::optional<Json> open(const std::string& operatorId, int64_t startCents) const;
  // A supply or withdrawal of the open session with its reason; the stored movement,
  // which its voucher prints.
  std::optional<Json> registerMovement(const std::string& operatorId, PdvCashMovement kind, int64_t amountCents,
                                       const std::string& reason) const;

  // The payment methods the blind closing counts, built-ins first.
  std::vector<std::string> closingMethods() const;
  // Closes the open session with what was counted per method (method key to cents); the
  // cash counted is the "dinheiro" entry, `cashCents` only when it has none.
  void close(const std::string& operatorId, const Json& countedByMethod, int64_t cashCents = 0) const;
  // The differences stored at the closing of session `cashId`, as the operator reads them:
  // "Dinheiro R$ -0,89 · PIX R$ 0,00". Refused with "Caixa não encontrado." when the
  // session is unknown.
  std::string closingDifferences(const std::string& cashId) const;
  // An administrator's recount of a closed session.
  void correct(const std::string& adminOperatorId, const std::string& cashId, const Json& counts,
               const std::string& reason) const;

  // The print jobs: the opening report of a session row, the voucher of a movement of the
  // session, the closing report of session `cashId`.
  PdfPrintJob openingVoucher(PdvPrintPort& port, const Json& session) const;
  PdfPrintJob movementVoucher(PdvPrintPort& port, const Json& session, const Json& movement) const;
  PdfPrintJob closingReport(PdvPrintPort& port, const std::string& cashId) const;

  // The stored differences (method key to cents, a JSON text) as read by the operator,
  // in stored order; entries that are no whole number are left out.
  static std::string differencesText(const std::string& stored);

 private:
  LocalStore* _store;
};

}  // namespace velmora
