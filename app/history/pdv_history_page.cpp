// The sales history tab: the panel's place and the legacy list of the open session's
// sales, each line tinted by its status, with its print and cancel buttons.
#include "app/history/pdv_history_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/history/pdv_sale_cancel_prompt.h"
#include "app/history/sorvane_sales_history_panel.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/platform/app_services.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"
#include "app/store/cash_store.h"

namespace velmora {

using namespace ui;

namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8, so accented sale data
// such as client names keeps its letters.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Reads the sale's "number" field as an integer and prints it in decimal; it becomes the "#" part
// of the line title, e.g. "Venda #3".
QString numberOf(const Json& sale) { return QString::number(jsonFieldInteger(sale, "number")); }

// The status colour of a sale row: red when cancelled, green when completed with an
// authorised NFC-e, none otherwise.
std::optional<QColor> statusColor(const Json& sale) {
  // The cancelled check comes first, so a sale cancelled on its own while its NFC-e queue row
  // stays authorised is still painted red, not green.
  const std::string status = pdvRowString(sale, "status");
  if (status == status_words::kSaleCancelled) return pdvColors().negative;
  // Both conditions must hold for green: a completed sale with a receipt-only or pending queue
  // state gets no tint.
  if (status == status_words::kSaleCompleted &&
      pdvRowString(sale, "queue_state") == storedWord(FiscalState::Autorizada))
    return pdvColors().positive;
  return std::nullopt;
}

// One line of the legacy list, its background the status colour at 9 % opacity.
class TintedLine : public QFrame {
 public:
  // An empty colour means the line paints no background at all and looks like a plain frame.
  explicit TintedLine(std::optional<QColor> color) : _color(color) {}

 protected:
  // The tint is painted before QFrame's own painting, so any frame drawing lands on top of it.
  void paintEvent(QPaintEvent* event) override {
    if (_color) {
      QColor tint = *_color;
      // The alpha is set on a copy, so the shared palette colour keeps its full opacity for icons
      // and text.
      tint.setAlphaF(0.09);
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(tint);
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // Runs whether or not a tint was drawn, so untinted lines still get the normal frame painting.
    QFrame::paintEvent(event);
  }

 private:
  std::optional<QColor> _color;
};

// Plain-text format keeps text taken from sale rows from being read as rich text; a null role
// leaves the label's style untouched.
QLabel* plainLabel(const QString& text, const char* role = nullptr) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (role) setPdvRole(label, role);
  return label;
}

}  // namespace

// Builds one column from top to bottom: heading, the optional Multicaixa button, the history
// panel's place, the collapsed legacy section, and a stretch that pushes everything up.
PdvHistoryPage::PdvHistoryPage(PdvPageContext& context, AppServices& services, PdvHistoryEntryPoints points,
                               bool isAdmin, std::function<void()> openMulticaixa, QWidget* parent)
    : QWidget(parent), _context(context), _services(services), _openMulticaixa(std::move(openMulticaixa)) {
  setObjectName("pdvHistoryTab");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(context.heading(QStringLiteral("Historico de vendas / emissao de NFC-e")));
  // The button exists only when the multi-till integration mode is on; otherwise no widget named
  // pdvHistoryMulticaixa is created.
  if (services.integrationModes().multicaixa()) {
    auto* shared = new QPushButton(QStringLiteral("Painel Multicaixa - ERP e XMLs compartilhados"));
    shared->setObjectName("pdvHistoryMulticaixa");
    setPdvRole(shared, "outlined");
    // With no callback the button is shown but disabled; the click lambda takes its own copy of
    // the callback.
    shared->setEnabled(static_cast<bool>(_openMulticaixa));
    connect(shared, &QPushButton::clicked, this, [open = _openMulticaixa] {
      if (open) open();
    });
    column->addWidget(shared, 0, Qt::AlignLeft);
  }
  // The history panel, made anew on every change of the refresh counter: an administrator
  // sees every sale of every cash, anyone else their own sales of the open cash.
  column->addWidget(sorvaneSalesHistoryPlace(context, services, [&context, &services, isAdmin, points] {
    // Called again each time the panel is rebuilt, so permission checks such as "fiscal.emit" are
    // read afresh each time. `context` and `services` are captured by reference and must outlive
    // the page. Non-admins are limited to the open cash session.
    return SorvaneSalesHistoryOptions{
        .operatorId = context.operatorId(),
        .isAdmin = isAdmin,
        .canEmit = context.can("fiscal.emit"),
        .openCashOnly = !isAdmin,
        .onCancelSale = [&context, &services](const Json& row) { askSaleCancellation(context, services, row); },
        .choosePayment = points.fiscalPaymentChoice};
  }));

  // The collapsed legacy list; it is read once opened, then on every refresh.
  auto* section = new QWidget;
  section->setObjectName("pdvLegacySection");
  auto* sectionColumn = new QVBoxLayout(section);
  sectionColumn->setContentsMargins(0, 0, 0, 0);
  sectionColumn->setSpacing(8);
  auto* toggle = new QToolButton;
  toggle->setObjectName("pdvLegacyToggle");
  toggle->setText(QStringLiteral("Consultar historico classico do caixa"));
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setCheckable(true);
  toggle->setFont(pdvFont(15, 700));
  toggle->setAutoRaise(true);
  toggle->setCursor(Qt::PointingHandCursor);
  sectionColumn->addWidget(toggle);
  // One heap slot shared by every copy of the toggle lambda. Because it is a QPointer, it turns
  // null if the legacy widget is destroyed, and the next opening builds a new one.
  auto legacy = std::make_shared<QPointer<QWidget>>();
  // The section is the connection's context, so the slot is dropped together with the section.
  connect(toggle, &QToolButton::toggled, section, [this, toggle, sectionColumn, legacy](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // The list is built, and its query started, only on the first opening; while the section stays
    // closed no sales are read.
    if (open && !*legacy) {
      *legacy = legacyList();
      sectionColumn->addWidget(*legacy);
    }
    // After the first build, toggling only shows or hides the same widget.
    if (*legacy) (*legacy)->setVisible(open);
  });
  column->addWidget(section);
  column->addStretch(1);
}

// Builds the legacy page: a title row with the Multicaixa button, a muted note, and a query widget
// whose row builder makes one line per sale.
QWidget* PdvHistoryPage::legacyList() {
  auto* page = new QWidget;
  page->setObjectName("pdvLegacyHistory");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Histórico · somente caixa aberto"));
  title->setFont(pdvFont(16, 800));
  top->addWidget(title, 1);
  auto* shared = new QPushButton(QStringLiteral("Painel Multicaixa · vendas e fechamentos"));
  shared->setObjectName("pdvLegacyMulticaixa");
  setPdvRole(shared, "outlined");
  // Unlike the top button, this one is present whatever the integration mode; it is enabled only
  // when a callback was given.
  shared->setEnabled(static_cast<bool>(_openMulticaixa));
  connect(shared, &QPushButton::clicked, page, [open = _openMulticaixa] {
    if (open) open();
  });
  top->addWidget(shared);
  column->addLayout(top);
  column->addWidget(plainLabel(
      QStringLiteral("Vendas do caixa atualmente aberto. Caixas fechados ficam disponíveis nos relatórios."), "muted"));
  // The lambdas keep a raw services pointer and a guarded context pointer, not `this`. Every later
  // use of the context first checks `self`, so a destroyed context turns clicks into no-ops.
  AppServices* services = &_services;
  QPointer<PdvPageContext> self(&_context);
  // The first lambda reads the open session's sales; the second turns the rows into a widget and
  // is run again on every read.
  column->addWidget(_context.query(
      [services] { return CashStore(services->store()).openCashSales(); },
      [self, services](const std::vector<Json>& rows) -> QWidget* {
        auto* list = new QWidget;
        list->setObjectName("pdvLegacyList");
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        // With no rows the list holds only the muted empty label, named pdvLegacyEmpty.
        if (rows.empty()) {
          auto* empty =
              plainLabel(QStringLiteral("Nenhuma venda no caixa aberto, ou nenhum caixa está aberto."), "muted");
          empty->setObjectName("pdvLegacyEmpty");
          lines->addWidget(empty);
          return list;
        }
        const PdvPalette colors = pdvColors();
        // The few icons of the list, drawn once per read.
        const QPixmap receipt = pdvMenuIcon(PdvMenuIcon::Receipts, colors.mutedText, 22).pixmap(22, 22);
        const QPixmap authorisedIcon = pdvMenuIcon(PdvMenuIcon::Receipts, colors.positive, 22).pixmap(22, 22);
        const QPixmap cancelledIcon = pdvFrameIcon(PdvFrameIcon::Blocked, colors.negative, 22).pixmap(22, 22);
        const QIcon printIcon = pdvFrameIcon(PdvFrameIcon::Download, colors.text, 18);
        const QIcon cancelIcon = pdvFrameIcon(PdvFrameIcon::Blocked, colors.negative, 18);
        for (const Json& sale : rows) {
          const std::optional<QColor> color = statusColor(sale);
          // Worked out separately from the colour because the cancel button and the "CANCELADA"
          // suffix depend only on the sale status.
          const bool cancelled = pdvRowString(sale, "status") == status_words::kSaleCancelled;
          auto* line = new TintedLine(color);
          line->setObjectName("pdvLegacySale");
          line->setProperty("saleId", qs(pdvRowString(sale, "id")));
          auto* row = new QHBoxLayout(line);
          row->setContentsMargins(10, 6, 10, 6);
          row->setSpacing(10);
          auto* icon = new QLabel;
          // A cancelled sale gets the red blocked icon. Otherwise any colour can only be green
          // (authorised), so it gets the green receipt icon. Everything else gets the muted
          // receipt icon.
          icon->setPixmap(cancelled ? cancelledIcon : color ? authorisedIcon : receipt);
          row->addWidget(icon);
          QString titleText = QStringLiteral("Venda #") + numberOf(sale);
          // The NFC-e part appears only when the field is not null, e.g. "Venda #3 · NFC-e nº 7 ·
          // R$ 15,00".
          if (!jsonField(sale, "nfce_number").is_null())
            titleText += QStringLiteral(" · NFC-e nº ") + qs(pdvRowString(sale, "nfce_number"));
          // Prices are stored in cents: 1500 is formatted by reais() as "R$ 15,00".
          titleText += QStringLiteral(" · ") + qs(reais(jsonFieldInteger(sale, "total_cents")));
          if (cancelled) titleText += QStringLiteral(" · CANCELADA");
          // Trimming means a client whose name is only spaces falls back to "Consumidor não
          // identificado".
          const std::string client = text::trim(pdvRowString(sale, "client_name"));
          const QString subtitle = QStringLiteral("Cliente: ") +
                                   (client.empty() ? QStringLiteral("Consumidor não identificado") : qs(client)) +
                                   QStringLiteral("\n") + qs(formatPdvDateTime(sale.value("created_at", Json()))) +
                                   QStringLiteral(" · ") + qs(pdvRowString(sale, "operator_name"));
          auto* texts = new QLabel;
          texts->setObjectName("pdvLegacySaleText");
          texts->setTextFormat(Qt::PlainText);
          texts->setText(titleText + QStringLiteral("\n") + subtitle);
          // The title and subtitle are also kept as separate properties, so they can be read
          // without splitting the shown text.
          texts->setProperty("saleTitle", titleText);
          texts->setProperty("saleSubtitle", subtitle);
          if (color) texts->setFont(pdvFont(13, 700));
          row->addWidget(texts, 1);
          const std::string saleId = pdvRowString(sale, "id");
          // This choice decides the print job: an authorised NFC-e prints its DANFE, anything else
          // prints a non-fiscal receipt.
          const bool authorised = pdvRowString(sale, "queue_state") == storedWord(FiscalState::Autorizada);
          auto* print = new QToolButton;
          print->setObjectName("pdvLegacyPrint");
          print->setIcon(printIcon);
          print->setAutoRaise(true);
          print->setToolTip(authorised ? QStringLiteral("Imprimir DANFE NFC-e autorizada")
                                       : QStringLiteral("Imprimir recibo não fiscal"));
          // The print port is taken for the current dialog owner. The job itself is built by the
          // lambda from a PdvPrintActions over the store. An error dialog is shown only while the
          // context still exists and is shown.
          QObject::connect(print, &QToolButton::clicked, print, [self, services, saleId, authorised] {
            if (!self) return;
            printInBackground(
                self.data(), services->printPorts()(self->dialogOwner()),
                [&store = services->store(), saleId, authorised](PdvPrintPort& port) {
                  PdvPrintActions actions(store, port);
                  return authorised ? actions.nfceJob(saleId) : actions.receiptJob(saleId);
                },
                {},
                [self](const std::string& error) {
                  if (self && self->shown()) pdvError(self->dialogOwner(), QStringLiteral("Imprimir"), qs(error));
                });
          });
          row->addWidget(print);
          // Cancelled sales get no cancel button at all, so they cannot be cancelled again from
          // the list.
          if (!cancelled) {
            auto* cancel = new QToolButton;
            cancel->setObjectName("pdvLegacyCancel");
            cancel->setIcon(cancelIcon);
            cancel->setAutoRaise(true);
            cancel->setToolTip(QStringLiteral("Cancelar venda / verificar cancelamento fiscal"));
            // The sale row is captured by value, so the prompt works on the row as it was read,
            // not on a fresh one.
            QObject::connect(cancel, &QToolButton::clicked, cancel, [self, services, sale] {
              if (self) askSaleCancellation(*self, *services, sale);
            });
            row->addWidget(cancel);
          }
          // Underscores become spaces, so a stored "dispensada_recibo" shows as "dispensada
          // recibo".
          QString fiscal = qs(pdvRowString(sale, "fiscal_status"));
          fiscal.replace(QLatin1Char('_'), QLatin1Char(' '));
          auto* state = new QLabel(fiscal);
          state->setObjectName("pdvLegacyFiscal");
          state->setFont(pdvFont(11));
          setPdvRole(state, "muted");
          row->addWidget(state);
          lines->addWidget(line);
        }
        return list;
      }));
  return page;
}

}  // namespace velmora
