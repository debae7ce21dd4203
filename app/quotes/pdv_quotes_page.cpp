/*
 * Shows local and ERP quotes as cards in one list, filters them by search text and status, and
 * runs each card's actions. Reads run through runInBackground, and each read takes a new number
 * from _localRead or _erpRead. Only the newest result replaces the shared card set. Each
 * replacement calls listsReplaced, which drops measured card heights, and then refilter, which
 * rebuilds the model and switches between the list and the empty label. Card actions enter through
 * press, which checks that the button is still offered and enabled, then go through runAction,
 * which holds _busy until the action's ok or fail runs once. ERP actions first pass through
 * freshErpQuote, which syncs, rereads the cache and refuses a quote whose revision changed. finish
 * hands one result to _finished through a queued call.
 */
#include "app/quotes/pdv_quotes_page.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/nfe55/pdv_quote_nfe55_draft_service.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/quotes/pdv_erp_quote_editor.h"
#include "app/quotes/pdv_erp_quote_share_pdf.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/quotes/pdv_quote_cards_model.h"
#include "app/quotes/pdv_quote_completion.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_remote_quote_receipt_service.h"
#include "app/quotes/quote_card_delegate.h"
#include "app/quotes/viz_arezav_quotes_page.h"
#include "app/store/local_store.h"
#include "app/store/pdv_erp_quote_status.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_focus_return.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_scan_reads.h"
#include "contract/atomic_file.h"

namespace velmora {

using namespace ui;
using quotes_page::CardAction;
using quotes_page::CardButton;
using quotes_page::CardGeometry;

namespace {

// fromStdString reads the bytes as UTF-8, so accented Portuguese text from the store and the
// services keeps its characters.
QString qpage(const std::string& s) { return QString::fromStdString(s); }

// The value is 100 / 25.4 × 72 points. erpPdf treats any print format no wider than this as roll
// paper and lays the PDF out again for the printer.
constexpr double kPageRollWidth = 283.46456692913387;  // 100 mm: a roll document

// The tenant of the link, or none when the till is not linked; the client is disposed.
std::optional<std::string> linkedTenant(AppServices& services) {
  // A bridge is built for each call and disposed before returning, so only the tenant text leaves
  // the function. Both callers use it off the UI thread.
  ErpBridgeProduction erp(services);
  std::optional<Json> link = erp.linkInfo();
  erp.dispose();
  if (!link) return std::nullopt;
  return jsonFieldText(*link, "tenant");
}

// True when the ERP mode or the multi-caixa mode is on. syncErp does nothing without either, and
// freshErpQuote refuses every ERP action.
bool eitherFlag(AppServices& services) {
  const PdvIntegrationFlags flags = services.integrationModes().current();
  return flags.erp || flags.multicaixa;
}

}  // namespace

// The list: arrows move between cards, Left and Right between the current card's buttons,
// Enter presses that button, Space opens or closes the item section, the menu key (or
// Shift+F10) lists the card's buttons.
class QuoteCardList : public QListView {
 public:
  // _page is the page that builds this list. It holds the keyboard button index and runs the
  // actions.
  explicit QuoteCardList(PdvQuotesPage* page) : _page(page) {}
  // Set by the page constructor right after the list is built. resizeEvent checks it for null, but
  // listsReplaced and cardButtonRect use it directly.
  QuoteCardDelegate* delegate = nullptr;

 protected:
  // The keys below are handled only when a card is current and offers at least one button.
  // Otherwise, and for every other key, the base QListView handles the event.
  void keyPressEvent(QKeyEvent* e) override {
    const int row = currentIndex().row();
    const auto buttons = _page->cardButtons(row);
    if (row >= 0 && !buttons.empty()) {
      if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
        const int step = e->key() == Qt::Key_Left ? -1 : 1;
        // Clamped so Left on the first button and Right on the last stay put. For example, with
        // three buttons, index 2 + 1 clamps to 2.
        _page->setKeyboardButton(std::clamp(_page->keyboardButton() + step, 0, int(buttons.size()) - 1));
        return;
      }
      if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // The stored index may have been set on a card with more buttons, so clamping keeps
        // buttons[k] in range. With two buttons, a stored 3 becomes 1.
        const int k = std::clamp(_page->keyboardButton(), 0, int(buttons.size()) - 1);
        // press checks enabled again, so Enter on a disabled button does nothing.
        _page->press(row, buttons[size_t(k)].action);
        return;
      }
      if (e->key() == Qt::Key_Space) {
        _page->toggleItems(row);
        return;
      }
      if (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier)) {
        // A new menu is built on each request, and Qt deletes it when it closes.
        auto* menu = new QMenu(this);
        menu->setObjectName("pdvCardActions");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The menu can outlive the page, so each entry checks the guarded pointer before pressing.
        QPointer<PdvQuotesPage> page(_page);
        for (const auto& b : buttons) {
          QAction* a = menu->addAction(qpage(b.text), this, [page, row, action = b.action] {
            if (page) page->press(row, action);
          });
          // Disabled buttons still appear greyed, so the menu lists the same buttons as the card.
          a->setEnabled(b.enabled);
        }
        const QRect card = visualRect(currentIndex());
        // The menu opens at the card's centre, or at the viewport's origin when the card has no
        // valid rect.
        menu->popup(viewport()->mapToGlobal(card.isValid() ? card.center() : QPoint()));
        return;
      }
    }
    // Arrow, Page and Home/End moves come from the base class. When they change the current card,
    // the highlight restarts at its first button.
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(e);
    if (currentIndex() != before) _page->setKeyboardButton(0);
  }
  // Card heights depend on the width, so the delegate is told before the base resize.
  // doItemsLayout then measures the cards again at the new width.
  void resizeEvent(QResizeEvent* e) override {
    if (delegate) delegate->widthChanged();
    QListView::resizeEvent(e);
    doItemsLayout();
  }

 private:
  PdvQuotesPage* _page;
};

// ---- the page ----

PdvQuotesPage::PdvQuotesPage(AppServices& services, std::string operatorId, bool maySell, PdvQuoteEntryPoints points,
                             QWidget* parent)
    : QWidget(parent),
      _services(services),
      _operatorId(std::move(operatorId)),
      _maySell(maySell),
      _points(std::move(points)),
      _model(std::make_unique<PdvQuoteCardsModel>()) {
  setObjectName("pdvQuotesPage");
  // _busy guards card actions. Its change callback, set up further down, drives the progress bar
  // and the button states.
  _busy = new PdvBusy(this);
  const PdvPalette colors = pdvColors();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(10);

  // Title bar: back, title, the two pages, the refresh control.
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("quotesBack");
  setPdvRole(back, "text");
  // Back closes the page with no result. finish ignores any later call, so a second click changes
  // nothing.
  connect(back, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  bar->addWidget(back);
  auto* title = new QLabel(QStringLiteral("Orçamentos"));
  title->setObjectName("quotesTitle");
  title->setFont(pdvFont(22, 700));
  bar->addWidget(title);
  bar->addStretch(1);
  auto* online = new QPushButton(QStringLiteral("Orçamentos ERP Online"));
  online->setObjectName("openErpQuotes");
  setPdvRole(online, "outlined");
  connect(online, &QPushButton::clicked, this, [this] { openErpQuotesPage(); });
  bar->addWidget(online);
  auto* cnab = new QPushButton(QStringLiteral("Boletos / CNAB"));
  cnab->setObjectName("openCnab");
  setPdvRole(cnab, "outlined");
  // The button stays disabled unless the entry points supply a CNAB page factory. openCnabPage
  // checks the factory again.
  cnab->setEnabled(static_cast<bool>(_points.cnabPage));
  connect(cnab, &QPushButton::clicked, this, [this] { openCnabPage(); });
  bar->addWidget(cnab);
  _refresh = new QToolButton;
  _refresh->setObjectName("sync_erp_quotes");
  _refresh->setToolTip(QStringLiteral("Atualizar orçamentos locais e ERP"));
  _refresh->setAccessibleName(QStringLiteral("Atualizar orçamentos locais e ERP"));
  _refresh->setIcon(pdvIcon(PdvIconKind::Refresh, colors.brand, 22));
  _refresh->setIconSize(QSize(22, 22));
  _refresh->setAutoRaise(true);
  connect(_refresh, &QToolButton::clicked, this, [this] {
    // The local reload always runs. syncErp returns early when a sync is already running or
    // neither integration mode is on.
    load();
    syncErp();
  });
  bar->addWidget(_refresh);
  column->addLayout(bar);

  // Search and status filter.
  auto* filters = new QHBoxLayout;
  _searchField = new QLineEdit;
  _searchField->setObjectName("quotesSearch");
  ui::pdvTakesCodes(_searchField);
  _searchField->setPlaceholderText(QStringLiteral("Número, cliente, telefone, CPF/CNPJ ou valor"));
  _searchField->setAccessibleName(QStringLiteral("Número, cliente, telefone, CPF/CNPJ ou valor"));
  _searchField->setClearButtonEnabled(true);
  connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Every keystroke filters the sets already loaded. Nothing is read from the store.
    _search = text.toStdString();
    refilter();
  });
  filters->addWidget(_searchField, 1);
  _filter = new QComboBox;
  _filter->setObjectName("quotesStatus");
  _filter->setAccessibleName(QStringLiteral("Situação"));
  // The item data, not the visible text, is the status key passed to each set's filter.
  _filter->addItem(QStringLiteral("Em aberto"), QStringLiteral("aberto"));
  _filter->addItem(QStringLiteral("Pedidos / faturados"), QStringLiteral("convertido"));
  _filter->addItem(QStringLiteral("Cancelados"), QStringLiteral("cancelado"));
  _filter->addItem(QStringLiteral("Todos"), QStringLiteral("todos"));
  _filter->setMinimumWidth(200);
  // Connected after the items are added, so filling the combo does not call refilter. _status
  // keeps its initial value until the operator picks a filter.
  connect(_filter, &QComboBox::currentIndexChanged, this, [this](int) {
    _status = _filter->currentData().toString().toStdString();
    refilter();
  });
  filters->addWidget(_filter);
  column->addLayout(filters);

  _progress = new QProgressBar;
  _progress->setObjectName("quotesProgress");
  // A range of 0 to 0 makes the bar an indeterminate busy indicator. It is shown while a sync or a
  // card action runs.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  _progress->hide();
  column->addWidget(_progress);
  _warning = new QLabel;
  _warning->setObjectName("quotesErpWarning");
  _warning->setWordWrap(true);
  _warning->setTextFormat(Qt::PlainText);
  // Orange, darker in the light theme so it stays readable on the page.
  _warning->setStyleSheet(pdvLightTheme() ? QStringLiteral("color: #A84300;") : QStringLiteral("color: #FFA040;"));
  _warning->hide();
  column->addWidget(_warning);
  _error = new QLabel;
  _error->setObjectName("quotesLoadError");
  _error->setWordWrap(true);
  _error->setTextFormat(Qt::PlainText);
  setPdvRole(_error, "error");
  _error->hide();
  column->addWidget(_error);

  // Page 0 of the stack is the list and page 1 is the empty label. refilter chooses between them.
  // The stack starts on the empty label until the first read arrives.
  _area = new QStackedWidget;
  auto* list = new QuoteCardList(this);
  _list = list;
  _list->setObjectName("quotesList");
  _list->setModel(_model.get());
  auto* delegate = new QuoteCardDelegate(this, _list);
  // Kept on the list so resizeEvent, listsReplaced and cardButtonRect can reach the delegate.
  list->delegate = delegate;
  _list->setItemDelegate(delegate);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Nothing is selected, but the current index still moves with the keys and decides which card
  // the keyboard acts on.
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setFrameShape(QFrame::NoFrame);
  _list->setResizeMode(QListView::Adjust);
  // Move events reach the view even without a pressed button.
  _list->setMouseTracking(true);
  connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex&, const QModelIndex&) { _keyButton = 0; });
  auto* empty = new QLabel(QStringLiteral("Nenhum orçamento neste filtro."));
  empty->setObjectName("quotesEmpty");
  empty->setAlignment(Qt::AlignCenter);
  setPdvRole(empty, "muted");
  _area->addWidget(_list);
  _area->addWidget(empty);
  _area->setCurrentIndex(1);
  column->addWidget(_area, 1);

  // The ERP sync and card actions share one bar, which stays visible while either runs. Cards are
  // redrawn because cardButtons passes busy() when deciding which buttons are enabled.
  _busy->onChange([this](bool) {
    _progress->setVisible(_busy->busy() || _syncing);
    redrawCards();
  });

  // Opening: three reads at once, none waited for.
  load();
  // The ERP quotes already in the store appear at once. syncErp reads the cache again when it
  // ends, and _erpRead discards whichever of the two reads is older.
  loadErpCache();
  syncErp();
  _searchField->setFocus();
}

PdvQuotesPage::~PdvQuotesPage() = default;

// Covers card actions only; a running ERP sync is tracked by _syncing.
bool PdvQuotesPage::busy() const { return _busy->busy(); }

// Empty until the first successful read has set the pointer.
std::vector<Json> PdvQuotesPage::localQuotes() const { return _local ? _local->records() : std::vector<Json>{}; }
std::vector<Json> PdvQuotesPage::erpQuotes() const { return _erp ? _erp->records() : std::vector<Json>{}; }

void PdvQuotesPage::setSearch(const QString& text) { _searchField->setText(text); }

// An unknown status key is ignored and the filter stays as it is. A known key triggers refilter
// through the combo's signal when the index actually changes.
void PdvQuotesPage::setStatusFilter(const std::string& status) {
  const int i = _filter->findData(qpage(status));
  if (i >= 0) _filter->setCurrentIndex(i);
}

// The search text is parsed once, and each set then returns the row numbers that match both the
// query and _status. The model receives each set's pointer together with its rows.
void PdvQuotesPage::refilter() {
  const quotes_page::QuoteQuery query = quotes_page::prepareQuery(_search);
  std::vector<uint32_t> localRows, erpRows;
  if (_local) localRows = _local->filter(query, _status);
  if (_erp) erpRows = _erp->filter(query, _status);
  // Rows shift after filtering, so the keyboard highlight restarts at the first button.
  _keyButton = 0;
  _model->reset(_local, std::move(localRows), _erp, std::move(erpRows));
  // A search with no match in either set leaves rowCount at 0 and shows the empty label.
  _area->setCurrentIndex(_model->rowCount() > 0 ? 0 : 1);
}

// Must run before refilter wherever _local or _erp is replaced. Otherwise new cards would be laid
// out with heights measured for other records.
void PdvQuotesPage::listsReplaced() {
  // The card heights were measured on records of the lists just replaced.
  static_cast<QuoteCardList*>(_list)->delegate->forgetHeights();
}

// doItemsLayout asks the delegate for sizes again, which is needed when an item section opens or
// closes. update then repaints the visible cards.
void PdvQuotesPage::redrawCards() {
  _list->doItemsLayout();
  _list->viewport()->update();
}

// The text is kept in _erpWarning. Empty text hides the label, and syncErp clears it when a sync
// starts.
void PdvQuotesPage::showErpWarning(const QString& text) {
  _erpWarning = text;
  _warning->setText(text);
  _warning->setVisible(!text.isEmpty());
}

void PdvQuotesPage::load() {
  // Each call takes a new number, and any result whose number is no longer the latest is dropped.
  // For example, two quick refreshes give reads 1 and 2; if read 1 returns last, it is ignored.
  const int read = ++_localRead;
  // Only the store pointer is captured, so the background work does not touch the page.
  LocalStore* store = &_services.store();
  runInBackground(
      this,
      [store] {
        // The set is immutable and shared between the page and the model through the pointer.
        return std::make_shared<const quotes_page::QuoteCardSet>(
            quotes_page::QuoteCardSet::local(PdvQuoteService(*store).list()));
      },
      [this, read](std::shared_ptr<const quotes_page::QuoteCardSet> set) {
        if (read != _localRead) return;  // a newer read is under way
        _local = std::move(set);
        listsReplaced();
        // A successful read clears the error left by an earlier failed read.
        _loadError.clear();
        _error->hide();
        refilter();
      },
      [this, read](const std::string& error) {
        // Errors from stale reads are dropped too. On an error the cards already shown stay in
        // place.
        if (read != _localRead) return;
        _loadError = qpage(error);
        _error->setText(_loadError);
        _error->show();
      });
}

// then runs after every outcome, including a stale, unlinked or failed read, so syncErp can rely
// on it to end the sync.
void PdvQuotesPage::loadErpCache(Done then) {
  const int read = ++_erpRead;
  AppServices* services = &_services;
  runInBackground(
      this,
      [services]() -> std::shared_ptr<const quotes_page::QuoteCardSet> {
        const std::optional<std::string> tenant = linkedTenant(*services);
        if (!tenant) return nullptr;  // not linked: the ERP quotes stay as they were
        return std::make_shared<const quotes_page::QuoteCardSet>(
            quotes_page::QuoteCardSet::erp(VizArezavQuoteStore(services->store()).list(*tenant)));
      },
      [this, read, then](std::shared_ptr<const quotes_page::QuoteCardSet> set) {
        // A null set, when the till is not linked, leaves _erp alone, and so does a stale read.
        if (read == _erpRead && set) {
          _erp = std::move(set);
          listsReplaced();
          refilter();
        }
        if (then) then();
      },
      [this, read, then](const std::string& error) {
        if (read == _erpRead)
          showErpWarning(QStringLiteral("Não foi possível ler orçamentos ERP locais: ") + qpage(error));
        if (then) then();
      });
}

void PdvQuotesPage::syncErp() {
  // Only one sync runs at a time, and only finished clears _syncing.
  if (_syncing || !eitherFlag(_services)) return;
  _syncing = true;
  _refresh->setEnabled(false);
  _progress->show();
  showErpWarning({});
  AppServices* services = &_services;
  // Runs after the cache reread on success or directly on error. The bar stays visible if a card
  // action is still busy.
  auto finished = [this] {
    _syncing = false;
    _refresh->setEnabled(true);
    _progress->setVisible(_busy->busy());
  };
  // The job runs off the UI thread. On success the cache is read again with finished passed along,
  // so Refresh re-enables only after the new list is in. On failure the previous _erp stays shown
  // under the warning.
  runInBackground(
      this, [services] { services->erpQuoteJob().runOnce(true); }, [this, finished] { loadErpCache(finished); },
      [this, finished](const std::string& error) {
        showErpWarning(QStringLiteral("Orçamentos ERP não atualizados: ") + qpage(error) +
                       QStringLiteral(". Exibindo o último cache válido."));
        finished();
      });
}

// _done is set at once. press then refuses further actions, and runAction's ok skips the reload.
void PdvQuotesPage::finish(std::optional<Json> result) {
  if (_done) return;
  _done = true;
  // Handed over from the event loop, once the click or key that closed the page has been
  // handled: the receiver may delete the page at once.
  QMetaObject::invokeMethod(
      this,
      [this, result = std::move(result)] {
        // _finished is checked when the queued call runs; if it is empty, closing only sets _done.
        if (_finished) _finished(result);
      },
      Qt::QueuedConnection);
}

// Open sections are keyed by source and id rather than by row. "erp:42" and "local:42" stay
// distinct, and the state survives refilters and reloads.
bool PdvQuotesPage::itemsOpen(int row) const {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  return record && _openItems.count((erp ? "erp:" : "local:") + jsonFieldText(*record, "id")) > 0;
}

void PdvQuotesPage::toggleItems(int row) {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  if (!record) return;
  const std::string key = (erp ? "erp:" : "local:") + jsonFieldText(*record, "id");
  // erase returns how many keys it removed. A 0 means the section was closed, so the key is
  // inserted to open it.
  if (!_openItems.erase(key)) _openItems.insert(key);
  redrawCards();
}

// Only a repaint is needed, because the highlight does not change the card's height.
void PdvQuotesPage::setKeyboardButton(int index) {
  _keyButton = index;
  _list->viewport()->update();
}

// The buttons depend on the card's source, on the local record itself, on _maySell and on busy().
// A row outside the model gives an empty list.
std::vector<CardButton> PdvQuotesPage::cardButtons(int row) const {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  if (!record) return {};
  std::vector<CardButton> buttons =
      erp ? quotes_page::erpButtons(_maySell, busy()) : quotes_page::localButtons(*record, _maySell, busy());
  // Without the NF-e 55 review lent, "Preparar NF-e 55" stays off.
  for (CardButton& b : buttons)
    if (b.action == CardAction::PrepareNfe55 && !_points.nfe55Draft) b.enabled = false;
  return buttons;
}

// Computes the delegate's layout again for the card's current rect and open state, then looks up
// the placed button. Returns an empty rect when the row or the action is absent.
QRect PdvQuotesPage::cardButtonRect(int row, CardAction action) const {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  if (!record) return {};
  auto* delegate = static_cast<QuoteCardList*>(_list)->delegate;
  const CardGeometry g = delegate->geometry(_list->visualRect(_model->index(row)), *record, erp, itemsOpen(row));
  for (const auto& [button, r] : g.placed)
    if (button.action == action) return r;
  return {};
}

// The buttons are rebuilt here instead of trusting the caller. A stale key index, menu entry or
// click is refused when the button is gone or disabled, when an action is running, or after
// finish.
void PdvQuotesPage::press(int row, CardAction action) {
  bool erp = false;
  const Json* found = _model->at(row, &erp);
  if (!found || busy() || _done) return;
  const auto buttons = cardButtons(row);
  const auto it =
      std::find_if(buttons.begin(), buttons.end(), [action](const CardButton& b) { return b.action == action; });
  if (it == buttons.end() || !it->enabled) return;
  const Json record = *found;  // the card's copy: the lists may be replaced meanwhile
  if (!erp) {
    switch (action) {
      case CardAction::SavePdf:
      case CardAction::Print: {
        const bool print = action == CardAction::Print;
        runAction([this, record, print](Done ok, Failed fail) {
          PdvQuoteCompletion::pdf(this, _services, record, print, ok, fail);
        });
        return;
      }
      case CardAction::Whatsapp:
        runAction(
            [this, record](Done ok, Failed fail) { PdvQuoteCompletion::whatsapp(this, _services, record, ok, fail); });
        return;
      case CardAction::Edit:
        // Editing a local quote closes the page with its id as the result and takes no busy state.
        finish(Json{{"edit_quote", jsonFieldText(record, "id")}});
        return;
      case CardAction::Convert:
        runAction([this, record](Done ok, Failed fail) { convertLocal(record, ok, fail); });
        return;
      case CardAction::PrepareNfe55:
        runAction([this, record](Done ok, Failed fail) { prepareLocalNfe55(record, ok, fail); });
        return;
      case CardAction::Cancel:
        runAction([this, record](Done ok, Failed fail) { cancelLocal(record, ok, fail); });
        return;
      // ERP editing does not apply to local cards.
      case CardAction::ErpEdit:
        return;
    }
    return;
  }
  switch (action) {
    case CardAction::SavePdf:
    case CardAction::Print: {
      const bool print = action == CardAction::Print;
      runAction([this, record, print](Done ok, Failed fail) { erpPdf(record, print, ok, fail); });
      return;
    }
    case CardAction::Whatsapp:
      runAction([this, record](Done ok, Failed fail) { erpWhatsapp(record, ok, fail); });
      return;
    case CardAction::ErpEdit:
      runAction([this, record](Done ok, Failed fail) { erpEdit(record, ok, fail); });
      return;
    case CardAction::PrepareNfe55:
      runAction([this, record](Done ok, Failed fail) { prepareErpNfe55(record, ok, fail); });
      return;
    case CardAction::Convert:
      runAction([this, record](Done ok, Failed fail) { erpConvert(record, ok, fail); });
      return;
    // Edit and Cancel have no ERP variant.
    default:
      return;
  }
}

void PdvQuotesPage::runAction(Op op) {
  // When _busy refuses to begin, the action is dropped without running.
  if (!_busy->begin()) return;
  QPointer<PdvQuotesPage> self(this);
  // Each ends the action once; a completion after the page closed changes nothing.
  auto ended = std::make_shared<bool>(false);
  // A finished action may have changed local quotes, so the local list is read again unless the
  // page already finished.
  Done ok = [self, ended] {
    if (!self || *ended) return;
    *ended = true;
    if (!self->_done) self->load();
    self->_busy->end();
  };
  Failed fail = [self, ended](const std::string& error) {
    if (!self || *ended) return;
    *ended = true;
    showPdvErrorSnackBar(self, qpage(error));
    self->_busy->end();
  };
  // An op that throws before handing off is reported through fail. If it had already called ok or
  // fail, ended blocks a second end.
  try {
    op(ok, fail);
  } catch (...) {
    fail(errorText(std::current_exception()));
  }
}

// ---- local quotes ----

void PdvQuotesPage::convertLocal(const Json& quote, Done ok, Failed fail) {
  // Payment keys come from company preferences, read off the UI thread by runForOperator. The
  // dialog opens on return if the page still exists.
  LocalStore* store = &_services.store();
  QPointer<PdvQuotesPage> self(this);
  runForOperator(
      this, [store] { return quotes_page::paymentKeys(store->companyPreferences()); },
      [self, quote, ok, fail](std::vector<std::string> keys) {
        if (self) self->askLocalConversion(quote, keys, ok, fail);
      },
      fail);
}

void PdvQuotesPage::askLocalConversion(const Json& quote, const std::vector<std::string>& keys, Done ok, Failed fail) {
  // With no payment method configured, the action ends through fail and no dialog opens.
  if (keys.empty()) return fail("Configure uma forma de pagamento.");
  const Json& details = jsonField(quote, "details");
  // The NFC-e freight note appears only when the quote's freight_cents is above 0.
  const bool freight = jsonFieldInteger(details, "freight_cents") > 0;
  PdvDialogFrame frame =
      pdvDialogFrame(this, {.objectName = "quoteConvertDialog",
                            .title = QStringLiteral("Converter orçamento #") + qpage(jsonFieldText(quote, "number")) +
                                     QStringLiteral(" em venda?"),
                            .minimumWidth = 420,
                            .maximumWidth = 520});
  auto* total =
      new QLabel(QStringLiteral("Total: ") + qpage(PdvQuoteService::money(jsonFieldInteger(details, "total_cents"))) +
                 QStringLiteral(". O caixa precisa estar aberto."));
  total->setWordWrap(true);
  frame.column->addWidget(total);
  auto* paymentLabel = new QLabel(QStringLiteral("Pagamento"));
  frame.column->addWidget(paymentLabel);
  auto* payment = new QComboBox;
  payment->setObjectName("quotePayment");
  payment->setAccessibleName(QStringLiteral("Pagamento"));
  for (const auto& k : keys) payment->addItem(qpage(quotes_page::localPaymentLabel(k)), qpage(k));
  // preselectedKey picks one of the keys. If findData returns -1, the combo starts with no item
  // chosen.
  payment->setCurrentIndex(payment->findData(qpage(quotes_page::preselectedKey(keys))));
  paymentLabel->setBuddy(payment);
  frame.column->addWidget(payment);
  auto* switchRow = new QHBoxLayout;
  auto* receipt = new PdvSwitch(true);
  receipt->setObjectName("quoteReceiptOnly");
  receipt->setAccessibleName(QStringLiteral("Somente recibo (não fiscal)"));
  receipt->setFocusPolicy(Qt::StrongFocus);
  switchRow->addWidget(receipt);
  auto* switchLabel = new QLabel(QStringLiteral("Somente recibo (não fiscal)"));
  switchRow->addWidget(switchLabel, 1);
  frame.column->addLayout(switchRow);
  if (freight) {
    auto* freightNote = new QLabel(QStringLiteral(
        "Na NFC-e, o valor comercial será lançado como acréscimo, sem alterar o total. Para frete efetivo, confira o "
        "enquadramento fiscal."));
    freightNote->setObjectName("quoteFreightNote");
    freightNote->setWordWrap(true);
    setPdvRole(freightNote, "muted");
    frame.column->addWidget(freightNote);
  }
  auto* note = new QLabel(QStringLiteral("A venda movimentará estoque e caixa e entrará na sincronização com o ERP."));
  note->setWordWrap(true);
  setPdvRole(note, "muted");
  frame.column->addWidget(note);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* backButton = new QPushButton(QStringLiteral("Voltar"));
  backButton->setObjectName("quoteConvertBack");
  setPdvRole(backButton, "text");
  auto* confirm = new QPushButton(QStringLiteral("Confirmar venda"));
  confirm->setObjectName("quoteConvertConfirm");
  setPdvRole(confirm, "filled");
  confirm->setDefault(true);
  buttons->addWidget(backButton);
  buttons->addWidget(confirm);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  connect(backButton, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  QPointer<PdvQuotesPage> self(this);
  const std::string id = jsonFieldText(quote, "id");
  // Closing the dialog without confirming ends the action with ok and changes nothing. When
  // confirmed, the widgets are read before any background work begins.
  connect(dialog, &QDialog::finished, this, [self, dialog, payment, receipt, id, ok, fail](int answer) {
    if (!self) return;
    if (answer != QDialog::Accepted) return ok();
    const bool receiptOnly = receipt->isChecked();
    const std::string key = payment->currentData().toString().toStdString();
    (void)dialog;
    // When the page is no longer visible, the action ends without converting.
    if (!self->isVisible()) return ok();
    LocalStore* store = &self->_services.store();
    const std::string actor = self->_operatorId;
    runForOperator(
        self.data(),
        [store, id, receiptOnly, actor, key] { return PdvQuoteService(*store).convert(id, !receiptOnly, actor, key); },
        [self, receiptOnly, ok](int64_t sale) {
          // The page closes with the sale number and the non-fiscal flag. ok then ends the busy
          // state, and the reload is skipped because _done is set.
          self->finish(Json{{"sale_number", sale}, {"non_fiscal", receiptOnly}});
          ok();
        },
        fail);
  });
  // open() returns at once, and the dialog's finished signal drives the rest.
  dialog->open();
  payment->setFocus();
}

void PdvQuotesPage::cancelLocal(const Json& quote, Done ok, Failed fail) {
  const std::string id = jsonFieldText(quote, "id");
  QPointer<PdvQuotesPage> self(this);
  // Answer 1 is the second button, "Cancelar orçamento". Any other answer, including "Voltar",
  // ends with ok.
  QDialog* ask = pdvAskDestructive(
      this, QStringLiteral("Cancelar orçamento?"),
      QStringLiteral("O registro continuará no histórico. Nenhuma venda será criada."),
      {QStringLiteral("Voltar"), QStringLiteral("Cancelar orçamento")}, [self, id, ok, fail](int answer) {
        if (!self) return;
        if (answer != 1) return ok();
        LocalStore* store = &self->_services.store();
        const std::string actor = self->_operatorId;
        runForOperator(
            self.data(), [store, id, actor] { PdvQuoteService(*store).cancel(id, actor); }, ok, fail);
      });
  ask->setObjectName("quoteCancelDialog");
}

void PdvQuotesPage::prepareLocalNfe55(const Json& quote, Done ok, Failed fail) {
  // Preparing a fiscal draft requires the sale permission.
  if (!_maySell) return fail("Operador sem permissão fiscal.");
  const std::string id = jsonFieldText(quote, "id");
  LocalStore* store = &_services.store();
  const std::string actor = _operatorId;
  QPointer<PdvQuotesPage> self(this);
  // The draft is prepared in the background and handed to the nfe55Draft entry point with ok, so
  // the page stays busy until that flow calls it. cardButtons disables this action when the entry
  // point is absent.
  runInBackground(
      this, [store, actor, id] { return PdvQuoteNfe55DraftService(*store).prepareLocal(actor, id); },
      [self, ok](Json draft) {
        if (!self || !self->isVisible()) return ok();
        // The local list is read again once the review and the issue dialog have closed.
        self->_points.nfe55Draft(self, draft, self->_operatorId, ok);
      },
      fail);
}

// ---- ERP quotes ----

void PdvQuotesPage::freshErpQuote(const Json& record, std::function<void(Json)> then, Failed fail) {
  // Fails before any background work when the record has no tenant or neither integration mode is
  // on.
  const std::string tenant = jsonFieldText(record, "tenant");
  if (tenant.empty() || !eitherFlag(_services)) return fail("Conecte o PDV ao ERP para executar esta operação.");
  AppServices* services = &_services;
  const std::string id = jsonFieldText(record, "id");
  const std::string revision = jsonFieldText(record, "revision");
  // Carries the whole reread list back, so a changed revision can replace the ERP cards without
  // another read.
  struct Fresh {
    std::vector<Json> list;
    std::optional<Json> entry;
  };
  QPointer<PdvQuotesPage> self(this);
  runInBackground(
      this,
      [services, tenant, id] {
        // Syncs first, then reads the cached list for the record's tenant. The id must appear
        // exactly once: a removed quote (0) or a duplicated one (2 or more) throws and reaches
        // fail.
        services->erpQuoteJob().runOnce(true);
        Fresh fresh{VizArezavQuoteStore(services->store()).list(tenant), std::nullopt};
        int found = 0;
        for (const auto& q : fresh.list)
          if (jsonFieldText(q, "id") == id) {
            ++found;
            fresh.entry = q;
          }
        if (found != 1) throwState("Este orçamento não está mais disponível no ERP.");
        return fresh;
      },
      [self, revision, then, fail](Fresh fresh) {
        if (!self) return;
        // The revision is compared only when the card had one. For example, a card at "3" with the
        // store now at "4" replaces the ERP cards, reports the change, and never calls then.
        if (!revision.empty() && jsonFieldText(*fresh.entry, "revision") != revision) {
          ++self->_erpRead;  // this list is newer than any read still on its way
          self->_erp =
              std::make_shared<const quotes_page::QuoteCardSet>(quotes_page::QuoteCardSet::erp(std::move(fresh.list)));
          self->listsReplaced();
          self->refilter();
          return fail("O orçamento foi alterado no ERP. Confira a versão atualizada.");
        }
        // then receives the freshly read record, not the card's copy.
        then(std::move(*fresh.entry));
      },
      fail);
}

void PdvQuotesPage::erpPdf(const Json& record, bool print, Done ok, Failed fail) {
  LocalStore* store = &_services.store();
  if (print) {
    std::shared_ptr<PdvPrintPort> port;
    try {
      // The port factory may throw; the error ends the action through fail.
      port = _services.printPorts()(window());
    } catch (...) {
      return fail(errorText(std::current_exception()));
    }
    if (!port) return fail("Impressão indisponível neste computador.");
    const std::string name = "Orçamento ERP #" + jsonFieldText(record, "code");
    printInBackground(
        this, port,
        [store, record, name](PdvPrintPort&) {
          // The first PDF, built with the default format, gives the requested format and the
          // width. A roll is generated again for the printer's page format, and any wider format
          // reuses the first bytes.
          const std::string first = PdvErpQuoteSharePdf(*store).generate(record);
          PdfPrintJob job;
          job.name = name;
          job.requested = PdvQuoteThermalPdf::requestedPrintFormat(first);
          const bool roll = PdvQuoteThermalPdf::printFormat(first).width <= kPageRollWidth;
          job.layout = [store, record, first, roll](const pdf::PageFormat& printer) {
            return roll ? PdvErpQuoteSharePdf(*store).generate(record, std::nullopt, printer) : first;
          };
          return job;
        },
        [ok](bool) { ok(); }, fail);
    return;
  }
  QPointer<PdvQuotesPage> self(this);
  const QString suggested = qpage(quotes_page::erpQuoteFileName(record));
  // The PDF is built in the background first, and the save dialog opens on the UI thread once the
  // bytes exist.
  runInBackground(
      this, [store, record] { return PdvErpQuoteSharePdf(*store).generate(record); },
      [self, suggested, ok, fail](std::string bytes) {
        if (!self) return;
        const auto target = self->_services.fileDialogs().chooseSaveFile(self, QStringLiteral("Salvar PDF"), suggested,
                                                                         QStringLiteral("PDF"), QStringLiteral("pdf"));
        if (!self) return;
        // A cancelled file choice ends the action with ok and writes nothing.
        if (!target) return ok();
        runInBackground(
            self.data(),
            [bytes = std::move(bytes), path = *target] {
              // An empty string means the write succeeded; any other text is thrown so that it
              // reaches fail.
              const std::string problem = contract::writeFileAtomically(path, bytes, 0644);
              if (!problem.empty()) throwState(problem);
            },
            ok, fail);
      },
      fail);
}

void PdvQuotesPage::erpWhatsapp(const Json& record, Done ok, Failed fail) {
  QPointer<PdvQuotesPage> self(this);
  freshErpQuote(
      record,
      [self, ok, fail](Json fresh) {
        // When the page is hidden by the time the fresh record arrives, the share is skipped and
        // the action ends.
        if (!self || !self->isVisible()) return ok();
        LocalStore* store = &self->_services.store();
        const std::string code = jsonFieldText(fresh, "code");
        const std::string money = PdvQuoteService::money(quotes_page::erpCardTotal(fresh));
        // The PDF is passed as a generator, built from the fresh record, together with the message
        // text, the file name, a description and a map of named values.
        PdvWhatsappService::sharePdf(
            self, self->_services, [store, fresh] { return PdvErpQuoteSharePdf(*store).generate(fresh); },
            "Orçamento ERP #" + code + " - Total " + money + ". Documento comercial sem valor fiscal.",
            quotes_page::erpQuoteFileName(fresh), "orçamento ERP #" + code, [ok](bool) { ok(); }, fail, "",
            {{"cliente", jsonFieldText(fresh, "client_name")}, {"numero", code}, {"valor", money}});
      },
      fail);
}

// Editing requires the sale permission. The editor opens on the fresh record, a save rereads the
// ERP cache, and ok ends the action either way.
void PdvQuotesPage::erpEdit(const Json& record, Done ok, Failed fail) {
  if (!_maySell) return fail("Operador sem permissão para edição.");
  QPointer<PdvQuotesPage> self(this);
  freshErpQuote(
      record,
      [self, ok](Json fresh) {
        if (!self || !self->isVisible()) return ok();
        PdvErpQuoteEditor::open(self, self->_services, self->_operatorId, fresh, [self, ok](bool saved) {
          if (self && saved) self->loadErpCache();
          ok();
        });
      },
      fail);
}

void PdvQuotesPage::prepareErpNfe55(const Json& record, Done ok, Failed fail) {
  if (!_maySell) return fail("Operador sem permissão fiscal.");
  QPointer<PdvQuotesPage> self(this);
  AppServices* services = &_services;
  const std::string actor = _operatorId;
  freshErpQuote(
      record,
      [self, services, actor, ok, fail](Json fresh) {
        if (!self) return;
        runInBackground(
            self.data(),
            [services, actor, fresh] {
              const std::optional<std::string> tenant = linkedTenant(*services);
              if (!tenant || *tenant != jsonFieldText(fresh, "tenant"))
                throwState("Orçamento pertence a outra empresa ERP.");
              return PdvQuoteNfe55DraftService(services->store()).prepareErp(actor, fresh, *tenant);
            },
            [self, ok](Json draft) {
              if (!self || !self->isVisible()) return ok();
              self->_points.nfe55Draft(self, draft, self->_operatorId, ok);
            },
            fail);
      },
      fail);
}

void PdvQuotesPage::erpConvert(const Json& record, Done ok, Failed fail) {
  QPointer<PdvQuotesPage> self(this);
  freshErpQuote(
      record,
      [self, ok, fail](Json fresh) {
        if (!self) return;
        // Convertibility is judged on the fresh record rather than on the card. A legacy quote
        // still awaiting approval gets its own message.
        if (!PdvErpQuoteStatus::canConvert(fresh))
          return fail(PdvErpQuoteStatus::isLegacyAwaitingApproval(fresh)
                          ? "Este orçamento da rotina antiga do ERP precisa ser aprovado no ERP antes de virar pedido."
                          : "Este documento não é mais um orçamento disponível. Atualize a lista; pedidos não "
                            "aparecem aqui.");
        LocalStore* store = &self->_services.store();
        runForOperator(
            self.data(), [store] { return quotes_page::paymentKeys(store->companyPreferences()); },
            [self, fresh, ok, fail](std::vector<std::string> keys) {
              if (self) self->askErpConversion(fresh, keys, ok, fail);
            },
            fail);
      },
      fail);
}

void PdvQuotesPage::askErpConversion(const Json& fresh, const std::vector<std::string>& keys, Done ok, Failed fail) {
  QPointer<PdvQuotesPage> self(this);
  // Same guard as the local conversion: without payment keys no dialog opens.
  if (keys.empty()) return fail("Configure uma forma de pagamento.");
  const std::string code = jsonFieldText(fresh, "code");
  PdvDialogFrame frame = pdvDialogFrame(
      self, {.objectName = "erpQuoteConvertDialog",
             .title = QStringLiteral("Converter orçamento ERP #") + qpage(code) + QStringLiteral(" em venda?"),
             .minimumWidth = 440,
             .maximumWidth = 540});
  auto* total = new QLabel(QStringLiteral("Total: ") + qpage(PdvQuoteService::money(quotes_page::erpCardTotal(fresh))) +
                           QStringLiteral(". O caixa deve estar aberto e a série fiscal autorizada."));
  total->setWordWrap(true);
  frame.column->addWidget(total);
  auto* payment = new QComboBox;
  payment->setObjectName("erpQuotePayment");
  payment->setAccessibleName(QStringLiteral("Pagamento"));
  // Unlike the local dialog, labels here come from PdvPaymentMethods.
  for (const auto& k : keys) payment->addItem(qpage(PdvPaymentMethods::label(k)), qpage(k));
  payment->setCurrentIndex(payment->findData(qpage(quotes_page::preselectedKey(keys))));
  payment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  frame.column->addWidget(payment);
  auto* printBox = new QCheckBox(QStringLiteral("Imprimir DANFE NFC-e após autorização"));
  printBox->setObjectName("erpQuotePrintDanfe");
  printBox->setChecked(true);
  frame.column->addWidget(printBox);
  auto* note = new QLabel(QStringLiteral(
      "Esta ação registra pedido, venda e tenta emitir NFC-e real. Se a operação tiver resposta incerta, "
      "consulte o Histórico fiscal antes de repetir."));
  note->setWordWrap(true);
  setPdvRole(note, "muted");
  frame.column->addWidget(note);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* backButton = new QPushButton(QStringLiteral("Voltar"));
  backButton->setObjectName("erpQuoteConvertBack");
  setPdvRole(backButton, "text");
  auto* confirm = new QPushButton(QStringLiteral("Confirmar e emitir"));
  confirm->setObjectName("erpQuoteConvertConfirm");
  setPdvRole(confirm, "filled");
  row->addWidget(backButton);
  row->addWidget(confirm);
  frame.column->addLayout(row);
  QDialog* dialog = frame.dialog;
  QObject::connect(backButton, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  const std::string id = jsonFieldText(fresh, "id");
  QObject::connect(dialog, &QDialog::finished, self, [self, payment, printBox, id, ok, fail](int answer) {
    if (!self) return;
    // Closing without confirming ends the action with ok and issues nothing.
    if (answer != QDialog::Accepted) return ok();
    const std::string key = payment->currentData().toString().toStdString();
    const bool print = printBox->isChecked();
    AppServices* services = &self->_services;
    const std::string actor = self->_operatorId;
    // The receipt runs off the UI thread; the DANFE's print dialog must not, so the page
    // prints it here once the receipt came back authorised.
    runForOperator(
        self.data(),
        [services, id, actor, key] {
          return PdvRemoteQuoteReceiptService(*services).receiveAndIssue(id, actor, key, false);
        },
        [self, ok, print](Json result) {
          if (!self || !self->isVisible()) return ok();
          // The DANFE is printed only when the box was ticked and the result reports
          // fiscal_authorized as true; a missing key counts as false.
          if (print && result.value("fiscal_authorized", false) == true)
            self->printDanfe(jsonFieldText(result, "local_sale_id"));
          const bool authorised = result.value("fiscal_authorized", false) == true;
          // The result dialog appears whether or not the NFC-e was authorised, only its title
          // differs. Unlike the local conversion, the page stays open, and closing the dialog
          // rereads the ERP cache before ok.
          PdvDialogFrame shown = pdvDialogFrame(
              self,
              {.objectName = "erpQuoteResultDialog",
               .title = authorised ? QStringLiteral("NFC-e autorizada") : QStringLiteral("Verificar resultado fiscal"),
               .minimumWidth = 420,
               .maximumWidth = 560});
          auto* lines = new QLabel(QStringLiteral("Venda local #") + qpage(jsonFieldText(result, "local_sale_number")) +
                                   QStringLiteral("\n") + QStringLiteral("Pedido ERP: ") +
                                   qpage(jsonFieldText(result, "erp_order_code")) + QStringLiteral("\n") +
                                   QStringLiteral("Situação fiscal: ") + qpage(jsonFieldText(result, "fiscal_status")) +
                                   QStringLiteral("\n") + qpage(jsonFieldText(result, "message")));
          lines->setObjectName("erpQuoteResultText");
          lines->setTextFormat(Qt::PlainText);
          lines->setWordWrap(true);
          lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
          shown.column->addWidget(lines);
          auto* closeRow = new QHBoxLayout;
          closeRow->addStretch(1);
          auto* close = new QPushButton(QStringLiteral("Fechar"));
          close->setObjectName("erpQuoteResultClose");
          setPdvRole(close, "filled");
          closeRow->addWidget(close);
          shown.column->addLayout(closeRow);
          QObject::connect(close, &QPushButton::clicked, shown.dialog, &QDialog::accept);
          QObject::connect(shown.dialog, &QDialog::finished, self, [self, ok](int) {
            if (!self) return;
            self->loadErpCache();
            ok();
          });
          shown.dialog->open();
          close->setFocus();
        },
        fail);
  });
  dialog->open();
  payment->setFocus();
}

// Errors appear only as a snackbar and take no busy state. With no port, nothing is printed and
// nothing is shown.
void PdvQuotesPage::printDanfe(const std::string& saleId) {
  std::shared_ptr<PdvPrintPort> port;
  try {
    port = _services.printPorts()(window());
  } catch (const std::exception& e) {
    showPdvErrorSnackBar(this, QStringLiteral("DANFE não impresso: ") + qpage(e.what()));
    return;
  }
  if (!port) return;
  LocalStore* store = &_services.store();
  QPointer<PdvQuotesPage> self(this);
  printInBackground(
      this, port, [store, saleId](PdvPrintPort& p) { return PdvPrintActions(*store, p).nfceJob(saleId); }, {},
      [self](const std::string& error) {
        if (self) showPdvErrorSnackBar(self, QStringLiteral("DANFE não impresso: ") + qpage(error));
      });
}

// ---- the pages opened from the title bar ----

void PdvQuotesPage::showOver(QWidget* page, const QString& title) {
  // Sized to the top-level window, or to 1280×720 when there is none.
  PdvDialogFrame frame = pdvDialogFrame(this, {.objectName = "quotesSubpage", .title = title});
  QWidget* top = window();
  frame.dialog->resize(top ? top->size() : QSize(1280, 720));
  auto* row = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("quotesSubpageBack");
  setPdvRole(back, "outlined");
  row->addWidget(back);
  row->addStretch(1);
  // The back row is inserted at index 0, so it sits above the page.
  frame.column->insertLayout(0, row);
  // The keyboard starts in the page's first field, not on "Voltar".
  PdvFocusScope* scope = pdvPageOf(page);
  frame.column->addWidget(scope, 1);
  QObject::connect(back, &QPushButton::clicked, frame.dialog, &QDialog::reject);
  frame.dialog->open();
  // Entered after open(), so focus lands inside the shown dialog.
  scope->enter();
}

void PdvQuotesPage::openErpQuotesPage() {
  // The ERP page gets the same services, operator and entry points as this page.
  showOver(new VizArezavQuotesPage(_services, _operatorId, _points), QStringLiteral("Orçamentos ERP Online"));
}

void PdvQuotesPage::openCnabPage() {
  // The page's actions check the signed-in operator's "settings.manage" themselves.
  if (_points.cnabPage) showOver(_points.cnabPage(_operatorId), QStringLiteral("Boletos / CNAB"));
}

}  // namespace velmora
