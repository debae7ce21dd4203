#pragma once
// "Dividir pagamento": the amount received in each enabled method, with live totals,
// the remainder and the change; "Confirmar divisão" gives a PdvSplitPaymentPlan made by
// fromTendered, whose refusal keeps the dialog open with its message.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sale/pdv_split_payment.h"

class QLabel;
class QLineEdit;

namespace velmora::sale_ui {

class PdvSplitPaymentDialog : public QDialog {
  Q_OBJECT

 public:
  // `enabled`: the screen's enabled methods; only valid keys get a field.
  PdvSplitPaymentDialog(int64_t totalCents, std::vector<std::string> enabled,
                        const std::optional<PdvSplitPaymentPlan>& current, QWidget* parent = nullptr);

  // Opens over the owner's window; `done` gets the plan on confirmation, else nothing.
  static PdvSplitPaymentDialog* ask(QWidget* owner, int64_t totalCents, std::vector<std::string> enabled,
                                    const std::optional<PdvSplitPaymentPlan>& current,
                                    std::function<void(std::optional<PdvSplitPaymentPlan>)> done);

  QLineEdit* field(const std::string& key) const;
  const std::optional<PdvSplitPaymentPlan>& plan() const { return _result; }
  // The live values as shown.
  int64_t paidCents() const;
  int64_t remainingCents() const;
  int64_t cashChangeCents() const;
  QString liveError() const;
  // The refusal of the last confirmation.
  QString confirmError() const;

 private:
  struct Entered {
    std::vector<std::pair<std::string, int64_t>> cents;
    bool readable = true;
  };
  Entered entered() const;
  void refresh();
  void confirm();

  int64_t _total;
  std::vector<std::string> _enabled;
  std::vector<std::pair<std::string, QLineEdit*>> _fields;
  QLabel* _paid = nullptr;
  QLabel* _remaining = nullptr;
  QLabel* _change = nullptr;
  QLabel* _live = nullptr;
  QLabel* _error = nullptr;
  std::optional<PdvSplitPaymentPlan> _result;
};

}  // namespace velmora::sale_ui
