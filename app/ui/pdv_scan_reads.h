#pragma once
// A barcode scanner types into whatever has the focus. One rule for the whole
// application, which sees every key before any widget does, decides where its read goes:
// - a field that takes codes (`pdvTakesCodes`: the sale's search, the pages' searches, a
//   product's code fields) gets it as typed;
// - a place that sells reads (`pdvSellReads`: the sale screen wherever its focus is, the
//   completed-sale dialog) gets its text, and the control that had the keys keeps what was
//   typed in it;
// - anywhere else (every other dialog, window or control) it is refused with the error
//   sound: nothing typed, no button pressed, no row chosen, the dialog stays.
// Keys are told apart by the scanner rule (PdvScanBurst). Outside fields that take codes, a
// key that types text may begin a read, so it is held back (with the releases after it)
// until the rule decides: a run ended by Enter at a scanner's pace is a read, and none of
// its keys nor its Enter reaches anything; any other key reaches its widget as typed and in
// order, after the keys held before it; keys held with none after them go on once the
// scanner's gap has passed. A person's keys are untouched, and so are keys a program
// sends without a window system's time (no device typed them).
#include <QString>

#include <functional>

#include "app/ui/pdv_scan_burst.h"

class QApplication;
class QKeyEvent;
class QWidget;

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

// `field` takes codes: a read goes into it as typed (its own keys, its own Enter).
void pdvTakesCodes(QWidget* field);
bool pdvTakesCodesField(const QWidget* field);

// Reads meant for `scope` go to `onRead`: those typed while the focus is on `scope` or
// inside it, or, when `applies` is given, wherever it says (it gets the widget the read
// was typed into, or the window when nothing had the focus). The innermost scope that
// applies takes the read. Lasts as long as `scope`.
void pdvSellReads(QWidget* scope, std::function<void(const QString& read)> onRead,
                  std::function<bool(const QWidget* typedInto)> applies = {});

// Installs the rule on the application (installPdvInputRules does it, once).
void installPdvScanReads(QApplication& app);

// Tests only: while one lives, the rule stands aside and every key goes where it was
// going, as if the rule were not there.
class PdvScanReadsOffForTesting {
 public:
  PdvScanReadsOffForTesting();
  ~PdvScanReadsOffForTesting();
  PdvScanReadsOffForTesting(const PdvScanReadsOffForTesting&) = delete;
  PdvScanReadsOffForTesting& operator=(const PdvScanReadsOffForTesting&) = delete;
};

}  // namespace velmora::ui
