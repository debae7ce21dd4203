#include "app/ui/pdv_scan_reads.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/ui/pdv_feedback.h"

namespace velmora::ui {

namespace {

// Held keys with none after them go on this long after the last: a little past the
// scanner's gap, so a read's keys queued behind a repaint are not split.
constexpr std::chrono::milliseconds kReleaseAfter{100};

const char* const kTakesCodes = "pdvTakesCodes";

int rulesOff = 0;

// A place that sells reads (pdvSellReads); a child of its scope.
class ReadSeller : public QObject {
 public:
  ReadSeller(QWidget* scope, std::function<void(const QString&)> onRead, std::function<bool(const QWidget*)> applies)
      : QObject(scope), onRead(std::move(onRead)), applies(std::move(applies)) {}
  QWidget* scope() const { return static_cast<QWidget*>(parent()); }
  bool takes(const QWidget* typedInto) const {
    if (applies) return applies(typedInto);
    return scope() == typedInto || scope()->isAncestorOf(typedInto);
  }

  std::function<void(const QString&)> onRead;
  std::function<bool(const QWidget*)> applies;
};

std::vector<QPointer<ReadSeller>>& sellers() {
  static std::vector<QPointer<ReadSeller>> list;
  return list;
}

int depth(const QWidget* w) {
  int d = 0;
  for (; w; w = w->parentWidget()) ++d;
  return d;
}

// The innermost place that sells a read typed into `typedInto`, if any.
ReadSeller* sellerFor(const QWidget* typedInto) {
  auto& list = sellers();
  std::erase_if(list, [](const QPointer<ReadSeller>& s) { return !s; });
  ReadSeller* best = nullptr;
  int bestDepth = -1;
  for (const QPointer<ReadSeller>& s : list) {
    if (!s->takes(typedInto)) continue;
    const int d = depth(s->scope());
    if (d > bestDepth) {
      best = s;
      bestDepth = d;
    }
  }
  return best;
}

// `w` is where Qt first delivers a key (the keyboard grabber, the open popup's focus, the
// window's focus widget, else the window), not a parent it goes up to.
bool firstDelivery(const QWidget* w) {
  if (const QWidget* grabber = QWidget::keyboardGrabber()) return w == grabber;
  if (const QWidget* popup = QApplication::activePopupWidget())
    return w == (popup->focusWidget() ? popup->focusWidget() : popup);
  const QWidget* window = w->window();
  const QWidget* focus = window->focusWidget();
  return w == (focus ? focus : window);
}

class ScanReads : public QObject {
 public:
  explicit ScanReads(QObject* parent) : QObject(parent) {
    _flush.setSingleShot(true);
    _flush.setInterval(kReleaseAfter);
    connect(&_flush, &QTimer::timeout, this, [this] { release(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || _releasing) return false;
    if (rulesOff > 0) {
      release();
      return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !firstDelivery(widget)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyRelease && _enterOfRead && pdvScanKey(*key) == PdvScanKey::Enter) {
      _enterOfRead = false;
      return true;
    }
    // A field that reads codes itself, and keys a program sends (no window system's time:
    // no device typed them), go as they are; keys held for elsewhere go first.
    if (pdvTakesCodesField(widget) || key->timestamp() == 0) {
      release();
      if (type == QEvent::KeyPress) _burst.interrupted();
      return false;
    }
    auto hold = [&] {
      _held.push_back({widget, std::unique_ptr<QEvent>(key->clone())});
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
        // The read's keys and its Enter reach nothing.
        _held.clear();
        _flush.stop();
        _enterOfRead = true;
        event->accept();
        sell(QString::fromStdString(read), widget);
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

 private:
  static void sell(const QString& read, const QWidget* typedInto) {
    ReadSeller* seller = sellerFor(typedInto);
    if (!seller) {
      pdvErrorSound();
      return;
    }
    const auto onRead = seller->onRead;  // the call may close the place
    if (onRead) onRead(read);
  }

  // The keys held, in order, sent on to where they were going.
  void release() {
    _flush.stop();
    if (_held.empty()) return;
    std::vector<Held> held = std::move(_held);
    _held.clear();
    QPointer<ScanReads> self(this);
    _releasing = true;
    for (Held& h : held) {
      if (h.to) QCoreApplication::sendEvent(h.to, h.key.get());
      if (!self) return;
    }
    _releasing = false;
  }

  struct Held {
    QPointer<QWidget> to;
    std::unique_ptr<QEvent> key;
  };
  PdvScanBurst _burst;
  std::vector<Held> _held;
  QTimer _flush;
  bool _releasing = false;
  bool _enterOfRead = false;
};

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

void pdvTakesCodes(QWidget* field) { field->setProperty(kTakesCodes, true); }

bool pdvTakesCodesField(const QWidget* field) { return field->property(kTakesCodes).toBool(); }

void pdvSellReads(QWidget* scope, std::function<void(const QString& read)> onRead,
                  std::function<bool(const QWidget* typedInto)> applies) {
  sellers().emplace_back(new ReadSeller(scope, std::move(onRead), std::move(applies)));
}

void installPdvScanReads(QApplication& app) { app.installEventFilter(new ScanReads(&app)); }

PdvScanReadsOffForTesting::PdvScanReadsOffForTesting() { ++rulesOff; }
PdvScanReadsOffForTesting::~PdvScanReadsOffForTesting() { --rulesOff; }

}  // namespace velmora::ui
