#pragma once
// First setup: creates the company row and its first administrator in one step,
// after which the root shows the login. Also offers the way back to the login for
// a computer that already holds a company.
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>

class QProgressBar;
class QPushButton;

namespace velmora {
class AppServices;
}

namespace velmora::shell {

class PdvBusy;

// A labelled text field: the label above a dense line edit, 6 logical pixels of space
// above and below; `masked` hides each character as "•". Shared with the workspace's
// form prompts.
class PdvField : public QWidget {
 public:
  PdvField(const QString& label, bool masked, QWidget* parent = nullptr);
  QLineEdit* edit() const { return _edit; }
  QLabel* label() const { return _label; }
  QString text() const { return _edit->text(); }

 private:
  QLabel* _label;
  QLineEdit* _edit;
};

PdvField* field(const QString& label, bool masked = false);

class SetupScreen : public QWidget {
 public:
  // `created` runs once the company exists.
  SetupScreen(AppServices& services, std::function<void()> created, QWidget* parent = nullptr);

  QLineEdit* cnpj() const { return _cnpj->edit(); }
  QLineEdit* companyName() const { return _company->edit(); }
  QLineEdit* uf() const { return _uf->edit(); }
  QLineEdit* adminName() const { return _admin->edit(); }
  QLineEdit* login() const { return _login->edit(); }
  QLineEdit* password() const { return _password->edit(); }
  QPushButton* saveButton() const { return _save; }
  QPushButton* existingLoginButton() const { return _existing; }
  QString errorText() const { return _error->text(); }
  bool busy() const;

  void save();
  void existingLogin();

 private:
  void setError(const QString& text);

  AppServices& _services;
  std::function<void()> _created;
  PdvBusy* _busy;
  PdvField* _cnpj;
  PdvField* _company;
  PdvField* _uf;
  PdvField* _admin;
  PdvField* _login;
  PdvField* _password;
  QPushButton* _save;
  QPushButton* _existing;
  QProgressBar* _progress;
  QLabel* _error;
};

}  // namespace velmora::shell
