/*
 * Shows the linked tenant's ERP quotes from the local cache as a searchable card list, and runs
 * the quote actions: syncing, receiving an approved quote as an order with an NFC-e, sharing a PDF
 * by WhatsApp, and preparing an NF-e 55 draft. Each cache read, sync and action runs through
 * runInBackground or runForOperator, and its result handler updates page state on the UI thread.
 * Two flags keep work from overlapping: _busy covers syncs and the WhatsApp check, and _action
 * covers the receipt and NF-e 55 preparation. After a state change the code calls refresh(), which
 * rebuilds the bar, status, counts, list page and expanded panel from that state. While the page
 * is shown, a timer runs a quiet sync every five seconds.
 */
#include "app/quotes/viz_arezav_quotes_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/pdv_payment_methods.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/nfe55/pdv_quote_nfe55_draft_service.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/quotes/erp_card_delegate.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/quotes/erp_quote_texts.h"
#include "app/quotes/pdv_erp_quote_share_pdf.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/quotes/pdv_remote_quote_receipt_service.h"
#include "app/quotes/viz_arezav_quote_cards_model.h"
#include "app/store/local_store.h"
#include "app/store/pdv_erp_quote_status.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

namespace {

// Period of the timer that drives tick(), in milliseconds; each tick may start a quiet sync.
constexpr int kTickMs = 5000;
// How long, in milliseconds, the snack bars from this page stay on screen.
constexpr int kNoticeMs = 4000;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Plain text format means quote data containing markup is shown as written and not rendered as
// rich text.
QLabel* wrapped(const QString& text = {}, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(name);
  return label;
}

// Four fixed keys get local labels; any other key falls back to PdvPaymentMethods::label.
QString paymentLabel(const std::string& key) {
  if (key == "dinheiro") return QStringLiteral("Dinheiro");
  if (key == "pix") return QStringLiteral("Pix");
  if (key == "cartao_credito") return QStringLiteral("Cartão de crédito");
  if (key == "cartao_debito") return QStringLiteral("Cartão de débito");
  return qs(PdvPaymentMethods::label(key));
}

// The tenant's cached quotes by id: exactly one, or none.
const Json* onlyOne(const std::vector<Json>& quotes, const std::string& id) {
  const Json* found = nullptr;
  for (const Json& q : quotes)
    if (jsonFieldText(q, "id") == id) {
      // A second match on the same id makes the result null, so callers treat a duplicated id as
      // if the quote were missing.
      if (found) return nullptr;
      found = &q;
    }
  return found;
}

}  // namespace

// Result of one cache read, passed from a background thread to applyRead; quotes and lastSync stay
// empty when linked is false.
struct VizArezavQuotesPage::CacheRead {
  bool linked = false;
  std::string tenant;
  std::vector<Json> quotes;
  std::optional<std::string> lastSync;
};

namespace {

// The cache read of the page: link, list and sync record, with one ERP client disposed
// on every path (its destructor).
template <class Read>
Read readCache(AppServices& services) {
  Read read;
  ErpBridgeProduction erp(services);
  const auto link = erp.linkInfo();
  // No ERP link gives a read with linked false and no tenant, quotes or sync time.
  if (!link) return read;
  read.linked = true;
  read.tenant = jsonFieldText(*link, "tenant");
  VizArezavQuoteStore cache(services.store());
  read.quotes = cache.list(read.tenant);
  // lastSync is filled only when a sync record exists and its last_success_utc is not null.
  if (const auto info = cache.syncInfo(read.tenant); info && !jsonField(*info, "last_success_utc").is_null())
    read.lastSync = jsonFieldText(*info, "last_success_utc");
  return read;
}

}  // namespace

// Builds the whole widget tree once; the expanded panel and the list page are later switched by
// refresh() and never rebuilt here.
VizArezavQuotesPage::VizArezavQuotesPage(AppServices& services, std::string operatorId, PdvQuoteEntryPoints points,
                                         QWidget* parent)
    : QWidget(parent),
      _services(services),
      _operatorId(std::move(operatorId)),
      _points(std::move(points)),
      _model(new ErpQuoteCardsModel(this)) {
  setObjectName("vizArezavQuotesPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* bar = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Orçamentos do ERP Online"));
  title->setObjectName("erp_quotes_title");
  title->setFont(pdvFont(24, 600));
  bar->addWidget(title, 1);
  _syncButton = new QPushButton(QStringLiteral("Sincronizar ERP"));
  _syncButton->setObjectName("erp_quotes_sync");
  setPdvRole(_syncButton, "filled");
  connect(_syncButton, &QPushButton::clicked, this, [this] { sync(false); });
  bar->addWidget(_syncButton);
  column->addLayout(bar);

  auto* intro = wrapped(QStringLiteral("Orçamentos da empresa vinculada, disponíveis para consulta mesmo sem internet "
                                       "após a primeira sincronização."));
  setPdvRole(intro, "muted");
  column->addWidget(intro);
  _progress = new QProgressBar;
  _progress->setObjectName("erp_quotes_progress");
  // A range of 0 to 0 makes both bars indeterminate, used as busy indicators rather than progress.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  column->addWidget(_progress);
  _statusLabel = wrapped({}, "erp_quotes_status");
  _statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(_statusLabel);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* search = ui::field(QStringLiteral("Buscar número, cliente ou situação"));
  _search = search->edit();
  _search->setObjectName("erp_quotes_search");
  ui::pdvTakesCodes(_search);
  _search->setClearButtonEnabled(true);
  // Each keystroke filters the model and calls refresh(), so the count, the empty page and the
  // expanded panel follow the search; an expanded card filtered out is closed.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    _model->setSearch(text);
    refresh();
  });
  row->addWidget(search, 1);
  _count = new QLabel;
  _count->setObjectName("erp_quotes_count");
  _lastSyncLabel = new QLabel;
  _lastSyncLabel->setObjectName("erp_quotes_last_sync");
  for (QLabel* l : {_count, _lastSyncLabel}) {
    setPdvRole(l, "muted");
    row->addWidget(l, 0, Qt::AlignBottom);
  }
  column->addLayout(row);

  _listArea = new QStackedWidget;
  _listArea->setObjectName("erp_quotes_list_area");
  auto* loading = new QWidget;
  auto* loadingColumn = new QVBoxLayout(loading);
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(160, 6);
  loadingColumn->addStretch(1);
  loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
  loadingColumn->addStretch(2);
  _listArea->addWidget(loading);
  auto* empty = wrapped(QStringLiteral("Nenhum orçamento do ERP Online no cache desta empresa."), "erp_quotes_empty");
  empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setPdvRole(empty, "muted");
  _listArea->addWidget(empty);

  auto* cards = new QWidget;
  auto* cardsRow = new QHBoxLayout(cards);
  cardsRow->setContentsMargins(0, 0, 0, 0);
  cardsRow->setSpacing(12);
  _list = new QListView;
  _list->setObjectName("erp_quotes_list");
  _list->setModel(_model);
  // The delegate draws a card as open when its IdRole matches _expanded; an empty _expanded never
  // matches.
  _list->setItemDelegate(new ErpCardDelegate(_list, [this](const QModelIndex& i) {
    return !_expanded.empty() && i.data(ErpQuoteCardsModel::IdRole).toString().toStdString() == _expanded;
  }));
  _list->setUniformItemSizes(true);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _list->setFrameShape(QFrame::NoFrame);
  // Cards as wide as the view: laid out again on every resize, never scrolled sideways.
  _list->setResizeMode(QListView::Adjust);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  _list->setSpacing(0);
  connect(_list, &QListView::clicked, this, [this](const QModelIndex& i) { cardActivated(i); });
  connect(_list, &QListView::activated, this, [this](const QModelIndex& i) { cardActivated(i); });
  cardsRow->addWidget(_list, 1);
  _expandedArea = new QScrollArea;
  _expandedArea->setObjectName("erp_quote_expanded");
  _expandedArea->setWidgetResizable(true);
  _expandedArea->setFrameShape(QFrame::NoFrame);
  _expandedArea->setMinimumWidth(380);
  _expandedArea->setMaximumWidth(470);
  _expandedArea->hide();
  cardsRow->addWidget(_expandedArea, 1);
  _listArea->addWidget(cards);
  column->addWidget(_listArea, 1);

  // The timer is only created here; showEvent starts it and hideEvent stops it.
  _timer = new QTimer(this);
  _timer->setInterval(kTickMs);
  connect(_timer, &QTimer::timeout, this, [this] { tick(); });
  refresh();
}

VizArezavQuotesPage::~VizArezavQuotesPage() = default;

bool VizArezavQuotesPage::shown() const { return isVisible(); }

void VizArezavQuotesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _timer->start();
  // The timer restarts on every show, but the cache is read only on the first show.
  if (_shownOnce) return;
  _shownOnce = true;
  loadCache();
}

void VizArezavQuotesPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _timer->stop();
}

void VizArezavQuotesPage::tick() {
  // A tick does nothing while the page is hidden, unlinked, syncing or running an action, so quiet
  // syncs never overlap other work.
  if (!shown() || !_tenant || _busy || _action) return;
  // No integration mode enabled means no automatic sync at all.
  if (!_services.integrationModes().any()) return;
  sync(true);
}

QString VizArezavQuotesPage::date(const Json& value) { return erp_quote_text::date(value); }

void VizArezavQuotesPage::setQuotes(std::vector<Json> quotes) {
  _quotes = std::move(quotes);
  // The model gets its own shared read-only copy of the list plus the current search text, so
  // filtering stays consistent with the field.
  _model->setQuotes(std::make_shared<const std::vector<Json>>(_quotes), _search->text());
}

void VizArezavQuotesPage::applyRead(const CacheRead& read) {
  // On an unlinked read the tenant is cleared, which disables the sync button and blocks sync();
  // _lastSync is left as it was.
  if (!read.linked) {
    _status = QStringLiteral("Vincule o terminal em Sistema > Integração ERP.");
    _tenant.reset();
    setQuotes({});
  } else {
    _tenant = read.tenant;
    _lastSync = read.lastSync;
    setQuotes(read.quotes);
  }
  _loading = false;
}

void VizArezavQuotesPage::loadCache() {
  // first records whether the page was still loading before this read; only then does a visible
  // sync follow the read.
  const bool first = _loading;
  AppServices& services = _services;
  runInBackground(
      this, [&services] { return readCache<CacheRead>(services); },
      [this, first](CacheRead read) {
        // A read that finishes after the page was hidden is discarded; only the loading state is
        // cleared.
        if (!shown()) {
          _loading = false;
          refresh();
          return;
        }
        applyRead(read);
        refresh();
        // The first load of an open page is followed by a visible synchronisation.
        if (first && shown() && _services.integrationModes().any()) sync(false);
      },
      [this](const std::string& error) {
        _loading = false;
        _status = QStringLiteral("Não foi possível consultar o cache local: ") + qs(error);
        refresh();
      });
}

void VizArezavQuotesPage::sync(bool quiet) {
  // The _busy check drops a second request while one is running, and the tenant and visibility
  // checks keep unlinked or hidden pages from syncing.
  if (_busy || !_tenant || !shown()) return;
  _busy = true;
  if (!quiet) _status = QStringLiteral("Consultando orçamentos do ERP Online...");
  refresh();
  struct Outcome {
    bool synced = false;
    std::optional<int64_t> count;
    std::string syncError;
    std::optional<CacheRead> read;
    std::string readError;
  };
  AppServices& services = _services;
  runInBackground(
      this,
      [&services] {
        Outcome o;
        try {
          // runOnce returns a count, or an empty optional which the handler below reports as a
          // sync already in progress.
          o.count = services.erpQuoteJob().runOnce(true);
          o.synced = true;
        } catch (const std::exception&) {
          o.syncError = errorText(std::current_exception());
        }
        // The cache is read again only after a successful sync; on failure the list on screen
        // stays as it was.
        if (o.synced) {
          try {
            o.read = readCache<CacheRead>(services);
          } catch (const std::exception&) {
            o.readError = errorText(std::current_exception());
          }
        }
        return o;
      },
      [this, quiet](Outcome o) {
        _busy = false;
        // A failed quiet sync leaves _status unchanged, so timer ticks do not overwrite messages
        // on screen.
        if (!o.synced) {
          if (!quiet)
            _status = QStringLiteral("Não foi possível atualizar: ") + qs(o.syncError) +
                      QStringLiteral(". O cache anterior foi preservado.");
        } else if (o.read) {
          applyRead(*o.read);
          // For example a count of 3 shows "3 orçamento(s) atualizado(s)"; an empty count shows
          // the in-progress message with the local records.
          if (!quiet && o.read->linked)
            _status = o.count ? QStringLiteral("%1 orçamento(s) atualizado(s) do ERP Online.")
                                    .arg(static_cast<qlonglong>(*o.count))
                              : QStringLiteral("Sincronização já em andamento. Exibindo os registros locais.");
        } else {
          _status = QStringLiteral("Não foi possível consultar o cache local: ") + qs(o.readError);
        }
        refresh();
      });
}

void VizArezavQuotesPage::refresh() {
  _syncButton->setEnabled(!_busy && _tenant.has_value());
  _progress->setVisible(_busy);
  _statusLabel->setText(_status);
  _statusLabel->setVisible(!_status.isEmpty());
  _count->setText(QStringLiteral("Registros: %1").arg(static_cast<qlonglong>(_quotes.size())));
  _lastSyncLabel->setText(QStringLiteral("Última sincronização: ") +
                          (_lastSync ? date(Json(*_lastSync)) : QString()));
  // Page 0 is the loading spinner, 1 the empty message, 2 the cards; for example, after loading, a
  // search matching nothing shows page 1.
  _listArea->setCurrentIndex(_loading ? 0 : _model->rowCount() == 0 ? 1 : 2);
  // Clears the expanded id when its quote is no longer in the filtered model, so the panel closes
  // instead of showing a hidden quote.
  if (!_expanded.empty() && _model->rowOf(_expanded) < 0) _expanded.clear();
  _model->repaintAll();
  rebuildExpanded();
}

void VizArezavQuotesPage::cardActivated(const QModelIndex& index) {
  const Json* quote = _model->at(index.row());
  if (!quote) return;
  const std::string id = jsonFieldText(*quote, "id");
  // Activating the open card again passes an empty id, which closes it; any other card replaces
  // the open one.
  expand(_expanded == id ? std::string() : id);
}

void VizArezavQuotesPage::expand(const std::string& quoteId) {
  // An id that is not in the current model leaves nothing expanded.
  _expanded = _model->rowOf(quoteId) >= 0 ? quoteId : std::string();
  refresh();
}

void VizArezavQuotesPage::rebuildExpanded() {
  const int row = _expanded.empty() ? -1 : _model->rowOf(_expanded);
  const Json* quote = row >= 0 ? _model->at(row) : nullptr;
  // The previous panel is taken out and deleted later, since its buttons may be the sender of the
  // click now being handled.
  QWidget* old = _expandedArea->takeWidget();
  if (old) old->deleteLater();
  if (!quote) {
    _expandedArea->hide();
    return;
  }
  // Copied so the button lambdas keep their own record after the model's list is replaced.
  const Json record = *quote;
  auto* panel = new QWidget;
  panel->setObjectName("erp_quote_card_open");
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* head = wrapped(ErpQuoteCardsModel::title(record));
  head->setFont(pdvFont(16, 600));
  column->addWidget(head);
  auto* total = wrapped(erp_quote_text::money(jsonField(record, "total_cents")));
  total->setFont(pdvFont(15, 700));
  column->addWidget(total);
  auto* note = wrapped(QStringLiteral("Somente orçamentos aprovados podem ser recebidos. A NFC-e exige caixa aberto, "
                                      "certificado e série fiscal exclusiva do terminal."));
  setPdvRole(note, "muted");
  column->addWidget(note);
  // Every action button is created disabled while a sync or action runs; refresh() rebuilds the
  // panel when that ends.
  const bool free = !_busy && !_action;
  auto button = [&](const QString& text, const char* name, const char* role, std::function<void()> run) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    setPdvRole(b, role);
    b->setEnabled(free);
    connect(b, &QPushButton::clicked, this, std::move(run));
    column->addWidget(b);
    return b;
  };
  // Receipt and NF-e 55 buttons appear only for quotes the status rules allow to convert; WhatsApp
  // sharing is offered for all quotes.
  if (PdvErpQuoteStatus::canConvert(record)) {
    button(QStringLiteral("Transformar em pedido e emitir NFC-e"), "erp_quote_receive", "filled",
           [this, record] { receive(record); });
    // Without the NF-e 55 review lent the button stays off.
    button(QStringLiteral("Preparar NF-e 55"), "erp_quote_nfe55", "outlined", [this, record] {
      prepareErpNfe55(record);
    })->setEnabled(free && _points.nfe55Draft);
  }
  button(QStringLiteral("Enviar orçamento por WhatsApp"), "erp_quote_whatsapp", "outlined",
         [this, record] { shareErpQuote(record); });
  for (const Json& item : jsonFieldList(record, "items")) {
    if (!item.is_object()) continue;
    QStringList titleParts;
    // Code and name are joined with " · ", skipping empty parts; an item with neither gets an
    // empty title.
    for (const char* key : {"product_code", "name"})
      if (const QString t = qs(jsonFieldText(item, key)); !t.isEmpty()) titleParts << t;
    auto* line = new QWidget;
    line->setObjectName("erp_quote_item");
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    auto* itemTitle = wrapped(titleParts.join(QStringLiteral(" · ")));
    auto* itemSub = wrapped(erp_quote_text::decimal(jsonFieldNumber(item, "quantity")) + QStringLiteral(" × ") +
                            erp_quote_text::money(jsonField(item, "unit_cents")));
    setPdvRole(itemSub, "muted");
    texts->addWidget(itemTitle);
    texts->addWidget(itemSub);
    h->addLayout(texts, 1);
    h->addWidget(new QLabel(erp_quote_text::money(jsonField(item, "total_cents"))), 0, Qt::AlignTop);
    column->addWidget(line);
  }
  // Notes are shown only when the quote has non-empty text for them.
  if (const QString notes = qs(jsonFieldText(record, "notes")); !notes.isEmpty())
    column->addWidget(wrapped(QStringLiteral("Observações: ") + notes, "erp_quote_notes"));
  column->addStretch(1);
  // The border and background are set by object name so they apply to the panel itself and not to
  // its child labels.
  panel->setStyleSheet(QStringLiteral("#erp_quote_card_open{background:%1;border:2px solid %2;border-radius:10px;}")
                           .arg(pdvColors().surface.name(), pdvColors().brand.name()));
  _expandedArea->setWidget(panel);
  _expandedArea->viewport()->setAutoFillBackground(false);
  _expandedArea->show();
}

// ---- receipt ---------------------------------------------------------------------------------

void VizArezavQuotesPage::receive(const Json& quote) {
  // Ignored while another action runs, when hidden, or without an operator, since the receipt is
  // done in that operator's name.
  if (_action || !shown() || _operatorId.empty()) return;
  if (!PdvErpQuoteStatus::canConvert(quote)) {
    ui::showPdvSnackBar(this,
                        QStringLiteral("Orçamento indisponível para conversão. Atualize a lista ou verifique o "
                                       "documento antigo no ERP."),
                        kNoticeMs);
    return;
  }
  LocalStore& store = _services.store();
  runForOperator(
      this, [&store] { return store.companyPreferences(); },
      [this, quote](Json prefs) {
        const Json& set = jsonField(prefs, "company_payment_methods");
        // With no company_payment_methods preference, all four built-in methods are offered.
        const std::string text = set.is_null() ? "dinheiro,pix,cartao_credito,cartao_debito" : jsonText(set);
        std::vector<std::string> methods;
        size_t start = 0;
        // Splits on commas and drops empty parts: "pix,,dinheiro" gives pix and dinheiro; for
        // "pix," the last pass has comma equal to start and adds nothing; an empty text gives no
        // methods.
        while (start <= text.size()) {
          const size_t comma = std::min(text.find(',', start), text.size());
          if (comma > start) methods.push_back(text.substr(start, comma - start));
          start = comma + 1;
        }
        if (methods.empty()) {
          ui::showPdvSnackBar(this, QStringLiteral("Configure uma forma de pagamento no PDV."), kNoticeMs);
          return;
        }
        // The page state is checked again because the preferences were read in the background and
        // another action may have started meanwhile.
        if (!shown() || _action) return;
        confirmReceipt(quote, methods);
      },
      [this](const std::string& error) { ui::showPdvErrorSnackBar(this, qs(error), kNoticeMs); });
}

void VizArezavQuotesPage::confirmReceipt(const Json& quote, const std::vector<std::string>& methods) {
  ui::PdvDialogFrameOptions options;
  options.objectName = "erp_quote_receive_confirm";
  options.title = QStringLiteral("Converter em Pedido e emitir NFC-e?");
  options.minimumWidth = 460;
  options.maximumWidth = 560;
  const ui::PdvDialogFrame frame = ui::pdvDialogFrame(this, options);
  for (const QString& line :
       {QStringLiteral("Orçamento ERP #") + qs(jsonFieldText(quote, "code")),
        QStringLiteral("Cliente: ") + qs(jsonFieldText(quote, "client_name")),
        QStringLiteral("Total: ") + erp_quote_text::money(jsonField(quote, "total_cents"))})
    frame.column->addWidget(wrapped(line));
  auto* payLabel = new QLabel(QStringLiteral("Pagamento recebido no caixa"));
  auto* pay = new QComboBox;
  pay->setObjectName("erp_receive_payment");
  for (const std::string& m : methods) pay->addItem(paymentLabel(m), qs(m));
  // Cash is preselected when offered; otherwise the first method is. For pix,dinheiro the index is
  // 1.
  const auto cash = std::find(methods.begin(), methods.end(), "dinheiro");
  pay->setCurrentIndex(cash != methods.end() ? static_cast<int>(cash - methods.begin()) : 0);
  payLabel->setBuddy(pay);
  frame.column->addWidget(payLabel);
  frame.column->addWidget(pay);
  auto* print = new QCheckBox(QStringLiteral("Imprimir DANFE NFC-e após autorização"));
  print->setObjectName("erp_receive_print");
  print->setChecked(true);
  frame.column->addWidget(print);
  auto* warning = wrapped(QStringLiteral(
      "Este comando criará ou recuperará o Pedido oficial no ERP, registrará a venda no caixa e solicitará a NFC-e à "
      "SEFAZ. Se houver rejeição ou resposta incerta, consulte a mesma chave no Histórico fiscal. Não registre outra "
      "venda."));
  setPdvRole(warning, "muted");
  frame.column->addWidget(warning);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  setPdvRole(back, "text");
  auto* confirm = new QPushButton(QStringLiteral("Confirmar e emitir"));
  setPdvRole(confirm, "filled");
  confirm->setDefault(true);
  buttons->addWidget(back);
  buttons->addWidget(confirm);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, this, [this, dialog, pay, print, quote] {
    // The payment and print choices are read before the dialog is accepted, then passed by value
    // to runReceipt.
    const std::string method = pay->currentData().toString().toStdString();
    const bool printChosen = print->isChecked();
    dialog->accept();
    runReceipt(quote, method, printChosen);
  });
  pay->setFocus();
  dialog->open();
}

void VizArezavQuotesPage::runReceipt(const Json& quote, const std::string& method, bool print) {
  // _action stays set until the result or the error is shown, which disables the panel buttons and
  // timer syncs for the whole receipt.
  if (_action || !shown()) return;
  _action = true;
  _status = QStringLiteral("Conferindo pedido ERP e autorização fiscal...");
  refresh();
  AppServices& services = _services;
  const std::string quoteId = jsonFieldText(quote, "id");
  // The DANFE is printed here afterwards, with the print dialog on the UI thread; the
  // receipt itself runs off it and prints nothing.
  runForOperator(
      this,
      [&services, quoteId, operatorId = _operatorId, method] {
        return PdvRemoteQuoteReceiptService(services).receiveAndIssue(quoteId, operatorId, method, false);
      },
      [this, quote, print](Json result) {
        // Only an explicit true counts as authorised; a missing or non-boolean field is treated as
        // not authorised.
        const bool authorised = result.value("fiscal_authorized", false) == true;
        const std::string saleId = jsonFieldText(result, "local_sale_id");
        // Printing is skipped unless it was chosen, the NFC-e was authorised and a local sale id
        // came back; the result is shown directly.
        if (!print || !authorised || saleId.empty()) {
          _action = false;
          refresh();
          showResult(quote, result);
          return;
        }
        // The port comes from the optional printPorts factory; the shared pointer takes over the
        // released object so printInBackground can hold it.
        std::shared_ptr<PdvPrintPort> port(_services.printPorts() ? _services.printPorts()(this).release() : nullptr);
        // Every print outcome ends here: a print error is added to the copied result as
        // print_error, then the action ends and the result dialog opens.
        auto finished = [this, quote, result](const std::string& printError) mutable {
          if (!printError.empty()) result["print_error"] = printError;
          _action = false;
          refresh();
          showResult(quote, result);
        };
        // Without a print port the receipt result is still shown, with the print marked as
        // pending.
        if (!port) {
          finished("Impressão indisponível neste programa.");
          return;
        }
        LocalStore& store = _services.store();
        printInBackground(
            this, port, [&store, saleId](PdvPrintPort& p) { return PdvPrintActions(store, p).nfceJob(saleId); },
            [finished](bool) mutable { finished({}); },
            [finished](const std::string& error) mutable { finished(error); });
      },
      [this](const std::string& error) {
        _action = false;
        refresh();
        ui::pdvError(this, QStringLiteral("Operação precisa de conferência"),
                 qs(error) + QStringLiteral("\n\nSe o Pedido já apareceu no ERP ou a NFC-e foi transmitida, não crie "
                                            "uma segunda venda. Consulte o pedido e o Histórico fiscal antes de "
                                            "tentar novamente."));
      });
}

QString VizArezavQuotesPage::resultTitle(const Json& result) {
  return result.value("fiscal_authorized", false) == true ? QStringLiteral("NFC-e autorizada pela SEFAZ")
                                                          : QStringLiteral("Pedido criado; NFC-e ainda não autorizada");
}

// textOr gives the fallback when the field is null or has empty text; for example a missing
// fiscal_protocol line shows "Protocolo: -".
QStringList VizArezavQuotesPage::resultLines(const Json& result) {
  auto textOr = [&](const char* key, const QString& none) {
    const Json& v = jsonField(result, key);
    const QString t = qs(jsonText(v));
    return v.is_null() || t.isEmpty() ? none : t;
  };
  QStringList lines;
  lines << QStringLiteral("Pedido ERP: ") + textOr("erp_order_code", {})
        << QStringLiteral("Venda PDV: #") + textOr("local_sale_number", {})
        << QStringLiteral("Situação fiscal: ") + textOr("fiscal_status", {})
        << QStringLiteral("Protocolo: ") + textOr("fiscal_protocol", QStringLiteral("-"))
        << QStringLiteral("Chave: ") + textOr("fiscal_key", QStringLiteral("-")) << textOr("message", {});
  if (const QString e = textOr("print_error", {}); !e.isEmpty()) lines << QStringLiteral("Impressão pendente: ") + e;
  if (const QString w = textOr("xml_sync_warning", {}); !w.isEmpty())
    lines << QStringLiteral("XML ainda não compartilhado com ERP: ") + w;
  // This line is added to every result.
  lines << QStringLiteral("Financeiro ERP: conciliação pendente.");
  return lines;
}

void VizArezavQuotesPage::showResult(const Json& quote, const Json& result) {
  if (!shown()) return;
  const QStringList lines = resultLines(result);
  ui::PdvDialogFrameOptions options;
  options.objectName = "erp_quote_receive_result";
  options.title = resultTitle(result);
  options.minimumWidth = 460;
  options.maximumWidth = 600;
  const ui::PdvDialogFrame frame = ui::pdvDialogFrame(this, options);
  auto* body = wrapped(lines.join(QLatin1Char('\n')), "erp_receive_result_text");
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  frame.column->addWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // The WhatsApp order button is offered only when the result carries an ERP order code.
  const std::string orderCode = jsonFieldText(result, "erp_order_code");
  QDialog* dialog = frame.dialog;
  if (!orderCode.empty()) {
    auto* send = new QPushButton(QStringLiteral("Enviar pedido WhatsApp"));
    setPdvRole(send, "outlined");
    buttons->addWidget(send);
    connect(send, &QPushButton::clicked, this, [this, dialog, quote, orderCode] {
      dialog->accept();
      if (shown()) shareOrder(quote, orderCode);
    });
  }
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  setPdvRole(close, "filled");
  close->setDefault(true);
  buttons->addWidget(close);
  frame.column->addLayout(buttons);
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  // The guard lets the quiet sync after the dialog closes skip itself if the page was destroyed
  // first.
  QPointer<VizArezavQuotesPage> self(this);
  connect(dialog, &QDialog::finished, this, [self] {
    if (self) self->sync(true);
  });
  close->setFocus();
  dialog->open();
}

void VizArezavQuotesPage::shareOrder(const Json& quote, const std::string& orderCode) {
  LocalStore& store = _services.store();
  // The code is copied into the PDF generator lambda, which may run after the caller's string is
  // gone.
  const std::string code = orderCode;
  PdvWhatsappService::sharePdf(
      this, _services, [&store, quote, code] { return PdvErpQuoteSharePdf(store).generate(quote, code); },
      "Pedido ERP #" + code + " - Valor " + erp_quote_text::money(jsonField(quote, "total_cents")).toStdString() +
          ". Resumo comercial; não substitui nota fiscal.",
      erp_quote_text::plainFileName("pedido_erp_", code, ".pdf"), "pedido ERP #" + code, [](bool) {},
      [this](const std::string& error) { ui::showPdvErrorSnackBar(this, qs(error), kNoticeMs); });
}

// ---- WhatsApp and NF-e 55 ---------------------------------------------------------------------

void VizArezavQuotesPage::shareErpQuote(const Json& quote) {
  // Marks the page busy, which stops timer syncs and disables the actions until the check against
  // the ERP finishes.
  if (_busy || _action) return;
  _busy = true;
  refresh();
  struct Fresh {
    std::optional<std::vector<Json>> list;  // the cache read again, when it was
    std::string error;
    Json record;
  };
  AppServices& services = _services;
  // An unlinked page reads the cache with an empty tenant name.
  const std::string tenant = _tenant.value_or("");
  runInBackground(
      this,
      [&services, tenant, quote] {
        Fresh f;
        try {
          // An empty result from runOnce means another sync is running, and sharing stops before
          // reading the cache.
          if (!services.erpQuoteJob().runOnce(true)) throwState("Sincronização ocupada. Tente atualizar primeiro.");
          f.list = VizArezavQuoteStore(services.store()).list(tenant);
          const Json* one = onlyOne(*f.list, jsonFieldText(quote, "id"));
          if (!one) throwState("Orçamento não disponível no ERP. Atualize a lista.");
          // The quote is shared only if its code, total and ERP status still match the card the
          // operator saw; otherwise the operator must check the new values.
          if (jsonField(*one, "code") != jsonField(quote, "code") ||
              jsonField(*one, "total_cents") != jsonField(quote, "total_cents") ||
              jsonField(*one, "erp_status") != jsonField(quote, "erp_status"))
            throwState("Orçamento alterado no ERP. Confira os novos valores antes de enviar.");
          f.record = *one;
        } catch (const std::exception&) {
          f.error = errorText(std::current_exception());
        }
        return f;
      },
      [this](Fresh f) {
        _busy = false;
        // The list read during the check is applied even when the check failed, so the cards show
        // the ERP's current state.
        if (f.list) setQuotes(std::move(*f.list));
        refresh();
        if (!f.error.empty()) {
          ui::showPdvErrorSnackBar(this, QStringLiteral("Confira o orçamento ERP: ") + qs(f.error), kNoticeMs);
          return;
        }
        // A failed check is reported even on a hidden page; the PDF is only produced while the
        // page is shown.
        if (!shown()) return;
        const std::string code = jsonFieldText(f.record, "code");
        LocalStore& store = _services.store();
        PdvWhatsappService::sharePdf(
            this, _services, [&store, record = f.record] { return PdvErpQuoteSharePdf(store).generate(record); },
            "Orçamento ERP #" + code + " - Total " +
                erp_quote_text::money(jsonField(f.record, "total_cents")).toStdString() +
                ". Documento comercial sem valor fiscal.",
            erp_quote_text::plainFileName("orcamento_erp_", code, ".pdf"), "orçamento ERP #" + code, [](bool) {},
            [this](const std::string& error) {
              ui::showPdvErrorSnackBar(this, QStringLiteral("Confira o orçamento ERP: ") + qs(error), kNoticeMs);
            });
      });
}

void VizArezavQuotesPage::prepareErpNfe55(const Json& quote) {
  // Also refused when the page has no NF-e 55 draft entry point, matching the disabled button.
  if (_busy || _action || !_points.nfe55Draft) return;
  _action = true;
  refresh();
  AppServices& services = _services;
  runInBackground(
      this,
      [&services, quote, operatorId = _operatorId] {
        // The ERP is synced first so the draft is built from the current quote, not the cached
        // card.
        if (!services.erpQuoteJob().runOnce(true)) throwState("Atualização ERP ocupada.");
        // One client for this preparation, disposed on every path (its destructor).
        ErpBridgeProduction erp(services);
        const auto link = erp.linkInfo();
        if (!link) throwState("Terminal não vinculado ao ERP.");
        const std::string tenant = jsonFieldText(*link, "tenant");
        const std::vector<Json> quotes = VizArezavQuoteStore(services.store()).list(tenant);
        const Json* one = onlyOne(quotes, jsonFieldText(quote, "id"));
        // The draft is refused when the quote is missing, duplicated, or its revision differs from
        // the card that was clicked.
        if (!one || jsonFieldText(*one, "revision") != jsonFieldText(quote, "revision"))
          throwState("Orçamento ERP alterado. Atualize antes da NF-e.");
        return PdvQuoteNfe55DraftService(services.store()).prepareErp(operatorId, *one, tenant);
      },
      [this](Json draft) {
        _action = false;
        refresh();
        if (!shown()) return;
        // Hands the prepared draft to the NF-e 55 entry point, with the operator and an empty last
        // argument.
        _points.nfe55Draft(this, draft, _operatorId, {});
      },
      [this](const std::string& error) {
        _action = false;
        refresh();
        ui::showPdvErrorSnackBar(this, QStringLiteral("NF-e modelo 55: ") + qs(error), kNoticeMs);
      });
}

}  // namespace velmora
