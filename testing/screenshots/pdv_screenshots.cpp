// Takes PNG screenshots of the start screens through the app's real entry point, in a
// real window filling the screen (as the host shows it, maximised), in both themes:
// first setup, first setup refusing a UF (and its button with the focus), first setup in
// one column (and refusing), first setup of a company window, the login, the login after a wrong password (and its
// check box with the focus), the partner banner wide and compact with its settings dialog (and its logo refusal),
// the company launcher's dialog (and its refusal of the window's own company), the devices dialog, the registers
// home (in the workspace, and alone 919 and 920 px wide), the suppliers page and the brands' dialog, the product form
// (new, refused, editing), the shelf labels page and its preview, the login in one column, the sale tab (empty, with
// items, its split and discount dialogs, paying in cash, the cash closed), the cash tab after a blind closing, the
// fiscal review centre (its details, item correction and take-out dialogs), the shared XML panel, the lists at their
// edges (no client yet, a very long product name, the item removal audit) and the error page. Typing goes through the
// keyboard, as a cashier would use it. Run it under Xvfb with testing/screenshots/take-screenshots; the screen's size
// names the files
// ("1366x768-login-dark.png").
//   pdv_screenshots [output folder]   (default: the build folder's "screenshots")
#include <QApplication>

#include <cstring>
#include <QDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QScreen>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <openssl/evp.h>
#include <qrencode.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

#include "app/common/background.h"
#include "app/common/clock.h"
#include "app/nfce/pdv_batch_status.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_shared_fiscal_xml_panel.h"
#include "app/erp/pdv_erp_monitor_dialog.h"
#include "app/erp/pdv_erp_production_page.h"
#include "app/erp/pdv_erp_reconnect_dialog.h"
#include "app/erp/pdv_whatsapp_connection_page.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/erp/pdv_whatsapp_template_settings.h"
#include "app/finance/erp_finance_outbox_r14.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/finance/pdv_financeiro_erp_page.h"
#include "app/quotes/pdv_erp_orders_model.h"
#include "app/quotes/pdv_erp_orders_page.h"
#include "app/quotes/pdv_erp_quote_editor.h"
#include "app/quotes/pdv_quote_completion.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_quotes_page.h"
#include "app/sale/pdv_quote_dialog.h"
#include "app/quotes/viz_arezav_quotes_page.h"
#include "app/nfe55/pdv_nfe55_client_chooser.h"
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/nfe55/pdv_nfe55_draft_dialog.h"
#include "app/nfe55/pdv_nfe55_issue_dialog.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/nfe55/pdv_nfe55_issue_window.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/pdv_integration_modes.h"
#include "contract/child_process.h"
#include "app/fiscal_settings/fiscal_issuer_page.h"
#include "app/fiscal_settings/fiscal_settings_page.h"
#include "app/fiscal_settings/pdv_a3_picker.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/secure_storage.h"
#include "app/common/json.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "app/nfce/fiscal_review_details.h"
#include "app/nfce/fiscal_review_page.h"
#include "app/nfce/fiscal_review_testing.h"
#include "app/platform/erp_service_address.h"
#include "app/devices/pdv_device_integration.h"
#include "app/devices/pdv_devices_dialog.h"
#include "app/printing/pdv_print_port.h"
#include "app/history/pdv_closed_cash_list.h"
#include "app/history/pdv_overview.h"
#include "app/history/pdv_reports_page.h"
#include "app/history/pdv_sale_cancel_prompt.h"
#include "app/history/pdv_shared_sales_page.h"
#include "app/ui/page_testing.h"
#include "app/common/json_fields.h"
#include "app/history/receipts_page.h"
#include "contract/access_key.h"
#include "app/history/coupon_history_model.h"
#include "app/history/sorvane_sales_history_panel.h"
#include "app/registers/pdv_aux_cadastro_model.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/pdv_cadastros_pages.h"
#include "app/registers/pdv_etiquetas_page.h"
#include "app/registers/pdv_person_fiscal_form.h"
#include "app/registers/pdv_product_form.h"
#include "app/nfce/pdv_fiscal_payment_choice.h"
#include "app/sale/pdv_blind_cash_dialog.h"
#include "app/sale/pdv_sale_dialogs.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_split_payment_dialog.h"
#include "app/sale/pdv_suspended_sale_service.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_billing_dialog.h"
#include "app/nfe55/pdv_nfe55_documents_page.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/sale/pdv_sale_session.h"
#include "app/sale/pdv_sale_tab.h"
#include "app/shell/app_entry_points.h"
#include "app/shell/app_workspace.h"
#include "app/shell/authorities_page.h"
#include "app/shell/main.h"
#include "app/ui/pdv_design.h"
#include "app/shell/pdv_diagnostics.h"
#include "app/shell/pdv_company_window_launcher.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_list_view.h"
#include "app/registers/pdv_stock_dialog.h"
#include "app/registers/pdv_register_lists.h"
#include "app/registers/pdv_register_pages.h"
#include "app/registers/pdv_products_page.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/shell/pdv_login.h"
#include "app/shell/pdv_sidebar.h"
#include "app/shell/pdv_update_check.h"
#include "app/shell/pdv_updates_page.h"
#include "app/shell/sorvane_partner_banner.h"
#include "app/shell/setup_screen.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/cash_store.h"
#include "app/registers/seller_store.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"
#include "contract/base64.h"
#include "contract/child_process.h"
#include "testkit/host_namespace.h"
#include "testkit/test_certs.h"
#include "testkit/test_server.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;

namespace {

// Folder of every picture, set once in main before any window opens.
QString outFolder;
// The primary screen's size as "WIDTHxHEIGHT", set in main and put at the head of each file name
// so runs at different sizes do not overwrite each other.
QString sizeName;

// Polls `done` every 20 ms while QTest::qWait keeps the event loop running, so pages load and
// paint during the wait. It gives false only after more than `ms` have passed (with the default,
// about 750 checks); most callers ignore that and take the picture anyway.
bool waitUntil(const std::function<bool()>& done, int ms = 15000) {
  for (int waited = 0; !done(); waited += 20) {
    // The limit is checked only after `done` has answered false, so `done` always gets one look
    // past the deadline.
    if (waited > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// One window holding the app, as the host makes it: filling the screen, or `size` when
// given (a window the operator made smaller).
struct AppWindow {
  // The top-level window the app widget is laid into; the host's window in the real program.
  QWidget window;
  // The app's root, used to read the current page, wait on its loading and reach the services of
  // this start.
  Root* root = nullptr;
  // True when no size was given; save then grabs the whole screen instead of the window alone.
  bool fullScreen;

  // Each AppWindow is a fresh start through appMain with these arguments and parts, so every block
  // of main gets services and a store of its own.
  AppWindow(const std::vector<std::string>& arguments, QSize size = {}, AppServices::Parts parts = {})
      : fullScreen(!size.isValid()) {
    auto* app = static_cast<SorvaneApp*>(appMain(arguments, &window, std::move(parts)));
    auto* layout = new QVBoxLayout(&window);
    // Zero margins so the app widget fills the window edge to edge, as in the host.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    root = app->root();
    if (fullScreen) {
      // The geometry is set before maximising so the window covers the available area even where
      // maximising has no effect.
      window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
      window.showMaximized();
    } else {
      window.resize(size);
      window.show();
    }
    window.activateWindow();
    // A window that never becomes active is only reported; the run continues and its pictures may
    // lack focus rings.
    if (!QTest::qWaitForWindowActive(&window, 3000)) std::fprintf(stderr, "window not active\n");
    // The app first shows its progress page; waiting past it means setup, login or the error page
    // is on screen, then 400 ms more let it paint.
    waitUntil([&] { return root->page() != Root::Page::Progress; });
    QTest::qWait(400);
  }
};

// Keys go where the focus is, as on a desktop.
void typeKeys(const QString& text) {
  // The focus widget is looked up again for every character, so a character that moves the focus
  // sends the rest of the text to the new widget.
  for (QChar c : text) {
    QWidget* w = QApplication::focusWidget();
    // With nothing focused the rest of the text is dropped silently.
    if (!w) return;
    if (c.unicode() < 128) {
      // ASCII characters go through keyClick, which derives the key code from the character, so
      // shortcuts such as Enter-like handling see a real key.
      QTest::keyClick(w, c.toLatin1());
    } else {  // a letter with an accent: a key that types it
      // An accented letter has no key code here; Key_unknown with the text still reaches widgets
      // that read the event's text, such as line edits.
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}
void press(Qt::Key key) {
  // A single key to the widget now focused, nothing if none; used for Tab, Return, F5 and the
  // arrows.
  if (QWidget* w = QApplication::focusWidget()) QTest::keyClick(w, key);
}

// Saves what `window` shows in the current theme.
void save(QWidget& window, bool fullScreen, const QString& name) {
  const bool light = PdvThemeChoice::instance().light();
  // The theme is read at save time, so the name follows whatever theme is on screen: sizeName
  // "1920x1080", name "sale-items" in light gives "1920x1080-sale-items-light.png".
  const QString file = outFolder + "/" + sizeName + "-" + name + (light ? "-light.png" : "-dark.png");
  // The whole screen (with the window manager's frame, if one runs, and any dialog over
  // the window) for a window that fills it; the window alone otherwise.
  const QPixmap picture = fullScreen ? QGuiApplication::primaryScreen()->grabWindow(0) : window.grab();
  // A failed save is printed as FAILED and the run carries on; main still returns 0.
  const bool saved = picture.save(file);
  // The window title printed after the file name tells which window a picture came from.
  std::printf("%s %s (%s)\n", saved ? "saved" : "FAILED", file.toUtf8().constData(),
              window.windowTitle().toUtf8().constData());
}

void setTheme(bool light) {
  // Switching the theme makes the app restyle and rebuild pages; the wait lets that finish before
  // anything is looked up or saved.
  PdvThemeChoice::instance().setLight(light);
  QTest::qWait(450);  // past the 200 ms cross-fade
}

// Saves a plain widget in dark then light, then leaves the app in dark so the next step starts
// from the same theme; the final 300 ms let the switch back settle.
void shoot(QWidget& window, bool fullScreen, const QString& name) {
  for (bool light : {false, true}) {
    setTheme(light);
    save(window, fullScreen, name);
  }
  PdvThemeChoice::instance().setLight(false);
  QTest::qWait(300);
}

// `prepare` runs after each change of theme (which draws the workspace's pages afresh).
void shoot(AppWindow& w, const QString& name, const std::function<void()>& prepare = {}) {
  // Same cycle as the widget overload, but for an app window, whose pages are rebuilt by the theme
  // change and so must be brought back to the wanted state before each save.
  for (bool light : {false, true}) {
    setTheme(light);
    // Runs after setTheme, since anything prepared before the change would be gone from the
    // rebuilt page.
    if (prepare) prepare();
    save(w.window, w.fullScreen, name);
  }
  PdvThemeChoice::instance().setLight(false);
  QTest::qWait(300);
}

// Signs in as the administrator from the login and waits for the workspace's loads.
AppWorkspace* signIn(AppWindow& w) {
  // Assumes the login is the current page; callers use it only on company windows whose first
  // setup is done.
  auto* login = static_cast<BrandedLoginScreen*>(w.root->currentPage());
  // Fields are filled and the button clicked directly, not typed, since only the workspace after
  // login is pictured; the credentials are the ones setUpCompany and main's first setup store.
  login->loginField()->setText("admin");
  login->passwordField()->setText("segredo1");
  login->enterButton()->click();
  // Two waits: the root switches to the workspace, then the workspace finishes loading
  // permissions, before any menu tab is opened.
  waitUntil([&] { return w.root->page() == Root::Page::Workspace; });
  auto* ws = static_cast<AppWorkspace*>(w.root->currentPage());
  waitUntil([&] { return ws->state().permissionsLoaded(); });
  QTest::qWait(300);
  return ws;
}

// A stand-in of the sale tab: the partner banner at the top of a page, the sale below.
struct BannerPage {
  // A window of its own, so the banner can be shown wide or small without the rest of the
  // workspace.
  QWidget window;
  bool fullScreen;

  // No size means full screen and a whole-screen grab in save; a size gives a window of that size
  // grabbed alone.
  BannerPage(AppServices& services, QSize size = {}) : fullScreen(!size.isValid()) {
    window.setWindowTitle(QStringLiteral("PDV VELMORA · banner do parceiro"));
    setPdvRole(&window, "page");
    window.setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(&window);
    // Margins of 14 by 10 around a column with no spacing, so the banner sits directly on the sale
    // panel below.
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(0);
    column->addWidget(new SorvanePartnerBanner(services));
    auto* sale = new QLabel(QStringLiteral("Vender"));
    sale->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sale->setFont(pdvFont(17, 500));
    // Stretch 1 gives the panel all the height left, keeping the banner at its own height.
    column->addWidget(new PdvPanel(sale), 1);
    if (fullScreen) {
      window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
      window.showMaximized();
    } else {
      window.resize(size);
      window.show();
    }
    // The banner is found by type in the window; the wait holds until it is active and its logo is
    // no longer being read, so the picture shows the logo.
    auto* banner = window.findChild<SorvanePartnerBanner*>();
    waitUntil([&] { return banner->active() && !banner->logo()->reading(); });
    QTest::qWait(300);
  }
};

// A partner logo drawn here: a round sun over a loaf, on white.
QImage partnerLogo() {
  // A 240 by 200 picture filled white, so the logo has no transparent areas.
  QImage image(240, 200, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter g(&image);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(QColor("#F59F00"));
  // The circle of radius 52 at (120, 80) reaches down to y 132; the rounded box starts at y 112,
  // so the loaf covers the lower 20 px of the sun.
  g.drawEllipse(QPointF(120, 80), 52, 52);
  g.setBrush(QColor("#B35C1E"));
  g.drawRoundedRect(QRectF(40, 112, 160, 64), 30, 30);
  return image;
}

// Clicks the button named `name` inside `parent`; on a machine so loaded that the screen
// has not shown it yet, says so instead of touching a button that is not there.
void clickButton(QObject* parent, const char* name) {
  // The button is found by object name anywhere under `parent`; the click's void is returned to
  // leave at once, and only a missing button reaches the message below.
  if (auto* button = parent ? parent->findChild<QAbstractButton*>(name) : nullptr) return button->click();
  std::fprintf(stderr, "button %s not shown\n", name);
}

// Clicks the first push button whose text equals `button` exactly; a null dialog or no matching
// text does nothing.
void pressIn(QDialog* dialog, const QString& button) {
  if (!dialog) return;
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == button) return b->click();
}

// One dialog of the update flow: its title, the picture's name and the button pressed.
struct DialogShot {
  // Window title the dialog must carry exactly to be taken.
  QString title;
  // Picture name passed to save, which adds the size and theme.
  QString name;
  // Text of the push button pressed once the picture is saved.
  QString button;
};

// The update flow's dialogs wait in an event loop of their own, so they are taken from a
// timer: each dialog over `owner` named in `shots` is saved once shown, then answered.
// Delete the returned timer when the run is over.
QTimer* shootDialogs(QWidget* owner, QWidget& window, bool fullScreen, std::vector<DialogShot> shots) {
  // Parented to `owner`, so it is deleted with it at the latest; callers delete it when their flow
  // ends to stop the polling.
  auto* timer = new QTimer(owner);
  // `shots` is copied into the lambda, but `window` is captured by reference and must outlive the
  // timer.
  QObject::connect(timer, &QTimer::timeout, owner, [owner, &window, fullScreen, shots] {
    for (QDialog* d : owner->findChildren<QDialog*>()) {
      // The pdvShot property marks a dialog already handled, so the next 50 ms tick does not save
      // and answer it again while the delayed save is pending.
      if (!d->isVisible() || d->property("pdvShot").toBool()) continue;
      for (const DialogShot& shot : shots) {
        // Only exact titles match; a dialog whose title differs is left open and unanswered.
        if (d->windowTitle() != shot.title) continue;
        d->setProperty("pdvShot", true);
        // The 400 ms let the dialog finish painting. With `d` as context, Qt drops the call if the
        // dialog is destroyed first.
        QTimer::singleShot(400, d, [d, &window, fullScreen, shot] {
          save(window, fullScreen, shot.name);
          pressIn(d, shot.button);
        });
      }
    }
  });
  // Polls every 50 ms for newly shown dialogs under `owner`.
  timer->start(50);
  return timer;
}

// An update server for the update dialogs: HTTPS on port 443 of a network namespace of
// this program's own, where its host name means 127.0.0.1, serving a manifest signed with
// a key made here and a small installer. The calling (UI) thread stands in the namespace
// while it lives (needs root).
struct UpdateServer {
  // Host name of the update channel, which the namespace's hosts table maps to 127.0.0.1.
  static constexpr const char* kHost = "updates.velmora.test";
  // Members are built in declaration order: the namespace, then entering it, then the files,
  // certificates and server. So the server binds inside the namespace, and destruction runs in
  // reverse, stopping the server before the thread leaves.
  testkit::HostNamespace network{{.hosts = {{kHost, "127.0.0.1"}}}};
  testkit::HostNamespace::Inside inside{network};
  testkit::TempDir folder;
  // Certificates issued for kHost, so the client's host name check passes once it trusts this CA.
  testkit::TestCerts certs = testkit::makeTestCerts(folder / "certs", {kHost});
  testkit::TestServer server{testkit::TestServer::Tls{certs.serverCert, certs.serverKey, {}}};
  // A new Ed25519 key on each run; the client learns its public half only through channel().
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free};
  // The installer is 65536 bytes of 'v'; its digest and size below are computed from it, so
  // verification passes.
  std::string installer = std::string(64 * 1024, 'v');
  std::string manifest;
  // Read at each manifest request, so a caller can switch from a good answer (200) to a failing
  // one (for example 404) between checks.
  int status = 200;

  UpdateServer() {
    PdvRelease r;
    r.version = "5.28.0";
    r.url = std::string("https://") + kHost + "/files/VelmoraPDV.exe";
    // The manifest's digest and size come from the served installer, so a download checks out
    // against them.
    r.sha256 = testkit::sha256Hex(installer);
    r.size = static_cast<std::int64_t>(installer.size());
    r.notes = "Emissão de NFC-e mais rápida em lojas com muitas vendas.\nCorreções no fechamento de caixa.";
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // signedMessage fixes which bytes of the release are signed, so the client can rebuild the
    // same bytes and check the signature.
    const std::string message = PdvUpdateService::signedMessage(r);
    // Ed25519 signatures are always 64 bytes.
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 takes no separate digest, so the message digest argument is null and the whole
    // message is signed in the one-shot EVP_DigestSign call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    // The manifest carries the release fields and the signature in base64, the form the client
    // reads.
    manifest = Json{
        {"version", r.version},
        {"url", r.url},
        {"sha256", r.sha256},
        {"size", r.size},
        {"signature", contract::base64Encode(std::string(reinterpret_cast<char*>(signature), length))},
        {"notes",
         r.notes}}.dump();
    // The handler reads `status` at each request: with 200 it serves the manifest; with anything
    // else it answers that status and an empty body.
    server.route("GET", "/api/sorvane/updates/stable-r19.json",
                 [this](const httplib::Request&, httplib::Response& res) {
                   res.status = status;
                   res.set_content(status == 200 ? manifest : std::string(), "application/json");
                 });
    // Any path under /files/ returns the installer, so the release URL's file name does not need
    // to match exactly.
    server.route("GET", "/files/.*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(installer, "application/octet-stream");
    });
    // Listening on port 443 is why the channel's URL needs no port.
    server.start(443);
  }
  // The public key goes out as its 32 raw bytes in base64, with kHost as the host, the pair a
  // configured channel holds.
  PdvUpdateChannel channel() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
    return {kHost, contract::base64Encode(std::string(reinterpret_cast<char*>(raw), length))};
  }
};

}  // namespace

// The fake cloud ERP (testing/fake_erp) on a free port of 127.0.0.1, for the WhatsApp
// screens.
struct ScreenshotErp {
  testkit::TempDir dir;
  // The fake ERP's process, kept running for the life of this object.
  std::unique_ptr<contract::ChildProcess> child;
  // The port the child chose; it stays 0 when the child never reported ready, and callers test
  // that before using it.
  int port = 0;

  // The scenario is written to a file the child reads at start.
  explicit ScreenshotErp(const Json& scenario) {
    const auto& certs = testkit::sharedTestCerts();
    testkit::writeFile(dir / "scenario.json", scenario.dump());
    contract::ChildOptions options;
    // The child's error output is not kept apart from its regular output.
    options.separateErrors = false;
    // "--port 0" lets the child take a free port and write it into the ready file; the journal and
    // ready file go to this object's folder.
    child = std::make_unique<contract::ChildProcess>(
        (testkit::binDir() / "fake_erp").string(),
        std::vector<std::string>{"--cert", certs.serverCert.string(), "--key", certs.serverKey.string(), "--scenario",
                                 (dir / "scenario.json").string(), "--journal", (dir / "journal.jsonl").string(),
                                 "--ready-file", (dir / "ready").string(), "--port", "0"},
        options);
    // Waits up to 30 s for the ready file, stopping early when readOutput(20) answers false.
    waitUntil([&] { return std::filesystem::exists(dir / "ready") || !child->readOutput(20); }, 30000);
    // The ready file holds the port number as text.
    if (std::filesystem::exists(dir / "ready")) port = std::stoi(testkit::readFile(dir / "ready"));
  }
};

// A QR code drawn here as a PNG, as a WhatsApp provider hands it over.
std::string qrPng(const char* content) {
  // libqrencode picks the smallest version that fits (0), medium error correction, 8-bit mode,
  // case kept (1); null on failure, which gives an empty result.
  QRcode* code = QRcode_encodeString(content, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return {};
  // A four-module quiet zone each side and 8 px per module: a 21-module code gives (21 + 8) × 8 =
  // 232 px a side.
  const int quiet = 4, scale = 8, side = (code->width + 2 * quiet) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter g(&image);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1)
        g.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
  g.end();
  // Freed after drawing, since the code's data is read in the loops above.
  QRcode_free(code);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The PNG is written into memory and handed back as bytes, the form the fake ERP's scenario
  // carries in base64.
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The WhatsApp screens: the connection page (tab 20) with a QR code, the same page for
// an operator who is not an administrator, the template dialog and the send dialogs
// (confirmation, acceptance, failure), with the fake ERP linked.
void whatsappScreens(const std::string& cnpj) {
  // The fake ERP is told the credentials, the company's CNPJ and a messaging link not yet
  // connected, with this QR code to hand out.
  Json scenario{{"tenant", "EMPRESA_01"},
                {"identity", "gerente@loja"},
                {"password", "segredo"},
                {"cnpj", cnpj},
                {"whatsapp", {{"connected", false}, {"qr_base64", contract::base64Encode(qrPng("2@VELMORA,PDV,QR"))}}}};
  ScreenshotErp erp(scenario);
  // Without the fake ERP none of these screens can load, so the whole set is skipped with a
  // message.
  if (erp.port == 0) {
    std::fprintf(stderr, "WhatsApp screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  // The flags file switches the ERP integration on and multiple tills off; its folder is passed to
  // the app through the parts.
  testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  // The client trusts only the shared test CA, which signed the fake ERP's certificate.
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  // Points the app's ERP service host at the local fake ERP's port.
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  try {
    // The till is linked before signing in, so the page opens in its linked state; a failed link
    // ends this set.
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "WhatsApp screens not taken: %s\n", e.what());
    return;
  }
  AppWorkspace* ws = signIn(w);
  // Menu entry 20 is the connection page.
  ws->state().goMenu(20);
  // The page on screen (a theme change leaves the old one to be deleted later).
  auto page = [&]() -> PdvWhatsappConnectionPage* {
    // Only the visible page is taken; after a theme change the old one may still exist until its
    // deferred deletion.
    for (QWidget* p : ws->findChildren<QWidget*>(QStringLiteral("pdvWhatsappConnectionPage")))
      if (p->isVisible()) return static_cast<PdvWhatsappConnectionPage*>(p);
    return nullptr;
  };
  // After each theme change the page is new: its status read, then a QR code asked for.
  shoot(w, "whatsapp-page-qr", [&] {
    // For each theme the page is rebuilt: wait for its status read, start a connection, answer its
    // question with "Gerar QR Code", then wait for the QR image.
    waitUntil([&] { return page() && !page()->busy(); });
    // A guarded pointer, so the waits below end if the page is replaced while they run.
    QPointer<PdvWhatsappConnectionPage> shown = page();
    if (!shown) return;
    shown->connectWhatsapp();
    QDialog* ask = nullptr;
    waitUntil([&] {
      for (QDialog* d : shown->findChildren<QDialog*>())
        if (d->isVisible()) ask = d;
      return ask != nullptr;
    });
    pressIn(ask, QStringLiteral("Gerar QR Code"));
    // Ends when the page is gone or idle with a QR image.
    waitUntil([&] { return !shown || (!shown->busy() && shown->qrImage().has_value()); });
    QTest::qWait(300);
  });
  for (bool light : {false, true}) {
    setTheme(light);
    // The templates dialog is opened afresh in each theme and rejected after the picture.
    auto* dialog = PdvWhatsappTemplateSettings::open(ws, services);
    waitUntil([&] { return dialog->loaded() && !dialog->busy(); });
    QTest::qWait(300);
    save(w.window, w.fullScreen, "whatsapp-templates");
    dialog->reject();
    QTest::qWait(200);
  }
  // The send dialogs over the page: a document accepted, then one whose making fails (refused
  // before anything left: "Documento não enviado").
  for (bool light : {false, true}) {
    setTheme(light);
    for (bool fails : {false, true}) {
      // Two sends per theme: the document maker answers a minimal PDF, or throws so the send fails
      // before anything leaves.
      PdvWhatsappService::sharePdf(
          ws, services,
          [fails]() -> std::string {
            if (fails) throwState("Venda não concluída ou inexistente.");
            return "%PDF-1.4\n%%EOF\n";
          },
          "RECIBO NÃO FISCAL #128. Total R$ 57,40.", "recibo_nao_fiscal_128.pdf", "RECIBO NÃO FISCAL #128", [](bool) {},
          [](const std::string& e) { std::fprintf(stderr, "send: %s\n", e.c_str()); }, "(11) 98765-4321");
      QDialog* dialog = nullptr;
      // Keeps the last visible dialog with that object name in `dialog`; reset at every call so a
      // closed one is not reused.
      const auto visible = [&](const char* name) {
        dialog = nullptr;
        for (QDialog* d : ws->findChildren<QDialog*>(name))
          if (d->isVisible()) dialog = d;
        return dialog != nullptr;
      };
      waitUntil([&] { return visible("pdvWhatsappConfirm"); });
      QTest::qWait(300);
      // The confirmation looks the same in both passes, so it is saved only in the one that
      // succeeds.
      if (!fails) save(w.window, w.fullScreen, "whatsapp-confirm");
      // Confirming leads to the result dialog, accepted or failed by the maker's answer.
      pressIn(dialog, QStringLiteral("Confirmar envio"));
      waitUntil([&] { return visible("pdvWhatsappResult"); });
      QTest::qWait(300);
      save(w.window, w.fullScreen, fails ? "whatsapp-failed" : "whatsapp-accepted");
      pressIn(dialog, QStringLiteral("Fechar"));
      QTest::qWait(200);
    }
  }
  // Back to dark before the last picture, which shoots its own theme cycle.
  setTheme(false);
  // An operator who is not an administrator: one line, no request.
  {
    QWidget window;
    window.setWindowTitle(QStringLiteral("PDV VELMORA · WhatsApp ERP"));
    setPdvRole(&window, "page");
    window.setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(19, 19, 19, 19);
    // The page built standalone with false as its last argument, in a window of 720 by 300 saved
    // alone rather than the whole screen.
    column->addWidget(new PdvWhatsappConnectionPage(services, false));
    window.resize(720, 300);
    window.show();
    QTest::qWait(300);
    shoot(window, false, "whatsapp-page-not-admin");
  }
}

// The ERP integration page (tab 13): the link form filled in, the linked view of an
// administrator after a message, and of a cashier; the monitor of the company's tills
// with a sale opened, after two more reads, and with a failed read over the last picture,
// a till's cart, and the reconnect dialog refusing an empty password. Over the fake ERP,
// both flags on.
void erpScreens(const std::string& cnpj) {
  // No extra data: the page and monitor read only the link and the tills.
  Json scenario{{"tenant", "EMPRESA_01"}, {"identity", "gerente@loja"}, {"password", "segredo"}, {"cnpj", cnpj}};
  ScreenshotErp erp(scenario);
  if (erp.port == 0) {
    std::fprintf(stderr, "ERP screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  // Writes the flags to a new file and renames it over the old one, so a reader never sees a
  // half-written file.
  const auto setFlags = [&](bool multicaixa) {
    testkit::writeFile(flags / "novo.json",
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", multicaixa}}.dump());
    std::filesystem::rename(flags / "novo.json", flags / PdvIntegrationModes::kFileName);
  };
  // Multiple tills on for the link form and the monitor.
  setFlags(true);
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  // The administrator's id from the credentials of first setup; value() throws if they no longer
  // log in.
  const std::string admin =
      OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  try {
    // A link left by an earlier run is dropped so the page starts at its link form; a failure is
    // only logged.
    ErpBridgeProduction(services).disconnect(admin);  // an earlier window's link
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERP screens: %s\n", e.what());
  }
  AppWorkspace* ws = signIn(w);
  auto page = [&]() -> PdvErpProductionPage* {
    for (QWidget* p : ws->findChildren<QWidget*>(QStringLiteral("pdvErpProductionPage")))
      if (p->isVisible()) return static_cast<PdvErpProductionPage*>(p);
    return nullptr;
  };
  // Waits until the page shows the named view and is idle; with a null page it runs the full 15 s.
  const auto settled = [&](PdvErpProductionPage* p, const char* view) {
    waitUntil([&] {
      auto* shown = p ? p->findChild<QWidget*>(view) : nullptr;
      return shown && shown->isVisible() && !p->busy();
    });
  };
  ws->state().goMenu(13);
  // The form is filled again after each theme change, because the rebuilt page starts empty.
  shoot(w, "erp-page-link-form", [&] {
    waitUntil([&] { return page() != nullptr; });
    auto* p = page();
    settled(p, "erp_link_form");
    p->findChild<QLineEdit*>("erp_link_tenant")->setText("EMPRESA_01");
    p->findChild<QLineEdit*>("erp_link_terminal")->setText("CX-01");
    p->findChild<QLineEdit*>("erp_link_login")->setText("gerente@loja");
    p->findChild<QLineEdit*>("erp_link_password")->setText("segredo");
    p->findChild<QCheckBox*>("erp_link_confirm")->setChecked(true);
    QTest::qWait(200);
  });
  try {
    // Linked only after the form's pictures, so the next pictures show the linked view.
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERP screens not taken: %s\n", e.what());
    return;
  }
  shoot(w, "erp-page-admin", [&] {
    waitUntil([&] { return page() != nullptr; });
    auto* p = page();
    // The page is told to read the link again, then the connection test runs and its message is
    // waited for.
    p->refresh();
    settled(p, "erp_linked_view");
    if (auto* b = p->findChild<QPushButton*>("erp_test_connection")) b->click();
    settled(p, "erp_linked_view");
    QTest::qWait(200);
  });
  // A cashier's view of the same page.
  {
    QWidget window;
    window.setWindowTitle(QStringLiteral("PDV VELMORA · Integração ERP (caixa)"));
    setPdvRole(&window, "page");
    window.setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(19, 19, 19, 19);
    // A page context for a cashier's id, whose dialogs open over this window instead of the
    // workspace.
    ui::TestPageContext cashier("operador-caixa");
    cashier.setDialogOwner(&window);
    // The same page built for that context with false, shown in a scroll area as in the workspace.
    auto* p = new PdvErpProductionPage(cashier, services, false, {});
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(p);
    column->addWidget(scroll);
    // As wide as the screen's available area less 250 px, and 740 high; saved as a window alone.
    window.resize(QGuiApplication::primaryScreen()->availableGeometry().width() - 250, 740);
    window.show();
    settled(p, "erp_linked_view");
    QTest::qWait(300);
    shoot(window, false, "erp-page-cashier");
  }
  // The monitor over the workspace: a sale opened, a till's cart, then a failed read.
  for (bool light : {false, true}) {
    setTheme(light);
    // Multiple tills are switched back on at the start of each pass, since the previous pass
    // switched them off for the failed read.
    setFlags(true);
    auto* monitor = showPdvErpMonitorDialog(ws, services);
    waitUntil([&] { return monitor->answer() && !monitor->busy(); });
    // Opens the first till's sale, if the monitor shows the toggle.
    if (auto* toggle = monitor->findChild<QToolButton*>("erp_monitor_sale_toggle")) toggle->click();
    QTest::qWait(300);
    save(w.window, w.fullScreen, "erp-monitor");
    // Two more reads before the second picture.
    for (int i = 0; i < 2; ++i) {
      monitor->refresh();
      waitUntil([&] { return !monitor->busy(); });
    }
    QTest::qWait(300);
    save(w.window, w.fullScreen, "erp-monitor-refreshed");
    // Opens the cart of the first till listed; closed only if it opened.
    QDialog* cart = monitor->openCart(0);
    QTest::qWait(300);
    save(w.window, w.fullScreen, "erp-monitor-cart");
    if (cart) cart->accept();
    // With multiple tills now off in the flags file, the next read fails and the monitor keeps its
    // last rows under an error.
    setFlags(false);
    monitor->refresh();
    waitUntil([&] { return !monitor->busy() && !monitor->error().isEmpty(); });
    QTest::qWait(300);
    save(w.window, w.fullScreen, "erp-monitor-error");
    monitor->reject();
    QTest::qWait(200);
    auto* reconnect = showPdvErpReconnectDialog(ws, services);
    // The identity is filled and the password left empty, so renewing is refused.
    reconnect->findChild<QLineEdit*>("erp_reconnect_identity")->setText("gerente@loja");
    reconnect->renew();
    QTest::qWait(300);
    save(w.window, w.fullScreen, "erp-reconnect");
    reconnect->reject();
    QTest::qWait(200);
  }
  setTheme(false);
}

// The CNAB page on a window of the screen's size: without a link (empty), with slips
// ticked, with the registration notice and with the wallet choice, over the fake ERP's
// CNAB store.
void cnabScreens(const std::string& cnpj) {
  // One client, referred to by every slip.
  Json clients = Json::array({{{"id", "cli-1"}, {"nome_razao_social", "Ação Comercial Ltda"},
                               {"cpf_cnpj", "11222333000181"}, {"logradouro", "Rua A"}, {"numero", "10"},
                               {"cidade", "São Paulo"}, {"uf", "SP"}, {"cep", "01310100"}}});
  Json slips = Json::array();
  const char* states[] = {"rascunho", "rascunho", "registrado", "rejeitado", "remetido", "pago"};
  // Six slips, one per state in `states`; only the fifth carries the remittance id listed in
  // "remessas". Values run 150.5 + 37.25 × i, so the last is 336.75.
  for (int i = 0; i < 6; ++i)
    slips.push_back({{"id", "b" + std::to_string(i + 1)}, {"status", states[i]},
                     {"remessa", i == 4 ? "rem_fake_000001" : ""}, {"nosso_numero", std::to_string(123 + i)},
                     {"seu_numero", "NF-" + std::to_string(123 + i)}, {"valor", 150.5 + 37.25 * i},
                     {"vencimento", "2026-04-1" + std::to_string(i)}, {"integracao", "wal_bradesco"},
                     {"conta_cobranca", "acc_bradesco"}, {"cliente", "cli-1"}});
  // Two accounts and two wallets, one homologated and one not, so both cases show.
  Json store{
      {"beneficiary_name", "Velmora Comércio Ltda"},
      {"accounts", Json::array({{{"id", "acc_bradesco"}, {"banco_codigo", "237"}, {"boleto_layout_cnab", "400"},
                                 {"boleto_homologado", true}, {"agencia", "1234"}, {"conta", "12345"},
                                 {"digito_conta", "6"}, {"boleto_carteira", "9"}},
                                {{"id", "acc_bb"}, {"banco_codigo", "001"}, {"boleto_layout_cnab", "400"}}})},
      {"integrations", Json::array({{{"id", "wal_bradesco"}, {"nome", "Bradesco cobrança"}, {"banco_codigo", "237"},
                                     {"layout_cnab", "400"}, {"homologado", true}, {"conta_financeira", "acc_bradesco"}},
                                    {{"id", "wal_bb"}, {"nome", "Banco do Brasil"}, {"banco_codigo", "001"},
                                     {"layout_cnab", "240"}, {"homologado", false}, {"conta_financeira", "acc_bb"}}})},
      {"clients", clients},
      {"boletos", slips},
      {"eligible", Json::array({{{"id", "tit_1"}, {"codigo", "LAN-0001"}, {"descricao", "Venda a prazo"},
                                 {"vencimento", "2026-05-10"}, {"status", "aberto"}, {"valor", 99.9}}})},
      {"remessas", Json::array({{{"id", "rem_fake_000001"}, {"arquivo_nome", "CB100301.REM"}, {"banco_codigo", "237"},
                                 {"sequencial", 7}, {"status", "gerada"}, {"quantidade", 1}, {"valor_total", 336.5},
                                 {"integracao", "wal_bradesco"}}})}};
  Json scenario{{"tenant", "EMPRESA_01"}, {"identity", "gerente@loja"}, {"password", "segredo"},
                {"cnpj", cnpj},         {"cnab_store", store}};
  ScreenshotErp erp(scenario);
  if (erp.port == 0) {
    std::fprintf(stderr, "CNAB screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  // First an ERP that cannot be reached: no snapshot, the failure in the message line.
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:9");
  const std::string admin =
      OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();

  QWidget window;
  window.setWindowTitle(QStringLiteral("PDV VELMORA · Boletos e CNAB"));
  setPdvRole(&window, "page");
  window.setAttribute(Qt::WA_StyledBackground, true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  window.setGeometry(QGuiApplication::primaryScreen()->geometry());
  window.show();
  // Held in a unique_ptr while in the layout; resetting it deletes the page, which takes it out of
  // the layout before the next one is added.
  auto page = std::make_unique<PdvCnabPage>(services, admin);
  column->addWidget(page.get());
  waitUntil([&] { return !page->busy(); });
  QTest::qWait(300);
  // The window covers the whole screen, so the whole-screen grab shows it.
  shoot(window, true, "cnab-empty");
  // The unreachable page is deleted before the host is switched and the link made.
  page.reset();
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  try {
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "CNAB screens not taken: %s\n", e.what());
    return;
  }
  // The next page opens with two slips ticked and a wallet already chosen.
  page = std::make_unique<PdvCnabPage>(services, admin, std::set<std::string>{"b1", "b2"}, "wal_bradesco");
  column->addWidget(page.get());
  waitUntil([&] { return !page->busy(); });
  QTest::qWait(300);
  shoot(window, true, "cnab-slips");
  page->showSection(PdvCnabPage::Section::Remessas);
  QTest::qWait(200);
  shoot(window, true, "cnab-remittances");
  page->showSection(PdvCnabPage::Section::Boletos);
  // A control line appended beside the scenario file, asking the fake ERP to mark b1 as
  // registered, so the next load raises the registration notice.
  std::ofstream(erp.dir / "scenario.json.control", std::ios::app)
      << R"({"boleto": "b1", "set": {"status": "registrado"}})" << "\n";
  // Reloading reads the changed slip; the notice is then looked for by its title.
  page->load();
  QDialog* notice = nullptr;
  waitUntil([&] {
    for (QDialog* d : window.findChildren<QDialog*>())
      if (d->isVisible() && d->windowTitle() == QStringLiteral("Boleto registrado no banco")) notice = d;
    return notice != nullptr;
  });
  QTest::qWait(300);
  shoot(window, true, "cnab-notice");
  // "Depois" closes the notice without acting on it.
  if (notice) pressIn(notice, QStringLiteral("Depois"));
  waitUntil([&] { return !page->busy(); });
  page.reset();
  // A page with a single slip pre-ticked.
  page = std::make_unique<PdvCnabPage>(services, admin, std::set<std::string>{"b4"});
  column->addWidget(page.get());
  waitUntil([&] { return !page->busy(); });
  clickButton(page.get(), "cnab_section_boletos");
  page->remit();  // nothing ticked: no dialog
  auto* table = page->findChild<QTableView*>("cnab_list");
  table->setFocus();
  table->setCurrentIndex(table->model()->index(1, 0));  // 124, a draft
  // Space on the current row ticks it, as a keyboard user would.
  QTest::keyClick(table, Qt::Key_Space);
  // With a slip now ticked, remitting asks which wallet to use; that dialog is pictured.
  page->remit();
  QTest::qWait(400);
  shoot(window, true, "cnab-wallet-choice");
  // Every dialog left open is rejected so nothing outlives the page.
  for (QDialog* d : window.findChildren<QDialog*>())
    if (d->isVisible()) d->reject();
  QTest::qWait(200);
}

// The NF-e 55 documents page (tab 25) over a ledger written here, and the billing dialog
// of its authorised invoice on duplicates with the slips prepared at the fake ERP's CNAB
// store (an Itaú CNAB 400 wallet).
void nfe55Screens(const std::string& cnpj) {
  const std::string key = "35260111222333000181550010000000051000000051";
  // Two duplicates of 52.50 add up to vNF 105.00: products of 100.00 plus 5.00 freight.
  const std::string dups = "<dup><nDup>001</nDup><dVenc>2026-03-02</dVenc><vDup>52.50</vDup></dup>"
                           "<dup><nDup>002</nDup><dVenc>2026-04-01</dVenc><vDup>52.50</vDup></dup>";
  // A full authorised invoice with its protocol, stored only on the ledger row with number 5.
  const std::string xml =
      "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key +
      "\"><ide><natOp>Venda de mercadoria</natOp><mod>55</mod><serie>1</serie><nNF>5</nNF>"
      "<dhEmi>2026-01-31T10:00:00-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb><finNFe>1</finNFe></ide>"
      "<emit><CNPJ>" + cnpj + "</CNPJ><xNome>Mercado Bom Preço</xNome><IE>110042490114</IE></emit>"
      "<dest><CPF>52998224725</CPF><xNome>Maria da Silva</xNome></dest>"
      "<det nItem=\"1\"><prod><cProd>P1</cProd><cEAN>SEM GTIN</cEAN><xProd>Café</xProd><NCM>09012100</NCM>"
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>50.00</vUnCom><vProd>100.00</vProd></prod>"
      "<imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>49</CST>"
      "<pPIS>0.65</pPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>49</CST></COFINSOutr></COFINS></imposto></det>"
      "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vFrete>5.00</vFrete><vNF>105.00</vNF></ICMSTot></total>"
      "<transp><modFrete>0</modFrete></transp><cobr>" + dups +
      "</cobr><pag><detPag><indPag>1</indPag><tPag>15</tPag><vPag>105.00</vPag></detPag></pag></infNFe>"
      "<Signature><SignedInfo><Reference><DigestValue>abc=</DigestValue></Reference></SignedInfo>"
      "<SignatureValue>c2ln</SignatureValue></Signature></NFe><protNFe><infProt><tpAmb>1</tpAmb><chNFe>" + key +
      "</chNFe><nProt>135260000000123</nProt><digVal>abc=</digVal><cStat>100</cStat>"
      "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
  // The request kept on each ledger row. A 14-digit document is filed as "cnpj", any other as
  // "cpf". A deferred request gets two duplicatas of half the total and one payment of the whole,
  // so 105.0 gives 52.5 and 52.5.
  auto request = [](const char* name, const char* doc, double total, bool deferred) {
    Json r{{"destinatario", {{"nome", name}, {std::strlen(doc) == 14 ? "cnpj" : "cpf", doc}}},
           {"valores", {{"total", total}}}};
    if (deferred) {
      r["duplicatas"] = Json::array({{{"numero", "001"}, {"vencimento", "2026-03-02"}, {"valor", total / 2}},
                                     {{"numero", "002"}, {"vencimento", "2026-04-01"}, {"valor", total / 2}}});
      r["pagamentos"] = Json::array({{{"tipo", "15"}, {"valor", total}, {"indicador", "1"}}});
    }
    return r;
  };
  struct Row {
    int numero;
    const char* state;
    Json request;
    std::string key, protocol, error, cancelProtocol;
  };
  const std::string base = "3526011122233300018155001";
  // Pads n to nine digits between the common head and tail: 4 gives "000000004".
  auto keyOf = [&](int n) { return base + QStringLiteral("%1").arg(n, 9, 10, QChar('0')).toStdString() + "1000000051"; };
  // Five rows from 5 down to 1, one per ledger state the page draws; row 5 uses the authorised key
  // above.
  const std::vector<Row> rows = {
      {5, "autorizada", request("Maria da Silva", "52998224725", 105.0, true), key, "135260000000123", "", ""},
      // A name and a message stored with line breaks: each shows on its one line.
      {4, "pendente_consulta", request("Mercado Azul\nLtda", "11444777000161", 1234.5, false), keyOf(4), "",
       "Tempo esgotado:\r\nconsulte a NF-e antes de repetir.", ""},
      {3, "cancelada", request("João Pereira", "39053344705", 89.9, false), keyOf(3), "135260000000101", "",
       "135260000000555"},
      {2, "transmitindo", request("Oficina Central ME", "11222333000181", 420.0, false), keyOf(2), "", "", ""},
      {1, "erro_preparacao", request("Ana Souza", "52998224725", 57.35, false), "", "",
       "Configure certificado A1 válido no PDV.", ""},
  };
  // The CNAB store: one homologated wallet, its account, the recipient as a client and the two
  // titles eligible for slips.
  Json store{
      {"beneficiary_name", "Mercado Bom Preço Ltda"},
      {"beneficiary_document", cnpj},
      {"beneficiary_address", "Av. Paulista, 1000, São Paulo, SP"},
      {"accounts", Json::array({{{"id", "acc_itau"}, {"ativo", true}, {"banco_codigo", "341"},
                                 {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}, {"agencia", "1500"},
                                 {"conta", "00572"}, {"digito_conta", "1"}, {"boleto_carteira", "109"}}})},
      {"integrations", Json::array({{{"id", "wal_itau"}, {"nome", "Itaú cobrança"}, {"ativo", true},
                                     {"banco_codigo", "341"}, {"layout_cnab", "400"}, {"homologado", true},
                                     {"conta_financeira", "acc_itau"}}})},
      {"clients", Json::array({{{"id", "cli-maria"}, {"nome_razao_social", "Maria da Silva"},
                                {"cpf_cnpj", "52998224725"}, {"logradouro", "Rua A"}, {"numero", "10"},
                                {"bairro", "Centro"}, {"cidade", "São Paulo"}, {"uf", "SP"}, {"cep", "01310100"}}})},
      {"eligible", Json::array({{{"id", "tit_1"}, {"codigo", "LAN-1"}, {"valor", 52.5}, {"vencimento", "2026-03-02"},
                                 {"cliente", "cli-maria"}, {"nosso_numero", "12345678"}},
                                {{"id", "tit_2"}, {"codigo", "LAN-2"}, {"valor", 52.5}, {"vencimento", "2026-04-01"},
                                 {"cliente", "cli-maria"}, {"nosso_numero", "12345679"}}})}};
  // The invoice's titles, 5250 cents each, matching the two duplicates.
  const Json titles = Json::array(
      {{{"id", "tit_1"}, {"parcela", 1}, {"valor_centavos", 5250}, {"vencimento", "2026-03-02"}, {"boleto", ""}},
       {{"id", "tit_2"}, {"parcela", 2}, {"valor_centavos", 5250}, {"vencimento", "2026-04-01"}, {"boleto", ""}}});
  Json scenario{{"tenant", "EMPRESA_01"}, {"identity", "gerente@loja"}, {"password", "segredo"}, {"cnpj", cnpj},
                {"cnab_store", store}, {"nfe55_billing", {{"titulos", titles}}}};
  ScreenshotErp erp(scenario);
  if (erp.port == 0) {
    std::fprintf(stderr, "NF-e 55 screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  try {
    // Called before the ledger is written so the ledger table is in place.
    PdvNfe55IssueService(services.store()).ensure();
    auto& db = services.store().database();
    // Earlier rows are deleted first, so a rerun shows exactly these five.
    db.run("DELETE FROM pdv_nfe55_ledger");
    // Odd numbers are filed as local, even ones as ERP; only number 5 carries the XML. Number 3
    // gets updated_at seconds "03".
    for (const Row& r : rows)
      db.run("INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
             "request_json, access_key, protocolo, protocol_xml, last_error, updated_at, cancel_protocol) VALUES "
             "(?, ?, ?, 'r1', 'producao', 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {cnpj, r.numero % 2 ? "local" : "erp", "q-" + std::to_string(r.numero), r.numero, r.state,
              r.request.dump(), r.key, r.protocol, r.numero == 5 ? xml : "", r.error,
              "2026-01-31T13:00:0" + std::to_string(r.numero) + ".000Z", r.cancelProtocol});
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "NF-e 55 screens not taken: %s\n", e.what());
    return;
  }
  AppWorkspace* ws = signIn(w);
  // Menu entry 25 is the documents page; 600 ms let it start its load.
  ws->state().goMenu(25);
  QTest::qWait(600);
  shoot(w, "nfe55-documents", [&] {
    auto* page = static_cast<PdvNfe55DocumentsPage*>(ws->findChild<QWidget*>("pdvNfe55DocumentsPage"));
    if (page) waitUntil([&] { return !page->busy(); });
    QTest::qWait(300);
  });
  // The billing dialog over a window of its own: a change of theme rebuilds the
  // workspace's pages (and would close a dialog they own).
  QWidget holder;
  holder.setWindowTitle(QStringLiteral("PDV VELMORA · Gerar boletos da NF-e"));
  setPdvRole(&holder, "page");
  holder.setAttribute(Qt::WA_StyledBackground, true);
  holder.setGeometry(QGuiApplication::primaryScreen()->geometry());
  holder.show();
  QTest::qWait(200);
  // Opens the billing for the authorised invoice's key, as the administrator.
  PdvNfe55Billing::open(&holder, services, appNfe55EntryPoints(services), key,
                        OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>(), {});
  PdvNfe55BillingDialog* dialog = nullptr;
  // Found by object name under the holder; the assignment inside the test keeps it once seen.
  waitUntil([&] {
    return (dialog = static_cast<PdvNfe55BillingDialog*>(holder.findChild<QDialog*>("pdvNfe55BillingDialog"))) !=
           nullptr;
  });
  // The dialog never appeared: nothing more to picture.
  if (!dialog) return;
  waitUntil([&] { return !dialog->busy(); });
  // The only wallet is chosen and slips generated before the picture.
  dialog->selectWallet("wal_itau");
  dialog->generate();
  waitUntil([&] { return !dialog->busy(); });
  QTest::qWait(400);
  shoot(holder, true, "nfe55-billing");
  dialog->reject();
  QTest::qWait(200);
}

// The quotes page (local cards, one with its products open; the ERP cards), its conversion,
// cancel and ERP conversion dialogs, and the completion dialog of a saved quote, over the
// fake ERP's quotes.
void quotesScreens(const std::string& cnpj) {
  // An approved ERP quote with one item of quantity 2 at half the total each, so its lines add up
  // to `total`.
  auto erpQuote = [](const std::string& id, const std::string& code, const std::string& client, double total) {
    return Json{{"id", id}, {"code", code}, {"status", "aprovado"}, {"source_collection", "orcamentos"},
                {"client_name", client}, {"client_document", "11.444.777/0001-61"}, {"gross", total},
                {"discount", 0}, {"increase", 0}, {"total", total},
                {"items", Json::array({{{"id", "L1"}, {"kind", "produto"}, {"product_id", "PRODERP_000001"},
                                        {"description", "Arroz 5kg"}, {"product_code", "ARZ-5"}, {"unit", "UN"},
                                        {"quantity", 2}, {"unit_value", total / 2}, {"discount", 0},
                                        {"total", total}}})}};
  };
  // The fake ERP answers with this token, profile and NFC-e series, and lists two ERP quotes.
  Json scenario{{"tenant", "EMPRESA_01"}, {"identity", "gerente@loja"}, {"password", "segredo"},
                {"token", "tok_Q9w8e7r6t5y4"}, {"cnpj", cnpj}, {"profile", "receive_only"},
                {"series", {{"serie_nfce", 1}, {"primeiro_numero", 1}}},
                {"quotes", {{"items", Json::array({erpQuote("ORCERP_000031", "ORC-31", "Comercial Lima Ltda", 480),
                                                    erpQuote("ORCERP_000030", "ORC-30", "Padaria Estrela", 95.5)})}}}};
  ScreenshotErp erp(scenario);
  if (erp.port == 0) {
    std::fprintf(stderr, "quotes screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  const std::string admin =
      OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  try {
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quotes screens not taken: %s\n", e.what());
    return;
  }
  auto& db = services.store().database();
  // INSERT OR IGNORE keeps a rerun from failing on the fixed ids.
  db.run("INSERT OR IGNORE INTO products(id, sku, name, price_cents, stock) VALUES ('qp1', 'CIM-50', 'Cimento CP II 50kg', 3990, 80)");
  db.run("INSERT OR IGNORE INTO products(id, sku, name, price_cents, stock) VALUES ('qp2', 'ARE-M3', 'Areia média m³', 12500, 20)");
  db.run("INSERT OR IGNORE INTO clients(id, name, document, phone) VALUES ('qc1', 'Maria Souza', '52998224725', '(11) 98765-4321')");
  PdvQuoteService quotes(services.store());
  Json last;
  try {
    PdvQuoteSaveInput input;
    input.operatorId = admin;
    input.validityDays = 7;
    // Quantities may be fractional: 1.5 of the second product.
    input.quantities = {{"qp1", 10}, {"qp2", 1.5}};
    input.clientId = "qc1";
    input.freightCents = 2500;
    input.notes = "Entregar pela manhã.";
    // The first quote has a client, freight of 2500 and notes.
    quotes.save(input);
    // The same input is reused for a second quote with one product, so the client, freight and
    // notes are cleared first; its answer is kept for the completion dialog.
    input.quantities = {{"qp1", 3}};
    input.clientId.reset();
    input.freightCents = 0;
    input.notes.clear();
    last = quotes.save(input);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quotes screens not taken: %s\n", e.what());
    return;
  }

  QWidget window;
  window.setWindowTitle(QStringLiteral("PDV VELMORA · Orçamentos"));
  setPdvRole(&window, "page");
  window.setAttribute(Qt::WA_StyledBackground, true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  window.setGeometry(QGuiApplication::primaryScreen()->geometry());
  window.show();
  // The page gets the app's quote entry points, so its dialogs are the app's own.
  auto page = std::make_unique<PdvQuotesPage>(services, admin, true, appQuoteEntryPoints(services));
  column->addWidget(page.get());
  // Waits for both local quotes, both ERP quotes and the end of syncing.
  waitUntil([&] { return page->localQuotes().size() == 2 && page->erpQuotes().size() == 2 && !page->syncing(); });
  // Opens the products of card 1 for the first picture, closed again before the next one.
  page->toggleItems(1);
  QTest::qWait(300);
  shoot(window, true, "quotes-page");
  page->toggleItems(1);
  // The search narrows the page to the ERP cards before one of them is opened.
  page->setSearch(QStringLiteral("ORC-3"));
  QTest::qWait(200);
  page->toggleItems(0);
  QTest::qWait(200);
  shoot(window, true, "quotes-page-erp");
  page->setSearch({});
  QTest::qWait(200);
  // Waits for the visible dialog with that name, then 300 ms; null if none showed within 15 s.
  auto dialogNamed = [&](const char* name) {
    QDialog* found = nullptr;
    waitUntil([&] {
      for (QDialog* d : window.findChildren<QDialog*>(name))
        if (d->isVisible()) found = d;
      return found != nullptr;
    });
    QTest::qWait(300);
    return found;
  };
  // Card indices follow the page's order once the search is cleared: 1 and 0 are local cards, 2 an
  // ERP card.
  page->press(1, quotes_page::CardAction::Convert);
  if (QDialog* d = dialogNamed("quoteConvertDialog")) {
    shoot(window, true, "quotes-convert");
    d->reject();
  }
  waitUntil([&] { return !page->busy(); });
  page->press(0, quotes_page::CardAction::Cancel);
  if (QDialog* d = dialogNamed("quoteCancelDialog")) {
    shoot(window, true, "quotes-cancel");
    d->reject();
  }
  waitUntil([&] { return !page->busy(); });
  page->press(2, quotes_page::CardAction::Convert);
  if (QDialog* d = dialogNamed("erpQuoteConvertDialog")) {
    shoot(window, true, "quotes-erp-convert");
    d->reject();
  }
  waitUntil([&] { return !page->busy(); });
  // Opened on the second saved quote.
  QDialog* completion = PdvQuoteCompletion::show(&window, services, last);
  QTest::qWait(400);
  shoot(window, true, "quote-completion");
  completion->reject();
  QTest::qWait(200);
}

// The sale screen in quote mode with no open cash session, and the quote dialog: new,
// with a freight error, editing a saved quote.
void saleQuoteScreens(const std::string& cnpj) {
  AppServices::Parts parts;
  // Print requests go to a PdvPrintSink built with no page format.
  parts.printPort = [](QWidget*) -> std::unique_ptr<PdvPrintPort> {
    return std::make_unique<PdvPrintSink>(std::nullopt);
  };
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  auto& store = w.root->services().store();
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  const char* names[] = {"Cimento CP II 50 kg", "Areia média (m³)", "Tijolo baiano 9 furos", "Argamassa AC-I 20 kg",
                         "Vergalhão 10 mm x 12 m", "Cal hidratada 20 kg"};
  // Six products priced 1290 + 1875 × i cents, so the fourth costs 6915, with stock 40 + i.
  for (int i = 0; i < 6; ++i)
    store.database().run("INSERT OR IGNORE INTO products(id, sku, name, price_cents, stock) VALUES (?,?,?,?,?)",
                         {"quote-shot" + std::to_string(i), "OBR-" + std::to_string(200 + i), std::string(names[i]),
                          1290 + i * 1875, 40.0 + i});
  std::string carrier;
  try {
    // A carrier with a long name is stored once, so the editing picture shows how it is elided.
    PdvAuxCadastrosStore carriers(store);
    if (carriers.list("carriers").empty()) {
      PdvAuxCadastroInput in;
      in.kind = "carriers";
      in.name = "Transportadora Rodovia Sul Ltda - Cargas Fracionadas e Lotação Completa";
      in.operatorId = admin;
      carriers.save(in);
    }
    // The first stored carrier's id; left empty if storing failed.
    carrier = carriers.list("carriers").front()["id"].get<std::string>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "carrier not stored: %s\n", e.what());
  }
  AppWorkspace* ws = signIn(w);
  ws->state().goMenu(4);
  auto saleScreen = [&] { return ws->page() ? ws->page()->findChild<sale_ui::PdvSaleScreen*>() : nullptr; };
  auto closeDialogs = [&] {
    for (QDialog* d : ws->findChildren<QDialog*>())
      if (d->isVisible()) d->reject();
    QTest::qWait(50);
  };
  auto ready = [&] {
    // The sale screen must be loaded and not finalising, or the next finalize call would act on a
    // stale state.
    waitUntil([&] { return saleScreen() && saleScreen()->loaded() && !saleScreen()->finalizing(); });
    QTest::qWait(250);
  };
  auto quoteDialog = [&]() -> sale_ui::PdvQuoteDialog* {
    sale_ui::PdvQuoteDialog* shown = nullptr;
    waitUntil([&] {
      for (auto* d : ws->findChildren<sale_ui::PdvQuoteDialog*>())
        if (d->isVisible()) shown = d;
      return shown != nullptr;
    });
    return shown;
  };
  // "Criar orçamento" over the closed-cash panel, then the screen in quote mode.
  ws->state().sale().startQuote();
  // Quantities 1 + i % 3: products 0, 1, 2 and 4 get 1, 2, 3 and 2.
  for (int i : {0, 1, 2, 4}) ws->state().sale().adjustQuantitySafely("quote-shot" + std::to_string(i), 1 + i % 3);
  // Discount and freight set directly on the sale state before the first picture.
  ws->state().sale().setDiscount(2500);
  ws->state().sale().setFreight(4500);
  shoot(w, "sale-quote-mode", ready);
  // Each quote picture closes what is open, waits again, and finalises, which in quote mode opens
  // the quote dialog.
  shoot(w, "quote-dialog-new", [&] {
    ready();
    closeDialogs();
    ready();
    saleScreen()->finalize();
    quoteDialog();
    QTest::qWait(300);
  });
  shoot(w, "quote-dialog-freight-error", [&] {
    ready();
    closeDialogs();
    ready();
    saleScreen()->finalize();
    if (auto* d = quoteDialog()) {
      // A freight with three decimals is refused when saved, giving the error picture.
      d->freightField()->setText("45,005");
      d->saveButton()->click();
    }
    QTest::qWait(300);
  });
  closeDialogs();
  // A saved quote back in the cart for editing.
  try {
    PdvQuoteSaveInput in;
    in.quantities = {{"quote-shot3", 4}, {"quote-shot5", 2}};
    in.operatorId = admin;
    in.carrierId = carrier;
    in.freightCents = 3000;
    in.notes = "Entregar pela manhã; portão lateral.";
    in.validityDays = 15;
    // The saved quote's id, read from the answer save returns.
    const std::string id = PdvQuoteService(store).save(in)["id"];
    ready();
    // The same answer the quotes page sends to edit a quote; the wait holds until the session
    // reports the quote being edited.
    ws->state().sale().applyQuotesAnswer(Json{{"edit_quote", id}});
    waitUntil([&] { return ws->state().sale().session().editingQuoteId().has_value(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quote not stored: %s\n", e.what());
  }
  shoot(w, "quote-dialog-editing", [&] {
    ready();
    closeDialogs();
    ready();
    saleScreen()->finalize();
    quoteDialog();
    QTest::qWait(300);
  });
  closeDialogs();
}

// The sale tab by keyboard: with no open cash session, the closed-cash page with the focus
// on its first button; with one, a read code that names no product (its message over the
// sale, the code selected in the search field) with items in the cart.
void saleKeyScreens(const std::string& cnpj) {
  AppServices::Parts parts;
  parts.printPort = [](QWidget*) -> std::unique_ptr<PdvPrintPort> {
    return std::make_unique<PdvPrintSink>(std::nullopt);
  };
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  auto& store = w.root->services().store();
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  // Four products with barcodes "7891000200110" to "…13", none of them the code typed below.
  const char* names[] = {"Sabonete neutro 90 g", "Creme dental 90 g", "Shampoo 350 ml", "Papel higiênico 12 rolos"};
  for (int i = 0; i < 4; ++i)
    store.database().run(
        "INSERT OR IGNORE INTO products(id, sku, name, barcode, price_cents, stock) VALUES (?,?,?,?,?,?)",
        {"keys-shot" + std::to_string(i), "HIG-" + std::to_string(300 + i), std::string(names[i]),
         "78910002001" + std::to_string(10 + i), 349 + i * 611, 20.0 + i});
  AppWorkspace* ws = signIn(w);
  ws->state().goMenu(4);
  auto saleScreen = [&] { return ws->page() ? ws->page()->findChild<sale_ui::PdvSaleScreen*>() : nullptr; };
  // The closed-cash picture is taken only when no session is open; a session is then opened with
  // 10000 and the workspace refreshed.
  if (!CashStore(store).currentCash()) {
    shoot(w, "sale-closed-keyboard", [&] {
      waitUntil([&] {
        auto* f = QApplication::focusWidget();
        // The page puts the focus on its first button once shown.
        return f && f->objectName() == "pdvCreateQuote";
      });
      QTest::qWait(250);
    });
    CashStore(store).openCash(admin, 10000);
    ws->state().raiseRefresh();
  }
  waitUntil([&] { return saleScreen() && saleScreen()->loaded(); });
  // Two products in the cart, so the not-found message shows over a cart with items.
  for (int i : {0, 1}) ws->state().sale().adjustQuantitySafely("keys-shot" + std::to_string(i), 1 + i);
  shoot(w, "sale-not-found", [&] {
    waitUntil([&] { return saleScreen() && saleScreen()->loaded(); });
    QTest::qWait(250);
    saleScreen()->searchField()->setFocus();
    saleScreen()->searchField()->clear();
    // Typed key by key, then Return, as a scanner would send the code.
    typeKeys("7890000009999");
    press(Qt::Key_Return);
    QTest::qWait(250);
  });
  try {
    // The session is closed at the end so later sets start with a closed cash; a failure is only
    // logged.
    CashStore(store).closeCash(admin, 10000, Json::object());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cash not closed: %s\n", e.what());
  }
}

// Lists at the edges of what they hold, in a company of their own: the clients tab before
// any client is registered, the products tab with one very long product name among short
// ones (the name elided, the columns after it in view), the cash tab's item removal audit
// with two removals, and the menu's fiscal and finance entries.
void layoutScreens(const std::string& cnpj) {
  // Runs on a company of its own, so the clients tab is still empty.
  AppWindow w({"--empresa=" + cnpj});
  auto& store = w.root->services().store();
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  AppWorkspace* ws = signIn(w);
  auto listShown = [&] {
    waitUntil([&] { return ws->page() && ws->page()->findChild<PdvListTable*>(); });
    QTest::qWait(300);
  };
  // Menu entry 2 is the clients tab.
  ws->state().goMenu(2);
  shoot(w, "clients-empty", listShown);

  const char* names[] = {"Arroz tipo 1 5 kg",
                         "Biscoito recheado de chocolate com cobertura de chocolate branco e pedaços de castanha "
                         "de caju torrada embalagem família promocional leve 4 pague 3",
                         "Café torrado e moído 500 g", "Feijão carioca 1 kg"};
  for (int i = 0; i < 4; ++i)
    store.database().run(
        "INSERT OR IGNORE INTO products(id, sku, name, barcode, ncm, price_cents, stock) VALUES (?,?,?,?,?,?,?)",
        {"layout-shot" + std::to_string(i), "ALI-" + std::to_string(100 + i), std::string(names[i]),
         "78910003001" + std::to_string(10 + i), "19053100", 599 + i * 450, 12.0 + 3 * i});
  // The workspace reloads its lists so the new products show.
  ws->state().raiseRefresh();
  ws->state().goMenu(1);
  shoot(w, "products-long-name", listShown);

  if (!CashStore(store).currentCash()) CashStore(store).openCash(admin, 10000);
  const char* reasons[] = {"Cliente desistiu do produto na hora de pagar", "Produto com embalagem avariada"};
  // Two removals with no cash session: product 0 from 3 to 1 and product 2 from 2 to 0.
  for (int i = 0; i < 2; ++i)
    store.database().run(
        "INSERT OR IGNORE INTO pdv_item_removal_audit(id, cash_id, operator_id, product_id, qty_before, qty_after, "
        "reason, occurred_at) VALUES (?, NULL, ?, ?, ?, ?, ?, ?)",
        {"layout-removal" + std::to_string(i), admin, "layout-shot" + std::to_string(i * 2), 3.0 - i, 1.0 - i,
         std::string(reasons[i]), store._now()});
  ws->state().raiseRefresh();
  ws->state().goMenu(3);
  shoot(w, "cash-item-removals", [&] {
    QWidget* report = nullptr;
    waitUntil([&] {
      for (QWidget* p : ws->window()->findChildren<QWidget*>("pdvItemRemovalReport"))
        if (p->isVisible() && p->findChild<QTableView*>("pdvItemRemovalTable")) report = p;
      return report != nullptr;
    });
    QTest::qWait(250);
    // The report sits below the fold, so the content area is scrolled to it.
    auto* scroll = ws->findChild<QScrollArea*>("pdvContentScroll");
    if (scroll && report) scroll->ensureWidgetVisible(report, 0, 10);
    QTest::qWait(150);
  });

  // The menu's fiscal and finance entries, the fiscal queue's and the bank slips' icons
  // among them: found by the menu's search in the full sidebar, at the end of the list in
  // both.
  shoot(w, "menu-fiscal-finance", [&] {
    // The search field is used only when visible, which holds in the full sidebar.
    if (auto* search = ws->findChild<QLineEdit*>("pdvMenuSearch"); search && search->isVisible())
      search->setText(QStringLiteral("fi"));
    QTest::qWait(250);
    // The menu is scrolled to its end, where these entries sit.
    if (auto* menu = ws->findChild<QScrollArea*>("pdvMenuScroll"))
      menu->verticalScrollBar()->setValue(menu->verticalScrollBar()->maximum());
    QTest::qWait(250);
  });
}

// The pages a keyboard starts in, each with the focus where the page shows it: the clients
// tab (its search; typed into, then Tab to the rows) and the sale's client picker, the
// cash tab with a session open (its first button, then its supply prompt by keyboard),
// the administrator's approval and the NF-e 55 documents page (its search).
void keyboardPageScreens(const std::string& cnpj) {
  AppServices::Parts parts;
  parts.printPort = [](QWidget*) -> std::unique_ptr<PdvPrintPort> {
    return std::make_unique<PdvPrintSink>(std::nullopt);
  };
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  auto& store = w.root->services().store();
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  // Four clients, some with no document or phone.
  const char* clients[][3] = {{"Ana Souza", "52998224725", "11987654321"},
                              {"Bruno Lima", "", "21333344444"},
                              {"Carla Dias Comércio Ltda", "11222333000181", "1133334444"},
                              {"Diego Alves", "39053344705", ""}};
  int n = 0;
  for (const auto& c : clients)
    store.database().run("INSERT OR IGNORE INTO clients(id, name, document, phone) VALUES (?, ?, ?, ?)",
                         {"keys-client-" + std::to_string(n++), c[0], c[1], c[2]});
  // Products whose accented or small initials a byte order would put after "Z".
  n = 0;
  // Accented and lowercase initials check the list's sorting.
  for (const char* name : {"Zíper 20 cm", "Óleo de Soja 900 ml", "Sabonete Erva-doce", "Éclair de chocolate",
                           "açúcar cristal 1 kg", "Abacaxi pérola", "Biscoito de polvilho"}) {
    store.database().run("INSERT OR IGNORE INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, 990, 12)",
                         {"order-product-" + std::to_string(n), "ORD" + std::to_string(n), name});
    ++n;
  }
  if (!CashStore(store).currentCash()) CashStore(store).openCash(admin, 10000);
  AppWorkspace* ws = signIn(w);
  // Waits until the widget with this object name holds the focus.
  auto focusOn = [](const char* name) {
    waitUntil([&] {
      QWidget* f = QApplication::focusWidget();
      return f && f->objectName() == name;
    });
    QTest::qWait(250);
  };
  auto listShown = [&] {
    waitUntil([&] { return ws->page() && ws->page()->findChild<PdvListTable*>(); });
    focusOn("pdvClientSearch");
  };
  // Types "a" into the search, then Tab moves the focus to the rows.
  auto typedThenRows = [&] {
    listShown();
    typeKeys("a");
    QTest::qWait(250);
    press(Qt::Key_Tab);
    QTest::qWait(250);
  };
  ws->state().goMenu(2);
  shoot(w, "keys-clients", listShown);
  shoot(w, "keys-clients-rows", typedThenRows);
  // The search is cleared before the client picker opens, so it starts unfiltered.
  if (auto* search = ws->page()->findChild<QLineEdit*>("pdvClientSearch")) search->clear();
  // Opens the same list for picking the sale's client; backToSale below leaves that mode.
  ws->state().onPickClient();
  shoot(w, "keys-clients-pick", listShown);
  shoot(w, "keys-clients-pick-rows", typedThenRows);
  if (auto* search = ws->page()->findChild<QLineEdit*>("pdvClientSearch")) search->clear();
  ws->state().backToSale();
  ws->state().goMenu(3);
  // Menu entry 3 is the cash tab; its first button takes the focus.
  shoot(w, "keys-cash", [&] { focusOn("pdvCashSupply"); });
  // "Registrar suprimento" by keyboard: its amount opens on "0,00" selected, so what is
  // typed replaces it.
  auto closeDialogs = [&] {
    for (QDialog* d : w.window.findChildren<QDialog*>())
      if (d->isVisible()) d->reject();
    QTest::qWait(50);
  };
  auto shownDialog = [&] {
    waitUntil([&] {
      for (QDialog* d : w.window.findChildren<QDialog*>())
        if (d->isVisible()) return true;
      return false;
    });
    QTest::qWait(250);
  };
  shoot(w, "keys-cash-supply", [&] {
    closeDialogs();
    focusOn("pdvCashSupply");
    // Return on the focused button opens the supply prompt, waited for as any visible dialog.
    press(Qt::Key_Return);
    shownDialog();
  });
  closeDialogs();
  // The administrator's approval: Enter in the user field went to the password, Enter
  // there with it empty asks for both.
  shoot(w, "keys-admin-approval", [&] {
    closeDialogs();
    // The approval dialog with callbacks that do nothing.
    sale_ui::askAdminApproval(
        &w.window, [](const std::string&, const std::string&) {}, [](bool) {});
    shownDialog();
    // Types the user name, Return moves to the password, a second Return sends it empty.
    typeKeys("admin");
    press(Qt::Key_Return);
    press(Qt::Key_Return);
    QTest::qWait(250);
  });
  closeDialogs();
  // Tab 25 with the focus in the documents page's search.
  ws->state().goMenu(25);
  shoot(w, "keys-nfe55-documents", [&] { focusOn("pdvNfe55DocumentsSearch"); });
  // The menu search by keyboard: "conta" typed, its first match highlighted for Enter;
  // then Down twice, the focus on the second match. The compact sidebar has no search.
  auto menuSearch = [&](int downs) {
    // `downs` is copied, since the outer lambda's parameter ends before shoot runs the returned
    // one.
    return [&, downs] {
      QLineEdit* search = ws->sidebar()->searchField();
      search->setFocus();
      search->clear();
      typeKeys("conta");
      for (int i = 0; i < downs; ++i) press(Qt::Key_Down);
      QTest::qWait(250);
    };
  };
  // Only the full sidebar has the search field, so a compact one skips these pictures.
  if (!ws->sidebar()->compact()) {
    shoot(w, "keys-menu-search", menuSearch(0));
    shoot(w, "keys-menu-search-down", menuSearch(2));
    ws->sidebar()->searchField()->clear();
  }
  // The product list in the names' order.
  ws->state().goMenu(1);
  // The products in the list's own order.
  shoot(w, "order-products", [&] {
    waitUntil([&] { return ws->page() && ws->page()->findChild<PdvListTable*>(); });
    QTest::qWait(250);
  });
  try {
    CashStore(store).closeCash(admin, 10000, Json::object());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cash not closed: %s\n", e.what());
  }
}

// The finance page's four sections on a window of the screen's size over the fake ERP's
// finance and CNAB routes (the receivable section with its filter panel open), the failure
// card over the last good rows after a refused token, the homologation wizard, the local
// title and settlement dialogs and the bank-account form, and first the payable section of
// a till not yet linked. Each
// theme builds the page afresh, as the workspace does on a change of theme.
void financeScreens(const std::string& cnpj) {
  Json receivable = Json::array();
  const char* names[] = {"João da Silva", "Maria Souza", "Ação Comercial Ltda", "José Araújo"};
  const char* states[] = {"aberto", "parcial", "Pago", "vencido", "liquidado"};
  // Fourteen receivables cycling five states. Every fifth, from i = 1, is paid 50.0; every fifth,
  // from i = 2, paid in full. For i = 2 that is 180.5 + 47.25 × 2 = 275.0, marked "Pago".
  for (int i = 0; i < 14; ++i)
    receivable.push_back({{"id", "tit_" + std::to_string(1001 + i)}, {"codigo", "LAN-" + std::to_string(1001 + i)},
                          {"descricao", std::string("Venda a prazo — parcela ") + std::to_string(i % 4 + 1) + "/4"},
                          {"valor", 180.5 + 47.25 * i}, {"valor_pago", i % 5 == 1 ? 50.0 : (i % 5 == 2 ? 180.5 + 47.25 * i : 0.0)},
                          {"vencimento", "2026-0" + std::to_string(3 + i % 5) + "-1" + std::to_string(i % 10)},
                          {"status", states[i % 5]}, {"cliente_nome", names[i % 4]}});
  Json payable = Json::array();
  // Nine payables, the fourth already paid.
  for (int i = 0; i < 9; ++i)
    payable.push_back({{"id", "pag_" + std::to_string(i)}, {"codigo", "PAG-" + std::to_string(501 + i)},
                       {"descricao", i % 2 ? "Fornecedor de embalagens" : "Aluguel da loja"},
                       {"valor", 1250.0 + 95.5 * i}, {"valor_pago", 0}, {"status", i == 3 ? "pago" : "aberto"},
                       {"vencimento", "2026-04-0" + std::to_string(1 + i)}, {"favorecido_nome", "Imobiliária Centro"}});
  // Three accounts; the third has no bank data at all.
  Json accounts = Json::array(
      {{{"id", "acc_bradesco"}, {"nome", "Bradesco cobrança"}, {"tipo", "corrente"}, {"banco_codigo", "237"},
        {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}, {"ativo", true}},
       {{"id", "acc_bb"}, {"nome", "Banco do Brasil"}, {"tipo", "corrente"}, {"banco_codigo", "001"},
        {"boleto_layout_cnab", "240"}, {"boleto_homologado", false}, {"ativo", true}},
       {{"id", "acc_caixa"}, {"nome", "Caixa loja"}}});
  Json slips = Json::array();
  for (int i = 0; i < 8; ++i)
    slips.push_back({{"id", "b" + std::to_string(i)}, {"nosso_numero", std::to_string(90001 + i)},
                     {"valor", 180.5 + 47.25 * i}, {"status", i % 3 ? "registrado" : "rascunho"},
                     {"vencimento", "2026-05-1" + std::to_string(i)}, {"lancamento", "tit_" + std::to_string(1001 + i)},
                     {"integracao", "wal_bradesco"}, {"conta_cobranca", "acc_bradesco"}});
  Json store{{"beneficiary_name", "Velmora Comércio Ltda"},
             {"accounts", accounts},
             {"integrations", Json::array({{{"id", "wal_bradesco"}, {"nome", "Bradesco cobrança"}, {"banco_codigo", "237"},
                                            {"layout_cnab", "400"}, {"homologado", true}, {"conta_financeira", "acc_bradesco"}},
                                           {{"id", "wal_bb"}, {"nome", "Banco do Brasil"}, {"banco_codigo", "001"},
                                            {"layout_cnab", "400"}, {"homologado", false}, {"conta_financeira", "acc_bb"}}})},
             {"boletos", slips},
             {"eligible", Json::array()}};
  const std::string financePath = "/api/gestao/sorvane/v1/financeiro";
  Json routes = Json::array();
  // Reads 22, 24 … 94 of the finance path, 37 of them, answer 401, so later reads alternate
  // between answered and refused.
  for (int call = 22; call < 96; call += 2)  // every other read after the sections': a refused token
    routes.push_back({{"path", financePath}, {"call", call}, {"status", 401},
                      {"json", {{"message", "Token de sessão expirado."}}}});
  Json scenario{{"tenant", "EMPRESA_01"}, {"identity", "gerente@loja"}, {"password", "segredo"}, {"cnpj", cnpj},
                {"cnab_store", store}, {"finance", {{"receivable", receivable}, {"payable", payable}}},
                {"finance_accounts", accounts}, {"routes", routes}};
  ScreenshotErp erp(scenario);
  if (erp.port == 0) {
    std::fprintf(stderr, "finance screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  const std::string admin =
      OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();

  QWidget window;
  window.setWindowTitle(QStringLiteral("PDV VELMORA · Financeiro"));
  setPdvRole(&window, "page");
  window.setAttribute(Qt::WA_StyledBackground, true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 20, 24, 16);
  window.setGeometry(QGuiApplication::primaryScreen()->geometry());
  window.show();
  // `prepare` runs on the loaded page before each picture.
  auto shootSection = [&](PdvFinanceSection section, const QString& name,
                          const std::function<void(PdvFinanceiroErpPage*)>& prepare) {
    for (bool light : {false, true}) {
      setTheme(light);
      // One page per theme; it is deleted when the pass ends, taking it out of the layout.
      auto page = std::make_unique<PdvFinanceiroErpPage>(services, admin, true, section, appFinanceEntryPoints(services));
      column->addWidget(page.get());
      waitUntil([&] { return (page->finance() || page->error()) && !page->busy(); }, 60000);
      if (prepare) prepare(page.get());
      QTest::qWait(400);
      save(window, true, name);
      // Dialogs opened by `prepare` are rejected after the picture so the next pass starts clean.
      for (QDialog* d : window.findChildren<QDialog*>())
        if (d->isVisible()) d->reject();
      QTest::qWait(100);
    }
    PdvThemeChoice::instance().setLight(false);
    QTest::qWait(300);
  };
  // Before the till is linked: the actions that need the link disabled, with the reason.
  shootSection(PdvFinanceSection::payable, "finance-unlinked", {});
  try {
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
    // A local receivable title of 45000 is created so the receivable section has a local entry to
    // show.
    ErpFinanceOutboxR14::create(services.store(), 45000, "Serviço de manutenção", "2026-04-20", "receber", admin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "finance screens not taken: %s\n", e.what());
    return;
  }
  shootSection(PdvFinanceSection::payable, "finance-payable", {});
  // The filter panel opened, open titles chosen, and the local entries shown.
  shootSection(PdvFinanceSection::receivable, "finance-receivable", [](PdvFinanceiroErpPage* page) {
    clickButton(page, "finance_filter_toggle");
    clickButton(page, "finance_status_abertos");
    if (auto* local = page->findChild<QToolButton*>("finance_local_toggle")) local->click();
  });
  shootSection(PdvFinanceSection::banks, "finance-banks", {});
  shootSection(PdvFinanceSection::boletos, "finance-boletos", {});
  shootSection(PdvFinanceSection::banks, "finance-wizard", [](PdvFinanceiroErpPage* page) {
    // Opens the homologation wizard of the account not yet homologated.
    clickButton(page, "bank_homologation_acc_bb");
  });
  // The local title and settlement dialogs (the title's with a refused amount), and the
  // bank-account form with its required markers and without the wallet part.
  auto dialogOf = [](QWidget* page, const char* name) {
    QDialog* found = nullptr;
    // Waits until the named dialog exists and is visible; null after 15 s otherwise.
    waitUntil([&] { return (found = page->findChild<QDialog*>(name)) != nullptr && found->isVisible(); });
    return found;
  };
  shootSection(PdvFinanceSection::receivable, "finance-title-dialog", [&](PdvFinanceiroErpPage* page) {
    clickButton(page, "finance_new_title");
    if (QDialog* d = dialogOf(page, "finance_title_dialog")) {
      d->findChild<QLineEdit*>("finance_title_desc")->setText(QString::fromUtf8("Serviço de instalação"));
      // An amount with three decimals is refused; the wait holds until its error label shows.
      d->findChild<QLineEdit*>("finance_title_amount")->setText(QStringLiteral("1,005"));
      clickButton(d, "finance_title_confirm");
      waitUntil([&] { return d->findChild<QLabel*>("finance_title_error")->isVisible(); });
    }
  });
  shootSection(PdvFinanceSection::payable, "finance-baixa-dialog", [&](PdvFinanceiroErpPage* page) {
    // Settles the first payable.
    if (auto* baixa = page->findChild<QPushButton*>("finance_baixa_pag_0")) baixa->click();
    dialogOf(page, "finance_baixa_dialog");
  });
  shootSection(PdvFinanceSection::banks, "finance-bank-form", [&](PdvFinanceiroErpPage* page) {
    clickButton(page, "new_bank_account");
    // Saving the empty form shows its required markers.
    if (QDialog* d = dialogOf(page, "finance_bank_form")) clickButton(d, "bank_save");
  });
  shootSection(PdvFinanceSection::banks, "finance-bank-form-wallet", [&](PdvFinanceiroErpPage* page) {
    clickButton(page, "new_bank_account");
    if (QDialog* d = dialogOf(page, "finance_bank_form")) {
      clickButton(d, "bank_advanced_toggle");
      QTest::qWait(100);
      // From the wallet part's first field down.
      auto* fields = d->findChild<QScrollArea*>("bank_fields");
      // Where the layout version field begins inside the form's content; the form is scrolled to
      // 90 px above it.
      const int top = d->findChild<QWidget*>("bank_boleto_layout_versao")->mapTo(fields->widget(), QPoint()).y();
      fields->verticalScrollBar()->setValue(top - 90);
    }
  });
  shootSection(PdvFinanceSection::banks, "finance-bank-form-none", [&](PdvFinanceiroErpPage* page) {
    clickButton(page, "new_bank_account");
    if (QDialog* d = dialogOf(page, "finance_bank_form")) {
      auto* layout = d->findChild<QComboBox*>("bank_cnab_layout");
      // Choosing no CNAB layout hides the wallet part; the form is scrolled to its end to show
      // that.
      layout->setCurrentIndex(layout->findData(QStringLiteral("nenhum")));
      QTest::qWait(100);
      auto* bar = d->findChild<QScrollArea*>("bank_fields")->verticalScrollBar();
      bar->setValue(bar->maximum());
    }
  });
  shootSection(PdvFinanceSection::receivable, "finance-failure", [&](PdvFinanceiroErpPage* page) {
    // Reads alternate between answered and refused: stop at a refusal over good rows.
    for (int tries = 0; tries < 6 && !(page->error() && page->finance()); ++tries) {
      page->refresh();
      waitUntil([&] { return !page->busy(); });
    }
  });
}

// The ERP quote screens over the fake ERP's quotes and orders: the ERP quotes page (a card
// open), the ERP quote editor, the official orders page and an order's detail dialog.
// Each theme builds the screens afresh.
void quoteScreens(const std::string& cnpj) {
  Json quotes = Json::array();
  const char* clients[] = {"Mercado São João", "Padaria Pão Quente", "Construtora Alvorada Ltda", "Açougue Bom Corte"};
  const char* states[] = {"aprovado", "rascunho", "aprovado", "enviado"};
  for (int i = 0; i < 9; ++i) {
    Json items = Json::array();
    // Three items each: quantity l + 1 at 12.5 × l, totals 25, 75 and 150, which add to the
    // quote's 250.
    for (int l = 1; l <= 3; ++l)
      items.push_back({{"id", "ORCERP_00000" + std::to_string(i + 1) + "_L" + std::to_string(l)}, {"kind", "produto"},
                       {"product_id", "PRODERP_00000" + std::to_string(l)},
                       {"product_code", "SKU-" + std::to_string(100 + l)},
                       {"description", l == 1 ? "Café torrado 500 g" : l == 2 ? "Açúcar cristal 1 kg" : "Leite integral 1 L"},
                       {"unit", "UN"}, {"quantity", l + 1}, {"unit_value", 12.5 * l}, {"discount", 0},
                       {"total", 12.5 * l * (l + 1)}});
    quotes.push_back({{"id", "ORCERP_00000" + std::to_string(i + 1)}, {"code", "ORC-00012" + std::to_string(i)},
                      {"status", states[i % 4]}, {"source_collection", "orcamentos"},
                      {"source_erp_id", "ORCERP_00000" + std::to_string(i + 1)}, {"revision", "r1"},
                      {"date", "2026-03-0" + std::to_string(1 + i % 9) + "T13:00:00Z"},
                      {"valid_until", "2026-04-0" + std::to_string(1 + i % 9)}, {"client_id", "CLIERP_000001"},
                      {"client_name", clients[i % 4]}, {"gross", 250.0}, {"discount", 0}, {"increase", 0},
                      {"total", 250.0}, {"notes", i == 0 ? "Entregar na obra até sexta-feira." : ""},
                      {"items", items}});
  }
  Json orders = Json::array();
  // Seven orders, every third invoiced. The second line's 1.5 × 806.37 is rounded to 1209.56 + i,
  // so with 25.0 the first order totals 1234.56.
  for (int i = 0; i < 7; ++i)
    orders.push_back({{"id", "PEDERP_00000" + std::to_string(i + 1)}, {"code", "PED-00031" + std::to_string(i)},
                      {"status", i % 3 ? "aberto" : "faturado"}, {"issue_date", "2026-03-1" + std::to_string(i)},
                      {"total", 1234.56 + i},
                      {"items", Json::array({{{"id", "L1"}, {"description", "Café torrado 500 g"}, {"quantity", 2},
                                              {"unit_value", 12.5}, {"discount", 0}, {"total", 25.0}},
                                             {{"id", "L2"}, {"description", "Caixa de papelão reforçada"},
                                              {"quantity", 1.5}, {"unit_value", 806.37}, {"discount", 0},
                                              {"total", 1209.56 + i}}})}});
  Json scenario{{"tenant", "EMPRESA_01"}, {"identity", "gerente@loja"}, {"password", "segredo"}, {"cnpj", cnpj},
                {"profile", "receive_only"}, {"quotes", {{"items", quotes}}}, {"orders", {{"items", orders}}}};
  ScreenshotErp erp(scenario);
  if (erp.port == 0) {
    std::fprintf(stderr, "quote screens not taken: fake_erp did not start\n");
    return;
  }
  testkit::TempDir flags;
  testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
  AppServices& services = w.root->services();
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
  const std::string admin =
      OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  try {
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quote screens not taken: %s\n", e.what());
    return;
  }
  QWidget window;
  window.setWindowTitle(QStringLiteral("PDV VELMORA · Orçamentos ERP"));
  setPdvRole(&window, "page");
  window.setAttribute(Qt::WA_StyledBackground, true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 20, 24, 16);
  window.setGeometry(QGuiApplication::primaryScreen()->geometry());
  window.show();
  auto closeDialogs = [&] {
    for (QDialog* d : window.findChildren<QDialog*>())
      if (d->isVisible()) d->reject();
    QTest::qWait(150);
  };
  for (bool light : {false, true}) {
    setTheme(light);
    // The page is rebuilt in each theme, as the workspace would.
    auto page = std::make_unique<VizArezavQuotesPage>(services, admin, appQuoteEntryPoints(services));
    column->addWidget(page.get());
    waitUntil([&] { return !page->loading() && !page->busy(); }, 60000);
    // One card opened for the picture.
    page->expand("ORCERP_000001");
    QTest::qWait(400);
    save(window, true, "erp-quotes-page");
    if (!page->quotes().empty()) {
      // The editor opens on the first quote with a callback that does nothing.
      PdvErpQuoteEditor::open(&window, services, admin, page->quotes().front(), [](bool) {});
      QTest::qWait(500);
      save(window, true, "erp-quote-editor");
      closeDialogs();
    }
    // Deleted before the orders page takes its place in the layout.
    page.reset();
    auto orders = std::make_unique<PdvErpOrdersPage>(services);
    column->addWidget(orders.get());
    waitUntil([&] { return !orders->busy(); }, 60000);
    QTest::qWait(400);
    save(window, true, "erp-orders-page");
    // at(0) is null when the model holds no order, which skips the detail picture.
    if (const Json* first = orders->model().at(0)) {
      orders->openDetail(*first);
      QTest::qWait(400);
      save(window, true, "erp-order-detail");
      closeDialogs();
    }
  }
  PdvThemeChoice::instance().setLight(false);
  QTest::qWait(300);
}

// The NF-e 55 dialogs over the workspace window: the draft review, the issue dialog of a
// new invoice (deferred payment, instalment card and freight) and of an authorised one
// (read-only), the outcome dialog and the recipient chooser with a search's results.
// Each is opened afresh in each theme (its icons are drawn in the theme's colours).
void nfe55DialogScreens(const std::string& cnpj) {
  AppWindow w({"--empresa=" + cnpj});
  AppServices& services = w.root->services();
  LocalStore& store = services.store();
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  // Before the NF-e 55 is configured: the issue dialog for a client whose fiscal address
  // the register completes, the reason the sign button is disabled above the actions.
  {
    auto& db = store.database();
    db.run("INSERT OR IGNORE INTO clients(id, name, document) VALUES ('nfe55-shot-address', 'Mercado Souza Lima', "
           "'52998224725')");
    // Makes sure the clients' fiscal data table exists before the address is stored.
    PdvClientFiscalData::ensure(db);
    PdvClientFiscalData::store(db, "nfe55-shot-address",
                               {{"logradouro", "Rua das Palmeiras"}, {"numero", "120"}, {"bairro", "Centro"},
                                {"cidade", "Santos"}, {"uf", "SP"}, {"cep", "11010000"}},
                               "2026-01-01T00:00:00.000Z");
    // A draft for the client above with one item of 1890 cents and no freight.
    const Json unconfigured{{"modelo", "55"}, {"origem", "erp"}, {"orcamento_id", "SHOT-UNCONF"},
                            {"orcamento_numero", "1041"}, {"empresa_cnpj", cnpj},
                            {"destinatario_nome", "Mercado Souza Lima"}, {"destinatario_documento", "52998224725"},
                            {"subtotal_centavos", 1890}, {"desconto_centavos", 0}, {"acrescimo_centavos", 0},
                            {"frete_centavos", 0}, {"total_centavos", 1890},
                            {"itens", {{{"sku", "CAF-500"}, {"descricao", "Café torrado 500 g"}, {"quantidade", 1},
                                        {"valor_unitario_centavos", 1890}, {"valor_total_centavos", 1890},
                                        {"ncm", "09012100"}, {"unidade", "UN"}}}}};
    for (bool light : {false, true}) {
      setTheme(light);
      PdvNfe55IssueDialog::open(&w.window, services, appNfe55EntryPoints(services), unconfigured, admin);
      PdvNfe55IssueWindow* issue = nullptr;
      waitUntil([&] {
        for (auto* d : w.window.findChildren<PdvNfe55IssueWindow*>())
          if (d->isVisible() && !d->loading()) issue = d;
        return issue != nullptr;
      });
      QTest::qWait(300);
      save(w.window, w.fullScreen, "nfe55-issue-unconfigured");
      // Accepting closes the issue window before the next theme.
      if (issue) issue->done(QDialog::Accepted);
      QTest::qWait(200);
    }
  }
  try {
    // With these defaults saved, the NF-e 55 counts as configured for the dialogs below; a failure
    // is only logged.
    PdvNfe55Defaults(store).save({{"natureza", "Venda de mercadoria"}, {"serie", "1"}, {"numero_inicial", "1"},
                                  {"ambiente", "homologacao"}, {"pagamento", "01"}, {"indicador_ie", "9"},
                                  {"consumidor_final", "sim"}, {"cfop", "5102"}, {"origem", "0"}, {"csosn", "102"},
                                  {"pis", "49"}, {"cofins", "49"}, {"unidade", "UN"}},
                                 admin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "NF-e 55 screens: %s\n", e.what());
  }
  auto& db = store.database();
  const char* const names[] = {"Mercado Souza Lima", "ana souza",        "Bruno Souza Costa", "carla Souza",
                               "Distribuidora Souza", "Elaine de Souza", "Fábio Souza"};
  int n = 0;
  // Seven clients whose names contain "Souza" in mixed case, with documents ending 0 to 6.
  for (const char* name : names)
    db.run("INSERT OR IGNORE INTO clients(id, name, document) VALUES (?, ?, ?)",
           {"nfe55-shot-" + std::to_string(n), name, "5299822472" + std::to_string(n % 10)}), ++n;
  auto item = [](const char* sku, const char* name, double quantity, int64_t unit) {
    // The line total truncates quantity × unit: 6 × 1890 = 11340 and 10 × 765 = 7650, adding to
    // the draft's subtotal of 18990; with 1500 freight the total is 20490.
    return Json{{"sku", sku}, {"descricao", name}, {"quantidade", quantity}, {"valor_unitario_centavos", unit},
                {"valor_total_centavos", static_cast<int64_t>(quantity * unit)}, {"ncm", "09012100"},
                {"cfop", "5102"}, {"csosn", "102"}, {"pis", "49"}, {"cofins", "49"}, {"origem", "0"},
                {"unidade", "UN"}};
  };
  auto draft = [&](const std::string& quoteId) {
    return Json{{"modelo", "55"}, {"origem", "erp"}, {"orcamento_id", quoteId}, {"orcamento_numero", "1042"},
                {"empresa_cnpj", cnpj}, {"destinatario_nome", "Mercado Souza Lima"},
                {"destinatario_documento", "52998224725"}, {"subtotal_centavos", 18990}, {"desconto_centavos", 0},
                {"acrescimo_centavos", 0}, {"frete_centavos", 1500}, {"total_centavos", 20490},
                {"deferred_payment", "15"}, {"installment_days", "30,60,90"},
                {"itens", {item("CAF-500", "Café torrado 500 g", 6, 1890), item("FIL-103", "Filtro de papel 103", 10, 765)}},
                {"pendencias", {"Informe o endereço completo do destinatário.",
                                "Confira NCM e CFOP do item FIL-103 antes de transmitir.",
                                "O orçamento tem frete: escolha a modalidade do transporte."}}};
  };
  // An authorised invoice of another quote, for the read-only dialog.
  const std::string key = "35260111222333000181550010000009011000009011";
  try {
    PdvNfe55IssueService(store).ensure();
    // An authorised ledger row for quote SHOT-AUTH, so opening that quote shows the read-only
    // dialog.
    db.run("INSERT OR IGNORE INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, "
           "state, request_json, access_key, protocolo, updated_at) VALUES (?, 'erp', 'SHOT-AUTH', '', 'homologacao', "
           "1, 901, 'autorizada', '{}', ?, '135260000012345', '2026-01-31T10:00:00.000Z')",
           {cnpj, key});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "NF-e 55 screens: %s\n", e.what());
  }
  const auto issueWindow = [&]() -> PdvNfe55IssueWindow* {
    for (auto* d : w.window.findChildren<PdvNfe55IssueWindow*>())
      if (d->isVisible()) return d;
    return nullptr;
  };
  const auto shown = [&](const char* name) -> QDialog* {
    for (auto* d : w.window.findChildren<QDialog*>(name))
      if (d->isVisible()) return d;
    return nullptr;
  };
  // Plain dialogs are rejected; issue windows are accepted, which closes them.
  const auto closeAll = [&] {
    for (auto* d : w.window.findChildren<QDialog*>())
      if (d->isVisible()) d->done(QDialog::Rejected);
    for (auto* d : w.window.findChildren<PdvNfe55IssueWindow*>()) d->done(QDialog::Accepted);
    QTest::qWait(300);
  };
  for (bool light : {false, true}) {
    setTheme(light);
    PdvNfe55DraftDialog::show(&w.window, services, appNfe55EntryPoints(services), draft("SHOT-NEW"), admin);
    waitUntil([&] { return shown("nfe55DraftDialog") != nullptr; });
    QTest::qWait(300);
    save(w.window, w.fullScreen, "nfe55-draft-review");
    // "Complete" in the draft review opens the issue window for the new invoice.
    shown("nfe55DraftDialog")->findChild<QPushButton*>("nfe55_draft_complete")->click();
    waitUntil([&] { return issueWindow() && !issueWindow()->loading(); });
    auto* issue = issueWindow();
    // Without an issue window the rest of this theme is skipped.
    if (!issue) continue;
    QTest::qWait(300);
    save(w.window, w.fullScreen, "nfe55-issue-new");
    // Scrolled to the end for the bottom picture.
    if (auto* scroll = issue->findChild<QScrollArea*>()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTest::qWait(200);
    save(w.window, w.fullScreen, "nfe55-issue-new-bottom");
    clickButton(issue, "nfe55_choose_client");
    waitUntil([&] { return shown("nfe55ClientChooser") != nullptr; });
    if (auto* chooser = static_cast<PdvNfe55ClientChooser*>(shown("nfe55ClientChooser"))) {
      // The search "souza" matches clients written in either case.
      chooser->searchField()->setText(QStringLiteral("souza"));
      chooser->search();
      waitUntil([&] { return chooser->model()->rowCount() > 0; });
      QTest::qWait(300);
      save(w.window, w.fullScreen, "nfe55-client-chooser");
    }
    closeAll();
    PdvNfe55IssueDialog::open(&w.window, services, appNfe55EntryPoints(services), draft("SHOT-AUTH"), admin);
    // The authorised quote's window is ready once its ledger row has been read.
    waitUntil([&] { return issueWindow() && !issueWindow()->loading() && !issueWindow()->ledgerRow().empty(); });
    if (auto* readOnly = issueWindow()) {
      QTest::qWait(300);
      save(w.window, w.fullScreen, "nfe55-issue-readonly");
      // Called directly with an authorised answer, so the outcome dialog shows without a
      // transmission.
      readOnly->_showFiscalOutcome({{"state", "autorizada"}, {"cstat", "100"}, {"message", "Autorizado o uso da NF-e"}},
                                   [] {});
      waitUntil([&] { return shown("nfe55Outcome") != nullptr; });
      QTest::qWait(300);
      save(w.window, w.fullScreen, "nfe55-outcome");
    }
    closeAll();
  }
  setTheme(false);
}

// A company set up as its first start would, with the administrator "admin".
void setUpCompany(const std::string& cnpj) {
  SystemClock clock;
  // The company profile is chosen before the store is built.
  PdvCompanyProfile::initialize({"--empresa=" + cnpj});
  LocalStore store(clock);
  // The administrator's login and password here are the ones every later sign-in and authenticate
  // call uses.
  OperatorStore(store).firstSetup("Ana Admin", cnpj, "Mercado Bom Preço", "admin", "segredo1", "SP");
}

int main(int argc, char** argv) {
  // The application object comes first, since Qt needs it before any widget or screen is used.
  PdvApplication application(argc, argv);
  // More than one argument is refused with the usage line and exit code 2.
  if (argc > 2) {
    std::fprintf(stderr, "uso: pdv_screenshots [pasta de saída]\n");
    return 2;
  }
  // The program sits in <build>/bin; its pictures go to <build>/screenshots unless told.
  outFolder = argc == 2 ? QString::fromLocal8Bit(argv[1])
                        : QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../screenshots");
  const QSize screen = QGuiApplication::primaryScreen()->size();
  sizeName = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
  // The output folder is created with its parents.
  QDir().mkpath(outFolder);
  // APPDATA points at a temporary folder removed when main returns.
  QTemporaryDir appData;
  qputenv("APPDATA", appData.path().toLocal8Bit());
  // The app's connectivity probe stays on this machine.
  platform::Preferences().setString(PdvConnectivity::kResolverKey, "127.0.0.1");
  const std::string cnpj = "11222333000181";
  // VELMORA_SCREENSHOTS_ONLY=erp, =finance, =quotes, =quotes-page, =nfe55, =sale-quotes, =sale-keys,
  // =page-keys, =whatsapp or =layout: only those screens, on a company set up here.
  const QByteArray only = qgetenv("VELMORA_SCREENSHOTS_ONLY");
  if (only == "erp" || only == "finance" || only == "quotes" || only == "quotes-page" || only == "nfe55" ||
      only == "sale-quotes" || only == "sale-keys" || only == "page-keys" || only == "whatsapp" || only == "layout") {
    // A partial run sets up the company itself, since the full run's first setup is skipped.
    setUpCompany(cnpj);
    if (only == "erp") erpScreens(cnpj);
    else if (only == "whatsapp") whatsappScreens(cnpj);
    else if (only == "layout")
      layoutScreens(cnpj);
    else if (only == "quotes") quoteScreens(cnpj);
    else if (only == "quotes-page") quotesScreens(cnpj);
    else if (only == "sale-quotes") saleQuoteScreens(cnpj);
    else if (only == "sale-keys") saleKeyScreens(cnpj);
    else if (only == "page-keys") keyboardPageScreens(cnpj);
    else if (only == "nfe55") {
      // The dialogs first, then the documents page.
      nfe55DialogScreens(cnpj);
      nfe55Screens(cnpj);
    }
    else financeScreens(cnpj);
    return 0;
  }

  // First setup of the main window, then refusing the UF "XX", all typed.
  {
    // No --empresa argument: the main window, still without a company.
    AppWindow w({});
    shoot(w, "first-setup");
    auto* setup = static_cast<SetupScreen*>(w.root->currentPage());
    // The CNPJ field focused, then five values typed with Tab between them; "XX" is the UF to be
    // refused.
    setup->cnpj()->setFocus();
    for (const char* text : {"11.222.333/0001-81", "Mercado Bom Preço", "XX", "Ana Admin", "admin"}) {
      typeKeys(QString::fromUtf8(text));
      press(Qt::Key_Tab);
    }
    typeKeys("segredo1");
    // Return in the password field sends the form; the wait holds until the error text shows.
    press(Qt::Key_Return);
    waitUntil([&] { return !setup->busy() && !setup->errorText().isEmpty(); });
    shoot(w, "first-setup-error");
    for (int i = 0; i < 4; ++i) press(Qt::Key_Tab);  // from the UF on to the button
    shoot(w, "first-setup-keyboard");
  }
  // First setup in one column, with its button in the bar under the page, and refusing
  // a form sent with only the password typed.
  {
    // 820 px wide and the screen's height less 40: narrow enough for one column.
    AppWindow w({}, QSize(820, screen.height() - 40));
    shoot(w, "first-setup-narrow");
    auto* setup = static_cast<SetupScreen*>(w.root->currentPage());
    // Only the password is typed before sending.
    setup->password()->setFocus();
    typeKeys("abc");
    press(Qt::Key_Return);
    waitUntil([&] { return !setup->busy() && !setup->errorText().isEmpty(); });
    shoot(w, "first-setup-narrow-error");
  }
  // First setup of a company window: the CNPJ shown formatted and read-only.
  {
    AppWindow w({"--empresa=" + cnpj});
    shoot(w, "first-setup-company");
    // The company window's first setup, so every later block finds an installed company with the
    // administrator.
    OperatorStore(w.root->services().store())
        .firstSetup("Ana Admin", cnpj, "Mercado Bom Preço", "admin", "segredo1", "SP");
  }
  // The login, and after a wrong password. Each window is a new start of the app, with
  // services and a store of its own.
  {
    AppWindow w({"--empresa=" + cnpj});
    shoot(w, "login");
    auto* login = static_cast<BrandedLoginScreen*>(w.root->currentPage());
    login->loginField()->setFocus();
    typeKeys("admin");
    // Return after the login moves to the password; a wrong one is typed and sent.
    press(Qt::Key_Return);
    typeKeys("errada");
    press(Qt::Key_Return);
    waitUntil([&] { return !login->busy() && !login->errorText().isEmpty(); });
    shoot(w, "login-error");
    press(Qt::Key_Tab);  // from the password to "Lembrar usuário"
    shoot(w, "login-keyboard");
  }
  // The partner banner, wide and compact, with a logo kept from an earlier display, and
  // its settings dialog.
  {
    AppWindow w({"--empresa=" + cnpj});
    AppServices& services = w.root->services();
    const std::string admin =
        OperatorStore(services.store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    const std::string logo = "https://parceiros.exemplo.com.br/padaria-sol.png";
    // The banner switched on with a name, logo address, phones, site and message.
    services.store().saveCompanyPreferences(admin, {{"company_banner_enabled", "true"},
                                                    {"company_banner_name", "Padaria Sol Nascente"},
                                                    {"company_banner_logo", logo},
                                                    {"company_banner_phone", "(11) 4000-1000"},
                                                    {"company_banner_whatsapp", "(11) 99999-0000"},
                                                    {"company_banner_site", "padariasolnascente.com.br"},
                                                    {"company_banner_message", "Pães quentinhos a cada hora"}});
    const auto folder = partner_banner::cacheFolder();
    std::filesystem::create_directories(folder);
    // The logo is written into the banner's cache file for that address, so it shows without a
    // network.
    partnerLogo().save(QString::fromStdString(partner_banner::cacheFile(folder, logo).string()), "PNG");
    {
      BannerPage page(services);
      shoot(page.window, true, "banner-wide");
    }
    {
      // 620 by 420 for the compact banner, saved as the window alone.
      BannerPage page(services, QSize(620, 420));
      shoot(page.window, false, "banner-compact");
    }
    for (bool light : {false, true}) {
      setTheme(light);
      SorvanePartnerBanner::configure(w.root, services, admin, [](bool) {});
      PdvPartnerBannerDialog* dialog = nullptr;
      waitUntil([&] { return (dialog = w.root->findChild<PdvPartnerBannerDialog*>()) && dialog->isVisible(); });
      QTest::qWait(300);
      save(w.window, true, "banner-settings");
      // A plain http address for the logo is refused on save.
      dialog->logoField()->setText(QStringLiteral("http://parceiros.exemplo.com.br/logo.png"));
      dialog->save();
      QTest::qWait(200);
      save(w.window, true, "banner-settings-error");
      dialog->reject();
      QTest::qWait(200);
    }
    setTheme(false);
  }
  // The company launcher's dialog over the login, listing the companies started on this
  // computer, and refusing this window's own company.
  {
    const std::string started = "99888777000166";
    // A folder for another company with an empty database file, so the launcher lists that
    // company.
    std::filesystem::create_directories(PdvCompanyProfile::dataDirectory().parent_path() / started);
    { std::ofstream(PdvCompanyProfile::dataDirectory().parent_path() / started / "sorvane.db"); }
    AppWindow w({"--empresa=" + cnpj});
    for (bool light : {false, true}) {
      setTheme(light);
      auto* launcher = w.root->findChild<PdvCompanyWindowLauncher*>();
      launcher->click();
      PdvCompanyWindowDialog* dialog = nullptr;
      waitUntil([&] { return (dialog = launcher->findChild<PdvCompanyWindowDialog*>()) && dialog->isVisible(); });
      QTest::qWait(300);
      save(w.window, true, "company-launcher");
      // Typing this window's own CNPJ and Return is refused with a snack bar.
      typeKeys(QString::fromStdString(cnpj));
      press(Qt::Key_Return);
      waitUntil([&] { return !dialog->busy() && pdvSnackBar(launcher); });
      QTest::qWait(300);
      save(w.window, true, "company-launcher-refused");
      dialog->reject();
      QTest::qWait(200);
    }
    setTheme(false);
  }
  // The login in one column: a window narrower than the two halves need.
  {
    AppWindow w({"--empresa=" + cnpj}, QSize(820, screen.height() - 40));
    shoot(w, "login-narrow");
  }
  // The workspace, signed in as the administrator: the sidebar full on a wide screen (and
  // compact on a narrow one), a batch under way in the top bar, then the permission
  // editor with the cashier's permissions open; and in a window too narrow for the full
  // sidebar.
  {
    // Every print dialog of this window is cancelled.
    AppServices::Parts parts;
    parts.printPort = [](QWidget*) -> std::unique_ptr<PdvPrintPort> {
      return std::make_unique<PdvPrintSink>(std::nullopt);
    };
    AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
    auto& store = w.root->services().store();
    const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    // The cashier is created only when it cannot log in yet, so reruns do not add it twice.
    if (!OperatorStore(store).authenticate("caio", "caixa12"))
      OperatorStore(store).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    AppWorkspace* ws = signIn(w);
    // A batch shown running, 3 of 12, for the workspace picture, then cleared.
    w.root->services().batchStatus().publish({true, 3, 12, "Transmitindo NFC-e 3 de 12"});
    shoot(w, "workspace");
    w.root->services().batchStatus().publish({});
    // The sale tab with the partner banner switched on above (its logo from the cache).
    ws->state().goMenu(4);
    shoot(w, "workspace-sale", [&] {
      // Found afresh at every look: a theme change replaces the page's widgets.
      waitUntil([&] {
        auto* banner = ws->bannerSlot() ? ws->bannerSlot()->findChild<SorvanePartnerBanner*>() : nullptr;
        return banner && banner->active() && !banner->logo()->reading();
      });
      QTest::qWait(200);
    });
    // The sale tab with a cash session open: empty, with items, the split dialog and the
    // discount dialog.
    {
      // A session opened with 10000 for the sale pictures.
      CashStore(store).openCash(admin, 10000);
      const char* names[] = {"Água mineral 500 ml", "Pão francês", "Café torrado 500 g", "Leite integral 1 L",
                             "Queijo minas frescal", "Biscoito de polvilho", "Refrigerante 2 L", "Arroz tipo 1 5 kg",
                             "Feijão carioca 1 kg", "Açúcar refinado 1 kg", "Manteiga 200 g", "Sabonete neutro"};
      // Twelve products priced 250 + 437 × i cents; the fifth is sold by weight (KG) with no
      // stock.
      for (int i = 0; i < 12; ++i)
        store.database().run(
            "INSERT OR IGNORE INTO products(id, sku, name, barcode, price_cents, stock, tax_unit) VALUES (?,?,?,?,?,?,?)",
            {"shot" + std::to_string(i), "SKU-" + std::to_string(100 + i), std::string(names[i]),
             "78900000000" + std::to_string(10 + i), 250 + i * 437, i == 4 ? 0.0 : 5.0 + i * 3, i == 4 ? "KG" : ""});
      ws->state().raiseRefresh();
      auto saleScreen = [&] { return ws->page() ? ws->page()->findChild<sale_ui::PdvSaleScreen*>() : nullptr; };
      auto ready = [&] {
        waitUntil([&] { return saleScreen() && saleScreen()->loaded(); });
        QTest::qWait(250);
      };
      shoot(w, "sale-empty", ready);
      // Six products with 1 + i % 3 each: 1, 2, 3, 3, 1, 3.
      for (int i : {0, 1, 2, 5, 6, 8}) ws->state().sale().adjustQuantitySafely("shot" + std::to_string(i), 1 + i % 3);
      ws->state().sale().setDiscount(150);
      shoot(w, "sale-items", ready);
      shoot(w, "sale-split", [&] {
        ready();
        saleScreen()->editSplitPayment();
        if (auto* d = ws->findChild<sale_ui::PdvSplitPaymentDialog*>()) {
          // Two methods filled in the split dialog.
          d->field("pix")->setText("30,00");
          d->field("dinheiro")->setText("100,00");
        }
        QTest::qWait(250);
      });
      shoot(w, "sale-discount", [&] {
        ready();
        // Opens the discount dialog, where the typed amount lands.
        saleScreen()->discountInfo();
        QTest::qWait(50);
        typeKeys("10,00");
        QTest::qWait(250);
      });
      // Discount cleared before the paying picture.
      ws->state().sale().setDiscount(0);
      // Paying in cash: F5, the amount typed; "Valor recebido" and "Troco" in view.
      shoot(w, "sale-paying", [&] {
        ready();
        // Cash chosen, then F5 from the search field and the amount typed.
        ws->state().sale().setPaymentMethod("dinheiro");
        QTest::qWait(50);
        saleScreen()->searchField()->setFocus();
        press(Qt::Key_F5);
        typeKeys("300,00");
        QTest::qWait(250);
      });
      // The completed-sale dialog in its forms, and the list of held sales.
      auto closeDialogs = [&] {
        for (QDialog* d : ws->findChildren<QDialog*>())
          if (d->isVisible()) d->reject();
        QTest::qWait(50);
      };
      // Builds a prepare step for the completed-sale dialog; an outcome is passed only when a
      // state is given, otherwise null.
      auto completed = [&](bool receiptOnly, std::optional<FiscalState> status, const char* message, bool offline) {
        return [&, receiptOnly, status, message, offline] {
          ready();
          closeDialogs();
          NfceEmissionOutcome outcome{status.value_or(FiscalState::PendenteConsulta), message ? message : "", {}, {}};
          // Sale number 42 in every form of the dialog.
          ws->state().sale().completedSaleDialog(42, receiptOnly, status ? &outcome : nullptr, offline);
          QTest::qWait(300);
        };
      };
      shoot(w, "completed-sale-receipt", completed(true, std::nullopt, nullptr, false));
      shoot(w, "completed-sale-fiscal", completed(false, std::nullopt, nullptr, false));
      shoot(w, "completed-sale-offline", completed(false, std::nullopt, nullptr, true));
      shoot(w, "completed-sale-authorised",
            completed(false, FiscalState::Autorizada, "NFC-e autorizada. Protocolo 135260000000123.", false));
      shoot(w, "completed-sale-rejected",
            completed(false, FiscalState::Rejeitada, "Rejeição 225: Falha no Schema XML do lote de NFe.", false));
      closeDialogs();
      {
        PdvSuspendedSaleService held(store);
        // Three held sales, with and without a client, and with discount and freight.
        held.hold({{"shot0", 2}, {"shot1", 1}}, std::nullopt, "Maria Souza", 0, std::nullopt, 0, false, admin, "pix",
                  std::nullopt, {});
        held.hold({{"shot2", 1}}, std::nullopt, "", 0, std::nullopt, 0, true, admin, "dinheiro", std::nullopt, {});
        held.hold({{"shot5", 3}, {"shot6", 1}, {"shot8", 2}}, std::nullopt, "Padaria Bom Gosto Ltda", 150,
                  std::nullopt, 500, false, admin, "cartao_debito", std::nullopt, {});
      }
      shoot(w, "held-sales", [&] {
        ready();
        closeDialogs();
        // The cart of the shots above is held first, so the list opens at once.
        if (!ws->state().sale().session().cart().empty()) {
          ws->state().sale().holdCurrentSale();
          waitUntil([&] { return ws->state().sale().session().cart().empty(); });
        }
        ws->state().sale().resumeWaitingSale();
        QTest::qWait(400);
      });
      closeDialogs();
      // Closed again: the update dialogs further on need a closed cash.
      try {
        // The session is closed again; a failure is only logged.
        CashStore(store).closeCash(admin, 10000, Json::object());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cash not closed: %s\n", e.what());
      }
    }
    // Tab 11: the fiscal settings page, at its top and scrolled to the issuer screen. The
    // catalogue holds a custom method ("Ticket", a meal voucher) and one built-in is off.
    store.saveCompanyPreferences(
        admin, {{"company_payment_catalog", "dinheiro,pix,cartao_credito,cartao_debito,custom_10_5469636b6574"},
                {"company_payment_methods", "dinheiro,pix,cartao_debito,custom_10_5469636b6574"}});
    // Tab 3: the cash page closed and open, the blind closing; tab 5: the history with the
    // legacy list, the fiscal cancellation prompt's cases and the fiscal payment choice.
    {
      auto closeDialogs = [&] {
        for (QDialog* d : ws->findChildren<QDialog*>())
          if (d->isVisible()) d->reject();
        QTest::qWait(50);
      };
      auto cashShown = [&](const char* button) {
        waitUntil([&] { return ws->page() && ws->page()->findChild<QPushButton*>(button); });
        QTest::qWait(200);
      };
      ws->state().goMenu(3);
      // Each cash picture waits for the button of its state.
      shoot(w, "cash-closed", [&] { cashShown("pdvCashOpen"); });
      CashStore(store).openCash(admin, 10000);
      ws->state().raiseRefresh();
      shoot(w, "cash-open", [&] { cashShown("pdvCashClose"); });
      shoot(w, "cash-blind-closing", [&] {
        closeDialogs();
        cashShown("pdvCashClose");
        // Closing opens the blind closing dialog, filled with a counted amount.
        ws->page()->findChild<QPushButton*>("pdvCashClose")->click();
        waitUntil([&] { return ws->findChild<sale_ui::PdvBlindCashDialog*>() != nullptr; });
        if (auto* d = ws->findChild<sale_ui::PdvBlindCashDialog*>()) d->field("dinheiro")->setText("152,40");
        QTest::qWait(300);
      });
      closeDialogs();
      // The blind closing confirmed: the differences per method on the message line.
      ws->page()->findChild<QPushButton*>("pdvCashClose")->click();
      waitUntil([&] { return ws->findChild<sale_ui::PdvBlindCashDialog*>() != nullptr; });
      if (auto* d = ws->findChild<sale_ui::PdvBlindCashDialog*>()) {
        d->field("dinheiro")->setText("152,40");
        d->confirmButton()->click();
      }
      auto closedQuestion = [&]() -> QDialog* {
        for (QDialog* d : ws->findChildren<QDialog*>())
          if (d->isVisible() && d->windowTitle() == QStringLiteral("Caixa fechado")) return d;
        return nullptr;
      };
      waitUntil([&] { return closedQuestion() != nullptr; });
      // Answers the closing question without printing products.
      pressIn(closedQuestion(), QStringLiteral("Não imprimir produtos"));
      // Waits for the closing message on the message line.
      waitUntil([&] { return ws->state().message().startsWith(QStringLiteral("Fechamento concluído")); });
      shoot(w, "cash-closing-done", [&] { cashShown("pdvCashOpen"); });
      std::printf("message: %s\n", ws->state().message().toUtf8().constData());
      // A new session for the sales below.
      CashStore(store).openCash(admin, 10000);
      ws->state().raiseRefresh();
      cashShown("pdvCashClose");

      // Sales of the open session: receipts, one cancelled, NFC-e in several states.
      const std::string cashId = CashStore(store).currentCash().value()["id"].get<std::string>();
      // Seven sales: two receipts (the second cancelled) and five NFC-e in the listed states,
      // totals 1250 + 1733 × i.
      const char* states[] = {"recibo_nao_fiscal", "recibo_nao_fiscal", "autorizada", "aguardando_preparacao",
                              "cancelamento_pendente_consulta", "autorizada", "cancelada"};
      std::vector<std::string> ids;
      for (int i = 0; i < 7; ++i) {
        const std::string id = "shot-sale-" + std::to_string(i);
        ids.push_back(id);
        const bool fiscal = i >= 2;
        store.database().run(
            "INSERT OR IGNORE INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {id, 9000 + i, admin, cashId, 1250 + i * 1733, i == 1 ? "cancelada" : "concluida", states[i],
             store._now()});
        // Fiscal queue rows only from the third sale on; the fourth has no number or protocol and
        // no attempt, the sixth an error text.
        if (fiscal)
          store.database().run(
              "INSERT OR IGNORE INTO fiscal_queue(id, sale_id, state, attempts, numero, serie, protocolo, last_error, "
              "updated_at) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)",
              {"q-" + id, id, states[i], i == 3 ? 0 : 1, i == 3 ? Json() : Json(120 + i),
               i == 3 ? Json() : Json("135260000000123"),
               i == 5 ? Json("CANCELAMENTO_NAO_EFETIVADO: Prazo de cancelamento excedido.") : Json(), store._now()});
      }
      // Menu entry 5 is the history; the older list is opened by its toggle.
      ws->state().goMenu(5);
      auto legacyShown = [&] {
        waitUntil([&] { return ws->page() && ws->page()->findChild<QToolButton*>("pdvLegacyToggle"); });
        auto* toggle = ws->page()->findChild<QToolButton*>("pdvLegacyToggle");
        if (!toggle->isChecked()) toggle->click();
        waitUntil([&] { return ws->page()->findChild<QWidget*>("pdvLegacyList") != nullptr; });
        QTest::qWait(250);
      };
      shoot(w, "history", legacyShown);
      // Which sale each cancellation prompt picture opens.
      const struct {
        int sale;
        const char* name;
      } prompts[] = {{3, "history-prompt-withdraw"},
                     {4, "history-prompt-consult"},
                     {5, "history-prompt-sale-only"},
                     {2, "history-prompt-cancel-sefaz"},
                     {6, "history-prompt-coupon-cancelled"}};
      for (const auto& p : prompts) {
        shoot(w, p.name, [&] {
          closeDialogs();
          legacyShown();
          askSaleCancellation(ws->state(), ws->state().services(),
                              store.database().queryOne("SELECT * FROM sales WHERE id=?", {ids[p.sale]}).value());
          waitUntil([&] { return ws->findChild<QDialog*>("pdvCancelPrompt") != nullptr; });
          QTest::qWait(300);
        });
      }
      closeDialogs();
      shoot(w, "history-receipt-prompt", [&] {
        closeDialogs();
        legacyShown();
        askSaleCancellation(ws->state(), ws->state().services(),
                            store.database().queryOne("SELECT * FROM sales WHERE id=?", {ids[0]}).value());
        waitUntil([&] { return ws->findChild<QDialog*>("pdvCancelPrompt") != nullptr; });
        QTest::qWait(300);
      });
      closeDialogs();
      shoot(w, "fiscal-payment-choice", [&] {
        closeDialogs();
        // The fiscal payment choice for three sales, its third option and the confirmation ticked.
        auto* choice = PdvFiscalPaymentChoice::choose(ws, 3, {});
        choice->options()->setCurrentIndex(2);
        choice->confirmation()->setChecked(true);
        QTest::qWait(300);
      });
      closeDialogs();

      // The sales history panel of tab 5: a page of the open session's sales, a search
      // that finds nothing, and a batch of the day's receipts under way.
      // The panel now shown (one replaced on a refresh waits for its deferred deletion).
      auto shownPanel = [&]() -> SorvaneSalesHistoryPanel* {
        if (!ws->page()) return nullptr;
        // isVisibleTo the page picks the panel now shown, not one waiting for deletion.
        for (QWidget* p : ws->page()->findChildren<QWidget*>(QStringLiteral("SorvaneSalesHistoryPanel")))
          if (p->isVisibleTo(ws->page())) return static_cast<SorvaneSalesHistoryPanel*>(p);
        return nullptr;
      };
      auto historyPanel = [&]() -> SorvaneSalesHistoryPanel* {
        waitUntil([&] {
          auto* p = shownPanel();
          return p && !p->loading();
        });
        return shownPanel();
      };
      auto scrollTop = [&] {
        for (QScrollArea* area : ws->findChildren<QScrollArea*>("pdvContentScroll")) area->verticalScrollBar()->setValue(0);
      };
      shoot(w, "history-panel", [&] {
        closeDialogs();
        historyPanel();
        scrollTop();
        QTest::qWait(250);
      });
      shoot(w, "history-panel-empty", [&] {
        closeDialogs();
        if (auto* p = historyPanel()) {
          p->applyFilters("nenhuma venda assim", "todos", "todos", std::nullopt);
          p->searchBox()->setText(QStringLiteral("nenhuma venda assim"));
        }
        historyPanel();
        scrollTop();
        QTest::qWait(250);
      });
      // The batch waits for the database, which this thread holds until the picture is
      // taken: its first report ("Iniciando emissao segura... (0/n)") stays on screen.
      std::optional<sqlite::Transaction> holdBatch;
      // Ends the held transaction, then waits for the panel to finish the batch.
      auto releaseBatch = [&] {
        if (!holdBatch) return;
        holdBatch.reset();
        if (auto* p = shownPanel()) waitUntil([&] { return !p->busy(); });
      };
      shoot(w, "history-panel-batch", [&] {
        // A hold left by the previous theme is released first.
        releaseBatch();
        closeDialogs();
        ws->state().raiseRefresh();
        QTest::qWait(100);
        SorvaneSalesHistoryPanel* p = historyPanel();
        if (!p) return;
        p->selectAllBox()->click();
        p->issueButton()->click();
        // The panel's questions open over the window.
        auto visibleDialog = [&](const QString& title) -> QDialog* {
          for (QDialog* d : ws->window()->findChildren<QDialog*>())
            if (d->isVisible() && (title.isEmpty() || d->windowTitle() == title)) return d;
          return nullptr;
        };
        QDialog* ask = nullptr;
        waitUntil([&] { return (ask = visibleDialog(QStringLiteral("Emitir NFC-e em lote?"))) != nullptr; });
        if (ask) pressIn(ask, QStringLiteral("Confirmar"));
        QDialog* choice = nullptr;
        waitUntil([&] { return (choice = visibleDialog({})) != nullptr && choice != ask; });
        // The transaction starts after the choice appears and before Continue is clicked, so the
        // batch's first write waits for it.
        holdBatch.emplace(store.database());
        if (auto* c = dynamic_cast<PdvFiscalPaymentChoice*>(choice)) c->continueButton()->click();
        // Waits up to 3 s for the panel to report work.
        waitUntil([&] { return p->busy(); }, 3000);
        scrollTop();
        QTest::qWait(200);
      });
      releaseBatch();
      closeDialogs();
      // The seeded sales and their queue rows are marked cancelled before the session closes.
      store.database().run("UPDATE fiscal_queue SET state='cancelada' WHERE sale_id LIKE 'shot-sale-%'");
      store.database().run("UPDATE sales SET status='cancelada' WHERE id LIKE 'shot-sale-%'");
      try {
        CashStore(store).closeCash(admin, 10000, Json::object());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cash not closed: %s\n", e.what());
      }
      // Tab 7: the coupon history with own NFC-e in its states and imported documents,
      // the imported-only chip, both detail dialogs and the bulk import's question.
      {
        const char* couponStates[] = {"autorizada", "cancelada", "cancelamento_pendente_consulta", "autorizada"};
        for (int i = 0; i < 4; ++i) {
          const std::string id = "shot-coupon-" + std::to_string(i);
          // 43 digits; accessKeyDV adds the check digit, making 44.
          const std::string key43 = "352603123456780001906500100000042" + std::to_string(1 + i) + "100000421";
          const std::string key = key43 + velmora::contract::accessKeyDV(key43);
          store.database().run(
              "INSERT OR IGNORE INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, "
              "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {id, 9100 + i, admin, cashId, 4590 + i * 1210, i == 1 ? "cancelada" : "concluida", couponStates[i],
               store._now()});
          // Each coupon gets one item, taking the first product stored.
          store.database().run(
              "INSERT OR IGNORE INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, "
              "fiscal_name) VALUES (?, ?, (SELECT id FROM products ORDER BY rowid LIMIT 1), ?, 2295, ?, "
              "'Café torrado 500 g')",
              {id + "-item", id, i == 3 ? 1.5 : 2.0, 4590 + i * 1210});
          store.database().run(
              "INSERT OR IGNORE INTO fiscal_queue(id, sale_id, state, attempts, modelo, numero, serie, protocolo, "
              "protocolo_cancelamento, access_key, ambiente, sefaz_cstat, updated_at) "
              "VALUES (?, ?, ?, 1, '65', ?, 1, '135260000004211', ?, ?, ?, ?, ?)",
              {"q-" + id, id, couponStates[i], 421 + i, i == 1 ? Json("135260000009999") : Json(), key, i == 3 ? 1 : 2,
               i == 3 ? Json("501") : Json("100"), store._now()});
        }
        // Three imported documents; the third is model 55 and the first has no barcode on its
        // item.
        for (int i = 0; i < 3; ++i) {
          const std::string id = "shot-imported-" + std::to_string(i);
          store.database().run(
              "INSERT OR IGNORE INTO imported_receipts(id, access_key, model, number, series, issuer_document, "
              "issuer_name, issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, ?, "
              "?, '1', '12345678000190', 'Loja', ?, ?, 'autorizada_na_origem', '135240000001234', '<nfeProc/>', ?, ?)",
              {id, "3524011234567800019065001000000" + std::to_string(310 + i) + "1000000019", i == 2 ? "55" : "65",
               310 + i, "2024-01-1" + std::to_string(i) + "T10:00:00-03:00", 1313 + i * 990, admin, store._now()});
          store.database().run(
              "INSERT OR IGNORE INTO imported_receipt_items(id, receipt_id, source_code, description, barcode, ncm, "
              "cest, cfop, unit, quantity, unit_cents, total_cents) VALUES (?, ?, 'A1', 'Pão de queijo', ?, "
              "'21069090', '', '5102', 'UN', 2.5, 525, 1313)",
              {id + "-item", id, i == 0 ? "" : "7891000315507"});
        }
        ws->state().goMenu(7);
        auto couponsPage = [&]() -> velmora::ReceiptsPage* {
          ReceiptsPage* page = nullptr;
          waitUntil([&] {
            // The page has no meta-object of its own: found by its name.
            page = nullptr;
            if (QWidget* root = ws->page()) {
              page = dynamic_cast<ReceiptsPage*>(root);
              // Found by name when the page is not the workspace's page itself.
              if (!page) page = dynamic_cast<ReceiptsPage*>(root->findChild<QWidget*>(QStringLiteral("ReceiptsPage")));
            }
            return page && !page->loading();
          });
          QTest::qWait(250);
          return page;
        };
        shoot(w, "coupons", [&] {
          closeDialogs();
          couponsPage();
        });
        shoot(w, "coupons-imported", [&] {
          closeDialogs();
          if (auto* page = couponsPage()) page->chooseChip(QStringLiteral("Importados"));
          couponsPage();
        });
        // Finds the first row of the wanted origin in the unfiltered list; for "local" that is the
        // row with id q-shot-coupon-3.
        auto firstRow = [&](const char* origin) -> std::optional<Json> {
          auto* page = couponsPage();
          if (!page) return std::nullopt;
          page->chooseChip(QStringLiteral("Todos"));
          couponsPage();
          for (int i = 0; i < page->model()->rowCount(); ++i) {
            const Json& r = *page->model()->at(i);
            // The production NFC-e refused at cancellation: every button of the dialog.
            const bool wanted = std::string(origin) == "local" ? velmora::jsonFieldText(r, "id") == "q-shot-coupon-3"
                                                               : velmora::jsonFieldText(r, "origin") == origin;
            if (wanted) return r;
          }
          return std::nullopt;
        };
        shoot(w, "coupon-detail-local", [&] {
          closeDialogs();
          if (auto row = firstRow("local")) couponsPage()->detailLocal(*row);
          waitUntil([&] { return ws->findChild<QDialog*>("pdvLocalCouponDialog") != nullptr; });
          QTest::qWait(300);
        });
        shoot(w, "coupon-detail-imported", [&] {
          closeDialogs();
          if (auto row = firstRow("imported")) couponsPage()->detail(*row);
          waitUntil([&] { return ws->findChild<QDialog*>("pdvImportedCouponDialog") != nullptr; });
          QTest::qWait(300);
        });
        shoot(w, "coupon-bulk-import", [&] {
          closeDialogs();
          // A bulk import of a zip path raises its question.
          if (auto* page = couponsPage()) page->selectFiles(false, {std::filesystem::path("/tmp/historico.zip")});
          QTest::qWait(400);
        });
        closeDialogs();
      }

    }
    // Tab 11: the fiscal settings page, at its top and scrolled to the issuer screen.
    ws->state().goMenu(11);
    auto fiscalLoaded = [&] {
      waitUntil([&] {
        // Both the settings page and its issuer part must be loaded.
        auto* page = static_cast<velmora::FiscalSettingsPage*>(ws->findChild<QWidget*>("fiscalSettingsPage"));
        return page && page->loaded() && page->issuerPage() && page->issuerPage()->loaded();
      });
      QTest::qWait(200);
    };
    shoot(w, "fiscal-settings", fiscalLoaded);
    shoot(w, "fiscal-settings-payments", [&] {
      fiscalLoaded();
      auto* scroll = ws->findChild<QScrollArea*>("pdvContentScroll");
      auto* panel = ws->findChild<QWidget*>("fiscal_payment_panel");
      // Scrolled to the payment panel.
      if (scroll && panel) scroll->ensureWidgetVisible(panel, 0, 10);
      QTest::qWait(100);
    });
    shoot(w, "fiscal-issuer", [&] {
      fiscalLoaded();
      auto* scroll = ws->findChild<QScrollArea*>("pdvContentScroll");
      auto* page = static_cast<velmora::FiscalSettingsPage*>(ws->findChild<QWidget*>("fiscalSettingsPage"));
      if (scroll && page && page->issuerPage()) scroll->ensureWidgetVisible(page->issuerPage(), 0, 10);
      QTest::qWait(100);
    });
    // Tab 12: the updates page above the backup tools panel, and the dialog of its check
    // in this build, whose update channel is not configured.
    ws->state().goMenu(12);
    shoot(w, "updates");
    for (bool light : {false, true}) {
      setTheme(light);
      // The page now shown (a change of theme builds a new one).
      PdvUpdatesPage* page = nullptr;
      waitUntil([&] { return ws->page() && (page = ws->page()->findChild<PdvUpdatesPage*>()) && page->loaded(); });
      if (!page) continue;
      // Answers the not-configured dialog with "Entendi" when it shows.
      QTimer* shots = shootDialogs(ws, w.window, w.fullScreen,
                                   {{QStringLiteral("Atualização automática"), "updates-not-configured", "Entendi"}});
      page->checkButton()->click();
      // Waits up to 30 s for the check to end, then the timer is deleted.
      waitUntil([&] { return !ws->state().updates().running(); }, 30000);
      delete shots;
    }
    setTheme(false);
    ws->state().goMenu(9);
    // The message is set before the editor picture so the message line shows it.
    ws->state().setMessage("Operação salva no banco local.");
    shoot(w, "permission-editor", [&] {
      auto* page = static_cast<AuthoritiesPage*>(ws->findChild<QWidget*>("pdvAuthoritiesPage"));
      if (!page) return;
      const std::string cashier = OperatorStore(store).authenticate("caio", "caixa12").value()["id"].get<std::string>();
      waitUntil([&] { return page->card(cashier) != nullptr; });
      // Selects the cashier, waits for its permissions, then scrolls its card into view.
      page->select(cashier);
      waitUntil([&] { return !page->busy(); });
      QTest::qWait(100);
      if (auto* scroll = ws->findChild<QScrollArea*>("pdvContentScroll"))
        scroll->ensureWidgetVisible(page->card(cashier), 0, 10);
      QTest::qWait(100);
    });
    // Tab 9 scrolled to the sellers (one of them inactive) and a seller's edit dialog;
    // tab 10 with the commission report over the sales of two sellers and sales without.
    if (SellerStore(store).sellers().empty()) {
      SellerStore(store).saveSeller(true, admin, 350, "FUNC-0012", "Marina Couto", std::nullopt);
      SellerStore(store).saveSeller(true, admin, 250, "", "Rafael Teixeira de Albuquerque", std::nullopt);
      SellerStore(store).saveSeller(false, admin, 500, "FUNC-0007", "Otávio Prado", std::nullopt);
    }
    auto closeSellerDialogs = [&] {
      for (QDialog* d : ws->findChildren<QDialog*>())
        if (d->isVisible()) d->reject();
      QTest::qWait(50);
    };
    auto sellersShown = [&] {
      waitUntil([&] { return ws->page() && ws->page()->findChild<QWidget*>("pdvSellerList"); });
      QTest::qWait(150);
      if (auto* scroll = ws->findChild<QScrollArea*>("pdvContentScroll"))
        scroll->ensureWidgetVisible(ws->page()->findChild<QWidget*>("pdvSellersPage"), 0, 10);
      QTest::qWait(150);
    };
    ws->state().setMessage({});
    ws->state().goMenu(9);
    shoot(w, "sellers", [&] {
      closeSellerDialogs();
      sellersShown();
    });
    shoot(w, "seller-dialog", [&] {
      closeSellerDialogs();
      sellersShown();
      if (auto* edit = ws->page()->findChild<QToolButton*>("pdvSellerEdit")) edit->click();
      waitUntil([&] { return ws->findChild<QDialog*>("pdvSellerDialog") != nullptr; });
      QTest::qWait(300);
    });
    closeSellerDialogs();
    {
      // The oldest session, to hold the seeded commission sales.
      const Json cash = store.database().queryValue("SELECT id FROM cash_sessions ORDER BY opened_at LIMIT 1");
      const std::vector<Json> sellers = SellerStore(store).sellers();
      if (cash.is_string() && sellers.size() >= 2) {
        const struct {
          int seller;  // -1: no seller
          int64_t total;
          const char* status;
        } sales[] = {{0, 125890, "concluida"}, {0, 38950, "concluida"}, {1, 74320, "concluida"},
                     {-1, 15600, "concluida"}, {1, 99000, "cancelada"}, {0, 4590, "concluida"}};
        int n = 0;
        for (const auto& sale : sales) {
          const Json seller = sale.seller < 0 ? Json() : sellers[sale.seller];
          // The seller's rate in basis points; 0 for a sale with no seller.
          const int64_t bps = sale.seller < 0 ? 0 : seller["commission_bps"].get<int64_t>();
          store.database().run(
              "INSERT OR IGNORE INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, "
              "created_at, seller_id, seller_name, commission_bps, commission_cents) "
              "VALUES (?, ?, ?, ?, ?, ?, 'recibo_nao_fiscal', ?, ?, ?, ?, ?)",
              {"shot-seller-sale-" + std::to_string(n), 9500 + n, admin, cash, sale.total, sale.status, store._now(),
               sale.seller < 0 ? Json() : seller["id"], sale.seller < 0 ? Json("") : seller["name"], bps,
               (sale.total * bps + 5000) / 10000});
          ++n;
        }
      }
    }
    ws->state().goMenu(10);
    shoot(w, "commission-report", [&] {
      waitUntil([&] { return ws->page() && ws->page()->findChild<QWidget*>("pdvCommissionLines"); });
      QTest::qWait(200);
    });
  }
  // The products tab (with its filter dialog and the stock dialog) and the clients tab,
  // also while picking the sale's client.
  {
    AppWindow w({"--empresa=" + cnpj});
    auto& store = w.root->services().store();
    const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    PdvAuxCadastrosStore registers(store);
    std::vector<std::string> brands, categories, suppliers;
    for (const auto& [kind, names, ids] :
         {std::tuple{"brands", std::vector<std::string>{"Serra Azul", "Tio Nico", "Bom Grão"}, &brands},
          std::tuple{"categories", std::vector<std::string>{"Bebidas", "Mercearia", "Laticínios"}, &categories},
          std::tuple{"suppliers", std::vector<std::string>{"Distribuidora Sul", "Atacado Central"}, &suppliers}}) {
      if (registers.list(kind).empty())
        for (const std::string& name : names) registers.save({.kind = kind, .name = name, .operatorId = admin});
      for (const Json& row : registers.list(kind)) ids->push_back(row["id"].get<std::string>());
    }
    const char* names[] = {"Água mineral 500 ml", "Arroz tipo 1 5 kg", "Biscoito de polvilho", "Café torrado 500 g",
                           "Feijão carioca 1 kg", "Leite integral 1 L", "Manteiga 200 g", "Queijo minas frescal",
                           "Refrigerante cola 2 L", "Suco de uva 1 L", "Açúcar refinado 1 kg", "Sabonete neutro"};
    // Seeded only while fewer than 20 products exist, so reruns keep the same list.
    if (ProductStore(store).productsWithLocalClassification().size() < 20) {
      for (int i = 0; i < 74; ++i) {
        ProductStore::ProductFields f;
        f.sku = "LST-" + std::to_string(1000 + i);
        // From the thirteenth on a number is added: i = 25 gives names[1] plus " 3".
        f.name = std::string(names[i % 12]) + (i < 12 ? "" : " " + std::to_string(i / 12 + 1));
        f.priceCents = 199 + i * 173;
        f.barcode = "789100000" + std::to_string(1000 + i);
        f.ncm = i % 2 ? "22021000" : "19059090";
        // Stock 0 when i % 9 is 4; inactive when i % 11 is 7; a supplier only when i % 4 is not 0.
        f.stock = i % 9 == 4 ? 0 : 3 + (i * 7) % 40;
        f.taxUnit = "UN";
        f.active = i % 11 != 7;
        f.brandId = brands[i % brands.size()];
        f.categoryId = categories[i % categories.size()];
        if (i % 4) f.supplierId = suppliers[i % suppliers.size()];
        f.operatorId = admin;
        ProductStore(store).saveProduct(f);
      }
      const char* clients[][3] = {{"Ana Souza", "52998224725", "11987654321"},
                                  {"Bruno Lima", "", "21333344444"},
                                  {"Carla Dias Comércio Ltda", "11222333000181", "1133334444"},
                                  {"Diego Alves", "39053344705", ""},
                                  {"Eduarda Nunes", "", "31988887777"},
                                  {"Fábio Rocha", "86288366757", "41999990000"}};
      int n = 0;
      for (const auto& c : clients)
        store.database().run("INSERT INTO clients(id, name, document, phone, active) VALUES (?, ?, ?, ?, ?)",
                             {"shot-client-" + std::to_string(n), c[0], c[1], c[2], n == 4 ? 0 : 1}),
            ++n;
    }
    const std::string adjusted = ProductStore(store).productsWithLocalClassification().front()["id"].get<std::string>();
    // Three adjustments added only when the product has no history yet.
    if (ProductStore(store).stockHistory(admin, adjusted).empty()) {
      ProductStore(store).adjustStock("entrada", admin, adjusted, 12, "Recebimento da nota 4512");
      ProductStore(store).adjustStock("saida", admin, adjusted, 1.5, "Avaria no transporte");
      ProductStore(store).adjustStock("contagem", admin, adjusted, 20, "Conferência física de prateleira");
    }
    AppWorkspace* ws = signIn(w);
    auto closeDialogs = [&] {
      for (QDialog* d : ws->findChildren<QDialog*>())
        if (d->isVisible()) d->reject();
      QTest::qWait(100);
    };
    auto listShown = [&] {
      waitUntil([&] { return ws->page() && ws->page()->findChild<PdvListTable*>(); });
      QTest::qWait(300);
    };
    ws->state().goMenu(1);
    shoot(w, "products", [&] {
      closeDialogs();
      listShown();
    });
    shoot(w, "products-filters", [&] {
      closeDialogs();
      listShown();
      // The filter dialog opened and "caf" typed into it.
      ws->state().registers().lists().openFilters(PdvListKind::Product);
      QTest::qWait(100);
      typeKeys("caf");
      QTest::qWait(250);
    });
    shoot(w, "products-stock", [&] {
      closeDialogs();
      listShown();
      auto* table = ws->page()->findChild<PdvListTable*>();
      // The stock dialog for the first row on the page.
      if (table && !table->pageRows().empty())
        ws->state().registers().products().adjustStock(table->pageRows().front());
      waitUntil([&] { return ws->findChild<PdvStockAdjustDialog*>() != nullptr; });
      QTest::qWait(100);
      if (auto* d = ws->findChild<PdvStockAdjustDialog*>()) {
        // The second kind chosen and a fractional quantity typed.
        d->kindChoice()->setCurrentIndex(1);
        d->quantityField()->setFocus();
        typeKeys("2,5");
      }
      QTest::qWait(250);
    });
    closeDialogs();
    ws->state().goMenu(2);
    shoot(w, "clients", listShown);
    // By keyboard: typed into the search, then Tab to the rows (the first one marked).
    shoot(w, "clients-keyboard", [&] {
      closeDialogs();
      listShown();
      if (auto* search = ws->page()->findChild<QLineEdit*>("pdvClientSearch")) {
        search->clear();
        search->setFocus();
      }
      typeKeys("a");
      QTest::qWait(200);
      press(Qt::Key_Tab);
      QTest::qWait(200);
    });
    if (auto* search = ws->page()->findChild<QLineEdit*>("pdvClientSearch")) search->clear();
    ws->state().onPickClient();
    shoot(w, "clients-pick", listShown);
    ws->state().backToSale();
  }
  // The registers home (in the workspace, and alone with 919 and 920 px of content: two
  // and three columns of tiles), the suppliers page with its rows and the brands' dialog
  // refusing a blank name.
  {
    AppWindow w({"--empresa=" + cnpj});
    auto& store = w.root->services().store();
    const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    PdvAuxCadastrosStore registers(store);
    struct Supplier {
      const char *name, *document, *phone, *email, *notes;
    };
    const Supplier shown[] = {
        {"Laticínios Serra Verde Ltda", "11222333000181", "(35) 3222-1100", "pedidos@serraverde.com.br",
         "Entrega às terças e sextas"},
        {"Moinho Bom Trigo", "60701190000104", "(41) 3030-4545", "vendas@bomtrigo.ind.br", ""},
        {"Hortifruti do Vale", "52998224725", "(11) 98765-4321", "", "Pagamento na entrega"},
        {"Embalagens Plastibox", "33000167000101", "", "comercial@plastibox.com.br", "Fornecedor antigo"}};
    for (const Supplier& s : shown) {
      bool stored = false;
      // A supplier already stored by name is skipped, so reruns add none.
      for (const Json& row : registers.list("suppliers")) stored = stored || row["name"] == s.name;
      if (stored) continue;
      registers.save({.kind = "suppliers",
                      .name = s.name,
                      .document = s.document,
                      .phone = s.phone,
                      .email = s.email,
                      .notes = s.notes,
                      .operatorId = admin});
      // The last supplier is set inactive once saved.
      if (std::string(s.name) == "Embalagens Plastibox")
        for (const Json& row : registers.list("suppliers"))
          if (row["name"] == s.name) registers.setActive("suppliers", row["id"].get<std::string>(), false, admin);
    }
    AppWorkspace* ws = signIn(w);
    auto closeDialogs = [&] {
      for (QDialog* d : ws->findChildren<QDialog*>())
        if (d->isVisible()) d->reject();
      QTest::qWait(100);
    };
    auto auxShown = [&] {
      waitUntil([&] {
        auto* aux = dynamic_cast<PdvAuxCadastroPage*>(ws->page());
        // The page is ready once its progress bar hides.
        return aux && !aux->progress()->isVisible();
      });
      QTest::qWait(300);
    };
    ws->state().goMenu(14);
    shoot(w, "registers-home", [] { QTest::qWait(200); });
    ws->state().goMenu(15);
    shoot(w, "registers-suppliers", auxShown);
    ws->state().goMenu(17);
    shoot(w, "registers-brand-dialog", [&] {
      closeDialogs();
      auxShown();
      if (auto* aux = dynamic_cast<PdvAuxCadastroPage*>(ws->page())) aux->newButton()->click();
      waitUntil([&] { return ws->findChild<QDialog*>("pdvAuxNameDialog") != nullptr; });
      QTest::qWait(100);
      // Return with no name typed is refused.
      press(Qt::Key_Return);  // a blank name
      QTest::qWait(250);
    });
    closeDialogs();
    for (int width : {919, 920}) {
      QWidget frame;
      frame.setWindowTitle(QStringLiteral("PDV VELMORA · Central de Cadastros"));
      setPdvRole(&frame, "page");
      frame.setAttribute(Qt::WA_StyledBackground, true);
      auto* column = new QVBoxLayout(&frame);
      column->setContentsMargins(19, 19, 19, 19);
      // A home whose tile callback does nothing and which hides tab 9.
      column->addWidget(new PdvCadastrosHome([](int) {}, [](int tab) { return tab != 9; }));
      // The margins take 38 px, leaving 919 or 920 px of content.
      frame.resize(width + 38, 600);
      frame.show();
      QTest::qWait(300);
      shoot(frame, false, QStringLiteral("registers-home-%1").arg(width));
    }
  }
  {
    // 1000 px wide: too narrow for the full sidebar.
    AppWindow w({"--empresa=" + cnpj}, QSize(1000, screen.height() - 40));
    signIn(w);
    shoot(w, "workspace-compact");
  }
  // The issuer screen alone, narrower than 700 px (one field to a row), and the A3
  // picker after a search.
  {
    AppWindow w({"--empresa=" + cnpj});
    AppServices& services = w.root->services();
    const auto admin = OperatorStore(services.store()).authenticate("admin", "segredo1");
    if (admin) {
      QWidget narrow;
      narrow.setWindowTitle(QStringLiteral("Emitente e certificado"));
      auto* column = new QVBoxLayout(&narrow);
      auto* scroll = new QScrollArea;
      scroll->setWidgetResizable(true);
      // The issuer screen alone in a scroll area, 640 wide.
      auto* issuer = new velmora::FiscalIssuerPage(services, (*admin)["id"].get<std::string>(), "SP", 2);
      scroll->setWidget(issuer);
      column->addWidget(scroll);
      narrow.resize(640, screen.height() - 80);
      narrow.show();
      waitUntil([&] { return issuer->loaded(); });
      QTest::qWait(300);
      shoot(narrow, false, "fiscal-issuer-narrow");
      // The picker after a search: an engine stand-in of its own answers the list with
      // the company's certificate, an expired one and one of another CNPJ.
      QTemporaryDir engineDir;
      const std::filesystem::path engineFolder = engineDir.path().toStdString();
      const std::string descriptor =
          "{\"provider\":\"pkcs11\",\"thumbprint\":\"" + std::string(40, 'A') +
          "\",\"architecture\":\"x64\",\"module\":\"/usr/lib/softhsm/libsofthsm2.so\",\"serial\":\"1\",\"id\":\"01\"}";
      auto entry = [&](const char* subject, const char* entryCnpj, const char* until, bool expired) {
        return std::string("{\"subject\":\"") + subject + "\",\"cnpj\":\"" + entryCnpj + "\",\"valid_until\":\"" +
               until + "\",\"expired\":" + (expired ? "true" : "false") + ",\"descriptor\":" + descriptor + "}";
      };
      const std::string answer =
          "{\"ok\":true,\"certificates\":[" +
          entry("EMPRESA TESTE LTDA:11222333000181", "11222333000181", "2027-03-31T12:00:00Z", false) + "," +
          entry("EMPRESA TESTE LTDA:11222333000181", "11222333000181", "2025-02-10T12:00:00Z", true) + "," +
          entry("OUTRA EMPRESA COMERCIO SA:99888777000166", "99888777000166", "2027-08-05T12:00:00Z", false) + "]}";
      {
        // The script discards its input and prints the answer with three certificates.
        std::ofstream script(engineFolder / "brantel_sorvane");
        script << "#!/bin/sh\ncat >/dev/null\nprintf '%s\\n' '" << answer << "'\n";
      }
      // owner_all makes the script executable.
      std::filesystem::permissions(engineFolder / "brantel_sorvane", std::filesystem::perms::owner_all);
      AppServices::Parts parts;
      // Picker services of their own: an in-memory store, memory secure storage, preferences in
      // the temporary folder and the engine runner pointed at the script.
      parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
      parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
      parts.preferences = std::make_unique<platform::Preferences>(engineFolder / "picker.ini");
      parts.engine = std::make_unique<PdvEngineRunner>(engineFolder);
      AppServices pickerServices(std::move(parts));
      auto* picker = new velmora::PdvA3Picker(&w.window, pickerServices, "11222333000181");
      picker->resize(picker->width(), 560);
      picker->show();
      picker->search();
      waitUntil([&] { return !picker->busy(); });
      QTest::qWait(300);
      shoot(*picker, false, "a3-picker");
      delete picker;  // before the services it reads
    }
  }
  // The update flow's dialogs over the updates tab, with a configured channel and an update
  // server in a network namespace of this program's own: the offer, the verified
  // installer, the download's snack bar and a failure.
  try {
    AppWindow w({"--empresa=" + cnpj});
    AppWorkspace* ws = signIn(w);
    ws->state().goMenu(12);
    // Built after the sign-in; from here this thread stands in the namespace.
    UpdateServer updates;
    AppServices& services = w.root->services();
    services.http().trustOnlyForTesting(updates.certs.caCert);
    // The pool's threads are made anew from this thread, inside the namespace.
    waitForLanes();
    testkit::TempDir program;
    PdvUpdateFlowSettings settings;
    settings.channel = updates.channel();
    settings.downloads = program / "VelmoraPdvUpdates";
    settings.program = program / "VelmoraPDV";
    // The flow's exit does nothing, so a download does not end the program.
    settings.exitProcess = [] {};
    PdvWorkspaceUpdates flow(services, settings);
    flow.setDialogOwner(ws);
    for (bool light : {false, true}) {
      setTheme(light);
      // Each theme starts with the good manifest, then switches to 404 for the failure.
      updates.status = 200;
      QTimer* shots = shootDialogs(
          ws, w.window, w.fullScreen,
          {{QStringLiteral("PDV VELMORA 5.28.0 disponível"), "update-offer", QStringLiteral("Baixar atualização")},
           {QStringLiteral("Atualização verificada"), "update-verified", QStringLiteral("Depois")},
           {QStringLiteral("Atualização indisponível"), "update-failed", QStringLiteral("Entendi")}});
      flow.check(false);
      waitUntil([&] { return !flow.running(); }, 30000);
      // Waits out the snack bar.
      QTest::qWait(4200);  // the snack bar's time
      updates.status = 404;
      flow.check(false);
      waitUntil([&] { return !flow.running(); }, 30000);
      delete shots;
    }
    setTheme(false);
    waitForLanes();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update dialogs not taken: %s\n", e.what());
  }
  // The till's devices dialog over the login, with a stored printer and token, and after a
  // scale test without the equipment agent running.
  {
    AppWindow w({"--empresa=" + cnpj});
    AppServices& services = w.root->services();
    // Device preferences stored per CNPJ.
    services.preferences().setString("velmora.devices.v1." + cnpj, R"({"printer":"EPSON TM-T20","cashAutoOpen":true})");
    // A token stored so the devices dialog shows it.
    services.secureStorage().write(PdvDeviceIntegration::tokenKey(), "token-local");
    const auto admin = OperatorStore(services.store()).authenticate("admin", "segredo1");
    if (admin) {
      showPdvDevicesDialog(services, &w.window, (*admin)["id"].get<std::string>());
      PdvDevicesDialog* dialog = nullptr;
      waitUntil([&] { return (dialog = w.window.findChild<PdvDevicesDialog*>()) && dialog->isVisible(); });
      if (dialog) {
        shoot(w, "devices");
        // A mouse click on the weight button; the wait holds until the test ends.
        QTest::mouseClick(dialog->weightButton(), Qt::LeftButton);
        waitUntil([&] { return !dialog->busy(); });
        shoot(w, "devices-error");
        dialog->reject();
      }
    }
  }
  // The fiscal review centre over a till with requests in ten states, the details of a
  // signed request and the correction of its item; then the shared XML panel alone over
  // the fake ERP (testing/fake_erp) with one page of documents.
  {
    AppWindow w({"--empresa=" + cnpj});
    AppServices& services = w.root->services();
    const auto admin = OperatorStore(services.store()).authenticate("admin", "segredo1");
    if (admin) {
      const std::string adminId = (*admin)["id"].get<std::string>();
      fiscal_review_testing::ReviewTill till;
      auto& db = services.store().database();
      // The review till's sales are numbered after the highest stored.
      const Json last = db.queryValue("SELECT COALESCE(MAX(number), 0) FROM sales");
      till.startAfter(last.is_number() ? last.get<int64_t>() : 0);
      till.open(db, adminId);
      const auto ids = till.seedTen(db);
      QWidget host;
      host.setWindowTitle(QStringLiteral("Fila fiscal"));
      auto* column = new QVBoxLayout(&host);
      column->setContentsMargins(19, 19, 19, 19);
      auto* page = new velmora::FiscalReviewPage(services, adminId, true, true, {});
      column->addWidget(page);
      host.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
      host.showMaximized();
      waitUntil([&] { return page->loaded() && !page->busy(); });
      // Two requests selected before the picture.
      page->setSelected("q-" + ids[0], true);
      page->setSelected("q-" + ids[1], true);
      QTest::qWait(300);
      shoot(host, true, "fiscal-review");
      page->openDetails("q-" + ids[3]);
      waitUntil([&] { return host.findChild<QDialog*>("fiscalReviewDetails") != nullptr && !page->busy(); });
      QTest::qWait(300);
      shoot(host, true, "fiscal-review-details");
      if (auto* details = host.findChild<QDialog*>("fiscalReviewDetails")) details->close();
      QTest::qWait(200);
      // The first sale's items with their product code and name.
      const auto items = db.query(
          "SELECT i.*, p.sku AS product_code, p.name AS current_product_name FROM sale_items i JOIN products p ON "
          "p.id=i.product_id WHERE i.sale_id=?",
          {ids[0]});
      if (!items.empty()) {
        page->correctItem(items.front());
        QTest::qWait(300);
        shoot(host, true, "fiscal-review-correction");
        if (auto* c = host.findChild<QDialog*>("fiscalItemCorrection")) c->close();
      }
      page->takeOutSelection();
      QTest::qWait(300);
      shoot(host, true, "fiscal-review-take-out");
      for (QDialog* d : host.findChildren<QDialog*>()) d->reject();
      QTest::qWait(300);
    }
  }
  try {
    // The integration flags file is written into `work` once the fake ERP runs.
    testkit::TempDir work;
    AppServices::Parts parts;
    parts.integrationFolder = work.path();
    AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
    AppServices& services = w.root->services();
    const auto& certs = testkit::sharedTestCerts();
    Json documents = Json::array();
    // Six documents with a page size of 5, so the panel shows one full page.
    for (int i = 1; i <= 6; ++i)
      documents.push_back({{"access_key", fiscal_review_testing::accessKey(500 + i)},
                           {"number", 500 + i},
                           {"series", 3},
                           {"terminal", i % 2 ? "CX-01" : "CX-02"},
                           {"issued_at", "2026-03-1" + std::to_string(i) + "T10:15:00-03:00"},
                           {"xml", "<nfeProc/>"}});
    Json scenario{{"tenant", "EMPRESA_01"},
                  {"identity", "gerente@loja"},
                  {"password", "segredo"},
                  {"cnpj", "11.222.333/0001-81"},
                  {"shared_xmls", {{"documents", documents}, {"page_size", 5}}}};
    testkit::writeFile(work / "scenario.json", scenario.dump());
    contract::ChildProcess fake((testkit::binDir() / "fake_erp").string(),
                                {"--cert", certs.serverCert.string(), "--key", certs.serverKey.string(), "--scenario",
                                 (work / "scenario.json").string(), "--journal", (work / "journal.jsonl").string(),
                                 "--ready-file", (work / "ready").string(), "--port", "0"});
    waitUntil([&] { return std::filesystem::exists(work / "ready"); });
    services.http().trustOnlyForTesting(certs.caCert);
    testkit::writeFile(work / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":false})");
    // The port read from the ready file.
    services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + testkit::readFile(work / "ready"));
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
    QWidget host;
    host.setWindowTitle(QStringLiteral("XMLs compartilhados"));
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(19, 19, 19, 19);
    auto* panel = new ErpSharedFiscalXmlPanel(services);
    column->addWidget(panel);
    host.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    host.showMaximized();
    waitUntil([&] { return panel->loads() > 0 && !panel->loading(); });
    QTest::qWait(300);
    shoot(host, true, "shared-xml-panel");
    // An end date and export lead to the error picture.
    panel->setEndDate(QDate(2026, 2, 1));
    panel->exportZip();
    QTest::qWait(200);
    shoot(host, true, "shared-xml-panel-error");
    ::kill(fake.pid(), SIGTERM);
    fake.finish(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shared XML panel not taken: %s\n", e.what());
  }
  // The product form (new, after a refused save, editing) and the shelf labels page with
  // its preview, over the window.
  {
    AppWindow w({"--empresa=" + cnpj});
    AppServices& services = w.root->services();
    LocalStore& store = services.store();
    const auto admin = OperatorStore(store).authenticate("admin", "segredo1");
    if (admin) {
      const std::string adminId = (*admin)["id"].get<std::string>();
      // Company tax defaults, used by products saved with useCompanyTaxDefaults.
      store.saveCompanyPreferences(adminId, Json{{"company_cfop", "5102"},
                                                 {"company_csosn", "102"},
                                                 {"company_pis", "49"},
                                                 {"company_cofins", "49"},
                                                 {"company_origin", "0"},
                                                 {"company_unit", "UN"}});
      const char* names[] = {"Arroz tipo 1 5 kg",    "Café torrado e moído 500 g",        "Feijão carioca 1 kg",
                             "Leite integral 1 L",   "Biscoito recheado chocolate 140 g", "Azeite extravirgem 500 ml",
                             "Açúcar refinado 1 kg", "Macarrão espaguete 500 g"};
      for (int i = 0; i < 8; ++i) {
        ProductStore::ProductFields f;
        f.sku = "SKU-" + std::to_string(100 + i);
        f.name = names[i];
        f.priceCents = 499 + i * 730;
        // Barcodes only for the first and third products.
        f.barcode = i == 0 ? "7891000315507" : i == 2 ? "7891234567895" : "";
        f.operatorId = adminId;
        f.useCompanyTaxDefaults = true;
        try {
          ProductStore(store).saveProduct(f);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "product not stored: %s\n", e.what());
        }
      }
      const auto products = ProductStore(store).productsWithLocalClassification();
      auto showForm = [&](const std::optional<Json>& product) {
        auto* form = PdvProductForm::open(&w.window, services, product, {}, {}, {}, {});
        waitUntil([&] { return form->isVisible() && form->defaultsLoaded(); });
        QTest::qWait(300);
        return form;
      };
      {
        QPointer<PdvProductForm> form = showForm(std::nullopt);
        shoot(w, "product-form-new");
        // Invalid values in several fields, then save, for the errors picture.
        form->field(2)->setText("abc");
        form->field(3)->setText("-2");
        form->field(5)->setText("1234567");
        form->defaultsBox()->setChecked(false);
        form->field(8)->setText("9");
        form->save();
        shoot(w, "product-form-errors");
        form->reject();
      }
      if (!products.empty()) {
        QPointer<PdvProductForm> form = showForm(products.front());
        shoot(w, "product-form-edit");
        form->reject();
      }
      // The person form: empty, filled by a CNPJ lookup, and refusing a save.
      {
        PdvPersonFormLookups lookups;
        // Lookups that answer without the network: a fixed company for any CNPJ, nothing for any
        // CEP.
        lookups.cnpj = [](const std::string&) {
          return Json{{"name", "ALFA COMERCIO DE ALIMENTOS LTDA"},
                      {"logradouro", "AVENIDA PAULISTA"},
                      {"numero", "1578"},
                      {"complemento", "ANDAR 4"},
                      {"bairro", "BELA VISTA"},
                      {"cidade", "SAO PAULO"},
                      {"uf", "SP"},
                      {"cep", "01310200"},
                      {"ibge", "3550308"},
                      {"phone", "1133334444"},
                      {"email", "contato@alfa.com.br"}};
        };
        lookups.cep = [](const std::string&) { return std::optional<Json>(); };
        QPointer<PdvPersonFiscalForm> form = PdvPersonFiscalForm::show(
            &w.window, lookups, "Novo cliente — cadastro completo", Json::object(), {}, {});
        waitUntil([&] { return form->isVisible(); });
        QTest::qWait(300);
        shoot(w, "person-form-new");
        form->field("document")->setText("11.222.333/0001-81");
        form->consultCnpj();
        waitUntil([&] { return !form->cnpjRunning(); });
        QTest::qWait(300);
        shoot(w, "person-form-lookup");
        // An invalid UF refuses the save.
        form->field("uf")->setText("S1");
        form->save();
        QTest::qWait(300);
        shoot(w, "person-form-error");
        form->reject();
        QTest::qWait(200);
      }
      // Labels on a 50 by 30 mm page.
      PdvPrintSink sink(pdf::PageFormat{pdf::mm(50), pdf::mm(30)});
      auto* page = new PdvEtiquetasPage(products, &w.window, &sink);
      page->setAttribute(Qt::WA_DeleteOnClose);
      page->QDialog::open();
      waitUntil([&] { return page->isVisible(); });
      // The first three products ticked, the second with 4 labels.
      for (size_t i = 0; i < products.size() && i < 3; ++i) page->toggle(products[i]["id"].get<std::string>());
      if (products.size() > 1) page->setQuantityText(products[1]["id"].get<std::string>(), "4");
      QTest::qWait(300);
      shoot(w, "labels");
      page->preview();
      waitUntil([&] { return page->previewDialog() != nullptr; });
      // 1500 ms for the preview to render.
      QTest::qWait(1500);
      shoot(w, "labels-preview");
      if (page->previewDialog()) page->previewDialog()->reject();
      page->reject();
      waitForLanes();
    }
  }
  // The history reports: the overview (tab 0) in the workspace and alone at 640 px, the
  // reports page (tab 10) on each of its tabs, the closed cash list with its correction
  // dialog (tab 3), and the multi-till mirror over the fake ERP (sales, tills, closings).
  {
    const std::string key = "35250311222333000181650030000000771000000771";
    Json sales = Json::array();
    // Three shared sales from two terminals; the third cancelled, the second without a fiscal
    // document.
    for (int i = 0; i < 3; ++i)
      sales.push_back({{"id", "venda_cx0" + std::to_string(2 + i % 2) + "_000" + std::to_string(i + 1)},
                       {"sale_id", "v-" + std::to_string(i)},
                       {"number", 41 + i},
                       {"terminal", i % 2 ? "CX-03" : "CX-02"},
                       {"status", i == 2 ? "cancelada" : "concluida"},
                       {"received_at", "2026-03-11T1" + std::to_string(i) + ":20:00Z"},
                       {"total_cents", 2590 + i * 1730},
                       {"items", Json::array({Json{{"name", "Arroz tipo 1 5kg"}, {"sku", "789100"}, {"quantity", 2},
                                                   {"total_cents", 2590 + i * 1730}}})},
                       {"fiscal", i == 1 ? Json::array()
                                         : Json::array({Json{{"numero", 77 + i}, {"serie", 3}, {"state", "autorizada"},
                                                             {"access_key", key}}})}});
    // One closing with counted amounts and differences.
    Json closings = Json::array(
        {Json{{"terminal", "CX-02"}, {"opened_at", "2026-03-11T11:00:00Z"}, {"closed_at", "2026-03-11T21:00:00Z"},
              {"opening_cents", 10000}, {"counted", {{"Dinheiro", 45210}, {"PIX", 12000}}},
              {"differences", {{"Dinheiro", -350}, {"PIX", 0}}}}});
    Json scenario{{"tenant", "EMPRESA_01"},
                  {"identity", "gerente@loja"},
                  {"password", "segredo"},
                  {"cnpj", "11.222.333/0001-81"},
                  {"shared_sales", {{"items", sales}, {"next_page", 2}}},
                  {"monitor", {{"cash_closings", closings}}}};
    ScreenshotErp erp(scenario);
    testkit::TempDir flags;
    // Multiple tills on for the mirror.
    testkit::writeFile(flags / PdvIntegrationModes::kFileName, R"({"schema":1,"erp":true,"multicaixa":true})");
    AppServices::Parts parts;
    parts.integrationFolder = flags.path();
    AppWindow w({"--empresa=" + cnpj}, {}, std::move(parts));
    AppServices& services = w.root->services();
    bool linked = false;
    // Linked only if the fake ERP started; otherwise the mirror pictures are skipped.
    if (erp.port) {
      services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
      services.preferences().setString(platform::kErpServiceHostKey, "127.0.0.1:" + std::to_string(erp.port));
      try {
        ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
        linked = true;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "mirror not linked: %s\n", e.what());
      }
    }
    AppWorkspace* ws = signIn(w);
    auto& store = services.store();
    // The signed-in operator's id.
    const std::string admin = ws->state().operatorId();
    // A closed session with counted amounts and differences, and today's sales.
    store.database().run(
        "INSERT OR IGNORE INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
        "close_details_json, close_difference_json) VALUES ('shot-closed', ?, ?, 10000, ?, 45210, "
        "'{\"dinheiro\":45210,\"pix\":12000,\"cartao_debito\":8890}', '{\"dinheiro\":-350,\"pix\":0,\"cartao_debito\":0}')",
        {admin, store._now(), store._now()});
    auto visible = [&](const char* name) -> QWidget* {
      for (QWidget* p : ws->window()->findChildren<QWidget*>(name))
        if (p->isVisible()) return p;
      return nullptr;
    };
    // Waits until the named widget shows and none of its progress bars is visible.
    auto settled = [&](const char* name) {
      waitUntil([&] {
        QWidget* p = visible(name);
        if (!p) return false;
        for (QProgressBar* b : p->findChildren<QProgressBar*>())
          if (b->isVisible()) return false;
        return true;
      });
      QTest::qWait(250);
    };
    ws->state().goMenu(0);
    shoot(w, "overview", [&] { settled("pdvOverview"); });
    {
      QWidget host;
      host.setWindowTitle(QStringLiteral("Visão geral"));
      setPdvRole(&host, "page");
      host.setAttribute(Qt::WA_StyledBackground, true);
      auto* column = new QVBoxLayout(&host);
      column->setContentsMargins(19, 19, 19, 19);
      // A page context with the dashboard permission.
      ui::TestPageContext context(admin, {"dashboard.view"});
      column->addWidget(new PdvOverview(context, services, [](int) {}));
      host.resize(640, 1000);
      host.show();
      waitUntil([&] { return host.findChild<QWidget*>("pdvOverviewTiles") != nullptr; });
      QTest::qWait(300);
      shoot(host, false, "overview-narrow");
    }
    ws->state().goMenu(10);
    int n = 0;
    // One picture per reports tab, numbered from 1.
    for (const std::string& tab : PdvReportsService::tabs()) {
      const QString name = QStringLiteral("reports-%1").arg(++n);
      shoot(w, name, [&] {
        settled("pdvReports");
        if (auto* page = static_cast<PdvReports*>(visible("pdvReports"))) {
          // The sales tab with its filter set to all.
          if (tab == "Vendas") page->setStatusFilter("Todas");
          page->selectTab(tab);
        }
        settled("pdvReports");
      });
    }
    ws->state().goMenu(3);
    auto closedShown = [&] {
      settled("pdvClosedCashList");
      auto* scroll = ws->findChild<QScrollArea*>("pdvContentScroll");
      if (QWidget* list = visible("pdvClosedCashList"); scroll && list) scroll->ensureWidgetVisible(list, 0, 10);
      QTest::qWait(150);
    };
    shoot(w, "closed-cash", closedShown);
    shoot(w, "closed-cash-correction", [&] {
      for (QDialog* d : ws->window()->findChildren<QDialog*>())
        if (d->isVisible()) d->reject();
      closedShown();
      if (QWidget* list = visible("pdvClosedCashList"))
        if (auto* fix = list->findChild<QPushButton*>("pdvClosedCashCorrect")) fix->click();
      QTest::qWait(300);
    });
    for (QDialog* d : ws->window()->findChildren<QDialog*>())
      if (d->isVisible()) d->reject();
    // The mirror is pictured only when linked.
    if (linked) {
      const char* mirrors[] = {"mirror-sales", "mirror-tills", "mirror-closings"};
      for (int tab = 0; tab < 3; ++tab)
        shoot(w, mirrors[tab], [&] {
          ws->state().openSharedSales(tab);
          waitUntil([&] {
            auto* page = static_cast<PdvSharedSalesPage*>(ws->sharedSalesPage());
            // Ready when loaded, with an error or on its first page.
            return page && page->isVisible() && !page->loading() && (page->salesError() || page->page() == 1);
          });
          QTest::qWait(600);
          auto* page = static_cast<PdvSharedSalesPage*>(ws->sharedSalesPage());
          // The expand button is used on every tab but the second.
          if (page && tab != 1)
            if (auto* expand = page->findChild<QToolButton*>("pdvSharedExpand")) expand->click();
          QTest::qWait(200);
        });
      // The mirror page is deleted later.
      if (auto* page = ws->sharedSalesPage()) page->deleteLater();
      QTest::qWait(200);
    }
  }
  whatsappScreens(cnpj);
  cnabScreens(cnpj);
  erpScreens(cnpj);
  financeScreens(cnpj);
  nfe55DialogScreens(cnpj);
  quoteScreens(cnpj);
  quotesScreens(cnpj);
  saleQuoteScreens(cnpj);
  saleKeyScreens(cnpj);
  keyboardPageScreens(cnpj);
  nfe55Screens(cnpj);
  {
    // A fresh company for the layout pictures.
    const std::string fresh = "60701190000104";
    setUpCompany(fresh);
    layoutScreens(fresh);
  }
  // The error page: this window's folder holds another company's database.
  {
    const std::string other = "11444777000161";
    // The profile is switched to another company for its setup.
    PdvCompanyProfile::initialize({"--empresa=" + other});
    {
      SystemClock clock;
      LocalStore store(clock);  // closed at the end of this block, its journal merged
      OperatorStore(store).firstSetup("Bia", other, "Outra Loja", "bia", "segredo2", "RJ");
    }
    const auto from = PdvCompanyProfile::dataDirectory() / "sorvane.db";
    // The database is copied over the empty file the launcher block made, so that company's folder
    // holds another company's database.
    const auto to = from.parent_path().parent_path() / "99888777000166" / "sorvane.db";
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Opening that company shows the error page.
    AppWindow w({"--empresa=99888777000166"});
    shoot(w, "error-page");
  }
  return 0;
}
