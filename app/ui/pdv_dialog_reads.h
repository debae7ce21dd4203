#pragma once
// A barcode scanner types into whatever has the focus, dialogs included; its read must
// never answer one. The keys are told apart by the scanner rule (PdvScanBurst): this is
// the rule applied to Qt's key events, for the sale screen's search field and for dialogs.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "app/ui/pdv_scan_burst.h"

class QDialog;
class QKeyEvent;

namespace velmora {
class Clock;
}

namespace velmora::ui {

// What one key press is to the scanner rule.
enum class PdvScanKey {
  Enter,     // Return or Enter: ends a run
  Modifier,  // Shift, Control, Alt, AltGr, Meta, Caps Lock alone: a scanner holds Shift for capitals
  Text,      // types printable text (no Control, Alt or Meta)
  Other,     // anything else (erasing, moving, Tab, Escape, a shortcut): the run ends
};
PdvScanKey pdvScanKey(const QKeyEvent& key);
// When `key` was pressed: the window system's time, else now by `clock`'s steady time (a
// scanner's keys queued behind a slow repaint still count as fast).
PdvScanBurst::Ms pdvKeyTime(const QKeyEvent& key, const Clock& clock);

// Keeps a scanner's read from answering `dialog`. Every key pressed in the dialog goes by
// the scanner rule; a key that types text may begin a read, so it is held back (with the
// releases that follow it) until the rule decides. A run ended by Enter at a scanner's pace
// is a read: none of its keys nor its Enter reaches the dialog, and `onRead` gets its text.
// Any other key reaches the dialog as typed and in order, after the keys held before it;
// keys held with no key after them go on once the scanner's gap has passed. Keys without a
// window-system time are timed by the steady clock. It belongs to the dialog.
class PdvDialogReads : public QObject {
 public:
  PdvDialogReads(QDialog* dialog, std::function<void(const QString& read)> onRead);
  ~PdvDialogReads() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The keys held, in order, sent on to where they were going.
  void release();

  QDialog* _dialog;
  std::function<void(const QString&)> _onRead;
  PdvScanBurst _burst;
  struct Held {
    QPointer<QObject> to;
    std::unique_ptr<QEvent> key;
  };
  std::vector<Held> _held;
  QTimer _flush;
  bool _releasing = false;
};

}  // namespace velmora::ui
