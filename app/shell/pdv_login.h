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

namespace velmora::shell {

class PdvBusy;

// Preference keys, before company scoping.
inline constexpr const char* kRememberUserKey = "pdv_remember_user";
inline constexpr const char* kLastLoginKey = "pdv_last_login";

class BrandedLoginScreen : public QWidget {
 public:
  // `signedIn` takes the operator row as the store gives it (without salt and hash).
  BrandedLoginScreen(AppServices& services, std::function<void(const Json&)> signedIn,
                     QWidget* parent = nullptr);

  // The window width from which the picture and the form sit side by side.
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
  bool passwordShown() const;

  void enter();
  void recoverPriorLogin();
  void togglePasswordShown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildForm();
  void arrange(bool wide);
  void setError(const QString& text);
  void restoreUser();

  AppServices& _services;
  std::function<void(const Json&)> _signedIn;
  PdvBusy* _busy;
  bool _wide = false;
  bool _arranged = false;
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
