/*
 * Builds and runs the sale screen: a filtered catalogue grid, the cart list, a right-hand column
 * with operation type, client, summary, payment and seller, and a bar of F-key tiles with the
 * finish button. The sale itself lives in the PdvSaleFields the workspace hands in through
 * `setFields`; every change the operator asks for goes back out through that value's callbacks,
 * called via `callOut`. Keys arrive through window shortcuts, an application-wide filter installed
 * while shown and per-widget filters. Scanned codes are queued in `_scanQueue` so each product is
 * added before the next. `load` fills the catalogue and payment methods off the UI thread, and
 * `arrange` picks one of three layouts from the size.
 */
#include "app/sale/pdv_sale_screen.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "app/common/background.h"
#include "app/common/json.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/common/pdv_payment_methods.h"
#include "app/devices/pdv_device_integration.h"
#include "app/devices/pdv_devices_dialog.h"
#include "app/common/money_text.h"
#include "app/sale/pdv_cart_delegate.h"
#include "app/sale/pdv_catalog_delegate.h"
#include "app/sale/pdv_sale_dialogs.h"
#include "app/sale/pdv_sale_models.h"
#include "app/sale/pdv_split_payment_dialog.h"
#include "app/sale/pdv_tile_pictures.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_scan_reads.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/store/local_store.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::PdvPalette;
using ui::setPdvRole;

namespace {

// Shown whenever an action that would change or end the sale is refused because scanned codes are
// still waiting in the queue (`barcodeWorkPending`).
const QString kWaitScans = QStringLiteral("Aguarde a inclusão dos produtos lidos.");

// Typed text filters the catalogue this long after the last key: a little past the
// scanner's gap, so the keys of a read queued behind a repaint do not filter.
constexpr std::chrono::milliseconds kFilterAfterTyping = ui::PdvScanBurst::kScannerGap + std::chrono::milliseconds(10);

// Calls a workspace callback through a copy: the call may hand the screen new fields,
// replacing the one that is running.
template <typename F, typename... A>
void callOut(const F& f, A&&... args) {
  F copy = f;
  // An empty std::function is skipped, so callers may pass callbacks the workspace left unset.
  if (copy) copy(std::forward<A>(args)...);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Small icons of the sale screen, at 20 unless said.
using Glyph = ui::PdvGlyph;
QIcon glyph(Glyph kind, const QColor& color, int size = 20) { return ui::pdvGlyph(kind, color, size); }

// Sets a style sheet only when it changes: restyling is the costly part of a refresh.
void restyle(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

QColor alpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

QPushButton* textButton(const QString& text, const char* role = "text") {
  auto* b = new QPushButton(text);
  setPdvRole(b, role);
  b->setCursor(Qt::PointingHandCursor);
  // In the Tab chain, but a click leaves the focus in the search field.
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

QLabel* label(const QString& text, double size = 13, int weight = 400) {
  auto* l = new QLabel(text);
  l->setFont(pdvFont(size, weight));
  return l;
}

// The search field, telling whether the change of its text under way comes from a key
// that types text (the screen times those by the scanner rule).
class SearchField : public QLineEdit {
 public:
  bool typing() const { return _typing; }
  // `change` made as if typed.
  void asTyped(const std::function<void()>& change) {
    // Restoring the previous value, rather than false, keeps an inner call from clearing the flag
    // of an outer one.
    const bool was = std::exchange(_typing, true);
    change();
    _typing = was;
  }

 protected:
  void keyPressEvent(QKeyEvent* key) override {
    // Keys that `pdvScanKey` does not class as text reach the line edit unmarked, so the change
    // they make filters at once in the textChanged handler.
    if (ui::pdvScanKey(*key) == ui::PdvScanKey::Text)
      asTyped([&] { QLineEdit::keyPressEvent(key); });
    else
      QLineEdit::keyPressEvent(key);
  }

 private:
  bool _typing = false;
};

// Hands the key presses of one widget to `onKey` (true: taken). A filter of its own, so
// each key is seen once: the screen's own filter also sits on the application.
class KeyWatch : public QObject {
 public:
  // Parented to the watched object, so the filter is deleted with it.
  KeyWatch(QObject* watched, std::function<bool(QKeyEvent*)> onKey) : QObject(watched), _onKey(std::move(onKey)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    // Only key presses reach `onKey`; returning true stops the event before the watched widget
    // sees it.
    return event->type() == QEvent::KeyPress && _onKey(static_cast<QKeyEvent*>(event));
  }

 private:
  std::function<bool(QKeyEvent*)> _onKey;
};

}  // namespace

// ---- the screen -------------------------------------------------------------------------

PdvSaleScreen::PdvSaleScreen(AppServices& services, PdvSaleFields fields, QWidget* parent)
    : QWidget(parent), _services(services), _f(std::move(fields)), _catalog(std::make_shared<PdvSaleCatalog>()) {
  setObjectName("pdvSaleScreen");
  // Click focus only: `focusInEvent` hands the focus straight on to the search field.
  setFocusPolicy(Qt::ClickFocus);
  // Called by `scan` through `callOut` when neither a code nor a name finds a product.
  notFoundSound = [] { ui::pdvErrorSound(); };
  buildWidgets();
  // A read typed anywhere in the sale tab is sold: the search field reads it itself; from
  // any other control it is looked up here and that control keeps what was typed in it.
  ui::pdvSellReads(
      this,
      [this](const QString& code) {
        // While this flag is set, `scan` does not move the focus, so the control typed into keeps
        // it; the earlier value is restored after the read.
        const bool was = std::exchange(_readKeepsFocus, true);
        read(code);
        _readKeepsFocus = was;
      },
      [this](const QWidget* typedInto) { return isVisible() && typedInto->window() == window() && keysApplyTo(typedInto); });
  // The key map, active while the focus is anywhere in the sale tab (keysApply): after a
  // click on the tab's margin the focus sits on the workspace, and F8 still finishes.
  auto key = [this](QKeySequence sequence, std::function<void()> action) {
    auto* shortcut = new QShortcut(sequence, this);
    // A window shortcut fires from anywhere in the window; the `keysApply` check inside the
    // handler limits each action to focus within the sale tab.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, action = std::move(action)] {
      if (keysApply()) action();
    });
  };
  key(Qt::Key_F2, [this] { _search->setFocus(); });
  // F3 depends on the mode: in a quote it picks the client, otherwise it opens the split-payment
  // dialog. The F3 tile does the same.
  key(Qt::Key_F3, [this] {
    if (_f.quoteMode) {
      if (_f.onPickClient) callOut(_f.onPickClient);
    } else {
      editSplitPayment();
    }
  });
  key(QKeySequence(Qt::ALT | Qt::Key_P), [this] {
    if (_f.onPickClient) callOut(_f.onPickClient);
  });
  key(Qt::Key_F4, [this] { discountInfo(); });
  key(Qt::Key_F5, [this] {
    // F5 acts only while the received-amount row is shown, which `refreshPanels` allows for a
    // single cash payment.
    if (_receivedRow->isVisible()) {
      _received->setFocus();
      _received->selectAll();
      revealReceived();
    }
  });
  key(Qt::Key_F8, [this] { finalize(); });
  key(Qt::Key_Escape, [this] { escape(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { _search->setFocus(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { clear(); });
  // The panels are drawn once from the fields handed in. `load` then brings the real catalogue and
  // methods; until then `_catalog` is empty and cart lines count nothing.
  sumGross();
  refreshPanels();
  load();
}

PdvSaleScreen::~PdvSaleScreen() {
  *_alive = false;
  // Removed here as well as in `hideEvent`, for a screen destroyed while still shown.
  qApp->removeEventFilter(this);
}

// Used as the tooltip of the search field and of each F-key tile.
QString PdvSaleScreen::keyHelp() {
  return QStringLiteral(
      "Teclas da venda:\n"
      "F2 ou Ctrl+F: busca  ·  ↓: produtos (setas movem, Enter adiciona, ↑ volta à busca)\n"
      "Enter na busca: código lido ou digitado; um nome que deixa um só produto o adiciona\n"
      "Tab: itens da venda (setas escolhem, Enter altera a quantidade, Delete remove)\n"
      "F3: dividir pagamento  ·  F4: desconto  ·  F5: valor recebido  ·  F8: finalizar\n"
      "Alt+P: cliente  ·  Ctrl+L: limpar carrinho  ·  Esc: limpar busca ou abandonar a venda\n"
      "Tab também alcança tipo de operação, pagamento e demais botões (Espaço ou Enter)");
}

// Creates every widget once. The catalogue box, cart panel and right-hand column are parented to
// `_work` but not placed; `arrange` builds `_work`'s layout for the current size. `_payHead`,
// `_payColumn`, `_rightFixed` and `_tilesRow` are kept so `arrange` can move the devices and
// finish buttons between them.
void PdvSaleScreen::buildWidgets() {
  const PdvPalette c = pdvColors();
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(8);
  _title = label(QStringLiteral("Vendas (PDV)"), 22, 900);
  main->addWidget(_title);
  _work = new QWidget;
  _work->setObjectName("pdvSaleWork");
  main->addWidget(_work, 1);

  // Catalogue.
  _catalogBox = new QWidget(_work);
  _catalogBox->setObjectName("pdvSaleCatalog");
  auto* cat = new QVBoxLayout(_catalogBox);
  cat->setContentsMargins(0, 0, 0, 0);
  cat->setSpacing(8);
  // A SearchField, so the textChanged handler below can ask whether a change was typed.
  _search = new SearchField;
  _search->setObjectName("pdvSaleSearch");
  ui::pdvTakesCodes(_search);
  _search->setPlaceholderText(QStringLiteral("Buscar produto por nome, código ou barras..."));
  _search->setMinimumHeight(42);
  _search->addAction(glyph(Glyph::Search, c.mutedText), QLineEdit::LeadingPosition);
  QAction* clearSearch = _search->addAction(glyph(Glyph::Scanner, c.brand), QLineEdit::TrailingPosition);
  clearSearch->setToolTip(QStringLiteral("Limpar busca"));
  connect(clearSearch, &QAction::triggered, this, [this] {
    // The textChanged from `clear` is not typed and filters at once; the explicit `applyFilter`
    // after it then returns early on the same tiles.
    _search->clear();
    applyFilter();
    _search->setFocus();
  });
  // Typed text filters once the keys stop coming at a scanner's pace: the digits of a read
  // code never filter the 50,000 tiles one by one. A person's key filters the scanner's
  // gap after it; any other change (erasing, clearing, a paste) at once.
  _filterLater = new QTimer(this);
  _filterLater->setSingleShot(true);
  _filterLater->setInterval(kFilterAfterTyping);
  connect(_filterLater, &QTimer::timeout, this, [this] { applyFilter(); });
  connect(_search, &QLineEdit::textChanged, this, [this] {
    // `_search` holds the SearchField created above, so the cast reaches `typing`.
    if (static_cast<SearchField*>(_search)->typing())
      _filterLater->start();
    else
      applyFilter();
  });
  // `searchTyping` sees each key press on the field before the field does: Enter is taken there,
  // and text keys pass on after being timed.
  new KeyWatch(_search, [this](QKeyEvent* key) { return searchTyping(key); });
  _search->setToolTip(keyHelp());
  // The screen's own filter on the field handles Down, which moves into the grid.
  _search->installEventFilter(this);
  cat->addWidget(_search);
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  auto* group = new QButtonGroup(this);
  const QStringList chipTexts{QStringLiteral("Todos"), QStringLiteral("Com estoque"), QStringLiteral("Sem estoque")};
  for (int i = 0; i < chipTexts.size(); ++i) {
    auto* chip = textButton(chipTexts[i], "outlined");
    chip->setObjectName(QStringLiteral("pdvStockChip_%1").arg(i));
    chip->setCheckable(true);
    chip->setChecked(i == 0);
    chip->setStyleSheet(
        QStringLiteral("QPushButton:checked{background:%1;color:white;border-color:%1;}").arg(c.brand.name()));
    chip->setFocusPolicy(Qt::TabFocus);
    // The button id is cast straight to PdvStockFilter in the idClicked handler, so the order of
    // `chipTexts` must match that enum's values.
    group->addButton(chip, i);
    chips->addWidget(chip);
    _chips.push_back(chip);
  }
  connect(group, &QButtonGroup::idClicked, this, [this](int id) {
    _stockFilter = static_cast<PdvStockFilter>(id);
    applyFilter();
  });
  chips->addStretch(1);
  _count = label(QStringLiteral("Produtos: 0"), 12, 600);
  _count->setObjectName("pdvSaleCount");
  setPdvRole(_count, "muted");
  chips->addWidget(_count);
  cat->addLayout(chips);
  _grid = new QTableView;
  _grid->setObjectName("pdvSaleCatalogGrid");
  // The model reads `catalog()` and `_visible` through these lambdas on every call, so swapping in
  // a new catalogue needs only a reset, not a new model.
  _catalogModel = new PdvCatalogModel(
      {[this]() -> const PdvSaleCatalog& { return catalog(); }, [this]() -> const std::vector<int>& { return _visible; }},
      this);
  _grid->setModel(_catalogModel);
  _grid->setItemDelegate(new PdvCatalogDelegate(this));
  _grid->horizontalHeader()->hide();
  _grid->verticalHeader()->hide();
  _grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  _grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  _grid->verticalHeader()->setMinimumSectionSize(10);
  _grid->setShowGrid(false);
  _grid->setFrameShape(QFrame::NoFrame);
  // No selection: the current index alone marks the keyboard's tile, and `catalogueKey` reads it.
  _grid->setSelectionMode(QAbstractItemView::NoSelection);
  _grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _grid->verticalScrollBar()->setSingleStep(24);
  _grid->setMouseTracking(true);
  // Reached by Tab or Down from the search field; a click leaves the focus in the search.
  _grid->setFocusPolicy(Qt::TabFocus);
  _grid->setTabKeyNavigation(false);
  // Key presses arrive on the grid and resizes on its viewport; `eventFilter` handles both,
  // recomputing the columns on a resize.
  _grid->installEventFilter(this);
  _grid->setStyleSheet(QStringLiteral("QTableView{background:transparent;}"));
  _grid->viewport()->installEventFilter(this);
  connect(_grid, &QTableView::clicked, this, [this](const QModelIndex& index) {
    const int at = _catalogModel->product(index);
    // `product` has already mapped the tile to a catalogue position; an empty tile or a user
    // without sale rights does nothing.
    if (at < 0 || !_f.canSell) return;
    const std::string id = _catalog->products()[at].id;
    // As after a read code: what was typed to find the tile goes, so the next read lands
    // in an empty field.
    _search->clear();
    // `thenSearch` returns the focus to the search field once the workspace has applied the
    // addition.
    addProduct(id, thenSearch());
  });
  cat->addWidget(_grid, 1);
  _empty = new QWidget;
  // The note takes the room the catalogue has and asks for none: on a short screen (the
  // partner banner and a message above the sale) the F-key bar and the finish button stay
  // in view, the note cut instead.
  _empty->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  auto* emptyColumn = new QVBoxLayout(_empty);
  emptyColumn->setContentsMargins(0, 0, 0, 0);
  emptyColumn->addStretch(1);
  auto* emptyIcon = new QLabel;
  emptyIcon->setPixmap(glyph(Glyph::Box, c.mutedText, 44).pixmap(44));
  emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
  emptyColumn->addWidget(label(QStringLiteral("Nenhum produto encontrado"), 15, 700), 0, Qt::AlignHCenter);
  auto* emptyHint = label(QStringLiteral("Cadastre produtos ou altere os filtros."), 12);
  setPdvRole(emptyHint, "muted");
  emptyColumn->addWidget(emptyHint, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);
  cat->addWidget(_empty, 1);

  // Cart.
  auto* cartInner = new QWidget;
  auto* cart = new QVBoxLayout(cartInner);
  cart->setContentsMargins(0, 0, 0, 0);
  cart->setSpacing(6);
  auto* cartHead = new QHBoxLayout;
  cartHead->setSpacing(4);
  auto* cartIcon = new QLabel;
  cartIcon->setPixmap(glyph(Glyph::Cart, c.brand, 20).pixmap(20));
  cartHead->addWidget(cartIcon);
  cartHead->addWidget(label(QStringLiteral("Itens da venda"), 15, 800), 1);
  _resume = new QToolButton;
  _resume->setObjectName("pdvResumeSaleButton");
  _resume->setIcon(glyph(Glyph::Play, c.brand, 20));
  _resume->setToolTip(QStringLiteral("Retomar vendas em espera"));
  _resume->setAutoRaise(true);
  _resume->setFocusPolicy(Qt::TabFocus);
  connect(_resume, &QToolButton::clicked, this, [this] {
    // Refused while scanned codes are queued; the operator sees `kWaitScans` instead.
    if (!barcodeWorkPending()) callOut(_f.onResumeSale, thenSearch());
  });
  cartHead->addWidget(_resume);
  _cartMenu = new QToolButton;
  _cartMenu->setObjectName("pdvCartMenuButton");
  _cartMenu->setIcon(glyph(Glyph::Menu, c.text, 20));
  _cartMenu->setToolTip(QStringLiteral("Vendas em espera e carrinho"));
  _cartMenu->setAutoRaise(true);
  _cartMenu->setPopupMode(QToolButton::InstantPopup);
  _cartMenu->setFocusPolicy(Qt::TabFocus);
  _cartMenu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;}"));
  auto* menu = new QMenu(_cartMenu);
  menu->setObjectName("pdvCartMenu");
  QAction* holdAction = menu->addAction(QStringLiteral("Colocar venda em espera"), this, [this] {
    if (!barcodeWorkPending()) callOut(_f.onHoldSale, thenSearch());
  });
  holdAction->setObjectName("pdvHoldSaleAction");
  QAction* resumeAction = menu->addAction(QStringLiteral("Retomar venda em espera"), this, [this] {
    if (!barcodeWorkPending()) callOut(_f.onResumeSale, thenSearch());
  });
  resumeAction->setObjectName("pdvResumeSaleAction");
  QAction* clearAction = menu->addAction(QStringLiteral("Limpar carrinho"), this, [this] { clear(); });
  clearAction->setObjectName("pdvClearCartAction");
  // Enabled states are set on opening as well as in `refreshPanels`, so the menu matches the
  // fields at the moment it shows.
  connect(menu, &QMenu::aboutToShow, this, [this, holdAction, resumeAction, clearAction] {
    holdAction->setEnabled(_f.canSell && !_f.cart.empty());
    resumeAction->setEnabled(resumeAllowed());
    clearAction->setEnabled(!_f.cart.empty());
  });
  _cartMenu->setMenu(menu);
  cartHead->addWidget(_cartMenu);
  cart->addLayout(cartHead);
  _cartList = new QListView;
  _cartList->setObjectName("pdvSaleCartList");
  _cartModel = new PdvCartModel(this);
  _cartList->setModel(_cartModel);
  _cartList->setItemDelegate(new PdvCartDelegate(this));
  // Uniform sizes let the view size every line from one of them instead of measuring each.
  _cartList->setUniformItemSizes(true);
  _cartList->setSelectionMode(QAbstractItemView::NoSelection);
  _cartList->setFrameShape(QFrame::NoFrame);
  _cartList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _cartList->setMouseTracking(true);
  // Lines are chosen by the keyboard (Tab, arrows); a click leaves the focus in the search.
  _cartList->setFocusPolicy(Qt::TabFocus);
  _cartList->installEventFilter(this);
  _cartList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _cartList->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  cart->addWidget(_cartList, 1);
  _cartEmpty = label(QStringLiteral("Clique em um produto ou leia seu código de barras."), 12);
  _cartEmpty->setObjectName("pdvCartEmpty");
  _cartEmpty->setWordWrap(true);
  _cartEmpty->setAlignment(Qt::AlignCenter);
  setPdvRole(_cartEmpty, "muted");
  cart->addWidget(_cartEmpty, 1);
  _cartBox = new ui::PdvPanel(cartInner, 10);
  // The panel wraps `cartInner`; giving it `_work` as parent keeps it owned while `arrange` moves
  // it between layouts.
  _cartBox->setParent(_work);
  _cartBox->setObjectName("pdvSaleCart");

  // Right-hand column.
  _rightBox = new QWidget(_work);
  _rightBox->setObjectName("pdvSaleRight");
  auto* rightOuter = new QVBoxLayout(_rightBox);
  rightOuter->setContentsMargins(0, 0, 0, 0);
  rightOuter->setSpacing(8);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("pdvSaleRightScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rightInner = new QWidget;
  auto* right = new QVBoxLayout(rightInner);
  right->setContentsMargins(0, 0, 4, 0);
  right->setSpacing(8);
  // Operation type.
  auto* opRow = new QHBoxLayout;
  _operation = new QToolButton;
  _operation->setObjectName("pdvOperationType");
  _operation->setToolTip(QStringLiteral("Tipo de operação"));
  _operation->setPopupMode(QToolButton::InstantPopup);
  _operation->setFocusPolicy(Qt::TabFocus);
  _operation->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _operation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _operation->setMinimumHeight(36);
  auto* opMenu = new QMenu(_operation);
  opMenu->setObjectName("pdvOperationMenu");
  QAction* quote = opMenu->addAction(QStringLiteral("Orçamento"));
  quote->setCheckable(true);
  QAction* receipt = opMenu->addAction(QStringLiteral("Somente recibo"));
  receipt->setCheckable(true);
  QAction* fiscal = opMenu->addAction(QStringLiteral("Venda com NFC-e"));
  fiscal->setCheckable(true);
  // Check marks are recomputed on each opening. Quote mode outranks `receiptOnly`, so exactly one
  // of the three is checked.
  connect(opMenu, &QMenu::aboutToShow, this, [this, quote, receipt, fiscal] {
    quote->setChecked(_f.quoteMode);
    receipt->setChecked(_f.receiptOnly && !_f.quoteMode);
    fiscal->setChecked(!_f.receiptOnly && !_f.quoteMode);
  });
  // Either sale kind first leaves quote mode and then sets `receiptOnly`, so switching from a
  // quote to a fiscal sale goes through two callbacks.
  auto choose = [this](bool receiptOnly) {
    callOut(_f.onQuoteModeChanged, false);
    if (_f.onReceiptOnlyChanged) callOut(_f.onReceiptOnlyChanged, receiptOnly);
    returnToSearch();
  };
  connect(quote, &QAction::triggered, this, [this] {
    callOut(_f.onQuoteModeChanged, true);
    returnToSearch();
  });
  connect(receipt, &QAction::triggered, this, [choose] { choose(true); });
  connect(fiscal, &QAction::triggered, this, [choose] { choose(false); });
  _operation->setMenu(opMenu);
  opRow->addWidget(_operation, 1);
  _savedQuotes = new QToolButton;
  _savedQuotes->setObjectName("pdvSavedQuotesButton");
  _savedQuotes->setIcon(glyph(Glyph::Quote, c.brand, 20));
  _savedQuotes->setToolTip(QStringLiteral("Orçamentos salvos"));
  _savedQuotes->setAutoRaise(true);
  _savedQuotes->setFocusPolicy(Qt::TabFocus);
  connect(_savedQuotes, &QToolButton::clicked, this, [this] {
    // Blocked while a sale is being recorded.
    if (_finalizing || !_f.onOpenQuotes) return;
    callOut(_f.onOpenQuotes);
  });
  opRow->addWidget(_savedQuotes);
  right->addLayout(opRow);
  _note = label({}, 11.5);
  _note->setObjectName("pdvDocumentNote");
  _note->setWordWrap(true);
  setPdvRole(_note, "muted");
  right->addWidget(_note);
  // Client.
  auto* clientInner = new QWidget;
  auto* client = new QHBoxLayout(clientInner);
  client->setContentsMargins(0, 0, 0, 0);
  auto* clientText = new QVBoxLayout;
  clientText->setSpacing(2);
  clientText->addWidget(label(QStringLiteral("Cliente (opcional)"), 12, 700));
  _client = label({}, 12.5);
  _client->setObjectName("pdvSaleClient");
  _client->setWordWrap(true);
  clientText->addWidget(_client);
  client->addLayout(clientText, 1);
  _clientButton = textButton(QStringLiteral("Selecionar"), "outlined");
  _clientButton->setObjectName("pdvPickClient");
  _clientButton->setIcon(glyph(Glyph::Client, c.brand, 18));
  connect(_clientButton, &QPushButton::clicked, this, [this] {
    if (_f.onPickClient) callOut(_f.onPickClient);
  });
  client->addWidget(_clientButton);
  right->addWidget(new ui::PdvPanel(clientInner, 11));
  // Summary.
  auto* summaryInner = new QWidget;
  auto* summary = new QVBoxLayout(summaryInner);
  summary->setContentsMargins(0, 0, 0, 0);
  summary->setSpacing(5);
  summary->addWidget(label(QStringLiteral("Resumo da venda"), 14, 800));
  // Adds a caption and value row to `summary`. `captionOut` returns the caption label when its
  // text changes later, as for the addition line, whose caption follows the mode.
  auto summaryLine = [&](const QString& caption, QLabel** captionOut, QWidget* value) {
    auto* row = new QHBoxLayout;
    auto* l = label(caption, 12.5);
    if (captionOut) *captionOut = l;
    row->addWidget(l, 1);
    row->addWidget(value);
    summary->addLayout(row);
  };
  _subtotalValue = label({}, 12.5, 600);
  _subtotalValue->setObjectName("pdvSaleSubtotal");
  summaryLine(QStringLiteral("Subtotal"), nullptr, _subtotalValue);
  _discountValue = label({}, 12.5, 600);
  _discountValue->setObjectName("pdvSaleDiscount");
  _discountValue->setStyleSheet(QStringLiteral("color:%1;").arg(c.positive.name()));
  summaryLine(QStringLiteral("Desconto"), nullptr, _discountValue);
  _additionValue = textButton({}, "text");
  _additionValue->setObjectName("pdvSaleAddition");
  _additionValue->setLayoutDirection(Qt::RightToLeft);
  connect(_additionValue, &QPushButton::clicked, this, [this] { editFreight(); });
  summaryLine({}, &_additionCaption, _additionValue);
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(c.border.name()));
  summary->addWidget(divider);
  _totalValue = label({}, 24, 900);
  _totalValue->setObjectName("pdvSaleTotal");
  _totalValue->setStyleSheet(QStringLiteral("color:%1;").arg(c.positive.name()));
  summaryLine(QStringLiteral("TOTAL"), nullptr, _totalValue);
  // Reaches back into the row `summaryLine` just added (the last layout of `summary`, its first
  // widget) to enlarge the TOTAL caption.
  summary->itemAt(summary->count() - 1)->layout()->itemAt(0)->widget()->setFont(pdvFont(15, 800));
  right->addWidget(new ui::PdvPanel(summaryInner, 11));
  // Payment.
  auto* payInner = new QWidget;
  auto* pay = new QVBoxLayout(payInner);
  pay->setContentsMargins(0, 0, 0, 0);
  pay->setSpacing(7);
  auto* payHead = new QHBoxLayout;
  _payHead = payHead;
  _payColumn = pay;
  payHead->addWidget(label(QStringLiteral("Pagamento"), 14, 800), 1);
  _devices = textButton(QStringLiteral("Equipamentos do caixa"));
  _devices->setObjectName("pdvSaleDevices");
  _devices->setIcon(glyph(Glyph::Devices, c.brand, 16));
  connect(_devices, &QPushButton::clicked, this, [this] {
    // The dialog's callback may run after the screen is gone; the QPointer turns it into a no-op
    // then.
    QPointer<PdvSaleScreen> self(this);
    showPdvDevicesDialog(_services, this, _f.operatorId, [self](std::optional<std::string> failure) {
      if (self && failure) self->message(q(*failure));
    });
  });
  payHead->addWidget(_devices);
  pay->addLayout(payHead);
  auto* methods = new QHBoxLayout;
  methods->setSpacing(6);
  const std::vector<std::tuple<std::string, QString, Glyph>> builtIns{
      {"dinheiro", QStringLiteral("Dinheiro"), Glyph::Cash},
      {"pix", QStringLiteral("PIX"), Glyph::Pix},
      {"cartao_credito", QStringLiteral("Crédito"), Glyph::Card},
      {"cartao_debito", QStringLiteral("Débito"), Glyph::Card}};
  for (const auto& [key, caption, icon] : builtIns) {
    auto* b = new QToolButton;
    b->setObjectName(q("pdvPay_" + key));
    b->setText(caption);
    b->setIcon(glyph(icon, c.text, 22));
    b->setIconSize(QSize(22, 22));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // the four share the column's width
    b->setMinimumHeight(56);
    b->setFont(pdvFont(11.5, 600));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    // Lambdas cannot capture structured bindings before C++20, so the key is copied into a plain
    // string first.
    const std::string k = key;
    connect(b, &QToolButton::clicked, this, [this, k] {
      if (_f.onPaymentMethodChanged) callOut(_f.onPaymentMethodChanged, k);
    });
    methods->addWidget(b);
    // Kept with its key so `refreshPanels` can show, hide and restyle each button, and
    // `paymentButton` can find it.
    _methodButtons.emplace_back(key, b);
  }
  pay->addLayout(methods);
  _otherMethods = new QComboBox;
  _otherMethods->setObjectName("pdvOtherMethods");
  _otherMethods->setPlaceholderText(QStringLiteral("Outras formas de pagamento"));
  _otherMethods->setMinimumHeight(34);
  _otherMethods->setFocusPolicy(Qt::TabFocus);
  // Items carry the method key as data; an item without it gives an empty key, which is ignored.
  connect(_otherMethods, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    const std::string key = _otherMethods->itemData(i).toString().toStdString();
    if (!key.empty() && _f.onPaymentMethodChanged) callOut(_f.onPaymentMethodChanged, key);
  });
  pay->addWidget(_otherMethods);
  _splitBox = new QWidget;
  auto* split = new QVBoxLayout(_splitBox);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(3);
  _splitLine = label({}, 12);
  _splitLine->setObjectName("pdvSplitSummary");
  _splitLine->setWordWrap(true);
  split->addWidget(_splitLine);
  auto* splitRow = new QHBoxLayout;
  _splitChange = label({}, 12, 700);
  splitRow->addWidget(_splitChange, 1);
  auto* removeSplit = textButton(QStringLiteral("Remover divisão"));
  removeSplit->setObjectName("pdvRemoveSplit");
  connect(removeSplit, &QPushButton::clicked, this, [this] {
    if (_f.onSplitPaymentChanged) callOut(_f.onSplitPaymentChanged, std::nullopt);
  });
  splitRow->addWidget(removeSplit);
  split->addLayout(splitRow);
  pay->addWidget(_splitBox);
  _splitButton = textButton(QStringLiteral("Dividir pagamento (F3)"), "outlined");
  _splitButton->setObjectName("pdvSplitButton");
  _splitButton->setIcon(glyph(Glyph::Split, c.brand, 18));
  connect(_splitButton, &QPushButton::clicked, this, [this] { editSplitPayment(); });
  pay->addWidget(_splitButton);
  _receivedRow = new QWidget;
  auto* received = new QHBoxLayout(_receivedRow);
  received->setContentsMargins(0, 0, 0, 0);
  auto* receivedColumn = new QVBoxLayout;
  receivedColumn->setSpacing(2);
  receivedColumn->addWidget(label(QStringLiteral("Valor recebido"), 11.5, 600));
  _received = new QLineEdit;
  _received->setObjectName("pdvReceived");
  _received->setAccessibleName(QStringLiteral("Valor recebido"));
  _received->setMinimumHeight(38);
  _received->addAction(glyph(Glyph::Cash, c.mutedText), QLineEdit::LeadingPosition);
  // textEdited fires only for the operator's edits, not for `followTotal`'s setText.
  // `_receivedEdited` therefore marks an amount typed by hand, after which the field stops
  // following the total.
  connect(_received, &QLineEdit::textEdited, this, [this] {
    _receivedEdited = true;
    refreshPanels();
  });
  receivedColumn->addWidget(_received);
  received->addLayout(receivedColumn, 3);
  auto* changeColumn = new QVBoxLayout;
  changeColumn->setSpacing(2);
  changeColumn->addWidget(label(QStringLiteral("Troco"), 11.5, 600));
  _changeValue = label({}, 16, 800);
  _changeValue->setObjectName("pdvChange");
  _changeValue->setStyleSheet(QStringLiteral("color:%1;").arg(c.positive.name()));
  changeColumn->addWidget(_changeValue);
  received->addLayout(changeColumn, 2);
  pay->addWidget(_receivedRow);
  _paymentPanel = new ui::PdvPanel(payInner, 11);
  right->addWidget(_paymentPanel);
  right->addStretch(1);
  scroll->setWidget(rightInner);
  rightOuter->addWidget(scroll, 1);
  _rightFixed = new QVBoxLayout;
  _rightFixed->setSpacing(6);
  _seller = new QComboBox;
  _seller->setObjectName("pdvSellerField");
  _seller->setPlaceholderText(QStringLiteral("Vendedor obrigatório"));
  _seller->setToolTip(QStringLiteral("Vendedor obrigatório"));
  _seller->setMinimumHeight(36);
  _seller->setFocusPolicy(Qt::TabFocus);
  connect(_seller, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    const QString id = _seller->itemData(i).toString();
    // An item with empty data becomes no seller.
    if (_f.onSellerChanged) callOut(_f.onSellerChanged, id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
  });
  _rightFixed->addWidget(_seller);
  rightOuter->addLayout(_rightFixed);

  // Bottom bar: the tiles, then the finish button in the wide layouts.
  _bottomBar = new QWidget;
  _bottomBar->setObjectName("pdvSaleBottomBar");
  _tilesRow = new QHBoxLayout(_bottomBar);
  _tilesRow->setContentsMargins(0, 0, 0, 0);
  _tilesRow->setSpacing(8);
  // Each tile runs the same action as its key and is kept in `_tiles` by its key text; `arrange`
  // and `refreshPanels` find the F8 and F3 tiles there.
  auto tileOf = [this](const QString& keyText, const QString& caption, ui::PdvIconKind icon,
                       std::function<void()> action) {
    auto* t = new ui::PdvShortcutTile(keyText, caption, icon, std::move(action));
    t->setObjectName(QStringLiteral("pdvTile_") + keyText);
    t->setFocusPolicy(Qt::TabFocus);
    t->setToolTip(keyHelp());
    // Tiles give up width before the screen does: a narrow window keeps its layout.
    t->setMinimumWidth(48);
    t->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _tilesRow->addWidget(t);
    _tiles.emplace_back(keyText, t);
  };
  tileOf(QStringLiteral("F2"), QStringLiteral("Produtos"), ui::PdvIconKind::Keyboard,
         [this] { _search->setFocus(); });
  tileOf(QStringLiteral("F3"), QStringLiteral("Dividir"), ui::PdvIconKind::Person, [this] {
    if (_f.quoteMode) {
      if (_f.onPickClient) callOut(_f.onPickClient);
    } else {
      editSplitPayment();
    }
  });
  tileOf(QStringLiteral("F4"), QStringLiteral("Desconto"), ui::PdvIconKind::Info, [this] { discountInfo(); });
  tileOf(QStringLiteral("F5"), QStringLiteral("Pagamento"), ui::PdvIconKind::Check, [this] {
    if (_receivedRow->isVisible()) {
      _received->setFocus();
      _received->selectAll();
      revealReceived();
    }
  });
  // The F8 tile is shown only in the one-column layout, where the finish button leaves the bar
  // (`arrange`).
  tileOf(QStringLiteral("F8"), QStringLiteral("Finalizar"), ui::PdvIconKind::Check, [this] { finalize(); });
  tileOf(QStringLiteral("Esc"), QStringLiteral("Limpar busca"), ui::PdvIconKind::Logout, [this] { escape(); });
  _tilesRow->addStretch(1);
  _finish = new QPushButton;
  _finish->setObjectName("pdvFinishButton");
  setPdvRole(_finish, "filled");
  _finish->setCursor(Qt::PointingHandCursor);
  _finish->setFocusPolicy(Qt::TabFocus);
  _finish->setIcon(glyph(Glyph::Check, Qt::white, 22));
  _finish->setIconSize(QSize(22, 22));
  connect(_finish, &QPushButton::clicked, this, [this] { finalize(); });
  _tilesRow->addWidget(_finish);
  main->addWidget(_bottomBar);
}

bool PdvSaleScreen::eventFilter(QObject* watched, QEvent* event) {
  // The search field is watched from before the rest is built.
  if (!_cartList) return QWidget::eventFilter(watched, event);
  if (watched == _grid->viewport() && event->type() == QEvent::Resize) {
    const int catalogWidth = _grid->viewport()->width();
    // Columns follow the viewport's own width: 700 wide gives 4, 400 gives 2.
    const int columns = catalogWidth >= 860 ? 5 : catalogWidth >= 630 ? 4 : catalogWidth >= 420 ? 3 : 2;
    if (columns != _catalogModel->columns()) _catalogModel->reset(columns);
  }
  // The keyboard arrives on a line: the last one added, else the first.
  if (watched == _cartList && event->type() == QEvent::FocusIn && !currentCartLine() && _cartModel->rowCount() > 0) {
    // `_lastAddedId` may name a line removed since; the row is then -1 and the first line is
    // taken.
    const int row = _lastAddedId ? _cartModel->row(*_lastAddedId) : -1;
    _cartList->setCurrentIndex(_cartModel->index(std::max(row, 0)));
  }
  // Only key presses go further. `redirectTyping` runs first for whichever widget holds the focus,
  // so a printable key typed on a button lands in the search field.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  if (redirectTyping(watched, event)) return true;
  // A false from these handlers lets the event go on to the widget.
  if (watched == _search) return searchKey(event);
  if (watched == _grid) return catalogueKey(event);
  if (watched == _cartList) return cartKey(event);
  return QWidget::eventFilter(watched, event);
}

bool PdvSaleScreen::keysApply() const { return keysApplyTo(QApplication::focusWidget()); }

// True when no widget has the focus, or when it is this screen, inside it or one of its ancestors.
// Otherwise, if the screen sits under a widget named pdvContentArea, true for anything inside that
// area; else false.
bool PdvSaleScreen::keysApplyTo(const QWidget* f) const {
  if (!f || f == this || isAncestorOf(f) || f->isAncestorOf(this)) return true;
  // The nearest pdvContentArea ancestor decides; later ancestors are not looked at.
  for (const QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (w->objectName() == QStringLiteral("pdvContentArea")) return w->isAncestorOf(f);
  return false;
}

bool PdvSaleScreen::redirectTyping(QObject* watched, QEvent* event) {
  // Only the key as first delivered to the focused widget; not its way up to the parents.
  QWidget* f = QApplication::focusWidget();
  if (watched != f || !f || f == _search || f->window() != window() || !isVisible()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Chords with Ctrl, Alt or Meta are shortcuts, not typing, and pass on.
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = key->text();
  // Only a printable, non-space first character moves, so Space still presses a focused button.
  if (text.isEmpty() || !text.front().isPrint() || text.front().isSpace()) return false;
  // Controls that take text themselves keep their keys.
  if (qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) ||
      qobject_cast<QAbstractSpinBox*>(f))
    return false;
  if (auto* combo = qobject_cast<QComboBox*>(f); combo && combo->isEditable()) return false;
  if (!keysApply() || !_search->isEnabled()) return false;
  // The focus moves first, then a copy of the key goes to the field, so it types it and its
  // KeyWatch times it; returning true drops the original.
  _search->setFocus(Qt::ShortcutFocusReason);
  QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), text, key->isAutoRepeat(), key->count());
  copy.setTimestamp(key->timestamp());  // the scanner rule times it
  QCoreApplication::sendEvent(_search, &copy);
  return true;
}

bool PdvSaleScreen::searchKey(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Down || key->modifiers() != Qt::NoModifier) return false;
  if (_filterLater->isActive()) applyFilter();  // the tiles of the text typed so far
  // No tile to move to: Down goes on to the field.
  if (!_grid->isVisible() || _catalogModel->rowCount() == 0) return false;
  _grid->setFocus(Qt::TabFocusReason);
  // A current index on an empty tile, or none, is moved to the first tile.
  if (_catalogModel->product(_grid->currentIndex()) < 0) _grid->setCurrentIndex(_catalogModel->index(0, 0));
  return true;
}

bool PdvSaleScreen::searchTyping(QKeyEvent* key) {
  // Each key's time feeds `_burst`, which tells a scanner's pace from a person's.
  const auto at = ui::pdvKeyTime(*key, _services.clock());
  switch (ui::pdvScanKey(*key)) {
    case ui::PdvScanKey::Enter:
      // Enter scans the whole field, with the run of keys `_burst` returns for this Enter as the
      // read.
      scan(_search->text(), q(_burst.entered(at)));
      return true;
    case ui::PdvScanKey::Modifier:
      return false;
    case ui::PdvScanKey::Text:
      // A key at a scanner's pace is not drawn on its own: the field shows the read's
      // text when the keys stop (applyFilter), one frame instead of one per digit.
      if (_burst.continues(at) && _search->updatesEnabled()) {
        // Drawing comes back on in `applyFilter`, which the timer started here runs when the keys
        // stop.
        _search->setUpdatesEnabled(false);
        _filterLater->start();
      }
      // Every text key is recorded; returning false lets the field insert it.
      _burst.typed(key->text().toStdString(), at);
      return false;
    case ui::PdvScanKey::Other:
      // A key that is not text, Enter or a modifier breaks the run, so later keys start a new one.
      _burst.interrupted();
      return false;
  }
  return false;
}

bool PdvSaleScreen::catalogueKey(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  const QModelIndex current = _grid->currentIndex();
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
    const int at = _catalogModel->product(current);
    // Enter adds the tile's product but, unlike a click, keeps the focus in the grid and the
    // search text as it is.
    if (at >= 0 && _f.canSell) addProduct(_catalog->products()[at].id);
    // Consumed even on an empty tile, so the view does not act on it.
    return true;
  }
  // Up leaves the grid only from its first row or with no current tile; elsewhere the view moves
  // up a row.
  if (key->key() == Qt::Key_Up && key->modifiers() == Qt::NoModifier && (!current.isValid() || current.row() == 0)) {
    _search->setFocus(Qt::BacktabFocusReason);
    return true;
  }
  return false;
}

bool PdvSaleScreen::cartKey(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  // Keypad Enter carries KeypadModifier, so it is allowed alongside no modifier.
  if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
  const std::optional<std::string> line = currentCartLine();
  // Without a current line, every key goes on to the list's own handling.
  if (!line) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter edits the line's quantity; Delete asks for its removal.
      editQuantity(*line);
      return true;
    case Qt::Key_Delete:
      removeLine(*line);
      return true;
    default:
      return false;
  }
}

std::optional<std::string> PdvSaleScreen::currentCartLine() const {
  const QModelIndex current = _cartList->currentIndex();
  // The bound check covers a current index beyond the model's lines.
  if (!current.isValid() || current.row() >= static_cast<int>(_cartModel->lines().size())) return std::nullopt;
  return _cartModel->lines()[current.row()];
}

void PdvSaleScreen::removeLine(const std::string& productId) {
  // The same guard as lowering: the workspace asks for the approval and the reason.
  if (_f.onAdjustQuantity) callOut(_f.onAdjustQuantity, productId, 0.0, thenSearch());
}

void PdvSaleScreen::revealReceived() {
  // Found by object name; nothing happens if the scroll area is absent.
  if (auto* area = findChild<QScrollArea*>("pdvSaleRightScroll")) ui::pdvRevealInScroll(area, {_receivedRow});
}

void PdvSaleScreen::keepPaymentInView() {
  // `_revealPending` folds several calls in one turn of the event loop (a resize and a
  // `setFields`) into one reveal.
  if (_revealPending || _f.cart.empty() || !_receivedRow->isVisibleTo(this)) return;
  _revealPending = true;
  // A zero timer lets the layout settle before the row is measured; the conditions are checked
  // again because the cart may have emptied meanwhile.
  QTimer::singleShot(0, this, [this] {
    _revealPending = false;
    if (!_f.cart.empty() && _receivedRow->isVisibleTo(this)) revealReceived();
  });
}

void PdvSaleScreen::returnToSearch() {
  // A hidden screen leaves the focus alone, so a callback that ends after a tab switch does not
  // pull it back.
  if (isVisible()) _search->setFocus(Qt::OtherFocusReason);
}

// A completion for workspace callbacks: it refocuses the search if the screen still exists when it
// runs, and does nothing once the screen is destroyed.
PdvDone PdvSaleScreen::thenSearch() {
  QPointer<PdvSaleScreen> self(this);
  return [self] {
    if (self) self->returnToSearch();
  };
}

void PdvSaleScreen::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The screen never keeps the focus; the search field takes it with the same reason.
  _search->setFocus(event->reason());
}

void PdvSaleScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
  keepPaymentInView();
}

void PdvSaleScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Keys typed while a control without text has the focus are looked at first.
  qApp->installEventFilter(this);
  arrange();
  if (!_search->hasFocus()) _search->setFocus();
}

void PdvSaleScreen::hideEvent(QHideEvent* event) {
  // A hidden screen inspects no application keys; `showEvent` installs the filter again.
  qApp->removeEventFilter(this);
  QWidget::hideEvent(event);
}

int PdvSaleScreen::catalogColumns() const { return _catalogModel->columns(); }

// Picks the layout from the width (1080 or more: three columns; 820 or more: two; else one) and
// compact mode at 630 tall or less. The layout of `_work` is rebuilt only when one of these
// changes; the sizes that scale with height are set on every call.
void PdvSaleScreen::arrange() {
  const int w = width(), h = height();
  const PdvSaleLayout next =
      w >= 1080 ? PdvSaleLayout::ThreeColumns : (w >= 820 ? PdvSaleLayout::TwoColumns : PdvSaleLayout::OneColumn);
  const bool compact = h <= 630;
  // 0 at 630 tall or less and 1 from 1050 up. At 840 tall it is 210 / 420 = 0.5: a finish button
  // of 76 + 28 = 104 pixels and a grid row of 156 + 24 + 9 = 189.
  const double factor = std::clamp((h - 630) / 420.0, 0.0, 1.0);
  const bool changed = !_arranged || next != _arrangement || compact != _compact;
  _arrangement = next;
  _compact = compact;
  _factor = factor;
  if (changed) {
    _arranged = true;
    // Deleting the old layout leaves the three boxes parented to `_work`, and the new layout takes
    // them again.
    delete _work->layout();
    const int gap = compact ? 8 : 11;
    auto catalogOverCart = [&] {
      auto* column = new QVBoxLayout;
      column->setSpacing(gap);
      column->addWidget(_catalogBox, 1);
      column->addWidget(_cartBox);
      return column;
    };
    if (next == PdvSaleLayout::ThreeColumns) {
      auto* row = new QHBoxLayout(_work);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(10);
      // In three columns the cart is a full-height column, so the fixed height set for the
      // narrower layouts is lifted.
      _cartBox->setMinimumHeight(0);
      _cartBox->setMaximumHeight(QWIDGETSIZE_MAX);
      row->addWidget(_catalogBox, 6);
      row->addWidget(_cartBox, 4);
      row->addWidget(_rightBox, 4);
    } else if (next == PdvSaleLayout::TwoColumns) {
      auto* row = new QHBoxLayout(_work);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(11);
      row->addLayout(catalogOverCart(), 7);
      row->addWidget(_rightBox, 3);
    } else {
      auto* column = new QVBoxLayout(_work);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(gap);
      column->addLayout(catalogOverCart(), 4);
      column->addWidget(_rightBox, 3);
    }
    // The finish button: at the end of the bottom bar from 820 wide, else the last element
    // of the right-hand column.
    if (next == PdvSaleLayout::OneColumn) {
      _tilesRow->removeWidget(_finish);
      _rightFixed->addWidget(_finish);
    } else {
      _rightFixed->removeWidget(_finish);
      _tilesRow->addWidget(_finish);
    }
    // The F8 tile stands in for the finish button's place on the bar only in the one-column
    // layout.
    for (auto& [keyText, t] : _tiles)
      if (keyText == QStringLiteral("F8")) t->setVisible(next == PdvSaleLayout::OneColumn);
    // "Equipamentos do caixa": beside the payment title in the wide column, under it when
    // the column is narrow.
    _payHead->removeWidget(_devices);
    _payColumn->removeWidget(_devices);
    if (next == PdvSaleLayout::ThreeColumns)
      _payHead->addWidget(_devices);
    else
      _payColumn->insertWidget(1, _devices, 0, Qt::AlignLeft);
    layout()->setSpacing(compact ? 5 : 8);
    _title->setFont(pdvFont(compact ? 18 : 22, 900));
  }
  // Under the catalogue the cart shows two and a half lines when the screen is tall
  // enough to keep the finish button in view; else 148 (one and a half).
  if (next != PdvSaleLayout::ThreeColumns)
    _cartBox->setFixedHeight(h >= 700 ? 54 + PdvCartDelegate::kLineHeight * 5 / 2 : 148);
  // Matches the right-hand column: in three columns that is 4 of the 14 stretch parts after two
  // 10-pixel gaps, so at 1400 wide (1400 - 20) * 4 / 14 = 394; never under 160.
  if (next == PdvSaleLayout::ThreeColumns)
    _finish->setFixedWidth(std::max(160, (w - 20) * 4 / 14));
  else if (next == PdvSaleLayout::TwoColumns)
    _finish->setFixedWidth(std::max(160, (w - 11) * 3 / 10));
  else
    _finish->setMinimumWidth(0), _finish->setMaximumWidth(QWIDGETSIZE_MAX);
  _finish->setFixedHeight(static_cast<int>(std::lround(76 + 56 * factor)));
  _finish->setFont(pdvFont(17 + 4 * factor, 800));
  _totalValue->setFont(pdvFont(24 + 12 * factor, 900));
  // A tile of 156 to 204 pixels by the factor, plus 9.
  _grid->verticalHeader()->setDefaultSectionSize(static_cast<int>(std::lround(156 + 48 * factor)) + 9);
  // The grid's columns follow the catalogue's own width.
  const int catalogWidth = _grid->viewport()->width();
  const int columns = catalogWidth >= 860 ? 5 : catalogWidth >= 630 ? 4 : catalogWidth >= 420 ? 3 : 2;
  // The viewport's later Resize events go through the same rule in `eventFilter`.
  if (columns != _catalogModel->columns()) _catalogModel->reset(columns);
  refreshPanels();
}

void PdvSaleScreen::setFields(PdvSaleFields fields) {
  // The old fields are kept for comparison: a new `refreshCounter` reloads, an emptied cart resets
  // the sale's inputs, and grown quantities are found line by line.
  PdvSaleFields old = std::move(_f);
  _f = std::move(fields);
  if (_f.refreshCounter != old.refreshCounter) load();
  // The sale ended (finished, held, abandoned or cleared): nothing typed for it carries
  // into the next one, and the scanner is live again.
  if (!old.cart.empty() && _f.cart.empty()) {
    _receivedEdited = false;
    // A name typed for it no longer filters: the next sale starts on the whole catalogue.
    if (!_search->text().isEmpty()) _search->clear();
    // A filter still waiting on the typing timer runs now.
    if (_filterLater->isActive()) applyFilter();
    returnToSearch();
  }
  // The last line whose quantity grew is scrolled into view.
  std::optional<std::string> grown;
  for (const auto& [id, quantity] : _f.cart.entries())
    if (quantity > old.cart.quantity(id)) grown = id;
  if (grown) _lastAddedId = grown;
  sumGross();
  // Scrolls only when something grew, so a removal or a price change leaves the list where it is.
  refreshCart(grown.has_value());
  _grid->viewport()->update();
  refreshPanels();
  // An amount typed by hand is kept; otherwise the received field shows the new total.
  if (!_receivedEdited) followTotal();
  keepPaymentInView();
}

void PdvSaleScreen::load() {
  // Each load takes a ticket, and a result is applied only if no later load has already been
  // applied, so a slow earlier load cannot overwrite a newer one.
  const int ticket = ++_loadsStarted;
  struct Loaded {
    std::vector<std::string> methods;
    std::shared_ptr<const PdvSaleCatalog> catalog;
  };
  runForOperator(
      this,
      [&store = _services.store()] {
        Loaded l;
        const Json preferences = store.companyPreferences();
        // Without a company_payment_methods string in the preferences, the four built-in methods
        // are offered in this order.
        std::string list = "dinheiro,pix,cartao_credito,cartao_debito";
        auto it = preferences.find("company_payment_methods");
        if (it != preferences.end() && it->is_string()) list = it->get<std::string>();
        // Entries are trimmed, blanks dropped and duplicates kept at their first place: parts "
        // pix", "", "pix", "dinheiro" give pix, dinheiro.
        for (const std::string& part : PdvPaymentMethods::splitList(list)) {
          const std::string key = text::trim(part);
          if (!key.empty() && std::find(l.methods.begin(), l.methods.end(), key) == l.methods.end())
            l.methods.push_back(key);
        }
        // The lower-case copies and the code index are made here, off the UI thread; the
        // screen keeps using the lists it has until these are ready.
        l.catalog = std::make_shared<const PdvSaleCatalog>(PdvSaleCatalog::fromStore(store));
        return l;
      },
      [this, ticket](Loaded l) {
        if (ticket < _loadApplied) return;
        _loadApplied = ticket;
        _paymentMethods = std::move(l.methods);
        _catalog = std::move(l.catalog);
        sumGross();
        _loaded = true;
        // If the chosen method is not among those offered, the first offered one is chosen through
        // the workspace after this call returns.
        if (!_paymentMethods.empty() &&
            std::find(_paymentMethods.begin(), _paymentMethods.end(), _f.paymentMethod) == _paymentMethods.end()) {
          QPointer<PdvSaleScreen> self(this);
          // Deferred to the event loop and checked again there, since the callback replaces `_f`
          // and the methods may have changed.
          QTimer::singleShot(0, this, [self] {
            if (self && self->_f.onPaymentMethodChanged && !self->_paymentMethods.empty())
              callOut(self->_f.onPaymentMethodChanged, self->_paymentMethods.front());
          });
        }
        // New tiles for the new catalogue; the cart, totals and panels follow, since lines of
        // products now known start counting.
        applyFilter();
        refreshCart(false);
        refreshPanels();
        if (!_receivedEdited) followTotal();
      },
      [this](const std::string& error) { message(QStringLiteral("Falha ao carregar produtos: ") + q(error)); });
}

void PdvSaleScreen::applyFilter() {
  // Whatever the early returns below decide, a pending typed filter is cancelled and the field's
  // drawing restored.
  _filterLater->stop();
  if (!_search->updatesEnabled()) _search->setUpdatesEnabled(true);
  const std::string search = _search->text().toStdString();
  // The whole catalogue shown already and asked for again (the field cleared after a read
  // found by its code): nothing to filter.
  if (_visibleFrom == _catalog && _stockFilter == PdvStockFilter::All && _visible.size() == _catalog->products().size() &&
      PdvSaleCatalog::key(search).empty())
    return;
  // The positions of the products matching the text and stock chip, in catalogue order.
  std::vector<int> visible = _catalog->filter(search, _stockFilter);
  // The same tiles of the same catalogue (a code typed on past the one product it names)
  // keep the grid as it is: no new layout, no repaint.
  if (visible == _visible && _visibleFrom == _catalog) return;
  _visible = std::move(visible);
  _visibleFrom = _catalog;
  // Same column count, new tiles: only a reset tells the view.
  _catalogModel->reset(_catalogModel->columns());
  _count->setText(QStringLiteral("Produtos: %1").arg(_visible.size()));
  const bool none = _visible.empty();
  // With no match the grid is swapped for the empty note.
  _grid->setVisible(!none);
  _empty->setVisible(none);
}

void PdvSaleScreen::refreshCart(bool scrollToLast) {
  std::vector<std::string> lines;
  lines.reserve(_f.cart.size());
  for (const auto& entry : _f.cart.entries())
    if (_catalog->byId(entry.first)) lines.push_back(entry.first);
  _cartModel->setLines(std::move(lines));
  _cartList->viewport()->update();
  const bool none = _cartModel->rowCount() == 0;
  _cartList->setVisible(!none);
  _cartEmpty->setVisible(none);
  if (scrollToLast && _lastAddedId) {
    const int row = _cartModel->row(*_lastAddedId);
    // PositionAtBottom keeps the lines above the grown one in view.
    if (row >= 0) _cartList->scrollTo(_cartModel->index(row), QAbstractItemView::PositionAtBottom);
  }
}

int64_t PdvSaleScreen::unitCents(const PdvCatalogProduct& p) const {
  // A price entered for a zero-priced product in this sale overrides the catalogue's.
  auto it = _f.zeroPriceOverrides.find(p.id);
  return it != _f.zeroPriceOverrides.end() ? it->second : p.priceCents;
}

void PdvSaleScreen::sumGross() {
  // Recomputed from every line, not adjusted, after the fields or the catalogue change.
  int64_t sum = 0;
  for (const auto& [id, quantity] : _f.cart.entries())
    if (const PdvCatalogProduct* p = _catalog->byId(id)) sum += pdvLineCents(unitCents(*p), quantity);
  _gross = sum;
}

int64_t PdvSaleScreen::total() const {
  // Freight added and discount taken off the gross, held between 0 and 999,999,999 cents: a
  // discount of 1500 on a gross of 1000 gives 0.
  return std::clamp<int64_t>(gross() + _f.freightCents - _f.discountCents, 0, 999999999);
}

QString PdvSaleScreen::documentNoteText() const {
  if (_f.quoteMode) return QStringLiteral("Orçamento sem valor fiscal. Não comprova pagamento.");
  if (_f.receiptOnly) return QStringLiteral("Recibo comum, sem valor fiscal. Exportação no Histórico.");
  return QStringLiteral("NFC-e: pendente na fila local, sem transmissão automática.");
}

QString PdvSaleScreen::additionLabel() const {
  return _f.receiptOnly || _f.quoteMode ? QStringLiteral("Frete / entrega") : QStringLiteral("Acréscimo");
}

void PdvSaleScreen::followTotal() { _received->setText(reaisLabel(total())); }

// Writes every panel from `_f`, the totals and the screen's own state. It runs after each change,
// so costly setters (icons, style sheets, combo items) are skipped when nothing differs.
void PdvSaleScreen::refreshPanels() {
  const PdvPalette c = pdvColors();
  const int64_t t = total();
  // Operation type.
  _operation->setText(_f.quoteMode     ? QStringLiteral("Orçamento")
                      : _f.receiptOnly ? QStringLiteral("Somente recibo")
                                       : QStringLiteral("Venda com NFC-e"));
  // Receipt-only sales use the positive colour; quotes and fiscal sales use the brand's.
  const QColor modeColour = !_f.quoteMode && _f.receiptOnly ? c.positive : c.brand;
  // A new icon relayouts the button: drawn again only when the mode or its colour changes.
  const QString iconKey = (_f.quoteMode ? QStringLiteral("q") : QStringLiteral("c")) + modeColour.name(QColor::HexArgb);
  if (iconKey != _operationIconKey) {
    _operation->setIcon(glyph(_f.quoteMode ? Glyph::Quote : Glyph::Check, modeColour, 18));
    _operationIconKey = iconKey;
  }
  // The focus ring: a 2-pixel brand outline, the padding giving way so nothing moves.
  restyle(_operation, QStringLiteral("QToolButton{color:%1;font-weight:700;border:1px solid %2;"
                                     "border-radius:8px;padding:4px 10px;text-align:left;}"
                                     "QToolButton:focus{border:2px solid %3;padding:3px 9px;}"
                                     "QToolButton::menu-indicator{subcontrol-position:right center;}")
                          .arg(modeColour.name(), alpha(modeColour, 120).name(QColor::HexArgb), c.brand.name()));
  _operation->setEnabled(_f.canSell && !_finalizing);
  _savedQuotes->setEnabled(!_finalizing);
  _note->setText(documentNoteText());
  _note->setVisible(!_compact);
  _client->setText(_f.clientName.isEmpty() ? QStringLiteral("Consumidor não identificado") : _f.clientName);
  _clientButton->setText(_compact ? QString() : QStringLiteral("Selecionar"));
  _clientButton->setToolTip(QStringLiteral("Selecionar"));
  // Summary.
  _subtotalValue->setText(reaisLabel(gross()));
  _discountValue->setText(reaisLabel(_f.discountCents));
  _additionCaption->setText(additionLabel());
  _additionValue->setText(reaisLabel(_f.freightCents) + QStringLiteral("  ✎"));
  _additionValue->setEnabled(_f.canSell);
  _totalValue->setText(reaisLabel(t));
  // Payment.
  _paymentPanel->setVisible(!_f.quoteMode);
  _devices->setVisible(_f.isAdmin);
  const bool split = _f.splitPayment.has_value();
  bool anyBuiltIn = false;
  for (auto& [key, b] : _methodButtons) {
    // A built-in method is shown only when the company offers it and no split is set.
    const bool enabled = std::find(_paymentMethods.begin(), _paymentMethods.end(), key) != _paymentMethods.end();
    b->setVisible(!split && enabled);
    anyBuiltIn = anyBuiltIn || enabled;
    const bool chosen = key == _f.paymentMethod;
    // The focus ring: 2 pixels, the text colour on the filled (chosen) button, else brand.
    restyle(b, chosen ? QStringLiteral("QToolButton{background:%1;color:white;border:1px solid %1;"
                                       "border-radius:10px;padding:4px 1px;}"
                                       "QToolButton:focus{border:2px solid %2;padding:3px 0px;}")
                            .arg(c.positive.darker(115).name(), c.text.name())
                      : QStringLiteral("QToolButton{background:%1;color:%2;border:1px solid %3;"
                                       "border-radius:10px;padding:4px 1px;}"
                                       "QToolButton:hover{border-color:%4;}"
                                       "QToolButton:focus{border:2px solid %4;padding:3px 0px;}")
                            .arg(c.field.name(), c.text.name(), c.border.name(), c.brand.name()));
  }
  // Offered methods that are not built in go to the combo box.
  std::vector<std::string> others;
  for (const std::string& key : _paymentMethods)
    if (std::find(PdvPaymentMethods::builtIns().begin(), PdvPaymentMethods::builtIns().end(), key) ==
        PdvPaymentMethods::builtIns().end())
      others.push_back(key);
  _otherMethods->setVisible(!split && !others.empty());
  QStringList keys;
  for (int i = 0; i < _otherMethods->count(); ++i) keys << _otherMethods->itemData(i).toString();
  QStringList wanted;
  for (const std::string& key : others) wanted << q(key);
  // Refilled only when the keys differ. Labels come from `_decode` where it gives one, else the
  // key itself.
  if (keys != wanted) {
    _otherMethods->clear();
    for (const std::string& key : others) {
      const auto decoded = PdvPaymentMethods::_decode(key);
      _otherMethods->addItem(q(decoded ? decoded->first : key), q(key));
    }
  }
  // Follows the chosen method; -1 (a built-in or unknown method) leaves the combo on its
  // placeholder.
  _otherMethods->setCurrentIndex(static_cast<int>(wanted.indexOf(q(_f.paymentMethod))));
  _otherMethods->setEnabled(_f.canSell);
  _splitBox->setVisible(split);
  if (split) {
    QStringList parts;
    for (const auto& [key, cents] : _f.splitPayment->paymentCents())
      parts << q(PdvPaymentMethods::label(key)) + " " + q(reais(cents));
    _splitLine->setText(QStringLiteral("Divisão registrada: ") + parts.join(QStringLiteral(" + ")));
    _splitChange->setText(QStringLiteral("Troco: ") + q(reais(_f.splitPayment->changeCents())));
  }
  _splitButton->setText(split ? QStringLiteral("Alterar divisão (F3)") : QStringLiteral("Dividir pagamento (F3)"));
  // Splitting needs a total of at least 1 cent, as `editSplitPayment` also requires.
  _splitButton->setEnabled(!_f.quoteMode && _f.canSell && t >= 1);
  // The received amount and change apply only to a single cash payment.
  _receivedRow->setVisible(!split && _f.paymentMethod == "dinheiro");
  // Until edited, the received amount is taken as the total and the change reads 0. A typed amount
  // parsing to 5000 cents against a total of 4230 gives 770; less than the total shows 0.
  const int64_t receivedCents = _receivedEdited ? pdvParseMoney(_received->text().toStdString()) : t;
  _changeValue->setText(reaisLabel(std::clamp<int64_t>(receivedCents - t, 0, 999999999)));
  // Seller.
  _seller->setVisible(_f.requireSeller);
  if (_f.requireSeller) {
    QStringList ids, shown;
    // Compared as id followed by name, so a renamed seller refills the list too.
    for (int i = 0; i < _seller->count(); ++i) shown << _seller->itemData(i).toString() + _seller->itemText(i);
    for (const auto& [id, name] : _f.sellers) ids << q(id) + q(name);
    if (ids != shown) {
      _seller->clear();
      for (const auto& [id, name] : _f.sellers) _seller->addItem(q(name), q(id));
    }
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(_f.sellers.size()); ++i)
      if (_f.sellerId && *_f.sellerId == _f.sellers[i].first) chosen = i;
    _seller->setCurrentIndex(chosen);
    _seller->setEnabled(_f.canSell);
  }
  // Finish.
  _finish->setText(_finalizing    ? QStringLiteral("Gravando...")
                   : _f.quoteMode ? QStringLiteral("F8  Salvar orçamento")
                                  : QStringLiteral("F8  Finalizar venda"));
  _finish->setToolTip(documentNoteText());
  // Finishing needs sale rights, at least one line and no recording under way.
  _finish->setEnabled(_f.canSell && !_f.cart.empty() && !_finalizing);
  // F3 splits the payment of a sale and picks the client of a quote: its caption and icon
  // follow the mode (drawn again only when the mode changes).
  if (_f3QuoteMode != _f.quoteMode) {
    _f3QuoteMode = _f.quoteMode;
    for (auto& [keyText, t2] : _tiles)
      if (keyText == QStringLiteral("F3")) {
        t2->setText(QStringLiteral("F3  ") + (_f.quoteMode ? QStringLiteral("Cliente") : QStringLiteral("Dividir")));
        const QColor tileColour = ui::pdvPalette(false).brand;
        t2->setIcon(_f.quoteMode ? glyph(Glyph::Client, tileColour, 19) : glyph(Glyph::Split, tileColour, 19));
      }
  }
  _resume->setEnabled(resumeAllowed());
  // Menu actions are found by the object names set in `buildWidgets`.
  for (QAction* a : _cartMenu->menu()->actions()) {
    if (a->objectName() == QStringLiteral("pdvHoldSaleAction")) a->setEnabled(_f.canSell && !_f.cart.empty());
    if (a->objectName() == QStringLiteral("pdvResumeSaleAction")) a->setEnabled(resumeAllowed());
    if (a->objectName() == QStringLiteral("pdvClearCartAction")) a->setEnabled(!_f.cart.empty());
  }
}

// A held sale may be resumed unless a quote with items is on screen.
bool PdvSaleScreen::resumeAllowed() const { return _f.canSell && !(_f.quoteMode && !_f.cart.empty()); }

void PdvSaleScreen::message(const QString& text) {
  if (_f.onMessage) callOut(_f.onMessage, text);
}

bool PdvSaleScreen::barcodeWorkPending() {
  // True while any scanned code is still queued, with a message to wait; callers that end, hold or
  // replace the sale stop on it.
  if (_scanQueue.pending() < 1) return false;
  message(kWaitScans);
  return true;
}

QStringList PdvSaleScreen::tileKeys() const {
  QStringList keys;
  for (const auto& [keyText, t] : _tiles)
    if (!t->isHidden()) keys << keyText;
  return keys;
}

QPushButton* PdvSaleScreen::tile(const QString& key) const {
  for (const auto& [keyText, t] : _tiles)
    if (keyText == key) return t;
  return nullptr;
}

QToolButton* PdvSaleScreen::paymentButton(const std::string& key) const {
  for (const auto& [k, b] : _methodButtons)
    if (k == key) return b;
  return nullptr;
}

QRect PdvSaleScreen::cartButtonRect(const std::string& productId, int button) const {
  const int row = _cartModel->row(productId);
  if (row < 0) return {};
  // The delegate's button rectangles within the line's current visual rect; an empty rect when the
  // product has no line.
  return PdvCartDelegate::buttons(_cartList->visualRect(_cartModel->index(row)))[button];
}

// ---- item entry -------------------------------------------------------------------------

void PdvSaleScreen::scan(const QString& text, const QString& readRun) {
  // Reads are dropped without sale rights or while a sale is being recorded.
  if (!_f.canSell || _finalizing) return;
  // A code read after text left in the field is looked up alone first.
  const bool runAfterText = !readRun.trimmed().isEmpty() && readRun != text;
  const PdvCatalogProduct* p = runAfterText ? _catalog->byCode(readRun.toStdString()) : nullptr;
  if (!p) p = _catalog->byCode(text.toStdString());
  if (!p) {
    // A name search that leaves one product adds it; the tiles of the text typed so far
    // are filtered now.
    if (_filterLater->isActive()) applyFilter();
    const std::string query = PdvSaleCatalog::key(text.toStdString());
    if (query.empty()) return;
    // One visible tile whose name key contains the query: a name typed down to a single product
    // and Enter adds it.
    if (_visible.size() == 1 && _catalog->products()[_visible.front()].nameKey.find(query) != std::string::npos)
      p = &_catalog->products()[_visible.front()];
  }
  if (!p) {
    // Said at once; the text stays (a name keeps filtering) but selected, so the next
    // read replaces it instead of being appended to it.
    callOut(notFoundSound);
    message(QStringLiteral("Produto não encontrado: ") + (runAfterText ? readRun : text).trimmed());
    _search->selectAll();
    return;
  }
  const std::string id = p->id;
  _search->clear();  // filters again through textChanged
  // A read from another control leaves the focus there (`_readKeepsFocus`).
  if (!_readKeepsFocus) _search->setFocus();
  QPointer<PdvSaleScreen> self(this);
  // Additions run one at a time: the queue starts the next job only after `done`, which runs once
  // the workspace has applied this addition and a zero timer has passed.
  _scanQueue.enqueue([self, id](PdvBarcodeScanQueue::Done done) {
    // Checked again when the job runs, since the screen may have changed or gone while it waited.
    if (!self || !self->_f.canSell || self->_finalizing) {
      done();
      return;
    }
    try {
      self->addProduct(id, [self, done] {
        // The next code waits for the frame that shows this one.
        if (self)
          QTimer::singleShot(0, self, done);
        else
          done();
      });
    } catch (const std::exception& e) {
      if (self) self->message(QStringLiteral("Falha ao adicionar produto: ") + QString::fromUtf8(e.what()));
      done();
    }
  });
}

void PdvSaleScreen::read(const QString& code) {
  // Inserted as typed, so the field filters on the timer instead of at once, and scanned with the
  // code as its own run.
  static_cast<SearchField*>(_search)->asTyped([&] { _search->insert(code); });
  scan(_search->text(), code);
}

void PdvSaleScreen::escape() {
  // Esc first clears a search, or just refocuses with an empty cart; only with an empty search and
  // items in the cart does it ask to abandon the sale.
  if (!_search->text().isEmpty() || _f.cart.empty()) {
    _search->clear();
    applyFilter();
    returnToSearch();
  } else if (!barcodeWorkPending() && _f.onAbandon) {
    callOut(_f.onAbandon, thenSearch());
  }
}

void PdvSaleScreen::addProduct(const std::string& productId, PdvDone done) {
  // Each path below ends in `done` or hands it on, so a scan queue job that calls in is released.
  if (!done) done = [] {};
  const PdvCatalogProduct* p = _catalog->byId(productId);
  if (!_f.canSell || !p) {
    done();
    return;
  }
  // A product priced 0 with no price set for this sale asks for one first; quotes refuse instead.
  if (p->priceCents == 0 && !_f.zeroPriceOverrides.count(productId)) {
    if (_f.quoteMode) {
      message(
          QStringLiteral("Informe primeiro o preço do produto no cadastro antes de criar um orçamento. O preço por "
                         "venda não altera orçamentos."));
      done();
      return;
    }
    QPointer<PdvSaleScreen> self(this);
    askZeroPrice(this, q(p->name), [self, productId, done](std::optional<int64_t> cents) {
      if (!self || !cents) {
        done();
        return;
      }
      // The override is sent before the increment, so the line is priced when it is added.
      if (self->_f.onPriceOverride) callOut(self->_f.onPriceOverride, productId, *cents);
      self->increment(productId, done);
    });
    return;
  }
  increment(productId, std::move(done));
}

void PdvSaleScreen::increment(const std::string& productId, PdvDone done) {
  if (!done) done = [] {};
  if (!_f.canSell) {
    done();
    return;
  }
  const PdvCatalogProduct* p = _catalog->byId(productId);
  // Products sold by weight take their quantity from the scale or the operator; others grow by one
  // unit.
  if (p && p->soldByWeight()) {
    weigh(productId, p->unit, std::move(done));
    return;
  }
  adjust(productId, qty(productId) + 1, std::move(done));
}

void PdvSaleScreen::weigh(const std::string& productId, const std::string& unit, PdvDone done) {
  QPointer<PdvSaleScreen> self(this);
  // The fallback when the scale read fails: the operator types the weight, with the failure shown.
  auto manual = [self, productId, unit, done](const std::string& failure) {
    if (!self) {
      done();
      return;
    }
    askWeight(self, q(unit), q(failure), [self, productId, done](std::optional<double> weight) {
      // A cancelled dialog, or a weight of zero or less, adds nothing.
      if (!self || !weight || !(*weight > 0)) {
        done();
        return;
      }
      self->adjust(productId, self->qty(productId) + *weight, done);
    });
  };
  runForOperator(
      this,
      [&services = _services, unit] {
        // Runs off the UI thread: reads a stable weight in kg and converts it into the product's
        // unit.
        return PdvDeviceIntegration::quantityForUnit(unit, PdvDeviceIntegration::readStableWeightKg(services));
      },
      [self, productId, done](double quantity) {
        // A reading of zero or less, or NaN, adds nothing.
        if (!self || !(quantity > 0)) {
          done();
          return;
        }
        self->adjust(productId, self->qty(productId) + quantity, done);
      },
      manual);
}

void PdvSaleScreen::adjust(const std::string& productId, double quantity, PdvDone done) {
  if (!done) done = [] {};
  // Every quantity change, removal at 0 included, goes to the workspace with the completion;
  // without that callback the completion runs at once.
  if (_f.onAdjustQuantity)
    callOut(_f.onAdjustQuantity, productId, quantity, std::move(done));
  else
    done();
}

void PdvSaleScreen::decrement(const std::string& productId, PdvDone done) {
  // Never below 0: a line at 0.4 kg goes to 0, which asks for its removal as `removeLine` does.
  adjust(productId, std::clamp(qty(productId) - 1, 0.0, 999999.0), std::move(done));
}

void PdvSaleScreen::editQuantity(const std::string& productId) {
  const PdvCatalogProduct* p = _catalog->byId(productId);
  if (!_f.canSell || !p) return;
  QPointer<PdvSaleScreen> self(this);
  askQuantity(this, q(p->name), qty(productId), [self, productId](std::optional<double> value) {
    if (!self) return;
    // Checked again when the dialog answers: a line removed meanwhile, or sale rights lost, sets
    // nothing.
    if (!value || !self->_f.canSell || !(self->qty(productId) > 0)) {
      self->returnToSearch();
      return;
    }
    self->adjust(productId, *value, self->thenSearch());
  });
}

void PdvSaleScreen::clear() {
  if (barcodeWorkPending()) return;
  // An empty cart just clears the search; otherwise the operator confirms, answer 1 being the
  // clear button.
  if (_f.cart.empty()) {
    _search->clear();
    applyFilter();
    return;
  }
  QPointer<PdvSaleScreen> self(this);
  ui::pdvAskDestructive(this, QStringLiteral("Limpar carrinho?"),
                           QStringLiteral("Remover todos os itens sem gravar venda?"),
                           {QStringLiteral("Voltar"), QStringLiteral("Limpar")}, [self](int answer) {
                             if (!self) return;
                             if (answer == 1 && self->_f.onClearCart)
                               callOut(self->_f.onClearCart, self->thenSearch());
                             else
                               self->returnToSearch();
                           });
}

// ---- payment ----------------------------------------------------------------------------

void PdvSaleScreen::finalize() {
  // Nothing finishes while scanned codes are queued or a sale is already being recorded.
  if (barcodeWorkPending() || _finalizing) return;
  if (_f.cart.empty() || !_f.canSell) return;
  // A split recorded for another total is refused: a split of 5000 against a total now of 5500
  // asks for review.
  if (!_f.quoteMode && _f.splitPayment && _f.splitPayment->totalCents() != total()) {
    message(QStringLiteral("O carrinho mudou. Revise a divisão de pagamentos."));
    return;
  }
  // Only an amount typed by hand is checked; an untouched field follows the total.
  if (!_f.quoteMode && !_f.splitPayment && _f.paymentMethod == "dinheiro" && _receivedEdited &&
      pdvParseMoney(_received->text().toStdString()) < total()) {
    message(QStringLiteral("Valor recebido insuficiente para a venda."));
    return;
  }
  if (!_f.onFinalize) return;
  // Until the workspace calls back, `_finalizing` disables the finish button, the operation type
  // and saved quotes, and relabels the button.
  _finalizing = true;
  refreshPanels();
  QPointer<PdvSaleScreen> self(this);
  callOut(_f.onFinalize, [self] {
    if (!self) return;
    self->_finalizing = false;
    self->refreshPanels();
    self->returnToSearch();
  });
}

void PdvSaleScreen::editSplitPayment() {
  if (barcodeWorkPending() || _finalizing) return;
  if (_f.quoteMode || !_f.canSell || total() <= 0) return;
  QPointer<PdvSaleScreen> self(this);
  PdvSplitPaymentDialog::ask(
      this, total(), _paymentMethods, _f.splitPayment, [self](std::optional<PdvSplitPaymentPlan> plan) {
        // The focus returns whether or not a plan was chosen.
        if (self) self->returnToSearch();
        if (!self || !plan) return;
        const PdvSplitPaymentPlan chosen = *plan;
        if (self->_f.onSplitPaymentChanged) callOut(self->_f.onSplitPaymentChanged, chosen);
        self->message(QStringLiteral("Pagamento dividido: ") + reaisLabel(chosen.accountedCents()) +
                      QStringLiteral(". Troco: ") + reaisLabel(chosen.changeCents()) + QStringLiteral("."));
      });
}

void PdvSaleScreen::discountInfo() {
  // Without discount rights only a message is shown.
  if (!_f.canDiscount) {
    message(QStringLiteral("Seu usuário não possui autoridade para descontos."));
    return;
  }
  QPointer<PdvSaleScreen> self(this);
  // The dialog gets the gross and the current discount; a cancel changes nothing.
  askDiscount(this, gross(), _f.discountCents, [self](std::optional<int64_t> cents) {
    if (self) self->returnToSearch();
    if (self && cents && self->_f.onDiscountChanged) callOut(self->_f.onDiscountChanged, *cents);
  });
}

void PdvSaleScreen::editFreight() {
  if (!_f.canSell) return;
  QPointer<PdvSaleScreen> self(this);
  // The caption follows the sale kind (`additionLabel`), and the dialog gets the gross and
  // discount alongside the current freight.
  askFreight(this, additionLabel(), _f.freightCents, gross(), _f.discountCents, [self](std::optional<int64_t> cents) {
    if (self) self->returnToSearch();
    if (self && cents && self->_f.onFreightChanged) callOut(self->_f.onFreightChanged, *cents);
  });
}

}  // namespace velmora::sale_ui
