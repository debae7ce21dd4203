#pragma once
// First setup: creates the company row and its first administrator in one step,
// after which the root shows the login. Also offers the way back to the login for
// a computer that already holds a company.
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>

#include "app/ui/pdv_field.h"

class QBoxLayout;
class QFrame;
class QVBoxLayout;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace velmora {
class AppServices;
}

namespace velmora::ui {
class PdvBusy;
}

namespace velmora::shell {



// Keyboard: the cursor starts in the first empty field (the CNPJ, or in a company
// window, whose CNPJ is shown formatted and read-only, the company name); Enter moves
// to the next field and, in the password, runs the save. A refusal focuses and
// outlines the field it concerns and scrolls its message into view; nothing typed is
// lost. From kPdvWideFrom wide the brand and "Já tem cadastro?" sit in a column left of
// the form, so the form and its button fit in a 768-pixel-high window; narrower, the
// page is one scrolling column and the button with the error line stays in a bar fixed
// under it.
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
  QLabel* errorLabel() const { return _error; }
  QScrollArea* scrollArea() const { return _scroll; }
  bool wide() const { return _wide; }
  bool busy() const;
  // The field the cursor starts in: the first empty field that can be typed in.
  QLineEdit* startingField() const;

  void save();
  void existingLogin();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setError(const QString& text);
  void arrange(bool wide);
  // Shows a refusal: the message, and the field it concerns (when one does) focused
  // and outlined, both scrolled into view.
  void refuse(const QString& message, QLineEdit* concerned);
  QList<QLineEdit*> edits() const;

  AppServices& _services;
  std::function<void()> _created;
  ui::PdvBusy* _busy;
  QScrollArea* _scroll;
  QBoxLayout* _columns;
  QWidget* _intro;
  QWidget* _form;
  QVBoxLayout* _formColumn;
  QWidget* _actions;
  QFrame* _actionBar;
  QVBoxLayout* _actionSlot;
  bool _wide = false;
  bool _arranged = false;
  bool _focusPlaced = false;
  ui::PdvField* _cnpj;
  ui::PdvField* _company;
  ui::PdvField* _uf;
  ui::PdvField* _admin;
  ui::PdvField* _login;
  ui::PdvField* _password;
  QPushButton* _save;
  QPushButton* _existing;
  QProgressBar* _progress;
  QLabel* _error;
};

}  // namespace velmora::shell
