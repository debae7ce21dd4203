#pragma once
// Test helpers of the shell's screens (tests only): a window of a company (or the
// main window) over a fresh application data folder, the AppServices the screens
// under test are handed, and ways to find what a screen shows.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <memory>

#include "app/common/clock.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/printing/printing_testing.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/ui/pdv_design.h"
#include "app/ui/file_dialogs_testing.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/operator_store.h"
#include "testkit/ui_testing.h"

namespace velmora::shell_testing {

using store_testing::kWindowCnpj;

// The start arguments of the test company's window.
inline std::vector<std::string> companyWindow() {
  std::string argument = "--empresa=";
  argument.append(kWindowCnpj);
  return {argument};
}

// Where the services of a screen test keep the store.
enum class StorePlace {
  Window,  // the window's folder under the test's APPDATA, as the app keeps it
  Memory,  // in memory, gone with the test
};

// Choosers that ask `*scripted` when the test put some there, else the system's.
class ScriptedFileDialogs final : public ui::PdvFileDialogs {
 public:
  explicit ScriptedFileDialogs(std::unique_ptr<ui::PdvFileDialogs>& scripted) : _scripted(scripted) {}
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title, const QString& typeName,
                                                  const QStringList& extensions) override {
    return chooser().chooseFile(parent, title, typeName, extensions);
  }
  std::optional<std::vector<std::filesystem::path>> chooseFiles(QWidget* parent, const QString& title,
                                                                const QString& typeName,
                                                                const QStringList& extensions) override {
    return chooser().chooseFiles(parent, title, typeName, extensions);
  }
  std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) override {
    return chooser().chooseFolder(parent, title);
  }
  std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& title,
                                                      const QString& suggestedName, const QString& typeName,
                                                      const QString& extension) override {
    return chooser().chooseSaveFile(parent, title, suggestedName, typeName, extension);
  }

 private:
  ui::PdvFileDialogs& chooser() {
    if (!_scripted) _scripted = ui::pdvSystemFileDialogs();
    return *_scripted;
  }
  std::unique_ptr<ui::PdvFileDialogs>& _scripted;
};

// The window, and services of the test's own: a ManualClock, preferences in the test's
// folder, secure storage in memory, the store at `place` and the integration flags file
// in the test's folder (none unless the test writes it). Nothing is shared with
// another test, so nothing needs resetting.
class ShellTest : public store_testing::WindowTest {
 protected:
  // `devicePorts`: those of the test's own device programs in place of the fixed ones.
  explicit ShellTest(std::vector<std::string> arguments = {}, StorePlace place = StorePlace::Window,
                     std::optional<PdvDevicePorts> devicePorts = std::nullopt)
      : WindowTest(std::move(arguments)), services(parts(place, devicePorts)) {}
  void SetUp() override {
    WindowTest::SetUp();
    ui::PdvThemeChoice::instance().setLight(false);
  }
  LocalStore& store() { return services.store(); }
  // Stores the company and its administrator ("admin" / "segredo1").
  void setUpCompany(const std::string& cnpj) {
    OperatorStore(store()).firstSetup("Ana Admin", cnpj, "Loja Teste", "admin", "segredo1", "sp");
  }

  ManualClock* clock = nullptr;  // the services' clock
  // Where the screens print: `printer` when the test set one, else Qt's print dialog.
  PdvPrintPort* printer = nullptr;
  // The file choosers the screens ask: `fileDialogs` when the test set some, else the
  // system's.
  std::unique_ptr<ui::PdvFileDialogs> fileDialogs;
  AppServices services;
  platform::Preferences& prefs = services.preferences();

 private:
  AppServices::Parts parts(StorePlace place, std::optional<PdvDevicePorts> devicePorts) {
    AppServices::Parts p;
    auto manual = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1740837909123000)));
    clock = manual.get();
    p.clock = std::move(manual);
    p.preferences = std::make_unique<platform::Preferences>(appData / "preferences.ini");
    p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    if (place == StorePlace::Memory) p.store = [](const Clock& c) { return LocalStore::inMemory(c); };
    // The integration flags file, when a test writes one: integrationModes().file().
    p.integrationFolder = appData.path();
    p.devicePorts = devicePorts;
    p.fileDialogs = std::make_unique<ScriptedFileDialogs>(fileDialogs);
    p.printPort = [this](QWidget* parent) -> std::unique_ptr<PdvPrintPort> {
      if (printer) return std::make_unique<printing_testing::PrintPortRef>(*printer);
      return std::make_unique<PdvQtPrintPort>(parent);
    };
    return p;
  }
};

// Shows `w` as an active window of `size`, so that it takes keyboard focus as on a
// desktop; false when the window did not become active.
inline bool showActive(QWidget* w, QSize size) {
  w->resize(size);
  w->show();
  w->activateWindow();
  return QTest::qWaitForWindowActive(w);
}

// The keyboard, as a person uses it: keys go to whatever has the focus.
inline QWidget* focused() { return QApplication::focusWidget(); }
inline void typeKeys(const QString& text) { QTest::keyClicks(focused(), text); }
// The same at full speed, each key to whatever has the focus when it comes (as a keyboard
// does when the focus moves on mid-way), no events handled between them.
inline void typeEach(const QString& text) {
  for (QChar c : text) QTest::keyClicks(focused(), QString(c));
}
inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(focused(), key, modifiers);
}

// True when the whole of `w` lies inside the viewport of `area` (so it is on screen).
inline bool insideViewport(QScrollArea* area, QWidget* w) {
  if (!area || !w || !w->isVisible()) return false;
  QWidget* viewport = area->viewport();
  const QRect shown(w->mapTo(viewport, QPoint(0, 0)), w->size());
  return viewport->rect().contains(shown);
}

// The open dialog under `owner` titled `title`, or nullptr.
inline QDialog* openDialog(QWidget* owner, const QString& title) {
  for (QDialog* d : owner->findChildren<QDialog*>())
    if (d->isVisible() && d->windowTitle() == title) return d;
  return nullptr;
}

using ui::PdvFixedFileDialogs;


}  // namespace velmora::shell_testing
