// The sales history panel: filters, paging, the card list and the NFC-e issues.
#include "app/history/sorvane_sales_history_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/history/sales_history_card_delegate.h"
#include "app/history/sorvane_history_issue.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/history/sorvane_sales_history_model.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/ui/pdv_card_buttons.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_pickers.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_menu_icon.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

using namespace ui;
using std::chrono::year_month_day;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Pairs combo labels with the status words handed to the filter. The combo is filled in this
// order, so an activated index picks its entry here directly.
const std::vector<std::pair<QString, std::string>>& statusEntries() {
  static const std::vector<std::pair<QString, std::string>> entries{
      {QStringLiteral("Todas as situações"), "todos"},
      {QStringLiteral("Concluídas"), std::string(status_words::kSaleCompleted)},
      {QStringLiteral("NFC-e autorizadas"), storedText(FiscalState::Autorizada)},
      {QStringLiteral("Recibos sem NFC-e"), "recibo"},
      {QStringLiteral("NFC-e pendentes"), "pendente"},
      {QStringLiteral("Canceladas"), std::string(status_words::kSaleCancelled)}};
  return entries;
}

const std::vector<std::pair<QString, std::string>>& paymentEntries() {
  static const std::vector<std::pair<QString, std::string>> entries{
      {QStringLiteral("Todos os pagamentos"), "todos"},
      {QStringLiteral("Dinheiro"), "dinheiro"},
      {QStringLiteral("Pix"), "pix"},
      {QStringLiteral("Cartão de crédito"), "cartao_credito"},
      {QStringLiteral("Cartão de débito"), "cartao_debito"},
      {QStringLiteral("Pagamento dividido"), "dividido"}};
  return entries;
}

QDate qdate(year_month_day d) {
  return QDate(int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())));
}
year_month_day ymd(const QDate& d) {
  return year_month_day(std::chrono::year(d.year()), std::chrono::month(unsigned(d.month())),
                        std::chrono::day(unsigned(d.day())));
}

year_month_day brasiliaToday(TimePoint now) { return brasiliaCalendarDay(now); }

QString periodText(const SorvaneDayRange& range) {
  // Day and month are written without padding, so 1 to 5 March reads "Periodo: 1/3 - 5/3".
  auto dm = [](year_month_day d) {
    return QString::number(unsigned(d.day())) + QStringLiteral("/") + QString::number(unsigned(d.month()));
  };
  return QStringLiteral("Periodo: ") + dm(range.first) + QStringLiteral(" - ") + dm(range.second);
}

// A calendar-popup editor shown as dd/MM/yyyy and held within first and last.
QDateEdit* dateEdit(const QDate& value, const QDate& first, const QDate& last) {
  auto* edit = new QDateEdit(value);
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  edit->setDateRange(first, last);
  return edit;
}

// The period question: two dates, both ends inclusive; an end before the start is refused
// in the dialog.
void askRange(QWidget* over, std::optional<SorvaneDayRange> current, int localYear,
              std::function<void(std::optional<SorvaneDayRange>)> done) {
  // Without a current range, both ends start at the local system date. The span runs from
  // 2015-01-01 to the end of the year that is two years after localYear.
  const QDate today = QDate::currentDate();
  ui::PdvDateRangeQuestion question;
  question.objectName = "pdvSalesRangeDialog";
  question.title = QStringLiteral("Filtrar por data");
  question.help = QStringLiteral("Filtrar vendas do PDV por periodo");
  question.first = QDate(2015, 1, 1);
  question.last = QDate(localYear + 2, 12, 31);
  question.start = current ? qdate(current->first) : today;
  question.end = current ? qdate(current->second) : today;
  ui::pdvAskDateRange(over, question, [done = std::move(done)](std::optional<ui::PdvDateRange> range) {
    // A cancelled question reaches done as nullopt; otherwise the chosen QDates go back to
    // year_month_day.
    if (!range) return done(std::nullopt);
    done(SorvaneDayRange{ymd(range->first), ymd(range->second)});
  });
}

// The day question of the best-selling products.
void askDay(QWidget* over, year_month_day today, std::function<void(std::optional<year_month_day>)> done) {
  // Offers one date, defaulting to the given Brasília today and limited to 2020-01-01 through the
  // end of the next year.
  PdvDialogFrame frame = pdvDialogFrame(
      over, pdvFixedWidth({.objectName = "pdvBestDayDialog", .title = QStringLiteral("Produtos mais vendidos do dia")},
                          420));
  auto* help = new QLabel(QStringLiteral("Mais vendidos do dia - horario de Brasilia"));
  setPdvRole(help, "muted");
  frame.column->addWidget(help);
  auto* day = dateEdit(qdate(today), QDate(2020, 1, 1), QDate(int(today.year()) + 1, 12, 31));
  day->setObjectName("pdvBestDayDate");
  frame.column->addWidget(day);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  auto* print = new QPushButton(QStringLiteral("Imprimir"));
  print->setObjectName("pdvBestDayPrint");
  setPdvRole(print, "filled");
  print->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(print);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  // The two handlers share these: finish holds the one callback, and answered keeps a later
  // rejected signal from also reporting a cancel once Imprimir was pressed.
  auto answered = std::make_shared<bool>(false);
  auto finish = std::make_shared<std::function<void(std::optional<year_month_day>)>>(std::move(done));
  // The callback runs only while the widget that asked still exists.
  QPointer<QWidget> owner(over);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(print, &QPushButton::clicked, dialog, [=] {
    *answered = true;
    const year_month_day chosen = ymd(day->date());
    dialog->accept();
    if (owner) (*finish)(chosen);
  });
  QObject::connect(dialog, &QDialog::rejected, dialog, [=] {
    if (!*answered && owner) (*finish)(std::nullopt);
  });
  // open() does not block: askDay returns at once, and done is called later from one of the
  // handlers.
  dialog->open();
  day->setFocus();
}

}  // namespace

// ---- the read ----

class SorvaneSalesHistoryPanel::LoadView : public PdvReadView {
 public:
  // Feeds the panel's read area: reload starts a load whose content widget comes from the panel's
  // shown or failed.
  LoadView(PdvPageContext& context, SorvaneSalesHistoryPanel* panel) : PdvReadView(context, panel), _panel(panel) {}

  void reload() override {
    // The store, scope and filter are copied here, so the fetch works on a snapshot and never
    // reads the panel's fields.
    LocalStore* store = &_panel->_services.store();
    const SorvaneSalesScope scope{_panel->_options.operatorId, _panel->_options.isAdmin, _panel->_options.openCashOnly};
    const SorvaneSalesFilter filter = _panel->_filter;
    QPointer<SorvaneSalesHistoryPanel> panel(_panel);
    // The outer function fetches and returns a builder for the content widget. The builder goes
    // through a QPointer and gives a bare QWidget if the panel is gone.
    load([store, scope, filter, panel]() -> std::function<QWidget*()> {
      try {
        std::vector<Json> rows = SorvaneSalesHistoryService(*store).fetch(scope, filter);
        return [panel, rows = std::move(rows)]() -> QWidget* { return panel ? panel->shown(rows) : new QWidget; };
      } catch (...) {
        const std::string error = errorText(std::current_exception());
        return [panel, error]() -> QWidget* { return panel ? panel->failed(error) : new QWidget; };
      }
    });
    // The redraw comes after the load starts, so controls gated on loading() reflect the pending
    // read.
    _panel->redraw();
  }

 private:
  SorvaneSalesHistoryPanel* _panel;
};

namespace {

// The cards' list: Space toggles the focused card's selection; the menu key (or
// Shift+F10) lists the card's actions, so each is reached by keyboard.
class CardList : public QListView {
 public:
  CardList(SorvaneSalesHistoryPanel* panel, SorvaneSalesHistoryModel* model) : _panel(panel), _model(model) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // This is the focused card's row, or null when there is no current index (row -1).
    const Json* row = _model->at(currentIndex().row());
    if (row && e->key() == Qt::Key_Space) {
      const std::string id = jsonFieldText(*row, "id");
      // setSelected itself ignores rows that are not eligible, and ignores a busy panel.
      _panel->setSelected(id, !_panel->selection().count(id));
      return;
    }
    // Menu, Return, Enter and Shift+F10 open the action menu; F10 with any other modifiers falls
    // through to the list.
    if (row && (e->key() == Qt::Key_Menu || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier))) {
      auto* menu = new QMenu(this);
      menu->setObjectName("pdvSalesCardActions");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      // Actions keep the row index and the action name rather than the row, and go through
      // cardAction, which reads the row again and ignores an index no longer shown.
      const int at = currentIndex().row();
      QPointer<SorvaneSalesHistoryPanel> panel(_panel);
      for (const sales_history::CardButton& b : sales_history::cardButtons(*_panel, *row)) {
        // Disabled card buttons give no menu entry, so the menu may be empty.
        if (!b.enabled) continue;
        const QString name = sales_history::cardActionName(b.action);
        menu->addAction(b.tooltip, this, [panel, at, name] {
          if (panel) panel->cardAction(at, name);
        });
      }
      const QRect card = visualRect(currentIndex());
      // The menu pops at the card's centre, or at the viewport's corner when the card has no
      // rectangle.
      menu->popup(viewport()->mapToGlobal(card.isValid() ? card.center() : QPoint()));
      // The first action is made active, so the arrows and Return work at once.
      if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().front());
      return;
    }
    // Other keys keep the list's own navigation.
    QListView::keyPressEvent(e);
  }

 private:
  SorvaneSalesHistoryPanel* _panel;
  SorvaneSalesHistoryModel* _model;
};

}  // namespace

// ---- the panel ----

SorvaneSalesHistoryPanel::SorvaneSalesHistoryPanel(PdvPageContext& context, AppServices& services,
                                                   SorvaneSalesHistoryOptions options, QWidget* parent)
    : QWidget(parent), _context(context), _services(services), _options(std::move(options)) {
  setObjectName("SorvaneSalesHistoryPanel");
  // The default range question takes the local year from the services' clock, so its dates run up
  // to the end of the year two years after it.
  if (!_options.pickRange)
    _options.pickRange = [&services](QWidget* over, std::optional<SorvaneDayRange> current,
                                     std::function<void(std::optional<SorvaneDayRange>)> done) {
      askRange(over, current, int(localCalendarDay(services.clock().now()).year()), std::move(done));
    };
  if (!_options.pickDay) _options.pickDay = askDay;
  // The busy tracker and the model exist before build, which registers controls with _busy and
  // gives the list its model.
  _busy = new PdvBusy(this);
  _model = new SorvaneSalesHistoryModel(this);
  build();
  // When a job starts or ends, cards and controls are repainted, since eligibility and the enabled
  // states depend on busy().
  _busy->onChange([this](bool) {
    _model->repaintAll();
    redraw();
  });
  // _view is made in build, so the first read can only start after it.
  _view->reload();
}

SorvaneSalesHistoryPanel::~SorvaneSalesHistoryPanel() = default;

void SorvaneSalesHistoryPanel::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // 1. The controls, on two rows so that they fit from 1024 px.
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  _search = new QLineEdit;
  _search->setObjectName("pdvSalesSearch");
  ui::pdvTakesCodes(_search);
  _search->setPlaceholderText(QStringLiteral("Buscar venda, cliente, telefone, CPF/CNPJ ou produto"));
  _search->setAccessibleName(QStringLiteral("Buscar venda, cliente, telefone, CPF/CNPJ ou produto"));
  _search->setMinimumWidth(240);
  _search->setMaxLength(200);
  _busy->addControl(_search);
  // Enter and the search button apply the typed text and leave the other filters unchanged.
  connect(_search, &QLineEdit::returnPressed, this, [this] {
    applyFilters(_search->text().toStdString(), _filter.status, _filter.payment, _filter.period);
  });
  first->addWidget(_search, 1);
  _searchButton = new QToolButton;
  _searchButton->setObjectName("pdvSalesSearchButton");
  _searchButton->setToolTip(QStringLiteral("Buscar"));
  _searchButton->setIcon(pdvFrameIcon(PdvFrameIcon::Search, pdvColors().text, 20));
  _busy->addControl(_searchButton);
  connect(_searchButton, &QToolButton::clicked, this, [this] {
    applyFilters(_search->text().toStdString(), _filter.status, _filter.payment, _filter.period);
  });
  first->addWidget(_searchButton);
  _status = new QComboBox;
  _status->setObjectName("pdvSalesStatus");
  for (const auto& [label, value] : statusEntries()) _status->addItem(label, qs(value));
  _busy->addControl(_status);
  connect(_status, &QComboBox::activated, this, [this](int i) {
    // activated fires only on a user choice, so setCurrentIndex in applyFilters does not loop back
    // here.
    applyFilters(_filter.query, statusEntries()[size_t(i)].second, _filter.payment, _filter.period);
  });
  first->addWidget(_status);
  _payment = new QComboBox;
  _payment->setObjectName("pdvSalesPayment");
  for (const auto& [label, value] : paymentEntries()) _payment->addItem(label, qs(value));
  _busy->addControl(_payment);
  connect(_payment, &QComboBox::activated, this, [this](int i) {
    applyFilters(_filter.query, _filter.status, paymentEntries()[size_t(i)].second, _filter.period);
  });
  first->addWidget(_payment);
  _clearFilters = busyButton(QStringLiteral("Limpar filtros"), "pdvSalesClearFilters", "text", *_busy, this, [this] {
    _search->clear();
    applyFilters("", "todos", "todos", std::nullopt);
  });
  first->addWidget(_clearFilters);
  column->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  _period = busyButton(QStringLiteral("Filtrar por data"), "pdvSalesPeriod", "outlined", *_busy, this,
                       [this] { chooseRange(); });
  second->addWidget(_period);
  _clearPeriod = busyButton(QStringLiteral("Limpar filtro"), "pdvSalesClearPeriod", "text", *_busy, this, [this] {
    // Only the period is dropped; the query, status and payment stay.
    if (busy()) return;
    _filter.period.reset();
    resetAndReload();
  });
  second->addWidget(_clearPeriod);
  _selectAll = new QCheckBox(QStringLiteral("Selecionar todas desta página"));
  _selectAll->setObjectName("pdvSalesSelectAll");
  // Checking adds every eligible shown sale; unchecking clears the whole selection.
  connect(_selectAll, &QCheckBox::clicked, this, [this](bool on) {
    if (busy()) return;
    if (on) {
      for (const Json& row : shownRows())
        if (eligible(row)) _selection.insert(jsonFieldText(row, "id"));
    } else {
      _selection.clear();
    }
    _model->repaintAll();
    redraw();
  });
  second->addWidget(_selectAll);
  second->addStretch(1);
  // The best-selling day report is offered only to an admin who is not limited to the open cash.
  if (_options.isAdmin && !_options.openCashOnly) {
    _bestDay = busyButton(QStringLiteral("Produtos mais vendidos do dia"), "pdvSalesBestDay", "outlined", *_busy,
                          this, [this] { printBestDay(); });
    second->addWidget(_bestDay);
  }
  _issue = busyButton(QStringLiteral("Emitir NFC-e (0)"), "pdvSalesIssue", "filled", *_busy, this,
                      [this] { batchIssue(); });
  second->addWidget(_issue);
  column->addLayout(second);

  // 2. Paging.
  auto* paging = new QHBoxLayout;
  _previous = new QPushButton(QStringLiteral("Página anterior"));
  _previous->setObjectName("pdvSalesPrevious");
  setPdvRole(_previous, "text");
  connect(_previous, &QPushButton::clicked, this, [this] {
    // Each page move clears the selection, whose ids belong to the page being left.
    if (busy() || loading() || _filter.page <= 0) return;
    --_filter.page;
    _selection.clear();
    reload();
  });
  _pageLabel = new QLabel;
  _pageLabel->setObjectName("pdvSalesPageLabel");
  setPdvRole(_pageLabel, "muted");
  _next = new QPushButton(QStringLiteral("Próxima página"));
  _next->setObjectName("pdvSalesNext");
  setPdvRole(_next, "text");
  connect(_next, &QPushButton::clicked, this, [this] {
    // A fetch holding more than kPageSize rows is taken to mean another page exists; only the
    // first kPageSize rows are shown.
    if (busy() || loading() || _rows.size() <= size_t(SorvaneSalesHistoryService::kPageSize)) return;
    ++_filter.page;
    _selection.clear();
    reload();
  });
  paging->addWidget(_previous);
  paging->addStretch(1);
  paging->addWidget(_pageLabel);
  paging->addStretch(1);
  paging->addWidget(_next);
  column->addLayout(paging);

  // 3. The progress line of the issues.
  _progress = new QWidget;
  // Holds the issue progress; redraw hides it unless the panel is busy or a message remains.
  _progress->setObjectName("pdvSalesProgress");
  auto* progress = new QVBoxLayout(_progress);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(4);
  _progressBar = new QProgressBar;
  _progressBar->setObjectName("pdvSalesProgressBar");
  _progressBar->setTextVisible(false);
  _progressBar->setFixedHeight(6);
  _progressText = new QLabel;
  _progressText->setObjectName("pdvSalesProgressText");
  _progressText->setTextFormat(Qt::PlainText);
  _progressText->setWordWrap(true);
  progress->addWidget(_progressBar);
  progress->addWidget(_progressText);
  column->addWidget(_progress);

  // 4 to 7. The read: its progress bar, its failure, the empty text or the cards.
  _view = new LoadView(_context, this);
  column->addWidget(_view);
  // Focus given to the panel goes to the search field.
  setFocusProxy(_search);
}

QListView* SorvaneSalesHistoryPanel::list() const { return _list; }

bool SorvaneSalesHistoryPanel::busy() const { return _busy->busy(); }

bool SorvaneSalesHistoryPanel::loading() const { return _view->pending(); }

void SorvaneSalesHistoryPanel::reload() {
  // The old list belongs to the content being replaced, so the pointer is dropped before the new
  // read.
  _list = nullptr;
  _view->reload();
}

void SorvaneSalesHistoryPanel::resetAndReload() {
  // A new filter starts on page 0 with no selection.
  _filter.page = 0;
  _selection.clear();
  reload();
}

std::vector<Json> SorvaneSalesHistoryPanel::shownRows() const {
  std::vector<Json> rows;
  // Copies of the shown rows; at() gives a row for every i below rowCount.
  for (int i = 0; i < _model->rowCount(); ++i) rows.push_back(*_model->at(i));
  return rows;
}

QWidget* SorvaneSalesHistoryPanel::shown(std::vector<Json> rows) {
  _rows = std::move(rows);
  _failed = false;
  // Up to kPageSize rows reach the model, so kPageSize + 1 fetched rows show kPageSize cards and
  // enable the next page.
  std::vector<Json> page(_rows.begin(),
                         _rows.begin() + std::min<size_t>(_rows.size(), SorvaneSalesHistoryService::kPageSize));
  _model->reset(std::move(page));
  QWidget* content;
  // The check is on the fetched rows, which equal the shown ones in this case.
  if (_rows.empty()) {
    auto* empty = new QLabel(QString::fromUtf8(SorvaneSalesHistoryService::kEmpty));
    empty->setObjectName("pdvSalesEmpty");
    setPdvRole(empty, "muted");
    empty->setAlignment(Qt::AlignCenter);
    empty->setMinimumHeight(60);
    content = empty;
    _list = nullptr;
  } else {
    auto* list = new CardList(this, _model);
    auto* delegate = sales_history::newCardDelegate(this, _model, list);
    list->setObjectName("pdvSalesList");
    list->setModel(_model);
    list->setItemDelegate(delegate);
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    // Qt's own selection is off; the panel's _selection is what the cards show.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page scrolls as a whole: the list is as tall as its cards.
    list->setFixedHeight(_model->rowCount() * delegate->cardHeight() + 4);
    list->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    list->setAccessibleName(QStringLiteral("Vendas"));
    content = list;
    _list = list;
  }
  // Redrawn so the paging and select-all controls follow the new rows.
  redraw();
  return content;
}

QWidget* SorvaneSalesHistoryPanel::failed(const std::string& error) {
  // A failed read leaves no rows, so paging, selection and the count all read as empty.
  _rows.clear();
  _failed = true;
  _model->reset({});
  _list = nullptr;
  auto* text = new QLabel(QStringLiteral("Erro ao consultar vendas: ") + qs(error));
  text->setObjectName("pdvSalesError");
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  setPdvRole(text, "error");
  redraw();
  return text;
}

void SorvaneSalesHistoryPanel::redraw() {
  const bool isBusy = busy();
  const bool isLoading = loading();
  _clearPeriod->setVisible(_filter.period.has_value());
  _period->setText(_filter.period ? periodText(*_filter.period) : QStringLiteral("Filtrar por data"));
  const int shownCount = _model->rowCount();
  // Select all is checked only when at least one shown sale is eligible and every eligible one is
  // selected; with 2 eligible of 3 shown, both selected, it is checked.
  bool anyEligible = false, allSelected = true;
  for (int i = 0; i < shownCount; ++i) {
    const Json& row = *_model->at(i);
    if (!eligible(row)) continue;
    anyEligible = true;
    if (!_selection.count(jsonFieldText(row, "id"))) allSelected = false;
  }
  _selectAll->setChecked(anyEligible && allSelected);
  _selectAll->setEnabled(!isBusy);
  // The count is the size of the whole selection.
  _issue->setText(QStringLiteral("Emitir NFC-e (%1)").arg(_selection.size()));
  _issue->setEnabled(!isBusy && !_selection.empty());
  _previous->setEnabled(!isBusy && !isLoading && _filter.page > 0);
  _next->setEnabled(!isBusy && !isLoading && _rows.size() > size_t(SorvaneSalesHistoryService::kPageSize));
  _pageLabel->setText(QStringLiteral("Página %1 · %2 venda(s)").arg(_filter.page + 1).arg(shownCount));
  // The last message of a batch keeps the line shown after the busy state ends.
  const bool showProgress = isBusy || !_message.isEmpty();
  _progress->setVisible(showProgress);
  _progressBar->setVisible(isBusy);
  if (isBusy) {
    // With no total, the bar runs as an indeterminate (0, 0) range; otherwise the value is capped
    // at the total, e.g. 3 of 10.
    if (_total < 1) {
      _progressBar->setRange(0, 0);
    } else {
      _progressBar->setRange(0, _total);
      _progressBar->setValue(std::min(_done, _total));
    }
    // While busy, the message is followed by the done and total counts, as in " (3/10)".
    _progressText->setText(_message + QStringLiteral(" (%1/%2)").arg(_done).arg(_total));
  } else {
    _progressText->setText(_message);
  }
}

void SorvaneSalesHistoryPanel::applyFilters(const std::string& query, const std::string& status,
                                            const std::string& payment, std::optional<SorvaneDayRange> period) {
  // Ignored while busy, leaving the filters and page untouched.
  if (busy()) return;
  _filter.query = query;
  _filter.status = status;
  _filter.payment = payment;
  _filter.period = period;
  // Combos are set by their stored value, so programmatic changes such as clearing the filters
  // show the matching entry.
  for (int i = 0; i < _status->count(); ++i)
    if (_status->itemData(i).toString().toStdString() == status) _status->setCurrentIndex(i);
  for (int i = 0; i < _payment->count(); ++i)
    if (_payment->itemData(i).toString().toStdString() == payment) _payment->setCurrentIndex(i);
  resetAndReload();
}

void SorvaneSalesHistoryPanel::chooseRange() {
  if (busy()) return;
  QPointer<SorvaneSalesHistoryPanel> self(this);
  // The answer may come after a job has started or after the panel is gone, so both are checked
  // again; a cancelled question changes nothing.
  _options.pickRange(window(), _filter.period, [self](std::optional<SorvaneDayRange> range) {
    if (!self || !range || self->busy()) return;
    self->_filter.period = range;
    self->resetAndReload();
  });
}

bool SorvaneSalesHistoryPanel::convertible(const Json& row) const {
  return sorvaneConvertible(row, _services.clock().now(), _options.canEmit, busy());
}

bool SorvaneSalesHistoryPanel::eligible(const Json& row) const {
  // Without the payment question lent no sale is offered for issue.
  return sorvaneEligible(row, _services.clock().now(), _options.canEmit && _options.choosePayment, busy());
}

void SorvaneSalesHistoryPanel::setSelected(const std::string& saleId, bool on) {
  if (busy()) return;
  const Json* row = nullptr;
  // Only shown rows are searched; an id not on this page, or not eligible, is ignored.
  for (int i = 0; i < _model->rowCount(); ++i)
    if (jsonFieldText(*_model->at(i), "id") == saleId) row = _model->at(i);
  if (!row || !eligible(*row)) return;
  if (on)
    _selection.insert(saleId);
  else
    _selection.erase(saleId);
  _model->repaintAll();
  redraw();
}

void SorvaneSalesHistoryPanel::cardAction(int index, const QString& action) {
  const Json* found = _model->at(index);
  if (!found) return;
  // The row is copied so that a model reset during the action's dialogs cannot change the row it
  // works on.
  const Json row = *found;
  if (action == QStringLiteral("print")) {
    printSale(row);
  } else if (action == QStringLiteral("share")) {
    shareSale(row);
  } else if (action == QStringLiteral("issue")) {
    oneIssue(row);
  } else if (action == QStringLiteral("cancel")) {
    // Cancelling needs an idle panel, a sale not already cancelled and a handler in the options;
    // the handler does the rest.
    if (!busy() && jsonFieldText(row, "status") != status_words::kSaleCancelled && _options.onCancelSale)
      _options.onCancelSale(row);
  }
}

void SorvaneSalesHistoryPanel::printSale(const Json& row) {
  const std::string saleId = jsonFieldText(row, "id");
  // A sale with an authorised NFC-e is reprinted as its NFC-e job; any other sale is reprinted as
  // a receipt.
  const bool authorised = jsonFieldText(row, "queue_state") == storedWord(FiscalState::Autorizada);
  QPointer<SorvaneSalesHistoryPanel> self(this);
  // The job is built with the port inside the background call; a failure comes back as a snackbar
  // while the panel exists.
  printInBackground(
      this, _services.printPorts()(window()),
      [&store = _services.store(), saleId, authorised](PdvPrintPort& port) {
        PdvPrintActions actions(store, port);
        return authorised ? actions.nfceJob(saleId) : actions.receiptJob(saleId);
      },
      {},
      [self](const std::string& error) {
        if (self) showPdvErrorSnackBar(self, QStringLiteral("Impressao: ") + qs(error));
      });
}

void SorvaneSalesHistoryPanel::shareSale(const Json& row) {
  // Only completed sales are shared, and only while no job runs.
  if (busy() || jsonFieldText(row, "status") != status_words::kSaleCompleted) return;
  QPointer<SorvaneSalesHistoryPanel> self(this);
  auto failed = [self](const std::string& error) {
    if (self) showPdvErrorSnackBar(self, QStringLiteral("WhatsApp não enviado: ") + qs(error));
  };
  if (jsonField(row, "number").is_null()) {
    failed("Número da venda ausente.");
    return;
  }
  // The sale is sent as fiscal only when its queue state is authorised, queue_ambiente is 1, and
  // its fiscal status is not the non-fiscal receipt word.
  const bool fiscal = jsonFieldText(row, "queue_state") == storedWord(FiscalState::Autorizada) &&
                      jsonFieldInteger(row, "queue_ambiente") == 1 &&
                      jsonFieldText(row, "fiscal_status") != storedWord(FiscalState::ReciboNaoFiscal);
  // The success callback does nothing here; failures show the snackbar built above.
  PdvAfterSaleWhatsapp::send(this, _services, fiscal, jsonFieldInteger(row, "number"), [](bool) {}, failed);
}

void SorvaneSalesHistoryPanel::printBestDay() {
  if (!_options.isAdmin || busy()) return;
  QPointer<SorvaneSalesHistoryPanel> self(this);
  AppServices* services = &_services;
  // The question defaults to today in Brasília, the same calendar the report's day bounds use.
  _options.pickDay(window(), brasiliaToday(_services.clock().now()), [self, services](std::optional<year_month_day> day) {
    if (!self || !day) return;
    printInBackground(
        self.data(), services->printPorts()(self->window()),
        [&store = services->store(), d = *day](PdvPrintPort& port) {
          // The report is read and its job built inside the background call.
          return SorvaneProductReportService(store).dayJob(port, d);
        },
        {},
        [self](const std::string& error) {
          if (self) showPdvErrorSnackBar(self, QStringLiteral("Relatorio diario: ") + qs(error));
        });
  });
}

void SorvaneSalesHistoryPanel::oneIssue(const Json& row) {
  // eligible is given busy() and whether both issuing and the payment question are allowed.
  if (!eligible(row)) return;
  const int64_t attempts = jsonFieldInteger(row, "queue_attempts");
  const bool conversion = convertible(row);
  const SorvaneIssueSale sale{jsonFieldText(row, "id"), jsonFieldInteger(row, "number"), conversion};
  // The question's wording depends on whether the sale is converted and on its earlier attempts.
  const SorvaneIssueQuestion question = SorvaneHistoryIssueService::oneQuestion(sale.number, conversion, attempts);
  QPointer<SorvaneSalesHistoryPanel> self(this);
  QDialog* dialog = pdvAsk(window(), qs(question.title), qs(question.text),
                           {QStringLiteral("Cancelar"), qs(question.confirm)}, [self, sale, attempts](int answer) {
                             // Answer 1 is the second button, the confirm; after it, the payment
                             // is asked for one sale.
                             if (answer != 1 || !self) return;
                             self->_options.choosePayment(
                                 self->window(), 1, [self, sale, attempts](std::optional<std::string> choice) {
                                   // busy is checked again because another job may have started
                                   // while the dialogs were open.
                                   if (!self || !choice || self->busy()) return;
                                   const std::string op = self->_options.operatorId;
                                   AppServices* services = &self->_services;
                                   // _busy->run keeps the panel busy during the issue and then
                                   // calls one of the two handlers; both reload, so the card shows
                                   // the new queue state.
                                   self->_busy->run(
                                       [services, op, sale, choice = *choice, attempts] {
                                         return SorvaneHistoryIssueService(*services).issueOne(op, sale, choice,
                                                                                               attempts);
                                       },
                                       [self](NfceEmissionOutcome outcome) {
                                         if (!self) return;
                                         showPdvSnackBar(self, qs(outcome.message));
                                         self->reload();
                                       },
                                       [self](const std::string& error) {
                                         if (!self) return;
                                         showPdvErrorSnackBar(self, QStringLiteral("Confira a fila fiscal: ") + qs(error));
                                         self->reload();
                                       });
                                 });
                           });
  if (dialog) dialog->setObjectName("pdvSalesIssueQuestion");
}

void SorvaneSalesHistoryPanel::batchIssue() {
  // Nothing happens without issue rights, a payment question or a selection.
  if (busy() || !_options.canEmit || !_options.choosePayment || _selection.empty()) return;
  std::vector<SorvaneIssueSale> chosen;
  size_t conversions = 0;
  // Only selected ids that are still shown and still eligible go in; conversions counts those to
  // be converted, for the question text.
  for (const Json& row : shownRows()) {
    const std::string id = jsonFieldText(row, "id");
    if (!_selection.count(id) || !eligible(row)) continue;
    const bool convert = convertible(row);
    conversions += convert ? 1 : 0;
    chosen.push_back({id, jsonFieldInteger(row, "number"), convert});
  }
  if (chosen.empty()) return;
  QPointer<SorvaneSalesHistoryPanel> self(this);
  QDialog* dialog = pdvAsk(
      window(), QStringLiteral("Emitir NFC-e em lote?"),
      qs(SorvaneHistoryIssueService::batchQuestion(chosen.size(), conversions)),
      {QStringLiteral("Cancelar"), QStringLiteral("Confirmar")}, [self, chosen](int answer) {
        if (answer != 1 || !self) return;
        self->_options.choosePayment(self->window(), int(chosen.size()), [self, chosen](std::optional<std::string> choice) {
          // begin fails when another job already holds the panel, and the batch is then dropped.
          if (!self || !choice || !self->_busy->begin()) return;
          // The counters start at 0 of the chosen count, which is at least 1, so the bar shows a
          // determinate range from the first redraw.
          self->_done = 0;
          self->_total = int(chosen.size());
          self->_message = QStringLiteral("Iniciando emissao segura...");
          self->redraw();
          const std::string op = self->_options.operatorId;
          AppServices* services = &self->_services;
          // The reports come on the batch's thread; they are applied on the UI thread while
          // the panel exists.
          auto progress = [self](const PdvBatchProgress& p) {
            QMetaObject::invokeMethod(
                qApp,
                [self, p] {
                  if (!self) return;
                  self->_done = p.processed;
                  self->_total = p.total;
                  self->_message = qs(p.message);
                  self->redraw();
                },
                Qt::QueuedConnection);
          };
          // begin was taken above, so each outcome handler calls end itself before reloading.
          runInBackground(
              self.data(),
              [services, op, chosen, choice = *choice, progress] {
                return SorvaneHistoryIssueService(*services).issueBatch(op, chosen, choice, progress);
              },
              [self](SorvaneBatchOutcome outcome) {
                if (!self) return;
                // Reports still queued behind the end are older than it.
                QMetaObject::invokeMethod(
                    qApp,
                    [self, outcome] {
                      if (!self) return;
                      self->_message = qs(outcome.message);
                      self->_selection.clear();
                      self->_busy->end();
                      self->reload();
                    },
                    Qt::QueuedConnection);
              },
              [self](const std::string& error) {
                // The error path ends the busy state at once, clears the selection and reloads.
                if (!self) return;
                self->_message = QStringLiteral("Lote interrompido: ") + qs(error);
                self->_selection.clear();
                self->_busy->end();
                self->reload();
              });
        });
      });
  if (dialog) dialog->setObjectName("pdvSalesBatchQuestion");
}

QWidget* sorvaneSalesHistoryPlace(PdvPageContext& context, AppServices& services,
                                  std::function<SorvaneSalesHistoryOptions()> options) {
  // The holder keeps one panel; each refresh of the context replaces it with a fresh panel built
  // from new options.
  auto* holder = new QWidget;
  holder->setObjectName("pdvSalesHistoryPlace");
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  auto make = [&context, &services, column, options] {
    auto* panel = new SorvaneSalesHistoryPanel(context, services, options());
    // The identity carries the refresh counter, so each rebuilt panel can be told apart.
    panel->setProperty("pdvIdentity", QStringLiteral("history-%1").arg(context.refreshCounter()));
    column->addWidget(panel);
    return panel;
  };
  // Shared so the refresh handler can replace the panel it tracks.
  auto current = std::make_shared<QPointer<QWidget>>(make());
  QObject::connect(&context, &PdvPageContext::refreshChanged, holder, [current, make] {
    // deleteLater keeps the old panel alive until control returns to the event loop; after that,
    // callbacks guarded by QPointer see it gone.
    if (*current) (*current)->deleteLater();
    *current = make();
  });
  return holder;
}

}  // namespace velmora
