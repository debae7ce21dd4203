#include "app/shell/main.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/text.h"
#include "app/erp/erp_background_sync_production.h"
#include "app/erp/erp_catalog_background_sync_production.h"
#include "app/nfce/pdv_batch_background_controller.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/shell/pdv_diagnostics.h"
#include "app/shell/pdv_login.h"
#include "app/shell/setup_screen.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"

namespace velmora {

namespace {

// Tells the user why the app cannot start. No screen of the app exists yet, so this
// is a plain message box (and a line on standard error); on a platform without a
// screen (offscreen, minimal) only the line is written, since nobody could close it.
void refuseStart(const std::string& message) {
  std::fprintf(stderr, "VelmoraPDV: %s\n", message.c_str());
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  QMessageBox::critical(nullptr, QStringLiteral("PDV VELMORA"), QString::fromStdString(message));
}

}  // namespace

QWidget* appMain(const std::vector<std::string>& arguments, QWidget* window, AppServices::Parts parts) {
  // 1. The window's company, fixed for the life of the process.
  try {
    PdvCompanyProfile::initialize(arguments);
  } catch (const AppError& e) {
    refuseStart(e.message());
    return nullptr;
  }
  // 2. The toolkit: the host made the QApplication; the app is drawn dark until the
  //    stored choice has been read. Numbers and dates of Qt's own widgets follow US
  //    English; Qt's own dialogs (print, files) speak Portuguese.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  shell::installPdvQtTranslations();
  applyPdvTheme(ui::buildPdvTheme(ui::pdvLightTheme()));
  // 3. The failure hooks.
  shell::installReleaseDiagnostics();
  // 4-6. The ERP synchronisation jobs (registers and sales, catalogue, quotes) start
  //      once the services below exist, each deciding from the integration flags
  //      whether to run.
  // The services every screen is handed. They live as long as the process, as the
  // store's handle always has: background work may still use them while the window
  // closes. Building them opens nothing yet.
  // The screens choose files with the system's dialogs and print through Qt's print
  // dialog, unless the caller gave its own.
  if (!parts.fileDialogs) parts.fileDialogs = ui::pdvSystemFileDialogs();
  if (!parts.printPort)
    parts.printPort = [](QWidget* parent) -> std::unique_ptr<PdvPrintPort> {
      return std::make_unique<PdvQtPrintPort>(parent);
    };
  AppServices* services = nullptr;
  try {
    services = new AppServices(std::move(parts));
  } catch (const std::exception& e) {
    refuseStart(e.what());
    return nullptr;
  }
  // 4. The event job: sale and cash events to the ERP every 60 s, when a flag is on.
  services->erpJob().start();
  // 5. The automatic catalogue job: every 60 s with the ERP flag on; it imports only when
  //    the company's switch is on.
  services->erpCatalogJob().start();
  // 6. The ERP quote job: every 60 s with either flag on, the ERP's quotes (an unforced
  //    run at most once a minute after the last success) and then its official orders.
  services->erpQuoteJob().start();
  // After each finished sale: its events into the outbox (the collection does nothing
  // unless a flag is on and the till is linked), then one send run unless one is going.
  // Both on the background lane; the sale screen does not wait.
  services->startErpCollection = [services] {
    startInBackground([services] { services->erpJob().afterSale(); });
  };
  // The NFC-e batch runs on a thread of its own: the end of the process counts it.
  countAtExit([services] { return services->batchController().isRunning(); });
  // 7. The connectivity probe: a probe now and every 12 s for the life of the process.
  services->connectivity().start();
  // 8. The root of the screens.
  if (window) window->setWindowTitle(shell::pdvWindowTitle({}));
  return new shell::SorvaneApp(*services, window);
}

namespace shell {

using namespace ui;

bool installPdvQtTranslations() {
  static QTranslator* installed = nullptr;
  if (installed) return true;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

QString pdvWindowTitle(const std::string& companyName) {
  QString company = QString::fromStdString(text::trim(companyName));
  if (company.isEmpty() && PdvCompanyProfile::isolated()) company = pdvFormattedCnpj(PdvCompanyProfile::windowCnpj());
  if (company.isEmpty()) return QStringLiteral("PDV VELMORA");
  return QStringLiteral("PDV VELMORA · ") + company;
}

namespace {

// The start's progress: a running bar and, while the store's first open verifies the
// database (a minute or more for a large company), what it is doing. The open runs on a
// worker; the page looks at its step a few times a second.
QWidget* progressPage(LocalStore& store) {
  auto* page = new QWidget;
  page->setObjectName("progressPage");
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(220, 4);
  layout->addWidget(bar, 0, Qt::AlignHCenter);
  auto* status = new QLabel;
  status->setObjectName("progressPageText");
  status->setTextFormat(Qt::PlainText);
  status->setAlignment(Qt::AlignCenter);
  layout->addWidget(status);
  layout->addStretch(1);
  auto show = [status, &store] {
    status->setText(store.openStep() == LocalStore::OpenStep::Verifying
                        ? QStringLiteral("Verificando o banco de dados...")
                        : QString());
  };
  auto* poll = new QTimer(page);
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, page, show);
  poll->start();
  show();
  return page;
}

QWidget* errorPage(const QString& error) {
  auto* page = new QWidget;
  page->setObjectName("errorPage");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(22, 22, 22, 22);
  auto* label = new QLabel(error);
  label->setObjectName("errorPageText");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(pdvFont(16));
  layout->addWidget(label, 1);
  return page;
}

}  // namespace

Root::Root(AppServices& services, QWidget* parent)
    : QWidget(parent), _services(services), _layout(new QVBoxLayout(this)) {
  setObjectName("root");
  _layout->setContentsMargins(0, 0, 0, 0);
  render();
  boot();
}

void Root::boot() {
  ++_boots;
  runInBackground(
      this,
      [&store = _services.store()] {
        const bool installed = store.installed();
        if (installed && PdvCompanyProfile::isolated())
          PdvCompanyProfile::assertCompany(store.company().value("cnpj", std::string()));
        return installed;
      },
      [this](bool installed) {
        _installed = installed;
        render();
        if (installed) refreshTitle();
      },
      [this](const std::string& error) {
        _errorText = QString::fromStdString(error);
        _installed = false;
        render();
      });
}

void Root::render() {
  Page next;
  if (!_installed) {
    next = Page::Progress;
  } else if (!_errorText.isEmpty()) {
    next = Page::Error;
  } else if (*_installed && !_operator) {
    next = Page::Login;
  } else if (*_installed) {
    next = Page::Workspace;
  } else {
    next = Page::Setup;
  }
  QWidget* old = _current;
  _page = next;
  _current = buildPdvPage([this, next] { return buildPage(next); });
  _current->setParent(this);
  _layout->addWidget(_current);
  if (old) {
    // The old page may be the sender of the action that got here.
    _layout->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  _current->show();
  // The setup and login screens place the cursor themselves when shown.
  if (!_current->focusWidget()) _current->setFocus();
}

void Root::refreshTitle() {
  runInBackground(
      this, [&store = _services.store()] { return store.company().value("name", std::string()); },
      [this](const std::string& name) { window()->setWindowTitle(pdvWindowTitle(name)); },
      [](const std::string&) {});  // unreadable: the title keeps what it shows
}

QWidget* Root::buildPage(Page page) {
  switch (page) {
    case Page::Progress:
      return progressPage(_services.store());
    case Page::Error:
      return errorPage(_errorText);
    case Page::Setup:
      return new SetupScreen(_services, [this] {
        _installed = true;
        render();
        refreshTitle();
      });
    case Page::Login:
      return new BrandedLoginScreen(_services, [this](const Json& op) {
        // The session keeps who signed in (the store never hands out salt and hash).
        _operator = op;
        render();
      });
    case Page::Workspace:
      return new AppWorkspace(_services, *_operator, [this] {
        _operator.reset();
        render();
      });
  }
  return progressPage(_services.store());
}

SorvaneApp::SorvaneApp(AppServices& services, QWidget* parent) : QWidget(parent) {
  setObjectName("sorvaneApp");
  setPdvRole(this, "page");
  setAttribute(Qt::WA_StyledBackground, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _root = new Root(services);
  layout->addWidget(_root);
  connect(&PdvThemeChoice::instance(), &PdvThemeChoice::changed, this, [this](bool light) { rebuildTheme(light); });
  // The stored choice; until it is read (or when it cannot be) the app stays dark.
  runInBackground(
      this, [&prefs = services.preferences()] { return readPdvTheme(prefs); },
      [](bool light) { PdvThemeChoice::instance().setLight(light); });
}

void SorvaneApp::rebuildTheme(bool light) {
  // Cross-fade: the old look lies over the new one and fades out in 200 ms.
  QLabel* old = nullptr;
  if (isVisible() && width() > 0 && height() > 0) {
    old = new QLabel(this);
    old->setPixmap(grab());
    old->setGeometry(rect());
    old->show();
    old->raise();
  }
  applyPdvTheme(buildPdvTheme(light));
  if (!old) return;
  auto* effect = new QGraphicsOpacityEffect(old);
  old->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", old);
  fade->setDuration(200);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, old, &QObject::deleteLater);
  fade->start();
}

}  // namespace shell
}  // namespace velmora
