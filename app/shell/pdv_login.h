#pragma once
// The login screen: signs an operator in against this computer's operators,
// remembers the last login per company, and after a failed attempt offers to take
// over the password the same administrator had in the previous installation.
#include <QWidget>

#include <functional>

#include "app/common/json.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace velmora {
class AppServices;
}

namespace velmora::ui {
class PdvBusy;
}

namespace velmora::shell {


// Preference keys, before company scoping.
inline constexpr const char* kRememberUserKey = "pdv_remember_user";
inline constexpr const char* kLastLoginKey = "pdv_last_login";

// Keyboard: the cursor starts in the login field, or in the password when a login was
// remembered; Enter in the login moves to the password and Enter there signs in. A
// refusal focuses and outlines the field it concerns and scrolls its message into
// view. In one column (narrower than kWideFrom) the page scrolls so that "Entrar" is in
// view.
class BrandedLoginScreen : public QWidget {
 public:
  // `signedIn` takes the operator row as the store gives it (without salt and hash).
  BrandedLoginScreen(AppServices& services, std::function<void(const Json&)> signedIn, QWidget* parent = nullptr);

  // The window width from which the picture and the form sit side by side (the start
  // screens' kPdvWideFrom).
  static constexpr int kWideFrom = 900;

  bool wide() const { return _wide; }
  bool busy() const;
  QString errorText() const;
  QLineEdit* loginField() const { return _login; }
  QLineEdit* passwordField() const { return _password; }
  QCheckBox* rememberBox() const { return _remember; }
  QPushButton* enterButton() const { return _enter; }
  QPushButton* recoverButton() const { return _recover; }
  QLabel* companyName() const { return _companyName; }
  QLabel* errorLabel() const { return _error; }
  // The scroll area that holds the form (and in one column the picture too).
  QScrollArea* scrollArea() const { return _scroll; }
  bool passwordShown() const;

  void enter();
  void recoverPriorLogin();
  void togglePasswordShown();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildForm();
  void arrange(bool wide);
  void setError(const QString& text);
  // Shows a refusal: the message, and the field it concerns (when one does) focused
  // with its text selected and outlined, both scrolled into view.
  void refuse(const QString& message, QLineEdit* concerned);
  void clearRefusal();
  // In one column, scrolls "Entrar" (and the focused field above it) into view once the
  // layout has settled.
  void keepEnterInView();
  void restoreUser();

  AppServices& _services;
  std::function<void(const Json&)> _signedIn;
  ui::PdvBusy* _busy;
  bool _wide = false;
  bool _arranged = false;
  bool _focusPlaced = false;
  QScrollArea* _scroll = nullptr;
  QWidget* _picture = nullptr;
  QWidget* _formHolder = nullptr;
  QWidget* _container = nullptr;
  QLineEdit* _login = nullptr;
  QLineEdit* _password = nullptr;
  QAction* _eye = nullptr;
  QCheckBox* _remember = nullptr;
  QPushButton* _enter = nullptr;
  QPushButton* _recover = nullptr;
  QWidget* _errorBlock = nullptr;
  QLabel* _error = nullptr;
  QLabel* _companyName = nullptr;
};

}  // namespace velmora::shell
