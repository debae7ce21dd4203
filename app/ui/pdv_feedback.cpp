/*
 * Builds the feedback pieces screens use: one message line per window, a swappable error sound,
 * error and question dialogs, the busy flag of an action and a self-drawn busy bar. The message
 * line is found again by its object name, so a newer message reuses the bar already shown. Dialogs
 * are assembled by makeDialog, which names the button row that pdvError and ask look up to add
 * their buttons. They are then sized by fitToText inside centreOver before they open. PdvBusy
 * disables its registered controls between begin and end, tells listeners after each change, and
 * returns the keyboard to the control that held it.
 */
#include "app/ui/pdv_feedback.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"

namespace velmora::ui {

namespace {

// Used both to name the bar and to find it among the window's direct children, which keeps one bar
// per window on this path.
const char* kSnackName = "pdvSnackBar";

class SnackBar : public QLabel {
 public:
  // A child of the top-level window, so it floats over that window's content; the filter
  // repositions it on each resize.
  explicit SnackBar(QWidget* window) : QLabel(window) {
    setObjectName(kSnackName);
    setWordWrap(true);
    setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    setFont(pdvFont(14));
    setContentsMargins(18, 12, 18, 12);
    _timer.setSingleShot(true);
    // When the time runs out the bar deletes itself, after which pdvSnackBar returns nullptr; each
    // show restarts the single-shot timer, so a newer message gets its whole time.
    connect(&_timer, &QTimer::timeout, this, &QObject::deleteLater);
    window->installEventFilter(this);
  }

  // Colours and the "pdvError" property are set on every call, so a plain message after an error
  // resets both.
  void show(const QString& text, int milliseconds, bool error) {
    const bool light = pdvActiveLight();
    // The inverse of the page, as a message line floating over it; a failure on the
    // error colour (the light theme's darker one, under white text).
    QString background = light ? "#162B43" : "#F3F8FF";
    QString foreground = light ? "#F3F8FF" : "#162B43";
    if (error) {
      background = light ? pdvPalette(true).errorText.name() : pdvPalette(false).negative.name();
      foreground = light ? "#FFFFFF" : "#162B43";
    }
    setProperty("pdvError", error);
    setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:8px;").arg(background, foreground));
    setText(text);
    // Placed before showing, so the first frame is already sized for the new text and sits at the
    // bottom.
    place();
    QLabel::show();
    // Keeps it above siblings created after it.
    raise();
    _timer.start(milliseconds);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    // Never consumes the event; the window still handles its own resize.
    return false;
  }

 private:
  // Width is the window width less 32, capped at 560 and never below 120; an 800-wide window gives
  // 560, a 100-wide one 120. adjustSize then takes the height for that width, and the bar is
  // centred 24 pixels above the bottom edge.
  void place() {
    QWidget* window = parentWidget();
    const int width = std::min(560, window->width() - 32);
    setFixedWidth(std::max(120, width));
    adjustSize();
    move((window->width() - this->width()) / 2, window->height() - height() - 24);
  }

  QTimer _timer;
};

// A function-local static, so the sound exists on first use; PdvErrorSoundForTesting swaps it in
// place.
std::function<void()>& errorSound() {
  static std::function<void()> sound = [] { QApplication::beep(); };
  return sound;
}

QPushButton* dialogButton(const QString& text, bool filled) {
  auto* b = new QPushButton(text);
  setPdvRole(b, filled ? "filled" : "text");
  if (filled) b->setStyleSheet(QStringLiteral("padding: 10px 20px;"));
  // Enter presses the focused button; with the focus elsewhere, the filled one.
  b->setDefault(filled);
  b->setAutoDefault(true);
  return b;
}

// A dialog of a title line, a text and a row of buttons.
QDialog* makeDialog(QWidget* owner, const QString& title, const QString& text, bool errorIcon, bool selectable) {
  // The frame is non-modal here; ask raises it to window-modal. Only the error dialog gets a title
  // icon.
  const auto [dialog, column, titleLabel] = pdvDialogFrame(
      owner, {.objectName = "pdvDialog",
              .title = title,
              .minimumWidth = 380,
              .maximumWidth = 560,
              .spacing = 14,
              .modality = Qt::NonModal,
              .titleIcon = errorIcon ? pdvIconLabel(PdvIconKind::Error, pdvColors().negative, 24) : nullptr});
  auto* body = new QLabel(text);
  body->setObjectName("pdvDialogText");
  body->setWordWrap(true);
  // Plain text, so an error message that looks like markup shows literally.
  body->setTextFormat(Qt::PlainText);
  if (selectable) body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(body);
  auto* buttons = new QHBoxLayout;
  // pdvError and ask find the row by this name, so it must match their lookups.
  buttons->setObjectName("pdvDialogButtons");
  // The leading stretch pushes the buttons added later to the right.
  buttons->addStretch(1);
  column->addLayout(buttons);
  return dialog;
}

// Sizes the dialog to its contents. adjustSize() takes the height for the width the
// layout would like, before the maximum width narrows it, so a long wrapped text would
// get too few lines; here the height is taken for the width the dialog really gets, and
// the size is fixed so nothing stretches it afterwards.
void fitToText(QDialog* dialog) {
  QLayout* layout = dialog->layout();
  // Activating first makes the size hints count the widgets just added.
  layout->activate();
  // A text hinting 700 pixels with a 560 maximum gets width 560, and the height is taken for 560,
  // so every wrapped line fits.
  const int width = std::clamp(layout->totalSizeHint().width(), dialog->minimumWidth(), dialog->maximumWidth());
  dialog->setFixedSize(width, layout->totalHeightForWidth(width));
}

void centreOver(QDialog* dialog, QWidget* owner) {
  fitToText(dialog);
  // With no owner the dialog is only sized, and the window system places it.
  if (!owner) return;
  QWidget* window = owner->window();
  // The centre of the owner's top-level window in global coordinates, since the dialog is a window
  // of its own.
  const QPoint centre = window->mapToGlobal(window->rect().center());
  dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
}

}  // namespace

namespace {

void showSnackBar(QWidget* anyWidget, const QString& text, int milliseconds, bool error) {
  if (!anyWidget) return;
  QWidget* window = anyWidget->window();
  SnackBar* bar = window->findChild<SnackBar*>(kSnackName, Qt::FindDirectChildrenOnly);
  if (!bar) bar = new SnackBar(window);
  bar->show(text, milliseconds, error);
}

}  // namespace

void showPdvSnackBar(QWidget* anyWidget, const QString& text, int milliseconds) {
  showSnackBar(anyWidget, text, milliseconds, false);
}

void showPdvErrorSnackBar(QWidget* anyWidget, const QString& text, int milliseconds) {
  showSnackBar(anyWidget, text, milliseconds, true);
}

QLabel* pdvSnackBar(QWidget* anyWidget) {
  if (!anyWidget) return nullptr;
  return anyWidget->window()->findChild<SnackBar*>(kSnackName, Qt::FindDirectChildrenOnly);
}

void pdvErrorSound() {
  // Calls a copy, so replacing the stored function meanwhile does not affect this call; an empty
  // function plays nothing.
  const std::function<void()> sound = errorSound();
  if (sound) sound();
}

// The test sound goes in and the previous one is kept, to be restored by the destructor; nested
// guards therefore unwind in reverse order.
PdvErrorSoundForTesting::PdvErrorSoundForTesting(std::function<void()> sound)
    : _before(std::exchange(errorSound(), std::move(sound))) {}

PdvErrorSoundForTesting::~PdvErrorSoundForTesting() { errorSound() = std::move(_before); }

QDialog* pdvError(QWidget* owner, const QString& title, const QString& error, std::function<void()> closed) {
  QDialog* dialog = makeDialog(owner, title, error, true, true);
  // A tool window over its owner, not a popup: a popup would close whenever the
  // application lost the focus, even for a moment as another window closes, and the error
  // would go unread. It stays until answered.
  dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
  dialog->setStyleSheet(
      QStringLiteral("QDialog#pdvDialog{border:1px solid %1;border-radius:12px;}").arg(pdvColors().border.name()));
  auto* ok = dialogButton(QStringLiteral("Entendi"), true);
  dialog->findChild<QHBoxLayout*>("pdvDialogButtons")->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // With owner as the context, closed runs only while owner exists; finished fires for "Entendi"
  // and for Escape alike.
  if (closed) QObject::connect(dialog, &QDialog::finished, owner, [closed](int) { closed(); });
  centreOver(dialog, owner);
  dialog->open();
  // Focus is given after open, once the dialog shows, so Enter presses "Entendi".
  ok->setFocus();
  return dialog;
}

namespace {

QDialog* ask(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
             std::function<void(int)> answered, bool safeFirst) {
  QDialog* dialog = makeDialog(owner, title, text, false, false);
  dialog->setWindowModality(Qt::WindowModal);
  auto* row = dialog->findChild<QHBoxLayout*>("pdvDialogButtons");
  // Shared by every button's lambda and the finished handler; it stays -1 unless a button set it,
  // so Escape or reject reports -1.
  auto answer = std::make_shared<int>(-1);
  QPushButton* start = nullptr;
  for (int i = 0; i < buttons.size(); ++i) {
    // Only the last button is filled and default.
    auto* b = dialogButton(buttons[i], i == buttons.size() - 1);
    row->addWidget(b);
    if (i == 0 && safeFirst) start = b;
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, answer, i] {
      *answer = i;
      dialog->done(QDialog::Accepted);
    });
  }
  if (start) {
    // Every other button loses the default, so Enter with the focus elsewhere goes to the safe
    // first button.
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) b->setDefault(b == start);
  }
  // With owner as the context, answered is dropped if the owner is destroyed first.
  if (answered) QObject::connect(dialog, &QDialog::finished, owner, [answered, answer](int) { answered(*answer); });
  centreOver(dialog, owner);
  dialog->open();
  if (start) start->setFocus(Qt::OtherFocusReason);
  return dialog;
}

}  // namespace

QDialog* pdvAsk(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
                std::function<void(int)> answered) {
  return ask(owner, title, text, buttons, std::move(answered), false);
}

QDialog* pdvAskDestructive(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
                           std::function<void(int)> answered) {
  // With one button, first and last are the same, so there is no safe-first handling.
  return ask(owner, title, text, buttons, std::move(answered), buttons.size() > 1);
}

PdvBusy::PdvBusy(QObject* screen) : QObject(screen) {}

void PdvBusy::addControl(QWidget* control) {
  _controls.emplace_back(control);
  // A control added while busy starts disabled.
  control->setEnabled(!_busy);
}

void PdvBusy::onChange(std::function<void(bool)> changed) { _listeners.push_back(std::move(changed)); }

bool PdvBusy::begin() {
  if (_busy) return false;
  _busy = true;
  _keyboardHolder = nullptr;
  for (const QPointer<QWidget>& c : _controls) {
    if (!c) continue;
    QWidget* focus = c->window()->focusWidget();
    // Found before update disables the controls, which would move the focus away.
    if (focus && (focus == c || c->isAncestorOf(focus))) _keyboardHolder = c;
  }
  update();
  // Where the disabling moved the focus, kept so end can tell whether the operator moved it again
  // since.
  _keyboardParked = _keyboardHolder ? _keyboardHolder->window()->focusWidget() : nullptr;
  return true;
}

void PdvBusy::end() {
  if (!_busy) return;
  _busy = false;
  update();
  // Cleared here, so a later end restores nothing.
  const QPointer<QWidget> holder = std::exchange(_keyboardHolder, nullptr);
  if (!holder || !holder->isVisible() || !holder->isEnabled()) return;
  QWidget* focus = holder->window()->focusWidget();
  // Focus returns only if it is still where disabling left it, or nowhere.
  if (!focus || focus == _keyboardParked) holder->setFocus(Qt::OtherFocusReason);
}

void PdvBusy::update() {
  for (const QPointer<QWidget>& c : _controls)
    if (c) c->setEnabled(!_busy);
  // Listeners run after the controls change, so they see the new state.
  for (const auto& listener : _listeners) listener(_busy);
}

QPushButton* busyButton(const QString& text, const char* name, const char* role, PdvBusy& busy, QObject* context,
                        std::function<void()> onClick) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  setPdvRole(button, role);
  busy.addControl(button);
  QObject::connect(button, &QPushButton::clicked, context, [onClick = std::move(onClick)] { onClick(); });
  return button;
}

// ---- the busy bar -----------------------------------------------------------------------

PdvBusyBar::PdvBusyBar(QWidget* parent) : QProgressBar(parent) {
  // An empty range is the indeterminate state that paintEvent draws itself.
  setRange(0, 0);
  setTextVisible(false);
}

void PdvBusyBar::paintEvent(QPaintEvent* event) {
  // With a real range the standard bar paints, and the frame timer stops.
  if (minimum() != 0 || maximum() != 0) {
    _frames.stop();
    QProgressBar::paintEvent(event);
    return;
  }
  // The next frame is asked for only by a frame painted: a bar out of sight asks nothing.
  if (!_frames.isActive()) _frames.start(1000 / kFramesPerSecond, this);
  const PdvPalette c = pdvColors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF whole = rect();
  // The radius is capped at 2 or half the height; a 3-pixel bar gets 1.5.
  const qreal radius = std::min<qreal>(2, whole.height() / 2);
  painter.setBrush(c.field);
  painter.drawRoundedRect(whole, radius, radius);
  // A quarter of the bar, a sixteenth of the way further each frame, coming in on the left
  // as it leaves on the right.
  const qreal segment = whole.width() / 4;
  const qreal span = whole.width() + segment;
  // For width 400: segment 100, span 500. Step 0 gives -100, just off the left edge; step 4 gives
  // 125-100=25; step 16 wraps to -100 again. That makes a cycle of 16 frames, about two seconds at
  // 8 frames a second.
  const qreal left = std::fmod(_step * span / 16, span) - segment;
  painter.setBrush(c.brand);
  // Intersecting clips the part of the segment outside the bar.
  painter.drawRoundedRect(QRectF(left, 0, segment, whole.height()).intersected(whole), radius, radius);
}

void PdvBusyBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() != _frames.timerId()) return QProgressBar::timerEvent(event);
  // Stopped at each tick and restarted only by the next paint, so an unpainted bar asks for no
  // more frames.
  _frames.stop();
  ++_step;
  update();
}

void PdvBusyBar::hideEvent(QHideEvent* event) {
  // Hiding stops the timer; the next paint starts it again.
  _frames.stop();
  QProgressBar::hideEvent(event);
}

}  // namespace velmora::ui
