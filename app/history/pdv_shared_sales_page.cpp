// The multi-till mirror's screen: the title bar, the fixed text, the tab chips, the
// report button, the selected tab's cards and the paging row.
#include "app/history/pdv_shared_sales_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/history/pdv_history_widgets.h"
#include "app/history/pdv_shared_sales_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/sale/pdv_multicaixa_sale_display.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {

using history_ui::historyChip;
using history_ui::historyLabel;
namespace ss = shared_sales;

namespace {

// Reads the bytes of the std::string as UTF-8.
QString qsm(const std::string& text) { return QString::fromStdString(text); }

// An expandable card: the heading line (title, subtitle, trailing buttons) and the body
// shown when expanded.
QWidget* sharedCard(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* body, const char* name) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* head = new QHBoxLayout;
  auto* toggle = new QToolButton;
  toggle->setObjectName("pdvSharedExpand");
  toggle->setArrowType(Qt::RightArrow);
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  head->addWidget(toggle, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  auto* titleLabel = historyLabel(title, nullptr, 14, 800);
  texts->addWidget(titleLabel);
  // An empty subtitle adds no second line, as with the placeholder cards built with QString().
  if (!subtitle.isEmpty()) texts->addWidget(historyLabel(subtitle, "muted", 12));
  head->addLayout(texts, 1);
  if (trailing) head->addWidget(trailing, 0, Qt::AlignTop);
  column->addLayout(head);
  if (body) {
    body->hide();
    column->addWidget(body);
    // The body is the connection's context, so the connection ends when the body is deleted.
    QObject::connect(toggle, &QToolButton::toggled, body, [toggle, body](bool open) {
      toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      body->setVisible(open);
    });
  } else {
    toggle->hide();
  }
  auto* card = new ui::PdvPanel(content, 12);
  card->setObjectName(name);
  return card;
}

// The text takes the stretch, which pushes the amount to the right edge of the row.
QWidget* sharedAmountLine(const QString& text, const QString& amount) {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(historyLabel(text), 1);
  row->addWidget(historyLabel(amount, nullptr, 13, 700));
  return line;
}

// A monitor tab's column: the explanation, then the monitor's failure when the last read failed.
QVBoxLayout* monitorColumn(QWidget* box, const QString& intro, const std::optional<std::string>& monitorError) {
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(historyLabel(intro, "muted"));
  if (monitorError) {
    auto* error = historyLabel(QStringLiteral("Monitor ERP: ") + qsm(*monitorError), "error");
    error->setObjectName("pdvSharedMonitorError");
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error);
  }
  return column;
}

}  // namespace

PdvSharedSalesPage::PdvSharedSalesPage(AppServices& services, PdvHistoryEntryPoints points, int initialTab,
                                       std::function<void()> onBack, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _points(std::move(points)),
      _onBack(std::move(onBack)),
      _timer(new QTimer(this)) {
  setObjectName("pdvSharedSalesPage");
  // The last index is 3 only when a factory for the XML panel was given. Example: initialTab 3
  // without it is clamped to 2, Fechamentos.
  _tab = std::clamp(initialTab, 0, _points.sharedXmlPanel ? 3 : 2);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 18, 24, 18);
  outer->setSpacing(10);
  // Title bar: back, title, refresh.
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("‹ Voltar"));
  back->setObjectName("pdvSharedBack");
  ui::setPdvRole(back, "text");
  connect(back, &QPushButton::clicked, this, [this] {
    if (_onBack) _onBack();
  });
  bar->addWidget(back);
  bar->addWidget(historyLabel(QStringLiteral("Painel Multicaixa"), nullptr, 22, 800), 1);
  outer->addLayout(bar);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  _body = new QVBoxLayout(inner);
  _body->setContentsMargins(0, 0, 8, 0);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
  // Each tick reloads the current page. load ignores ticks while a load is running or the page is
  // hidden, so a hidden page sends no requests.
  _timer->setInterval(kReloadMs);
  connect(_timer, &QTimer::timeout, this, [this] { load(_page); });
  _timer->start();
  // Built at once with no data, so the page has content before the first load finishes.
  rebuild();
}

// Only the first show starts a load; later shows rely on the timer.
void PdvSharedSalesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first load once the page is on screen.
  if (_started) return;
  _started = true;
  // Deferred by a zero timer so it runs once the show is complete, when isVisible() holds; load
  // returns early otherwise.
  QTimer::singleShot(0, this, [this] { load(1); });
}

PdvSharedSalesPage::~PdvSharedSalesPage() { _timer->stop(); }

void PdvSharedSalesPage::selectTab(int tab) {
  _tab = std::clamp(tab, 0, _points.sharedXmlPanel ? 3 : 2);
  rebuild();
}

void PdvSharedSalesPage::load(int page) {
  // The guard keeps at most one request in flight. Clearing the sales error and rebuilding shows
  // the progress bar and disables the refresh, report and paging buttons.
  if (_loading || !isVisible()) return;
  _loading = true;
  _salesError.reset();
  rebuild();
  AppServices* services = &_services;
  QPointer<PdvSharedSalesPage> self(this);
  // Sales and the page number change only when sales arrived, so a failed page change keeps the
  // old page. Example: a failed "Proxima" on page 2 stays on page 2 with the error. The monitor is
  // kept if absent, but its error is always overwritten, which also clears it after a good read.
  auto finish = [self](const PdvSharedSalesLoad& outcome, int page) {
    if (!self) return;
    if (outcome.sales) {
      self->_sales = outcome.sales;
      self->_page = page;
    }
    if (outcome.monitor) self->_monitor = outcome.monitor;
    self->_monitorError = outcome.monitorError;
    self->_salesError = outcome.salesError
                            ? std::optional<std::string>("Nao foi possivel consultar vendas: " + *outcome.salesError)
                            : std::nullopt;
    self->_loading = false;
    self->rebuild();
  };
  runInBackground(
      this,
      [services, page] {
        // The service gets a factory, so it builds a fresh ERP bridge inside the background call.
        return PdvSharedSalesService([services] { return std::make_unique<ErpBridgeProduction>(*services); })
            .load(page);
      },
      [finish, page](PdvSharedSalesLoad outcome) { finish(outcome, page); },
      [finish, page](const std::string& error) {
        // A failure of the whole load sets both errors to the same text. Neither sales nor monitor
        // is set, so the previous data stays on screen.
        PdvSharedSalesLoad failed;
        failed.salesError = error;
        failed.monitorError = error;
        finish(failed, page);
      });
}

void PdvSharedSalesPage::rebuild() {
  // The old content is deleted later, not at once, because the click that led here may come from a
  // button inside it.
  if (_shown) {
    _body->removeWidget(_shown);
    _shown->hide();
    _shown->deleteLater();
  }
  _shown = new QWidget;
  auto* column = new QVBoxLayout(_shown);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* top = new QHBoxLayout;
  auto* refresh = new QPushButton(QStringLiteral("Atualizar"));
  refresh->setObjectName("pdvSharedRefresh");
  refresh->setToolTip(QStringLiteral("Atualizar vendas recebidas"));
  ui::setPdvRole(refresh, "outlined");
  refresh->setEnabled(!_loading);
  connect(refresh, &QPushButton::clicked, this, [this] { load(_page); });
  auto* note = historyLabel(
      QStringLiteral("Espelho das vendas recebidas no ERP desta empresa. Nao e uma nova venda no computador. A "
                     "impressora comum gera comprovantes NÃO FISCAIS. XMLs autorizados ficam disponiveis na aba XMLs "
                     "compartilhados apos a sincronizacao. Vendas offline e ainda pendentes nao aparecerao. O painel "
                     "consulta automaticamente o ERP a cada 15 segundos."),
      "muted");
  top->addWidget(note, 1);
  top->addWidget(refresh, 0, Qt::AlignTop);
  column->addLayout(top);
  auto* chips = new QWidget;
  auto* flow = new history_ui::PdvFlowLayout(chips, 8);
  const QString names[] = {QStringLiteral("Vendas compartilhadas"), QStringLiteral("Situação dos caixas"),
                           QStringLiteral("Fechamentos"), QStringLiteral("XMLs compartilhados")};
  // Four chips, one per tab; the chip of the current tab is built as selected.
  for (int i = 0; i < 4; ++i) {
    auto* chip = historyChip(names[i], i == _tab);
    chip->setObjectName(QStringLiteral("pdvSharedTab_%1").arg(i));
    // Without the XML panel lent its tab stays off.
    if (i == 3 && !_points.sharedXmlPanel) chip->setEnabled(false);
    connect(chip, &QPushButton::clicked, this, [this, i] { selectTab(i); });
    flow->addWidget(chip);
  }
  auto* report = new QPushButton(QStringLiteral("Imprimir relatório térmico (58/80 mm)"));
  report->setObjectName("pdvSharedReport");
  ui::setPdvRole(report, "outlined");
  report->setEnabled(!_loading);
  connect(report, &QPushButton::clicked, this, [this] { printReport(); });
  flow->addWidget(report);
  history_ui::evenHeights(chips);
  column->addWidget(chips);
  if (_loading) {
    auto* bar = new QProgressBar;
    bar->setObjectName("pdvSharedProgress");
    // A 0-0 range makes the bar an indeterminate busy indicator.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
  }
  if (_tab == 3) {
    // The XML panel keeps its own state and requests: made once, kept across rebuilds.
    if (!_xmlPanel) {
      // The factory is called once, on the first visit to the tab. Adding the panel to the new
      // column reparents it before the old content's deferred deletion runs.
      _xmlPanel = _points.sharedXmlPanel();
      _xmlPanel->setObjectName("pdvSharedXmls");
    }
    column->addWidget(_xmlPanel);
    _xmlPanel->show();
  } else {
    if (_xmlPanel) {
      // Reparenting to the page pulls the panel out of the content about to be deleted, so its
      // state survives a visit to another tab.
      _xmlPanel->hide();
      _xmlPanel->setParent(this);
    }
    // Tab 0 is the sales list, 1 the tills and 2 the closings.
    column->addWidget(_tab == 0 ? salesTab() : _tab == 1 ? tillsTab() : closingsTab());
  }
  // The stretch keeps the cards at the top when they are few.
  column->addStretch(1);
  _body->addWidget(_shown);
}

QWidget* PdvSharedSalesPage::salesTab() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The error sits above the cards, which still show the last page that loaded.
  if (_salesError) {
    auto* error = historyLabel(qsm(*_salesError), "error");
    error->setObjectName("pdvSharedSalesError");
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error);
  }
  // Before any sales load, an empty Json is passed, which gives an empty list.
  const std::vector<Json> sales = ss::records(_sales ? jsonField(*_sales, "items") : Json());
  // The empty-page text is held back while loading, so it does not flash during a read.
  if (!_loading && sales.empty()) {
    auto* none = historyLabel(QStringLiteral("Nenhuma venda recebida nesta pagina. Confira a integracao ERP e a fila "
                                             "de sincronizacao."),
                              "muted");
    none->setObjectName("pdvSharedNoSales");
    column->addWidget(none);
  }
  for (const Json& sale : sales) {
    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The NFC-e button appears only when printableFiscal finds an entry; printFiscalCoupon checks
    // again when clicked.
    if (ss::printableFiscal(sale)) {
      auto* fiscal = new QPushButton(QStringLiteral("Imprimir NFC-e"));
      fiscal->setObjectName("pdvSharedPrintNfce");
      ui::setPdvRole(fiscal, "outlined");
      // The sale is captured by value, so the handler keeps its own copy when the card is rebuilt.
      connect(fiscal, &QPushButton::clicked, this, [this, sale] { printFiscalCoupon(sale); });
      buttons->addWidget(fiscal);
    }
    auto* print = new QPushButton(QStringLiteral("Imprimir"));
    print->setObjectName("pdvSharedPrintSale");
    print->setToolTip(QStringLiteral("Imprimir comprovante não fiscal (58/80 mm)"));
    ui::setPdvRole(print, "text");
    connect(print, &QPushButton::clicked, this, [this, sale] { printSale(sale); });
    buttons->addWidget(print);
    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(28, 0, 0, 0);
    auto* id = historyLabel(QStringLiteral("Identificador da venda: ") + qsm(ss::safe(jsonField(sale, "sale_id"))));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(id);
    lines->addWidget(historyLabel(QStringLiteral("Total da venda: ") + qsm(Money::fromJsonCents(jsonField(sale, "total_cents")).text())));
    for (const Json& item : ss::records(jsonField(sale, "items"))) {
      lines->addWidget(sharedAmountLine(qsm(ss::safe(jsonField(item, "name"))) + QStringLiteral("\nSKU: ") +
                                            qsm(ss::safe(jsonField(item, "sku"))) + QStringLiteral(" · Quantidade: ") +
                                            qsm(ss::safe(jsonField(item, "quantity"))),
                                        qsm(Money::fromJsonCents(jsonField(item, "total_cents")).text())));
    }
    for (const Json& entry : ss::records(jsonField(sale, "fiscal")))
      lines->addWidget(historyLabel(qsm(ss::fiscalLine(entry)) + QStringLiteral("\nEstado fiscal: ") +
                                    qsm(ss::safe(jsonField(entry, "state")))));
    const std::string status = ss::safe(jsonField(sale, "status"));
    column->addWidget(sharedCard(qsm(PdvMulticaixaSaleDisplay::title(sale)),
                                 qsm(PdvMulticaixaSaleDisplay::terminalLine(sale)) + QStringLiteral(" · ") +
                                     qsm(status) + QStringLiteral(" · Recebida: ") +
                                     qsm(ss::safe(jsonField(sale, "received_at"))),
                                 trailing, body, "pdvSharedSale"));
  }
  // Paging.
  auto* paging = new QHBoxLayout;
  auto* previous = new QPushButton(QStringLiteral("Anterior"));
  previous->setObjectName("pdvSharedPrevious");
  ui::setPdvRole(previous, "outlined");
  // Disabled on page 1 and during a load.
  previous->setEnabled(!_loading && _page > 1);
  connect(previous, &QPushButton::clicked, this, [this] { load(_page - 1); });
  auto* next = new QPushButton(QStringLiteral("Proxima"));
  next->setObjectName("pdvSharedNext");
  ui::setPdvRole(next, "outlined");
  // A next page exists only when "next_page" is present and not null.
  const bool hasNext = _sales && _sales->contains("next_page") && !(*_sales)["next_page"].is_null();
  next->setEnabled(!_loading && hasNext);
  connect(next, &QPushButton::clicked, this, [this] { load(_page + 1); });
  auto* pageLabel = historyLabel(QStringLiteral("Pagina %1").arg(_page));
  pageLabel->setObjectName("pdvSharedPage");
  pageLabel->setWordWrap(false);
  paging->addWidget(previous);
  paging->addWidget(pageLabel);
  paging->addWidget(next);
  paging->addStretch(1);
  column->addLayout(paging);
  return box;
}

QWidget* PdvSharedSalesPage::tillsTab() {
  auto* box = new QWidget;
  QVBoxLayout* column = monitorColumn(
      box,
      QStringLiteral("Cada computador tem seu proprio caixa, operadores, serie NFC-e e banco local. Aqui aparece a "
                     "situacao enviada ao ERP. Sem telemetria recente, o estado aberto/fechado nao e conhecido."),
      _monitorError);
  // Before any monitor data, an empty Json is passed, which yields the placeholder card.
  const std::vector<Json> tills = ss::records(_monitor ? jsonField(*_monitor, "terminals") : Json());
  if (tills.empty())
    column->addWidget(sharedCard(QStringLiteral("Nenhum terminal retornado pelo ERP. Verifique o vinculo e a permissao "
                                                "do usuario ERP."),
                                 QString(), nullptr, nullptr, "pdvSharedNoTills"));
  for (const Json& till : tills) {
    const Json& open = jsonField(till, "cash_open");
    // There are three states: true, false, or a missing or non-boolean value, shown as not
    // informed.
    const QString cash = open.is_boolean() ? (open.get<bool>() ? QStringLiteral("Caixa aberto na ultima telemetria")
                                                               : QStringLiteral("Caixa fechado na ultima telemetria"))
                                           : QStringLiteral("Situacao de abertura nao informada");
    column->addWidget(sharedCard(QStringLiteral("Terminal ") + qsm(ss::safe(jsonField(till, "device_id"))),
                                 cash + QStringLiteral("\nEstado: ") + qsm(ss::safe(jsonField(till, "state"))) +
                                     QStringLiteral("\nUltima atividade: ") +
                                     qsm(ss::safe(jsonField(till, "last_seen"))),
                                 nullptr, nullptr, "pdvSharedTill"));
  }
  return box;
}

QWidget* PdvSharedSalesPage::closingsTab() {
  auto* box = new QWidget;
  QVBoxLayout* column =
      monitorColumn(box,
                    QStringLiteral("Fechamentos sincronizados de todos os computadores. Consultar nao "
                                   "altera nem reabre o caixa de origem."),
                    _monitorError);
  const std::vector<Json> closings = ss::records(_monitor ? jsonField(*_monitor, "cash_closings") : Json());
  if (closings.empty())
    column->addWidget(sharedCard(QStringLiteral("Nenhum fechamento recebido ou monitor indisponivel."), QString(),
                                 nullptr, nullptr, "pdvSharedNoClosings"));
  for (const Json& closing : closings) {
    auto* print = new QPushButton(QStringLiteral("Imprimir"));
    print->setObjectName("pdvSharedPrintClosing");
    print->setToolTip(QStringLiteral("Imprimir fechamento em bobina térmica"));
    ui::setPdvRole(print, "text");
    connect(print, &QPushButton::clicked, this, [this, closing] { printClosing(closing); });
    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(28, 0, 0, 0);
    // Each of the "counted" and "differences" maps gives one line per key; a missing or non-object
    // map is skipped. Example: counted {"dinheiro": 10000} gives "Conferido: dinheiro" with 10000
    // read as cents.
    for (const char* key : {"counted", "differences"}) {
      const Json& map = jsonField(closing, key);
      if (!map.is_object()) continue;
      for (const auto& [label, amount] : map.items())
        lines->addWidget(sharedAmountLine(
            (std::string(key) == "counted" ? QStringLiteral("Conferido: ") : QStringLiteral("Diferenca: ")) +
                qsm(label),
            qsm(Money::fromJsonCents(amount).text())));
    }
    column->addWidget(sharedCard(QStringLiteral("Caixa ") + qsm(ss::safe(jsonField(closing, "terminal"))) +
                                     QStringLiteral(" - fechado: ") + qsm(ss::safe(jsonField(closing, "closed_at"))),
                                 QStringLiteral("Aberto: ") + qsm(ss::safe(jsonField(closing, "opened_at"))) +
                                     QStringLiteral(" | Fundo: ") + qsm(Money::fromJsonCents(jsonField(closing, "opening_cents")).text()),
                                 print, body, "pdvSharedClosing"));
  }
  return box;
}

void PdvSharedSalesPage::printThermal(const std::string& title, const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows) {
  // With no rows nothing is sent to the printer, and only a snack bar is shown.
  if (rows.empty()) {
    ui::showPdvSnackBar(this, QStringLiteral("Não há registros para imprimir."));
    return;
  }
  QPointer<PdvSharedSalesPage> self(this);
  LocalStore* store = &_services.store();
  // The port comes from the services' factory, with this page as its owner.
  std::shared_ptr<PdvPrintPort> port = _services.printPorts()(this);
  printInBackground(
      this, port,
      [store, title, headers, rows](PdvPrintPort& p) {
        // The paper width is read from the company preferences when the job is built, and
        // ss::kTitleSuffix is appended to the title.
        return PdvThermalService(*store, p).reportJob(headers, ss::paperMm(store->companyPreferences()), rows,
                                                      title + ss::kTitleSuffix);
      },
      [](bool) {},
      [self](const std::string& error) {
        // Success is ignored; an error is shown only while the page exists.
        if (self) ui::showPdvErrorSnackBar(self, QStringLiteral("Impressão térmica não concluída: ") + qsm(error));
      });
}

void PdvSharedSalesPage::printReport() {
  // The report follows the selected tab and page and the data last loaded; an empty Json stands in
  // for sales or monitor data not yet loaded.
  const ss::RollTable t = ss::report(_tab, _page, _sales.value_or(Json()), _monitor.value_or(Json()));
  printThermal(t.title, t.headers, t.rows);
}

void PdvSharedSalesPage::printSale(const Json& sale) {
  const ss::RollTable t = ss::sale(sale);
  printThermal(t.title, t.headers, t.rows);
}

void PdvSharedSalesPage::printClosing(const Json& closing) {
  const ss::RollTable t = ss::closing(closing);
  printThermal(t.title, t.headers, t.rows);
}

void PdvSharedSalesPage::printFiscalCoupon(const Json& sale) {
  const std::optional<Json> entry = ss::printableFiscal(sale);
  // The same check as the one that decides whether the button appears, repeated against the sale
  // captured when the card was built.
  if (!entry) {
    ui::showPdvSnackBar(this, QStringLiteral("NFC-e autorizada não comprovada. A impressão fiscal está bloqueada."));
    return;
  }
  QPointer<PdvSharedSalesPage> self(this);
  AppServices* services = &_services;
  auto failed = [self](const std::string& error) {
    if (self) ui::showPdvErrorSnackBar(self, QStringLiteral("Não foi possível reimprimir a NFC-e: ") + qsm(error));
  };
  // ownSale is asked in the background. False opens an explanatory dialog; true prints the NFC-e
  // from the local store by sale id.
  runInBackground(
      this,
      [services, sale] {
        return PdvSharedSalesService([services] { return std::make_unique<ErpBridgeProduction>(*services); })
            .ownSale(sale);
      },
      [self, services, sale, entry, failed](bool own) {
        if (!self) return;
        if (!own) {
          // The number comes from the fiscal entry, the terminal from the sale itself.
          const std::string numero = ss::safe(jsonField(*entry, "numero"));
          const std::string terminal = jsonFieldText(sale, "terminal");
          const auto [dialog, column, heading] = ui::pdvDialogFrame(
              self.data(), ui::pdvFixedWidth({.objectName = "pdvSharedNotHere",
                                              .title = QStringLiteral("Reimpressão fiscal indisponível neste caixa")},
                                             460));
          column->addWidget(historyLabel(
              qsm("A NFC-e nº " + numero + " pertence ao terminal " + terminal +
                  ". Este espelho ainda não recebe o XML protocolado e o QR Code da NFC-e original. Para imprimir o "
                  "documento fiscal válido, utilize o histórico fiscal no caixa de origem. A impressão remota exigirá "
                  "sincronização autenticada do XML, sem transmitir uma nova nota.")));
          auto* ok = new QPushButton(QStringLiteral("Entendi"));
          ok->setObjectName("pdvSharedNotHereOk");
          ui::setPdvRole(ok, "filled");
          QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
          column->addWidget(ok, 0, Qt::AlignRight);
          dialog->open();
          ok->setFocus();
          return;
        }
        // The sale id is trimmed. An empty id ends with an error and nothing is printed.
        const std::string saleId = text::trim(jsonText(jsonField(sale, "sale_id")));
        if (saleId.empty()) {
          failed("Identificação da venda ausente.");
          return;
        }
        LocalStore* store = &services->store();
        std::shared_ptr<PdvPrintPort> port = services->printPorts()(self.data());
        // The NFC-e job is built by PdvPrintActions from the local store's record of the sale;
        // success is ignored.
        printInBackground(
            self.data(), port, [store, saleId](PdvPrintPort& p) { return PdvPrintActions(*store, p).nfceJob(saleId); },
            [](bool) {}, failed);
      },
      failed);
}

}  // namespace velmora
