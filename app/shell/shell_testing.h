#pragma once
// Test helpers of the shell's screens (tests only): a window of a company (or the
// main window) over a fresh application data folder, and ways to find what a
// screen shows.
#include <QDialog>
#include <QLabel>

#include "app/platform/preferences.h"
#include "app/shell/pdv_design.h"
#include "app/store/store_testing.h"
#include "testkit/ui_testing.h"

namespace velmora::shell_testing {

using store_testing::kWindowCnpj;

// The start arguments of the test company's window.
inline std::vector<std::string> companyWindow() {
  std::string argument = "--empresa=";
  argument.append(kWindowCnpj);
  return {argument};
}

class ShellTest : public store_testing::StoreTest {
 protected:
  explicit ShellTest(std::vector<std::string> arguments = {}) : StoreTest(std::move(arguments)) {}
  void SetUp() override {
    StoreTest::SetUp();
    shell::PdvThemeChoice::instance().setLight(false);
  }
  // Stores the company and its administrator ("admin" / "segredo1").
  void setUpCompany(const std::string& cnpj) {
    store().firstSetup("Ana Admin", cnpj, "Loja Teste", "admin", "segredo1", "sp");
  }
  platform::Preferences prefs;
};

// The open dialog under `owner` titled `title`, or nullptr.
inline QDialog* openDialog(QWidget* owner, const QString& title) {
  for (QDialog* d : owner->findChildren<QDialog*>())
    if (d->isVisible() && d->windowTitle() == title) return d;
  return nullptr;
}

}  // namespace velmora::shell_testing
