#pragma once
// Where the keyboard goes when a dialog closes: back to the control that opened it or,
// when that control is gone, hidden or disabled by then, to the first control of the page
// it was on. Left to itself, Qt gives a window that comes back to the front its first
// control (the workspace's top bar) whenever the control that had the focus is no longer
// there, so the operator's next key would land far from where they were.
#include <QPointer>
#include <QWidget>

#include <type_traits>

class QApplication;

namespace velmora::ui {

class PdvFocusScope;

// The keyboard's place, noted to be given back later.
class PdvFocusReturn {
 public:
  // Notes the control that holds the focus now and the page (PdvFocusScope) around it:
  // the application's focus, or the focus `over`'s window keeps when that is in no shown
  // window or in `opening` (the dialog about to show over `over`); with no control, the
  // page `over`'s window shows.
  explicit PdvFocusReturn(QWidget* over = nullptr, const QWidget* opening = nullptr);

  // Gives the focus back: to the noted control while it is still there, shown and
  // enabled; else to the first control of its page (PdvFocusScope::enter); else nothing
  // changes.
  void restore() const;

  QWidget* opener() const { return _opener; }

 private:
  QPointer<QWidget> _opener;
  QPointer<PdvFocusScope> _page;
};

// Runs `ask`, a dialog with an event loop of its own (the system's file chooser, which
// may be the desktop's and no Qt window), over `over`, and gives the focus back when it
// returns. Returns what `ask` returns.
template <typename Ask>
auto pdvAskKeepingFocus(QWidget* over, Ask&& ask) {
  const PdvFocusReturn back(over);
  if constexpr (std::is_void_v<decltype(ask())>) {
    ask();
    back.restore();
  } else {
    auto answer = ask();
    back.restore();
    return answer;
  }
}

// Every dialog of the application (the kit's, the areas' own, Qt's print and file
// dialogs) notes the keyboard's place when it shows and gives it back
// (PdvFocusReturn) when it hides; what the dialog's own `finished` handlers do with the
// focus comes after. Installed once on the application by installPdvInputRules.
void installPdvFocusReturn(QApplication& app);

// The page `w` is on: its nearest PdvFocusScope inside its window, or none.
PdvFocusScope* pdvPageAround(QWidget* w);

// `content` (a screen shown in a window of its own) as a page of the workspace is: inside
// a PdvFocusScope, which the caller enters once the window shows, so the keyboard starts
// on its first field (else its first control), also once its first read is in, and Tab
// follows its layout.
PdvFocusScope* pdvPageOf(QWidget* content);

}  // namespace velmora::ui
