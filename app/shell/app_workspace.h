#pragma once
// The workspace a signed-in operator works in: a top bar, the sidebar and one content
// area showing the page of the current tab.
//
// AppWorkspaceState holds what outlives the widgets (tab, refresh counter, status
// message, permission map, picture path, the backup job): a theme change throws the
// widgets away and builds them anew from it. Every tab switch passes through `goMenu`,
// which checks the tab's permission; pages read `can`, `operatorId`, the refresh
// counter and the status message from the state.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/registers/pdv_register_entry_points.h"
#include "app/sale/pdv_sale_cart.h"
#include "app/sale/pdv_split_payment.h"
#include "app/ui/pdv_list_columns.h"
#include "app/ui/pdv_list_rows.h"
#include "app/ui/pdv_page_routines.h"

class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmora {
class AppServices;
class BackgroundJob;
class LocalStore;
class PdvPrintPort;
struct NfceEmissionOutcome;
}  // namespace velmora

namespace velmora::ui {
class PdvFocusScope;
class PdvListTable;
}

namespace velmora::shell {

class PdvSidebar;
class PdvWorkspaceUpdates;

// The automatic backup runs when the workspace opens and then every 4 hours.
inline constexpr int kPdvBackupIntervalSeconds = 14400;
// The installed version, as the sidebar and the updates page show it ("5.27.89").
QString pdvInstalledVersion();

class AppWorkspaceState : public ui::PdvPageContext {
  Q_OBJECT
 public:
  // `op` is the signed-in operator row ({id, name, login, role, ...}); `signOut` is
  // the root's action that returns to the login.
  AppWorkspaceState(AppServices& services, Json op, std::function<void()> signOut, QObject* parent = nullptr);
  // Stops the backup timer (waiting for a pass still running).
  ~AppWorkspaceState() override;

  AppServices& services() const { return _services; }
  const Json& operatorRow() const { return _operator; }
  std::string operatorId() const override;
  bool isAdmin() const;
  // True exactly when the permission map holds true for `code`; every code is refused
  // until the map has loaded (and when it could not be).
  bool can(const std::string& code) const override;
  // Whether `tab` may be opened: always for a tab without a permission.
  bool mayOpen(int tab) const;
  bool permissionsLoaded() const { return _permissionsLoaded; }

  int tab() const { return _tab; }
  const std::optional<std::string>& avatarPath() const { return _avatarPath; }
  void setAvatarPath(std::optional<std::string> path);

  // A tab switch: refused with "Você não tem autoridade para acessar este módulo." when
  // the tab's permission is not held, else the tab changes and the message clears.
  void goMenu(int tab) override;
  // The overview's open-tab action: the same gate with the overview's own refusal text.
  void openFromOverview(int tab);
  // Tab 0's content, the dashboard, handed openFromOverview and the refresh counter.
  QWidget* overview();

  // The loads of the opening, started in order and applied only while the state lives:
  // sellers, the backup (now and every 4 hours), the permission map, the picture path.
  void open();
  // One backup pass off the UI thread: the day's verified copy, then the automatic
  // external copy when one is set. Skipped while a pass is running; a failure sets the
  // status message "Atenção: backup local não realizado: <motivo>".
  void makeBackup();
  BackgroundJob* backupJob() const { return _backupJob; }
  // Stops the timer (the workspace is closing).
  void close();

  // The update flow of this workspace (its `running` is the update-running flag); the
  // daily silent check starts after the first frame.
  PdvWorkspaceUpdates& updates() const { return *_updates; }

  // The sellers the sale uses, loaded at the opening.
  bool requireSeller() const { return _requireSeller; }
  const std::vector<Json>& sellers() const { return _sellers; }
  const std::string& sellerId() const { return _sellerId; }

  // Runs the root's sign-out; the cart guard joins with the sale state.
  void logoutSafely();

  // The operators' section of the "Funcionários" tab (pdv_operator_page.cpp).
  QWidget* operatorPage();

  // The content of `tab` when its permission is held: the page of the subsystem that
  // fills that tab's slot, or a plain page naming the tab.
  QWidget* tabContent(int tab);

  // ---- the cash tab (app_workspace_cash.cpp) ----
  // Tab 3: opening, supply and withdrawal with their vouchers, the blind closing.
  QWidget* cashPage();
  // "Abrir caixa", "Suprimento"/"Sangria" (kind `suprimento` or `sangria`) of the session
  // `cash` shown on the page, and "Fechar caixa".
  void openCashPrompt();
  void cashMovementPrompt(const Json& cash, const std::string& kind);
  void blindClosing(const Json& cash);

  // ---- the sales history tab and the cancellation prompts (app_workspace_history.cpp) ----
  // Tab 5: the history panel's place and the legacy list of the open session's sales.
  QWidget* historyPage();
  QWidget* _legacyHistoryPage();
  // The cancel action of every sale list: nothing for a cancelled sale, the non-fiscal
  // prompt for a sale without a numbered request, else the fiscal prompt.
  void _cancelSalePrompt(const Json& sale);
  void _cancelFiscalSalePrompt(const Json& sale);

  // ---- the sale (app_workspace_sale.cpp) ----
  // The widget dialogs of the sale open over; "the workspace is shown" while it is.
  void setDialogOwner(QWidget* owner) { _dialogOwner = owner; }
  QWidget* dialogOwner() const override { return _dialogOwner; }
  bool shown() const override;
  // The sale tab: the sale screen while a cash session is open (or in quote mode),
  // else the closed-cash panel.
  QWidget* salePage();
  // The open cash session read for the current refresh counter (one read per value).
  void _cashForSale(std::function<void(std::optional<Json>)> done, std::function<void(const std::string&)> fail);
  // Sale document and quote defaults of the operator.
  void _setDocumentPreference(bool receiptOnly);
  void _setQuotePreference(bool quoteMode);
  void _saveSalePreference(const std::string& name, bool value);
  std::string _salePreferenceKey(const std::string& name) const;
  void _resetSaleDocumentMode();
  // Empties the cart and what belongs to it (overrides, held id, discount, freight, seller);
  // callers clear the client, split or document mode where their case asks for it.
  void _forgetCart();
  // Opening step 5: applies the stored defaults unless the operator chose meanwhile.
  void _restoreDocumentPreference();
  // Finishing the sale; `done` runs when every step has ended.
  void onFinalize(std::function<void()> done);
  void onPickClient();
  // The client page's answer while picking.
  void setSaleClient(std::optional<std::string> id, const QString& name);
  // Cart guards.
  void _approveRestrictedAction(const std::string& permission, const std::string& action,
                                std::function<void(bool)> done);
  void _requestItemRemovalReason(const QString& label, double before, double after,
                                 std::function<void(std::optional<std::string>)> done);
  void _adjustQuantitySafely(const std::string& productId, double quantity, std::function<void()> done = {});
  void _clearCartSafely(std::function<void()> done = {});
  void _abandonFromEscape(std::function<void()> done = {});
  void _recordAbandonmentOfCart(std::function<void(bool)> done);
  void _configureRemovalReason();
  // ---- completed sale and held sales (app_workspace_sale.cpp) ----
  // The completed-sale dialog of sale `number`; `fiscalResult` is the outcome of the
  // emission just run (none after finishing). `done` runs when the chosen action has
  // ended (after "emit", when the second showing has ended).
  void completedSaleDialog(int64_t number, bool receiptOnly, const NfceEmissionOutcome* fiscalResult, bool offline,
                           std::function<void()> done = {});
  // Holds the sale in progress / resumes a held one (the sale screen's callbacks).
  void _holdCurrentSale(std::function<void()> done = {});
  void _resumeWaitingSale(std::function<void()> done = {});
  bool heldSaleBusy() const { return _heldSaleBusy; }
  // Both WhatsApp buttons of the completed-sale dialog: the receipt, or the authorised
  // DANFE NFC-e when `fiscal`, through the hook below.
  void _sendAfterSaleWhatsapp(bool fiscal, int64_t saleNumber, std::function<void()> done = {});
  // Sends a finished sale's document by WhatsApp: the dialogs' context, the fiscal
  // document or the receipt, the sale number; `done` gets the failure text, or nothing.
  // While it is empty the dialog's WhatsApp buttons show disabled.
  using AfterSaleWhatsapp = std::function<void(QWidget* context, bool fiscal, int64_t saleNumber,
                                               std::function<void(std::optional<std::string> error)> done)>;
  AfterSaleWhatsapp afterSaleWhatsapp;
  // Where the sale's documents print: the system print dialog unless a port is set
  // (tests hand in a PdvPrintSink); the port must outlive the workspace.
  void setPrintPort(PdvPrintPort* port) { _printPort = port; }

  const PdvCart& cart() const { return _cart; }
  const std::map<std::string, int64_t>& zeroPriceOverrides() const { return _zeroPriceOverrides; }
  const std::string& paymentMethod() const { return _paymentMethod; }
  const std::optional<PdvSplitPaymentPlan>& splitPayment() const { return _splitPayment; }
  const std::optional<std::string>& clientId() const { return _clientId; }
  const QString& clientName() const { return _clientName; }
  int64_t discountCents() const { return _discountCents; }
  int64_t freightCents() const { return _freightCents; }
  bool receiptOnly() const { return _receiptOnly; }
  bool quoteMode() const { return _quoteMode; }
  const std::optional<std::string>& heldSaleId() const { return _heldSaleId; }
  // The sale screen's setting callbacks.
  void setZeroPriceOverride(const std::string& productId, int64_t cents);
  void setSaleSeller(const std::string& sellerId);
  void setSalePaymentMethod(const std::string& key);
  void setSaleSplitPayment(std::optional<PdvSplitPaymentPlan> plan);
  void setSaleDiscount(int64_t cents);
  void setSaleFreight(int64_t cents);
  // The closed-cash panel's button: empties the cart and its typed prices, opens tab 3.
  void leaveForCash();

  // ---- the register dialogs the product and client pages open ----
  // An entry point left empty keeps its buttons shown and disabled.
  void setRegisterEntryPoints(PdvRegisterEntryPoints points);
  // The app's own register dialogs, which a new workspace starts with.
  static PdvRegisterEntryPoints appRegisterEntryPoints(AppServices& services);
  const PdvRegisterEntryPoints& registerEntryPoints() const { return _registerEntryPoints; }

  // ---- lists of products and clients (app_workspace_lists.cpp) ----
  // The "Colunas" menu button of a list: one ticked or empty entry per title.
  QWidget* columnPicker(ui::PdvListKind kind);
  // Choosing `title` in that menu: shown or hidden (the last visible one stays), then
  // the whole set stored without waiting (a failure reaches the failure log).
  void toggleListColumn(ui::PdvListKind kind, const std::string& title);
  void _persistColumns(ui::PdvListKind kind);
  // "Filtros" or "Filtros ativos"; opens the list's filter dialog.
  QWidget* listFilterButton(ui::PdvListKind kind);
  void openListFilters(ui::PdvListKind kind);
  // The filter dialog's result: the list's filters, its page back to the first one.
  void applyListFilters(ui::PdvListKind kind, const std::string& search, const std::string& status,
                        const std::string& stock);
  // Drops the cached reads when the refresh counter moved.
  void _ensureCatalogCache();
  // The pending or finished read of every product (with its classification) or client:
  // one store read per list and refresh-counter value.
  std::shared_ptr<ui::PdvListRead> _cachedProductRows();
  std::shared_ptr<ui::PdvListRead> _cachedClientRows();
  std::vector<uint32_t> _filteredProductRows(const ui::PdvListRows& rows) const;
  std::vector<uint32_t> _filteredClientRows(const ui::PdvListRows& rows) const;
  const ui::PdvColumnSet& visibleColumns(ui::PdvListKind kind) const;
  // The titles the table shows now (in pick mode "Telefone" always among the clients').
  std::vector<std::string> shownColumns(ui::PdvListKind kind) const;
  int pageIndex(ui::PdvListKind kind) const;
  void setPageIndex(ui::PdvListKind kind, int index);
  ui::PdvProductFilter productFilter() const;
  ui::PdvClientFilter clientFilter() const;
  const std::string& clientSearch() const { return _clientSearch; }
  // The client page's search field changed: the search, and the first page.
  void setClientSearch(const std::string& text);
  // The table of one list's rows, redrawn on every change of its filters, page or columns.
  QWidget* listTable(ui::PdvListKind kind, std::shared_ptr<const ui::PdvListRows> rows);

  // ---- the products tab (app_workspace_products.cpp) ----
  QWidget* productPage();
  // "Novo": the registers' lists, then the product form; its values to saveProduct.
  void newProduct();
  void editProduct(const Json& row);
  // The registers' lists, then the product form for `row` (none: a new product); its
  // texts go to `save` through `run`.
  void _openProductForm(std::optional<Json> row,
                        std::function<void(LocalStore&, const std::vector<std::string>&, const std::string&)> save);
  void adjustProductStock(const Json& row);
  // "Imprimir etiquetas": a fresh read of the products, then the labels page.
  void printLabels();
  // A product row's cell under `title`, and a table line's buttons (edit, stock, on/off):
  // `record` gives the line's product when one is pressed; showProductActions sets them
  // for the product the line shows.
  static QString productCell(const Json& row, const std::string& title);
  QWidget* productActions(std::function<Json()> record);
  static void showProductActions(QWidget* buttons, const Json& row);

  // ---- the clients tab (app_workspace_clients.cpp) ----
  QWidget* clientPage();
  void createClientComplete();
  void editClient(const Json& row);
  // Back to the sale tab at once (no tab checks): pick mode off, the message cleared.
  void backToSale();
  bool pickingClientForSale() const { return _clientPicking; }
  // A client row's cell under `title`, and a table line's buttons ("Selecionar" in pick
  // mode, edit, on/off), as for products.
  static QString clientCell(const Json& row, const std::string& title);
  QWidget* clientActions(std::function<Json()> record);
  static void showClientActions(QWidget* buttons, const Json& row);

 Q_SIGNALS:
  void tabChanged(int tab);
  void permissionsChanged();
  void avatarChanged();
  void batchChanged();
  // Any field of the sale changed: the sale screen is handed the new fields.
  void saleChanged();
  // A list's filters, page or columns changed (the kind as int).
  void listChanged(int kind);
  void registerEntryPointsChanged();

 private:
  void refreshSellers();
  void reloadPermissions();
  void loadAvatar();

  AppServices& _services;
  Json _operator;
  std::function<void()> _signOut;
  int _tab = 0;
  Json _permissions = Json::object();
  bool _permissionsLoaded = false;
  std::optional<std::string> _avatarPath;
  BackgroundJob* _backupJob = nullptr;
  PdvWorkspaceUpdates* _updates = nullptr;
  bool _requireSeller = false;
  std::vector<Json> _sellers;
  std::string _sellerId;
  int _batchSubscription = 0;

  // Switches the tab without the cart guard (the sale's own moves).
  void switchTab(int tab);
  void saleUpdated() { Q_EMIT saleChanged(); }
  QPointer<QWidget> _dialogOwner;
  PdvCart _cart;
  std::map<std::string, int64_t> _zeroPriceOverrides;
  std::string _paymentMethod = "dinheiro";
  std::optional<PdvSplitPaymentPlan> _splitPayment;
  std::optional<std::string> _clientId;
  QString _clientName;
  bool _receiptOnly = true;
  bool _quoteMode = false;
  bool _receiptOnlyDefault = true;
  bool _quoteModeDefault = false;
  bool _receiptOnlyChosen = false;
  bool _quoteModeChosen = false;
  std::optional<std::string> _editingQuoteId;
  int64_t _discountCents = 0;
  int64_t _freightCents = 0;
  std::optional<std::string> _heldSaleId;
  bool _heldSaleBusy = false;
  bool _clientPicking = false;
  PdvPrintPort* _printPort = nullptr;
  void _printSale(int64_t number, bool fiscal, const QString& failureTitle, bool raise, std::function<void()> done);
  void _emitNfce(int64_t number, std::function<void()> done);
  void _chooseWaitingSale(std::function<void()> done);
  void _applyHeldSale(const std::string& id, const Json& payload);
  struct CashRead;
  std::shared_ptr<CashRead> _cashRead;

  void _restoreListColumns();
  PdvRegisterEntryPoints _registerEntryPoints;
  ui::PdvColumnSet _visibleProductColumns = ui::pdvDefaultColumns(ui::PdvListKind::Product);
  ui::PdvColumnSet _visibleClientColumns = ui::pdvDefaultColumns(ui::PdvListKind::Client);
  bool _productColumnsChosen = false;
  bool _clientColumnsChosen = false;
  std::string _productSearch;
  std::string _clientSearch;
  std::string _productStatusFilter = "Todos";
  std::string _clientStatusFilter = "Todos";
  std::string _productStockFilter = "Todos";
  int _productPageIndex = 0;
  int _clientPageIndex = 0;
  int _catalogCacheStamp = -1;
  std::shared_ptr<ui::PdvListRead> _productRowsCache;
  std::shared_ptr<ui::PdvListRead> _clientRowsCache;
  std::shared_ptr<void> _columnWrites;
};


class AppWorkspace : public QWidget {
 public:
  AppWorkspace(AppServices& services, Json op, std::function<void()> signOut, QWidget* parent = nullptr);
  ~AppWorkspace() override;

  AppWorkspaceState& state() const { return *_state; }
  PdvSidebar* sidebar() const { return _sidebar; }
  // The page now shown in the content area.
  QWidget* page() const { return _page; }
  QLabel* titleLabel() const { return _title; }
  // The status message line shown above the page (hidden when there is none).
  QLabel* messageLabel() const { return _messageText; }
  QPushButton* batchButton() const { return _batch; }
  QPushButton* profileButton() const { return _profile; }
  QToolButton* shortcutButton() const { return _shortcuts; }
  QPushButton* themeButton() const { return _theme; }
  QPushButton* updatesButton() const { return _updates; }
  QPushButton* signOutButton() const { return _signOut; }
  QLabel* operatorLabel() const { return _operatorLabel; }
  // The empty place of the company-window button, first on the top bar's right.
  QWidget* launcherSlot() const { return _launcherSlot; }
  // The empty place of the partner banner, on top of the sale tab's column.
  QWidget* bannerSlot() const { return _bannerSlot; }
  // The gear of tabs 4 and 11: "Configurar justificativa de retirada de itens".
  QToolButton* removalReasonButton() const { return _gearButton; }

  // The profile, password and picture dialogs (also reached from the profile button).
  void profileDialog();
  void passwordDialog();
  void chooseAvatar(std::function<void()> then = {});

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* buildTopBar();
  void showTab();
  void showMessage();
  void showBatch();
  void showProfile();
  void fitToWindow();

  AppWorkspaceState* _state;
  QVBoxLayout* _layout;
  QWidget* _frame = nullptr;
  PdvSidebar* _sidebar = nullptr;
  QVBoxLayout* _contentLayout = nullptr;
  QWidget* _content = nullptr;
  QWidget* _page = nullptr;
  QScrollArea* _scroll = nullptr;
  // The page's keyboard scope (every tab but the sale tab): Tab in layout order, the
  // focus in its first field after a switch.
  ui::PdvFocusScope* _scope = nullptr;
  QLabel* _title = nullptr;
  QWidget* _messagePanel = nullptr;
  QLabel* _messageText = nullptr;
  QPushButton* _batch = nullptr;
  QPushButton* _profile = nullptr;
  QToolButton* _shortcuts = nullptr;
  QPushButton* _theme = nullptr;
  QPushButton* _updates = nullptr;
  QPushButton* _signOut = nullptr;
  QLabel* _operatorLabel = nullptr;
  QWidget* _launcherSlot = nullptr;
  QToolButton* _bannerButton = nullptr;
  QToolButton* _gearButton = nullptr;
  QWidget* _bannerSlot = nullptr;
  int _sidebarScroll = 0;
};

}  // namespace velmora::shell
