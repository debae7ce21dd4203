/*
 * Shows the NF-e model 55 documents of the local store as a list of cards, with a search field and
 * a state filter, and runs each card's actions. The ReadView reads the rows, first a short part of
 * the newest cards and then the whole list. shownList hands each read to the shared model and
 * reuses the list area after a part. Card clicks and the keyboard menu go through buttons and act.
 * act wraps each action in perform, which allows one action at a time through _actions, shows any
 * failure, then ends the busy state and reloads.
 */
#include "app/nfe55/pdv_nfe55_documents_page.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <utility>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_danfe.h"
#include "app/nfe55/pdv_nfe55_document_card_delegate.h"
#include "app/nfe55/pdv_nfe55_documents_model.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_port.h"
#include "app/store/local_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_scan_reads.h"
#include "contract/text.h"

namespace velmora {

using namespace ui;
using Action = PdvNfe55DocumentsPage::Action;
using nfe55_documents::answerOf;
using nfe55_documents::Nfe55Answer;
using nfe55_documents::statusLabel;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The record of a row for the issue service's consult and resume.
Json recordOf(const Nfe55DocumentCard& card) {
  return Json{{"empresa_cnpj", card.companyCnpj}, {"origem", card.origin}, {"orcamento_id", card.quoteId}};
}

// The cards: a click on a button runs it; Enter or Space on a card opens its actions.
class CardList : public QListView {
 public:
  // The delegate paints from the page and the model, so button states follow the page's busy state
  // without any model change.
  CardList(PdvNfe55DocumentsPage* page, PdvNfe55DocumentsModel* model) : _page(page), _model(model) {
    setObjectName("pdvNfe55DocumentList");
    setModel(model);
    _delegate = PdvNfe55DocumentCardDelegate::make(page, model, this);
    setItemDelegate(_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    // A batched layout of 40 items at a time lets a long list appear before every card is laid
    // out.
    setLayoutMode(QListView::Batched);
    setBatchSize(40);
    // There is no selection or editing; a card reacts only through its own buttons.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Notas fiscais NF-e 55"));
  }

  // button is a position in this card's buttons, taken from the delegate's hit test or the menu's
  // order. A negative value or a disabled button does nothing.
  void press(const QModelIndex& index, int button) {
    const Nfe55DocumentCard* card = _model->at(index.row());
    if (!card) return;
    const auto buttons = _page->buttons(*card);
    if (button < 0 || button >= static_cast<int>(buttons.size()) || !buttons[button].enabled) return;
    const Nfe55DocumentCard copy = *card;  // the rows may be replaced by the action's reload
    _page->act(copy, buttons[button].action);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QModelIndex index = indexAt(e->position().toPoint());
    // A left release on a card makes it current, so Enter later targets it, and runs any button
    // under the pointer. Other releases get the default handling.
    if (e->button() == Qt::LeftButton && index.isValid()) {
      setCurrentIndex(index);
      press(index, _delegate->buttonAt(index, e->position().toPoint()));
      return;
    }
    QListView::mouseReleaseEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
      const QModelIndex index = currentIndex();
      const Nfe55DocumentCard* card = _model->at(index.row());
      if (!card) return;
      // The menu deletes itself on close, and as a child of the list it also goes when the list is
      // replaced.
      auto* menu = new QMenu(this);
      menu->setObjectName("pdvNfe55CardMenu");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      const auto buttons = _page->buttons(*card);
      for (size_t i = 0; i < buttons.size(); ++i) {
        QAction* a = menu->addAction(buttons[i].text);
        a->setEnabled(buttons[i].enabled);
        // The index is persistent, so a menu choice made after a reload, whose reset invalidates
        // it, does nothing.
        const QPersistentModelIndex at(index);
        connect(a, &QAction::triggered, this, [this, at, i] {
          if (at.isValid()) press(at, static_cast<int>(i));
        });
      }
      const QRect cell = visualRect(index);
      // Opens at the card's centre, or at the viewport's corner when the card has no rectangle.
      menu->popup(viewport()->mapToGlobal(cell.isValid() ? cell.center() : QPoint()));
      // Highlights the first enabled entry, so a second Enter runs it at once.
      for (QAction* a : menu->actions())
        if (a->isEnabled()) {
          menu->setActiveAction(a);
          break;
        }
      return;
    }
    QListView::keyPressEvent(e);
  }

 private:
  PdvNfe55DocumentsPage* _page;
  PdvNfe55DocumentsModel* _model;
  PdvNfe55DocumentCardDelegate* _delegate;
};

}  // namespace

// ---- the read ----

class PdvNfe55DocumentsPage::ReadView : public PdvReadView {
 public:
  ReadView(PdvPageContext& context, PdvNfe55DocumentsPage* page) : PdvReadView(context, page), _page(page) {
    setObjectName("pdvNfe55DocumentsRead");
    setKeepShownWhileLoading(true);
  }

  void reload() override {
    PdvNfe55DocumentsPage* page = _page;
    // A hidden page does not read; showEvent calls reload on first show.
    if (!page->isVisible()) return;
    // _loading greys the card buttons and shows the bar until shownList ends the read.
    page->_loading = true;
    page->_loadError.clear();
    page->updateBusy();
    // With no list shown yet, the newest cards come first and the whole list after them.
    read(page->_list ? std::nullopt : std::optional<size_t>(kFirstCards));
  }

 private:
  // The cards of the first part of the page's first read: more than a tall screen shows.
  static constexpr size_t kFirstCards = 60;

  // first is how many of the newest cards to read, or nullopt for all. The outer lambda reads the
  // rows and returns a second lambda that builds the widget. The QPointers cover a page or view
  // that is gone by the time either runs.
  void read(std::optional<size_t> first) {
    LocalStore* store = &_page->_services.store();
    QPointer<PdvNfe55DocumentsPage> self(_page);
    QPointer<ReadView> view(this);
    load([store, self, view, first]() -> std::function<QWidget*()> {
      std::shared_ptr<const Nfe55DocumentRows> rows;
      std::string error;
      try {
        PdvNfe55IssueService service(*store);
        rows = std::make_shared<const Nfe55DocumentRows>(nfe55_documents::load(service, store->clock().now(), first));
      } catch (...) {
        // A failed read leaves rows null and carries the error text, and shownList then keeps the
        // rows shown before.
        error = errorText(std::current_exception());
      }
      // A part that holds fewer cards than asked for is the whole list.
      const bool part = first && rows && rows->size() >= *first;
      return [self, view, rows, error, part]() -> QWidget* {
        // When the page is gone, an empty widget is returned and nothing else is done.
        if (!self) return new QWidget;
        QWidget* shown = self->shownList(rows, error, part);
        // The rest is read once this part is on screen.
        if (part)
          QTimer::singleShot(0, view, [view] {
            if (view) view->read(std::nullopt);
          });
        return shown;
      };
    });
  }

  PdvNfe55DocumentsPage* _page;
};

// ---- the page ----

PdvNfe55DocumentsPage::PdvNfe55DocumentsPage(PdvPageContext& context, AppServices& services,
                                             PdvNfe55EntryPoints points, std::string operatorId, bool mayCancel,
                                             QWidget* parent)
    : QWidget(parent),
      _context(context),
      _services(services),
      _points(std::move(points)),
      _operator(std::move(operatorId)),
      _mayCancel(mayCancel),
      _mayEmit(context.can("fiscal.emit")) {
  setObjectName("pdvNfe55DocumentsPage");
  // _actions allows one action at a time: perform begins it, and the done callback ends it.
  _actions = new PdvBusy(this);
  _model = new PdvNfe55DocumentsModel(this);
  build();
  // Any start or end of an action updates the refresh button, the bar and the card buttons.
  _actions->onChange([this](bool) { updateBusy(); });
  updateBusy();
}

PdvNfe55DocumentsPage::~PdvNfe55DocumentsPage() = default;

// A read in flight and a running action each make the page busy, and either one greys the action
// buttons.
bool PdvNfe55DocumentsPage::busy() const { return _loading || _actions->busy(); }

void PdvNfe55DocumentsPage::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  _refresh = new QToolButton;
  _refresh->setObjectName("pdvNfe55DocumentsRefresh");
  _refresh->setIcon(pdvRegisterIcon(PdvRegisterIcon::Refresh, pdvColors().text, 22));
  _refresh->setIconSize(QSize(22, 22));
  _refresh->setToolTip(QStringLiteral("Atualizar NF-e"));
  _refresh->setAccessibleName(QStringLiteral("Atualizar NF-e"));
  connect(_refresh, &QToolButton::clicked, this, [this] { reload(); });
  column->addWidget(_context.heading(QStringLiteral("Notas fiscais NF-e modelo 55"), _refresh));

  _progress = new PdvBusyBar;
  _progress->setObjectName("pdvNfe55DocumentsProgress");
  _progress->setMaximumHeight(4);
  column->addWidget(_progress);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(10);
  _search = new QLineEdit;
  ui::pdvTakesCodes(_search);
  _search->setObjectName("pdvNfe55DocumentsSearch");
  _search->setFixedWidth(320);
  _search->setPlaceholderText(QStringLiteral("Numero, destinatario ou chave"));
  _search->setAccessibleName(QStringLiteral("Numero, destinatario ou chave"));
  _search->addAction(pdvRegisterIcon(PdvRegisterIcon::Search, pdvColors().mutedText, 18), QLineEdit::LeadingPosition);
  _search->setClearButtonEnabled(true);
  // Every edit refilters at once. setSearch also serves to set the text from code.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text); });
  bar->addWidget(_search);
  _filter = new QComboBox;
  _filter->setObjectName("pdvNfe55DocumentsFilter");
  for (const auto& f : nfe55_documents::kStateFilters)
    _filter->addItem(QString::fromUtf8(f.shown), QString::fromUtf8(f.value.data(), qsizetype(f.value.size())));
  connect(_filter, &QComboBox::currentIndexChanged, this,
          [this](int index) { setStateFilter(_filter->itemData(index).toString().toStdString()); });
  bar->addWidget(_filter);
  bar->addStretch(1);
  column->addLayout(bar);

  _error = new QLabel;
  _error->setObjectName("pdvNfe55DocumentsError");
  _error->setWordWrap(true);
  _error->setTextFormat(Qt::PlainText);
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setPdvRole(_error, "error");
  _error->hide();
  column->addWidget(_error);

  _read = new ReadView(_context, this);
  column->addWidget(_read, 1);
}

void PdvNfe55DocumentsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show focuses the search and reads. Later shows keep the list as it was, and the
  // refresh button reloads it.
  if (_shownOnce) return;
  _shownOnce = true;
  _search->setFocus(Qt::OtherFocusReason);  // the search is what the operator fills first
  reload();
}

void PdvNfe55DocumentsPage::reload() { _read->reload(); }

void PdvNfe55DocumentsPage::setStateFilter(const std::string& value) {
  _state = value;
  const int at = _filter->findData(q(value));
  // The combo moves only when the value differs, so the currentIndexChanged this emits comes back
  // here once and then stops.
  if (at >= 0 && at != _filter->currentIndex()) _filter->setCurrentIndex(at);
  _model->setFilter(_state, _search->text().toStdString());
  // _empty exists only once a list area has been built.
  if (_empty) _empty->setVisible(noneShown());
}

void PdvNfe55DocumentsPage::setSearch(const QString& text) {
  if (_search->text() != text) _search->setText(text);  // comes back here through textChanged
  // The text set from code comes back through textChanged, so the model gets the same filter
  // twice, and the second pass resets nothing because the rows are the same.
  _model->setFilter(_state, text.toStdString());
  if (_empty) _empty->setVisible(noneShown());
}

QWidget* PdvNfe55DocumentsPage::shownList(std::shared_ptr<const Nfe55DocumentRows> rows, std::string error,
                                          bool part) {
  // The whole list after its first cards goes into the list that shows them: no new view
  // to make, style and lay out.
  QWidget* shownArea = _part && _list ? _list->parentWidget() : nullptr;
  // A first part leaves the page loading: its buttons stay greyed until the whole list is in.
  _loading = part;
  _part = part;
  // _loads counts only complete reads, never a first part.
  if (!part) ++_loads;
  if (rows) {
    _model->setRows(std::move(rows));
  } else {
    _loadError = q(error);  // the rows shown before stay
  }
  updateBusy();
  if (shownArea && _empty) {
    _empty->setVisible(noneShown());
    // The empty label takes the stretch only while it is shown, so otherwise the list fills the
    // area.
    static_cast<QVBoxLayout*>(shownArea->layout())->setStretchFactor(_empty, noneShown() ? 1 : 0);
    return shownArea;
  }
  // A reload replaces the list widget, so focus held by the old list moves to the new one.
  const bool hadFocus = _list && _list->hasFocus();
  auto* area = new QWidget;
  area->setObjectName("pdvNfe55DocumentsArea");
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  auto* list = new CardList(this, _model);
  _list = list;
  // Clears the pointer only if it still names this list, since a newer list may already be in
  // _list.
  connect(list, &QObject::destroyed, this, [this, list] {
    if (_list == list) _list = nullptr;
  });
  column->addWidget(list, 1);
  // Made inside the area: shown before it has a parent, it would open as a window of its
  // own and take the activation from the workspace.
  auto* empty = new QLabel(QStringLiteral("Nenhuma NF-e 55 neste filtro."), area);
  empty->setObjectName("pdvNfe55DocumentsEmpty");
  empty->setAlignment(Qt::AlignCenter);
  setPdvRole(empty, "muted");
  empty->setVisible(noneShown());
  _empty = empty;
  connect(empty, &QObject::destroyed, this, [this, empty] {
    if (_empty == empty) _empty = nullptr;
  });
  column->addWidget(empty, noneShown() ? 1 : 0);
  if (hadFocus) list->setFocus();
  return area;
}

// A part never counts as empty, so the empty label does not flash while the rest is still being
// read.
bool PdvNfe55DocumentsPage::noneShown() const { return !_part && _model->rowCount() == 0; }

void PdvNfe55DocumentsPage::updateBusy() {
  const bool b = busy();
  _refresh->setEnabled(!b);
  _progress->setVisible(b);
  // The error label shows the last read's failure, which reload clears before each read.
  _error->setText(_loadError);
  _error->setVisible(!_loadError.isEmpty());
  // The buttons' state is painted from the page: a repaint, never a new layout of the cards.
  if (_list) _list->viewport()->update();
}

namespace {
// One bit per Action value, so Action must stay below 32 values.
constexpr unsigned bit(Action a) { return 1u << static_cast<unsigned>(a); }
}  // namespace

unsigned PdvNfe55DocumentsPage::actionsOf(const Nfe55DocumentCard& c) const {
  // These four are offered on every card; whether each is enabled is decided in buttons.
  unsigned set = bit(Action::Reprint) | bit(Action::Whatsapp) | bit(Action::CopyKey) | bit(Action::Consult);
  if (c.billable) set |= bit(Action::Billing);
  // Cancel needs both the operator's permission and a state that mayCancel accepts.
  if (_mayCancel && c.state && velmora::mayCancel(*c.state)) set |= bit(Action::Cancel);
  // An issue that stopped before its transmission is taken up again, never transmitted twice.
  if (_mayEmit && c.resumable) set |= bit(Action::Resume);
  return set;
}

std::vector<PdvNfe55DocumentsPage::CardButton> PdvNfe55DocumentsPage::buttons(const Nfe55DocumentCard& c) const {
  // Being busy greys every button except "Copiar chave", which needs only a 44-character key.
  const bool idle = !busy();
  const bool printable = c.state && mayPrint(*c.state);
  // An access key counts only at exactly 44 characters; any other length disables copy and
  // consult.
  const bool hasKey = c.accessKey.size() == 44;
  const unsigned set = actionsOf(c);
  std::vector<CardButton> out;
  // This order defines the index that press, the delegate and the key menu use. Billing, Cancel
  // and Resume appear only when actionsOf grants them.
  if (set & bit(Action::Billing)) out.push_back({Action::Billing, QStringLiteral("Gerar boletos"), idle});
  out.push_back({Action::Reprint, QStringLiteral("Reimprimir DANFE"), idle && printable});
  out.push_back({Action::Whatsapp, QStringLiteral("WhatsApp"), idle && printable});
  out.push_back({Action::CopyKey, QStringLiteral("Copiar chave"), hasKey});
  out.push_back({Action::Consult, QStringLiteral("Consultar SEFAZ"), idle && hasKey});
  if (set & bit(Action::Cancel)) out.push_back({Action::Cancel, QStringLiteral("Cancelar NF-e"), idle});
  if (set & bit(Action::Resume)) out.push_back({Action::Resume, QString::fromUtf8("Retomar emissão"), idle});
  return out;
}

void PdvNfe55DocumentsPage::act(const Nfe55DocumentCard& card, Action action) {
  switch (action) {
    case Action::CopyKey:
      // Copying is instant, so it takes no busy state and does not reload.
      copyKey(card);
      return;
    case Action::Billing:
      // Every other action goes through perform with its own copy of the card, because the list's
      // rows may be replaced before the action ends.
      perform([this, card](Done done) {
        PdvNfe55Billing::open(this, _services, _points, card.accessKey, _operator,
                              [done](std::string failure) { done(failure); });
      });
      return;
    case Action::Reprint:
      perform([this, card](Done done) { reprint(card, std::move(done)); });
      return;
    case Action::Whatsapp:
      perform([this, card](Done done) { whatsapp(card, std::move(done)); });
      return;
    case Action::Consult:
      perform([this, card](Done done) { consult(card, std::move(done)); });
      return;
    case Action::Cancel:
      perform([this, card](Done done) { cancel(card, std::move(done)); });
      return;
    case Action::Resume:
      perform([this, card](Done done) { resume(card, std::move(done)); });
      return;
  }
}

void PdvNfe55DocumentsPage::perform(std::function<void(Done)> action) {
  // A second action while one runs, or during a read, is dropped.
  if (busy() || !_actions->begin()) return;
  QPointer<PdvNfe55DocumentsPage> self(this);
  // ended makes done count only once: later calls, and calls after the page is gone, do nothing.
  auto ended = std::make_shared<bool>(false);
  action([self, ended](const std::string& failure) {
    if (!self || *ended) return;
    *ended = true;
    auto finish = [self] {
      if (!self) return;
      self->_actions->end();
      // Every action ends with a reload of the list, whether it succeeded or failed.
      self->reload();
    };
    if (failure.empty()) {
      finish();
      return;
    }
    // On failure, the busy state lasts until the message closes, and only then does the list
    // reload.
    self->message(QStringLiteral("Operacao nao concluida: ") + q(failure), finish);
  });
}

void PdvNfe55DocumentsPage::message(const QString& text, std::function<void()> closed) {
  // On a hidden page there is no dialog and the caller continues at once.
  if (!isVisible()) {
    if (closed) closed();
    return;
  }
  const PdvDialogFrame frame =
      pdvDialogFrame(this, {.objectName = "pdvNfe55Message", .title = QStringLiteral("NF-e modelo 55"),
                            .minimumWidth = 320, .maximumWidth = 528});
  auto* label = new QLabel(text);
  label->setObjectName("pdvNfe55MessageText");
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMaximumWidth(480);
  frame.column->addWidget(label);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("Entendi"));
  ok->setObjectName("pdvNfe55MessageClose");
  setPdvRole(ok, "filled");
  ok->setDefault(true);
  row->addWidget(ok);
  frame.column->addLayout(row);
  connect(ok, &QPushButton::clicked, frame.dialog, &QDialog::accept);
  // The caller waits for the dialog's end, however it closes.
  auto once = std::make_shared<std::function<void()>>(std::move(closed));
  connect(frame.dialog, &QDialog::finished, this, [once] {
    // exchange clears the callback before calling it, so it runs at most once.
    if (*once) std::exchange(*once, nullptr)();
  });
  frame.dialog->open();
  ok->setFocus();
}

void PdvNfe55DocumentsPage::consult(const Nfe55DocumentCard& card, Done done) {
  AppServices* services = &_services;
  const Json record = recordOf(card);
  const std::string op = _operator;
  QPointer<PdvNfe55DocumentsPage> self(this);
  runInBackground(
      this, [services, record, op] { return answerOf(PdvNfe55IssueService(*services).consult(record, op)); },
      [self, done](Nfe55Answer answer) {
        if (!self) return;
        // done runs only when the message closes, so the busy state covers the dialog.
        self->message(QStringLiteral("Consulta SEFAZ: ") + q(answer.label) + QStringLiteral("\nCodigo: ") +
                          q(answer.cstat) + QStringLiteral("\nMotivo: ") + q(answer.message) +
                          QStringLiteral("\nChave: ") + q(answer.accessKey),
                      [done] { done(""); });
      },
      [done](const std::string& error) { done(error); });
}

void PdvNfe55DocumentsPage::cancel(const Nfe55DocumentCard& card, Done done) {
  // These checks repeat the rules of actionsOf at the moment the action runs.
  if (!_mayCancel) return done("Operador sem permissao fiscal.");
  if (!(card.state && velmora::mayCancel(*card.state))) return done("Somente uma NF-e autorizada pode ser cancelada.");
  // On a hidden page nothing is sent, and done ends the action as a success.
  if (!isVisible()) return done("");
  const PdvDialogFrame frame =
      pdvDialogFrame(this, {.objectName = "pdvNfe55CancelDialog", .title = QStringLiteral("Cancelar NF-e 55 na SEFAZ"),
                            .minimumWidth = 380, .maximumWidth = 560});
  auto label = [&](const QString& text, const char* name, bool selectable = false) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    frame.column->addWidget(l);
    return l;
  };
  label(QString::fromUtf8("NF-e nº ") + q(card.numero) + QStringLiteral(" | Serie ") + q(card.serie),
        "pdvNfe55CancelNumber");
  label(QStringLiteral("Chave: ") + q(card.accessKey), "pdjIyv43QqmytbYfx", true);
  label(QStringLiteral("O cancelamento sera enviado como evento fiscal real. Nao apaga a nota, nao recria o orcamento e "
                       "nao estorna estoque automaticamente. Confira o prazo legal."),
        "pdvNfe55CancelWarning");
  label(QStringLiteral("Justificativa (15 a 255 caracteres)"), "pdvNfe55CancelReasonLabel");
  auto* reason = new QPlainTextEdit;
  reason->setObjectName("pdvNfe55CancelReason");
  reason->setAccessibleName(QStringLiteral("Justificativa (15 a 255 caracteres)"));
  reason->setTabChangesFocus(true);
  reason->setFixedHeight(QFontMetrics(reason->font()).lineSpacing() * 3 + 18);
  // At most 255 characters are taken.
  connect(reason, &QPlainTextEdit::textChanged, reason, [reason] {
    const QString t = reason->toPlainText();
    if (t.toUcs4().size() <= 255) return;
    const QList<uint> kept = t.toUcs4().mid(0, 255);
    reason->setPlainText(QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.data()), kept.size()));
    reason->moveCursor(QTextCursor::End);
  });
  frame.column->addWidget(reason);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("pdvNfe55CancelBack");
  setPdvRole(back, "text");
  auto* send = new QPushButton(QStringLiteral("Solicitar cancelamento SEFAZ"));
  send->setObjectName("pdvNfe55CancelSend");
  setPdvRole(send, "filled");
  row->addWidget(back);
  row->addWidget(send);
  frame.column->addLayout(row);

  // answered stays empty unless the send button was pressed, so Escape and "Voltar" both mean
  // nothing is sent.
  auto answered = std::make_shared<std::optional<std::string>>();
  connect(back, &QPushButton::clicked, frame.dialog, &QDialog::reject);
  connect(send, &QPushButton::clicked, frame.dialog, [dialog = frame.dialog, reason, answered] {
    *answered = contract::text::trim(reason->toPlainText().toStdString());
    dialog->accept();
  });
  AppServices* services = &_services;
  const std::string key = card.accessKey, op = _operator;
  QPointer<PdvNfe55DocumentsPage> self(this);
  connect(frame.dialog, &QDialog::finished, this, [self, answered, done, services, key, op] {
    if (!self) return;
    if (!*answered) return done("");  // "Voltar": nothing sent, the list still reloads
    const std::string justification = **answered;
    // The trimmed text is measured with charCount. For example, 14 characters after trimming
    // returns the error and sends nothing.
    const int length = contract::text::charCount(justification);
    if (length < 15 || length > 255) return done("Informe justificativa de 15 a 255 caracteres.");
    runInBackground(
        self.data(),
        [services, key, justification, op] {
          return answerOf(PdvNfe55IssueService(*services).cancel(key, justification, op));
        },
        [self, done](Nfe55Answer answer) {
          if (!self) return;
          // Only a Cancelada state in the answer counts as confirmed; any other state tells the
          // operator to consult the same key.
          const QString head = answer.state == Nfe55LedgerState::Cancelada
                                   ? QStringLiteral("CANCELAMENTO CONFIRMADO PELA SEFAZ.")
                                   : QStringLiteral("Cancelamento ainda NAO confirmado; consulte a mesma chave.");
          self->message(
              head + QStringLiteral("\nCodigo: ") + q(answer.cstat) + QStringLiteral("\nMotivo: ") + q(answer.message),
              [done] { done(""); });
        },
        [done](const std::string& error) { done(error); });
  });
  // open returns at once; the rest happens in the finished handler above.
  frame.dialog->open();
  reason->setFocus();
}

void PdvNfe55DocumentsPage::reprint(const Nfe55DocumentCard& card, Done done) {
  // printPorts may be empty or may return null, and either case ends with the unavailable message.
  std::shared_ptr<PdvPrintPort> port = _services.printPorts() ? _services.printPorts()(this) : nullptr;
  if (!port) return done("Impressão indisponível neste computador.");
  LocalStore* store = &_services.store();
  const std::string key = card.accessKey;
  printInBackground(
      this, port,
      [store, key](PdvPrintPort&) {
        // The ledger row is read again by key, so a state that changed since the load still blocks
        // the DANFE.
        const Json row = PdvNfe55IssueService(*store).lookupByKey(key);
        const std::optional<Nfe55LedgerState> state = nfe55_ledger::stateOf(row);
        if (!(state && mayPrint(*state))) throwState("Somente nota autorizada permite DANFE fiscal.");
        return PdvNfe55Danfe(*store).job(row);
      },
      [done](bool) { done(""); }, [done](const std::string& error) { done(error); });
}

void PdvNfe55DocumentsPage::whatsapp(const Nfe55DocumentCard& card, Done done) {
  LocalStore* store = &_services.store();
  const std::string key = card.accessKey;
  QPointer<PdvNfe55DocumentsPage> self(this);
  runInBackground(
      this,
      [store, key] {
        Json row = PdvNfe55IssueService(*store).lookupByKey(key);
        const std::optional<Nfe55LedgerState> state = nfe55_ledger::stateOf(row);
        // As with reprint, the row is read again by key, and a state that mayPrint rejects ends
        // the action with this message.
        if (!(state && mayPrint(*state))) throwState("Compartilhe o status do cancelamento, nao DANFE autorizada.");
        return row;
      },
      [self, store, done](Json row) {
        // When the page is gone or hidden, the share is skipped and the action ends as a success.
        if (!self || !self->isVisible()) return done("");
        const std::string key = jsonFieldText(row, "access_key");
        // The PDF is generated by the callback given here, from the row read above.
        PdvWhatsappService::sharePdf(
            self, self->_services, [store, row] { return PdvNfe55Danfe(*store).generate(row); },
            "NF-e autorizada | Serie " + jsonFieldText(row, "serie") + " | Numero " + jsonFieldText(row, "numero") +
                " | Chave " + key,
            "DANFE_NFe55_" + key + ".pdf", "NF-e 55 autorizada", [done](bool) { done(""); },
            [done](const std::string& error) { done(error); });
      },
      [done](const std::string& error) { done(error); });
}

void PdvNfe55DocumentsPage::resume(const Nfe55DocumentCard& card, Done done) {
  AppServices* services = &_services;
  const Json record = recordOf(card);
  const std::string op = _operator;
  QPointer<PdvNfe55DocumentsPage> self(this);
  runInBackground(
      this, [services, record, op] { return answerOf(PdvNfe55IssueService(*services).resume(record, op)); },
      [self, done](Nfe55Answer answer) {
        // When the page is gone, nothing more runs.
        if (!self) return;
        self->message(QString::fromUtf8("Retomada da emissão: ") + q(answer.label) + QStringLiteral("\nCodigo: ") +
                          q(answer.cstat) + QStringLiteral("\nMotivo: ") + q(answer.message),
                      [done] { done(""); });
      },
      [done](const std::string& error) { done(error); });
}

void PdvNfe55DocumentsPage::copyKey(const Nfe55DocumentCard& card) {
  // The same 44-character rule as the button applies here.
  if (card.accessKey.size() != 44) return;
  QGuiApplication::clipboard()->setText(q(card.accessKey));
  // The confirmation appears only when the page is on screen.
  if (isVisible()) showPdvSnackBar(this, QStringLiteral("Chave copiada"), 4000);
}

}  // namespace velmora
