/*
 * Builds the local clients page of the sale register. It has a heading with filter and column
 * tools, a search field kept in step with the shared list state, and a table whose rows carry an
 * edit button and an active switch. While the lists are picking clients, a banner and a per-row
 * select button hand a client to the sale through the pick target, and Esc or F8 return to the
 * sale without one. Creating and editing open the entry points' person form; its answer is saved
 * through the context's run, and editing first loads the client's fiscal record in the background.
 * Controls that need missing entry points are disabled, and the methods behind them return early.
 */
#include "app/registers/pdv_clients_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/registers/pdv_client_pick_target.h"
#include "app/registers/pdv_register_entry_points.h"
#include "app/registers/pdv_register_lists.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_scan_reads.h"
#include "app/store/product_store.h"
#include "contract/cnpj_cpf.h"

namespace velmora {

using namespace ui;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The client page: when shown it gives the focus to `first`, the search field, so typed
// text lands there at once. It takes no focus itself: Tab walks its controls in the
// order they are laid out (the heading's buttons, the search, the rows' buttons).
class ClientScope : public QWidget {
 public:
  // Guarded pointer, so a search field destroyed before the queued focus call runs becomes null
  // and is skipped.
  QPointer<QWidget> first;

 protected:
  // Only the first show moves the focus, so later shows keep whatever the operator last focused.
  // The zero-delay timer runs once the show has been processed, and it is tied to this page, so it
  // is dropped if the page is destroyed first.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (_focused) return;
    _focused = true;
    QTimer::singleShot(0, this, [this] {
      if (first) first->setFocus(Qt::OtherFocusReason);
    });
  }

 private:
  bool _focused = false;
};

}  // namespace

// Keeps only references to its collaborators, so each of them must outlive this object.
PdvClientsPage::PdvClientsPage(PdvPageContext& context, LocalStore& store, PdvRegisterLists& lists,
                               const PdvRegisterEntryPoints& points, PdvClientPickTarget& pick, QObject* parent)
    : QObject(parent), _context(context), _store(store), _lists(lists), _points(points), _pick(pick) {}

// Maps a column title to the row's display text; any title not listed here yields an empty cell.
// The document is passed through the CNPJ/CPF formatter, and the status is derived from the row's
// active flag rather than read as text.
QString PdvClientsPage::cell(const Json& row, const std::string& title) {
  if (title == "Cliente") return pdvRowText(row, "name");
  if (title == "Documento") return qs(contract::formattedCnpjCpf(pdvRowString(row, "document")));
  if (title == "Telefone") return pdvRowText(row, "phone");
  if (title == "Situação") return pdvRowActive(row) ? QStringLiteral("Ativo") : QStringLiteral("Inativo");
  return {};
}

// Builds one row's action cell. `record` is called at click time, so each handler acts on the
// row's data as it is then, not as it was when the cell was built.
QWidget* PdvClientsPage::actions(std::function<Json()> record) {
  auto* cell = new QWidget;
  cell->setObjectName("pdvClientActions");
  auto* line = new QHBoxLayout(cell);
  line->setContentsMargins(6, 0, 6, 0);
  line->setSpacing(2);
  // Pick mode is read once, when the cell is built; a cell built outside pick mode has no select
  // button.
  if (_lists.pickingClients()) {
    auto* select = new QPushButton(QStringLiteral("Selecionar"));
    select->setObjectName("pdvSelectClient");
    setPdvRole(select, "text");
    select->setCursor(Qt::PointingHandCursor);
    connect(select, &QPushButton::clicked, this, [this, record] {
      const Json row = record();
      _pick.setSaleClient(pdvRowId(row), pdvRowText(row, "name"));
    });
    line->addWidget(select);
  }
  // Editing needs the edit permission and both entry points; editClient checks the entry points
  // again.
  auto* edit =
      pdvRowButton(PdvListIcon::Edit, QStringLiteral("Editar cliente"), "pdvEditClient",
                   _context.can("clients.edit") && _points.personForm && _points.saveClientComplete);
  // The switch starts unchecked; showActions gives it the row's real state and tooltip.
  auto* toggle = new PdvSwitch(false);
  toggle->setObjectName("pdvClientSwitch");
  toggle->setEnabled(_context.can("clients.edit"));
  line->addWidget(edit);
  line->addSpacing(4);
  line->addWidget(toggle);
  line->addStretch(1);
  connect(edit, &QToolButton::clicked, this, [this, record] { editClient(record()); });
  connect(toggle, &PdvSwitch::clicked, this, [this, record] {
    const Json row = record();
    // The store write runs through the context with values copied into the closure, so it does not
    // depend on the row after the click. It sets the opposite of the flag the row had when
    // clicked.
    _context.run([&store = _store, id = pdvRowId(row), active = pdvRowActive(row), op = _context.operatorId()] {
      ProductStore(store).setClientActive(!active, id, op);
    });
  });
  return cell;
}

// Brings an existing action cell in line with a row; the controls are looked up by object name, so
// renaming them in actions breaks this.
void PdvClientsPage::showActions(QWidget* buttons, const Json& row) {
  const bool active = pdvRowActive(row);
  // "Selecionar" (pick mode only) for active clients alone.
  if (auto* select = buttons->findChild<QPushButton*>("pdvSelectClient")) select->setEnabled(active);
  if (auto* toggle = buttons->findChild<PdvSwitch*>("pdvClientSwitch")) {
    const QString tip = active ? QStringLiteral("Desativar cliente") : QStringLiteral("Ativar cliente");
    // A switch already showing this state is left alone.
    if (toggle->isChecked() == active && toggle->toolTip() == tip) return;
    toggle->setChecked(active);
    toggle->setToolTip(tip);
    toggle->setAccessibleName(tip);
  }
}

QWidget* PdvClientsPage::page() {
  const PdvPalette p = pdvColors();
  auto* page = new ClientScope;
  page->setObjectName("pdvClientsPage");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Esc and F8 anywhere on the page go back to the sale, picking or not.
  for (QKeySequence key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_F8)}) {
    auto* shortcut = new QShortcut(key, page);
    // The shortcuts fire only while the focus is inside this page, so other pages can use the same
    // keys.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { _pick.backToSale(); });
  }

  // The banner exists only if the page is built while picking.
  if (_lists.pickingClients()) {
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* text = new QLabel(QStringLiteral("Selecione o cliente para vincular à venda ou volte sem identificação."));
    text->setObjectName("pdvClientPickText");
    text->setWordWrap(true);
    text->setFont(pdvFont(13, 600));
    row->addWidget(text, 1);
    auto* back = new QPushButton(QStringLiteral("Voltar para venda (Esc)"));
    back->setObjectName("pdvBackToSale");
    setPdvRole(back, "outlined");
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QPushButton::clicked, this, [this] { _pick.backToSale(); });
    row->addWidget(back);
    // The brand colour at alpha 30 of 255 gives a faint tint behind the banner.
    auto* panel = new PdvPanel(inner, 12, QColor(p.brand.red(), p.brand.green(), p.brand.blue(), 30));
    panel->setObjectName("pdvClientPickPanel");
    column->addWidget(panel);
  }

  auto* extra = new QWidget;
  auto* tools = new QHBoxLayout(extra);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(6);
  tools->addWidget(_lists.filterButton(PdvListKind::Client));
  tools->addWidget(_lists.columnPicker(PdvListKind::Client));
  const bool mayCreate = _context.can("clients.create");
  // Without clients.create, an empty callback is passed instead of one that opens the form.
  QWidget* title =
      _context.heading(QStringLiteral("Clientes locais"), extra,
              mayCreate ? std::function<void()>([this] { createClientComplete(); }) : std::function<void()>());
  // A heading that has a new button keeps it disabled while either entry point is missing.
  if (auto* create = title->findChild<QPushButton*>("pdvHeadingNew"))
    create->setEnabled(_points.personForm && _points.saveClientComplete);
  column->addWidget(title);

  auto* search = new QLineEdit;
  search->setObjectName("pdvClientSearch");
  ui::pdvTakesCodes(search);
  search->setPlaceholderText(QStringLiteral("Buscar cliente por nome, CPF/CNPJ ou telefone"));
  search->setAccessibleName(search->placeholderText());
  search->setClearButtonEnabled(true);
  search->setText(qs(_lists.clientSearch()));
  // Every edit, including the clear button, is pushed into the shared list state.
  connect(search, &QLineEdit::textChanged, this,
          [this](const QString& text) { _lists.setClientSearch(text.toStdString()); });
  // The filter dialog sets the search too; the field shows it.
  connect(&_lists, &PdvRegisterLists::listChanged, search, [this, search](int kind) {
    // Text that already matches is not set again, which keeps the cursor in place and avoids a
    // textChanged round trip back into the lists.
    if (kind == static_cast<int>(PdvListKind::Client) && search->text().toStdString() != _lists.clientSearch())
      search->setText(qs(_lists.clientSearch()));
  });
  column->addWidget(search);
  // ClientScope gives the focus to this field when the page is first shown.
  page->first = search;

  // The first callback supplies the cached client rows; the second builds the table from rows the
  // view hands it.
  column->addWidget(new PdvListQueryView(
      _context, [this] { return _lists.cachedRows(PdvListKind::Client); },
      [this](std::shared_ptr<const PdvListRows> rows) {
        PdvListTableParts parts;
        parts.cell = cell;
        // The table callbacks can outlive this object; once it is gone, the action builder returns
        // null and activation does nothing.
        QPointer<PdvClientsPage> self(this);
        parts.actions = [self](std::function<Json()> record) -> QWidget* {
          return self ? self->actions(std::move(record)) : nullptr;
        };
        parts.showActions = showActions;
        // Enter on a row: while picking, selects an active client; else opens it, as its
        // edit button would.
        parts.activate = [self](const Json& row) {
          if (!self) return;
          if (self->_lists.pickingClients()) {
            // Inactive clients are ignored here, matching the disabled select button.
            if (pdvRowActive(row)) self->_pick.setSaleClient(pdvRowId(row), pdvRowText(row, "name"));
          } else if (self->_context.can("clients.edit")) {
            self->editClient(row);
          }
        };
        return _lists.table(PdvListKind::Client, std::move(rows), std::move(parts));
      }));
  return page;
}

// Opens the person form with an empty record; a cancelled form (no values) saves nothing. A new
// client is saved with no id and active set to true.
void PdvClientsPage::createClientComplete() {
  const auto& points = _points;
  if (!points.personForm || !points.saveClientComplete) return;
  QPointer<PdvClientsPage> self(this);
  points.personForm(_context.dialogOwner(), QStringLiteral("Novo cliente — cadastro completo").toStdString(), Json::object(),
                    {}, [self](std::optional<Json> values) {
                      if (!self || !values) return;
                      self->_context.run([save = self->_points.saveClientComplete, values = *values,
                                          op = self->_context.operatorId()] { save(values, op, std::nullopt, true); });
                    });
}

// Loads the client's fiscal record by id in the background, then opens the form on the main side;
// the accepted values are saved under the same id.
void PdvClientsPage::editClient(const Json& row) {
  if (!_points.personForm || !_points.saveClientComplete) return;
  const std::string id = pdvRowId(row);
  const bool active = pdvRowActive(row);
  // Reports lookup failures and form exceptions alike, but only while the page is shown.
  auto failed = [this](const std::string& error) {
    if (_context.shown()) _context.setMessage(QStringLiteral("Não foi possível editar cliente: ") + qs(error));
  };
  runInBackground(
      this,
      [&store = _store, id] {
        return PdvClientFiscalData::lookup(store.database(), PdvClientFiscalData::LookupQuery{id, ""});
      },
      [this, row, id, active, failed](Json record) {
        // The page may have been hidden during the lookup; in that case no form opens.
        if (!_context.shown() || !_points.personForm) return;
        // Without a record, the form starts from the list's row.
        const Json initial = record.is_object() && !record.empty() ? record : row;
        QPointer<PdvClientsPage> self(this);
        try {
          _points.personForm(
              _context.dialogOwner(), QStringLiteral("Editar cliente — cadastro completo").toStdString(), initial, {},
              [self, id, active](std::optional<Json> values) {
                if (!self || !values) return;
                // Editing never changes the flag: the row's own goes back.
                self->_context.run([save = self->_points.saveClientComplete, values = *values,
                                    op = self->_context.operatorId(), id, active] { save(values, op, id, active); });
              });
        } catch (...) {
          // An exception thrown while opening the form is turned into the page message instead of
          // leaving the callback.
          failed(errorText(std::current_exception()));
        }
      },
      failed);
}

}  // namespace velmora
