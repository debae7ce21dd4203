#pragma once
// The small pieces every screen uses to talk back to the operator: the snack bar
// (a transient message line at the bottom of the window), the error sound, the error
// dialog, the question dialog, the busy state of one action and the thin busy bar.
#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/common/background.h"

class QDialog;
class QLabel;

class QPushButton;

namespace velmora::ui {

// Shows `text` for `milliseconds` in the message line of the window that holds
// `anyWidget`; a newer message replaces the one on screen.
void showPdvSnackBar(QWidget* anyWidget, const QString& text, int milliseconds = 4000);
// The same line for a failure: on the theme's error colour (its property "pdvError" is
// true while it shows one).
void showPdvErrorSnackBar(QWidget* anyWidget, const QString& text, int milliseconds = 4000);
// The message line of that window, or nullptr when none is showing.
QLabel* pdvSnackBar(QWidget* anyWidget);

// The short sound of something refused (the desktop's bell): a code that names no
// product, a scanner's read typed into a question.
void pdvErrorSound();
// Tests only: while one lives, `sound` plays in place of the error sound.
class PdvErrorSoundForTesting {
 public:
  explicit PdvErrorSoundForTesting(std::function<void()> sound);
  ~PdvErrorSoundForTesting();
  PdvErrorSoundForTesting(const PdvErrorSoundForTesting&) = delete;
  PdvErrorSoundForTesting& operator=(const PdvErrorSoundForTesting&) = delete;

 private:
  std::function<void()> _before;
};

// The error and question dialogs below, like every dialog, never take a scanner's read
// for an answer (pdv_scan_reads): a read typed into one is refused with the error sound,
// and the dialog stays as it was; keys a person types answer as ever.

// The error dialog: a red error icon and `title` on the title line, the error's text
// (selectable) and one filled button "Entendi"; it closes by that button or Escape only,
// and stays while the application loses the focus.
// It belongs to `owner` and goes with it; `closed` runs when it closes.
QDialog* pdvError(QWidget* owner, const QString& title, const QString& error, std::function<void()> closed = {});

// A dialog with `title`, `text` and one button per entry of `buttons` (the last one
// is the filled, default button). `answered` gets the index of the pressed button,
// or -1 when the dialog was closed otherwise; it runs only while `owner` exists.
QDialog* pdvAsk(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
                std::function<void(int)> answered = {});
// The same question when the last button discards, cancels or abandons something: the
// first button, the safe answer, starts with the focus and takes Enter; the last one
// still shows filled and is pressed only on purpose (Tab, then Enter or Space).
QDialog* pdvAskDestructive(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
                           std::function<void(int)> answered = {});

// The busy flag of one action of a screen. While it is set the action's controls are
// disabled and a second start does nothing. It belongs to its screen. The control of
// the action that held the keyboard when it started (disabling it moved the focus on)
// gets it back when the flag clears, unless the focus has been moved again since.
class PdvBusy : public QObject {
 public:
  explicit PdvBusy(QObject* screen);

  // Controls disabled while busy.
  void addControl(QWidget* control);
  // Runs on every change (for texts such as "Entrando..." or a progress bar).
  void onChange(std::function<void(bool)> changed);

  bool busy() const { return _busy; }
  // Sets the flag; false (and nothing changes) when it was already set.
  bool begin();
  void end();

  // Runs `work` off the UI thread (on `lane`) while busy. `apply` gets its result and
  // `fail` the failure text, on the UI thread and only while the screen exists; the flag
  // clears afterwards unless the screen went away meanwhile. Returns false when already
  // busy.
  template <typename Work, typename Apply>
  bool run(Work work, Apply apply, std::function<void(const std::string&)> fail, Lane lane = Lane::Background) {
    if (!begin()) return false;
    QPointer<PdvBusy> self(this);
    using T = std::invoke_result_t<Work>;
    auto applyOnce = std::make_shared<Apply>(std::move(apply));
    auto failed = [self, fail = std::move(fail)](const std::string& error) {
      if (fail) fail(error);
      if (self) self->end();
    };
    if constexpr (std::is_void_v<T>) {
      runOnLane(
          lane, parent(), std::move(work),
          [self, applyOnce] {
            (*applyOnce)();
            if (self) self->end();
          },
          failed);
    } else {
      runOnLane(
          lane, parent(), std::move(work),
          [self, applyOnce](T value) {
            (*applyOnce)(std::move(value));
            if (self) self->end();
          },
          failed);
    }
    return true;
  }

 private:
  void update();
  bool _busy = false;
  // The control that held the keyboard as the flag was set, and where disabling it put
  // the focus.
  QPointer<QWidget> _keyboardHolder, _keyboardParked;
  std::vector<QPointer<QWidget>> _controls;
  std::vector<std::function<void(bool)>> _listeners;
};

// The thin bar shown while a read or an action runs: a QProgressBar, its range and value
// as usual. With no range (0, 0) a segment moves along it, drawn by the bar itself
// kFramesPerSecond times a second and only while it is on screen: the style's own busy
// animation repaints the bar some sixty times a second through the style sheet, UI-thread
// time taken from the work the page waits for.
class PdvBusyBar : public QProgressBar {
 public:
  static constexpr int kFramesPerSecond = 8;
  explicit PdvBusyBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QBasicTimer _frames;
  int _step = 0;
};

// A button named `name` in the theme role `role`, disabled while `busy` runs, that calls
// `onClick` (within `context`) when pressed.
QPushButton* busyButton(const QString& text, const char* name, const char* role, PdvBusy& busy, QObject* context,
                        std::function<void()> onClick);

}  // namespace velmora::ui
