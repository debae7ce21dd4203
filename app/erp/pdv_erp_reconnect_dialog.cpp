/*
 * Shows a modal dialog that takes an ERP login and password and renews the ERP session with them,
 * leaving the link as it is. renew() checks the fields on the UI thread, then hands the work to
 * the PdvBusy helper. The helper runs a fresh ErpBridgeProduction in the background and then calls
 * one of two branches: on success it clears the password and accepts the dialog, on failure it
 * shows the error line. The busy helper's change callback shows or hides the progress bar.
 * showPdvErpReconnectDialog connects the dialog's finished signal to the caller's callback.
 */
#include "app/erp/pdv_erp_reconnect_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/erp/erp_bridge_production.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

PdvErpReconnectDialog::PdvErpReconnectDialog(AppServices& services, QWidget* owner)
    : QDialog(owner), _services(services), _busy(new ui::PdvBusy(this)) {
  auto frame = ui::pdvFrameDialog(this, ui::pdvFixedWidth({.objectName = "pdvErpReconnectDialog",
                                                           .title = QStringLiteral("Reconectar ERP online"),
                                                           .modality = Qt::ApplicationModal},
                                                          480));
  auto* intro = new QLabel(QStringLiteral(
      "A senha do Sorvane é independente da senha do ERP. Entre com seu usuário administrador ou gerente do ERP "
      "online. O vínculo da empresa e do terminal será preservado."));
  intro->setWordWrap(true);
  // Plain text, so the fixed intro is shown exactly as written and never read as rich text.
  intro->setTextFormat(Qt::PlainText);
  frame.column->addWidget(intro);
  auto* identity = ui::field(QStringLiteral("E-mail ou usuário do ERP"));
  auto* password = ui::field(QStringLiteral("Senha do ERP online"), true);
  _identity = identity->edit();
  _identity->setObjectName("erp_reconnect_identity");
  _password = password->edit();
  _password->setObjectName("erp_reconnect_password");
  // No suggestions or corrections of what is typed.
  _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase);
  frame.column->addWidget(identity);
  frame.column->addWidget(password);
  _error = new QLabel;
  _error->setObjectName("erp_reconnect_error");
  _error->setWordWrap(true);
  // Plain text here matters because the line carries the ERP's own failure text, which is shown
  // literally.
  _error->setTextFormat(Qt::PlainText);
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ui::setPdvRole(_error, "error");
  _error->hide();
  frame.column->addWidget(_error);
  _progress = new QProgressBar;
  // A range of 0 to 0 makes Qt draw an indeterminate bar, since the renewal reports no progress.
  _progress->setRange(0, 0);
  _progress->setMaximumHeight(6);
  _progress->setTextVisible(false);
  _progress->hide();
  frame.column->addWidget(_progress);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Cancelar rejects the dialog, so the finished signal carries a result other than Accepted and
  // the caller's callback receives false.
  auto* cancel = ui::busyButton(QStringLiteral("Cancelar"), "erp_reconnect_cancel", "text", *_busy, this,
                                [this] { reject(); });
  auto* confirm = ui::busyButton(QStringLiteral("Renovar conexão"), "erp_reconnect_confirm", "filled", *_busy, this,
                                 [this] { renew(); });
  confirm->setIcon(ui::pdvIcon(ui::PdvIconKind::Shield, ui::pdvColors().text, 18));
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  frame.column->addLayout(buttons);
  // Enter in the identity moves on; Enter in the password renews.
  connect(_identity, &QLineEdit::returnPressed, _password, [this] { _password->setFocus(); });
  connect(_password, &QLineEdit::returnPressed, this, [this] { renew(); });
  // The progress bar follows the busy state, and adjustSize lets the dialog grow or shrink around
  // it.
  _busy->onChange([this](bool busy) {
    _progress->setVisible(busy);
    adjustSize();
  });
  _identity->setFocus();
}

bool PdvErpReconnectDialog::busy() const { return _busy->busy(); }

void PdvErpReconnectDialog::showError(const QString& text) {
  _errorText = text;
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
  adjustSize();  // grows with the line rather than squeezing the fields
}

void PdvErpReconnectDialog::renew() {
  // Guards against a second renewal, for example Enter pressed in the password while one is
  // already running.
  if (_busy->busy()) return;
  // Only the identity is trimmed. "  gerente@loja " is sent as "gerente@loja", and "   " counts as
  // missing. The password keeps its spaces.
  const std::string identity = _identity->text().trimmed().toStdString();
  const std::string password = _password->text().toStdString();
  if (identity.empty() || password.empty()) {
    showError(QStringLiteral("Informe o usuário e a senha do ERP online."));
    (identity.empty() ? _identity : _password)->setFocus();
    return;
  }
  // Clears an earlier error before the new attempt, so an old message never sits beside a running
  // renewal.
  showError({});
  // The background job captures the services pointer and copies of both strings, not the widgets,
  // because it runs away from the UI thread.
  AppServices* app = &_services;
  _busy->run(
      [app, identity, password] {
        // Each renewal builds its own bridge and disposes of it once the session is renewed.
        ErpBridgeProduction erp(*app);
        erp.renewSession(identity, password);
        erp.dispose();
      },
      [this] {
        // The password is cleared only on success. After a refusal it stays in the field so it can
        // be corrected.
        _password->clear();
        accept();
      },
      [this](const std::string& failure) {
        // For example, the failure "ERP HTTP 400: Falha ao autenticar." becomes "O ERP não
        // confirmou a autenticação: ERP HTTP 400: Falha ao autenticar.. Confira …". The dialog
        // stays open.
        showError(QStringLiteral("O ERP não confirmou a autenticação: ") + QString::fromStdString(failure) +
                  QStringLiteral(". Confira a conta do ERP online e as permissões da empresa."));
      });
}

PdvErpReconnectDialog* showPdvErpReconnectDialog(QWidget* owner, AppServices& services,
                                                 std::function<void(bool)> done) {
  auto* dialog = new PdvErpReconnectDialog(services, owner);
  // Lets the callback check whether the owner still exists when the dialog finishes.
  QPointer<QWidget> caller(owner);
  // The connection's context object is the owner, so it is dropped if the owner goes first. Only
  // an Accepted result reports true; Cancelar or Escape report false.
  QObject::connect(dialog, &QDialog::finished, owner, [caller, done = std::move(done)](int result) {
    if (caller && done) done(result == QDialog::Accepted);
  });
  dialog->show();
  return dialog;
}

}  // namespace velmora
