#pragma once
// The point-of-sale screen of the sale tab: the catalogue with its search, the cart, the
// sale summary and the payment panel, with a key for every step. It owns no sale data:
// the workspace hands the cart, the payment choice, the split plan, discount, freight,
// client, seller and document mode in as fields (`setFields` after every change) and
// hears of every change through the callbacks. Its own state is the search and
// received-cash texts, the loaded products with their code index, the enabled payment
// methods, the queue of read codes and the finalizing flag.
//
// Catalogue and cart are each a model, a view and a delegate: a 50,000-product grid
// paints only the tiles in sight.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sale/pdv_sale_cart.h"
#include "app/sale/pdv_sale_catalog.h"
#include "app/sale/pdv_split_payment.h"
#include "app/ui/pdv_scan_burst.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QTableView;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace velmora {
class AppServices;
}

namespace velmora::sale_ui {

class PdvCatalogModel;
class PdvCartModel;

// Ends an asynchronous callback of the workspace.
using PdvDone = std::function<void()>;

// What the workspace hands the screen.
struct PdvSaleFields {
  PdvCart cart;
  std::string paymentMethod = "dinheiro";
  bool canSell = false;
  bool isAdmin = false;
  std::string operatorId;  // for the till equipment dialog
  std::function<void(const std::string& productId, double quantity, PdvDone)> onAdjustQuantity;
  std::map<std::string, int64_t> zeroPriceOverrides;
  std::function<void(const std::string& productId, int64_t cents)> onPriceOverride;
  std::function<void(PdvDone)> onClearCart;
  std::function<void(PdvDone)> onHoldSale;
  std::function<void(PdvDone)> onResumeSale;
  std::function<void(PdvDone)> onAbandon;
  bool requireSeller = false;
  std::vector<std::pair<std::string, std::string>> sellers;  // id, name
  std::optional<std::string> sellerId;
  std::function<void(std::optional<std::string>)> onSellerChanged;
  std::function<void(const std::string&)> onPaymentMethodChanged;
  std::function<void(const QString&)> onMessage;
  std::function<void(PdvDone)> onFinalize;
  std::optional<PdvSplitPaymentPlan> splitPayment;
  std::function<void(std::optional<PdvSplitPaymentPlan>)> onSplitPaymentChanged;
  std::function<void()> onPickClient;
  int refreshCounter = 0;
  QString clientName;
  bool receiptOnly = true;
  bool quoteMode = false;
  std::function<void(bool)> onQuoteModeChanged;
  std::function<void()> onOpenQuotes;
  int64_t discountCents = 0;
  int64_t freightCents = 0;
  std::function<void(int64_t)> onFreightChanged;
  bool canDiscount = false;
  std::function<void(int64_t)> onDiscountChanged;
  std::function<void(bool)> onReceiptOnlyChanged;
};

// The arrangement the screen's size gives.
enum class PdvSaleLayout { OneColumn, TwoColumns, ThreeColumns };

class PdvSaleScreen : public QWidget {
  Q_OBJECT

 public:
  PdvSaleScreen(AppServices& services, PdvSaleFields fields, QWidget* parent = nullptr);
  ~PdvSaleScreen() override;

  // A rebuild by the workspace: the new fields, compared with the previous ones.
  void setFields(PdvSaleFields fields);
  const PdvSaleFields& fields() const { return _f; }

  // ---- operations of the keys and controls ----
  // Enter in the search field with `text` in it. `readRun` is the part of it a scanner
  // typed (PdvScanBurst), when that followed other text: it is looked up first. A text
  // that names no product is refused aloud and selected, so the next read replaces it.
  void scan(const QString& text, const QString& readRun = {});
  // A code a scanner read while another control of the tab or a dialog over the screen
  // had the keys: typed into the search field as the read would have been, and looked up
  // as a read.
  void read(const QString& code);
  // Esc: a search held is cleared; with none, the sale is offered for abandoning.
  void escape();
  void addProduct(const std::string& productId, PdvDone done = {});
  void increment(const std::string& productId, PdvDone done = {});
  void decrement(const std::string& productId, PdvDone done = {});
  void editQuantity(const std::string& productId);
  void clear();
  void finalize();
  void editSplitPayment();
  void discountInfo();
  void editFreight();
  // True (with the message) while read codes are still being added.
  bool barcodeWorkPending();
  // Resuming a held sale is offered: the operator sells, and no quote is being built.
  bool resumeAllowed() const;
  // The sum of the lines (kept from the last change of the cart, prices or products).
  int64_t gross() const { return _gross; }
  int64_t total() const;
  double qty(const std::string& productId) const { return _f.cart.quantity(productId); }

  // ---- what the screen shows (tests and screenshots) ----
  bool loaded() const { return _loaded; }
  const PdvSaleCatalog& catalog() const { return *_catalog; }
  const std::vector<int>& visibleProducts() const { return _visible; }
  std::vector<std::string> paymentMethods() const { return _paymentMethods; }
  bool finalizing() const { return _finalizing; }
  PdvSaleLayout arrangement() const { return _arrangement; }
  bool compact() const { return _compact; }
  double sizeFactor() const { return _factor; }
  int catalogColumns() const;
  QLineEdit* searchField() const { return _search; }
  QLineEdit* receivedField() const { return _received; }
  QTableView* catalogView() const { return _grid; }
  QListView* cartView() const { return _cartList; }
  QPushButton* finishButton() const { return _finish; }
  QLabel* countLabel() const { return _count; }
  QLabel* totalLabel() const { return _totalValue; }
  QLabel* changeLabel() const { return _changeValue; }
  QLabel* documentNote() const { return _note; }
  // The shortcut tiles shown, by their key text ("F2", ...).
  QStringList tileKeys() const;
  QPushButton* tile(const QString& key) const;
  QToolButton* paymentButton(const std::string& key) const;
  QComboBox* otherMethods() const { return _otherMethods; }
  QComboBox* sellerField() const { return _seller; }
  QToolButton* operationSelector() const { return _operation; }
  QToolButton* savedQuotesButton() const { return _savedQuotes; }
  QToolButton* resumeButton() const { return _resume; }
  QToolButton* cartMenuButton() const { return _cartMenu; }
  QLabel* splitLine() const { return _splitLine; }
  // The cart line's rectangle of a button (0 remove, 1 decrease, 2 quantity, 3 increase)
  // for the line of `productId`, in the cart view's viewport.
  QRect cartButtonRect(const std::string& productId, int button) const;
  // The product id of the cart line the keyboard is on, if any.
  std::optional<std::string> currentCartLine() const;
  // The keys of the screen, one per line, as its help shows them.
  static QString keyHelp();
  // The short sound of a code that names no product (the error sound; tests count it).
  std::function<void()> notFoundSound;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // A click on a part of the screen that takes no focus lands here: the search field
  // takes it, so the scanner stays live.
  void focusInEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class PdvCatalogDelegate;
  friend class PdvCartDelegate;
  void buildWidgets();
  void arrange();
  void load();
  void applyFilter();
  void refreshCart(bool scrollToLast);
  void refreshPanels();
  void followTotal();
  void sumGross();
  void weigh(const std::string& productId, const std::string& unit, PdvDone done);
  void adjust(const std::string& productId, double quantity, PdvDone done);
  void message(const QString& text);
  // Gives the search field the focus (kept for when the window is active again).
  void returnToSearch();
  // A workspace callback's end that gives the search field the focus back.
  PdvDone thenSearch();
  // The screen's keys apply: the focus is nowhere, in the screen, on what holds it, or
  // elsewhere in the tab's content area.
  bool keysApply() const;
  // The same with the focus on `focus`.
  bool keysApplyTo(const QWidget* focus) const;
  // Printable keys typed while a control that takes no text has the focus go to the
  // search field, so a code read meanwhile is not lost.
  bool redirectTyping(QObject* watched, QEvent* event);
  bool catalogueKey(QEvent* event);
  bool cartKey(QEvent* event);
  bool searchKey(QEvent* event);
  // Every key the search field itself receives, once: timed for the scanner rule; Enter
  // submits the field.
  bool searchTyping(QKeyEvent* key);
  void removeLine(const std::string& productId);
  void revealReceived();
  // While a cash sale is open, the received amount and the change stay in sight in the
  // scrolling right-hand column (after the layout has settled).
  void keepPaymentInView();
  QString documentNoteText() const;
  QString additionLabel() const;
  int64_t unitCents(const PdvCatalogProduct& p) const;

  AppServices& _services;
  PdvSaleFields _f;
  std::shared_ptr<const PdvSaleCatalog> _catalog;
  std::vector<int> _visible;
  // The catalogue `_visible` indexes.
  std::shared_ptr<const PdvSaleCatalog> _visibleFrom;
  std::vector<std::string> _paymentMethods{"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  PdvBarcodeScanQueue _scanQueue;
  ui::PdvScanBurst _burst;
  PdvStockFilter _stockFilter = PdvStockFilter::All;
  std::optional<std::string> _lastAddedId;
  int64_t _gross = 0;
  bool _finalizing = false;
  bool _receivedEdited = false;
  bool _loaded = false;
  int _loadsStarted = 0;
  int _loadApplied = 0;
  PdvSaleLayout _arrangement = PdvSaleLayout::ThreeColumns;
  bool _compact = false;
  double _factor = 0;
  bool _arranged = false;
  bool _revealPending = false;
  // A read sold from a control other than the search field leaves the focus there.
  bool _readKeepsFocus = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  // Widgets, made once and arranged by the size.
  QLabel* _title = nullptr;
  QWidget* _work = nullptr;
  QWidget* _catalogBox = nullptr;
  QWidget* _cartBox = nullptr;
  QWidget* _rightBox = nullptr;
  QWidget* _bottomBar = nullptr;
  QHBoxLayout* _tilesRow = nullptr;
  QVBoxLayout* _rightFixed = nullptr;
  QLineEdit* _search = nullptr;
  // The filter of text typed, waiting for the keys to stop (applyFilter runs it at once).
  QTimer* _filterLater = nullptr;
  std::vector<QPushButton*> _chips;
  QLabel* _count = nullptr;
  QTableView* _grid = nullptr;
  QWidget* _empty = nullptr;
  PdvCatalogModel* _catalogModel = nullptr;
  QListView* _cartList = nullptr;
  QLabel* _cartEmpty = nullptr;
  PdvCartModel* _cartModel = nullptr;
  QToolButton* _resume = nullptr;
  QToolButton* _cartMenu = nullptr;
  QToolButton* _operation = nullptr;
  QString _operationIconKey;  // the mode and colour its icon was drawn for
  std::optional<bool> _f3QuoteMode;  // the mode the F3 tile's caption and icon were set for
  QToolButton* _savedQuotes = nullptr;
  QLabel* _note = nullptr;
  QLabel* _client = nullptr;
  QPushButton* _clientButton = nullptr;
  QLabel* _subtotalValue = nullptr;
  QLabel* _discountValue = nullptr;
  QLabel* _additionCaption = nullptr;
  QPushButton* _additionValue = nullptr;
  QLabel* _totalValue = nullptr;
  QWidget* _paymentPanel = nullptr;
  QPushButton* _devices = nullptr;
  QHBoxLayout* _payHead = nullptr;
  QVBoxLayout* _payColumn = nullptr;
  std::vector<std::pair<std::string, QToolButton*>> _methodButtons;
  QComboBox* _otherMethods = nullptr;
  QWidget* _splitBox = nullptr;
  QLabel* _splitLine = nullptr;
  QLabel* _splitChange = nullptr;
  QPushButton* _splitButton = nullptr;
  QWidget* _receivedRow = nullptr;
  QLineEdit* _received = nullptr;
  QLabel* _changeValue = nullptr;
  QComboBox* _seller = nullptr;
  QPushButton* _finish = nullptr;
  std::vector<std::pair<QString, QPushButton*>> _tiles;
};

}  // namespace velmora::sale_ui
