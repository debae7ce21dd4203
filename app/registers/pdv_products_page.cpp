/*
 * Builds the products tab and carries out its actions. page() assembles the heading, the labels
 * button and a list view whose table takes its text from cell() and its per-line edit, stock and
 * on/off controls from actions() and showActions(). Reads that the actions need (registers for the
 * form, stock history, products for labels) go through runInBackground, and their results are used
 * only while the context still shows the page. Writes go through the context's run with the
 * operator id captured at that moment. Buttons are enabled by permission and by whether the
 * matching entry point exists.
 */
#include "app/registers/pdv_products_page.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/money_text.h"
#include "app/common/quantity_text.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/pdv_product_form_values.h"
#include "app/registers/pdv_register_entry_points.h"
#include "app/registers/pdv_register_lists.h"
#include "app/registers/pdv_stock_dialog.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"
#include "app/store/product_store.h"

namespace velmora {

using namespace ui;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Missing or non-numeric stock counts as 0, so the stock dialog always gets a balance.
double stockOf(const Json& row) {
  auto it = row.find("stock");
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

PdvProductsPage::PdvProductsPage(PdvPageContext& context, LocalStore& store, PdvRegisterLists& lists,
                                 const PdvRegisterEntryPoints& points, QObject* parent)
    : QObject(parent), _context(context), _store(store), _lists(lists), _points(points) {}

// Maps a column title to its text, and an unknown title gives an empty cell. Price is stored in
// cents and shown through reais(), so 1250 shows as R$ 12,50, as the tests expect. Price or stock
// that is missing or not a number leaves the cell empty.
QString PdvProductsPage::cell(const Json& row, const std::string& title) {
  if (title == "Código") return pdvRowText(row, "sku");
  if (title == "Produto") return pdvRowText(row, "name");
  if (title == "GTIN/EAN") return pdvRowText(row, "barcode");
  if (title == "NCM") return pdvRowText(row, "ncm");
  if (title == "Marca") return pdvRowText(row, "brand_name");
  if (title == "Categoria") return pdvRowText(row, "category_name");
  if (title == "Fornecedor") return pdvRowText(row, "supplier_name");
  if (title == "Preço") {
    auto it = row.find("price_cents");
    return it != row.end() && it->is_number() ? qs(reais(it->get<int64_t>())) : QString();
  }
  if (title == "Estoque") {
    auto it = row.find("stock");
    return it != row.end() && it->is_number() ? qs(pdvQuantityText(it->get<double>())) : QString();
  }
  if (title == "Situação") return pdvRowActive(row) ? QStringLiteral("Ativo") : QStringLiteral("Inativo");
  return {};
}

// `record` is called only when a control is pressed, so each press acts on the product the line
// shows at that moment. The enabled state of each control comes from permissions and entry points
// read when the line is built.
QWidget* PdvProductsPage::actions(std::function<Json()> record) {
  auto* cell = new QWidget;
  cell->setObjectName("pdvProductActions");
  auto* line = new QHBoxLayout(cell);
  line->setContentsMargins(6, 0, 6, 0);
  line->setSpacing(2);
  auto* edit = pdvRowButton(PdvListIcon::Edit, QStringLiteral("Editar produto"), "pdvEditProduct",
                            _context.can("products.edit") && static_cast<bool>(_points.productForm));
  auto* stock = pdvRowButton(PdvListIcon::Stock, QStringLiteral("Ajustar estoque (entrada, saída ou contagem)"),
                             "pdvAdjustStock", _context.can("stock.adjust"));
  // The switch starts off; showActions sets its real state for the line's product.
  auto* toggle = new PdvSwitch(false);
  toggle->setObjectName("pdvProductSwitch");
  toggle->setEnabled(_context.can("products.edit"));
  line->addWidget(edit);
  line->addWidget(stock);
  line->addSpacing(4);
  line->addWidget(toggle);
  line->addStretch(1);
  connect(edit, &QToolButton::clicked, this, [this, record] { editProduct(record()); });
  connect(stock, &QToolButton::clicked, this, [this, record] { adjustStock(record()); });
  // Flips the active state read from the row at click time. The store call runs inside the
  // context's run with copies of the id, the state and the operator.
  connect(toggle, &PdvSwitch::clicked, this, [this, record] {
    const Json row = record();
    _context.run([&store = _store, id = pdvRowId(row), active = pdvRowActive(row), op = _context.operatorId()] {
      ProductStore(store).setProductActive(!active, id, op);
    });
  });
  return cell;
}

// Syncs a line's switch and its tooltip with `row`. A widget without the switch is skipped.
void PdvProductsPage::showActions(QWidget* buttons, const Json& row) {
  auto* toggle = buttons->findChild<PdvSwitch*>("pdvProductSwitch");
  if (!toggle) return;
  const bool active = pdvRowActive(row);
  const QString tip = active ? QStringLiteral("Desativar produto") : QStringLiteral("Ativar produto");
  // A line already showing this state is left alone.
  if (toggle->isChecked() == active && toggle->toolTip() == tip) return;
  toggle->setChecked(active);
  toggle->setToolTip(tip);
  toggle->setAccessibleName(tip);
}

QWidget* PdvProductsPage::page() {
  auto* page = new QWidget;
  page->setObjectName("pdvProductsPage");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* extra = new QWidget;
  auto* tools = new QHBoxLayout(extra);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(6);
  auto* labels = new QPushButton(QStringLiteral("Imprimir etiquetas"));
  labels->setObjectName("pdvPrintLabels");
  labels->setIcon(pdvListIcon(PdvListIcon::Tag, pdvColors().brand, 18));
  labels->setIconSize(QSize(18, 18));
  labels->setMinimumHeight(40);
  labels->setCursor(Qt::PointingHandCursor);
  setPdvRole(labels, "text");
  labels->setEnabled((_context.can("products.view") || _context.can("products.edit")) &&
                     static_cast<bool>(_points.labelsPage));
  connect(labels, &QPushButton::clicked, this, [this] { printLabels(); });
  tools->addWidget(labels);
  tools->addWidget(_lists.filterButton(PdvListKind::Product));
  tools->addWidget(_lists.columnPicker(PdvListKind::Product));
  const bool mayCreate = _context.can("products.create");
  // Without the create right the heading gets an empty callback, and the tests then find no new
  // button. With the right, the button stays disabled until a product form entry point exists.
  QWidget* title = _context.heading(QStringLiteral("Produtos locais"), extra,
                           mayCreate ? std::function<void()>([this] { newProduct(); }) : std::function<void()>());
  if (auto* create = title->findChild<QPushButton*>("pdvHeadingNew"))
    create->setEnabled(static_cast<bool>(_points.productForm));
  column->addWidget(title);

  // The view draws from the product list's cached rows. Actions go through a QPointer, so a line
  // built after this page object is gone gets no buttons (nullptr).
  column->addWidget(new PdvListQueryView(
      _context, [this] { return _lists.cachedRows(PdvListKind::Product); },
      [this](std::shared_ptr<const PdvListRows> rows) {
        PdvListTableParts parts;
        parts.cell = cell;
        QPointer<PdvProductsPage> self(this);
        parts.actions = [self](std::function<Json()> record) -> QWidget* {
          return self ? self->actions(std::move(record)) : nullptr;
        };
        parts.showActions = showActions;
        return _lists.table(PdvListKind::Product, std::move(rows), std::move(parts));
      }));
  return page;
}

namespace {

// The registers the product form chooses from.
struct ProductRegisters {
  std::vector<Json> brands, categories, suppliers;
};

}  // namespace

// Reads the three registers off the UI thread, then opens the form only if the page is still shown
// and the entry point still exists. A cancelled form (no values) is ignored, and so is an answer
// that arrives after the page object is gone. Otherwise `save` runs through the context's run with
// the operator id taken when the answer came.
void PdvProductsPage::openForm(
    std::optional<Json> row,
    std::function<void(LocalStore&, const std::vector<std::string>&, const std::string&)> save) {
  if (!_points.productForm) return;
  // A failed read is not caught here: it reaches the failure log and no form opens.
  runInBackground(
      this,
      [&store = _store] {
        PdvAuxCadastrosStore registers(store);
        return ProductRegisters{registers.list("brands"), registers.list("categories"), registers.list("suppliers")};
      },
      [this, row = std::move(row), save = std::move(save)](ProductRegisters r) {
        // The page may have been hidden, or the entry point cleared, while the read ran.
        if (!_context.shown() || !_points.productForm) return;
        QPointer<PdvProductsPage> self(this);
        _points.productForm(_context.dialogOwner(), row, r.brands, r.categories, r.suppliers,
                            [self, save](std::optional<std::vector<std::string>> values) {
                              if (!self || !values) return;
                              self->_context.run([&store = self->_store, save, values = *values,
                                                  op = self->_context.operatorId()] { save(store, values, op); });
                            });
      });
}

// Conversion happens inside run, so an unreadable stock text or a refused save appears as the
// workspace's error message, as the tests check.
void PdvProductsPage::newProduct() {
  openForm(std::nullopt, [](LocalStore& store, const std::vector<std::string>& values, const std::string& op) {
    ProductStore(store).saveProduct(pdvNewProductFields(values, op));
  });
}

void PdvProductsPage::editProduct(const Json& row) {
  // The form's stock text is never read here: an edit leaves the stock alone.
  openForm(row, [id = pdvRowId(row)](LocalStore& store, const std::vector<std::string>& values, const std::string& op) {
    ProductStore(store).updateProduct(id, pdvEditedProductFields(values, op));
  });
}

// Does nothing without the stock-adjust right, even when called directly. The balance and the id
// are taken from the row before the history read starts.
void PdvProductsPage::adjustStock(const Json& row) {
  if (!_context.can("stock.adjust")) return;
  const double balance = stockOf(row);
  const std::string id = pdvRowId(row);
  // A failed history read is not caught here: it reaches the failure log.
  runInBackground(
      this, [&store = _store, op = _context.operatorId(), id] { return ProductStore(store).stockHistory(op, id); },
      [this, row, balance, id](std::vector<Json> history) {
        if (!_context.shown()) return;
        auto* dialog = new PdvStockAdjustDialog(pdvRowText(row, "name"), balance, history, _context.dialogOwner());
        // Runs on every close of the dialog. Only a dialog that produced a request writes, through
        // run, with the operator id taken at close time.
        connect(dialog, &QDialog::finished, this, [this, dialog, id](int) {
          const auto& request = dialog->request();
          if (!request) return;
          _context.run([&store = _store, request = *request, op = _context.operatorId(), id] {
            ProductStore(store).adjustStock(request.kind, op, id, request.amount, request.reason);
          });
        });
        dialog->adjustSize();
        dialog->open();
      });
}

void PdvProductsPage::printLabels() {
  if (!_points.labelsPage) return;
  // A fresh read (not the cached rows); a failure reaches the failure log.
  runInBackground(
      this, [&store = _store] { return ProductStore(store).productsWithLocalClassification(); },
      [this](std::vector<Json> products) {
        // Checked again because the page may be hidden or the entry point cleared before the read
        // returns.
        if (!_context.shown() || !_points.labelsPage) return;
        _points.labelsPage(_context.dialogOwner(), products);
      });
}

}  // namespace velmora
