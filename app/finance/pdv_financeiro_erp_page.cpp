/*
 * Builds the finance page for one section (payable, receivable, banks or boletos): a heading with
 * filters and "Atualizar ERP", the administrator's actions, a queue of titles kept on the till,
 * and a read view whose content is rebuilt after every load. refresh reads the ERP snapshots on a
 * fresh client off the UI thread. It returns a closure that, on the UI thread, stores them in
 * State, feeds the models and builds the content. State owns the snapshots, models and widget
 * pointers that every lambda reaches through the page. The shared busy counter makes refresh and
 * each send return at once while another is running, and every action that changes ERP data ends
 * by calling refresh.
 */
#include "app/finance/pdv_financeiro_erp_page.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "app/common/background.h"
#include "app/common/failure_message.h"
#include "app/common/json_fields.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/erp_finance_outbox_r14.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/finance/pdv_finance_account_model.h"
#include "app/finance/pdv_finance_bank_form.h"
#include "app/finance/pdv_finance_row_delegate.h"
#include "app/finance/pdv_finance_boleto_model.h"
#include "app/finance/pdv_finance_filters.h"
#include "app/finance/pdv_finance_local_dialogs.h"
#include "app/finance/pdv_finance_local_model.h"
#include "app/finance/pdv_finance_local_rules.h"
#include "app/finance/pdv_finance_title_model.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_pickers.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

namespace {

// Most texts here are UTF-8 literals with accents; fromUtf8 keeps those characters intact.
QString u8(const char* text) { return QString::fromUtf8(text); }

// One ERP client for one load or action, disposed when the work ends.
std::shared_ptr<ErpBridgeProduction> financeClient(AppServices& services) {
  // The deleter calls dispose before delete, so the bridge is closed whenever the last copy of the
  // pointer goes, including when an exception unwinds out of a background task.
  return std::shared_ptr<ErpBridgeProduction>(new ErpBridgeProduction(services), [](ErpBridgeProduction* erp) {
    erp->dispose();
    delete erp;
  });
}

struct SectionTexts {
  const char* title;
  const char* subtitle;
};
// boletos breaks out of the switch to the final return, which also covers any value outside the
// four cases.
SectionTexts sectionTexts(PdvFinanceSection section) {
  switch (section) {
    case PdvFinanceSection::payable:
      return {"Contas a Pagar", "Títulos e obrigações registrados no ERP online."};
    case PdvFinanceSection::receivable:
      return {"Contas a Receber", "Recebimentos, vencimentos e saldos do ERP online."};
    case PdvFinanceSection::banks:
      return {"Contas Bancárias",
              "Somente contas bancárias. PIX, cartões e caixa são formas de recebimento, não novas contas bancárias."};
    case PdvFinanceSection::boletos:
      break;
  }
  return {"Boletos", "Cobranças, boletos e remessas CNAB vinculados ao ERP."};
}

// Each pair is a filter key, stored in PdvFinanceFilterChoice, and its shown text. The first entry
// of each table is the one "Limpar filtros" restores (order index 0, kStatuses[0], kPeriods[0]).
const std::pair<const char*, const char*> kOrders[] = {{"vencimento_asc", "Vencimento: primeiro"},
                                                       {"vencimento_desc", "Vencimento: último"},
                                                       {"maior_valor", "Maior valor"},
                                                       {"menor_valor", "Menor valor"},
                                                       {"codigo", "Código"}};
const std::pair<const char*, const char*> kStatuses[] = {{"todos", "Todos"},         {"abertos", "Em aberto"},
                                                         {"vencidos", "Vencidos"},   {"pagos", "Pagos"},
                                                         {"parciais", "Parciais"},   {"cancelados", "Cancelados"}};
const std::pair<const char*, const char*> kPeriods[] = {
    {"todos", "Todos"}, {"vencidos", "Vencidos"}, {"7dias", "Próximos 7 dias"}, {"30dias", "Próximos 30 dias"}};

// The page's own context for its read view: the page is shown by the workspace and by the
// ERP production screen alike, so it reloads on its own buttons, not on a frame's counter.
class PageReadContext : public ui::PdvPageContext {
 public:
  // can answers false for every permission and goMenu does nothing, so the read view gets no menu
  // navigation or permission-gated features through this context.
  PageReadContext(QWidget* page, std::string operatorId)
      : ui::PdvPageContext(page), _page(page), _operator(std::move(operatorId)) {}
  std::string operatorId() const override { return _operator; }
  bool can(const std::string&) const override { return false; }
  QWidget* dialogOwner() const override { return _page; }
  // The QPointer turns null once the page is destroyed, so shown reports false instead of touching
  // a dead widget.
  bool shown() const override { return _page && _page->isVisible(); }
  void goMenu(int) override {}

 private:
  QPointer<QWidget> _page;
  std::string _operator;
};

// A list whose rows are real widgets made on demand. Uniform sizes plus the fixed-height delegate
// let the view place every row without a widget. fill then installs index widgets only for the
// rows between the viewport's top and bottom.
class LazyRowList : public QListView {
 public:
  using Maker = std::function<QWidget*(int row)>;
  LazyRowList(const char* name, int rowHeight, Maker make, QWidget* parent = nullptr)
      : QListView(parent), _make(std::move(make)) {
    setObjectName(name);
    setUniformItemSizes(true);
    setItemDelegate(new PdvFinanceRowDelegate(rowHeight, this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Each scroll step can bring new rows into view, so every scroll-bar change runs fill.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
  }
  void setModel(QAbstractItemModel* model) override {
    QListView::setModel(model);
    // The deferred fill runs after the view has laid out the reset rows, so indexAt in fill sees
    // the new layout instead of the old one.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { QTimer::singleShot(0, this, [this] { fill(); }); });
    fill();
  }
  // Makes the widgets of the rows now in view.
  void fill() {
    // Nothing before the view has its size: a hidden list makes no rows.
    if (!model() || model()->rowCount() == 0 || !isVisible() || viewport()->height() <= 0) return;
    // Samples one pixel inside each edge of the viewport. With 60 px rows, a 200 px viewport and
    // no scroll, y=1 hits row 0 and y=198 hits row 3, so rows 0 to 3 get widgets.
    const QModelIndex first = indexAt(QPoint(1, 1));
    const int top = first.isValid() ? first.row() : 0;
    const QModelIndex last = indexAt(QPoint(1, viewport()->height() - 2));
    // When the list is shorter than the viewport, the bottom point hits no row and the last row
    // closes the range.
    const int bottom = last.isValid() ? last.row() : model()->rowCount() - 1;
    for (int row = top; row <= bottom && row < model()->rowCount(); ++row) {
      const QModelIndex index = model()->index(row, 0);
      // Rows that already have a widget keep it, so scrolling back does not rebuild them.
      if (!indexWidget(index)) setIndexWidget(index, _make(row));
    }
  }

 protected:
  // A taller viewport can uncover rows that have no widget yet.
  void resizeEvent(QResizeEvent* event) override {
    QListView::resizeEvent(event);
    fill();
  }
  // fill returns early while the list is hidden, so a list first shown later, such as the local
  // list opened by its toggle, gets its rows here.
  void showEvent(QShowEvent* event) override {
    QListView::showEvent(event);
    fill();
  }

 private:
  Maker _make;
};

// Plain text shows ERP strings containing < or & literally. Word wrap is on by default, and
// callers turn it off where a line must stay single.
QLabel* textLabel(const QString& text, const char* name = nullptr, const char* role = nullptr) {
  auto* label = new QLabel(text);
  if (name) label->setObjectName(name);
  if (role) ui::setPdvRole(label, role);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Two lines of a list entry beside what follows on the right.
QWidget* entry(const QString& title, const QString& detail, QWidget* right = nullptr) {
  // The entry is placed as an index widget over a row the delegate leaves blank, and it paints its
  // own background there.
  auto* row = new QWidget;
  row->setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 4, 8, 4);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* first = textLabel(title);
  first->setFont(ui::pdvFont(14, 600));
  first->setWordWrap(false);
  texts->addWidget(first);
  auto* second = textLabel(detail, nullptr, "muted");
  second->setWordWrap(false);
  texts->addWidget(second);
  // The text column takes all the stretch, so the right-hand widget keeps its size hint and the
  // texts give way.
  layout->addLayout(texts, 1);
  if (right) layout->addWidget(right);
  return row;
}

// A fixed-width dialog's wrapped texts get the height their lines need at that width
// (the layout would otherwise squeeze them before the width is known).
void fitWrappedTexts(QWidget* dialog, int textWidth) {
  // For example, a 520 px dialog passes 472, and each wrapping label is held at the height its
  // text needs at 472 px.
  for (QLabel* label : dialog->findChildren<QLabel*>())
    if (label->wordWrap()) label->setMinimumHeight(label->heightForWidth(textWidth));
}

}  // namespace

// Shared by the page and every lambda it hands out; lambdas reach it through this or through a
// QPointer to the page, never by copying it.
struct PdvFinanceiroErpPage::State {
  State(PdvFinanceiroErpPage& page, AppServices& services, std::string op, bool admin, PdvFinanceSection section,
        PdvFinanceEntryPoints points)
      : page(page),
        services(services),
        operatorId(std::move(op)),
        admin(admin),
        section(section),
        points(std::move(points)) {}

  PdvFinanceiroErpPage& page;
  AppServices& services;
  std::string operatorId;
  bool admin;
  PdvFinanceSection section;
  // Fixed at construction; erpReconnect may be empty, and failureCard and reconnectErp check it
  // before use.
  const PdvFinanceEntryPoints points;

  // The last successful snapshot. refresh clears only the errors, so after a failed load the old
  // data stays listed beneath the failure card.
  std::optional<Json> finance;
  std::optional<Json> cnab;
  // Set only when the whole load threw; cleared at the start of each refresh.
  std::optional<std::string> error;
  // The CNAB part can fail while the finance part loads; only the boletos section shows this
  // error.
  std::optional<std::string> cnabError;
  QString message;
  std::vector<Json> localTitles;
  // The till's ERP link as the last load found it; unknown before the first. Local titles,
  // the two sends and a new bank account need it: without it their buttons are disabled
  // with the reason in view.
  std::optional<bool> linked;
  PdvFinanceFilterChoice filters;
  bool showFilters = false;

  // The models and context are children of the page; the widget pointers point into the page's
  // layout or into the content the read view replaces.
  ui::PdvBusy* busy = nullptr;
  PageReadContext* context = nullptr;
  PdvFinanceTitleModel* titles = nullptr;
  PdvFinanceAccountModel* accounts = nullptr;
  PdvFinanceBoletoModel* slips = nullptr;
  PdvFinanceLocalModel* local = nullptr;

  QWidget* filterPanel = nullptr;
  QLineEdit* search = nullptr;
  QLineEdit* dueFrom = nullptr;
  QLineEdit* dueTo = nullptr;
  QComboBox* order = nullptr;
  ui::PdvChipRow* statusChips = nullptr;
  ui::PdvChipRow* periodChips = nullptr;
  // Empty for sections or users without actions. The title and bank blocks of the constructor
  // never both fill it, because their section conditions exclude each other.
  std::vector<QPushButton*> linkedActions;
  QLabel* unlinkedNote = nullptr;
  QToolButton* localToggle = nullptr;
  QWidget* localGroup = nullptr;
  LazyRowList* localList = nullptr;
  QLabel* messageLabel = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* waiting = nullptr;
  ui::PdvReadView* read = nullptr;
  // The count label lives in content that the read view replaces on each load. The QPointer turns
  // null once that widget is gone, so a filter edit between loads skips the update.
  QPointer<QLabel> count;

  // Data-changing actions need both an administrator and a non-empty operator id.
  bool actions() const { return admin && !operatorId.empty(); }
  bool isTitleSection() const { return finance::titleSection(section); }

  // Boletos show zero records while the CNAB part failed, whatever the slip model still holds.
  int sectionCount() const {
    switch (section) {
      case PdvFinanceSection::banks:
        return accounts->rowCount();
      case PdvFinanceSection::boletos:
        return cnabError ? 0 : slips->rowCount();
      default:
        return titles->rowCount();
    }
  }

  // Filters the packed titles again (every change of a filter, and each load).
  void applyFilters() {
    // Re-filters the whole packed load on each change. The clock is handed to apply alongside the
    // choice, so date filters are judged at the time of each call.
    titles->show(PdvFinanceFilters::apply(titles->rows(), filters, services.clock()));
    if (count) count->setText(QStringLiteral("Registros: %1").arg(sectionCount()));
  }

  void setMessage(const QString& text) {
    message = text;
    messageLabel->setText(text);
    messageLabel->setVisible(!text.isEmpty());
  }

  // The title actions: enabled when not busy and not known to be unlinked; the note says why.
  void updateLinkedActions() {
    // Comparing the optional to false holds only when a load found the till unlinked. Before the
    // first load, the link is unknown and the buttons stay enabled.
    const bool unlinked = linked == false;
    for (QPushButton* b : linkedActions) b->setEnabled(!busy->busy() && !unlinked);
    if (unlinkedNote) unlinkedNote->setVisible(unlinked);
  }

  void updateWaiting() {
    // The waiting line shows only before any snapshot has arrived with no failure; its text tells
    // a running query from an idle wait.
    waiting->setVisible(!finance && !error);
    waiting->setText(busy->busy() ? u8("Consultando o ERP online...") : u8("Aguardando conexão com o ERP."));
  }

  void refreshLocalQueue();
  QWidget* buildFilterPanel();
  QWidget* buildContent();
  QWidget* failureCard();
  QWidget* titleRow(int row);
  QWidget* accountRow(int row);

  // The actions that change data: local titles and settlements (kept on the till until
  // the ERP confirms them), the two sends, a new bank account, a renewed ERP session.
  void createLocalTitle();
  void sendTitles();
  void sendBaixas();
  void createBaixa(const Json& title);
  void newBankAccount();
  void reconnectErp();
  // A send on its own ERP client with the page busy: `work` gives the message line and
  // whether the local titles are read again. The page reloads afterwards.
  void send(std::function<std::pair<std::string, bool>(ErpBridgeProduction&)> work);
};

namespace {

// The page's read: the snapshots on one ERP client off the UI thread; the newest read
// wins and what the last one showed stays on screen while it runs and under its failure.
class FinanceReadView : public ui::PdvReadView {
 public:
  FinanceReadView(ui::PdvPageContext& context, std::function<void()> reloadAction)
      : ui::PdvReadView(context, nullptr), _reload(std::move(reloadAction)) {
    setKeepShownWhileLoading(true);
  }
  void reload() override { _reload(); }
  using ui::PdvReadView::load;

 private:
  std::function<void()> _reload;
};

}  // namespace

PdvFinanceiroErpPage::PdvFinanceiroErpPage(AppServices& services, std::string operatorId, bool admin,
                                           PdvFinanceSection section, PdvFinanceEntryPoints points, QWidget* parent)
    : QWidget(parent),
      _state(std::make_unique<State>(*this, services, std::move(operatorId), admin, section, std::move(points))) {
  State& s = *_state;
  setObjectName(QStringLiteral("finance_section_%1").arg(finance::sectionName(section)));
  ui::setPdvRole(this, "page");
  // Made first because every busyButton below takes *s.busy.
  s.busy = new ui::PdvBusy(this);
  s.context = new PageReadContext(this, s.operatorId);
  s.titles = new PdvFinanceTitleModel(this);
  s.accounts = new PdvFinanceAccountModel(this);
  s.slips = new PdvFinanceBoletoModel(this);
  s.local = new PdvFinanceLocalModel(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // Heading: title and subtitle beside "Filtros" and "Atualizar ERP".
  const SectionTexts texts = sectionTexts(section);
  auto* heading = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = textLabel(u8(texts.title), "finance_title");
  title->setFont(ui::pdvFont(22, 700));
  titles->addWidget(title);
  titles->addWidget(textLabel(u8(texts.subtitle), "finance_subtitle", "muted"));
  heading->addLayout(titles, 1);
  // Only title sections have a filter panel, and the toggle's lambda uses filterPanel under that
  // same condition.
  if (s.isTitleSection()) {
    auto* toggle = new QPushButton(QStringLiteral("Filtros"));
    toggle->setObjectName("finance_filter_toggle");
    toggle->setIcon(ui::pdvListIcon(ui::PdvListIcon::Filter, ui::pdvColors().text, 18));
    ui::setPdvRole(toggle, "outlined");
    connect(toggle, &QPushButton::clicked, this, [this] {
      // The panel starts hidden, and each click flips the stored flag and the panel's visibility
      // together.
      _state->showFilters = !_state->showFilters;
      _state->filterPanel->setVisible(_state->showFilters);
    });
    heading->addWidget(toggle, 0, Qt::AlignTop);
  }
  auto* refreshButton =
      ui::busyButton(QStringLiteral("Atualizar ERP"), "finance_refresh", "filled", *s.busy, this, [this] { refresh(); });
  heading->addWidget(refreshButton, 0, Qt::AlignTop);
  column->addLayout(heading);

  if (s.isTitleSection()) {
    s.filterPanel = s.buildFilterPanel();
    s.filterPanel->setVisible(false);
    column->addWidget(s.filterPanel);
  }

  // The actions of an administrator with an operator id.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  if (s.isTitleSection() && s.actions()) {
    const bool payable = section == PdvFinanceSection::payable;
    // The button texts follow the section: "Nova conta a pagar" for payable, "Nova conta a
    // receber" for receivable.
    s.linkedActions = {
        ui::busyButton(payable ? QStringLiteral("Nova conta a pagar") : QStringLiteral("Nova conta a receber"),
                       "finance_new_title", "outlined", *s.busy, this, [this] { _state->createLocalTitle(); }),
        ui::busyButton(u8("Sincronizar títulos"), "finance_send_titles", "outlined", *s.busy, this,
                       [this] { _state->sendTitles(); }),
        ui::busyButton(QStringLiteral("Sincronizar baixas"), "finance_send_baixas", "outlined", *s.busy, this,
                       [this] { _state->sendBaixas(); })};
    for (QPushButton* b : s.linkedActions) actions->addWidget(b);
  }
  if (section == PdvFinanceSection::banks && s.actions()) {
    s.linkedActions = {ui::busyButton(u8("Nova conta bancária"), "new_bank_account", "outlined", *s.busy, this,
                                      [this] { _state->newBankAccount(); })};
    actions->addWidget(s.linkedActions.back());
  }
  // The CNAB page gets the page's services and operator id; openCnabDialog is called with
  // reloadAfter false here.
  if (section == PdvFinanceSection::banks || section == PdvFinanceSection::boletos) {
    // The CNAB page with the signed-in operator, so its own permission checks apply;
    // closing it does not reload this page.
    auto* openCnab = new QPushButton(u8("Cobrança e remessas CNAB"));
    openCnab->setObjectName("finance_open_cnab");
    ui::setPdvRole(openCnab, "outlined");
    connect(openCnab, &QPushButton::clicked, this,
            [this] { openCnabDialog(u8("Cobrança e remessas CNAB"), "finance_cnab_dialog", false); });
    actions->addWidget(openCnab);
  }
  actions->addStretch(1);
  column->addLayout(actions);
  // The note exists only where linked actions exist; updateLinkedActions shows it once a load
  // reports the till unlinked.
  if (!s.linkedActions.empty()) {
    s.unlinkedNote = textLabel(
        u8("Terminal não vinculado ao ERP. Vincule-o em Sistema > Integração ERP para habilitar as ações acima."),
        "finance_unlinked", "muted");
    s.unlinkedNote->setWordWrap(true);
    s.unlinkedNote->setVisible(false);
    column->addWidget(s.unlinkedNote);
  }

  // The local queue of an administrator's title section.
  if (s.isTitleSection() && admin) {
    s.localGroup = new QWidget;
    s.localGroup->setObjectName("finance_local_group");
    auto* group = new QVBoxLayout(s.localGroup);
    group->setContentsMargins(0, 0, 0, 0);
    s.localToggle = new QToolButton;
    s.localToggle->setObjectName("finance_local_toggle");
    s.localToggle->setCheckable(true);
    s.localToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    s.localToggle->setArrowType(Qt::RightArrow);
    group->addWidget(s.localToggle);
    // Rows are 48 px high, the same unit refreshLocalQueue uses to size the list.
    s.localList = new LazyRowList("finance_local_list", 48, [this](int row) {
      const QModelIndex index = _state->local->index(row, 0);
      auto* amount = textLabel(index.data(PdvFinanceLocalModel::AmountRole).toString());
      return entry(index.data().toString(), index.data(PdvFinanceLocalModel::DetailRole).toString(), amount);
    });
    s.localList->setModel(s.local);
    // A placeholder height until refreshLocalQueue sizes the list to its rows.
    s.localList->setFixedHeight(200);
    s.localList->setVisible(false);
    group->addWidget(s.localList);
    connect(s.localToggle, &QToolButton::toggled, this, [this](bool open) {
      _state->localToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      _state->localList->setVisible(open);
    });
    // The whole group stays hidden until refreshLocalQueue finds at least one local title.
    s.localGroup->setVisible(false);
    column->addWidget(s.localGroup);
  }

  s.messageLabel = textLabel({}, "finance_message");
  s.messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  s.messageLabel->setVisible(false);
  column->addWidget(s.messageLabel);
  s.progress = new QProgressBar;
  s.progress->setObjectName("finance_progress");
  // A range of 0 to 0 makes Qt draw a busy indicator with no percentage.
  s.progress->setRange(0, 0);
  s.progress->setTextVisible(false);
  s.progress->setFixedHeight(4);
  s.progress->setVisible(false);
  column->addWidget(s.progress);
  s.waiting = textLabel({}, "finance_waiting", "muted");
  column->addWidget(s.waiting);

  // The read view's own reload runs the page's refresh, so both reloads go through the same busy
  // check.
  auto* read = new FinanceReadView(*s.context, [this] { refresh(); });
  s.read = read;
  column->addWidget(read, 1);
  column->addWidget(textLabel(u8("Informações consultadas no ERP online. Novos lançamentos e baixas ficam pendentes "
                                 "até confirmação do ERP. Boletos exigem carteira bancária homologada."),
                              "finance_footer", "muted"));

  // Each change of busy state updates the progress bar, the waiting line and the linked buttons
  // together.
  s.busy->onChange([this](bool busy) {
    _state->progress->setVisible(busy);
    _state->updateWaiting();
    _state->updateLinkedActions();
  });
  s.updateWaiting();

  // After the first frame: the local queue (an administrator's title section), then the load.
  QTimer::singleShot(0, this, [this] {
    // Both start here: the queue read and the ERP load run in the background side by side.
    if (_state->admin && _state->isTitleSection()) _state->refreshLocalQueue();
    refresh();
  });
}

PdvFinanceiroErpPage::~PdvFinanceiroErpPage() = default;

PdvFinanceSection PdvFinanceiroErpPage::section() const { return _state->section; }
bool PdvFinanceiroErpPage::busy() const { return _state->busy->busy(); }
QString PdvFinanceiroErpPage::message() const { return _state->message; }
const std::optional<std::string>& PdvFinanceiroErpPage::error() const { return _state->error; }
const std::optional<std::string>& PdvFinanceiroErpPage::cnabError() const { return _state->cnabError; }
const std::optional<Json>& PdvFinanceiroErpPage::finance() const { return _state->finance; }
const std::optional<Json>& PdvFinanceiroErpPage::cnab() const { return _state->cnab; }

// Copies the titles in the order the current filters show them.
std::vector<Json> PdvFinanceiroErpPage::filteredTitles() const {
  std::vector<Json> out;
  for (int row = 0; row < _state->titles->rowCount(); ++row) out.push_back(_state->titles->title(row));
  return out;
}

void PdvFinanceiroErpPage::refresh() {
  State& s = *_state;
  // begin refuses while another load or send runs, so a second click during a load does nothing.
  if (!s.busy->begin()) return;
  // Only the errors are cleared; the snapshots stay so the read view can keep the last content on
  // screen during the load.
  s.error.reset();
  s.cnabError.reset();
  s.updateWaiting();
  // The background part copies a services pointer, the section and a QPointer, never State,
  // because it runs off the UI thread.
  AppServices* services = &s.services;
  const PdvFinanceSection section = s.section;
  QPointer<PdvFinanceiroErpPage> self(this);
  // load runs the outer function off the UI thread, and its returned builder runs on the UI thread
  // to produce the new content.
  static_cast<FinanceReadView*>(s.read)->load([services, section, self]() -> std::function<QWidget*()> {
    std::optional<finance::Loaded> loaded;
    PdvFinanceTitleRows packed;  // the section's titles, packed here rather than on the UI thread
    std::string failure;
    std::optional<bool> linked;
    try {
      auto erp = financeClient(*services);
      // The link state is read before the load, so a load that throws afterwards still reports
      // whether the till is linked.
      linked = erp->linkInfo().has_value();
      loaded = finance::load(*erp, section);
      // Only title sections pack rows; the packing runs here, off the UI thread.
      if (finance::titleSection(section))
        packed = PdvFinanceTitleRows(
            finance::rows(&loaded->finance, section == PdvFinanceSection::payable ? "payable" : "receivable"));
    } catch (...) {
      // Any exception, of any type, becomes the failure text and leaves loaded empty.
      failure = failureMessage(std::current_exception());
    }
    // The packed rows travel in a shared_ptr, so copies of the closure share one block that the
    // model finally takes by move.
    auto rows = std::make_shared<PdvFinanceTitleRows>(std::move(packed));
    return [self, loaded = std::move(loaded), rows, failure, linked]() -> QWidget* {
      State& s = *self->_state;
      // When the client itself could not be made, linked stays empty and the last known state is
      // kept.
      if (linked) s.linked = linked;
      if (loaded) {
        s.finance = loaded->finance;
        s.cnab = loaded->cnab;
        s.cnabError = loaded->cnabError;
        // setPacked empties the shown list. The titles appear once buildContent calls
        // applyFilters.
        s.titles->setPacked(std::move(*rows));
        s.accounts->setSnapshot(&*s.finance);
        // With no CNAB snapshot, the slip model gets null.
        s.slips->setSnapshot(s.cnab ? &*s.cnab : nullptr);
      } else {
        s.error = failure;
      }
      // busy ends before buildContent, so its call to updateWaiting and the buttons it creates see
      // the idle state.
      s.busy->end();
      return s.buildContent();
    };
  });
}

// Reads every queued local title from the store off the UI thread and hands them to the local
// model with this section's kind word.
void PdvFinanceiroErpPage::State::refreshLocalQueue() {
  LocalStore* store = &services.store();
  runInBackground(
      &page, [store] { return ErpFinanceOutboxR14::all(*store); },
      [this](std::vector<Json> rows) {
        localTitles = std::move(rows);
        local->setRows(localTitles, finance::kindWord(section));
        // The toggle shows the model's total, and the group hides when that total is zero.
        localToggle->setText(u8("Lançamentos locais: ") + QString::number(local->total()));
        localGroup->setVisible(local->total() > 0);
        // Up to four rows in view; the rest scroll.
        localList->setFixedHeight(48 * static_cast<int>(std::min<size_t>(4, std::max<size_t>(1, local->rowCount()))) + 2);
      },
      [this](const std::string& failure) { setMessage(QString::fromStdString(failure)); });
}

QWidget* PdvFinanceiroErpPage::State::buildFilterPanel() {
  auto* panel = new QWidget;
  panel->setObjectName("finance_filters");
  ui::setPdvRole(panel, "tile");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(8);
  auto* fields = new QHBoxLayout;
  // The member pointer picks which text field of the filter choice this edit writes; every
  // keystroke writes it and re-filters.
  auto makeField = [&](const char* name, const QString& placeholder, QString PdvFinanceFilterChoice::*target) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    QObject::connect(edit, &QLineEdit::textChanged, panel, [this, target](const QString& text) {
      filters.*target = text;
      applyFilters();
    });
    return edit;
  };
  search = makeField("finance_filter_search", u8("Buscar título, código ou cliente"), &PdvFinanceFilterChoice::search);
  ui::pdvTakesCodes(search);
  search->addAction(ui::pdvFrameIcon(ui::PdvFrameIcon::Search, ui::pdvColors().mutedText, 18),
                    QLineEdit::LeadingPosition);
  fields->addWidget(search, 2);
  dueFrom = makeField("finance_filter_start", u8("Vence de (AAAA-MM-DD)"), &PdvFinanceFilterChoice::dueFrom);
  dueTo = makeField("finance_filter_end", u8("Vence até (AAAA-MM-DD)"), &PdvFinanceFilterChoice::dueTo);
  for (QLineEdit* date : {dueFrom, dueTo}) {
    // The whole hint stays readable at 1024 px.
    date->setMinimumWidth(date->fontMetrics().horizontalAdvance(date->placeholderText()) + 48);
    fields->addWidget(date, 1);
  }
  order = new QComboBox;
  order->setObjectName("finance_filter_order");
  for (const auto& [key, text] : kOrders) order->addItem(u8(text), QString::fromLatin1(key));
  // The stored order is the key held as item data, not the shown text.
  QObject::connect(order, &QComboBox::currentIndexChanged, panel, [this] {
    filters.order = order->currentData().toString();
    applyFilters();
  });
  fields->addWidget(order, 1);
  layout->addLayout(fields);

  // The table is captured by reference; the tables are namespace-scope arrays, so the reference
  // stays valid for the row's lifetime.
  auto chipRow = [&](const auto& table, const char* prefix, QString PdvFinanceFilterChoice::*target) {
    QStringList labels;
    for (const auto& [key, text] : table) labels << u8(text);
    auto* row = new ui::PdvChipRow(labels, [this, &table, target](const QString& chosen) {
      // Matches the chosen label back to its key by comparing shown texts.
      for (const auto& [key, text] : table)
        if (u8(text) == chosen) filters.*target = QString::fromLatin1(key);
      applyFilters();
    });
    for (const auto& [key, text] : table) row->chip(u8(text))->setObjectName(QString::fromLatin1(prefix) + key);
    // Each row starts on its first entry, the same one "Limpar filtros" restores.
    row->setSelected(labels.front());
    return row;
  };
  statusChips = chipRow(kStatuses, "finance_status_", &PdvFinanceFilterChoice::status);
  layout->addWidget(statusChips);
  auto* periods = new QHBoxLayout;
  periods->addWidget(textLabel(QStringLiteral("Prazo:")));
  periodChips = chipRow(kPeriods, "finance_period_", &PdvFinanceFilterChoice::period);
  periods->addWidget(periodChips, 1);
  auto* clear = new QPushButton(QStringLiteral("Limpar filtros"));
  clear->setObjectName("finance_filter_clear");
  ui::setPdvRole(clear, "text");
  QObject::connect(clear, &QPushButton::clicked, panel, [this] {
    // Blocking the four widgets stops each clear from writing and re-filtering one by one. The
    // whole choice is reset below and applied once.
    const QSignalBlocker a(search), b(dueFrom), c(dueTo), d(order);
    search->clear();
    dueFrom->clear();
    dueTo->clear();
    order->setCurrentIndex(0);
    // The blocked signals wrote nothing, so the choice is replaced outright with a
    // default-constructed one.
    filters = PdvFinanceFilterChoice{};
    statusChips->setSelected(u8(kStatuses[0].second));
    periodChips->setSelected(u8(kPeriods[0].second));
    applyFilters();
  });
  periods->addWidget(clear);
  layout->addLayout(periods);
  return panel;
}

// Dereferences error, so it is called only when a load has failed.
QWidget* PdvFinanceiroErpPage::State::failureCard() {
  auto* card = new QWidget;
  card->setObjectName("finance_error_card");
  ui::setPdvRole(card, "tile");
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 12, 14, 12);
  auto* heading = textLabel(u8("Falha ao consultar o ERP."), "finance_error_title");
  heading->setFont(ui::pdvFont(14, 700));
  layout->addWidget(heading);
  auto* text = textLabel(QString::fromStdString(*error), "finance_error_text", "error");
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  // A 401 found in the failure text adds the explanation for administrators and a way to renew the
  // ERP session.
  if (admin && error->find("ERP HTTP 401") != std::string::npos) {
    layout->addWidget(textLabel(u8("O ERP recusou o token da sessão. A senha do Sorvane é diferente da senha do ERP. "
                                   "Seus lançamentos e seu vínculo foram preservados."),
                                "finance_reconnect_text"));
    if (points.erpReconnect) {
      buttons->addWidget(ui::busyButton(QStringLiteral("Reconectar ERP"), "finance_erp_reconnect", "outlined", *busy,
                                        card, [this] { reconnectErp(); }));
    } else {
      // Without the reconnect dialog lent the button stays off.
      auto* off = new QPushButton(QStringLiteral("Reconectar ERP"));
      off->setObjectName("finance_erp_reconnect");
      ui::setPdvRole(off, "outlined");
      off->setEnabled(false);
      buttons->addWidget(off);
    }
  }
  // "Tentar novamente" is always offered and runs the same refresh as the heading's button.
  buttons->addWidget(
      ui::busyButton(QStringLiteral("Tentar novamente"), "finance_retry", "outlined", *busy, card, [this] { page.refresh(); }));
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return card;
}

QWidget* PdvFinanceiroErpPage::State::titleRow(int row) {
  // Copied because the button lambdas keep the title after a model reset has moved on.
  const Json title = titles->title(row);
  // finance::titleActions decides, per title and section, whether "Gerar boleto" and "Baixar" are
  // offered; with neither, the entry has no right-hand widget.
  const finance::TitleActions offered = finance::titleActions(title, section, actions());
  QWidget* right = nullptr;
  if (offered.boleto || offered.baixa) {
    right = new QWidget;
    auto* buttons = new QHBoxLayout(right);
    buttons->setContentsMargins(0, 0, 0, 0);
    const QString id = finance::label(jsonField(title, "id"));
    if (offered.boleto)
      buttons->addWidget(ui::busyButton(QStringLiteral("Gerar boleto"), ("generate_boleto_" + id).toUtf8().constData(),
                                        "outlined", *busy, right, [this, title] { page.generateBoleto(title); }));
    if (offered.baixa)
      buttons->addWidget(ui::busyButton(QStringLiteral("Baixar"), ("finance_baixa_" + id).toUtf8().constData(), "text",
                                        *busy, right, [this, title] { createBaixa(title); }));
  }
  QWidget* made = entry(PdvFinanceTitleModel::firstLine(title), PdvFinanceTitleModel::secondLine(title), right);
  made->setObjectName(QStringLiteral("finance_row_") + finance::label(jsonField(title, "id")));
  return made;
}

QWidget* PdvFinanceiroErpPage::State::accountRow(int row) {
  // Copied for the same reason as in titleRow: the homologation button keeps the account.
  const Json account = accounts->account(row);
  const QModelIndex index = accounts->index(row, 0);
  const QString id = finance::label(jsonField(account, "id"));
  auto* right = new QWidget;
  auto* layout = new QHBoxLayout(right);
  layout->setContentsMargins(0, 0, 0, 0);
  // A marked account shows a check in the positive colour; any other shows the error icon and the
  // review name.
  const bool marked = index.data(PdvFinanceAccountModel::MarkedRole).toBool();
  auto* icon = ui::pdvIconLabel(marked ? ui::PdvIconKind::Check : ui::PdvIconKind::Error,
                                marked ? ui::pdvColors().positive : ui::pdvColors().errorText, 20);
  icon->setObjectName(marked ? "finance_account_marked" : "finance_account_review");
  layout->addWidget(icon);
  layout->addWidget(ui::busyButton(u8("Homologação CNAB"), ("bank_homologation_" + id).toUtf8().constData(),
                                   "outlined", *busy, right, [this, account] { page.homologationWizard(account); }));
  QWidget* made = entry(index.data().toString(), index.data(PdvFinanceAccountModel::DetailRole).toString(), right);
  made->setObjectName(QStringLiteral("finance_row_") + id);
  return made;
}

// Runs after every load and builds the content the read view shows next.
QWidget* PdvFinanceiroErpPage::State::buildContent() {
  auto* content = new QWidget;
  content->setObjectName("finance_content");
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The failure card goes on top; if a snapshot exists, the old data is still listed beneath it.
  if (error) layout->addWidget(failureCard());
  updateWaiting();
  // Before any snapshot there is nothing to list, only the card (if any) over empty space.
  if (!finance) {
    layout->addStretch(1);
    return content;
  }
  // A new label on each build, held by the QPointer that applyFilters checks.
  count = textLabel({}, "finance_count");
  count->setFont(ui::pdvFont(13, 600));
  layout->addWidget(count);
  QAbstractItemModel* model = nullptr;
  LazyRowList* list = nullptr;
  QString empty;
  // Row heights per section: 64 px for bank accounts, 56 for boletos and 60 for titles.
  switch (section) {
    case PdvFinanceSection::banks:
      model = accounts;
      list = new LazyRowList("finance_list", 64, [this](int row) { return accountRow(row); });
      empty = u8("Nenhuma conta bancária.");
      break;
    case PdvFinanceSection::boletos:
      model = slips;
      list = new LazyRowList("finance_list", 56, [this](int row) {
        const QModelIndex index = slips->index(row, 0);
        QWidget* made = entry(index.data().toString(), index.data(PdvFinanceBoletoModel::DetailRole).toString());
        made->setObjectName(QStringLiteral("finance_row_%1").arg(row));
        return made;
      });
      empty = u8("Nenhum boleto CNAB localizado.");
      break;
    default:
      model = titles;
      list = new LazyRowList("finance_list", 60, [this](int row) { return titleRow(row); });
      empty = u8("Sem lançamentos deste tipo.");
      break;
  }
  // In boletos, a failed CNAB part replaces the list with its error text. The list was never added
  // to a layout and has no parent, so it is deleted here.
  if (section == PdvFinanceSection::boletos && cnabError) {
    auto* text = textLabel(QString::fromStdString(*cnabError), "finance_cnab_error", "error");
    text->setAlignment(Qt::AlignCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    layout->addStretch(1);
    delete list;
  } else {
    list->setModel(model);
    auto* none = textLabel(empty, "finance_empty", "muted");
    none->setAlignment(Qt::AlignCenter);
    layout->addWidget(none);
    layout->addWidget(list, 1);
    // Switches between the empty note and the list on each reset of the model; the connection uses
    // content as context, so it ends with this build.
    auto showEmpty = [model, none, list] {
      none->setVisible(model->rowCount() == 0);
      list->setVisible(model->rowCount() > 0);
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, content, showEmpty);
    showEmpty();
  }
  // For title sections, applyFilters both fills the shown positions that setPacked emptied and
  // writes the count.
  if (isTitleSection())
    applyFilters();
  else
    count->setText(QStringLiteral("Registros: %1").arg(sectionCount()));
  return content;
}

// The first step of the boleto path: generateBoleto, then chooseWallet, then confirmBoleto, then
// sendBoleto. A refusal found from the title alone stops before any ERP call.
void PdvFinanceiroErpPage::generateBoleto(const Json& title) {
  State& s = *_state;
  if (!s.actions() || s.busy->busy()) return;
  if (const auto refusal = finance::boletoRefusal(title)) {
    s.setMessage(*refusal);
    return;
  }
  // The busy check at the top means this begin succeeds here.
  s.busy->begin();
  s.setMessage({});
  AppServices* services = &s.services;
  const std::string op = s.operatorId;
  runInBackground(
      this,
      [services, op] {
        auto erp = financeClient(*services);
        return finance::boletoStart(services->store(), op, *erp);
      },
      [this, title](finance::BoletoStart start) {
        State& s = *_state;
        s.busy->end();
        // No CNAB snapshot came back, and boletoStart's message explains why.
        if (!start.cnab) {
          s.setMessage(start.message);
          return;
        }
        // A second check weighs the title against the fresh CNAB snapshot before the wallet choice
        // opens.
        if (const auto refusal = finance::boletoSnapshotRefusal(title, *start.cnab)) {
          s.setMessage(*refusal);
          return;
        }
        // Busy has already ended, so the wallet dialog opens with the page idle.
        chooseWallet(title, *start.cnab);
      },
      [this](const std::string& failure) {
        _state->busy->end();
        _state->setMessage(QString::fromStdString(failure));
      });
}

// One button per wallet option from the CNAB snapshot; blocked options stay listed but disabled.
void PdvFinanceiroErpPage::chooseWallet(const Json& title, const Json& cnab) {
  const double balance = finance::balance(title);
  auto frame = ui::pdvDialogFrame(
      this, ui::pdvFixedWidth({.objectName = "finance_wallet_dialog",
                               .title = u8("Gerar boleto — título ") + finance::label(jsonField(title, "codigo"))},
                              520));
  frame.column->addWidget(textLabel(u8("Saldo do título: ") + finance::money(Json(balance)) +
                                        u8(". Escolha uma carteira cadastrada no ERP."),
                                    "finance_wallet_text"));
  QPointer<PdvFinanceiroErpPage> self(this);
  QDialog* dialog = frame.dialog;
  for (const finance::WalletOption& option : finance::walletOptions(cnab)) {
    auto* choice = new QPushButton(option.text);
    choice->setObjectName(QStringLiteral("boleto_wallet_") + option.id);
    ui::setPdvRole(choice, "outlined");
    choice->setEnabled(!option.blocked);
    choice->setStyleSheet(QStringLiteral("text-align:left; padding:8px 12px;"));
    // The connection ends with the dialog, and the QPointer stops the confirmation if the page is
    // gone by the time of the click.
    connect(choice, &QPushButton::clicked, dialog, [self, dialog, title, id = option.id] {
      dialog->accept();
      if (self) self->confirmBoleto(title, id.toStdString());
    });
    frame.column->addWidget(choice);
  }
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  cancel->setObjectName("finance_wallet_cancel");
  ui::setPdvRole(cancel, "text");
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  frame.column->addWidget(cancel, 0, Qt::AlignRight);
  // Wrapped texts are measured at the dialog width less 48 px, the 472 px this 520 px dialog gives
  // its texts.
  fitWrappedTexts(dialog, 520 - 48);
  dialog->open();
}

void PdvFinanceiroErpPage::confirmBoleto(const Json& title, const std::string& walletId) {
  const QString text = u8("Título: ") + finance::label(jsonField(title, "codigo")) + u8("\nSaldo: ") +
                       finance::money(Json(finance::balance(title))) +
                       u8("\n\nA solicitação criará um boleto no ERP. O documento só estará registrado no banco quando "
                          "o serviço bancário ou o retorno da remessa confirmar.");
  QPointer<PdvFinanceiroErpPage> self(this);
  ui::pdvAsk(this, u8("Preparar boleto no ERP?"), text, {QStringLiteral("Cancelar"), u8("Confirmar geração")},
             [self, title, walletId](int answer) {
               // Answer 1 is "Confirmar geração", the second button in the list.
               if (!self || answer != 1) return;
               self->sendBoleto(title, walletId);
             });
}

void PdvFinanceiroErpPage::sendBoleto(const Json& title, const std::string& walletId) {
  State& s = *_state;
  // Busy is taken again, since the page was idle while the two dialogs were open.
  if (!s.busy->begin()) return;
  AppServices* services = &s.services;
  const std::string op = s.operatorId;
  runInBackground(
      this,
      [services, op, title, walletId]() -> std::optional<std::pair<std::string, bool>> {
        std::shared_ptr<ErpBridgeProduction> erp;
        try {
          erp = financeClient(*services);
          finance::prepareBoleto(services->store(), op, *erp, title, walletId);
          return std::nullopt;
        } catch (...) {
          // When making the client threw, erp is still null and the flag is false.
          return std::pair{failureMessage(std::current_exception()), erp && erp->postLeft()};
        }
      },
      [this](std::optional<std::pair<std::string, bool>> failure) {
        State& s = *_state;
        s.busy->end();
        if (failure) {
          // Refused before the request left: certain, nothing to look up in the ERP.
          s.setMessage(failure->second ? u8("Boleto NÃO confirmado: ") + QString::fromStdString(failure->first) +
                                             u8(". Confira no ERP antes de repetir.")
                                       : u8("Boleto não solicitado: ") + QString::fromStdString(failure->first) +
                                             u8(" Nada foi enviado ao ERP."));
          return;
        }
        s.setMessage(u8("Solicitação aceita pelo ERP. Confira o status e o registro bancário na tela Boletos."));
        // Only an accepted request reloads the page.
        refresh();
      },
      [this](const std::string& failure) {
        _state->busy->end();
        _state->setMessage(QString::fromStdString(failure));
      });
}

void PdvFinanceiroErpPage::homologationWizard(const Json& account) {
  // The check works with or without a CNAB snapshot; without one it gets null.
  const finance::HomologationCheck check =
      finance::homologationCheck(account, _state->cnab ? &*_state->cnab : nullptr);
  auto frame = ui::pdvDialogFrame(
      this, ui::pdvFixedWidth({.objectName = "finance_wizard_dialog",
                               .title = u8("Homologação CNAB — ") + finance::label(jsonField(account, "nome"))},
                              560));
  frame.column->addWidget(textLabel(u8("Código COMPE: ") + check.bankCode + u8("  •  CNAB: ") + check.layout,
                                    "finance_wizard_codes"));
  frame.column->addWidget(textLabel(check.homologated ? u8("Carteira homologada no ERP.")
                                                      : u8("Carteira ainda não homologada no banco/ERP."),
                                    "finance_wizard_state"));
  frame.column->addWidget(textLabel(
      u8("1. Confira conta, carteira, convênio e layout contratados com o banco.\n"
         "2. Em Boletos, gere a remessa de teste (.tst). Envie ao canal de homologação do banco.\n"
         "3. Importe o retorno CNAB e corrija rejeições.\n"
         "4. Após confirmação oficial do banco, registre a aprovação no ERP. O PDV não ativa remessas reais apenas "
         "por um clique."),
      "finance_wizard_steps"));
  if (!check.compatible)
    frame.column->addWidget(
        textLabel(u8("Configure COMPE e carteira compatível antes dos testes de remessa."), "finance_wizard_warning",
                  "error"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  close->setObjectName("finance_wizard_close");
  ui::setPdvRole(close, "text");
  auto* test = new QPushButton(QStringLiteral("Testar remessa e retorno"));
  test->setObjectName("finance_wizard_test");
  ui::setPdvRole(test, "filled");
  // The test button works only for a compatible account, matching the warning shown above.
  test->setEnabled(check.compatible);
  buttons->addWidget(close);
  buttons->addWidget(test);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(test, &QPushButton::clicked, dialog, &QDialog::accept);
  QPointer<PdvFinanceiroErpPage> self(this);
  fitWrappedTexts(dialog, 560 - 48);
  // Accepting opens the CNAB dialog with reloadAfter true, so closing it reloads this page.
  connect(dialog, &QDialog::finished, this, [self](int result) {
    if (self && result == QDialog::Accepted)
      self->openCnabDialog(u8("Homologação CNAB — Boletos"), "finance_wizard_cnab", true);
  });
  dialog->open();
}

void PdvFinanceiroErpPage::openCnabDialog(const QString& heading, const char* name, bool reloadAfter) {
  // Parented to the page's window and deleted on close, so each opening builds a fresh CNAB page.
  auto* dialog = new QDialog(window());
  dialog->setObjectName(name);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(heading);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(16, 12, 16, 16);
  auto* head = new QHBoxLayout;
  auto* title = textLabel(heading, "finance_cnab_dialog_title");
  title->setFont(ui::pdvFont(18, 700));
  head->addWidget(title, 1);
  auto* close = new QToolButton;
  close->setObjectName("finance_cnab_dialog_close");
  close->setIcon(ui::pdvGlyph(ui::PdvGlyph::Close, ui::pdvColors().text, 20));
  close->setToolTip(QStringLiteral("Fechar"));
  connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
  head->addWidget(close);
  layout->addLayout(head);
  layout->addWidget(new PdvCnabPage(_state->services, _state->operatorId, {}, std::nullopt, dialog), 1);
  // 1120 wide, narrowed to the window on a smaller screen; 86 % of the window's height.
  dialog->resize(std::min(1120, window()->width()), static_cast<int>(window()->height() * 0.86));
  QPointer<PdvFinanceiroErpPage> self(this);
  // Only the homologation path reloads afterwards; the plain CNAB button passes false.
  if (reloadAfter)
    connect(dialog, &QDialog::finished, this, [self] {
      if (self) self->refresh();
    });
  dialog->open();
}

// ---- the actions that change data ----

void PdvFinanceiroErpPage::State::createLocalTitle() {
  // Refused when the till is known to be unlinked; an unknown link state lets the dialog open.
  if (!actions() || linked == false) return;
  auto* dialog = new PdvFinanceTitleDialog(&page, finance::kindWord(section),
                                           QString::fromStdString(finance::localDay(services.clock(), 7)));
  AppServices* app = &services;
  const std::string op = operatorId;
  QPointer<PdvFinanceTitleDialog> shown(dialog);
  // The store write runs off the UI thread with the dialog as context. A failure keeps the dialog
  // open with the message; a success closes it.
  dialog->submit = [this, app, op, shown](const finance::LocalTitleInput& input) {
    runInBackground(
        shown.data(),
        [app, op, input]() -> std::optional<std::string> {
          try {
            finance::createLocalTitle(app->store(), input, op);
            return std::nullopt;
          } catch (...) {
            return "Erro: " + failureMessage(std::current_exception());
          }
        },
        [this, shown](std::optional<std::string> failure) {
          if (failure) {
            setMessage(QString::fromStdString(*failure));
            shown->fail(QString::fromStdString(*failure));
            return;
          }
          shown->accept();
          // A new local title changes only the till's queue, so the queue is read again and the
          // ERP view is left as it is.
          refreshLocalQueue();
          setMessage(QString::fromStdString(finance::titleStoredMessage()));
        });
  };
  dialog->open();
}

// Each send runs on its own client while the page is busy. Success and failure both set the
// message, end busy, then reload.
void PdvFinanceiroErpPage::State::send(std::function<std::pair<std::string, bool>(ErpBridgeProduction&)> work) {
  if (!busy->begin()) return;
  AppServices* app = &services;
  runInBackground(
      &page,
      [app, work] {
        auto erp = financeClient(*app);
        return work(*erp);
      },
      [this](std::pair<std::string, bool> outcome) {
        setMessage(QString::fromStdString(outcome.first));
        if (outcome.second) refreshLocalQueue();
        // busy must end before page.refresh, whose begin would otherwise refuse and skip the
        // reload.
        busy->end();
        page.refresh();
      },
      [this](const std::string& failure) {
        setMessage(QString::fromStdString(failure));
        busy->end();
        page.refresh();
      });
}

void PdvFinanceiroErpPage::State::sendTitles() {
  // Also refused while busy, so no confirmation opens during a load.
  if (!actions() || busy->busy() || linked == false) return;
  QPointer<PdvFinanceiroErpPage> self(&page);
  ui::pdvAsk(&page, u8("Registrar títulos no ERP?"),
             u8("Os títulos locais pendentes serão registrados no ERP oficial. Não serão pagos nem enviados ao banco. "
                "Cada título possui identificação única para evitar duplicidade."),
             {QStringLiteral("Cancelar"), QStringLiteral("Confirmar envio")}, [self](int answer) {
               if (!self || answer != 1) return;
               State& s = *self->_state;
               const std::string kind = finance::kindWord(s.section), op = s.operatorId;
               // Confirmed titles read the local list again; a failure leaves it as it is.
               s.send([kind, op](ErpBridgeProduction& erp) -> std::pair<std::string, bool> {
                 try {
                   return {finance::titlesSentMessage(finance::sendTitles(erp, kind, op)), true};
                 } catch (...) {
                   return {finance::titlesFailedMessage(failureMessage(std::current_exception())), false};
                 }
               });
             });
}

void PdvFinanceiroErpPage::State::sendBaixas() {
  if (!actions() || busy->busy() || linked == false) return;
  QPointer<PdvFinanceiroErpPage> self(&page);
  ui::pdvAsk(&page, u8("Aplicar baixas no ERP?"),
             u8("As baixas pendentes irão alterar títulos e contas financeiras do ERP. O sistema impedirá duplicidade "
                "e valores acima do saldo. Não emite boletos nem remessas bancárias."),
             {QStringLiteral("Cancelar"), QStringLiteral("Confirmar envio")}, [self](int answer) {
               if (!self || answer != 1) return;
               State& s = *self->_state;
               LocalStore* store = &s.services.store();
               const std::string op = s.operatorId;
               s.send([store, op](ErpBridgeProduction& erp) -> std::pair<std::string, bool> {
                 try {
                   // Applied settlements never re-read the local list: both outcomes return false.
                   return {finance::baixasSentMessage(finance::sendBaixas(*store, erp, op)), false};
                 } catch (...) {
                   return {finance::baixasFailedMessage(failureMessage(std::current_exception())), false};
                 }
               });
             });
}

void PdvFinanceiroErpPage::State::createBaixa(const Json& title) {
  if (!actions()) return;
  // baixaStart finds the settlement target from the title and the current snapshot; with no
  // target, its message explains why.
  const finance::BaixaStart start = finance::baixaStart(title, finance ? &*finance : nullptr);
  if (!start.target) {
    setMessage(QString::fromStdString(start.message));
    return;
  }
  auto* dialog =
      new PdvFinanceBaixaDialog(&page, *start.target, QString::fromStdString(finance::localDay(services.clock())));
  AppServices* app = &services;
  const std::string op = operatorId;
  const finance::BaixaTarget target = *start.target;
  QPointer<PdvFinanceBaixaDialog> shown(dialog);
  dialog->submit = [this, app, op, target, shown](const finance::BaixaInput& input) {
    runInBackground(
        shown.data(),
        [app, op, target, input]() -> std::optional<std::string> {
          try {
            auto erp = financeClient(*app);
            // The settlement is recorded through both the store and a fresh ERP client.
            finance::createBaixa(app->store(), *erp, op, target, input);
            return std::nullopt;
          } catch (...) {
            return finance::baixaFailedMessage(failureMessage(std::current_exception()));
          }
        },
        [this, shown](std::optional<std::string> failure) {
          if (failure) {
            setMessage(QString::fromStdString(*failure));
            shown->fail(QString::fromStdString(*failure));
            return;
          }
          shown->accept();
          // A stored settlement shows its message without reloading the page or the queue.
          setMessage(QString::fromStdString(finance::baixaStoredMessage()));
        });
  };
  dialog->open();
}

void PdvFinanceiroErpPage::State::newBankAccount() {
  if (!actions() || linked == false) return;
  QPointer<PdvFinanceiroErpPage> self(&page);
  // The page reloads only when the form reports true; an empty or false answer leaves it as it is.
  auto* form = new PdvFinanceBankForm(&page, services, operatorId, [self](std::optional<bool> confirmed) {
    if (!self || confirmed != true) return;
    self->_state->setMessage(u8("Conta confirmada no ERP; confira e homologue a carteira CNAB."));
    self->refresh();
  });
  form->open();
}

void PdvFinanceiroErpPage::State::reconnectErp() {
  // Requires an administrator, an idle page and a lent reconnect dialog; the failure card shows
  // the button under the same conditions.
  if (!admin || busy->busy() || !points.erpReconnect) return;
  QPointer<PdvFinanceiroErpPage> self(&page);
  points.erpReconnect(&page, [self](bool renewed) {
    // A renewed session reloads the page; a cancelled or failed renewal changes nothing.
    if (!self || !renewed) return;
    self->_state->setMessage(u8("Sessão do ERP renovada com sucesso."));
    self->refresh();
  });
}

}  // namespace velmora
