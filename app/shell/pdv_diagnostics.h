#pragma once
// The three failure hooks of the app, each writing to the failure log:
//  - framework failures: Qt's critical and fatal messages (a message handler that
//    keeps and then calls the handler installed before it);
//  - uncaught failures: an exception that escapes an event handler or a slot. The
//    host's QApplication::notify cannot be overridden from the app, so the app hooks
//    Qt's event-notify callback (QInternal::EventNotifyCallback), which Qt consults
//    before every notify: the hook delivers the event through notify itself inside a
//    try block, logs an escaping exception and reports the event as handled;
//  - broken screen parts: buildPdvPage builds a page and, when building throws, logs
//    it and returns the error area in its place.
#include <QWidget>

#include <functional>

class QLabel;

namespace velmora::shell {

// Installs the first two hooks once per process.
void installReleaseDiagnostics();
// True once installed.
bool releaseDiagnosticsInstalled();

// The area that stands in for a screen part that failed to build: filled #F5F6F8,
// text in #8C1C24 at size 14, centred with a margin of 22.
class PdvBrokenScreen : public QWidget {
 public:
  explicit PdvBrokenScreen(const QString& failure, QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* _label;
};

// Runs `build`; on an exception logs it (broken-screen source, the current stack) and
// returns a PdvBrokenScreen naming the failure log instead.
QWidget* buildPdvPage(const std::function<QWidget*()>& build);

}  // namespace velmora::shell
