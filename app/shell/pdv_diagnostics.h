#pragma once
// The three failure hooks of the app, each writing to the failure log:
//  - framework failures: Qt's critical and fatal messages (a message handler that
//    keeps and then calls the handler installed before it);
//  - uncaught failures: an exception that escapes an event handler or a slot is
//    caught by PdvApplication::notify (the host runs the app in a PdvApplication),
//    logged, and the event counts as handled so the loop goes on; background work
//    that failed with no failure handler of its own is logged the same way;
//  - broken screen parts: buildPdvPage builds a page and, when building throws, logs
//    it and returns the error area in its place.
#include <QApplication>
#include <QWidget>

#include <functional>

class QLabel;

namespace velmora::shell {

// The application object the host creates: delivers every event inside a try block,
// with the keyboard and wheel rules of every screen (installPdvInputRules, which also
// gives the keyboard back where it was when a dialog closes).
class PdvApplication : public QApplication {
 public:
  PdvApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Installs the framework-message and unhandled-background-failure hooks once per process.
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
