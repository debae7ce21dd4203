/*
 * Builds what every workspace page shares: the centred progress bar, hidden panel slots, the read
 * view that runs a read off the UI thread and swaps its outcome in, the page context's heading,
 * query, message and store-change routines, and the field prompt whose fields pass Enter along.
 * PdvReadView::load numbers each read so that only the newest outcome reaches display, which
 * deletes the old content and hands the keyboard back to the page when the old content held it. A
 * PdvQueryView reads once when built and again on every refreshChanged of its context; run raises
 * that counter after each stored change, so every read view built on the context reads again.
 */
#include "app/ui/pdv_page_routines.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_focus_return.h"

namespace velmora::ui {

QWidget* pdvQueryProgress() {
  auto* bar = new PdvBusyBar;
  bar->setObjectName("pdvQueryProgress");
  bar->setFixedSize(160, 3);
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 12, 0, 12);
  row->addWidget(bar, 0, Qt::AlignCenter);
  return holder;
}

QWidget* pdvPanelSlot(const QString& name) {
  auto* slot = new QWidget;
  slot->setObjectName(QStringLiteral("pdvSlot_") + name);
  auto* column = new QVBoxLayout(slot);
  column->setContentsMargins(0, 0, 0, 0);
  // Nothing shows (and no room is taken) until a panel is put in it.
  slot->hide();
  return slot;
}

PdvReadView::PdvReadView(PdvPageContext& context, QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
  setObjectName("pdvQueryView");
  _layout->setContentsMargins(0, 0, 0, 0);
  // reload is virtual, so the subclass's own read runs; the connection has this view as its
  // receiver, so it ends with the view.
  connect(&context, &PdvPageContext::refreshChanged, this, [this] { reload(); });
}

void PdvReadView::load(std::function<std::function<QWidget*()>()> read) {
  // Each load takes a new number, and both callbacks drop an outcome whose number is no longer the
  // current one. Example: loads 1 and 2 start, load 1 ends last; 1 differs from 2, so it shows
  // nothing.
  const int generation = ++_generation;
  _pending = true;
  // With keep-shown set, the progress bar replaces content only until the first read has finished;
  // later loads leave the last outcome on screen.
  if (!_keepShown || !_finishedOnce) display(pdvQueryProgress());
  runInBackground(
      this, std::move(read),
      [this, generation](std::function<QWidget*()> make) {
        if (generation != _generation) return;  // a newer read is under way
        _pending = false;
        _finishedOnce = true;
        // `make` runs here on the UI thread, so the content's widgets are created there; it may
        // give back the widget already shown, which display leaves in place.
        display(make());
      },
      [this, generation](const std::string& error) {
        if (generation != _generation) return;
        _pending = false;
        _finishedOnce = true;
        // Plain text keeps the store's error from being read as markup; mouse selection lets it be
        // copied.
        auto* text = new QLabel(_failurePrefix + QString::fromStdString(error));
        text->setObjectName("pdvQueryError");
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        setPdvRole(text, "error");
        display(text);
      });
}

void PdvReadView::display(QWidget* widget) {
  // Without this early return, content brought up to date in place would be removed and deleted
  // below.
  if (widget == _shown) return;  // the content shown, brought up to date in place
  // The control that holds the keyboard goes with what was shown: the keyboard goes to
  // the page's first control, not wherever Qt moves it (the top bar, once the window
  // comes back to the front).
  QWidget* focus = window()->focusWidget();
  // Taken before the old content is hidden, because hiding it moves the keyboard elsewhere.
  const bool focusGoes = _shown && focus && (focus == _shown || _shown->isAncestorOf(focus));
  if (_shown) {
    _layout->removeWidget(_shown);
    _shown->hide();
    // deleteLater waits for the event loop, so code still running inside the old content does not
    // find it deleted.
    _shown->deleteLater();
  }
  _shown = widget;
  _layout->addWidget(widget);
  if (focusGoes)
    if (PdvFocusScope* page = pdvPageAround(this)) page->enter();
}

PdvQueryView::PdvQueryView(PdvPageContext& context, std::function<std::vector<Json>()> read,
                           std::function<QWidget*(const std::vector<Json>&)> build, QWidget* parent)
    : PdvReadView(context, parent), _read(std::move(read)), _build(std::move(build)) {
  // The first read starts here; later ones come from the refresh signal.
  reload();
}

void PdvQueryView::reload() {
  // The read and build functions are copied in, so the background work touches no member of the
  // view. `read` runs off the UI thread, while `build` is wrapped for later so its widgets are
  // made on the UI thread.
  load([read = _read, build = _build]() -> std::function<QWidget*()> {
    return [build, rows = read()] { return build(rows); };
  });
}

namespace {

// Takes Enter from one field of a chain: the next field, or the submit button.
class EnterMovesOn : public QObject {
 public:
  EnterMovesOn(QObject* parent, QWidget* next, QPushButton* submit) : QObject(parent), _next(next), _submit(submit) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Only Enter without modifiers (the keypad flag aside) is taken; Ctrl+Enter or Shift+Enter
    // passes on to the field.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
      return false;
    if (_next) {
      _next->setFocus(Qt::TabFocusReason);
    } else if (_submit && _submit->isEnabled()) {
      _submit->click();
    }
    // The key is consumed even when the submit button is disabled, so the dialog's default button
    // never gets it.
    return true;
  }

 private:
  // QPointer turns a deleted field or button into null instead of a dangling pointer.
  QPointer<QWidget> _next;
  QPointer<QPushButton> _submit;
};

}  // namespace

void chainPdvFields(const std::vector<QLineEdit*>& fields, QPushButton* submit) {
  for (size_t i = 0; i < fields.size(); ++i) {
    // The last field gets no next field, so its Enter presses `submit`.
    QWidget* next = i + 1 < fields.size() ? fields[i + 1] : nullptr;
    // The filter is parented to its field and goes with it.
    fields[i]->installEventFilter(new EnterMovesOn(fields[i], next, submit));
  }
}

QWidget* PdvPageContext::heading(const QString& title, QWidget* extra, std::function<void()> action) {
  auto* row = new QWidget;
  row->setObjectName("pdvHeading");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(0);
  auto* label = new QLabel(title);
  label->setObjectName("pdvHeadingTitle");
  label->setFont(pdvFont(22, 700));
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  if (extra) {
    layout->addWidget(extra);
    layout->addSpacing(10);
  }
  if (action) {
    auto* create = new QPushButton(QStringLiteral("Novo"));
    create->setObjectName("pdvHeadingNew");
    setPdvRole(create, "outlined");
    create->setCursor(Qt::PointingHandCursor);
    connect(create, &QPushButton::clicked, row, [action = std::move(action)] { action(); });
    layout->addWidget(create);
  }
  return row;
}

QWidget* PdvPageContext::query(std::function<std::vector<Json>()> read,
                                  std::function<QWidget*(const std::vector<Json>&)> build) {
  return new PdvQueryView(*this, std::move(read), std::move(build));
}

void PdvPageContext::setMessage(const QString& message) {
  // An unchanged message emits nothing.
  if (message == _message) return;
  _message = message;
  Q_EMIT messageChanged(_message);
}

void PdvPageContext::raiseRefresh() {
  ++_refreshCounter;
  Q_EMIT refreshChanged(_refreshCounter);
}

void PdvPageContext::run(std::function<void()> action, std::function<void()> afterStored) {
  runForOperator(
      this, std::move(action),
      [this, afterStored = std::move(afterStored)] {
        if (afterStored) afterStored();
        // Set directly rather than through setMessage, so messageChanged fires even when the
        // previous change showed the same text.
        _message = QStringLiteral("Operação salva no banco local.");
        ++_refreshCounter;
        Q_EMIT messageChanged(_message);
        Q_EMIT refreshChanged(_refreshCounter);
      },
      [this](const std::string& error) { setMessage(QStringLiteral("Erro: ") + QString::fromStdString(error)); });
}

QDialog* promptFields(QWidget* context, const QString& title, const QStringList& labels, const QStringList& initial,
                      std::function<void(std::optional<QStringList>)> done) {
  const auto [dialog, column, titleLabel] = pdvDialogFrame(
      context, {.objectName = "pdvPromptFields", .title = title, .minimumWidth = 400, .spacing = 10, .wrapTitle = false});
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget;
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(0, 0, 0, 0);
  std::vector<PdvField*> made;
  for (int i = 0; i < labels.size(); ++i) {
    // Any casing of "senha" masks the field, e.g. "Nova Senha".
    const bool masked = labels[i].toLower().contains(QStringLiteral("senha"));
    PdvField* f = field(labels[i], masked);
    if (masked) f->edit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    pdvStartWith(f->edit(), i < initial.size() ? initial[i] : QString());
    fields->addWidget(f);
    made.push_back(f);
  }
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  auto* save = new QPushButton(QStringLiteral("Salvar"));
  setPdvRole(save, "filled");
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  std::vector<QLineEdit*> edits;
  for (PdvField* f : made) edits.push_back(f->edit());
  chainPdvFields(edits, save);
  // Shared by the save handler and the finished handler; it stays empty on Cancelar or closing, so
  // `done` then gets no value.
  auto result = std::make_shared<std::optional<QStringList>>();
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, [dialog, made, result] {
    QStringList values;
    for (PdvField* f : made) values << f->text().trimmed();
    *result = values;
    dialog->accept();
  });
  // With `context` as receiver, `done` no longer runs once `context` is destroyed.
  if (done) QObject::connect(dialog, &QDialog::finished, context, [done, result](int) { done(*result); });
  dialog->adjustSize();
  // The height is capped at 620: a hint of 300 gives 320, one of 700 gives 620, and the scroll
  // area holds the rest of the fields.
  dialog->resize(dialog->width(), std::min(dialog->sizeHint().height() + 20, 620));
  dialog->open();
  // Focus is given after open, so the first field takes the keyboard.
  if (!made.empty()) made.front()->edit()->setFocus();
  return dialog;
}

}  // namespace velmora::ui
