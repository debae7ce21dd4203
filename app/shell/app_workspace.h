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
#include "app/registers/pdv_client_pick_target.h"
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
class PdvAuxCadastroPageState;
class PdvRegisterPages;
class PdvSaleSession;
}  // namespace velmora

namespace velmora::sale_search {
class Filler;
}

namespace velmora::sale_ui {
class PdvSaleTab;
}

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

class AppWorkspaceState : public ui::PdvPageContext, public PdvClientPickTarget {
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
  // Asks the workspace to show the multi-till mirror over itself on `tab` (0 sales,
  // 1 tills); only with the integration flag `multicaixa`.
  void openSharedSales(int tab);

  // The loads of the opening, started in order and applied only while the state lives:
  // sellers, the backup (now and every 4 hours), the permission map, the picture path.
  void open();
  // One backup pass off the UI thread: the day's verified copy, then the automatic
  // external copy when one is set. Skipped while a pass is running; a failure sets the
  // status message "Atenção: backup local não realizado: <motivo>".
  void makeBackup();
  BackgroundJob* backupJob() const { return _backupJob; }
  // The sales' search index of a database from an earlier version fills in short steps
  // while the till is idle (sale_search::Filler); the job ends once the index is whole.
  BackgroundJob* searchIndexJob() const { return _searchIndexJob; }
  // Stops the timers (the workspace is closing).
  void close();

  // The update flow of this workspace (its `running` is the update-running flag); the
  // daily silent check starts after the first frame.
  PdvWorkspaceUpdates& updates() const { return *_updates; }

  // Runs the root's sign-out; the cart guard joins with the sale tab.
  void logoutSafely();

  // The operators' section of the "Funcionários" tab (pdv_operator_page.cpp).
  QWidget* operatorPage();

  // The content of `tab` when its permission is held: the page of the subsystem that
  // fills that tab's slot, or a plain page naming the tab.
  QWidget* tabContent(int tab);

  // ---- the sale ----
  // The widget dialogs of the sale open over; "the workspace is shown" while it is.
  void setDialogOwner(QWidget* owner) { _dialogOwner = owner; }
  QWidget* dialogOwner() const override { return _dialogOwner; }
  bool shown() const override;
  // The sale tab's work and the sale in progress (app/sale/pdv_sale_tab.h).
  sale_ui::PdvSaleTab& sale() const { return *_sale; }
  // The sale screen's "Cliente", and the client page's answer while picking.
  void onPickClient();
  void setSaleClient(std::optional<std::string> id, const QString& name) override;

  // ---- the products and clients tabs (app/registers) ----
  // Their lists and pages; the app's own register dialogs, which a new workspace starts
  // with.
  PdvRegisterPages& registers() const { return *_registers; }
  static PdvRegisterEntryPoints appRegisterEntryPoints(AppServices& services);
  // The clients page's way back to the sale, at once (no tab checks): picking ends and the
  // message clears.
  void backToSale() override;

 Q_SIGNALS:
  void tabChanged(int tab);
  void permissionsChanged();
  void avatarChanged();
  void batchChanged();
  void sharedSalesRequested(int tab);

 private:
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
  std::unique_ptr<sale_search::Filler> _searchIndexFiller;
  BackgroundJob* _searchIndexJob = nullptr;
  PdvWorkspaceUpdates* _updates = nullptr;
  int _batchSubscription = 0;

  // Switches the tab without the cart guard (the sale's own moves).
  void switchTab(int tab);
  QPointer<QWidget> _dialogOwner;
  std::unique_ptr<PdvSaleSession> _saleSession;
  sale_ui::PdvSaleTab* _sale = nullptr;

  PdvRegisterPages* _registers = nullptr;

  // ---- the registers home and the register pages (tabs 14 to 18) ----
  // The page of tab 15 to 18, over the state of its kind, kept while the tab stays open.
  QWidget* auxCadastroPage(int tab);
  QPointer<PdvAuxCadastroPageState> _auxPageState;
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
  // The multi-till mirror while it is open over the workspace, else null.
  QWidget* sharedSalesPage() const { return _sharedSales; }

  // The profile, password and picture dialogs (also reached from the profile button).
  void profileDialog();
  void passwordDialog();
  void chooseAvatar(std::function<void()> then = {});

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Tab from the top bar or the sidebar into the page lands on the page's first stop
  // (Shift+Tab on its last), whatever order the page's widgets were made in.
  bool focusNextPrevChild(bool next) override;

 private:
  void build();
  QWidget* buildTopBar();
  void showTab();
  void showMessage();
  void showBatch();
  void showProfile();
  void fitToWindow();
  // Shows the multi-till mirror over the whole workspace; its back navigation closes it.
  void showSharedSales(int tab);

  AppWorkspaceState* _state;
  QPointer<QWidget> _sharedSales;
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
