/*
 * Builds the orders page and runs its two background jobs. The constructor lays out a header with
 * the "Buscar no ERP" button, an indeterminate progress bar, the message and tenant labels, and a
 * stack that shows either an empty-state label or the card list. `load` downloads the orders off
 * the UI thread, reads the tenant's snapshot back from the store, and applies it to `_orders` and
 * the model in its callback. `refresh` is the one place where `_busy`, `_message`, `_tenant` and
 * `_orders` are copied onto the widgets. A card opens `openDetail`, and its WhatsApp button calls
 * `share`, which downloads again and sends a `documentRecord`. `_busy` is shared by both jobs, so
 * only one runs at a time.
 */
#include "app/quotes/pdv_erp_orders_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/platform/app_services.h"
#include "app/quotes/erp_card_delegate.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/erp_quote_texts.h"
#include "app/quotes/pdv_erp_orders_model.h"
#include "app/quotes/pdv_erp_orders_store.h"
#include "app/quotes/pdv_erp_quote_share_pdf.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {

using ui::pdvFont;
using ui::setPdvRole;

namespace {

// Shown in the empty area in place of the "no orders" text, and only when the message starts with
// "Falha:".
constexpr const char* kFailureHint =
    "Não foi possível consultar os pedidos no ERP. Confira a mensagem acima e tente Buscar no ERP.";

QString ordersText(const std::string& s) { return QString::fromStdString(s); }

// Plain text, so order texts from the ERP are never read as rich text. The optional object name
// lets `findChild` locate the label.
QLabel* ordersLabel(const QString& text = {}, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(name);
  return label;
}

// The result a load hands from the worker to the UI callback. `stored` is the count
// `synchronizeOfficialOrders` returned, while `orders` is what `list` reads back (at most 500), so
// the message can report more orders than the list shows.
struct OrdersLoad {
  std::string tenant;
  std::vector<Json> orders;
  int64_t stored = 0;
};

}  // namespace

// Keeps only object lines and renames each line's "description" to "name". A non-object line is
// dropped, not refused. The client fields are fixed texts because the cached record holds only a
// client id. Any other order fields, such as "nature", "discount_cents" or "unit", are left out.
Json PdvErpOrdersPage::documentRecord(const Json& order) {
  Json items = Json::array();
  for (const Json& line : jsonFieldList(order, "items"))
    if (line.is_object())
      items.push_back(Json{{"name", jsonField(line, "description")},
                           {"quantity", jsonField(line, "quantity")},
                           {"unit_cents", jsonField(line, "unit_cents")},
                           {"total_cents", jsonField(line, "total_cents")}});
  return Json{{"id", jsonField(order, "id")},
              {"code", jsonField(order, "code")},
              {"total_cents", jsonField(order, "total_cents")},
              {"date", jsonField(order, "date")},
              {"client_name", "Cliente do pedido ERP"},
              {"client_document", ""},
              {"erp_status", jsonField(order, "status")},
              {"items", std::move(items)}};
}

// The model is parented to the page, which owns it. The page then only keeps the raw pointer.
PdvErpOrdersPage::PdvErpOrdersPage(AppServices& services, QWidget* parent)
    : QWidget(parent), _services(services), _model(new PdvErpOrdersModel(this)) {
  setObjectName("pdvErpOrdersPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(16);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel(QStringLiteral("Pedidos oficiais do ERP"));
  title->setFont(pdvFont(24, 600));
  texts->addWidget(title);
  auto* line = ordersLabel(QStringLiteral("Consulta autorizada. Não cria outra venda nem movimenta estoque."));
  setPdvRole(line, "muted");
  texts->addWidget(line);
  bar->addLayout(texts, 1);
  _load = new QPushButton(QStringLiteral("Buscar no ERP"));
  _load->setObjectName("erp_orders_load");
  setPdvRole(_load, "filled");
  connect(_load, &QPushButton::clicked, this, [this] { load(); });
  bar->addWidget(_load, 0, Qt::AlignVCenter);
  column->addLayout(bar);

  _progress = new QProgressBar;
  // A 0 to 0 range makes the bar indeterminate. It is only shown while `_busy` is set.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  column->addWidget(_progress);
  _messageLabel = ordersLabel({}, "erp_orders_message");
  _messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(_messageLabel);
  _tenantLabel = ordersLabel({}, "erp_orders_tenant");
  setPdvRole(_tenantLabel, "muted");
  column->addWidget(_tenantLabel);

  _listArea = new QStackedWidget;
  _listArea->setObjectName("erp_orders_list_area");
  _listArea->setFixedHeight(460);
  _emptyLabel = ordersLabel({}, "erp_orders_empty");
  _emptyLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setPdvRole(_emptyLabel, "muted");
  // The empty label is stack index 0 and the list is index 1. `refresh` picks between them by
  // these indexes, so the insertion order matters.
  _listArea->addWidget(_emptyLabel);
  _list = new QListView;
  _list->setObjectName("erp_orders_list");
  _list->setModel(_model);
  _list->setItemDelegate(new ErpCardDelegate(_list));
  _list->setUniformItemSizes(true);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setFrameShape(QFrame::NoFrame);
  // Cards as wide as the view: laid out again on every resize, never scrolled sideways.
  _list->setResizeMode(QListView::Adjust);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  // Both mouse clicks and keyboard activation (Enter) open the detail. An invalid index has row
  // -1, for which `at` returns null, so nothing opens.
  auto openRow = [this](const QModelIndex& index) {
    if (const Json* order = _model->at(index.row())) openDetail(*order);
  };
  connect(_list, &QListView::clicked, this, openRow);
  connect(_list, &QListView::activated, this, openRow);
  _listArea->addWidget(_list);
  column->addWidget(_listArea);
  column->addStretch(1);
  // Puts the widgets in the idle state (button enabled, bar and labels hidden, empty text shown)
  // before the first load.
  refresh();
}

void PdvErpOrdersPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show starts a load. Later shows keep the list until the button is pressed.
  if (_shownOnce) return;
  _shownOnce = true;
  load();
}

// Call this after any change to `_busy`, `_message`, `_tenant` or `_orders`. Nothing else updates
// these widgets.
void PdvErpOrdersPage::refresh() {
  _load->setEnabled(!_busy);
  _progress->setVisible(_busy);
  _messageLabel->setText(_message);
  _messageLabel->setVisible(!_message.isEmpty());
  _tenantLabel->setText(_tenant ? QStringLiteral("Empresa vinculada: ") + ordersText(*_tenant) : QString());
  _tenantLabel->setVisible(_tenant.has_value());
  _emptyLabel->setText(_message.startsWith(QStringLiteral("Falha:"))
                           ? QString::fromUtf8(kFailureHint)
                           : QStringLiteral("Nenhum pedido encontrado para esta empresa."));
  // The list is chosen by `_orders`, not by the message. A failed reload over a non-empty list
  // keeps the cards and shows the failure above them.
  _listArea->setCurrentIndex(_orders.empty() ? 0 : 1);
}

void PdvErpOrdersPage::load() {
  // The same flag is set by `share`, so a load is ignored while a share is running too.
  if (_busy) return;
  _busy = true;
  // Clears the previous result or failure, so no old hint stays on screen during the download.
  _message.clear();
  refresh();
  // The worker captures only the services reference, never the page. Page members are touched only
  // in the two callbacks.
  AppServices& services = _services;
  runInBackground(
      this,
      [&services] {
        // One client for this load, disposed on every path (its destructor).
        ErpBridgeProduction erp(services);
        const auto link = erp.linkInfo();
        // Without a link the load fails here, before any request is made to the ERP.
        if (!link) throwState("Vincule o terminal ao ERP primeiro.");
        OrdersLoad l;
        // Downloads and replaces the tenant's cached snapshot, then reads it back below, so the
        // list always shows what the store holds.
        l.stored = ErpQuoteRoutes(erp).synchronizeOfficialOrders();
        l.tenant = jsonFieldText(*link, "tenant");
        l.orders = PdvErpOrdersStore(services.store()).list(l.tenant);
        return l;
      },
      [this](OrdersLoad l) {
        _busy = false;
        _tenant = l.tenant;
        _orders = std::move(l.orders);
        // `make_shared` copies `_orders` into the vector the model shares, so the page and the
        // model each hold their own copy.
        _model->setOrders(std::make_shared<const std::vector<Json>>(_orders));
        _message = QStringLiteral("Consulta ERP concluída: %1 pedidos. Nenhuma venda local foi criada.")
                       .arg(static_cast<qlonglong>(l.stored));
        refresh();
      },
      [this](const std::string& error) {
        // A failure leaves `_tenant`, `_orders` and the model as they were. Only the message
        // changes, and the hint shows only if the list was already empty.
        _busy = false;
        _message = QStringLiteral("Falha: ") + ordersText(error);
        refresh();
      });
}

void PdvErpOrdersPage::openDetail(const Json& order) {
  // The same code-or-id fallback as the model's title, so the dialog title matches the card.
  std::string code = jsonFieldText(order, "code");
  if (code.empty()) code = jsonFieldText(order, "id");
  ui::PdvDialogFrameOptions options;
  options.objectName = "erp_order_detail";
  options.title = QStringLiteral("Pedido ") + ordersText(code);
  const ui::PdvDialogFrame frame = ui::pdvDialogFrame(this, options);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFixedWidth(548);
  scroll->setMaximumHeight(430);
  auto* content = new QWidget;
  content->setFixedWidth(530);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(ordersLabel(QStringLiteral("Status ERP: ") + ordersText(jsonFieldText(order, "status"))));
  column->addWidget(ordersLabel(QStringLiteral("Total: ") + erp_quote_text::money(jsonField(order, "total_cents"))));
  column->addSpacing(10);
  auto* itemsTitle = new QLabel(QStringLiteral("Itens oficiais do pedido:"));
  itemsTitle->setFont(pdvFont(14, 600));
  column->addWidget(itemsTitle);
  // A non-array "items" value shows no lines, and non-object lines are skipped instead of failing
  // the dialog.
  const Json& items = jsonField(order, "items");
  if (items.is_array())
    for (const Json& line : items) {
      if (!line.is_object()) continue;
      auto* row = new QWidget;
      row->setObjectName("erp_order_line");
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 2, 0, 2);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(0);
      texts->addWidget(ordersLabel(ordersText(jsonFieldText(line, "description"))));
      // The number's text as it is, without money formatting: a quantity of 1.5 shows "Quantidade:
      // 1.5".
      auto* quantity = ordersLabel(QStringLiteral("Quantidade: ") + ordersText(jsonText(jsonField(line, "quantity"))));
      setPdvRole(quantity, "muted");
      texts->addWidget(quantity);
      h->addLayout(texts, 1);
      h->addWidget(new QLabel(erp_quote_text::money(jsonField(line, "total_cents"))), 0, Qt::AlignTop);
      column->addWidget(row);
    }
  column->addStretch(1);
  scroll->setWidget(content);
  // The object name is what the `#erp_order_detail_content` selector in the stylesheet below
  // matches.
  content->setObjectName("erp_order_detail_content");
  scroll->setStyleSheet(QStringLiteral("QScrollArea, #erp_order_detail_content{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  frame.column->addWidget(scroll);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* send = new QPushButton(QStringLiteral("WhatsApp pedido (não fiscal)"));
  setPdvRole(send, "outlined");
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  setPdvRole(close, "filled");
  close->setDefault(true);
  buttons->addWidget(send);
  buttons->addWidget(close);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  // `order` is captured by value. The reference passed in points into the model's shared vector,
  // which a later load can release while the dialog is still open.
  connect(send, &QPushButton::clicked, this, [this, dialog, order] {
    dialog->accept();
    share(order);
  });
  close->setFocus();
  // `open` shows the dialog window-modal and returns at once. The page keeps running while it is
  // open.
  dialog->open();
}

void PdvErpOrdersPage::share(const Json& order) {
  // Needs a tenant from a successful load and no running job. Otherwise the call does nothing,
  // with no message.
  if (!_tenant || _busy) return;
  _busy = true;
  refresh();
  AppServices& services = _services;
  // The tenant and id are copied so the worker never reads page members.
  const std::string tenant = *_tenant;
  const std::string id = jsonFieldText(order, "id");
  auto failed = [this](const std::string& error) {
    ui::showPdvErrorSnackBar(this, QStringLiteral("WhatsApp do pedido não enviado: ") + ordersText(error));
  };
  runInBackground(
      this,
      [&services, tenant, id] {
        // One client for this share, disposed on every path (its destructor).
        ErpBridgeProduction erp(services);
        // Downloads again, so the document reflects the ERP now. This replaces the cached
        // snapshot, but the page's `_orders` and model stay as the last load left them.
        ErpQuoteRoutes(erp).synchronizeOfficialOrders();
        const Json* found = nullptr;
        int matches = 0;
        const std::vector<Json> orders = PdvErpOrdersStore(services.store()).list(tenant);
        for (const Json& o : orders)
          if (jsonFieldText(o, "id") == id) {
            found = &o;
            ++matches;
          }
        // Exactly one cached order must carry the id. Zero (the order was removed) or several
        // refuse the send. `found` points into the local `orders`, which is still alive here.
        if (matches != 1) throwState("Pedido alterado ou removido no ERP.");
        return documentRecord(*found);
      },
      [this, failed](Json record) {
        _busy = false;
        refresh();
        // If the page was hidden during the download, no send dialog is opened.
        if (!isVisible()) return;
        const std::string code = jsonFieldText(record, "code");
        LocalStore& store = _services.store();
        // The PDF generator copies the record and code and keeps only a reference to the store.
        // The file name keeps letters, digits, "_" and "-", so code "P-PEDERP_000002" gives
        // "pedido_erp_P-PEDERP_000002.pdf".
        PdvWhatsappService::sharePdf(
            this, _services, [&store, record, code] { return PdvErpQuoteSharePdf(store).generate(record, code); },
            "Resumo de pedido ERP " + code +
                ". Documento comercial SEM VALOR FISCAL. Não substitui NF-e, NFC-e nem confirmação de pagamento.",
            erp_quote_text::plainFileName("pedido_erp_", code, ".pdf"), "Pedido comercial do ERP #" + code,
            [](bool) {}, failed);
      },
      [this, failed](const std::string& error) {
        // A worker error, such as the refused match above, reaches the same snack bar that send
        // failures use.
        _busy = false;
        refresh();
        failed(error);
      });
}

}  // namespace velmora
