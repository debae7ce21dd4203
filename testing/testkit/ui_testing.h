#pragma once
// Helpers for screen tests (QApplication on the offscreen platform).
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <ostream>

#include "app/common/background.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velmora::testkit {

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// Runs the event loop until every runInBackground job of the process has ended (its
// result applied, or its owner gone) and the events it posted have run; returns whether
// that happened within `ms`. A test that shows something did not happen waits on this
// instead of a fixed time.
inline bool waitForBackgroundIdle(int ms = 10000) {
  const bool idle = waitUntil([] { return backgroundJobsPending() == 0; }, ms);
  QCoreApplication::processEvents();
  return idle;
}

// The first visible button under `root` whose text is `text`.
inline QPushButton* buttonByText(QWidget* root, const QString& text) {
  for (QPushButton* b : root->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Replaces the text of a line edit as typing would.
inline void typeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

// Types `keys` into whatever has the focus as key presses and releases stamped with a
// window system's time: the first at `at` milliseconds, each next `gap` later; `at` ends
// one gap past the last. "\r" is Enter, "\b" Backspace. A scanner's gap is a few
// milliseconds, a person's hundreds.
inline void typeAt(const QString& keys, unsigned long& at, unsigned long gap) {
  for (QChar c : keys) {
    QWidget* to = QApplication::focusWidget();
    if (!to) return;
    int code = c.toUpper().unicode();
    if (c == u'\r') code = Qt::Key_Return;
    if (c == u'\b') code = Qt::Key_Backspace;
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent key(type, code, Qt::NoModifier, QString(c));
      key.setTimestamp(at);
      QApplication::sendEvent(to, &key);
    }
    at += gap;
  }
}

// Presses and releases `key` on whatever has the focus, stamped like typeAt.
inline void keyAt(Qt::Key key, unsigned long& at, unsigned long gap, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* to = QApplication::focusWidget();
  if (!to) return;
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, key, modifiers);
    event.setTimestamp(at);
    QApplication::sendEvent(to, &event);
  }
  at += gap;
}

}  // namespace velmora::testkit
