#include "app/ui/pdv_dialog_reads.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>

#include <cstdint>
#include <string>
#include <utility>

#include "app/common/clock.h"

namespace velmora::ui {

namespace {

// Held keys with none after them go on this long after the last: a little past the
// scanner's gap, so a read's keys queued behind a repaint are not split.
constexpr std::chrono::milliseconds kReleaseAfter{100};

}  // namespace

PdvScanKey pdvScanKey(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return PdvScanKey::Enter;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
      return PdvScanKey::Modifier;
    default:
      break;
  }
  const QString text = key.text();
  if (!(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !text.isEmpty() &&
      text.front().isPrint())
    return PdvScanKey::Text;
  return PdvScanKey::Other;
}

PdvScanBurst::Ms pdvKeyTime(const QKeyEvent& key, const Clock& clock) {
  if (key.timestamp() != 0) return PdvScanBurst::Ms(static_cast<int64_t>(key.timestamp()));
  return std::chrono::duration_cast<PdvScanBurst::Ms>(clock.steadyNow().time_since_epoch());
}

PdvDialogReads::PdvDialogReads(QDialog* dialog, std::function<void(const QString& read)> onRead)
    : QObject(dialog), _dialog(dialog), _onRead(std::move(onRead)) {
  _flush.setSingleShot(true);
  _flush.setInterval(kReleaseAfter);
  connect(&_flush, &QTimer::timeout, this, [this] { release(); });
  qApp->installEventFilter(this);
}

PdvDialogReads::~PdvDialogReads() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool PdvDialogReads::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || _releasing) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != _dialog) return false;
  // Only the key as first delivered (to the dialog's focus widget, else the dialog), not
  // on its way up to the parents.
  QWidget* focus = QApplication::focusWidget();
  if (widget != (focus && focus->window() == _dialog ? focus : _dialog)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  auto hold = [&] {
    _held.push_back({watched, std::unique_ptr<QEvent>(key->clone())});
    event->accept();
    return true;
  };
  if (type == QEvent::KeyRelease) return !_held.empty() && hold();

  static const SystemClock steady{};
  const PdvScanBurst::Ms at = pdvKeyTime(*key, steady);
  switch (pdvScanKey(*key)) {
    case PdvScanKey::Enter: {
      const std::string read = _burst.entered(at);
      if (read.empty()) break;
      // The read's keys and its Enter go nowhere.
      _held.clear();
      _flush.stop();
      event->accept();
      const auto onRead = _onRead;  // the call may close the dialog
      if (onRead) onRead(QString::fromStdString(read));
      return true;
    }
    case PdvScanKey::Modifier:
      if (!_held.empty()) return hold();
      return false;
    case PdvScanKey::Text:
      // Keys held so far that this one does not continue are no read's beginning.
      if (!_burst.continues(at)) release();
      _burst.typed(key->text().toStdString(), at);
      _flush.start();
      return hold();
    case PdvScanKey::Other:
      _burst.interrupted();
      break;
  }
  release();
  return false;
}

void PdvDialogReads::release() {
  _flush.stop();
  if (_held.empty()) return;
  std::vector<Held> held = std::move(_held);
  _held.clear();
  QPointer<PdvDialogReads> self(this);
  _releasing = true;
  for (Held& h : held) {
    if (h.to) QCoreApplication::sendEvent(h.to, h.key.get());
    if (!self) return;
  }
  _releasing = false;
}

}  // namespace velmora::ui
