/*
 * Builds the Qt screens of the registers. The first is a home grid of tiles that open an area when
 * the caller allows it. Next comes a per-kind page state that reads entries in the background and
 * outlives the page. The page itself shows filters, a table with per-row edit and toggle buttons,
 * and a name-and-notes dialog for brands and categories. A read runs from
 * PdvAuxCadastroPageState::reload through PdvAuxCadastrosStore::list to loadChanged, then
 * showLoad, the model, showRows and fitColumns. Every write runs on the state's busy runner and
 * ends with another reload, and a generation counter drops the answers of superseded reads.
 */
#include "app/registers/pdv_cadastros_pages.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/background.h"
#include "app/registers/pdv_aux_cadastro_model.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

using namespace ui;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// ---- home tiles -------------------------------------------------------------------------

constexpr int kTileGap = 12;

// One area of the registers: its icon in a tinted square and the chevron on top, the
// title and the subtitle under them. It takes the focus and reacts only when it may open.
class CadastroTile : public QAbstractButton {
 public:
  // `mayOpen` drives focus, cursor, chevron colour, the hover outline and the Enter key, so a tile
  // the operator may not open looks and acts inert.
  CadastroTile(const PdvCadastroItem& item, bool mayOpen, QWidget* parent = nullptr)
      : QAbstractButton(parent), _mayOpen(mayOpen) {
    const PdvPalette p = pdvColors();
    setObjectName(QStringLiteral("pdvCadastroTile_%1").arg(item.tab));
    setAccessibleName(item.title);
    setAccessibleDescription(item.subtitle);
    setFocusPolicy(mayOpen ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(mayOpen ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // As wide as the grid's column, as tall as its texts need at that width.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 16, 16);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    auto* badge = new QLabel;
    badge->setFixedSize(42, 42);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(pdvRegisterIcon(static_cast<PdvRegisterIcon>(item.icon), p.brand, 24).pixmap(24, 24));
    // The badge is the brand colour at alpha 36 out of 255, a light tint behind the icon.
    badge->setStyleSheet(QStringLiteral("background:rgba(%1,%2,%3,36);border-radius:10px;")
                             .arg(p.brand.red())
                             .arg(p.brand.green())
                             .arg(p.brand.blue()));
    top->addWidget(badge);
    top->addStretch(1);
    auto* chevron = new QLabel;
    chevron->setPixmap(
        pdvRegisterIcon(PdvRegisterIcon::Chevron, mayOpen ? p.brand : p.border, 20).pixmap(20, 20));
    top->addWidget(chevron, 0, Qt::AlignTop);
    column->addLayout(top);
    column->addSpacing(8);
    auto* title = new QLabel(item.title);
    title->setObjectName("pdvCadastroTileTitle");
    title->setFont(pdvFont(16, 700));
    title->setWordWrap(true);
    column->addWidget(title);
    auto* subtitle = new QLabel(item.subtitle);
    subtitle->setObjectName("pdvCadastroTileSubtitle");
    subtitle->setFont(pdvFont(13));
    subtitle->setWordWrap(true);
    setPdvRole(subtitle, "muted");
    column->addWidget(subtitle);
    column->addStretch(1);
    // Mouse events pass through the labels so that hover and clicks reach the tile button itself.
    for (QLabel* label : {badge, chevron, title, subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumHeight(120);
  }

  bool mayOpen() const { return _mayOpen; }

 protected:
  // The outline turns brand-coloured only for an openable tile under the mouse or in focus, and is
  // 2 px while focused. The rect is inset by 1 px so the pen is not clipped at the edges.
  void paintEvent(QPaintEvent*) override {
    const PdvPalette p = pdvColors();
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    const bool lit = _mayOpen && (underMouse() || hasFocus());
    g.setPen(QPen(lit ? p.brand : p.border, hasFocus() ? 2 : 1));
    g.setBrush(p.surface);
    g.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Keypad Enter carries KeypadModifier, so that is the only modifier let through. Any other key
    // or combination goes to the base class, which still handles Space.
    if (_mayOpen && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  bool _mayOpen;
};

// ---- register table -----------------------------------------------------------------------

constexpr int kActionsWidth = 104;
// Text columns never grow past this; longer texts end in an ellipsis (the tip has them).
constexpr int kWidestColumn = 360;

QString statusOf(const QString& status) {
  for (const char* choice : kPdvAuxStatuses)
    if (status == QLatin1String(choice)) return status;
  return QStringLiteral("Todos");
}

}  // namespace

// ---- registers home -------------------------------------------------------------------------

const std::vector<PdvCadastroItem>& pdvCadastroItems() {
  using R = PdvRegisterIcon;
  // Built once and shared. The first field is the tab number handed to `canOpen` and `onOpen`.
  static const std::vector<PdvCadastroItem> items{
      {1, QStringLiteral("Produtos"), QStringLiteral("Produtos, precos e estoque do PDV"),
       static_cast<int>(R::InventoryBox)},
      {2, QStringLiteral("Clientes"), QStringLiteral("Clientes locais e dados de contato"), static_cast<int>(R::People)},
      {9, QStringLiteral("Funcionários e vendedores"), QStringLiteral("Operadores, vendedores e permissões"),
       static_cast<int>(R::Badge)},
      {15, QStringLiteral("Fornecedores"), QStringLiteral("Cadastro de parceiros de compra"),
       static_cast<int>(R::DeliveryTruck)},
      {16, QStringLiteral("Transportadoras"), QStringLiteral("Empresas de transporte e contato"),
       static_cast<int>(R::Lorry)},
      {18, QStringLiteral("Categorias"), QStringLiteral("Grupos e categorias de produtos"),
       static_cast<int>(R::Category)},
  };
  return items;
}

PdvCadastrosHome::PdvCadastrosHome(std::function<void(int)> onOpen, std::function<bool(int)> canOpen,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName("pdvCadastrosHome");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = new QLabel(QStringLiteral("Central de Cadastros"));
  title->setObjectName("pdvHeadingTitle");
  title->setFont(pdvFont(22, 700));
  title->setWordWrap(true);
  column->addWidget(title);
  column->addSpacing(6);
  auto* line = new QLabel(QStringLiteral(
      "Acesse os cadastros por área. Produtos e clientes seguem utilizando as rotinas ja integradas ao ERP."));
  line->setObjectName("pdvCadastrosHomeText");
  line->setWordWrap(true);
  setPdvRole(line, "muted");
  column->addWidget(line);
  column->addSpacing(18);
  _grid = new QGridLayout;
  _grid->setContentsMargins(0, 0, 0, 0);
  _grid->setHorizontalSpacing(kTileGap);
  _grid->setVerticalSpacing(kTileGap);
  column->addLayout(_grid);
  column->addStretch(1);
  for (const PdvCadastroItem& item : pdvCadastroItems()) {
    // An empty `canOpen` makes every tile unopenable.
    auto* tile = new CadastroTile(item, canOpen && canOpen(item.tab));
    // Captures the callbacks by value and asks `canOpen` again at click time, so a tile whose tab
    // has been refused since it was built does nothing.
    connect(tile, &QAbstractButton::clicked, this, [tile, tab = item.tab, onOpen, canOpen] {
      // A tile the operator may not open shows and does nothing.
      if (!tile->mayOpen() || !canOpen || !canOpen(tab) || !onOpen) return;
      onOpen(tab);
    });
    _tiles.push_back(tile);
  }
  // Before the widget is shown its width is usually 0, which gives one column; resizeEvent lays
  // the tiles again once the real width is known.
  layTiles(columnsFor(width()));
}

int PdvCadastrosHome::columnsFor(int width) {
  // For example, 700 px gives 2 columns and 950 px gives 3.
  if (width >= 920) return 3;
  if (width >= 580) return 2;
  return 1;
}

void PdvCadastrosHome::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int columns = columnsFor(width());
  // The grid is rebuilt only when the column count changes, not on every pixel of a resize.
  if (columns != _columns) layTiles(columns);
}

void PdvCadastrosHome::layTiles(int columns) {
  for (QAbstractButton* tile : _tiles) _grid->removeWidget(tile);
  // Stretches are reset up to the larger of the old and new counts, so a column no longer used
  // drops to stretch 0. For example, going from 3 to 2 columns zeroes column 2.
  for (int c = 0; c < std::max(columns, _columns); ++c) _grid->setColumnStretch(c, c < columns ? 1 : 0);
  _columns = columns;
  // Tiles fill row by row: with 2 columns the six tiles take rows 0 to 2, tile 5 landing at row 2,
  // column 1.
  for (size_t i = 0; i < _tiles.size(); ++i)
    _grid->addWidget(_tiles[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
}

// ---- page state ---------------------------------------------------------------------------

PdvAuxCadastroPageState::PdvAuxCadastroPageState(LocalStore& store, std::string kind, QObject* parent)
    : QObject(parent), _store(store), _kind(std::move(kind)), _busy(new PdvBusy(this)) {
  // The state reads its entries as soon as it exists, before any page shows them.
  reload();
}

void PdvAuxCadastroPageState::reload() {
  // Every read takes a new number, and each callback drops its result unless it still holds the
  // latest one, so a slow earlier read cannot overwrite a newer one.
  const int generation = ++_generation;
  _loading = true;
  Q_EMIT loadChanged();
  runInBackground(
      this, [&store = _store, kind = _kind] { return PdvAuxCadastrosStore(store).list(kind); },
      [this, generation](std::vector<Json> rows) {
        if (generation != _generation) return;  // a newer read is under way
        _loading = false;
        _rows = std::move(rows);
        _error.reset();
        Q_EMIT loadChanged();
      },
      [this, generation](const std::string& error) {
        if (generation != _generation) return;
        _loading = false;
        // A failed read clears the rows so that showLoad shows the error instead of stale rows.
        _rows.reset();
        _error = error;
        Q_EMIT loadChanged();
      });
}

QString pdvAuxCadastroNote(const std::string& kind) {
  // Brands stay on this till; the other kinds' changes wait in the queue for the ERP.
  if (kind == "brands")
    return QStringLiteral(
        "Registros guardados somente no banco local deste PDV/empresa. Ainda não são enviados ao ERP e não alteram "
        "produtos, clientes ou vendas.");
  return QStringLiteral(
      "Registros guardados no banco local deste PDV/empresa; as alterações entram na fila de envio ao ERP. Não "
      "alteram produtos, clientes ou vendas.");
}

// ---- register page --------------------------------------------------------------------------

PdvAuxCadastroPage::PdvAuxCadastroPage(PdvPageContext& context, PdvAuxCadastroPageState& state,
                                       std::string operatorId, bool canManage, PersonForm personForm, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _state(state),
      _operatorId(std::move(operatorId)),
      _canManage(canManage),
      _personForm(std::move(personForm)) {
  const PdvPalette p = pdvColors();
  const std::string& kind = _state.kind();
  setObjectName(QStringLiteral("pdvAuxCadastroPage_") + qs(kind));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Title and "Novo cadastro".
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* title = new QLabel(pdvAuxKindTitle(kind));
  title->setObjectName("pdvHeadingTitle");
  title->setFont(pdvFont(22, 700));
  title->setWordWrap(true);
  header->addWidget(title, 1);
  if (_canManage) {
    // Kinds with contacts are edited only through the person form, so without one the button is
    // shown disabled and is never wired.
    if (pdvAuxHasContacts(kind) && !_personForm) {
      // The person form edits suppliers and carriers: without it none can be created.
      _new = new QPushButton(QStringLiteral("Novo cadastro"));
      _new->setObjectName("pdvAuxNew");
      setPdvRole(_new, "filled");
      _new->setEnabled(false);
    } else {
      // The busy button is tied to the state's busy runner, which disables it while a write runs.
      _new = busyButton(QStringLiteral("Novo cadastro"), "pdvAuxNew", "filled", _state.busy(), this,
                        [this] { edit(std::nullopt); });
      _new->setCursor(Qt::PointingHandCursor);
    }
    _new->setIcon(pdvRegisterIcon(PdvRegisterIcon::Plus, Qt::white, 18));
    header->addWidget(_new, 0, Qt::AlignVCenter);
  }
  column->addLayout(header);
  column->addSpacing(6);

  auto* note = new QLabel(pdvAuxCadastroNote(kind));
  note->setObjectName("pdvAuxNote");
  note->setWordWrap(true);
  setPdvRole(note, "muted");
  column->addWidget(note);
  column->addSpacing(14);

  // Search, status and "Atualizar lista".
  auto* filters = new QHBoxLayout;
  filters->setSpacing(10);
  _search = new QLineEdit;
  _search->setObjectName("pdvAuxSearch");
  ui::pdvTakesCodes(_search);
  _search->setPlaceholderText(QStringLiteral("Buscar cadastro"));
  _search->setAccessibleName(QStringLiteral("Buscar cadastro"));
  _search->setClearButtonEnabled(true);
  _search->addAction(pdvRegisterIcon(PdvRegisterIcon::Search, p.mutedText, 18), QLineEdit::LeadingPosition);
  _search->setMinimumHeight(40);
  // The query and status come from the state, so a page built again keeps the operator's filters.
  _search->setText(_state.query());
  filters->addWidget(_search, 1);
  _statusChoice = new QComboBox;
  _statusChoice->setObjectName("pdvAuxStatus");
  _statusChoice->setAccessibleName(QStringLiteral("Situação"));
  for (const char* choice : kPdvAuxStatuses) _statusChoice->addItem(QString::fromUtf8(choice));
  _statusChoice->setCurrentText(statusOf(_state.status()));
  _statusChoice->setMinimumHeight(40);
  _statusChoice->setMinimumWidth(130);
  filters->addWidget(_statusChoice);
  _refresh = new QToolButton;
  _refresh->setObjectName("pdvAuxRefresh");
  _refresh->setIcon(pdvRegisterIcon(PdvRegisterIcon::Refresh, p.brand, 20));
  _refresh->setIconSize(QSize(20, 20));
  _refresh->setToolTip(QStringLiteral("Atualizar lista"));
  _refresh->setAccessibleName(QStringLiteral("Atualizar lista"));
  _refresh->setAutoRaise(true);
  _refresh->setFixedSize(40, 40);
  _refresh->setCursor(Qt::PointingHandCursor);
  filters->addWidget(_refresh);
  column->addLayout(filters);
  column->addSpacing(12);

  // The result: progress, the error or empty text, the table.
  _progress = pdvQueryProgress();
  column->addWidget(_progress);
  _message = new QLabel;
  _message->setObjectName("pdvAuxMessage");
  _message->setWordWrap(true);
  _message->setTextFormat(Qt::PlainText);
  _message->setContentsMargins(0, 8, 0, 8);
  column->addWidget(_message);

  _model = new PdvAuxCadastroModel(kind, this);
  _view = new QTableView;
  _view->setObjectName("pdvAuxTable");
  _view->setModel(_model);
  stylePdvListTable(_view);
  QHeaderView* top = _view->horizontalHeader();
  top->setStretchLastSection(false);
  top->setSectionResizeMode(QHeaderView::Fixed);
  // The viewport's resizes are watched to refit the columns to the new width.
  _view->viewport()->installEventFilter(this);
  column->addWidget(_view);

  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The state keeps the query for the next page, and the model filters by query and status
    // together.
    _state.setQuery(text);
    _model->setFilter(text.toStdString(), _state.status().toStdString());
    showRows();
  });
  connect(_statusChoice, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    _state.setStatus(statusOf(text));
    _model->setFilter(_state.query().toStdString(), _state.status().toStdString());
    showRows();
  });
  // Refresh goes straight to the state; the page reacts through loadChanged like any other read.
  connect(_refresh, &QToolButton::clicked, &_state, &PdvAuxCadastroPageState::reload);
  connect(&_state, &PdvAuxCadastroPageState::loadChanged, this, [this] { showLoad(); });

  // The filter is set before the rows so the first display is already filtered. A state that
  // finished reading for an earlier page shows its rows at once.
  _model->setFilter(_state.query().toStdString(), _state.status().toStdString());
  if (_state.rows()) _model->setRows(*_state.rows());
  showLoad();
}

void PdvAuxCadastroPage::showLoad() {
  // The progress bar follows `loading`. While loading, only a page with no rows yet hides the
  // message and the table.
  _progress->setVisible(_state.loading());
  if (_state.loading()) {
    // A new read keeps the table it replaces on screen (and the focus in it) until it ends.
    if (!_state.rows()) {
      _message->hide();
      _view->hide();
    }
    return;
  }
  // An error replaces the table with a message prefixed "Erro ao consultar cadastros: ".
  if (_state.error()) {
    _view->hide();
    _message->setText(QStringLiteral("Erro ao consultar cadastros: ") + qs(*_state.error()));
    setPdvRole(_message, "error");
    _message->show();
    return;
  }
  if (_state.rows()) _model->setRows(*_state.rows());
  showRows();
}

// `_lines` keeps one actions cell per table line. Example: with 5 cells and a model now holding 3
// rows, the list is cut to 3; going back to 5 rows creates and installs 2 new cells. Each cell is
// then refreshed for its line's current entry.
void PdvAuxCadastroPage::showRows() {
  if (!_state.rows()) return;  // the first read has not ended (or failed)
  // Lines past the end went with their rows (the view deletes their cells).
  const int lines = _model->rowCount();
  if (static_cast<int>(_lines.size()) > lines) _lines.resize(static_cast<size_t>(lines));
  for (int line = 0; line < lines; ++line) {
    if (line == static_cast<int>(_lines.size())) {
      QWidget* cell = makeActions(line);
      _lines.push_back(cell);
      _view->setIndexWidget(_model->index(line, _model->actionsColumn()), cell);
    }
    showActions(_lines[static_cast<size_t>(line)], _model->entry(line));
  }
  // A non-empty emptyText (nothing stored, or nothing matching the filter) replaces the table with
  // that muted message.
  const QString empty = _model->emptyText();
  if (!empty.isEmpty()) {
    _view->hide();
    _message->setText(empty);
    setPdvRole(_message, "muted");
    _message->show();
    return;
  }
  _message->hide();
  // The table's height is fixed from its line count.
  _view->setFixedHeight(pdvListTableHeight(lines));
  _view->show();
  fitColumns();
}

void PdvAuxCadastroPage::fitColumns() {
  // Each text column as wide as its widest text (at most kWidestColumn) or its title;
  // the name takes what is left of the view's width.
  QHeaderView* header = _view->horizontalHeader();
  // Each text column is measured against its header title (semibold) and every row's text, plus 28
  // px padding, and clamped to 80..kWidestColumn; the actions column is fixed at 104. Example:
  // name widest 200, one other column widest 40, viewport 600: 228 + 80 + 104 = 412, so the name
  // column gets 188 more and ends at 416.
  const QFontMetrics metrics(_view->font());
  QFont titleFont = header->font();
  titleFont.setWeight(QFont::DemiBold);
  const QFontMetrics titleMetrics(titleFont);
  const int padding = 28;
  int used = 0;
  std::vector<int> widths;
  for (int c = 0; c < _model->columnCount(); ++c) {
    int width = kActionsWidth;
    if (c != _model->actionsColumn()) {
      int widest = titleMetrics.horizontalAdvance(_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
      for (int line = 0; line < _model->rowCount(); ++line)
        widest = std::max(widest, metrics.horizontalAdvance(_model->text(line, c)));
      width = std::clamp(widest + padding, 80, kWidestColumn);
    }
    widths.push_back(width);
    used += width;
  }
  const int room = _view->viewport()->width();
  // Only column 0 takes the spare room, and it may then grow past kWidestColumn. When the columns
  // already overflow the viewport nothing is added.
  if (!widths.empty() && used < room) widths[0] += room - used;
  for (int c = 0; c < static_cast<int>(widths.size()); ++c)
    if (header->sectionSize(c) != widths[static_cast<size_t>(c)]) header->resizeSection(c, widths[static_cast<size_t>(c)]);
}

bool PdvAuxCadastroPage::eventFilter(QObject* watched, QEvent* event) {
  // Only while the table is visible; a hidden table is fitted when showRows shows it again.
  if (watched == _view->viewport() && event->type() == QEvent::Resize && _view->isVisible()) fitColumns();
  return QWidget::eventFilter(watched, event);
}

QWidget* PdvAuxCadastroPage::actionsAt(int line) const {
  // Null for a line outside the cells built so far.
  return line >= 0 && line < static_cast<int>(_lines.size()) ? _lines[static_cast<size_t>(line)] : nullptr;
}

QWidget* PdvAuxCadastroPage::makeActions(int line) {
  auto* cell = new QWidget;
  cell->setObjectName("pdvAuxActions");
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(4);
  // Same rule as the "Novo cadastro" button: managers only, and for contact kinds only with a
  // person form.
  const bool editable = _canManage && (!pdvAuxHasContacts(_state.kind()) || _personForm);
  auto* editButton = pdvRowButton(pdvRegisterIcon(PdvRegisterIcon::Edit, pdvColors().brand, 18),
                                  QStringLiteral("Editar"), "pdvAuxEdit", editable);
  auto* toggleButton = pdvRowButton(QIcon(), QString(), "pdvAuxToggle", _canManage);
  // Busy while a write runs; a button the page keeps disabled stays so.
  if (editable) _state.busy().addControl(editButton);
  if (_canManage) _state.busy().addControl(toggleButton);
  row->addWidget(editButton);
  row->addWidget(toggleButton);
  row->addStretch(1);
  // The handlers capture the line, not the row, and read `_model->entry(line)` when clicked, so a
  // reused cell acts on whatever entry its line shows now.
  connect(editButton, &QToolButton::clicked, this, [this, line] { edit(_model->entry(line)); });
  connect(toggleButton, &QToolButton::clicked, this, [this, line] { toggle(_model->entry(line)); });
  return cell;
}

void PdvAuxCadastroPage::showActions(QWidget* cell, const Json& row) {
  auto* toggleButton = cell->findChild<QToolButton*>("pdvAuxToggle");
  if (!toggleButton) return;
  const bool active = pdvRowActive(row);
  const QString tip = active ? QStringLiteral("Desativar") : QStringLiteral("Ativar");
  // The tooltip doubles as the button's current state; when it already matches, the icon is not
  // rebuilt.
  if (toggleButton->toolTip() == tip) return;
  const PdvPalette p = pdvColors();
  toggleButton->setIcon(active ? pdvRegisterIcon(PdvRegisterIcon::SwitchOn, p.positive, 22)
                               : pdvRegisterIcon(PdvRegisterIcon::SwitchOff, p.mutedText, 22));
  toggleButton->setIconSize(QSize(22, 22));
  toggleButton->setToolTip(tip);
  toggleButton->setAccessibleName(tip);
}

void PdvAuxCadastroPage::edit(const std::optional<Json>& row) {
  if (!_canManage) return;
  const std::string kind = _state.kind();
  const QString kindTitle = pdvAuxKindTitle(kind);
  // An absent row means a new entry; the id is read from the row when editing.
  const std::optional<std::string> id = row ? std::optional<std::string>(pdvRowId(*row)) : std::nullopt;
  // The form and dialog answer later, possibly after the page is gone, so the callbacks check this
  // guarded pointer first.
  QPointer<PdvAuxCadastroPage> self(this);

  if (pdvAuxHasContacts(kind)) {
    if (!_personForm) return;
    const QString title = (row ? QStringLiteral("Editar cadastro completo — ") : QStringLiteral("Novo cadastro completo — ")) +
                          kindTitle;
    PdvRegisterEntryPoints::PersonFormOptions options;
    options.showNotes = true;
    options.showRntrc = kind == "carriers";
    // The form knows nothing of the contact person: the one stored (an ERP import's)
    // goes back with the form's values, so saving never erases it.
    const std::string contato = row ? pdvRowString(*row, "contato") : std::string();
    // A cancelled form (no values) or a non-object answer saves nothing.
    _personForm(_context.dialogOwner(), title.toStdString(), row ? *row : Json::object(), options,
                [self, kind, id, contato, op = _operatorId](std::optional<Json> values) {
                  if (!self || !values || !values->is_object()) return;
                  PdvAuxCadastroInput input;
                  input.kind = kind;
                  input.id = id;
                  input.name = pdvRowString(*values, "name");
                  input.document = pdvRowString(*values, "document");
                  input.phone = pdvRowString(*values, "phone");
                  input.email = pdvRowString(*values, "email");
                  input.notes = pdvRowString(*values, "notes");
                  input.operatorId = op;
                  // The form's whole answer becomes the fiscal map, with the stored contato put
                  // back unless the form sent one.
                  Json fiscal = *values;
                  if (!fiscal.contains("contato")) fiscal["contato"] = contato;
                  input.fiscal = std::move(fiscal);
                  // The save runs off the page with a copy of the input and a reference to the
                  // store.
                  self->write([&store = self->_state.store(), input] { PdvAuxCadastrosStore(store).save(input); },
                              QStringLiteral("Cadastro completo salvo."), QStringLiteral("Não foi possível salvar: "));
                });
    return;
  }

  const QString title = row ? QStringLiteral("Editar - ") + kindTitle : QStringLiteral("Novo cadastro - ") + kindTitle;
  // A new entry starts from an empty object, so the name, notes and carried fields start blank.
  const Json entry = row ? *row : Json::object();
  openPdvAuxNameDialog(_context.dialogOwner() ? _context.dialogOwner() : this, title, pdvRowText(entry, "name"),
                       pdvRowText(entry, "notes"),
                       [self, kind, id, entry, op = _operatorId](const QString& name, const QString& notes) {
                         if (!self) return;
                         PdvAuxCadastroInput input;
                         input.kind = kind;
                         input.id = id;
                         input.name = name.toStdString();
                         input.notes = notes.toStdString();
                         // The dialog edits only name and notes; document, phone and email are
                         // taken from the stored row so the save does not blank them.
                         input.document = pdvRowString(entry, "document");
                         input.phone = pdvRowString(entry, "phone");
                         input.email = pdvRowString(entry, "email");
                         input.operatorId = op;
                         self->write(
                             [&store = self->_state.store(), input] { PdvAuxCadastrosStore(store).save(input); },
                             QStringLiteral("Cadastro salvo com sucesso."), QStringLiteral("Não foi possível salvar: "));
                       });
}

void PdvAuxCadastroPage::toggle(const Json& row) {
  if (!_canManage) return;
  const bool active = pdvRowActive(row);
  // Sends the opposite of the row's current flag, and the success message names the action taken.
  write(
      [&store = _state.store(), kind = _state.kind(), id = pdvRowId(row), active, op = _operatorId] {
        PdvAuxCadastrosStore(store).setActive(kind, id, !active, op);
      },
      active ? QStringLiteral("Cadastro desativado.") : QStringLiteral("Cadastro ativado."),
      QStringLiteral("Não foi possível alterar: "));
}

// Success notifies the page if it still exists, then reloads through the state if that still
// exists. A page rebuilt while the write ran therefore still gets the new rows via loadChanged.
void PdvAuxCadastroPage::write(std::function<void()> work, const QString& done, const QString& failed) {
  // The state runs it: a page rebuilt meanwhile still sees the new read.
  QPointer<PdvAuxCadastroPage> self(this);
  QPointer<PdvAuxCadastroPageState> state(&_state);
  _state.busy().run(
      std::move(work),
      [self, state, done] {
        if (self) self->notify(done);
        if (state) state->reload();
      },
      [self, failed](const std::string& error) {
        if (self) self->notify(failed + qs(error), true);
      });
}

void PdvAuxCadastroPage::notify(const QString& text, bool error) {
  // Only while the page is shown.
  if (!isVisible()) return;
  if (error)
    showPdvErrorSnackBar(this, text);
  else
    showPdvSnackBar(this, text);
}

// ---- brand and category dialog -------------------------------------------------------------

QDialog* openPdvAuxNameDialog(QWidget* owner, const QString& title, const QString& name, const QString& notes,
                              std::function<void(const QString& name, const QString& notes)> saved) {
  // One limit sets both the field's maximum length and the counter's total.
  constexpr int kNameLimit = 160;
  const auto [dialog, column, titleLabel] =
      pdvDialogFrame(owner, pdvFixedWidth({.objectName = "pdvAuxNameDialog", .title = title, .spacing = 6}, 470));
  column->addSpacing(6);

  PdvField* nameField = field(QStringLiteral("Nome *"));
  QLineEdit* nameEdit = nameField->edit();
  nameEdit->setObjectName("pdvAuxName");
  nameEdit->setMaxLength(kNameLimit);
  pdvStartWith(nameEdit, name);
  column->addWidget(nameField);
  auto* under = new QHBoxLayout;
  under->setSpacing(8);
  auto* error = new QLabel(QStringLiteral("Informe o nome."));
  error->setObjectName("pdvAuxNameError");
  error->setFont(pdvFont(12));
  setPdvRole(error, "error");
  error->hide();
  under->addWidget(error, 1);
  under->addStretch(1);
  auto* counter = new QLabel;
  counter->setObjectName("pdvAuxNameCounter");
  counter->setFont(pdvFont(12));
  setPdvRole(counter, "muted");
  under->addWidget(counter, 0, Qt::AlignRight);
  column->addLayout(under);

  auto* notesLabel = new QLabel(QStringLiteral("Observações (opcional)"));
  column->addWidget(notesLabel);
  auto* notesEdit = new QPlainTextEdit(notes);
  notesEdit->setObjectName("pdvAuxNotes");
  notesEdit->setAccessibleName(notesLabel->text());
  notesEdit->setTabChangesFocus(true);
  notesLabel->setBuddy(notesEdit);
  {
    // Three lines of text.
    const QFontMetrics metrics(notesEdit->font());
    const QMargins margins = notesEdit->contentsMargins();
    // Sized to three lines: three line spacings, the document margin above and below, the widget's
    // margins and 6 px of slack.
    const int lines = 3 * metrics.lineSpacing() + 2 * static_cast<int>(notesEdit->document()->documentMargin()) +
                      margins.top() + margins.bottom() + 6;
    notesEdit->setFixedHeight(lines);
  }
  column->addWidget(notesEdit);
  column->addSpacing(12);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  cancel->setObjectName("pdvAuxCancel");
  setPdvRole(cancel, "text");
  cancel->setAutoDefault(false);
  auto* save = new QPushButton(QStringLiteral("Salvar"));
  save->setObjectName("pdvAuxSave");
  setPdvRole(save, "filled");
  save->setIcon(pdvFrameIcon(PdvFrameIcon::Save, Qt::white, 18));
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);

  // Shows characters typed against the limit, e.g. "12/160".
  auto count = [nameEdit, counter] { counter->setText(QStringLiteral("%1/%2").arg(nameEdit->text().size()).arg(kNameLimit)); };
  count();
  // The error shown by a blank save disappears as soon as the name has any non-space text.
  QObject::connect(nameEdit, &QLineEdit::textChanged, dialog, [nameEdit, error, count] {
    count();
    if (error->isVisible() && !nameEdit->text().trimmed().isEmpty()) {
      error->hide();
      setPdvErrorOutline(nameEdit, false);
    }
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, [dialog, nameEdit, notesEdit, error, saved] {
    // A name that is blank after trimming keeps the dialog open, marks the field and returns the
    // focus to it. Otherwise the name is passed on as typed, untrimmed.
    if (nameEdit->text().trimmed().isEmpty()) {
      error->show();
      setPdvErrorOutline(nameEdit, true);
      nameEdit->setFocus(Qt::OtherFocusReason);
      return;
    }
    // The texts are copied before accept() and only then passed to `saved`.
    const QString typedName = nameEdit->text();
    const QString typedNotes = notesEdit->toPlainText();
    dialog->accept();
    if (saved) saved(typedName, typedNotes);
  });
  // Enter in the name saves; Tab goes on to the notes.
  chainPdvFields({nameEdit}, save);
  // The dialog must have its final size before it is centred on the owner's window.
  dialog->adjustSize();
  if (owner) {
    QWidget* window = owner->window();
    dialog->move(window->mapToGlobal(window->rect().center()) - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  // open() shows the dialog window-modal and returns at once; the result arrives only through
  // `saved`.
  dialog->open();
  nameEdit->setFocus(Qt::OtherFocusReason);
  return dialog;
}

}  // namespace velmora
