// The overview's tiles, shortcuts and newest sales.
#include "app/history/pdv_overview.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableView>
#include <QVBoxLayout>

#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/history/pdv_history_widgets.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/history/pdv_overview_service.h"
#include "app/history/pdv_recent_sales_model.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora {

using history_ui::historyLabel;
using history_ui::PdvHistoryRead;

namespace {

// Builds a tile: icon, large value, bold title and muted caption, aligned to the top and wrapped
// in a padded panel.
QWidget* overviewTile(const QString& title, const QString& value, ui::PdvIconKind icon, const QColor& colour,
                      const QString& caption, const char* name) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(ui::pdvIconLabel(icon, colour, 24));
  auto* figure = historyLabel(value, nullptr, 26, 900);
  figure->setObjectName("pdvOverviewValue");
  // The figure stays on one line instead of wrapping inside the narrow tile.
  figure->setWordWrap(false);
  column->addWidget(figure);
  column->addWidget(historyLabel(title, nullptr, 13, 700));
  auto* under = historyLabel(caption, "muted", 12);
  under->setObjectName("pdvOverviewCaption");
  column->addWidget(under);
  column->addStretch(1);
  auto* tile = new ui::PdvPanel(content, 14);
  tile->setObjectName(name);
  // This 150 must match the row height used in PdvOverviewTiles::heightForWidth, or the grid's
  // reserved height will not fit.
  tile->setFixedHeight(150);
  tile->setMinimumWidth(140);
  return tile;
}

}  // namespace

PdvOverviewTiles::PdvOverviewTiles(std::vector<QWidget*> tiles, QWidget* parent)
    : QWidget(parent), _tiles(std::move(tiles)) {
  setObjectName("pdvOverviewTiles");
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  // This spacing of 12 must match the gap that heightForWidth adds between rows.
  grid->setSpacing(12);
  for (QWidget* tile : _tiles) tile->setParent(this);
  arrange(2);
}

// Width breakpoints: 1050 or more gives 5 columns, 650 to 1049 gives 3, anything narrower gives 2;
// for example, 800 gives 3.
int PdvOverviewTiles::columnsFor(int width) { return width >= 1050 ? 5 : width >= 650 ? 3 : 2; }

int PdvOverviewTiles::heightForWidth(int width) const {
  const int columns = columnsFor(width);
  // Rows are the ceiling of tiles over columns: 5 tiles in 3 columns give 2 rows, 2*150 + 12 =
  // 312; in 2 columns, 3 rows give 474.
  const int rows = (static_cast<int>(_tiles.size()) + columns - 1) / columns;
  return rows * 150 + (rows - 1) * 12;
}

// The preferred size is the five-column layout.
QSize PdvOverviewTiles::sizeHint() const { return {1050, heightForWidth(1050)}; }

void PdvOverviewTiles::arrange(int columns) {
  // Resizes that keep the column count skip rebuilding the grid.
  if (columns == _columns) return;
  _columns = columns;
  auto* grid = static_cast<QGridLayout*>(layout());
  for (QWidget* tile : _tiles) grid->removeWidget(tile);
  // The loop runs to 5, the most columns columnsFor returns, so columns used by a wider layout
  // lose their stretch.
  for (int c = 0; c < 5; ++c) grid->setColumnStretch(c, c < columns ? 1 : 0);
  for (size_t i = 0; i < _tiles.size(); ++i)
    grid->addWidget(_tiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  // The minimum height keeps the parent layout from squeezing the tile rows.
  setMinimumHeight(heightForWidth(width()));
  updateGeometry();
}

void PdvOverviewTiles::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The columns follow each new width.
  arrange(columnsFor(event->size().width()));
}

PdvOverview::PdvOverview(ui::PdvPageContext& context, AppServices& services, std::function<void(int)> openTab,
                         QWidget* parent)
    : QWidget(parent), _context(context), _services(services), _openTab(std::move(openTab)) {
  setObjectName("pdvOverview");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  LocalStore* store = &services.store();
  const Clock* clock = &services.clock();
  QPointer<PdvOverview> self(this);
  // The outer function only loads the figures; every widget is created inside the returned
  // function, the part the header says is built on the UI thread. The store and clock are captured
  // as raw pointers and the overview through a QPointer.
  auto* read = new PdvHistoryRead(context, [store, clock, self]() -> std::function<QWidget*()> {
    try {
      PdvOverviewFigures f = PdvOverviewService(*store, *clock).load();
      return [self, f = std::move(f)]() -> QWidget* {
        auto* page = new QWidget;
        auto* body = new QVBoxLayout(page);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(14);
        body->addWidget(historyLabel(QStringLiteral("Visão geral"), nullptr, 22, 800));
        body->addWidget(historyLabel(QStringLiteral("Indicadores e acesso rápido à operação"), "muted"));
        const ui::PdvPalette colours = ui::pdvColors();
        body->addWidget(new PdvOverviewTiles(
            {overviewTile(QStringLiteral("Vendas de hoje"), reaisLabel(f.totalCents),
                          ui::PdvIconKind::Check, colours.positive, QString::number(f.sales) + QStringLiteral(" vendas"),
                          "pdvOverviewSales"),
             overviewTile(QStringLiteral("Caixa"), f.cash ? QStringLiteral("Aberto") : QStringLiteral("Fechado"),
                          ui::PdvIconKind::Lock, colours.brand, QStringLiteral("Situação atual"), "pdvOverviewCash"),
             overviewTile(QStringLiteral("Produtos"), QString::number(f.products), ui::PdvIconKind::Info, colours.brand,
                          QString::number(f.low) + QStringLiteral(" com estoque baixo"), "pdvOverviewProducts"),
             overviewTile(QStringLiteral("Clientes"), QString::number(f.clients), ui::PdvIconKind::Person, colours.brand,
                          QStringLiteral("Cadastros locais"), "pdvOverviewClients"),
             overviewTile(QStringLiteral("Fila fiscal"), QString::number(f.pending), ui::PdvIconKind::Shield,
                          f.pending > 0 ? colours.negative : colours.positive, QStringLiteral("Pendentes"),
                          "pdvOverviewQueue")}));

        // Quick access.
        auto* quick = new QWidget;
        auto* quickColumn = new QVBoxLayout(quick);
        quickColumn->setContentsMargins(0, 0, 0, 0);
        quickColumn->addWidget(historyLabel(QStringLiteral("Acesso rápido"), nullptr, 15, 800));
        auto* buttonsRow = new QWidget;
        auto* flow = new history_ui::PdvFlowLayout(buttonsRow, 8);
        // Each label maps to the tab index handed to _openTab; the index is also part of the
        // object name, for example pdvOverviewOpen_10.
        const std::vector<std::pair<QString, int>> shortcuts = {
            {QStringLiteral("Nova venda"), 4}, {QStringLiteral("Produtos"), 1},   {QStringLiteral("Clientes"), 2},
            {QStringLiteral("Caixa"), 3},      {QStringLiteral("Fila fiscal"), 6}, {QStringLiteral("Relatórios"), 10}};
        for (const auto& [label, tab] : shortcuts) {
          auto* button = new QPushButton(label);
          button->setObjectName(QStringLiteral("pdvOverviewOpen_%1").arg(tab));
          ui::setPdvRole(button, "outlined");
          // Each button is the connection's context, and the lambda checks the overview still
          // exists and has an _openTab before opening the tab.
          QObject::connect(button, &QPushButton::clicked, button, [self, tab = tab] {
            if (self && self->_openTab) self->_openTab(tab);
          });
          flow->addWidget(button);
        }
        // The products-sold button appears only when the figures carry a cash id, which the lambda
        // keeps as a copy.
        if (f.cashId) {
          auto* products = new QPushButton(QStringLiteral("Produtos vendidos neste caixa"));
          products->setObjectName("pdvOverviewProductsSold");
          ui::setPdvRole(products, "outlined");
          QObject::connect(products, &QPushButton::clicked, products, [self, id = *f.cashId] {
            if (self) self->printProductsSold(id);
          });
          flow->addWidget(products);
        }
        quickColumn->addWidget(buttonsRow);
        body->addWidget(new ui::PdvPanel(quick, 14));

        // The newest sales.
        auto* recent = new QWidget;
        auto* recentColumn = new QVBoxLayout(recent);
        recentColumn->setContentsMargins(0, 0, 0, 0);
        recentColumn->addWidget(historyLabel(QStringLiteral("Últimas vendas"), nullptr, 15, 800));
        // With no sales a muted line replaces the table.
        if (f.recent.empty()) {
          auto* none = historyLabel(QStringLiteral("Nenhuma venda registrada."), "muted");
          none->setObjectName("pdvOverviewNoSales");
          recentColumn->addWidget(none);
        } else {
          // The model is parented to the panel's content, so both are destroyed together.
          auto* model = new PdvRecentSalesModel(recent);
          model->reset(f.recent);
          // The height is fitted only after the print buttons are placed, so the row heights are
          // measured with the buttons in place.
          QTableView* view = history_ui::historyTable(model, false);
          view->setObjectName("pdvOverviewRecent");
          view->horizontalHeader()->hide();
          // Column 0 takes the spare width and the other columns fit their contents.
          view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
          for (int c = 1; c < 4; ++c) view->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
          for (int r = 0; r < model->rowCount(); ++r) {
            // The sale is copied so each button's lambda keeps its own data, whatever later
            // happens to the model.
            const Json sale = *model->at(r);
            auto* print = new QPushButton(QStringLiteral("Imprimir"));
            print->setObjectName("pdvOverviewPrint");
            ui::setPdvRole(print, "text");
            print->setToolTip(PdvRecentSalesModel::fiscal(sale) ? QStringLiteral("Imprimir NFC-e autorizada")
                                                                : QStringLiteral("Imprimir recibo não fiscal"));
            QObject::connect(print, &QPushButton::clicked, print, [self, sale] {
              if (self) self->printRecentSale(sale);
            });
            // The print button sits in column 3, the last of the four columns sized above.
            view->setIndexWidget(model->index(r, 3), print);
          }
          history_ui::fitTableHeight(view);
          recentColumn->addWidget(view);
        }
        body->addWidget(new ui::PdvPanel(recent, 14));
        body->addStretch(1);
        return page;
      };
    } catch (const std::exception& e) {
      // Any exception thrown while loading becomes a builder for an error label, so the read still
      // produces content.
      const QString error = QStringLiteral("Erro no painel: ") + QString::fromStdString(e.what());
      return [error]() -> QWidget* {
        auto* text = historyLabel(error, "error");
        text->setObjectName("pdvOverviewError");
        return text;
      };
    }
  });
  read->setObjectName("pdvOverviewRead");
  column->addWidget(read);
}

// The sale's fiscal flag decides between reprinting the authorised NFC-e and a non-fiscal receipt,
// both by the sale's id.
void PdvOverview::printRecentSale(const Json& sale) {
  QPointer<PdvOverview> self(this);
  LocalStore* store = &_services.store();
  const std::string id = jsonFieldText(sale, "id");
  const bool fiscal = PdvRecentSalesModel::fiscal(sale);
  std::shared_ptr<PdvPrintPort> port = _services.printPorts()(this);
  printInBackground(
      this, port,
      [store, id, fiscal](PdvPrintPort& p) {
        PdvPrintActions actions(*store, p);
        return fiscal ? actions.nfceJob(id) : actions.receiptJob(id);
      },
      [](bool) {},
      [self](const std::string& error) {
        // The error dialog is owned by the page context's dialog owner, or by the overview when
        // there is none; nothing is shown once the overview is gone.
        if (self)
          ui::pdvError(self->_context.dialogOwner() ? self->_context.dialogOwner() : self.data(),
                       QStringLiteral("Não foi possível imprimir"), QString::fromStdString(error));
      });
}

void PdvOverview::printProductsSold(const std::string& cashId) {
  // Uses the shared cash products print, with this screen's Portuguese prefix on the failure text.
  history_ui::printCashProducts(this, _services, cashId, QStringLiteral("Produtos vendidos no caixa: "));
}

}  // namespace velmora
