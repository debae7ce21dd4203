/*
 * Builds the application's look and its keyboard rules. A palette of named colours, in a light and
 * a dark variant, feeds the QPalette, the style sheet text and a Fusion-based proxy style that
 * paints check boxes. buildPdvTheme assembles these, applyPdvTheme installs them application-wide,
 * and both record the active variant so that code calling pdvColors later follows it. An
 * application event filter reworks wheel and Enter handling. LayoutOrder derives a Tab order from
 * layout positions, which PdvFocusScope and pdvMoveFocusInLayout walk. The rest are small themed
 * widgets and painted brand pictures.
 */
#include "app/ui/pdv_design.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>

#include "app/common/text.h"
#include "app/platform/preferences.h"
#include "app/store/pdv_company_profile.h"
#include "app/ui/pdv_focus_in_view.h"
#include "app/ui/pdv_focus_return.h"
#include "app/ui/pdv_scan_reads.h"
#include "contract/cnpj_cpf.h"

namespace velmora::ui {

namespace {

// Holds the variant last built or applied; it starts false, the dark palette. It is atomic, so
// pdvColors may read it from any thread.
std::atomic<bool> activeLight{false};

QColor hex(const char* text) { return QColor(QString::fromLatin1(text)); }

}  // namespace

// Brand and negative are shared by both variants, and every other role differs. In the dark
// variant errorText is the negative colour itself; the light variant gives it a colour of its own.
PdvPalette pdvPalette(bool light) {
  PdvPalette p;
  p.brand = hex("#1178F9");
  p.negative = hex("#FB626E");
  if (light) {
    p.positive = hex("#078E58");
    p.text = hex("#162B43");
    p.mutedText = hex("#40536A");
    p.page = hex("#F3F6FB");
    p.surface = hex("#FFFFFF");
    p.bar = hex("#E5EBF2");
    p.border = hex("#D2DCE8");
    p.field = hex("#F4F7FB");
    p.errorText = hex("#C0303E");
  } else {
    p.positive = hex("#1CEB84");
    p.text = hex("#F3F8FF");
    p.mutedText = hex("#AAC1D7");
    p.page = hex("#061425");
    p.surface = hex("#0E2238");
    p.bar = hex("#081A2E");
    p.border = hex("#29425D");
    p.field = hex("#142B44");
    p.errorText = p.negative;
  }
  return p;
}

// Reads the active flag on every call, so code that fetches colours at paint time follows a theme
// switch.
PdvPalette pdvColors() { return pdvPalette(pdvActiveLight()); }

QString pdvFontFamily() { return QStringLiteral("Liberation Sans"); }

// Takes a size in logical pixels. For example, pdvFont(14) asks for 10.5 points (14 * 72 / 96).
// The weight is cast straight to QFont::Weight, so callers pass numbers such as 600, 800 or 900.
QFont pdvFont(double pixels, int weight) {
  QFont f(pdvFontFamily());
  // Logical pixels to points at the 96-dpi logical resolution Qt lays out in.
  f.setPointSizeF(pixels * 72.0 / 96.0);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

PdvThemeChoice& PdvThemeChoice::instance() {
  static PdvThemeChoice* choice = new PdvThemeChoice;  // lives as long as the process
  return *choice;
}

// Emits changed only on a real change, so setting the same theme twice does not make listeners
// such as PdvBrand refresh.
void PdvThemeChoice::setLight(bool light) {
  if (light == _light) return;
  _light = light;
  Q_EMIT changed(light);
}

bool pdvActiveLight() { return activeLight.load(); }
void setPdvActiveLight(bool light) { activeLight.store(light); }

namespace {

QString css(const QColor& c) { return c.name(QColor::HexRgb); }

// Produces the whole application style sheet for one palette. Property selectors on pdvRole and
// pdvError pick the look of each role.
QString styleSheetFor(const PdvPalette& p) {
  // Every control that takes the focus shows a ring: a brand outline, or on the
  // brand-filled button an outline in the text colour. Borders keep their width in
  // the ring (padding gives way), so nothing moves when the focus does.
  QString s = QStringLiteral(R"(
QWidget { color: %text; font-family: "%font"; }
QWidget[pdvRole="page"], QScrollArea[pdvRole="page"] > QWidget > QWidget { background: %page; }
QScrollArea[pdvRole="surface"] > QWidget > QWidget { background: %surface; }
QDialog { background: %surface; }
QFrame[pdvRole="bar"] { background: %bar; border: none; }
QFrame[pdvRole="actions"] { background: %page; border: none; border-top: 1px solid %border; }
QLabel { background: transparent; }
QLabel[pdvRole="muted"] { color: %muted; }
QLabel[pdvRole="error"] { color: %error; }
QLabel[pdvRole="title"] { color: %text; }
QLineEdit {
  background: %field; color: %text; border: 1px solid %border; border-radius: 11px;
  padding: 14px 15px; selection-background-color: %brand; lineedit-password-character: 8226;
}
QLineEdit:focus { border: 1.7px solid %brand; padding: 13px 14px; }
QLineEdit[pdvError="true"], QLineEdit[pdvError="true"]:focus {
  border: 1.7px solid %error; padding: 13px 14px;
}
QLineEdit:read-only { color: %text; background: %bar; border: 1px dashed %border; }
QLineEdit:read-only:focus { border: 1.7px dashed %brand; padding: 13px 14px; }
QPushButton, QCheckBox, QToolButton { outline: none; }
QPushButton[pdvRole="filled"] {
  background: %brand; color: #FFFFFF; border: 2px solid %brand; border-radius: 11px;
  padding: 15px 18px; font-weight: 600;
}
QPushButton[pdvRole="filled"]:focus { border-color: %text; }
QPushButton[pdvRole="filled"]:disabled { background: %border; color: %muted; border-color: %border; }
QPushButton[pdvRole="outlined"] {
  background: transparent; color: %brand; border: 1px solid %border; border-radius: 11px;
  padding: 12px 16px; font-weight: 600;
}
QPushButton[pdvRole="outlined"]:focus { border: 2px solid %brand; padding: 11px 15px; }
QPushButton[pdvRole="outlined"]:disabled, QPushButton[pdvRole="text"]:disabled { color: %muted; }
QPushButton[pdvRole="text"] {
  background: transparent; color: %brand; border: 2px solid transparent; border-radius: 8px;
  padding: 4px 6px; font-weight: 600;
}
QPushButton[pdvRole="text"]:focus { border-color: %brand; }
QPushButton[pdvRole="tile"] {
  background: transparent; color: %text; border: 1px solid %border; border-radius: 9px;
  padding: 13px 12px; font-size: 9pt;
}
QPushButton[pdvRole="tile"]:focus { border: 2px solid %brand; padding: 12px 11px; }
QPushButton[pdvRole="tile"]:hover, QPushButton[pdvRole="outlined"]:hover { background: %field; }
QPushButton[pdvRole="chip"] {
  background: transparent; color: %text; border: 1px solid %border; border-radius: 15px;
  padding: 5px 14px; font-weight: 600;
}
QPushButton[pdvRole="chip"]:checked { background: %field; color: %brand; border: 1px solid %brand; }
QPushButton[pdvRole="chip"]:focus { border: 2px solid %brand; padding: 4px 13px; }
QPushButton[pdvRole="chip"]:hover { background: %field; }
QToolButton { background: transparent; border: 2px solid transparent; padding: 2px; border-radius: 6px; }
QToolButton:hover { background: %field; }
QToolButton:focus { border-color: %brand; }
QCheckBox { color: %text; background: transparent; spacing: 6px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle { background: %border; border-radius: 5px; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QProgressBar { background: %field; border: none; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: %brand; border-radius: 2px; }
QScrollArea { background: transparent; border: none; }
QToolTip { background: %surface; color: %text; border: 1px solid %border; }
)");
  // Each %name placeholder becomes the palette colour as #RRGGBB. No placeholder is a prefix of
  // another, so the order of these replacements does not change the result.
  s.replace("%text", css(p.text))
      .replace("%muted", css(p.mutedText))
      .replace("%error", css(p.errorText))
      .replace("%page", css(p.page))
      .replace("%surface", css(p.surface))
      .replace("%bar", css(p.bar))
      .replace("%border", css(p.border))
      .replace("%field", css(p.field))
      .replace("%brand", css(p.brand))
      .replace("%font", pdvFontFamily());
  return s;
}

// The application's style: Fusion, with the check box drawn in the palette's roles (a
// rounded box; ticked, brand-filled with a white tick; with the focus, a brand ring
// around the box). The style sheet leaves the indicator to it, since a style-sheet
// indicator cannot draw a tick without a picture file.
class PdvStyle : public QProxyStyle {
 public:
  // Wraps a newly created Fusion style; QProxyStyle takes ownership of the base style it is given.
  PdvStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return 24;  // box 18, ring 3
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorCheckBox) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const PdvPalette p = pdvColors();
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partly = option->state & State_NoChange;
    const QRectF area = QRectF(option->rect);
    // The box is the indicator less a 3 px ring on each side, so a 24 px indicator gives an 18 px
    // box.
    const QRectF box = area.adjusted(3, 3, -3, -3);
    // Saves and restores the painter so the pen, brush and antialiasing set here do not carry over
    // to what the caller paints next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The focus ring sits in the outer 3 px, inset by 1 so its 2 px pen stays inside the
    // indicator.
    if (option->state & State_HasFocus) {
      painter->setPen(QPen(p.brand, 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(area.adjusted(1, 1, -1, -1), 6, 6);
    }
    // Checked and partly checked share the filled box, which is filled with the border colour
    // instead of brand when disabled. A checked box gets a tick and a partly checked one a
    // horizontal bar. Both are placed as fractions of the box, so they scale with it.
    if (on || partly) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(enabled ? p.brand : p.border);
      painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
      QPen mark(QColor(Qt::white), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter->setPen(mark);
      painter->setBrush(Qt::NoBrush);
      const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
      if (on) {
        painter->drawPolyline(QPolygonF({QPointF(x + w * 0.24, y + h * 0.52), QPointF(x + w * 0.43, y + h * 0.71),
                                         QPointF(x + w * 0.77, y + h * 0.31)}));
      } else {
        painter->drawLine(QPointF(x + w * 0.27, y + h * 0.5), QPointF(x + w * 0.73, y + h * 0.5));
      }
    } else {
      // Unchecked: an outline in the muted text colour (the border colour when disabled) over the
      // field colour. It is inset 2 more so the 2 px pen stays within the box.
      painter->setPen(QPen(enabled ? p.mutedText : p.border, 2));
      painter->setBrush(p.field);
      painter->drawRoundedRect(box.adjusted(2, 2, -2, -2), 4, 4);
    }
    painter->restore();
  }
};

// Makes PdvStyle the application's style once per application object.
void installPdvStyle() {
  // The QPointer clears itself if the style is deleted, so a later call installs a new one instead
  // of using a dangling pointer.
  static QPointer<QStyle> installed;
  if (installed) return;
  installed = new PdvStyle;
  QApplication::setStyle(installed);  // the application owns it
}

}  // namespace

// Builds the theme without installing it, but still marks the variant active, so pdvColors follows
// it from here on even before applyPdvTheme runs.
PdvTheme buildPdvTheme(bool light) {
  const PdvPalette p = pdvPalette(light);
  PdvTheme theme;
  theme.light = light;
  QPalette& qp = theme.palette;
  qp.setColor(QPalette::Window, p.page);
  qp.setColor(QPalette::WindowText, p.text);
  qp.setColor(QPalette::Base, p.field);
  qp.setColor(QPalette::AlternateBase, p.surface);
  qp.setColor(QPalette::Text, p.text);
  qp.setColor(QPalette::PlaceholderText, p.mutedText);
  qp.setColor(QPalette::Button, p.surface);
  qp.setColor(QPalette::ButtonText, p.text);
  qp.setColor(QPalette::Highlight, p.brand);
  qp.setColor(QPalette::HighlightedText, QColor(Qt::white));
  qp.setColor(QPalette::ToolTipBase, p.surface);
  qp.setColor(QPalette::ToolTipText, p.text);
  qp.setColor(QPalette::Link, p.brand);
  qp.setColor(QPalette::Mid, p.border);
  // setColor without a group sets every group; these three calls then give disabled text the muted
  // colour.
  qp.setColor(QPalette::Disabled, QPalette::Text, p.mutedText);
  qp.setColor(QPalette::Disabled, QPalette::WindowText, p.mutedText);
  qp.setColor(QPalette::Disabled, QPalette::ButtonText, p.mutedText);
  theme.font = pdvFont(14);
  theme.styleSheet = styleSheetFor(p);
  setPdvActiveLight(light);
  return theme;
}

// The active flag is set first, so the proxy style and any painting the palette or sheet triggers
// read the new colours. The style is installed before the palette, font and sheet are set. Last,
// every widget is asked to repaint, which covers those that paint from pdvColors directly.
void applyPdvTheme(const PdvTheme& theme) {
  setPdvActiveLight(theme.light);
  installPdvStyle();
  QApplication::setPalette(theme.palette);
  QApplication::setFont(theme.font);
  // The sheet is set only when the running application object is a QApplication.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(theme.styleSheet);
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

// Announces the choice first, so listeners such as PdvBrand refresh, then stores it under the key
// PdvCompanyProfile scopes. Neither step applies the theme itself.
void changePdvTheme(platform::Preferences& preferences, bool light) {
  PdvThemeChoice::instance().setLight(light);
  preferences.setBool(PdvCompanyProfile::scopedKey(kPdvThemeKey), light);
}

// A missing value reads as false, the dark theme.
bool readPdvTheme(const platform::Preferences& preferences) {
  try {
    return preferences.getBool(PdvCompanyProfile::scopedKey(kPdvThemeKey)).value_or(false);
  } catch (...) {
    return false;  // an unreadable choice leaves the dark theme
  }
}

// The style is unpolished and polished again because a style sheet does not re-evaluate property
// selectors such as [pdvRole=...] on its own when the property changes.
void setPdvRole(QWidget* widget, const char* role) {
  widget->setProperty("pdvRole", QString::fromLatin1(role));
  // Enter presses the focused button, as Space does.
  if (auto* button = qobject_cast<QPushButton*>(widget)) button->setAutoDefault(true);
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// Returns early when the field is already in the wanted state, so repeated calls with the same
// state cause no repolish.
void setPdvErrorOutline(QWidget* field, bool on) {
  if (pdvErrorOutline(field) == on) return;
  field->setProperty("pdvError", on);
  field->style()->unpolish(field);
  field->style()->polish(field);
  field->update();
}

bool pdvErrorOutline(const QWidget* field) { return field->property("pdvError").toBool(); }

void pdvRevealInScroll(QScrollArea* area, std::initializer_list<QWidget*> widgets) {
  // Does nothing for a null area. Widgets hidden from the area are skipped; each visible one is
  // scrolled into view with no horizontal margin and a 16 px vertical margin.
  if (!area) return;
  // What was just shown or hidden is placed by posted layout requests, each level of
  // the page posting to the next: run them so the geometry is final.
  for (int level = 0; level < 4; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QWidget* w : widgets)
    if (w && w->isVisibleTo(area)) area->ensureWidgetVisible(w, 0, 16);
}

// ---- Keyboard and wheel ----------------------------------------------------------

namespace {

// Combo boxes and spin boxes: controls whose value the wheel would change.
bool wheelSetting(const QObject* object) {
  return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

// Return or keypad Enter, with no modifier other than the keypad flag. Shift+Enter or Ctrl+Enter
// are left alone.
bool enterKey(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & ~Qt::KeypadModifier);
}

// A button Enter does not press by itself: tool buttons, and push buttons outside the
// dialogs' default-button handling.
bool buttonForEnter(QWidget* widget) {
  if (qobject_cast<QToolButton*>(widget)) return true;
  auto* push = qobject_cast<QPushButton*>(widget);
  // setPdvRole turns autoDefault on, and such buttons, like default ones, are left to Qt. Inside a
  // dialog, Enter is left to the dialog. Only plain push buttons outside dialogs, plus all tool
  // buttons, are clicked by the filter.
  if (!push || push->autoDefault() || push->isDefault()) return false;
  return !qobject_cast<QDialog*>(push->window());
}

class PdvInputRules : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Installed on the application, so it sees the events of every object before their targets do.
  // It returns true only where it consumed the event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Polish:
        // The wheel no longer gives these the focus (a click or Tab still does).
        if (wheelSetting(watched)) {
          auto* widget = static_cast<QWidget*>(watched);
          // Only WheelFocus is lowered to StrongFocus; a control already given a narrower policy
          // keeps it.
          if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        }
        return false;
      case QEvent::Wheel:
        // A wheel over a combo or spin box that lacks the focus is redirected instead of changing
        // its value. A focused one keeps the wheel.
        if (wheelSetting(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
          passWheelUp(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event));
          return true;
        }
        return false;
      case QEvent::KeyPress: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Enter on a focused button of the kinds buttonForEnter names clicks it and consumes the
        // key. A disabled button is left to normal handling.
        if (!widget || !widget->hasFocus() || !enterKey(static_cast<QKeyEvent*>(event)) || !buttonForEnter(widget))
          return false;
        // buttonForEnter only accepted a QToolButton or a QPushButton, and both are
        // QAbstractButtons.
        auto* button = static_cast<QAbstractButton*>(widget);
        if (!button->isEnabled()) return false;
        button->click();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // Hands the wheel to the first of the setting's holders that takes it (the page's
  // scroll area), as if the setting were not there.
  static void passWheelUp(QWidget* setting, QWheelEvent* wheel) {
    // The original is marked accepted so it is not also propagated by Qt itself.
    wheel->accept();
    QPointF at = wheel->position();
    // Walks up to the window, carrying the position into each holder's coordinates. A holder that
    // is itself an unfocused wheel setting is skipped, so nested settings do not swallow the
    // wheel. The first holder that accepts the copy ends the walk; if none does, the wheel goes
    // nowhere.
    for (QWidget* w = setting; w && !w->isWindow(); w = w->parentWidget()) {
      QWidget* holder = w->parentWidget();
      if (!holder) break;
      at = w->mapToParent(at);
      QWheelEvent copy(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                       wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
      copy.setTimestamp(wheel->timestamp());
      if (wheelSetting(holder) && !holder->hasFocus()) continue;
      QCoreApplication::sendEvent(holder, &copy);
      if (copy.isAccepted()) return;
    }
  }
};

// Tests the TabFocus bit: StrongFocus and WheelFocus include it, while ClickFocus alone does not.
bool takesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

// Editable text fields, combo boxes, spin boxes and item views count. Read-only text fields do
// not, so the cursor never starts in a field that cannot be typed into.
bool fieldOrList(const QWidget* w) {
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<const QTextEdit*>(w)) return !rich->isReadOnly();
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractItemView*>(w);
}

// Inside a part of the page marked "pdvNoFirstFocus" (a panel lent to a page whose own
// actions come first).
bool lentPart(const QWidget* w) {
  // Starts at the widget itself and walks up to the top, so a marked ancestor anywhere above makes
  // the whole subtree lent.
  for (const QWidget* p = w; p; p = p->parentWidget())
    if (p->property("pdvNoFirstFocus").toBool()) return true;
  return false;
}

// A field where the cursor may start.
bool firstField(const QWidget* w) { return fieldOrList(w) && !lentPart(w); }

// Walks a root depth-first to list its Tab stops in layout order: the items of each layout sorted
// by position, then children that no layout placed, in creation order. _seen stops a widget
// reached both through a layout and as a child from being listed twice. Windows, hidden widgets
// and disabled widgets are skipped with everything inside them. collect moves the list out, so
// each object serves one collect.
class LayoutOrder {
 public:
  explicit LayoutOrder(QWidget* root) : _root(root) {}

  std::vector<QWidget*> collect() {
    widget(_root);
    return std::move(_order);
  }

 private:
  void widget(QWidget* w) {
    if (!w || _seen.contains(w)) return;
    _seen.insert(w);
    // The root itself is never skipped or listed, even when it is a window or takes Tab; only its
    // contents are.
    if (w != _root && (w->isWindow() || !w->isVisibleTo(_root) || !w->isEnabled())) return;
    if (w != _root && takesTab(w)) {
      _order.push_back(w);
      // A list's rows come first, then the buttons inside them (the cells of its lines).
      if (auto* view = qobject_cast<QAbstractItemView*>(w))
        for (QObject* child : view->viewport()->children())
          if (child->isWidgetType()) widget(static_cast<QWidget*>(child));
      // A control laid inside a button (the switch of a card) comes right after it.
      if (qobject_cast<QAbstractButton*>(w)) {
        if (QLayout* l = w->layout()) layout(l);
        for (QObject* child : w->children())
          if (child->isWidgetType()) widget(static_cast<QWidget*>(child));
      }
      // The insides of any other Tab stop are not searched, so they never become stops of their
      // own.
      return;
    }
    // A scroll area that is not itself a stop passes straight to its content widget.
    if (auto* scroll = qobject_cast<QScrollArea*>(w); scroll && scroll->widget()) {
      widget(scroll->widget());
      return;
    }
    if (QLayout* l = w->layout()) layout(l);
    // What no layout places (cells of a list, floating parts) in the order it was made.
    for (QObject* child : w->children())
      if (child->isWidgetType()) widget(static_cast<QWidget*>(child));
  }

  // Sorts a layout's items by position. A grid sorts by (row, column); a form by (row, role),
  // which puts the label before its field. A box sorts by index, negated for right-to-left and
  // bottom-to-top boxes so that the visually first item comes first. stable_sort keeps insertion
  // order among equal keys, such as items sharing a grid cell. Nested layouts are walked in place.
  void layout(QLayout* l) {
    std::vector<std::pair<std::pair<int, int>, QLayoutItem*>> items;
    const bool reversed = [l] {
      auto* box = qobject_cast<QBoxLayout*>(l);
      return box && (box->direction() == QBoxLayout::RightToLeft || box->direction() == QBoxLayout::BottomToTop);
    }();
    for (int i = 0; i < l->count(); ++i) {
      // In a RightToLeft box of three items the keys are 0, -1 and -2, so item 2 is visited first.
      std::pair<int, int> at{0, reversed ? -i : i};
      if (auto* grid = qobject_cast<QGridLayout*>(l)) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        at = {row, column};
      } else if (auto* form = qobject_cast<QFormLayout*>(l)) {
        int row = 0;
        QFormLayout::ItemRole role = QFormLayout::LabelRole;
        form->getItemPosition(i, &row, &role);
        at = {row, static_cast<int>(role)};
      }
      items.push_back({at, l->itemAt(i)});
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, item] : items) {
      if (QWidget* w = item->widget()) {
        widget(w);
      } else if (QLayout* inner = item->layout()) {
        layout(inner);
      }
    }
  }

  QWidget* _root;
  QSet<QWidget*> _seen;
  std::vector<QWidget*> _order;
};

}  // namespace

// Installs once per application; the QPointer clears if the filter is deleted with its
// application, so a new application gets its own. Filters installed later are asked first, so the
// focus rules below see events before PdvInputRules.
void installPdvInputRules(QApplication& app) {
  static QPointer<QObject> installed;
  if (installed) return;
  installed = new PdvInputRules(&app);
  app.installEventFilter(installed);
  installPdvFocusInView(app);
  installPdvFocusReturn(app);
  // Last, so it is asked first: a scanner's read is placed before any other rule sees a key.
  installPdvScanReads(app);
}

std::vector<QWidget*> pdvLayoutFocusOrder(QWidget* root) { return LayoutOrder(root).collect(); }

// Focuses the first field where the cursor may start, or else the first Tab stop. Returns false
// only when the root holds no stop at all.
bool pdvFocusFirstField(QWidget* root) {
  const std::vector<QWidget*> order = pdvLayoutFocusOrder(root);
  if (order.empty()) return false;
  auto field = std::find_if(order.begin(), order.end(), firstField);
  (field != order.end() ? *field : order.front())->setFocus(Qt::TabFocusReason);
  return true;
}

PdvFocusScope::PdvFocusScope(QWidget* parent) : QWidget(parent) {}

void PdvFocusScope::enter() {
  // Until the operator presses a key or a button, content read after this keeps the
  // cursor at the start of the page (see event()).
  if (!_holding) {
    _holding = true;
    // The scope watches the whole application until the operator acts; eventFilter removes it
    // again.
    qApp->installEventFilter(this);
  }
  const std::vector<QWidget*> order = pdvLayoutFocusOrder(this);
  auto field = std::find_if(order.begin(), order.end(), firstField);
  if (field != order.end()) {
    // The focus is set only when the field lacks it, so repeated calls from event() do not send it
    // focus events again.
    if (!(*field)->hasFocus()) (*field)->setFocus(Qt::TabFocusReason);
    return;
  }
  // No field yet (the page may still be reading): the page's first own control, or the
  // page itself, holds the focus until a field shows. A lent part never holds it: its
  // read may end before the page's own.
  auto own = std::find_if(order.begin(), order.end(), [](QWidget* w) { return !lentPart(w); });
  QWidget* holder = own == order.end() ? static_cast<QWidget*>(this) : *own;
  if (!holder->hasFocus()) holder->setFocus(Qt::TabFocusReason);
}

// Any key or mouse press on a widget of this scope's window ends the holding; presses in other
// windows, such as a dialog, do not. The event is always passed on.
bool PdvFocusScope::eventFilter(QObject* watched, QEvent* event) {
  // The operator acts in this window: from now on the focus is theirs to move.
  const QEvent::Type type = event->type();
  if (_holding && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == window()) {
    _holding = false;
    qApp->removeEventFilter(this);
  }
  return QWidget::eventFilter(watched, event);
}

// Moves the focus one stop forward or back in root's layout order. Returns false, leaving the move
// to Qt, when nothing is focused, root has no stops or the focus lies outside root. From root
// itself the focus goes to the first stop (or the last, going back). Past either end, it wraps
// when wrap is set; otherwise it leaves root as described below.
bool pdvMoveFocusInLayout(QWidget* root, bool next, bool wrap) {
  const std::vector<QWidget*> order = pdvLayoutFocusOrder(root);
  QWidget* focused = QApplication::focusWidget();
  if (!focused || order.empty() || (focused != root && !root->isAncestorOf(focused))) return false;
  const auto reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  QWidget* first = next ? order.front() : order.back();
  if (focused == root) {
    first->setFocus(reason);
    return true;
  }
  // The stop that holds the focus: the focus widget, else the control it belongs to
  // (a button in a list's line is a stop of its own, inside the list's).
  auto at = std::find(order.begin(), order.end(), focused);
  if (at == order.end())
    at = std::find_if(order.begin(), order.end(), [focused](QWidget* w) { return w->isAncestorOf(focused); });
  if (at == order.end()) return false;
  // With stops [a, b, c] and the focus in b, next targets index 2 (c). From c, next targets 3,
  // which is past the end.
  const std::ptrdiff_t target = (at - order.begin()) + (next ? 1 : -1);
  if (target >= 0 && target < static_cast<std::ptrdiff_t>(order.size())) {
    order[static_cast<size_t>(target)]->setFocus(reason);
    return true;
  }
  if (!wrap) {
    // Past the ends the focus leaves `root` for what surrounds it (top bar, sidebar).
    QWidget* w = root;
    // Steps along Qt's focus chain to the first visible, enabled Tab stop in the same window
    // outside root. The cap ends the search on a chain that never returns to root. If nothing is
    // found, the focus wraps to the first stop after all.
    for (int guard = 0; guard < 100000; ++guard) {
      w = next ? w->nextInFocusChain() : w->previousInFocusChain();
      if (!w || w == root) break;
      if (root->isAncestorOf(w) || w->window() != root->window() || !takesTab(w) || !w->isVisible() ||
          !w->isEnabled())
        continue;
      w->setFocus(reason);
      return true;
    }
  }
  first->setFocus(reason);
  return true;
}

// Tab inside the scope follows the layout order; when that declines, Qt's focus chain decides.
bool PdvFocusScope::focusNextPrevChild(bool next) {
  return pdvMoveFocusInLayout(this, next, false) || QWidget::focusNextPrevChild(next);
}

bool PdvFocusScope::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Content read after the page was entered and before the operator acted: the focus
  // goes back to the page's first control when the read left it elsewhere in the page
  // (a control that was disabled or replaced hands it on) or nowhere.
  if (event->type() == QEvent::LayoutRequest && _holding && isVisible()) {
    QWidget* focus = window()->focusWidget();
    // A focus in the window but outside this scope is left where it is.
    if (!focus || focus == this || isAncestorOf(focus)) enter();
  }
  return handled;
}

QString pdvFormattedCnpj(const std::string& cnpj) {
  // Anything that is not exactly 14 digits comes back as stored, for example an 11-digit number or
  // one that is already punctuated.
  if (cnpj.size() != 14 || !text::isAllDigits(cnpj)) return QString::fromStdString(cnpj);
  return QString::fromStdString(contract::formattedCnpjCpf(cnpj));
}

// ---- Design elements -------------------------------------------------------------

PdvPanel::PdvPanel(QWidget* content, int padding, std::optional<QColor> fill, QWidget* parent)
    : QFrame(parent), _fill(std::move(fill)) {
  setObjectName("pdvPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding, padding, padding, padding);
  // Content may be null; the panel is then empty, with its padding still applied.
  if (content) layout->addWidget(content);
}

// Without a fixed fill, the surface colour is read at each paint, so it follows a theme switch.
QColor PdvPanel::fillColor() const { return _fill ? *_fill : pdvColors().surface; }

// Paints only the rounded frame and fill, half a pixel inside; the content is drawn by the child
// widgets on top.
void PdvPanel::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(pdvColors().border, 1));
  g.setBrush(fillColor());
  g.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13, 13);
}

PdvSectionTitle::PdvSectionTitle(const QString& title, PdvIconKind icon, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(9);
  // The icon takes the light palette's brand colour once, at construction. Brand is the same in
  // both variants, so a theme switch leaves it correct.
  row->addWidget(pdvIconLabel(icon, pdvPalette(false).brand, 21));
  _title = new QLabel(title);
  _title->setFont(pdvFont(15, 800));
  setPdvRole(_title, "title");
  row->addWidget(_title, 1);
  if (trailing) row->addWidget(trailing);
}

PdvShortcutTile::PdvShortcutTile(const QString& key, const QString& caption, PdvIconKind icon,
                                 std::function<void()> action, QWidget* parent)
    : QPushButton(key + QStringLiteral("  ") + caption, parent) {
  setPdvRole(this, "tile");
  setIcon(pdvIcon(icon, pdvPalette(false).brand, 19));
  setIconSize(QSize(19, 19));
  setCursor(Qt::PointingHandCursor);
  // A null action makes the tile do nothing when clicked.
  connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

PdvBrand::PdvBrand(int size, QWidget* parent) : QWidget(parent), _size(size) {
  setObjectName("pdvBrand");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* picture = new QLabel;
  picture->setPixmap(pdvBrandPicture(size));
  picture->setFixedSize(size, size);
  row->addWidget(picture);
  _word = new QLabel;
  _word->setWordWrap(true);
  // The word mark's size follows the picture at 0.37 of it; a 40 px picture gives 14.8 px text.
  QFont f = pdvFont(wordMarkFontSize(), 900);
  f.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  _word->setFont(f);
  row->addWidget(_word, 1);
  // Never grows wider than its size hint, so the word mark wraps instead of stretching.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  refreshWordMark();
  // The connection uses this as its context, so it ends when the brand is destroyed even though
  // the choice lives for the whole process.
  connect(&PdvThemeChoice::instance(), &PdvThemeChoice::changed, this, [this] { refreshWordMark(); });
}

double PdvBrand::wordMarkFontSize() const { return 0.37 * _size; }

void PdvBrand::changeEvent(QEvent* event) {
  // A style change, such as a new style sheet, rebuilds the word mark from the active palette as
  // well.
  if (event->type() == QEvent::StyleChange) refreshWordMark();
  QWidget::changeEvent(event);
}

void PdvBrand::refreshWordMark() {
  const PdvPalette p = pdvColors();
  const QString word = QStringLiteral(
                           "<span style=\"color:%1\">PDV </span>"
                           "<span style=\"color:%2\">VELMORA</span>")
                           .arg(p.text.name(), p.positive.name());
  // setText is skipped when the text is unchanged, avoiding a needless relayout.
  if (_word->text() != word) _word->setText(word);
}

// Drawn at twice the size with a device pixel ratio of 2, so it lays out as size x size but stays
// sharp on scaled displays. Every coordinate is a fraction of size; at 40 px the bars are 5.6 px
// wide and stand on a base line at y 31.2.
QPixmap pdvBrandPicture(int size) {
  QPixmap pm(QSize(size, size) * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QLinearGradient bg(0, 0, s, s);
  bg.setColorAt(0, QColor("#1178F9"));
  bg.setColorAt(1, QColor("#0B3F8F"));
  g.setPen(Qt::NoPen);
  g.setBrush(bg);
  g.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
  // Three rising bars and a trend line.
  g.setBrush(QColor(255, 255, 255, 220));
  const double w = s * 0.14;
  const double base = s * 0.78;
  const double heights[] = {0.22, 0.34, 0.48};
  for (int i = 0; i < 3; ++i) {
    // The bars start 0.22 of size in and sit 0.2 apart; their heights are 0.22, 0.34 and 0.48 of
    // size above the base.
    const double x = s * 0.22 + i * s * 0.2;
    g.drawRoundedRect(QRectF(x, base - s * heights[i], w, s * heights[i]), w * 0.25, w * 0.25);
  }
  QPen trend(QColor("#1CEB84"), s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  g.setPen(trend);
  g.setBrush(Qt::NoBrush);
  g.drawPolyline(QPolygonF({QPointF(s * 0.18, s * 0.46), QPointF(s * 0.42, s * 0.34), QPointF(s * 0.58, s * 0.4),
                            QPointF(s * 0.82, s * 0.2)}));
  return pm;
}

// Paints at the given size in device pixels, with no device pixel ratio: a radial glow, fourteen
// bars, then the brand picture and the word mark in the upper left.
QPixmap pdvLoginPicture(const QSize& size) {
  QPixmap pm(size);
  pm.fill(QColor("#051225"));
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  const double w = size.width();
  const double h = size.height();
  QRadialGradient glow(QPointF(w * 0.3, h * 0.35), std::max(w, h) * 0.8);
  glow.setColorAt(0, QColor(17, 120, 249, 150));
  glow.setColorAt(1, QColor(5, 18, 37, 0));
  g.fillRect(pm.rect(), glow);
  // A faint grid of rising bars across the lower part.
  g.setPen(Qt::NoPen);
  const int bars = 14;
  for (int i = 0; i < bars; ++i) {
    const double bw = w / (bars * 1.6);
    const double x = w * 0.06 + i * (w * 0.88 / bars);
    // Heights grow left to right, with a bump from (i * 7) % 3. For i = 1 that is 0.12 + 0.035 +
    // 0.05 = 0.205 of h; for i = 2 it is 0.12 + 0.07 + 0.1 = 0.29.
    const double bh = h * (0.12 + 0.035 * i + 0.05 * ((i * 7) % 3));
    QLinearGradient bar(0, h - bh, 0, h);
    bar.setColorAt(0, QColor(28, 235, 132, 150));
    bar.setColorAt(1, QColor(17, 120, 249, 30));
    g.setBrush(bar);
    g.drawRoundedRect(QRectF(x, h - bh - h * 0.06, bw, bh), bw * 0.3, bw * 0.3);
  }
  // The brand picture's size is 0.16 of the smaller side. At 1000 x 600 it is 96 px, and the word
  // mark's font is 40.32 px, never less than 14.
  const int mark = static_cast<int>(std::min(w, h) * 0.16);
  g.drawPixmap(QPointF(w * 0.08, h * 0.1), pdvBrandPicture(mark));
  QFont f = pdvFont(std::max(14.0, mark * 0.42), 900);
  g.setFont(f);
  g.setPen(QColor("#F3F8FF"));
  // The text baseline sits 0.7 of the mark's size below the picture.
  const QPointF textAt(w * 0.08, h * 0.1 + mark + mark * 0.7);
  g.drawText(textAt, QStringLiteral("PDV "));
  // Measured in the same font, so the second word starts right where the first ends.
  const double pdvWidth = QFontMetricsF(f).horizontalAdvance(QStringLiteral("PDV "));
  g.setPen(QColor("#1CEB84"));
  g.drawText(textAt + QPointF(pdvWidth, 0), QStringLiteral("VELMORA"));
  return pm;
}

}  // namespace velmora::ui
