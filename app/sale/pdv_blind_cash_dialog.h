#pragma once
// PdvBlindCashDialog: the blind count of a cash closing. One field per payment method of
// the company's catalog (the four built-ins first), each starting at "0,00"; the
// operator types what was really counted and never sees an expected amount, a total or
// a difference. Fields are read on confirmation with parseCountedMoney: a field without
// a value shows "Informe valor válido" beside it and the dialog stays open.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::sale_ui {

class PdvBlindCashDialog : public QDialog {
 public:
  static constexpr const char* kTitle = "Fechamento cego do caixa";
  static constexpr const char* kInvalid = "Informe valor válido";

  // `catalog`: the company's method keys (PdvPaymentMethods::catalog). `printProducts`:
  // the action of "Imprimir produtos vendidos" (started, not awaited); none: the
  // button is shown disabled.
  PdvBlindCashDialog(const std::vector<std::string>& catalog, std::function<void()> printProducts,
                     QWidget* parent = nullptr);

  // Opens the dialog over `context`; `done` gets the counted cents by method key, or
  // none on "Cancelar" or when dismissed. Runs only while `context` exists.
  static PdvBlindCashDialog* ask(QWidget* context, const std::vector<std::string>& catalog,
                                 std::function<void()> printProducts, std::function<void(std::optional<Json>)> done);

  // The keys of the fields, in order: dinheiro, pix, cartao_credito, cartao_debito, then
  // every further valid key of the catalog in its order.
  const std::vector<std::string>& keys() const { return _keys; }
  QLineEdit* field(const std::string& key) const;
  QLabel* fieldError(const std::string& key) const;
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* printButton() const { return _print; }
  // The counted amounts once confirmed.
  const std::optional<Json>& counted() const { return _counted; }
  // The label of a key's field.
  static QString fieldLabel(const std::string& key);

 private:
  void confirm();

  std::vector<std::string> _keys;
  std::vector<QLineEdit*> _fields;
  std::vector<QLabel*> _errors;
  QPushButton* _print;
  QPushButton* _confirm;
  std::optional<Json> _counted;
};

}  // namespace velmora::sale_ui
