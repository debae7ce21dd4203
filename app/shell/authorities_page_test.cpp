/*
 * Drives AuthoritiesPage against an in-memory store holding one company, its administrator and a
 * cashier created in SetUp. It checks that permission ticks reach operator_permissions only on
 * save, that an administrator cannot lose users.manage, and that the active switch blocks another
 * operator at once. Opening a card and saving both load or store in the background, so the helpers
 * wait for the page's busy flag to clear before the test looks at the result.
 */
#include "app/shell/authorities_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

class AuthoritiesTest : public ShellTest {
 protected:
  AuthoritiesTest() : ShellTest(companyWindow(), StorePlace::Memory) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    // The administrator's id comes from signing in with the credentials setUpCompany stored; the
    // cashier is then created by that administrator and read back the same way.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    page = std::make_unique<AuthoritiesPage>(services, admin);
    page->resize(900, 1600);
    page->show();
    // Cards load in the background, so the cashier's card appearing means the list is ready.
    EXPECT_TRUE(waitUntil([&] { return page->card(cashier) != nullptr; }));
  }
  void open(const std::string& id) {
    page->card(id)->click();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  }
  void saveAndWait() {
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  }
  // With no id it counts the rows of every operator, so a refused save can be checked to have
  // stored nothing for anyone.
  int rows(const std::string& id = {}) {
    if (id.empty()) return store().database().queryValue("SELECT COUNT(*) FROM operator_permissions").get<int>();
    return store()
        .database()
        .queryValue("SELECT COUNT(*) FROM operator_permissions WHERE operator_id=?", {id})
        .get<int>();
  }
  int ticked() {
    int n = 0;
    // Counts checked boxes over every code in the permission table; a card must be open, since a
    // closed section returns no boxes to dereference.
    for (const auto& info : LocalStore::permissionTable()) n += page->permissionBox(info.code)->isChecked();
    return n;
  }

  std::string admin, cashier;
  std::unique_ptr<AuthoritiesPage> page;
};

}  // namespace

TEST_F(AuthoritiesTest, OneMoreTickSavesEveryCode) {
  open(cashier);
  EXPECT_EQ(ticked(), 9);  // the cashier's defaults
  EXPECT_EQ(page->permissionBox("users.manage")->text(), QString("Cadastrar funcionários e definir autoridades"));
  page->permissionBox("cash.close")->click();
  EXPECT_EQ(rows(cashier), 0);  // nothing stored before the save
  saveAndWait();
  EXPECT_EQ(page->message(), QString("Autoridades gravadas no banco local."));
  // The save writes a row for every code, not only for the ten that are ticked.
  EXPECT_EQ(rows(cashier), 32);
  EXPECT_TRUE(OperatorStore(store()).permissionsFor(cashier)["cash.close"].get<bool>());

  // The same card again closes the section and empties the map.
  page->card(cashier)->click();
  EXPECT_FALSE(page->selected());
  EXPECT_TRUE(page->permissionMap().empty());
  EXPECT_EQ(page->permissionBox("cash.close"), nullptr);
}

TEST_F(AuthoritiesTest, AnAdministratorKeepsUsersManageAndNothingChanges) {
  open(admin);
  EXPECT_EQ(ticked(), 32);
  page->permissionBox("users.manage")->click();
  page->permissionBox("cash.close")->click();
  saveAndWait();
  // Unticking users.manage makes the whole save refuse, so the cash.close change is not stored
  // either.
  EXPECT_EQ(page->message(), QString("A autoridade de administrar usuários não pode ser retirada de administradores."));
  EXPECT_EQ(rows(), 0);
  // The edited map stays on screen to be corrected.
  EXPECT_FALSE(page->permissionBox("users.manage")->isChecked());
  EXPECT_FALSE(page->permissionBox("cash.close")->isChecked());
}

TEST_F(AuthoritiesTest, OwnSwitchIsDisabledAndAnotherBlocksAtOnce) {
  EXPECT_FALSE(page->activeSwitch(admin)->isEnabled());
  QCheckBox* other = page->activeSwitch(cashier);
  ASSERT_TRUE(other->isEnabled());
  EXPECT_TRUE(other->isChecked());
  other->click();
  ASSERT_TRUE(waitUntil([&] {
    auto* c = page->card(cashier);
    return c && c->findChild<QLabel*>("pdvOperatorState")->text().endsWith("Bloqueado");
  }));
  EXPECT_EQ(page->card(cashier)->findChild<QLabel*>("pdvOperatorState")->text(), QString("caio · caixa · Bloqueado"));
  // Blocking takes effect in the store at once: the cashier can no longer sign in.
  EXPECT_FALSE(OperatorStore(store()).authenticate("caio", "caixa12"));
}
