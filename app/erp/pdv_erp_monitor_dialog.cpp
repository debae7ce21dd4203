/*
 * Shows a periodically refreshed, read-only picture of the company's tills and the latest sales
 * the ERP has received, with a cart view per till. Both a QTimer and the refresh button call
 * refresh. refresh fetches monitorSnapshot on a background worker through a shared
 * ErpScreenClient. An answer resets the till and sale models; a failure keeps them and sets an
 * error text. rebuild discards the whole content widget and recreates it from the models, the
 * error text and the set of expanded sale keys.
 */
#include "app/erp/pdv_erp_monitor_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_multicaixa_routes.h"
#include "app/erp/erp_screen_client.h"
#include "app/erp/pdv_erp_monitor_models.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

namespace {

QLabel* monitorLabel(const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // Plain text format, so text from the ERP is shown literally and never read as markup.
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(name);
  return label;
}

QLabel* monitorBold(const QString& text, const char* name) {
  auto* label = monitorLabel(text, name);
  label->setFont(ui::pdvFont(15, 700));
  return label;
}

QFrame* monitorCard() {
  auto* card = new QFrame;
  // The object name limits the border style to the card itself; without it, child QLabels would
  // also match, since they are QFrames.
  card->setObjectName("erp_monitor_entry");
  card->setStyleSheet(QStringLiteral("QFrame#erp_monitor_entry{border:1px solid %1;border-radius:10px;}")
                          .arg(ui::pdvColors().border.name()));
  return card;
}

// A line of a list: the title (and a muted second line) left, the amount right.
QWidget* monitorMoneyLine(const QString& title, const QString& subtitle, const QString& money) {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 2, 0, 2);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(monitorLabel(title));
  if (!subtitle.isEmpty()) {
    auto* second = monitorLabel(subtitle);
    ui::setPdvRole(second, "muted");
    texts->addWidget(second);
  }
  row->addLayout(texts, 1);
  // No money text means no amount label. The amount does not wrap, so it stays on one line at the
  // right.
  if (!money.isEmpty()) {
    auto* amount = monitorLabel(money);
    amount->setWordWrap(false);
    row->addWidget(amount, 0, Qt::AlignRight | Qt::AlignTop);
  }
  return line;
}

QString monitorSaleKey(const Json& sale) {
  // For example, sale_id 12 and local_number "A1" give 12|"A1", and a missing field dumps as null.
  // The key finds a sale's expansion again after the models are reset.
  return QString::fromStdString(sale.value("sale_id", Json()).dump() + "|" + sale.value("local_number", Json()).dump());
}

}  // namespace

PdvErpMonitorDialog::PdvErpMonitorDialog(AppServices& services, QWidget* owner)
    : QDialog(owner),
      _client(std::make_shared<ErpScreenClient>(std::make_unique<ErpBridgeProduction>(services))),
      _busy(new ui::PdvBusy(this)),
      _timer(new QTimer(this)),
      _tills(new PdvErpMonitorTillModel(this)),
      _sales(new PdvErpMonitorSaleModel(this)) {
  auto frame = ui::pdvFrameDialog(this, {.objectName = "pdvErpMonitorDialog",
                                         .title = QStringLiteral("Caixas da empresa · espelho de recebimentos"),
                                         .minimumWidth = 520,
                                         .maximumWidth = 760});
  resize(640, 620);
  // The list is rebuilt on every answer inside one holder that paints the dialog's surface
  // over the whole viewport: each picture is drawn on a clean ground.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  ui::setPdvRole(scroll, "surface");
  auto* holder = new QWidget;
  _list = new QVBoxLayout(holder);
  _list->setContentsMargins(0, 0, 8, 0);
  // The stretch stays last; rebuild inserts the content at index 0, above it, so the list sits at
  // the top.
  _list->addStretch(1);
  scroll->setWidget(holder);
  frame.column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* refreshButton = ui::busyButton(QStringLiteral("Atualizar"), "erp_monitor_refresh", "outlined", *_busy, this,
                                       [this] { refresh(); });
  refreshButton->setIcon(ui::pdvIcon(ui::PdvIconKind::Refresh, ui::pdvColors().brand, 18));
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  close->setObjectName("erp_monitor_close");
  ui::setPdvRole(close, "filled");
  connect(close, &QPushButton::clicked, this, [this] { reject(); });
  buttons->addWidget(refreshButton);
  buttons->addWidget(close);
  frame.column->addLayout(buttons);

  // The timer only ticks while the dialog is shown: showEvent starts it and hideEvent stops it.
  _timer->setInterval(kRefreshMs);
  connect(_timer, &QTimer::timeout, this, [this] { refresh(); });
  // The first picture, before any answer or error, shows the progress bar.
  rebuild();
}

PdvErpMonitorDialog::~PdvErpMonitorDialog() { _client->close(); }

bool PdvErpMonitorDialog::busy() const { return _busy->busy(); }

void PdvErpMonitorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  _timer->start();
  // Refreshes at once on show instead of waiting a full timer interval.
  refresh();
}

void PdvErpMonitorDialog::hideEvent(QHideEvent* event) {
  _timer->stop();
  QDialog::hideEvent(event);
}

void PdvErpMonitorDialog::refresh() {
  // When the dialog is hidden or already fetching, the tick is dropped, so requests never stack
  // up.
  if (!isVisible() || _busy->busy()) return;
  // The worker captures its own copy of the client pointer and never `this`, so it keeps the
  // client alive until it finishes.
  std::shared_ptr<ErpScreenClient> client = _client;
  _busy->run(
      [client] {
        return client->call([](ErpBridgeProduction& erp) { return ErpMulticaixaRoutes(erp).monitorSnapshot(); });
      },
      [this](Json answer) {
        // A success replaces the answer and both models and clears any earlier error.
        _answer = std::move(answer);
        _errorText.clear();
        _tills->reset((*_answer)["terminals"]);
        _sales->reset((*_answer)["sales"]);
        rebuild();
      },
      [this](const std::string& failure) {
        // A failure leaves _answer and the models untouched, so the previous lists stay shown
        // under the error.
        _errorText = QStringLiteral("Nao foi possivel atualizar os recebimentos. Dados anteriores preservados: ") +
                     QString::fromStdString(failure);
        rebuild();
      });
}

QDialog* PdvErpMonitorDialog::openCart(int row) {
  const Json* till = _tills->at(row);
  // An invalid row or a till that cannot be opened gives nullptr and no dialog.
  if (!till || !PdvErpMonitorTillModel::canOpen(*till)) return nullptr;
  auto frame = ui::pdvDialogFrame(
      this, ui::pdvFixedWidth({.objectName = "pdvErpCartDialog", .title = PdvErpMonitorTillModel::cartTitle(*till)},
                              420));
  // One line per cart item, with the quantity as the muted second line.
  for (const auto& line : PdvErpMonitorTillModel::cartLines(*till))
    frame.column->addWidget(monitorMoneyLine(line.name, line.quantity, line.money));
  auto* total = monitorBold(PdvErpMonitorTillModel::cartTotal(*till), "erp_cart_total");
  frame.column->addWidget(total);
  auto* row_ = new QHBoxLayout;
  row_->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  ui::setPdvRole(close, "filled");
  connect(close, &QPushButton::clicked, frame.dialog, &QDialog::accept);
  row_->addWidget(close);
  frame.column->addLayout(row_);
  // Shown non-modally and returned, so the caller can reach the cart dialog.
  frame.dialog->show();
  close->setFocus();
  return frame.dialog;
}

void PdvErpMonitorDialog::rebuild() {
  delete _content;  // the last picture goes at once (a sale's toggle rebuilds after its click)
  _content = new QWidget;
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* intro = monitorLabel(QStringLiteral(
      "Consulta automatica a cada 15 segundos. Aparecem somente vendas que o ERP ja recebeu. Terminais com telemetria "
      "ativa mostram estado online e carrinho. Dados sem contato recente expiram automaticamente."));
  ui::setPdvRole(intro, "muted");
  column->addWidget(intro);
  // The error stays selectable, so it can be copied.
  if (!_errorText.isEmpty()) {
    auto* error = monitorLabel(_errorText, "erp_monitor_error");
    error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ui::setPdvRole(error, "error");
    column->addWidget(error);
  }
  // The progress bar appears only while nothing has come back yet; after a failure with no answer
  // it is not shown.
  if (!_answer && _errorText.isEmpty()) {
    auto* progress = new ui::PdvBusyBar;
    progress->setObjectName("erp_monitor_progress");
    progress->setMaximumHeight(6);
    column->addWidget(progress);
  }
  column->addWidget(monitorBold(QStringLiteral("Terminais configurados: %1").arg(_tills->rowCount()),
                                "erp_monitor_tills_count"));
  for (int row = 0; row < _tills->rowCount(); ++row) {
    auto* card = monitorCard();
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(12, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(monitorBold(_tills->data(_tills->index(row, 0), Qt::DisplayRole).toString(), "erp_monitor_till"));
    // Till columns 1 to 3 become plain lines under the bold column 0.
    for (int c = 1; c < 4; ++c) texts->addWidget(monitorLabel(_tills->data(_tills->index(row, c), Qt::DisplayRole).toString()));
    line->addLayout(texts, 1);
    // The cart button appears only for tills that canOpen accepts. Only the row index is captured,
    // and openCart checks it again against the current model.
    if (PdvErpMonitorTillModel::canOpen(*_tills->at(row))) {
      auto* open = new QPushButton(QStringLiteral("Ver carrinho"));
      open->setObjectName("erp_monitor_open_cart");
      ui::setPdvRole(open, "outlined");
      connect(open, &QPushButton::clicked, this, [this, row] { openCart(row); });
      line->addWidget(open, 0, Qt::AlignVCenter);
    }
    column->addWidget(card);
  }
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(ui::pdvColors().border.name()));
  column->addWidget(divider);
  column->addWidget(monitorBold(QStringLiteral("Ultimos recebimentos: %1").arg(_sales->rowCount()),
                                "erp_monitor_sales_count"));
  if (_sales->rowCount() == 0) column->addWidget(monitorLabel(QStringLiteral("Nenhuma venda recebida no ERP.")));
  for (int row = 0; row < _sales->rowCount(); ++row) {
    const Json& sale = *_sales->at(row);
    const QString key = monitorSaleKey(sale);
    // Expansion is looked up by key rather than by row, so it follows the sale when rows move
    // between answers.
    const bool expanded = _expanded.count(key.toStdString()) > 0;
    auto* card = monitorCard();
    auto* body = new QVBoxLayout(card);
    body->setContentsMargins(12, 8, 12, 8);
    body->setSpacing(2);
    auto* head = new QHBoxLayout;
    auto* toggle = new QToolButton;
    toggle->setObjectName("erp_monitor_sale_toggle");
    toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    toggle->setAutoRaise(true);
    toggle->setAccessibleName(QStringLiteral("Detalhes da venda"));
    head->addWidget(toggle, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(monitorBold(_sales->data(_sales->index(row, 0), Qt::DisplayRole).toString(), "erp_monitor_sale"));
    for (int c = 1; c < 3; ++c) {
      auto* second = monitorLabel(_sales->data(_sales->index(row, c), Qt::DisplayRole).toString());
      ui::setPdvRole(second, "muted");
      texts->addWidget(second);
    }
    head->addLayout(texts, 1);
    body->addLayout(head);
    // Details appear only for expanded sales, indented under the toggle.
    if (expanded) {
      auto* details = new QWidget;
      details->setObjectName("erp_monitor_sale_details");
      auto* lines = new QVBoxLayout(details);
      lines->setContentsMargins(30, 4, 0, 0);
      for (const auto& d : PdvErpMonitorSaleModel::details(sale))
        lines->addWidget(monitorMoneyLine(d.title, d.subtitle, d.money));
      body->addWidget(details);
    }
    // Queued, because the handler's rebuild deletes this toggle, so it must run after the click
    // signal has returned.
    connect(
        toggle, &QToolButton::clicked, this,
        [this, key] {
          const std::string k = key.toStdString();
          // erase returns 0 when the key was absent, so one click opens the details and the next
          // closes them.
          if (!_expanded.erase(k)) _expanded.insert(k);
          rebuild();
        },
        Qt::QueuedConnection);
    column->addWidget(card);
  }
  // Placed above the stretch added in the constructor.
  _list->insertWidget(0, _content);
}

PdvErpMonitorDialog* showPdvErpMonitorDialog(QWidget* owner, AppServices& services) {
  // Parented to owner through QDialog and shown non-modally.
  auto* dialog = new PdvErpMonitorDialog(services, owner);
  dialog->show();
  return dialog;
}

}  // namespace velmora
