#pragma once
// PdvFinanceBankForm: the dialog "Nova conta bancária" in which an administrator registers
// a bank account of the company in the linked ERP together with its CNAB collection
// wallet (never homologated from here). It checks what was typed, builds one account
// object (finance::bank::collect), asks for a confirmation and sends it on an ERP client
// of that one save, after checking the operator's settings.manage. One local id is drawn
// per opened form and sent by every retry, so the ERP can recognise a repeated save.
// Nothing is stored on the till.
#include <QDialog>

#include <functional>
#include <map>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/finance/pdv_finance_bank_rules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmora {

class AppServices;

class PdvFinanceBankForm : public QDialog {
 public:
  // `done` runs once the form has closed, only while `owner` exists: true after the ERP
  // confirmed the account, false after "Cancelar", nothing when it was closed otherwise.
  PdvFinanceBankForm(QWidget* owner, AppServices& services, std::string operatorId,
                     std::function<void(std::optional<bool>)> done = {});
  ~PdvFinanceBankForm() override;

  // The text of a field key: its control made on first use with `initial`.
  struct Controller {
    QLineEdit* line = nullptr;
    QPlainTextEdit* block = nullptr;
    QString text() const;
    void setText(const QString& text);
    QWidget* widget() const;
  };
  Controller& _ctrl(const std::string& key, const QString& initial = {});

  // What the form holds, as finance::bank reads it.
  finance::bank::Input input() const;
  // The account object, or the refusal (AppError) with its message.
  Json _collect() const;
  Json _number(const std::string& key, bool whole = false) const;
  Json _json(const std::string& key) const;
  // "Salvar no ERP": checks, confirmation, the request.
  void _save();
  // The help dialog "O que significa <title>?".
  void _showFieldHelp(const QString& title, const QString& text);

  const std::string& localId() const { return _localId; }
  bool saving() const { return _saving; }
  QString errorText() const;
  void reject() override;

 private:
  QWidget* _field(const finance::bank::Field& field);
  QWidget* row(std::initializer_list<QWidget*> items, std::initializer_list<int> stretches = {});
  QWidget* choice(const char* label, const char* name, const std::vector<std::pair<const char*, const char*>>& entries,
                  const char* start, QComboBox** into, const char* helpKey = nullptr, const char* helpName = nullptr,
                  const char* helpTitle = nullptr);
  bool validateRequired();
  void setSaving(bool on);
  void showError(const QString& text);
  void send(const Json& account);

  AppServices& _services;
  std::string _operatorId;
  std::function<void(std::optional<bool>)> _done;
  std::optional<bool> _result;
  std::string _localId;
  bool _saving = false;
  std::map<std::string, Controller> _controllers;
  std::map<std::string, QLabel*> _requiredMessages;
  QComboBox* _type = nullptr;
  QComboBox* _layout = nullptr;
  QComboBox* _aceite = nullptr;
  QCheckBox* _active = nullptr;
  QWidget* _wallet = nullptr;
  QScrollArea* _scroll = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _homologation = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _saveButton = nullptr;
};

}  // namespace velmora
