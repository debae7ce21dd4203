/*
 * Builds the signed-in workspace. AppWorkspaceState holds the operator, permissions, current tab,
 * message and the long-lived parts: the sale tab, register pages, updates, and the backup and
 * search-index jobs. AppWorkspace is the widget that draws the top bar, sidebar and current page
 * from that state. Navigation goes through goMenu, which checks the tab's access code and the cart
 * guard before switchTab emits tabChanged; the widget answers by deleting the old page and asking
 * tabContent for a new one. Permissions load off the UI thread after open(), and a theme change
 * rebuilds the whole frame while the state stays.
 */
#include "app/shell/app_workspace.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/background_job.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/pdv_erp_production_page.h"
#include "app/erp/pdv_whatsapp_connection_page.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/finance/pdv_financeiro_erp_page.h"
#include "app/fiscal_settings/fiscal_settings_page.h"
#include "app/history/pdv_closed_cash_list.h"
#include "app/history/pdv_history_page.h"
#include "app/history/pdv_overview.h"
#include "app/history/pdv_reports_page.h"
#include "app/history/pdv_shared_sales_page.h"
#include "app/history/receipts_page.h"
#include "app/history/pdv_sale_cancel_prompt.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/history/sorvane_sales_history_panel.h"
#include "app/nfce/fiscal_review_page.h"
#include "app/nfe55/pdv_nfe55_documents_page.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/pdv_erp_orders_page.h"
#include "app/registers/pdv_cadastros_pages.h"
#include "app/registers/pdv_etiquetas_page.h"
#include "app/registers/pdv_person_fiscal_form.h"
#include "app/registers/pdv_product_form.h"
#include "app/registers/pdv_clients_page.h"
#include "app/registers/pdv_products_page.h"
#include "app/registers/pdv_register_lists.h"
#include "app/registers/pdv_register_pages.h"
#include "app/registers/pdv_sellers_page.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/sale/pdv_cash_page.h"
#include "app/nfce/pdv_batch_background_controller.h"
#include "app/platform/app_services.h"
#include "app/shell/app_entry_points.h"
#include "app/shell/authorities_page.h"
#include "app/shell/pdv_company_window_launcher.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_focus_return.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/shell/pdv_operator_avatar.h"
#include "app/ui/pdv_page_routines.h"
#include "app/shell/pdv_backup_tools_panel.h"
#include "app/shell/pdv_update_check.h"
#include "app/shell/pdv_updates_page.h"
#include "app/shell/pdv_sidebar.h"
#include "app/ui/pdv_icons.h"
#include "app/shell/pdv_workspace_tabs.h"
#include "app/shell/setup_screen.h"
#include "app/shell/sorvane_partner_banner.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_export.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sale_search_index.h"
#include "app/common/json_fields.h"
#include "app/store/backup_store.h"
#include "app/store/operator_store.h"

namespace velmora::shell {

using namespace ui;

// The version text is the VELMORA_VERSION macro, fixed when the program is built.
QString pdvInstalledVersion() { return QStringLiteral(VELMORA_VERSION); }

namespace {

const QString kNoAccessToOpen = QStringLiteral("Você não tem autoridade para acessar este módulo.");
const QString kNoAccessToView = QStringLiteral("Sem autoridade para consultar este módulo.");

QString str(const Json& row, const char* key) { return QString::fromStdString(jsonFieldString(row, key)); }

// A label that cuts its one line with an ellipsis when room is short; the tooltip keeps
// the whole text.
class ElidedLabel : public QLabel {
 public:
  // `stretch`: takes the free width (the title); otherwise as wide as its text until
  // room is short (the signed-in name).
  explicit ElidedLabel(const QString& text, bool stretch = false) : QLabel(text) {
    // Ignored lets the layout shrink the title below its text width. Preferred keeps the name at
    // its text width until space runs out.
    setSizePolicy(stretch ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // A minimum width of 24 lets the layout squeeze the label almost to nothing, where QLabel's own
  // hint would keep the whole text.
  QSize minimumSizeHint() const override { return {24, QLabel::minimumSizeHint().height()}; }
  // The text as drawn now.
  QString shown() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }
  // The preferred width is the full text's advance plus two pixels, so at that width nothing is
  // cut.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 2, QLabel::sizeHint().height()}; }

 protected:
  // QLabel's own painting is replaced, so the text is always drawn through shown() and cut to the
  // current width.
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.setPen(palette().color(QPalette::WindowText));
    g.setFont(font());
    g.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown());
  }
};

// The operator's picture in a circle of `radius`: the file at `path` when it exists,
// a person icon when no path is stored, an empty circle when the file is missing.
QPixmap avatarPicture(const std::optional<std::string>& path, int radius, int iconSize) {
  const PdvPalette p = pdvColors();
  const int d = radius * 2;
  // It is drawn at twice the size with device pixel ratio 2, so a radius of 15 gives a 60x60
  // pixmap that shows as 30x30.
  QPixmap pm(QSize(d, d) * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(QRectF(0, 0, d, d));
  // Alpha 40 tints the circle with the brand colour as the avatar's background.
  g.fillPath(circle, QColor(p.brand.red(), p.brand.green(), p.brand.blue(), 40));
  if (!path) {
    const QPixmap icon = pdvIcon(PdvIconKind::Person, p.brand, iconSize).pixmap(iconSize);
    g.drawPixmap(QPointF((d - iconSize) / 2.0, (d - iconSize) / 2.0), icon);
  } else if (QFileInfo::exists(QString::fromStdString(*path))) {
    QPixmap picture(QString::fromStdString(*path));
    if (!picture.isNull()) {
      g.setClipPath(circle);
      // The picture is scaled to cover the doubled circle and is clipped to it, so a non-square
      // photo loses its edges, not its proportions.
      g.drawPixmap(QRectF(0, 0, d, d),
                   picture.scaled(QSize(d, d) * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation), QRectF());
    }
  }
  return pm;
}

QPushButton* iconButton(const QIcon& icon, const QString& tooltip, const char* name) {
  auto* b = new QPushButton;
  b->setObjectName(name);
  b->setIcon(icon);
  b->setIconSize(QSize(22, 22));
  b->setToolTip(tooltip);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // The fixed 40x40 keeps every icon button in the top bar square and the same size.
  b->setFixedSize(40, 40);
  setPdvRole(b, "text");
  return b;
}

QPushButton* dialogButton(const QString& text, const char* role) {
  auto* b = new QPushButton(text);
  setPdvRole(b, role);
  // autoDefault lets Enter press whichever of these buttons holds the focus in the dialog.
  b->setAutoDefault(true);
  return b;
}

PdvDialogFrame workspaceDialog(QWidget* owner, const QString& title, int width, int spacing) {
  return pdvDialogFrame(owner, pdvFixedWidth({.title = title, .spacing = spacing, .wrapTitle = false}, width));
}

void centreAdjustedOver(QDialog* dialog, QWidget* owner) {
  // adjustSize runs first, so the width and height used for centring are the laid-out size.
  dialog->adjustSize();
  QWidget* window = owner->window();
  // The dialog is centred over the owner's top-level window, not over the owner widget itself.
  dialog->move(window->mapToGlobal(window->rect().center()) - QPoint(dialog->width() / 2, dialog->height() / 2));
}

}  // namespace

// ---- state ---------------------------------------------------------------------------

PdvRegisterEntryPoints AppWorkspaceState::appRegisterEntryPoints(AppServices& services) {
  // The registers' own dialogs and the client save.
  PdvRegisterEntryPoints points;
  points.productForm = [&services](QWidget* parent, const std::optional<Json>& product, const std::vector<Json>& brands,
                                   const std::vector<Json>& categories, const std::vector<Json>& suppliers,
                                   PdvRegisterEntryPoints::ProductFormDone done) {
    // The form receives the brand, category and supplier lists the page has already loaded,
    // together with its done callback.
    PdvProductForm::open(parent, services, product, brands, categories, suppliers, std::move(done));
  };
  points.labelsPage = [&services](QWidget* parent, const std::vector<Json>& products) {
    PdvEtiquetasPage::open(parent, products, services.printPorts());
  };
  // The person form consults the public CNPJ and CEP services at the addresses set in
  // the preferences.
  points.personForm = [&services](QWidget* parent, const std::string& title, const Json& initial,
                                  PdvRegisterEntryPoints::PersonFormOptions options,
                                  PdvRegisterEntryPoints::PersonFormDone done) {
    PdvPersonFiscalForm::show(parent, PdvPersonFormLookups::publicServices(services.http(), services.preferences()),
                              title, initial, options, std::move(done));
  };
  // The client page runs this off the UI thread and shows a refusal's text.
  points.saveClientComplete = [&services](const Json& values, const std::string& operatorId,
                                          const std::optional<std::string>& clientId, bool active) {
    PdvClientFiscalData::saveComplete(services.store(), values, operatorId, {.clientId = clientId, .active = active});
  };
  return points;
}

AppWorkspaceState::AppWorkspaceState(AppServices& services, Json op, std::function<void()> signOut, QObject* parent)
    : ui::PdvPageContext(parent), _services(services), _operator(std::move(op)), _signOut(std::move(signOut)) {
  PdvUpdateFlowSettings updateSettings;
  updateSettings.channel = services.updateChannel();
  // The update flow is a child of the state and gets its channel from services; the widget sets
  // its dialog owner later.
  _updates = new PdvWorkspaceUpdates(services, std::move(updateSettings), this);
  // The product pages open the registers' own product form and shelf-label page.
  _registers = new PdvRegisterPages(*this, services.store(), services.preferences(), *this, this);
  _registers->setEntryPoints(appRegisterEntryPoints(services));
  // A register page starts afresh whenever the tab changes (to it, or to another one).
  connect(this, &AppWorkspaceState::tabChanged, this, [this] {
    // deleteLater is used rather than delete, because the page drawn from this state may still be
    // alive until the event loop runs.
    if (_auxPageState) _auxPageState->deleteLater();
    _auxPageState = nullptr;
  });
  // The sale tab switches tabs past the cart guard, opens the client list to pick the
  // sale's client on the first page of every client, and opens the quotes' own page and
  // dialogs.
  sale_ui::PdvSaleTab::Frame frame;
  frame.switchTab = [this](int tab) { switchTab(tab); };
  // Tab 2 is the clients page; the pick is started before the switch, because switchTab ends it
  // for any other tab.
  frame.pickClient = [this] {
    _registers->lists().startClientPick();
    switchTab(2);
  };
  // isAdmin is read once here, from the operator's role, and the sale tab keeps that value.
  frame.isAdmin = isAdmin();
  frame.entryPoints = appSaleEntryPoints(services);
  // The session is created before the sale tab, which is handed a reference to it.
  _saleSession = std::make_unique<PdvSaleSession>();
  _sale = new sale_ui::PdvSaleTab(*this, services, *_saleSession, std::move(frame), this);
  // The batch holder speaks on the publisher's thread; the news is handed to the UI
  // thread and dropped when the state went away meanwhile.
  QPointer<AppWorkspaceState> self(this);
  // The callback is queued on qApp, which outlives this state, so the queued lambda can run after
  // the state is gone; that is why it tests self before emitting.
  _batchSubscription = _services.batchStatus().subscribe([self] {
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) Q_EMIT self->batchChanged();
        },
        Qt::QueuedConnection);
  });
}

AppWorkspaceState::~AppWorkspaceState() {
  // Unsubscribing first stops the status holder from calling this subscription during the teardown
  // below.
  _services.batchStatus().unsubscribe(_batchSubscription);
  // The sale tab goes before the session it works on.
  delete _sale;
  _sale = nullptr;
  // Waits for a backup pass still running, which reports to this object.
  delete _backupJob;
  _backupJob = nullptr;
  // Waits for a fill step still running, which uses the filler.
  delete _searchIndexJob;
  _searchIndexJob = nullptr;
  // The filler is released only after its job is deleted, since the job's lambda holds a raw
  // pointer to it.
  _searchIndexFiller.reset();
}

std::string AppWorkspaceState::operatorId() const {
  auto it = _operator.find("id");
  if (it == _operator.end()) return {};
  // A non-string id is turned into its JSON text, so 42 gives "42"; a missing id gives an empty
  // string.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing role reads as empty, and so as not admin.
bool AppWorkspaceState::isAdmin() const { return _operator.value("role", std::string()) == "admin"; }

bool AppWorkspaceState::can(const std::string& code) const {
  auto it = _permissions.find(code);
  // Only a boolean true grants. A missing code, the string "true" or the number 1 all refuse, and
  // so does every code before permissions have loaded.
  return it != _permissions.end() && it->is_boolean() && it->get<bool>();
}

bool AppWorkspaceState::mayOpen(int tab) const {
  const auto code = accessForTab(tab);
  // A tab with no access code is open to everyone.
  return !code || can(*code);
}

void AppWorkspaceState::setAvatarPath(std::optional<std::string> path) {
  _avatarPath = std::move(path);
  Q_EMIT avatarChanged();
}

void AppWorkspaceState::goMenu(int tab) {
  if (!mayOpen(tab)) {
    setMessage(kNoAccessToOpen);
    return;
  }
  // Leaving the sale tab with items needs the right to leave a cart (or an
  // administrator's approval); the cart stays either way.
  if (!_saleSession->cart().empty() && _tab == 4 && tab != 4) {
    QPointer<AppWorkspaceState> self(this);
    // Approval may arrive after the state is gone, hence the self check; a refusal leaves the tab
    // as it was.
    _sale->approveRestrictedAction("sales.leave_with_cart", "sale.abandon", [self, tab](bool approved) {
      if (self && approved) self->switchTab(tab);
    });
    return;
  }
  switchTab(tab);
}

void AppWorkspaceState::switchTab(int tab) {
  // Picking a client for the sale ends with any other tab.
  if (tab != 2) _registers->lists().endClientPick();
  _tab = tab;
  // The message is cleared on every tab change, so a warning never carries over to another page.
  setMessage({});
  Q_EMIT tabChanged(_tab);
}

void AppWorkspaceState::backToSale() {
  // Leaving tab 2 ends picking.
  switchTab(4);
}

bool AppWorkspaceState::shown() const { return _dialogOwner && _dialogOwner->isVisible(); }

void AppWorkspaceState::onPickClient() { _sale->pickClient(); }

void AppWorkspaceState::setSaleClient(std::optional<std::string> id, const QString& name) {
  // The pick ends before the client reaches the sale, even though no tab switch happens here.
  _registers->lists().endClientPick();
  _sale->setClient(std::move(id), name);
}

// Unlike goMenu, this skips the cart guard and the client-pick ending, and it shows its own
// refusal text.
void AppWorkspaceState::openFromOverview(int tab) {
  if (!mayOpen(tab)) {
    setMessage(QStringLiteral("Sem autoridade para acessar este módulo."));
    return;
  }
  _tab = tab;
  setMessage({});
  Q_EMIT tabChanged(_tab);
}

void AppWorkspaceState::open() {
  _sale->refreshSellers();
  // open() may run more than once. The backup job is built only the first time, but it is started
  // on every call.
  if (!_backupJob) {
    auto& store = _services.store();
    auto& preferences = _services.preferences();
    // The lambda runs on the job's thread and captures store and preferences by reference;
    // services, which owns both, outlives this state.
    _backupJob = new BackgroundJob(std::chrono::seconds(kPdvBackupIntervalSeconds), [this, &store, &preferences] {
      // A store in memory (tests, demonstrations) has no file to copy.
      if (store.isInMemory()) return;
      try {
        BackupStore(store).backupLocalData();
        PdvBackupExport::automaticCopyIfConfigured(store, preferences);
      } catch (...) {
        const QString text = QStringLiteral("Atenção: backup local não realizado: ") +
                             QString::fromStdString(errorText(std::current_exception()));
        // Delivered on the UI thread; dropped when the state is gone by then (the
        // state waits for this pass before it goes).
        QMetaObject::invokeMethod(
            this, [this, text] { setMessage(text); }, Qt::QueuedConnection);
      }
    });
  }
  // One pass is asked for at open, in addition to the periodic passes started next.
  makeBackup();
  _backupJob->start();
  // A store in memory (tests, demonstrations) starts empty: its searches read the sales.
  if (!_searchIndexJob && !_services.store().isInMemory()) {
    _searchIndexFiller = std::make_unique<sale_search::Filler>(_services.store(), _services.clock());
    _searchIndexJob = new BackgroundJob(sale_search::Filler::kTurn, [this, filler = _searchIndexFiller.get()] {
      // Once the index is whole it keeps running: it brings in the sales after their commit.
      try {
        filler->tick();
      } catch (...) {
        // The searches keep reading the sales (or catch up themselves); the job tries
        // again after a pause.
        reportUnhandledBackgroundFailure("Índice de busca de vendas: " + errorText(std::current_exception()));
      }
    });
  }
  // The job starts whenever it exists, so an open() after close() starts it again.
  if (_searchIndexJob) _searchIndexJob->start();
  // Until the permissions arrive, can() refuses any code, so tools that depend on them stay
  // hidden.
  reloadPermissions();
  // The stored column choices of the product and client lists.
  _registers->lists().restoreColumns();
  _sale->restoreDocumentPreference();
  loadAvatar();
  // The daily update check, silent, once the first frame is drawn.
  QTimer::singleShot(0, this, [this] { _updates->check(true); });
}

void AppWorkspaceState::makeBackup() {
  // Nothing happens before open() has built the job.
  if (_backupJob) _backupJob->runOnce();
}

void AppWorkspaceState::close() {
  // The jobs are stopped but not deleted, so a later open() can start them again.
  if (_backupJob) _backupJob->stop();
  if (_searchIndexJob) _searchIndexJob->stop();
}

void AppWorkspaceState::reloadPermissions() {
  // The operator id is read now and captured by value; the store is captured by reference from
  // services.
  runInBackground(
      this, [&store = _services.store(), id = operatorId()] { return OperatorStore(store).permissionsFor(id); },
      [this](Json map) {
        // The whole map is replaced. permissionsChanged makes the widget refresh the sidebar and
        // rebuild the page.
        _permissions = std::move(map);
        _permissionsLoaded = true;
        Q_EMIT permissionsChanged();
      },
      [this](const std::string& error) {
        // On failure the previous permissions stay in place and only a message shows.
        setMessage(QStringLiteral("Autoridades: ") + QString::fromStdString(error));
      });
}

void AppWorkspaceState::loadAvatar() {
  // A failed load is ignored, and the avatar path stays as it was.
  runInBackground(
      this, [&prefs = _services.preferences(), id = operatorId()] { return loadPdvAvatar(prefs, id); },
      [this](std::optional<std::string> path) { setAvatarPath(std::move(path)); }, [](const std::string&) {});
}

void AppWorkspaceState::logoutSafely() {
  // close() stops the background jobs before the sign-out callback runs.
  auto signOut = [this] {
    close();
    if (_signOut) _signOut();
  };
  if (_saleSession->cart().empty()) {
    signOut();
    return;
  }
  // With items: the approval, the confirmation, then the discard record.
  QPointer<AppWorkspaceState> self(this);
  _sale->approveRestrictedAction("sales.leave_with_cart", "sale.abandon", [self, signOut](bool approved) {
    if (!self || !approved) return;
    // The cart is checked again after approval: it may have emptied meanwhile, and then neither
    // the confirmation nor the record is needed.
    if (self->_saleSession->cart().empty()) {
      signOut();
      return;
    }
    pdvAskDestructive(self->dialogOwner(), QStringLiteral("Sair com venda em andamento?"),
                      QStringLiteral("O carrinho será abandonado ao sair."),
                      {QStringLiteral("Continuar venda"), QStringLiteral("Sair")}, [self, signOut](int answer) {
                        // Answer 1 is "Sair", the second button; any other answer keeps the sale.
                        if (!self || answer != 1) return;
                        // Sign-out happens only once the abandonment is recorded, so a failed
                        // record keeps the operator signed in.
                        self->_sale->recordAbandonmentOfCart([self, signOut](bool recorded) {
                          if (self && recorded) signOut();
                        });
                      });
  });
}

QWidget* AppWorkspaceState::tabContent(int tab) {
  // One slot per tab: each subsystem puts its page in its own case.
  switch (tab) {
    case 0:
      return overview();
    case 1:
      return _registers->products().page();
    case 2:
      return _registers->clients().page();
    case 3: {
      // The cash page lends the history area's sales panel (this operator's sales of the
      // open cash) and its products-sold report.
      sale_ui::PdvCashPageParts parts;
      // Each part is a factory, so the cash page decides when to build it; the history options,
      // can("fiscal.emit") included, are read only when the panel asks for them.
      parts.salesPanel = [this] {
        return sorvaneSalesHistoryPlace(*this, _services, [this] {
          // isAdmin is forced to false here, so an administrator also sees only their own sales.
          return SorvaneSalesHistoryOptions{
              .operatorId = operatorId(),
              .isAdmin = false,
              .canEmit = can("fiscal.emit"),
              .openCashOnly = true,
              .onCancelSale = [this](const Json& row) { askSaleCancellation(*this, _services, row); },
              .choosePayment = appHistoryEntryPoints(_services).fiscalPaymentChoice};
        });
      };
      parts.productsSoldJob = [&store = _services.store()](PdvPrintPort& port, const std::string& cashId) {
        return SorvaneProductReportService(store).cashJob(port, cashId);
      };
      // The closed sessions (an administrator corrects them; the counter then reloads the
      // page) and the item-removal audit.
      parts.closedCashList = [this] {
        // The operator's own id is passed only for an administrator; everyone else gets nullopt.
        return new ClosedCashList(*this, _services,
                                  isAdmin() ? std::optional<std::string>(operatorId()) : std::nullopt,
                                  [this] { raiseRefresh(); });
      };
      parts.itemRemovalReport = [this] { return new PdvItemRemovalReport(*this, _services); };
      // The link is set only with multicaixa on; otherwise the part stays empty.
      if (_services.integrationModes().multicaixa()) parts.openMulticaixa = [this] { openSharedSales(1); };
      return new sale_ui::PdvCashPage(*this, _services.store(), _services.integrationModes(), _services.printPorts(),
                                      std::move(parts));
    }
    case 4:
      return _sale->page();
    case 5:
      // With multicaixa on, the link opens the shared sales overlay at its first tab; otherwise an
      // empty function is passed.
      return new PdvHistoryPage(*this, _services, appHistoryEntryPoints(_services), isAdmin(),
                                _services.integrationModes().multicaixa() ? std::function<void()>([this] {
                                  openSharedSales(0);
                                })
                                                                          : std::function<void()>());
    case 6: {
      // The controller outlives the page: a run started here goes on when the tab is left.
      auto& batch = _services.batchController();
      // The controller is captured by reference. It belongs to services, so the controls stay
      // valid after the page goes.
      FiscalReviewBatchControls controls{[&batch](const std::string& op) { batch.start(op); },
                                         [&batch] { batch.stopAfterCurrent(); }};
      // The two permissions are read when the page is built; a later change rebuilds the page
      // through permissionsChanged.
      return new FiscalReviewPage(_services, operatorId(), can("fiscal.retry"), can("fiscal.emit"),
                                  std::move(controls));
    }
    case 7:
      return new ReceiptsPage(*this, _services,
                              receiptsPageOptions(operatorId(), [this](const std::string& code) { return can(code); }));
    case 9: {
      auto* page = new QWidget;
      page->setObjectName("pdvStaffTab");
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(18);
      auto divider = [] {
        auto* line = new QFrame;
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background:%1;").arg(pdvColors().border.name()));
        return line;
      };
      column->addWidget(operatorPage());
      column->addWidget(divider());
      // A seller change reloads the seller rule and the sellers the sale screen offers.
      column->addWidget(new PdvSellersPage(*this, _services.store(), [this] {
        _sale->refreshSellers();
        raiseRefresh();
      }));
      column->addWidget(divider());
      // An operator created above shows in the authorities' list at once.
      auto* authorities = new AuthoritiesPage(_services, operatorId());
      // The connection is tied to the authorities widget, so it ends when the page is deleted.
      connect(this, &PdvPageContext::refreshChanged, authorities, [authorities] { authorities->reload(); });
      column->addWidget(authorities);
      return page;
    }
    case 10: {
      auto* page = new QWidget;
      page->setObjectName("pdvTabPage_10");
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(18);
      column->addWidget(new PdvReports(*this, _services));
      column->addWidget(new PdvSellerCommissionReport(*this, _services.store()));
      column->addStretch(1);
      return page;
    }
    case 11:
      return new velmora::FiscalSettingsPage(_services, operatorId());
    case 12: {
      auto* page = new QWidget;
      page->setObjectName("pdvUpdatesTab");
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(18);
      PdvUpdatesPageParams params;
      params.installedVersion = pdvInstalledVersion();
      // configured is copied now, while running is asked through a function, so the buttons
      // reflect it whenever they update.
      params.configured = _updates->configured();
      params.check = [this](std::function<void()> done) { _updates->check(false, std::move(done)); };
      params.updateRunning = [this] { return _updates->running(); };
      auto* updatesPage = new PdvUpdatesPage(_services, std::move(params));
      // runningChanged from the long-lived updates object refreshes the page's buttons, and the
      // connection ends with the page.
      connect(_updates, &PdvWorkspaceUpdates::runningChanged, updatesPage,
              [updatesPage] { updatesPage->updateButtons(); });
      column->addWidget(updatesPage);
      column->addWidget(new PdvBackupToolsPanel(_services, isAdmin()));
      return page;
    }
    case 13: {
      // The ERP page sits below finance and quotes: their screens and downloads are lent.
      PdvErpPageLinks links;
      links.openCnab = [this](QWidget* owner) {
        showPdvErpScreen(owner, QStringLiteral("Boletos e CNAB — ERP"), new PdvCnabPage(_services, operatorId()));
      };
      links.openFinance = [this](QWidget* owner) {
        showPdvErpScreen(owner, QStringLiteral("Financeiro integrado ao ERP"),
                         new PdvFinanceiroErpPage(_services, operatorId(), isAdmin(), PdvFinanceSection::payable,
                                                  appFinanceEntryPoints(_services)));
      };
      // These capture nothing; they work on the bridge the ERP page passes in.
      links.synchronizeQuotes = [](ErpBridgeProduction& erp) { return ErpQuoteRoutes(erp).synchronizeOnlineQuotes(); };
      links.synchronizeOrders = [](ErpBridgeProduction& erp) {
        return ErpQuoteRoutes(erp).synchronizeOfficialOrders();
      };
      return new PdvErpProductionPage(*this, _services, isAdmin(), std::move(links));
    }
    case 14:
      // The home's tiles navigate through goMenu, so the access check and the cart guard apply to
      // them.
      return new PdvCadastrosHome([this](int to) { goMenu(to); }, [this](int to) { return mayOpen(to); });
    case 15:
    case 16:
    case 17:
    case 18:
      // Tabs 15 to 18 map to the four auxiliary register kinds inside auxCadastroPage.
      return auxCadastroPage(tab);
    case 19:
    case 22:
    case 23:
    case 24: {
      // The ERP's finance, one section per tab; each visit starts a fresh page.
      const PdvFinanceSection section = tab == 19   ? PdvFinanceSection::payable
                                        : tab == 22 ? PdvFinanceSection::receivable
                                        : tab == 23 ? PdvFinanceSection::banks
                                                    : PdvFinanceSection::boletos;
      // All four tabs share one page class and differ only in section: 19 payable, 22 receivable,
      // 23 banks, 24 boletos.
      return new PdvFinanceiroErpPage(_services, operatorId(), isAdmin(), section, appFinanceEntryPoints(_services));
    }
    case 20:
      return new velmora::PdvWhatsappConnectionPage(_services, isAdmin());
    case 21:
      return new velmora::PdvErpOrdersPage(_services);
    case 25:
      return new PdvNfe55DocumentsPage(*this, _services, appNfe55EntryPoints(_services), operatorId(),
                                       can("fiscal.cancel"));
    // Tabs without a case, tab 8 among them, get a placeholder that shows only the tab's title.
    default: {
      auto* page = new QWidget;
      page->setObjectName(QStringLiteral("pdvTabPage_%1").arg(tab));
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      column->addWidget(heading(QString::fromStdString(pdvTabTitle(tab))));
      column->addStretch(1);
      return page;
    }
  }
}

QWidget* AppWorkspaceState::auxCadastroPage(int tab) {
  static const char* const kinds[] = {"suppliers", "carriers", "brands", "categories"};
  // tab must lie from 15 to 18: 15 suppliers, 16 carriers, 17 brands, 18 categories.
  const std::string kind = kinds[tab - 15];
  // A rebuild on the same tab (permissions, entry points, theme) keeps the read and the
  // filters; each kind has a state of its own.
  if (!_auxPageState || _auxPageState->kind() != kind) {
    // A state of another kind is replaced and deleted later, because the page built on it may
    // still be alive.
    if (_auxPageState) _auxPageState->deleteLater();
    _auxPageState = new PdvAuxCadastroPageState(_services.store(), kind, this);
  }
  return new PdvAuxCadastroPage(*this, *_auxPageState, operatorId(), can("settings.manage"),
                                _registers->entryPoints().personForm);
}

QWidget* AppWorkspaceState::overview() {
  return new PdvOverview(*this, _services, [this](int tab) { openFromOverview(tab); });
}

void AppWorkspaceState::openSharedSales(int tab) {
  // This emits only when multicaixa is on; the widget answers by covering itself with the shared
  // sales page.
  if (_services.integrationModes().multicaixa()) Q_EMIT sharedSalesRequested(tab);
}

// ---- widgets -------------------------------------------------------------------------

AppWorkspace::AppWorkspace(AppServices& services, Json op, std::function<void()> signOut, QWidget* parent)
    : QWidget(parent),
      _state(new AppWorkspaceState(services, std::move(op), std::move(signOut), this)),
      _layout(new QVBoxLayout(this)) {
  setObjectName("appWorkspace");
  // StrongFocus lets the workspace itself hold the keyboard, which keeps the
  // WidgetWithChildrenShortcut keys below active.
  setFocusPolicy(Qt::StrongFocus);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  // The frame's only keys; each passes through goMenu.
  const std::vector<std::pair<int, int>> keys{{Qt::Key_1, 0},  {Qt::Key_2, 1},  {Qt::Key_3, 2},  {Qt::Key_4, 3},
                                              {Qt::Key_5, 4},  {Qt::Key_6, 5},  {Qt::Key_7, 6},  {Qt::Key_8, 7},
                                              {Qt::Key_R, 10}, {Qt::Key_0, 11}, {Qt::Key_U, 12}, {Qt::Key_I, 13},
                                              {Qt::Key_C, 14}};
  for (const auto& [key, tab] : keys) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(key)), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // tab = tab copies the structured binding, which a lambda cannot capture by name before C++20.
    connect(shortcut, &QShortcut::activated, this, [this, tab = tab] { _state->goMenu(tab); });
  }
  connect(_state, &AppWorkspaceState::tabChanged, this, [this] { showTab(); });
  // New permissions can change which tabs open, so the sidebar refreshes and the current page is
  // rebuilt, or replaced by a refusal if access was lost.
  connect(_state, &AppWorkspaceState::permissionsChanged, this, [this] {
    if (_sidebar) _sidebar->refresh();
    showTab();
  });
  connect(_state, &AppWorkspaceState::messageChanged, this, [this] { showMessage(); });
  connect(_state, &AppWorkspaceState::batchChanged, this, [this] { showBatch(); });
  connect(_state, &AppWorkspaceState::avatarChanged, this, [this] { showProfile(); });
  connect(_state, &AppWorkspaceState::sharedSalesRequested, this, [this](int tab) { showSharedSales(tab); });
  connect(&_state->registers(), &PdvRegisterPages::entryPointsChanged, this, [this] { showTab(); });
  // A theme change draws every element anew; the state stays.
  connect(&PdvThemeChoice::instance(), &PdvThemeChoice::changed, this, [this] { build(); });
  build();
  // Both dialog owners are set after the first build and before open(), whose silent update check
  // may need one.
  _state->updates().setDialogOwner(this);
  _state->setDialogOwner(this);
  _state->open();
}

// Only the jobs are stopped here; the state is a child of this widget and goes with it.
AppWorkspace::~AppWorkspace() { _state->close(); }

void AppWorkspace::build() {
  setPdvActiveLight(pdvLightTheme());
  // The sidebar's scroll position is saved before the sidebar is replaced, and set on the new one
  // below.
  if (_sidebar) _sidebarScroll = _sidebar->scrollPosition();
  QWidget* old = _frame;
  // Whether the focus sat in the old frame decides, at the end, whether the workspace takes the
  // focus back.
  const bool hadFocus = old && old->isAncestorOf(QApplication::focusWidget());
  _frame = new QWidget;
  _frame->setObjectName("pdvWorkspaceFrame");
  auto* column = new QVBoxLayout(_frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTopBar());
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _sidebar = new PdvSidebar(
      _state->tab(), [this](int tab) { _state->goMenu(tab); }, [this](int tab) { return _state->mayOpen(tab); },
      pdvInstalledVersion());
  row->addWidget(_sidebar);
  auto* line = new QFrame;
  line->setFixedWidth(1);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(pdvColors().border.name()));
  row->addWidget(line);
  auto* area = new QWidget;
  area->setObjectName("pdvContentArea");
  _contentLayout = new QVBoxLayout(area);
  _contentLayout->setContentsMargins(0, 0, 0, 0);
  // The old page belongs to the old frame; clearing _content keeps showTab from removing it from
  // the new layout.
  _content = nullptr;
  row->addWidget(area, 1);
  column->addLayout(row, 1);
  _layout->addWidget(_frame);
  if (old) {
    // The old frame may hold the sender of what got here (the theme switch).
    _layout->removeWidget(old);
    // It is hidden now so it stops drawing, and deleted later for the reason above.
    old->hide();
    old->deleteLater();
  }
  // The sidebar's compact mode and the name's width follow the window at once, not only on the
  // next resize.
  fitToWindow();
  _sidebar->setScrollPosition(_sidebarScroll);
  showTab();
  showBatch();
  showProfile();
  // The workspace takes the focus on the first build, or when the old frame had it, but only if
  // the new page has no focus scope, which showTab has already entered.
  if ((hadFocus || !old) && !_scope) setFocus();
}

QWidget* AppWorkspace::buildTopBar() {
  const PdvPalette p = pdvColors();
  auto* bar = new QFrame;
  bar->setObjectName("pdvTopBar");
  setPdvRole(bar, "bar");
  bar->setFixedHeight(72);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(18, 0, 14, 0);
  row->setSpacing(6);
  row->addWidget(new PdvBrand(43));
  row->addSpacing(28);
  // The title takes stretch factor 1, so it absorbs spare width and is the first to elide when the
  // bar runs short.
  _title = new ElidedLabel(QString(), true);
  _title->setObjectName("pdvTabTitle");
  _title->setFont(pdvFont(17, 500));
  _title->setStyleSheet(QStringLiteral("color:%1;").arg(p.mutedText.name()));
  row->addWidget(_title, 1);

  // 1. The company-window button's place.
  _launcherSlot = new QWidget;
  _launcherSlot->setObjectName("pdvLauncherSlot");
  auto* launcherRow = new QHBoxLayout(_launcherSlot);
  launcherRow->setContentsMargins(0, 0, 0, 0);
  auto* launcher = new PdvCompanyWindowLauncher(_state->services().hostProgram());
  launcher->setToolTip(QStringLiteral("Perfil: ") + QString::fromStdString(PdvCompanyProfile::label()));
  launcherRow->addWidget(launcher);
  row->addWidget(_launcherSlot);
  // 2. The tab's own tools (tabs 4 and 11): the removal reason switch, the banner.
  _gearButton = new QToolButton;
  _gearButton->setObjectName("pdvRemovalReasonButton");
  _gearButton->setIcon(pdvFrameIcon(PdvFrameIcon::Gear, p.text, 22));
  _gearButton->setIconSize(QSize(22, 22));
  _gearButton->setToolTip(QStringLiteral("Configurar justificativa de retirada de itens"));
  _gearButton->setAccessibleName(_gearButton->toolTip());
  _gearButton->setAutoRaise(true);
  _gearButton->setFixedSize(40, 40);
  // The button stays hidden until showTab reveals it on tabs 4 and 11 for operators with
  // settings.manage.
  _gearButton->hide();
  connect(_gearButton, &QToolButton::clicked, this, [this] { _state->sale().configureRemovalReason(); });
  row->addWidget(_gearButton);
  _bannerButton = new QToolButton;
  _bannerButton->setObjectName("pdvPartnerBannerButton");
  _bannerButton->setIcon(pdvFrameIcon(PdvFrameIcon::Megaphone, p.text, 22));
  _bannerButton->setIconSize(QSize(22, 22));
  _bannerButton->setToolTip(QStringLiteral("Banner do parceiro - configurar"));
  _bannerButton->setAccessibleName(_bannerButton->toolTip());
  _bannerButton->setAutoRaise(true);
  _bannerButton->setFixedSize(40, 40);
  _bannerButton->hide();
  connect(_bannerButton, &QToolButton::clicked, this, [this] {
    // A QPointer guards the state, since the banner dialog's callback may come after the state is
    // gone.
    QPointer<AppWorkspaceState> state(_state);
    SorvanePartnerBanner::configure(this, _state->services(), _state->operatorId(), [state](bool saved) {
      if (saved && state) state->raiseRefresh();
    });
  });
  row->addWidget(_bannerButton);
  // 3. The shortcut menu.
  _shortcuts = new QToolButton;
  _shortcuts->setObjectName("pdvShortcutMenuButton");
  _shortcuts->setIcon(pdvIcon(PdvIconKind::Keyboard, p.text, 22));
  _shortcuts->setIconSize(QSize(22, 22));
  _shortcuts->setToolTip(QStringLiteral("Atalhos: clique para navegar"));
  _shortcuts->setPopupMode(QToolButton::InstantPopup);
  _shortcuts->setAutoRaise(true);
  _shortcuts->setFixedSize(40, 40);
  _shortcuts->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;}"));
  auto* menu = new QMenu(_shortcuts);
  menu->setObjectName("pdvShortcutMenu");
  menu->setStyleSheet(QStringLiteral("QMenu{background:%1;color:%2;border:1px solid %3;padding:6px;}"
                                     "QMenu::item{padding:6px 18px;border-radius:6px;}"
                                     "QMenu::item:selected{background:%4;}"
                                     "QMenu::item:disabled{color:%5;}")
                          .arg(p.field.name(), p.text.name(), p.border.name(), p.surface.name(), p.mutedText.name()));
  // The disabled first entry serves as the menu's heading and cannot be chosen.
  menu->addAction(QStringLiteral("ATALHOS DO MENU"))->setEnabled(false);
  for (const PdvShortcutMenuEntry& e : pdvShortcutMenu()) {
    const int tab = e.tab;
    // Each entry navigates through goMenu, like the Alt keys, so access and the cart guard apply.
    menu->addAction(QString::fromUtf8(e.text), this, [this, tab] { _state->goMenu(tab); });
  }
  _shortcuts->setMenu(menu);
  row->addWidget(_shortcuts);
  // 4. The profile.
  _profile = new QPushButton;
  _profile->setObjectName("pdvProfileButton");
  _profile->setToolTip(QStringLiteral("Meu perfil, foto e senha"));
  _profile->setIconSize(QSize(30, 30));
  _profile->setText(str(_state->operatorRow(), "name"));
  _profile->setCursor(Qt::PointingHandCursor);
  _profile->setFlat(true);
  setPdvRole(_profile, "text");
  connect(_profile, &QPushButton::clicked, this, [this] { profileDialog(); });
  row->addWidget(_profile);
  // 5. The theme switch.
  const bool light = pdvLightTheme();
  _theme =
      iconButton(pdvFrameIcon(light ? PdvFrameIcon::Moon : PdvFrameIcon::Sun, p.text, 22),
                 light ? QStringLiteral("Ativar modo escuro") : QStringLiteral("Ativar modo claro"), "pdvThemeButton");
  // An AppError from the theme change is shown in an error dialog; other exceptions are not caught
  // here.
  connect(_theme, &QPushButton::clicked, this, [this] {
    try {
      changePdvTheme(_state->services().preferences(), !pdvLightTheme());
    } catch (const AppError& e) {
      pdvError(this, QStringLiteral("Aparência"), QString::fromStdString(e.message()));
    }
  });
  row->addWidget(_theme);
  // 6. The NFC-e batch, while one runs.
  _batch = new QPushButton;
  _batch->setObjectName("pdvBatchButton");
  _batch->setIcon(pdvFrameIcon(PdvFrameIcon::Upload, p.brand, 18));
  _batch->setCursor(Qt::PointingHandCursor);
  setPdvRole(_batch, "text");
  // The batch button opens tab 6, the fiscal review page that starts and stops the run.
  connect(_batch, &QPushButton::clicked, this, [this] { _state->goMenu(6); });
  row->addWidget(_batch);
  // 7. Updates.
  _updates = iconButton(pdvFrameIcon(PdvFrameIcon::Download, p.brand, 22), QStringLiteral("Central de Atualizações"),
                        "pdvUpdatesButton");
  _updates->setStyleSheet(QStringLiteral("QPushButton{background:rgba(%1,%2,%3,28);border-radius:10px;}")
                              .arg(p.brand.red())
                              .arg(p.brand.green())
                              .arg(p.brand.blue()));
  connect(_updates, &QPushButton::clicked, this, [this] { _state->goMenu(12); });
  row->addWidget(_updates);
  // 8. Who is signed in.
  const Json& op = _state->operatorRow();
  const QString name = str(op, "name").trimmed();
  // The login is shown, falling back to the name and then to "Operador" when both are blank after
  // trimming.
  QString shown = str(op, "login").trimmed();
  if (shown.isEmpty()) shown = name;
  if (shown.isEmpty()) shown = QStringLiteral("Operador");
  auto* who = new QWidget;
  who->setObjectName("pdvSignedIn");
  auto* whoRow = new QHBoxLayout(who);
  whoRow->setContentsMargins(6, 0, 0, 0);
  whoRow->setSpacing(6);
  whoRow->addWidget(pdvIconLabel(PdvIconKind::Person, p.mutedText, 20));
  _operatorLabel = new ElidedLabel(QStringLiteral("Logado: ") + shown);
  _operatorLabel->setObjectName("pdvSignedInName");
  // When the name differs from the shown text, the tooltip reads "name (login)"; for example, the
  // name "Caixa 1" with the login "cx1" gives "Caixa 1 (cx1)".
  _operatorLabel->setToolTip(QStringLiteral("Usuario logado: ") +
                             (!name.isEmpty() && name != shown ? name + QStringLiteral(" (") + shown + ")" : shown));
  whoRow->addWidget(_operatorLabel);
  row->addWidget(who);
  // 9. Sign-out.
  _signOut = iconButton(pdvIcon(PdvIconKind::Logout, p.text, 22), QStringLiteral("Sair"), "pdvSignOutButton");
  // logoutSafely applies the cart guard before signing out.
  connect(_signOut, &QPushButton::clicked, this, [this] { _state->logoutSafely(); });
  row->addWidget(_signOut);
  return bar;
}

void AppWorkspace::showTab() {
  // This runs only once build() has made a frame; signals that arrive earlier are ignored.
  if (!_frame) return;
  const int tab = _state->tab();
  _title->setText(QString::fromStdString(pdvTabTitle(tab)));
  _title->update();
  _sidebar->setSelectedTab(tab);
  const PdvPalette p = pdvColors();
  // The old page is detached and deleted later, because showTab can run from a signal sent by a
  // widget inside it, such as a home tile calling goMenu.
  if (_content) {
    _contentLayout->removeWidget(_content);
    _content->hide();
    _content->deleteLater();
  }
  // The banner slot is cleared here, and only the sale layout sets it again.
  _bannerSlot = nullptr;
  const auto code = accessForTab(tab);
  // A tab with no access code is always allowed; otherwise the refusal label takes the page's
  // place while the title and sidebar still show the tab.
  const bool allowed = !code || _state->can(*code);
  // Both tools show only on tabs 4 and 11, and only with settings.manage, so they stay hidden
  // until permissions load.
  _bannerButton->setVisible((tab == 4 || tab == 11) && _state->can("settings.manage"));
  _gearButton->setVisible((tab == 4 || tab == 11) && _state->can("settings.manage"));
  auto refusal = [] {
    auto* text = new QLabel(kNoAccessToView);
    text->setObjectName("pdvNoAccess");
    text->setAlignment(Qt::AlignCenter);
    return text;
  };
  // Each layout builds a new message panel, so _messagePanel and _messageText always point into
  // the current page. The sale version uses a smaller font, adds a close button and drops the info
  // icon.
  auto messagePanel = [this, &p](bool saleLayout) {
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    if (!saleLayout) row->addWidget(pdvIconLabel(PdvIconKind::Info, p.brand, 20));
    _messageText = new QLabel;
    _messageText->setObjectName("pdvStatusMessage");
    _messageText->setWordWrap(true);
    _messageText->setTextFormat(Qt::PlainText);
    _messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (saleLayout) _messageText->setFont(pdvFont(11));
    row->addWidget(_messageText, 1);
    if (saleLayout) {
      auto* close = new QPushButton(QStringLiteral("×"));
      close->setObjectName("pdvStatusMessageClose");
      close->setToolTip(QStringLiteral("Fechar aviso"));
      close->setFlat(true);
      close->setFixedSize(26, 26);
      setPdvRole(close, "text");
      // Closing clears the state's message, and messageChanged then hides the panel.
      connect(close, &QPushButton::clicked, this, [this] { _state->setMessage({}); });
      row->addWidget(close);
    }
    _messagePanel = new PdvPanel(inner, saleLayout ? 8 : 15);
    _messagePanel->setObjectName("pdvStatusPanel");
    return _messagePanel;
  };

  // The scope is reset on every call. Tab 25 and the scrolled layout set their own, and the sale
  // tab leaves it null.
  _scope = nullptr;
  if (tab == 25) {
    _scope = new PdvFocusScope;
    auto* fill = new QVBoxLayout(_scope);
    // The margins of every other page: the search's focus ring is not cut at the sidebar.
    fill->setContentsMargins(19, 19, 19, 19);
    _page = allowed ? _state->tabContent(tab) : refusal();
    fill->addWidget(_page);
    _content = _scope;
    // Tab 25 has no message panel; both pointers are nulled so showMessage does nothing.
    _messagePanel = nullptr;
    _messageText = nullptr;
  } else if (tab == 4) {
    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(0);
    // The partner banner's place.
    _bannerSlot = new QWidget;
    _bannerSlot->setObjectName("pdvPartnerBannerSlot");
    auto* bannerRow = new QVBoxLayout(_bannerSlot);
    bannerRow->setContentsMargins(0, 0, 0, 0);
    // The banner starts at the current refresh counter and follows later raises through
    // refreshChanged.
    auto* banner = new SorvanePartnerBanner(_state->services(), _state->refreshCounter());
    connect(_state, &AppWorkspaceState::refreshChanged, banner, &SorvanePartnerBanner::setRefreshCounter);
    bannerRow->addWidget(banner);
    column->addWidget(_bannerSlot);
    column->addWidget(messagePanel(true));
    column->addSpacing(6);
    _page = allowed ? _state->tabContent(tab) : refusal();
    column->addWidget(_page, 1);
  } else {
    _scroll = new QScrollArea;
    _scroll->setObjectName("pdvContentScroll");
    // widgetResizable makes the inner page take the scroll area's width, while its height grows
    // with the content.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // NoFocus keeps the scroll area itself out of the tab chain, so Tab goes straight into the
    // page.
    _scroll->setFocusPolicy(Qt::NoFocus);
    auto* inner = _scope = new PdvFocusScope;
    inner->setObjectName("pdvContentPage");
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(19, 19, 19, 19);
    column->setSpacing(0);
    column->addWidget(messagePanel(false));
    column->addSpacing(12);
    _page = allowed ? _state->tabContent(tab) : refusal();
    column->addWidget(_page);
    // The stretch keeps short pages at the top instead of spreading them over the height.
    column->addStretch(1);
    _scroll->setWidget(inner);
    _content = _scroll;
  }
  _contentLayout->addWidget(_content);
  _content->show();
  // The new panel is filled with the state's current message and shown or hidden to match it.
  showMessage();
  // After a switch the keyboard starts in the page, not in the sidebar.
  if (_scope) _scope->enter();
}

void AppWorkspace::showMessage() {
  if (!_messagePanel || !_messageText) return;
  _messageText->setText(_state->message());
  // An empty message hides the panel.
  _messagePanel->setVisible(!_state->message().isEmpty());
}

void AppWorkspace::showBatch() {
  if (!_batch) return;
  const PdvBackgroundBatchState batch = _state->services().batchStatus().value();
  // The button shows only while a batch runs; with 3 of 10 processed it reads "Fila 3/10".
  _batch->setVisible(batch.running);
  _batch->setText(QStringLiteral("Fila %1/%2").arg(batch.processed).arg(batch.total));
  _batch->setToolTip(QStringLiteral("Progresso da transmissao NFC-e: ") + QString::fromStdString(batch.message));
}

void AppWorkspace::showProfile() {
  if (!_profile) return;
  // Radius 15 gives a 30-pixel circle, matching the button's 30x30 icon size.
  _profile->setIcon(QIcon(avatarPicture(_state->avatarPath(), 15, 18)));
}

void AppWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitToWindow();
  // The shared sales overlay is kept covering the whole workspace as it resizes.
  if (_sharedSales) _sharedSales->setGeometry(rect());
}

bool AppWorkspace::focusNextPrevChild(bool next) {
  QWidget* before = QApplication::focusWidget();
  const bool moved = QWidget::focusNextPrevChild(next);
  QWidget* now = QApplication::focusWidget();
  auto inPage = [this](QWidget* w) { return w && _scope && (w == _scope || _scope->isAncestorOf(w)); };
  // When Tab brings the focus from outside the page into it, the focus moves again to the first
  // widget in the page's layout order, or to the last with Shift+Tab, rather than to wherever Qt's
  // chain entered.
  if (moved && inPage(now) && !inPage(before)) {
    const std::vector<QWidget*> order = pdvLayoutFocusOrder(_scope);
    if (!order.empty()) (next ? order.front() : order.back())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  }
  // Qt's own result is returned, even when the focus was moved again above.
  return moved;
}

void AppWorkspace::showSharedSales(int tab) {
  // Only one overlay exists at a time: an earlier one is deleted later before the new one takes
  // its place.
  if (_sharedSales) _sharedSales->deleteLater();
  // Its "Voltar" gives the keyboard back to the control that opened it.
  const auto opener = std::make_shared<PdvFocusReturn>(this);
  auto* page = new PdvSharedSalesPage(
      _state->services(), appHistoryEntryPoints(_state->services()), tab,
      [this, opener] {
        // Deletion is deferred, because this callback runs from inside the overlay; the focus is
        // returned afterwards.
        if (_sharedSales) _sharedSales->deleteLater();
        opener->restore();
      },
      this);
  page->setAutoFillBackground(true);
  page->setAttribute(Qt::WA_StyledBackground, true);
  page->setStyleSheet(QStringLiteral("#pdvSharedSalesPage { background: %1; }").arg(pdvColors().page.name()));
  _sharedSales = page;
  // The overlay is a child of the workspace, not a window; it takes the workspace's full rect and
  // is raised over the frame.
  page->setGeometry(rect());
  page->show();
  page->raise();
  // The keyboard starts in the mirror, not on the page it covers.
  pdvFocusFirstField(page);
}

void AppWorkspace::fitToWindow() {
  const int width = window()->width();
  // At or below kPdvSidebarCompactUpTo pixels of window width, the sidebar turns compact.
  if (_sidebar) _sidebar->setCompact(width <= kPdvSidebarCompactUpTo);
  // The signed-in name may take up to 240 pixels from a 1080-pixel window up, and up to 120 below
  // that.
  if (_operatorLabel) _operatorLabel->setMaximumWidth(width >= 1080 ? 240 : 120);
}

// ---- profile, password and picture ------------------------------------------------------

void AppWorkspace::profileDialog() {
  const PdvPalette p = pdvColors();
  const auto [dialog, column, title] = workspaceDialog(this, QStringLiteral("Meu perfil"), 360, 12);
  auto* picture = new QLabel;
  picture->setObjectName("pdvProfilePicture");
  // Radius 36 gives a 72-pixel picture; the person icon, when shown, is 34 pixels.
  picture->setPixmap(avatarPicture(_state->avatarPath(), 36, 34));
  column->addWidget(picture, 0, Qt::AlignHCenter);
  auto* name = new QLabel(str(_state->operatorRow(), "name"));
  name->setFont(pdvFont(16, 700));
  column->addWidget(name, 0, Qt::AlignHCenter);
  auto* login = new QLabel(str(_state->operatorRow(), "login"));
  login->setStyleSheet(QStringLiteral("color:%1;").arg(p.mutedText.name()));
  column->addWidget(login, 0, Qt::AlignHCenter);
  auto* photo = dialogButton(QStringLiteral("Alterar foto"), "outlined");
  photo->setIcon(pdvFrameIcon(PdvFrameIcon::Camera, p.brand, 18));
  column->addWidget(photo);
  auto* password = dialogButton(QStringLiteral("Trocar minha senha"), "text");
  password->setIcon(pdvIcon(PdvIconKind::Lock, p.brand, 18));
  column->addWidget(password);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = dialogButton(QStringLiteral("Fechar"), "text");
  buttons->addWidget(close);
  column->addLayout(buttons);
  connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  QPointer<AppWorkspace> self(this);
  // The profile dialog closes before the file chooser opens, and chooseAvatar's continuation
  // reopens it, now showing the new picture.
  connect(photo, &QPushButton::clicked, dialog, [dialog, self] {
    dialog->close();
    if (self)
      self->chooseAvatar([self] {
        if (self) self->profileDialog();
      });
  });
  // Likewise, the password dialog replaces the profile dialog rather than stacking on top of it.
  connect(password, &QPushButton::clicked, dialog, [dialog, self] {
    dialog->close();
    if (self) self->passwordDialog();
  });
  centreAdjustedOver(dialog, this);
  dialog->open();
}

void AppWorkspace::passwordDialog() {
  const auto [dialog, column, title] = workspaceDialog(this, QStringLiteral("Alterar minha senha"), 390, 8);
  PdvField* current = field(QStringLiteral("Senha atual"), true);
  PdvField* fresh = field(QStringLiteral("Nova senha (6 a 64 caracteres)"), true);
  PdvField* confirm = field(QStringLiteral("Confirmar nova senha"), true);
  for (PdvField* f : {current, fresh, confirm}) column->addWidget(f);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = dialogButton(QStringLiteral("Cancelar"), "text");
  auto* save = dialogButton(QStringLiteral("Salvar senha"), "filled");
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  chainPdvFields({current->edit(), fresh->edit(), confirm->edit()}, save);
  QPointer<AppWorkspace> self(this);
  // [=] copies the field pointers, the dialog and self. The texts are read before the dialog is
  // accepted, and the edits are cleared at once so the passwords don't stay in the widgets.
  connect(save, &QPushButton::clicked, dialog, [=] {
    const std::string currentText = current->text().toStdString();
    const std::string freshText = fresh->text().toStdString();
    const std::string confirmText = confirm->text().toStdString();
    for (PdvField* f : {current, fresh, confirm}) f->edit()->clear();
    dialog->accept();
    if (!self) return;
    const QString title = QStringLiteral("Alterar senha");
    // A mismatch is refused here, without reaching the store.
    if (freshText != confirmText) {
      pdvError(self, title, QStringLiteral("As senhas novas não conferem."));
      return;
    }
    runInBackground(
        self.data(),
        [&store = self->_state->services().store(), currentText, freshText, id = self->_state->operatorId()] {
          // This runs off the UI thread; any error it throws comes back as the text shown by the
          // error callback.
          OperatorStore(store).changeOwnPassword(currentText, freshText, id);
        },
        [self] {
          pdvAsk(self, QStringLiteral("Senha atualizada"),
                 QStringLiteral("Sua senha foi alterada. Use a nova senha no próximo login."),
                 {QStringLiteral("Entendi")});
        },
        [self, title](const std::string& error) { pdvError(self, title, QString::fromStdString(error)); });
  });
  centreAdjustedOver(dialog, this);
  dialog->open();
  // Focus is placed on the current password field after the dialog opens.
  current->edit()->setFocus();
}

void AppWorkspace::chooseAvatar(std::function<void()> then) {
  AppServices& services = _state->services();
  const auto chosen =
      services.fileDialogs().chooseFile(this, QStringLiteral("Foto do perfil"), QStringLiteral("Foto do perfil"),
                                        {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")});
  // A cancelled choice still runs then, so the profile dialog reopens; with the default file
  // dialogs, every choice ends this way.
  if (!chosen) {
    if (then) then();
    return;
  }
  runInBackground(
      this,
      [&store = services.store(), &prefs = services.preferences(), id = _state->operatorId(), file = *chosen] {
        // The chosen file is stored for this operator, and the stored path comes back as a string.
        return storePdvAvatar(store, prefs, id, file).string();
      },
      [this, then](std::string path) {
        // setAvatarPath emits avatarChanged, which redraws the top bar's profile icon before then
        // reopens the dialog.
        _state->setAvatarPath(path);
        if (then) then();
      },
      [this, then](const std::string& error) {
        // then is handed to the error dialog, so the profile dialog also reopens after a failure.
        pdvError(this, QStringLiteral("Foto do perfil"), QString::fromStdString(error), then);
      });
}

}  // namespace velmora::shell
