// AppWorkspaceState: the products tab (tab 1): the paged list of local products with
// their classification, the product form for new and edited products, the on/off
// switch, the stock adjustment and the shelf labels.
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/common/money_text.h"
#include "app/sale/pdv_sale_cart.h"
#include "app/platform/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_list_view.h"
#include "app/shell/pdv_product_form_values.h"
#include "app/shell/pdv_stock_dialog.h"
#include "app/store/local_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Converts a standard string for Qt, reading it as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A missing or non-numeric stock reads as 0, which is the balance the stock dialog then starts
// from.
double stockOf(const Json& row) {
  auto it = row.find("stock");
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// Maps a column title to the row's text; a title not listed here gives an empty cell.
QString AppWorkspaceState::productCell(const Json& row, const std::string& title) {
  if (title == "Código") return pdvRowText(row, "sku");
  if (title == "Produto") return pdvRowText(row, "name");
  if (title == "GTIN/EAN") return pdvRowText(row, "barcode");
  if (title == "NCM") return pdvRowText(row, "ncm");
  if (title == "Marca") return pdvRowText(row, "brand_name");
  if (title == "Categoria") return pdvRowText(row, "category_name");
  if (title == "Fornecedor") return pdvRowText(row, "supplier_name");
  // price_cents is read as whole cents and formatted by reais. A missing or non-number price
  // leaves the cell empty rather than showing zero.
  if (title == "Preço") {
    auto it = row.find("price_cents");
    return it != row.end() && it->is_number() ? qs(reais(it->get<int64_t>())) : QString();
  }
  // Stock is read as a double, so fractional quantities reach pdvQuantityText; a missing value
  // also leaves the cell empty.
  if (title == "Estoque") {
    auto it = row.find("stock");
    return it != row.end() && it->is_number() ? qs(pdvQuantityText(it->get<double>())) : QString();
  }
  if (title == "Situação") return pdvRowActive(row) ? QStringLiteral("Ativo") : QStringLiteral("Inativo");
  return {};
}

// record is called at click time, so each action works on the row as it is then, not as it was
// when the cell was built.
QWidget* AppWorkspaceState::productActions(std::function<Json()> record) {
  auto* cell = new QWidget;
  cell->setObjectName("pdvProductActions");
  auto* line = new QHBoxLayout(cell);
  line->setContentsMargins(6, 0, 6, 0);
  line->setSpacing(2);
  // Editing needs both the permission and a registered product form.
  auto* edit = pdvRowButton(PdvListIcon::Edit, QStringLiteral("Editar produto"), "pdvEditProduct",
                            can("products.edit") && static_cast<bool>(_registerEntryPoints.productForm));
  auto* stock = pdvRowButton(PdvListIcon::Stock, QStringLiteral("Ajustar estoque (entrada, saída ou contagem)"),
                             "pdvAdjustStock", can("stock.adjust"));
  // The switch starts off; showProductActions sets its checked state and tooltip from each row it
  // shows.
  auto* toggle = new PdvSwitch(false);
  toggle->setObjectName("pdvProductSwitch");
  toggle->setEnabled(can("products.edit"));
  line->addWidget(edit);
  line->addWidget(stock);
  line->addSpacing(4);
  line->addWidget(toggle);
  line->addStretch(1);
  connect(edit, &QToolButton::clicked, this, [this, record] { editProduct(record()); });
  connect(stock, &QToolButton::clicked, this, [this, record] { adjustProductStock(record()); });
  // The switch writes the opposite of the row's active flag and leaves its own checked state to
  // showProductActions.
  connect(toggle, &PdvSwitch::clicked, this, [this, record] {
    const Json row = record();
    run([&store = _services.store(), id = pdvRowId(row), active = pdvRowActive(row), op = operatorId()] {
      store.setProductActive(!active, id, op);
    });
  });
  return cell;
}

void AppWorkspaceState::showProductActions(QWidget* buttons, const Json& row) {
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

QWidget* AppWorkspaceState::productPage() {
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
  // Printing labels needs view or edit permission and a registered labels page. This state is set
  // once, when the page is built.
  labels->setEnabled((can("products.view") || can("products.edit")) &&
                     static_cast<bool>(_registerEntryPoints.labelsPage));
  connect(labels, &QPushButton::clicked, this, [this] { printLabels(); });
  tools->addWidget(labels);
  tools->addWidget(listFilterButton(PdvListKind::Product));
  tools->addWidget(columnPicker(PdvListKind::Product));
  const bool mayCreate = can("products.create");
  // Without products.create, the heading gets an empty callback.
  QWidget* title = heading(QStringLiteral("Produtos locais"), extra,
                           mayCreate ? std::function<void()>([this] { newProduct(); }) : std::function<void()>());
  // The heading's new button, if present, stays disabled while no product form is registered.
  if (auto* create = title->findChild<QPushButton*>("pdvHeadingNew"))
    create->setEnabled(static_cast<bool>(_registerEntryPoints.productForm));
  column->addWidget(title);

  // The query view asks _cachedProductRows for the rows and builds a listTable from each result it
  // gets.
  column->addWidget(new PdvListQueryView(
      *this, [this] { return _cachedProductRows(); },
      [this](std::shared_ptr<const PdvListRows> rows) { return listTable(PdvListKind::Product, std::move(rows)); }));
  return page;
}

namespace {

// The registers the product form chooses from.
struct ProductRegisters {
  // The three registers are read together in one background task and handed to the form as they
  // came.
  std::vector<Json> brands, categories, suppliers;
};

}  // namespace

void AppWorkspaceState::_openProductForm(
    std::optional<Json> row,
    std::function<void(LocalStore&, const std::vector<std::string>&, const std::string&)> save) {
  // With no registered form, nothing is read.
  if (!_registerEntryPoints.productForm) return;
  // A failed read is not caught here: it reaches the failure log and no form opens.
  runInBackground(
      this,
      [&store = _services.store()] {
        PdvAuxCadastrosStore registers(store);
        return ProductRegisters{registers.list("brands"), registers.list("categories"), registers.list("suppliers")};
      },
      [this, row = std::move(row), save = std::move(save)](ProductRegisters r) {
        // The page may have been hidden, or the form unregistered, during the read; then no form
        // opens.
        if (!shown() || !_registerEntryPoints.productForm) return;
        // The form may answer after the workspace is gone; the QPointer then turns the answer into
        // a no-op.
        QPointer<AppWorkspaceState> self(this);
        _registerEntryPoints.productForm(dialogOwner(), row, r.brands, r.categories, r.suppliers,
                                         [self, save](std::optional<std::vector<std::string>> values) {
                                           // An empty optional means the form was closed without
                                           // saving.
                                           if (!self || !values) return;
                                           // save runs through run(), with the form's values and
                                           // the operator id taken when the form answered.
                                           self->run([&store = self->_services.store(), save, values = *values,
                                                      op = self->operatorId()] { save(store, values, op); });
                                         });
      });
}

void AppWorkspaceState::newProduct() {
  // No row is passed to the form, and the form's values become a new product's fields.
  _openProductForm(std::nullopt, [](LocalStore& store, const std::vector<std::string>& values, const std::string& op) {
    store.saveProduct(pdvNewProductFields(values, op));
  });
}

void AppWorkspaceState::editProduct(const Json& row) {
  // The form's stock text is never read here: an edit leaves the stock alone.
  _openProductForm(
      row, [id = pdvRowId(row)](LocalStore& store, const std::vector<std::string>& values, const std::string& op) {
        // The id was taken from the row when the form opened, so the update goes to that product
        // whatever the form returns.
        store.updateProduct(id, pdvEditedProductFields(values, op));
      });
}

void AppWorkspaceState::adjustProductStock(const Json& row) {
  // The permission is checked here as well as on the button.
  if (!can("stock.adjust")) return;
  // The balance comes from the list row; the history read only fills the dialog's history.
  const double balance = stockOf(row);
  const std::string id = pdvRowId(row);
  // A failed history read is not caught here: it reaches the failure log.
  runInBackground(
      this, [&store = _services.store(), op = operatorId(), id] { return store.stockHistory(op, id); },
      [this, row, balance, id](std::vector<Json> history) {
        // Nothing opens if the page was hidden during the read.
        if (!shown()) return;
        auto* dialog = new PdvStockAdjustDialog(pdvRowText(row, "name"), balance, history, dialogOwner());
        connect(dialog, &QDialog::finished, this, [this, dialog, id](int) {
          const auto& request = dialog->request();
          // No request means the dialog closed without an adjustment.
          if (!request) return;
          run([&store = _services.store(), request = *request, op = operatorId(), id] {
            // The kind, amount and reason all come from the dialog's request; the id is the row's.
            store.adjustStock(request.kind, op, id, request.amount, request.reason);
          });
        });
        dialog->adjustSize();
        dialog->open();
      });
}

void AppWorkspaceState::printLabels() {
  if (!_registerEntryPoints.labelsPage) return;
  // A fresh read (not the cached rows); a failure reaches the failure log.
  runInBackground(
      this, [&store = _services.store()] { return store.productsWithLocalClassification(); },
      [this](std::vector<Json> products) {
        // The page may have been hidden, or the labels page unregistered, during the read; then
        // nothing opens.
        if (!shown() || !_registerEntryPoints.labelsPage) return;
        _registerEntryPoints.labelsPage(dialogOwner(), products);
      });
}

}  // namespace velmora::shell
