#pragma once
// The look of every screen: one palette of named colour roles, a dark theme (the
// default) and a light one, the process-wide choice between them, and the small
// design elements the screens reuse.
//
// The choice (`pdvLightTheme`) is observable: PdvThemeChoice::instance() emits
// `changed` whenever it moves, and the app root rebuilds the look. The design
// elements below read the active light flag each time they paint, so they follow
// a theme change without being rebuilt.
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include <vector>

#include "app/ui/pdv_icons.h"

class QApplication;
class QLabel;
class QScrollArea;

namespace velmora::platform {
class Preferences;
}

namespace velmora::ui {

// The named colour roles; one set per theme.
struct PdvPalette {
  QColor brand;
  QColor positive;
  QColor negative;
  QColor text;
  QColor mutedText;
  QColor page;
  QColor surface;
  QColor bar;
  QColor border;
  QColor field;
  // Error messages and the error outline of a field: the negative colour, darkened in
  // the light theme so that it keeps a contrast of at least 4.5:1 on the page and on
  // surfaces (the plain negative is under 3:1 there).
  QColor errorText;
};

PdvPalette pdvPalette(bool light);
// The palette of the active light flag.
PdvPalette pdvColors();

// The window width (logical pixels) from which the start screens lay out in two
// columns side by side.
inline constexpr int kPdvWideFrom = 900;

// The family that stands in for Segoe UI (see docs/areas/shell.md).
QString pdvFontFamily();

// The process-wide theme choice; false (dark) at start.
class PdvThemeChoice : public QObject {
  Q_OBJECT
 public:
  static PdvThemeChoice& instance();
  bool light() const { return _light; }
  // Sets the choice; emits `changed` only when it moves.
  void setLight(bool light);

 Q_SIGNALS:
  void changed(bool light);

 private:
  bool _light = false;
};

inline bool pdvLightTheme() { return PdvThemeChoice::instance().light(); }

// The flag the design elements read when they paint: set by buildPdvTheme (and by
// the workspace before it draws).
bool pdvActiveLight();
void setPdvActiveLight(bool light);

// What the root applies to the application for one theme.
struct PdvTheme {
  bool light = false;
  QPalette palette;
  QFont font;
  QString styleSheet;
};

// Builds the theme of `light` and makes `light` the active light flag.
PdvTheme buildPdvTheme(bool light);
// Applies a built theme to the whole application and repaints every widget.
void applyPdvTheme(const PdvTheme& theme);

// The preference that keeps the choice, before company scoping.
inline constexpr const char* kPdvThemeKey = "pdv.appearance.light";

// Sets the choice (the app is redrawn at once), then stores it in `preferences` under
// the company's scoped key. A failure to store is thrown after the new look is already
// shown.
void changePdvTheme(platform::Preferences& preferences, bool light);
// The choice `preferences` keep for this window's company: false when missing or
// unreadable.
bool readPdvTheme(const platform::Preferences& preferences);

// A font of the app family at `pixels` logical pixels and the given weight (100..900).
QFont pdvFont(double pixels, int weight = 400);

// Role names the style sheet knows, set with QWidget::setProperty("pdvRole", ...).
//   QLabel: "muted", "error", "title"
//   QPushButton: "filled", "outlined", "text", "tile"
//   QFrame: "bar" (top bar), "page" (page background), "actions" (a bar of a page's
//           actions fixed under it: page background, a border-colour line on top)
//   QScrollArea: "page" (its content on the page background), "surface" (its content on
//           a dialog's surface colour, the whole viewport painted: a list rebuilt in place
//           never shows the pixels of the one before)
// A push button given a role is also pressed by Enter while it has the focus (Space
// presses every button), so a screen is usable from the keyboard alone.
void setPdvRole(QWidget* widget, const char* role);

// The error outline of a text field, shown while the field holds what a refusal
// concerns; screens clear it when the field is edited or the action runs again.
void setPdvErrorOutline(QWidget* field, bool on);
bool pdvErrorOutline(const QWidget* field);

// Scrolls `area` so that each of `widgets` that is shown lies inside its viewport, in
// the order given (the last one wins when not all fit). Widgets just shown are first
// laid out, so this can follow a change of what the screen holds at once.
void pdvRevealInScroll(QScrollArea* area, std::initializer_list<QWidget*> widgets);

// The keyboard and wheel rules of every screen, installed once on the application (the
// app's PdvApplication does it):
//  - combo boxes and number fields (spin boxes, date and time fields) take the focus by
//    click or Tab only, and ignore the wheel while they do not have it: the wheel then
//    scrolls what holds them, so passing over a setting never changes it;
//  - Enter presses the focused push or tool button on pages as it does in dialogs;
//  - the focused control, and a list's current row, stay in view (pdv_focus_in_view.h).
void installPdvInputRules(QApplication& app);

// The widgets of `root` that take the focus by Tab, in the order of its layouts: box
// layouts in their direction, grids and forms row by row, a scroll area through its
// content; a widget that takes the focus itself (a field, a list, a button) is one
// stop. Hidden and disabled widgets are left out.
std::vector<QWidget*> pdvLayoutFocusOrder(QWidget* root);
// Gives the focus to the first field or list of `root` in layout order (else its first
// focusable widget); false when it holds none yet.
bool pdvFocusFirstField(QWidget* root);

// Tab (`next`) or Shift+Tab inside `root` in layout order: moves the focus to the next
// or previous stop and returns true; past the last stop it starts over when `wrap`, else
// it goes on to what surrounds `root`. False when the focus is not inside `root`.
// A dialog uses it from its focusNextPrevChild.
bool pdvMoveFocusInLayout(QWidget* root, bool next, bool wrap);

// A page whose Tab order follows its layouts, whatever order its widgets were made in,
// and which hands the focus to its first field when entered (`enter`). A page whose
// content is still being read holds the focus itself and passes it to the first field
// once the content is laid out; until the operator presses a key or a mouse button, a
// read that leaves the focus elsewhere in the page (or nowhere) gives it back to the
// first field.
class PdvFocusScope : public QWidget {
 public:
  explicit PdvFocusScope(QWidget* parent = nullptr);
  // Puts the focus on the first field or list of the page, or holds it until one shows.
  void enter();

 protected:
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Entered and the operator has not pressed a key or a mouse button since.
  bool _holding = false;
};

// A CNPJ as people read it: "11.222.333/0001-81"; anything but 14 digits is returned
// unchanged.
QString pdvFormattedCnpj(const std::string& cnpj);

// A rounded box (radius 13) with a 1-pixel border-colour outline, filled with
// `fill` or else the surface colour, holding `content` inside `padding`.
class PdvPanel : public QFrame {
 public:
  explicit PdvPanel(QWidget* content, int padding = 15, std::optional<QColor> fill = {}, QWidget* parent = nullptr);
  // The colour it fills with under the active light flag.
  virtual QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> _fill;
};

// One row: the icon at 21 in the brand colour, a gap of 9, the title at size 15
// weight 800 taking the rest, then the trailing element when given.
class PdvSectionTitle : public QWidget {
 public:
  PdvSectionTitle(const QString& title, PdvIconKind icon, QWidget* trailing = nullptr, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return _title; }

 private:
  QLabel* _title;
};

// An outlined button "<key>  <caption>" at size 12 with the icon at 19 in the brand
// colour; pressing it runs `action`.
class PdvShortcutTile : public QPushButton {
 public:
  PdvShortcutTile(const QString& key, const QString& caption, PdvIconKind icon, std::function<void()> action,
                  QWidget* parent = nullptr);
};

// The brand mark: the chart picture fitted in a square of `size`, a gap of 10, then
// "PDV " in the text colour and "VELMORA" in the positive colour at 0.37 x size,
// weight 900, letter spacing -0.5; the word mark wraps when room is short.
class PdvBrand : public QWidget {
 public:
  explicit PdvBrand(int size, QWidget* parent = nullptr);
  // The word mark's font size in logical pixels (0.37 x size).
  double wordMarkFontSize() const;
  QLabel* wordMark() const { return _word; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refreshWordMark();
  int _size;
  QLabel* _word;
};

// The brand picture (a rising chart), drawn at `size` x `size`.
QPixmap pdvBrandPicture(int size);
// The login screen's brand picture, drawn to fill `size`.
QPixmap pdvLoginPicture(const QSize& size);

}  // namespace velmora::ui
