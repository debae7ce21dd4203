#pragma once
// The app's entry point, called by the host program, and the root of its screens.
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/platform/app_services.h"

class QVBoxLayout;

namespace velmora {

// `arguments` are every argument of the host after its program path, unchanged
// and in order. Runs the start steps in order, builds the process's AppServices (kept
// for the life of the process) and returns the app's root widget, parented to
// `window`; returns nullptr when the app refuses to start (it has told the user why),
// and the host then ends with status 1. The host passes no `parts`: the app's own; the
// screenshot program puts some of its own in place.
QWidget* appMain(const std::vector<std::string>& arguments, QWidget* window, AppServices::Parts parts = {});

namespace shell {

// Puts Qt's own Brazilian Portuguese texts (qtbase_pt_BR from Qt's translations folder)
// in place for the process, so Qt's print and file dialogs speak Portuguese; false when
// the translation is not installed (the dialogs then stay in English). Once per process.
bool installPdvQtTranslations();

// The window's title: "PDV VELMORA · " and the company's name when known, else, in a
// company window, its CNPJ formatted; just "PDV VELMORA" in the main window before a
// company is stored. Two windows open side by side can so be told apart.
QString pdvWindowTitle(const std::string& companyName);

// The root of the screens: opens the company's store once (`boot`, on a worker) and shows
// the progress page (saying "Verificando o banco de dados..." while the window's
// database is verified), the error page, first setup, the login or the workspace. Each page
// places the cursor where its work starts when it is shown; the root focuses a page
// that does not. It keeps the window's title (pdvWindowTitle) up to date.
class Root : public QWidget {
 public:
  enum class Page { Progress, Error, Setup, Login, Workspace };

  explicit Root(AppServices& services, QWidget* parent = nullptr);

  AppServices& services() const { return _services; }
  Page page() const { return _page; }
  QWidget* currentPage() const { return _current; }
  const std::optional<Json>& signedInOperator() const { return _operator; }
  // How many times the boot ran (once per root).
  int boots() const { return _boots; }

 private:
  void boot();
  void render();
  QWidget* buildPage(Page page);
  // Reads the company's name and puts it in the window's title.
  void refreshTitle();

  AppServices& _services;
  QVBoxLayout* _layout;
  QWidget* _current = nullptr;
  Page _page = Page::Progress;
  std::optional<bool> _installed;
  QString _errorText;
  std::optional<Json> _operator;
  int _boots = 0;
};

// The app's top widget: applies the theme of the current choice (rebuilt, with a
// 200 ms cross-fade, whenever it changes), reads the stored choice once, and holds
// the Root.
class SorvaneApp : public QWidget {
 public:
  explicit SorvaneApp(AppServices& services, QWidget* parent = nullptr);
  Root* root() const { return _root; }

 private:
  void rebuildTheme(bool light);
  Root* _root;
};

}  // namespace shell
}  // namespace velmora
