#pragma once
// The two dialogs of the finance page that prepare data on the till only: a new local
// title ("Novo título financeiro") and the settlement of an ERP title ("Preparar baixa
// financeira"). Each hands its answer, as typed, to `submit` and stays open while the
// page stores it: a refusal comes back through `fail` and shows under the fields with
// what was typed kept; the page closes the dialog once the row is stored. While a
// submission runs the dialog cannot be closed, so its outcome always reaches the page.
#include <QDialog>

#include <functional>
#include <string>

#include "app/finance/pdv_finance_local_rules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class PdvFinanceTitleDialog : public QDialog {
 public:
  // `kind` "pagar" or "receber"; `due` the starting due date (AAAA-MM-DD).
  PdvFinanceTitleDialog(QWidget* owner, const std::string& kind, const QString& due);

  std::function<void(const finance::LocalTitleInput&)> submit;
  // The refusal's line (the fields keep their texts); the dialog takes input again.
  void fail(const QString& text);
  bool working() const { return _working; }
  QString error() const;
  void reject() override;

 private:
  void send();
  std::string _kind;
  bool _working = false;
  QLineEdit* _desc = nullptr;
  QLineEdit* _amount = nullptr;
  QLineEdit* _due = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _confirm = nullptr;
  QPushButton* _cancel = nullptr;
};

class PdvFinanceBaixaDialog : public QDialog {
 public:
  // `today` the starting payment date (AAAA-MM-DD).
  PdvFinanceBaixaDialog(QWidget* owner, const finance::BaixaTarget& target, const QString& today);

  std::function<void(const finance::BaixaInput&)> submit;
  void fail(const QString& text);
  bool working() const { return _working; }
  QString error() const;
  void reject() override;

 private:
  void send();
  bool _working = false;
  QComboBox* _account = nullptr;
  QLineEdit* _value = nullptr;
  QLineEdit* _date = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _confirm = nullptr;
  QPushButton* _cancel = nullptr;
};

}  // namespace velmora
