/*
 * Sends failures to the failure log, each with the current stack trace and a source tag. Qt
 * critical and fatal messages go through a chained message handler. Exceptions escaping event
 * delivery are caught in PdvApplication::notify, and unhandled background failures go through a
 * handler registered once. Exceptions thrown while building a page are caught in buildPdvPage,
 * which shows a PdvBrokenScreen instead. The atomic installed flag makes installation a single
 * check-and-set.
 */
#include "app/shell/pdv_diagnostics.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>

#include "app/common/background.h"
#include "app/platform/pdv_failure_log.h"
#include "app/ui/pdv_design.h"

namespace velmora::shell {

using namespace ui;

using platform::currentStackTrace;
using platform::failureLogDisplayPath;
using platform::FailureSource;
using platform::savePdvFailure;

namespace {

std::atomic<bool> installed{false};
// Holds whatever qInstallMessageHandler returned; it is null when nothing was installed before.
QtMessageHandler previousHandler = nullptr;

void frameworkMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Only critical and fatal messages are logged, but every message still goes on to the previous
  // handler or to stderr.
  if (type == QtCriticalMsg || type == QtFatalMsg)
    savePdvFailure(message.toStdString(), currentStackTrace(), FailureSource::Framework);
  if (previousHandler) {
    previousHandler(type, context, message);
  } else {
    // With no earlier handler, prints the message in the local 8-bit encoding.
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

}  // namespace

PdvApplication::PdvApplication(int& argc, char** argv) : QApplication(argc, argv) {
  installPdvInputRules(*this);
}

bool PdvApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    savePdvFailure(errorText(std::current_exception()), currentStackTrace(), FailureSource::Platform);
    // Returning true counts the event as handled, so the event loop keeps running after the
    // exception is logged.
    return true;
  }
}

void installReleaseDiagnostics() {
  // exchange returns the old value, so every call after the first returns here.
  if (installed.exchange(true)) return;
  // Keeps the handler it replaces so frameworkMessage can pass messages on to it.
  previousHandler = qInstallMessageHandler(frameworkMessage);
  setUnhandledBackgroundFailureHandler(
      [](const std::string& error) { savePdvFailure(error, currentStackTrace(), FailureSource::Platform); });
}

bool releaseDiagnosticsInstalled() { return installed.load(); }

PdvBrokenScreen::PdvBrokenScreen(const QString& failure, QWidget* parent) : QWidget(parent) {
  setObjectName("pdvBrokenScreen");
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(
      QStringLiteral("QWidget#pdvBrokenScreen { background: #F5F6F8; }"
                     "QLabel { color: #8C1C24; background: transparent; }"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 22, 22, 22);
  _label = new QLabel;
  _label->setObjectName("pdvBrokenScreenText");
  // Keeps left-to-right order whatever the application's layout direction is.
  _label->setLayoutDirection(Qt::LeftToRight);
  // Plain text keeps the failure message from being read as rich-text markup.
  _label->setTextFormat(Qt::PlainText);
  _label->setWordWrap(true);
  _label->setAlignment(Qt::AlignCenter);
  _label->setFont(pdvFont(14));
  // Shows the fixed heading, the failure log's display path, a blank line, then the failure text.
  _label->setText(QStringLiteral("Erro ao abrir esta tela.\nA falha foi registrada em ") +
                  QString::fromStdString(failureLogDisplayPath()) + QStringLiteral("\n\n") + failure);
  layout->addWidget(_label, 1);
}

QString PdvBrokenScreen::text() const { return _label->text(); }

QWidget* buildPdvPage(const std::function<QWidget*()>& build) {
  try {
    return build();
  } catch (...) {
    // The caught exception is turned into text once and used both for the log and for the screen.
    const std::string failure = errorText(std::current_exception());
    savePdvFailure(failure, currentStackTrace(), FailureSource::BrokenScreen);
    // The replacement has no parent; the caller puts it where the page would have gone.
    return new PdvBrokenScreen(QString::fromStdString(failure));
  }
}

}  // namespace velmora::shell
