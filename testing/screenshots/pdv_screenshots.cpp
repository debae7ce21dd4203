// Takes PNG screenshots of the start screens (first setup, login wide and narrow,
// the error page) in both themes, through the app's real entry point, in a real
// window. Run it under Xvfb with testing/screenshots/take-screenshots.
//   pdv_screenshots [output folder]   (default: the build folder's "screenshots")
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/common/clock.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "app/shell/app_services.h"
#include "app/shell/main.h"
#include "app/shell/pdv_design.h"
#include "app/shell/pdv_login.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"

using namespace velmora;
using namespace velmora::shell;

namespace {

QString outFolder;

bool waitUntil(const std::function<bool()>& done, int ms = 15000) {
  for (int waited = 0; !done(); waited += 20) {
    if (waited > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// One window holding the app, as the host makes it.
struct AppWindow {
  QWidget window;
  Root* root = nullptr;

  AppWindow(const std::vector<std::string>& arguments, QSize size) {
    window.resize(size);
    auto* app = static_cast<SorvaneApp*>(appMain(arguments, &window));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    root = app->root();
    window.show();
    waitUntil([&] { return root->page() != Root::Page::Progress; });
    QTest::qWait(300);
  }
};

void shoot(AppWindow& w, const QString& name) {
  for (bool light : {false, true}) {
    PdvThemeChoice::instance().setLight(light);
    QTest::qWait(450);  // past the 200 ms cross-fade
    const QString file = outFolder + "/" + name + (light ? "-light.png" : "-dark.png");
    const bool saved = w.window.grab().save(file);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", file.toUtf8().constData());
  }
  PdvThemeChoice::instance().setLight(false);
  QTest::qWait(300);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc > 2) {
    std::fprintf(stderr, "uso: pdv_screenshots [pasta de saída]\n");
    return 2;
  }
  // The program sits in <build>/bin; its pictures go to <build>/screenshots unless told.
  outFolder = argc == 2 ? QString::fromLocal8Bit(argv[1])
                        : QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../screenshots");
  QDir().mkpath(outFolder);
  QTemporaryDir appData;
  qputenv("APPDATA", appData.path().toLocal8Bit());
  // The app's connectivity probe stays on this machine.
  platform::Preferences().setString(PdvConnectivity::kResolverKey, "127.0.0.1");
  const std::string cnpj = "11222333000181";

  // First setup of a company window.
  {
    AppWindow w({"--empresa=" + cnpj}, QSize(1280, 800));
    shoot(w, "first-setup");
    w.root->services().store().firstSetup("Ana Admin", cnpj, "Mercado Bom Preço", "admin", "segredo1", "SP");
  }
  // The login, side by side and in one column, and after a wrong password. Each window
  // is a new start of the app, with services and a store of its own.
  for (QSize size : {QSize(1280, 800), QSize(820, 900)}) {
    AppWindow w({"--empresa=" + cnpj}, size);
    shoot(w, size.width() >= BrandedLoginScreen::kWideFrom ? "login-wide" : "login-narrow");
    if (size.width() >= BrandedLoginScreen::kWideFrom) {
      auto* login = static_cast<BrandedLoginScreen*>(w.root->currentPage());
      login->loginField()->setText("admin");
      login->passwordField()->setText("errada");
      login->enter();
      waitUntil([&] { return !login->busy(); });
      shoot(w, "login-error");
    }
  }
  // The error page: this window's folder holds another company's database.
  {
    const std::string other = "11444777000161";
    PdvCompanyProfile::initialize({"--empresa=" + other});
    {
      SystemClock clock;
      LocalStore store(clock);  // closed at the end of this block, its journal merged
      store.firstSetup("Bia", other, "Outra Loja", "bia", "segredo2", "RJ");
    }
    const auto from = PdvCompanyProfile::dataDirectory() / "sorvane.db";
    const auto to = from.parent_path().parent_path() / "99888777000166" / "sorvane.db";
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    AppWindow w({"--empresa=99888777000166"}, QSize(1280, 800));
    shoot(w, "error-page");
  }
  return 0;
}
