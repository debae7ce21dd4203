#pragma once
// PdvFiscalPaymentChoice: before NFC-e are issued for selected sales, asks how the
// payment is to appear on those documents: as recorded in each sale ("original") or as
// one payment type for the whole amount ("01" Dinheiro, "17" PIX, "03" crédito, "04"
// débito). A type other than the recorded one needs the operator's confirmation box.
// It changes nothing itself: the caller hands the answer to the fiscal payment override.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velmora {

class PdvFiscalPaymentChoice : public QDialog {
 public:
  // Shows the modal dialog over `context` for `selected` sales; `done` gets the chosen
  // value, or none on "Cancelar" (or Escape). Runs only while `context` exists.
  static PdvFiscalPaymentChoice* choose(QWidget* context, int selected,
                                        std::function<void(std::optional<std::string>)> done);

  // The value of the current option ("original" for an empty choice).
  std::string value() const;
  QComboBox* options() const { return _options; }
  QCheckBox* confirmation() const { return _confirm; }
  QPushButton* continueButton() const { return _continue; }

 private:
  PdvFiscalPaymentChoice(QWidget* parent, int selected);
  void update();

  QComboBox* _options;
  QLabel* _originalText;
  QLabel* _overrideText;
  QCheckBox* _confirm;
  QPushButton* _continue;
};

}  // namespace velmora
