#include "app/shell/pdv_company_window_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/pdv_feedback.h"
#include "app/shell/pdv_login.h"
#include "app/shell/setup_screen.h"
#include "app/shell/shell_testing.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using testkit::waitUntil;
namespace fs = std::filesystem;

namespace {

class CompanyLauncherTest : public ShellTest {
 protected:
  CompanyLauncherTest() : ShellTest(companyWindow(), StorePlace::Memory) {}

  fs::path companies() const { return appData.path() / "Velmora" / "SorvaneERP" / "empresas"; }
  void startedCompany(const std::string& name, bool withDatabase) {
    fs::create_directories(companies() / name);
    if (withDatabase) testkit::writeFile(companies() / name / "sorvane.db", "");
  }

  // The launcher of `program` in a window of its own, its dialog opened by a click.
  PdvCompanyWindowDialog* openLauncherDialog(const fs::path& program = {}) {
    auto* layout = new QVBoxLayout(&host);
    launcher = new PdvCompanyWindowLauncher(program);
    layout->addWidget(launcher);
    EXPECT_TRUE(showActive(&host, QSize(500, 400)));
    QTest::mouseClick(launcher, Qt::LeftButton);
    PdvCompanyWindowDialog* dialog = nullptr;
    waitUntil([&] { return (dialog = launcher->findChild<PdvCompanyWindowDialog*>()) && dialog->isVisible(); });
    return dialog;
  }

  QWidget host;
  PdvCompanyWindowLauncher* launcher = nullptr;
};

}  // namespace

TEST_F(CompanyLauncherTest, ListsTheStartedCompaniesAndARowFillsTheField) {
  startedCompany(kWindowCnpj, true);
  startedCompany("99888777000166", true);
  startedCompany("11444777000161", false);  // never started: no database
  startedCompany("backup", true);
  testkit::writeFile(companies() / "12345678000195", "");

  PdvCompanyWindowDialog* dialog = openLauncherDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Abrir outra empresa");
  EXPECT_EQ(dialog->width(), 420);
  EXPECT_EQ(focused(), dialog->cnpjField());
  EXPECT_EQ(dialog->cnpjField()->maxLength(), 14);
  EXPECT_EQ(dialog->cnpjField()->placeholderText(), "14 digitos, sem pontuacao");
  ASSERT_TRUE(dialog->knownList());
  QStringList rows;
  for (int i = 0; i < dialog->knownList()->count(); ++i) rows << dialog->knownList()->item(i)->text();
  EXPECT_EQ(rows, QStringList({kWindowCnpj, "99888777000166"}));

  QListWidget* list = dialog->knownList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(dialog->cnpjField()->text(), "99888777000166");
  EXPECT_TRUE(dialog->isVisible());  // a row only fills the field
}

TEST_F(CompanyLauncherTest, WithoutKnownCompaniesThereIsNoListAndCancelCloses) {
  PdvCompanyWindowDialog* dialog = openLauncherDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->knownList(), nullptr);
  QPointer<PdvCompanyWindowDialog> watched(dialog);
  press(Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return watched.isNull(); }));
}

TEST_F(CompanyLauncherTest, RefusesThisWindowsCompanyAndStartsAnotherWithOnlyItsArgument) {
  testkit::TempDir programDir;
  const fs::path program = programDir / "VelmoraPDV";
  const fs::path args = programDir / "args";
  testkit::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + args.string() + ".tmp' && mv '" +
                                  args.string() + ".tmp' '" + args.string() + "'\n");
  ::chmod(program.c_str(), 0755);

  PdvCompanyWindowDialog* dialog = openLauncherDialog(program);
  ASSERT_TRUE(dialog);
  QPointer<PdvCompanyWindowDialog> watched(dialog);
  typeKeys(QString::fromLatin1(kWindowCnpj));
  press(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return pdvSnackBar(launcher) && !dialog->busy(); }));
  EXPECT_EQ(pdvSnackBar(launcher)->text(), "Esta empresa ja esta nesta janela.");
  EXPECT_TRUE(watched && dialog->isVisible());
  EXPECT_TRUE(pdvErrorOutline(dialog->cnpjField()));
  EXPECT_FALSE(fs::exists(args));

  testkit::typeInto(dialog->cnpjField(), "99888777000166");
  QTest::mouseClick(dialog->openButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(args); }));
  EXPECT_EQ(testkit::readFile(args), "1\n--empresa=99888777000166\n");
  EXPECT_TRUE(waitUntil([&] { return watched.isNull(); }));
}

TEST_F(CompanyLauncherTest, FirstSetupAndLoginOfferTheLauncher) {
  SetupScreen setup(services, [] {});
  BrandedLoginScreen login(services, [](const Json&) {});
  for (QWidget* screen : {static_cast<QWidget*>(&setup), static_cast<QWidget*>(&login)}) {
    auto* button = screen->findChild<PdvCompanyWindowLauncher*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), "Multiempresa - abrir empresa em outra janela");
  }
}
