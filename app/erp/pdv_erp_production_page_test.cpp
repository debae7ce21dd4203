// The ERP integration page against the fake ERP: who sees and may use what, the link
// form, the operations' messages, the confirmations and the unlink.
#include "app/erp/pdv_erp_production_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "app/common/background.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/erp/whatsapp_testing.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_list_view.h"
#include "app/store/operator_store.h"

namespace velmora {
namespace {

using testkit::waitUntil;
using ProductionPage = PdvErpProductionPage;

// Fixture over the WhatsApp screen fixture. It adds a cashier operator, a way to rewrite the
// integration flags, and helpers that open the page for either operator and drive its buttons and
// confirmations until everything is idle.
class ErpPageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    // The cashier is created by the administrator. Its id comes from a real login, so a broken
    // operator setup stops here through value().
    OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }
  void TearDown() override {
    // The page context is released before the base teardown, because its dialog owner is the base
    // fixture's screen.
    context.reset();
    WhatsappScreenTest::TearDown();
  }
  // A new file in place of the old one, seen at the next read whatever its size and time.
  void setFlags(bool erp, bool multicaixa) {
    const auto file = services.integrationModes().file();
    testkit::writeFile(file.parent_path() / "novo.json",
                       Json{{"schema", 1}, {"erp", erp}, {"multicaixa", multicaixa}}.dump());
    // The rename replaces the old file, so a reader finds either the old flags or the complete new
    // ones, never a partial write.
    std::filesystem::rename(file.parent_path() / "novo.json", file);
  }
  // The page for the administrator or the cashier, once its first read ended.
  ProductionPage* show(bool asAdmin, std::set<std::string> rights = {}) {
    // Each call replaces and destroys the previous context. The tests delete any earlier page
    // before calling again.
    context = std::make_unique<ui::TestPageContext>(asAdmin ? admin : cashier, std::move(rights));
    context->setDialogOwner(screen.get());
    auto* page = new ProductionPage(*context, services, asAdmin, links, screen.get());
    page->resize(1000, 1400);
    page->show();
    // The page has finished its first read once either the link form or the linked view is
    // visible. Background idle then ensures any follow-up work has also finished.
    EXPECT_TRUE(waitUntil([&] { return shown(page, "erp_link_form") || shown(page, "erp_linked_view"); }));
    EXPECT_TRUE(testkit::waitForBackgroundIdle());
    return page;
  }
  // A missing child counts as not shown, as does one that exists but is hidden.
  static bool shown(ProductionPage* page, const char* name) {
    auto* w = page->findChild<QWidget*>(name);
    return w && w->isVisible();
  }
  static QPushButton* button(ProductionPage* page, const char* name) { return page->findChild<QPushButton*>(name); }
  static QLineEdit* edit(ProductionPage* page, const char* name) { return page->findChild<QLineEdit*>(name); }
  static QString text(ProductionPage* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }
  // Presses an enabled button and waits for what it started.
  static void press(ProductionPage* page, const char* name) {
    QPushButton* b = button(page, name);
    ASSERT_NE(b, nullptr) << name;
    // Clicking a disabled button would do nothing, so the helper asserts the button is enabled
    // rather than let a test pass on a click that never happened.
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
    // The page's busy state covers its own operation. Background idle covers work it handed on.
    // Messages are read only after both end.
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
  }
  // Answers the confirmation titled `title` with the button `answer`.
  static void answer(ProductionPage* page, const char* title, const char* answer) {
    QDialog* ask = nullptr;
    // Polls by title because the confirmation may open after the click returns. The assignment
    // inside the lambda keeps the dialog it found.
    ASSERT_TRUE(waitUntil([&] { return (ask = shell_testing::openDialog(page, QString::fromUtf8(title))); })) << title;
    QTest::mouseClick(testkit::buttonByText(ask, QString::fromUtf8(answer)), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
  }
  // Tests use this as the sign of a stored session: present after a successful link, absent after
  // a refused link or an unlink.
  std::optional<std::string> token() { return services.secureStorage().read(ErpBridgeProduction::_tokenKey()); }

  std::unique_ptr<ui::TestPageContext> context;
  // The same links object is passed to every page the fixture opens.
  PdvErpPageLinks links;
  std::string cashier;
};

// Administrator-only buttons are not built at all for a cashier. The shared ones exist but stay
// disabled until a right such as settings.manage opens some of them.
TEST_F(ErpPageTest, CashierSeesTheSharedOperationsOnly) {
  link();
  ProductionPage* page = show(false);
  ASSERT_TRUE(shown(page, "erp_linked_view"));
  for (const char* adminOnly : {"erp_reconnect_existing_link", "erp_open_monitor", "erp_validate_series",
                                "erp_open_whatsapp", "erp_employees", "erp_aux_send"})
    EXPECT_EQ(button(page, adminOnly), nullptr) << adminOnly;
  EXPECT_FALSE(page->findChild<ui::PdvSwitch*>("erp_catalog_auto_switch")->isEnabled());
  for (const char* disabled : {"sync_all_full_partner_addresses", "erp_catalog_sync", "erp_unlink"})
    EXPECT_FALSE(button(page, disabled)->isEnabled()) << disabled;
  EXPECT_EQ(text(page, "erp_catalog_auto_note"),
            "Configuração do administrador. A atualização de cadastros continua automática neste computador mesmo "
            "com usuário de caixa.");

  // Any request to the fake ERP grows its journal, so an unchanged size proves nothing was sent.
  const size_t before = fake->journal().size();
  QTest::mouseClick(button(page, "erp_aux_import"), Qt::LeftButton);
  EXPECT_TRUE(testkit::waitForBackgroundIdle());
  // The refusal must come from the page itself: a message, no request, and no confirmation dialog.
  EXPECT_EQ(page->message(), "Somente administrador importa cadastros auxiliares.");
  EXPECT_EQ(fake->journal().size(), before);  // no register request, no confirmation
  EXPECT_EQ(shell_testing::openDialog(page, "Importar cadastros auxiliares do ERP?"), nullptr);

  // settings.manage opens the unlink and the catalogue import to a cashier.
  delete page;
  ProductionPage* manager = show(false, {"settings.manage"});
  EXPECT_TRUE(button(manager, "erp_unlink")->isEnabled());
  EXPECT_TRUE(button(manager, "erp_catalog_sync")->isEnabled());
  // settings.manage enables the unlink and catalogue sync, but not the partner-address sync.
  EXPECT_FALSE(button(manager, "sync_all_full_partner_addresses")->isEnabled());
}

TEST_F(ErpPageTest, LinkFormFlagsRefusalsAndSuccess) {
  startFake(erp_testing::linkScenario());
  // With the ERP flag off, the form shows the not-configured notice and the link button stays
  // disabled even with the tick set.
  setFlags(false, false);
  ProductionPage* off = show(true);
  EXPECT_TRUE(shown(off, "erp_not_configured"));
  off->findChild<QCheckBox*>("erp_link_confirm")->setChecked(true);
  EXPECT_FALSE(button(off, "erp_link_button")->isEnabled());
  delete off;

  setFlags(true, false);
  ProductionPage* page = show(true);
  EXPECT_FALSE(shown(page, "erp_not_configured"));
  EXPECT_EQ(text(page, "erp_link_heading"), "Vincular empresa e terminal");
  EXPECT_FALSE(button(page, "erp_link_button")->isEnabled());  // the tick first
  page->findChild<QCheckBox*>("erp_link_confirm")->setChecked(true);
  edit(page, "erp_link_tenant")->setText(" EMPRESA_01 ");
  edit(page, "erp_link_terminal")->setText("CX-01");
  edit(page, "erp_link_login")->setText("gerente@loja");
  const struct {
    const char* tenant;
    const char* password;
    const char* message;  // the start of the failure line
    bool sent;            // a request reached the ERP
  } refusals[] = {
      {"EMPRESA_01", "", "Dados de vínculo ERP inválidos.", false},
      {"EMP-01", "segredo", "Dados de vínculo ERP inválidos.", false},
      {"EMPRESA_01", "errada", "ERP HTTP 400", true},
  };
  for (const auto& r : refusals) {
    const size_t before = fake->journal().size();
    edit(page, "erp_link_tenant")->setText(r.tenant);
    edit(page, "erp_link_password")->setText(r.password);
    press(page, "erp_link_button");
    // Only the prefix is compared, because the failure line may go on with more detail.
    EXPECT_TRUE(page->message().startsWith(r.message)) << page->message().toStdString();
    EXPECT_EQ(fake->journal().size() > before, r.sent) << r.password;
    // After each refusal the typed password is kept, the form stays, and neither a link nor a
    // token is stored.
    EXPECT_EQ(edit(page, "erp_link_password")->text(), r.password);
    EXPECT_TRUE(shown(page, "erp_link_form"));
    EXPECT_FALSE(page->link().has_value());
    EXPECT_FALSE(token().has_value());
  }
  edit(page, "erp_link_password")->setText("segredo");
  press(page, "erp_link_button");
  // Success clears both the message and the password, then swaps the form for the linked view.
  EXPECT_EQ(page->message(), "");
  EXPECT_EQ(edit(page, "erp_link_password")->text(), "");
  ASSERT_TRUE(shown(page, "erp_linked_view"));
  EXPECT_EQ(text(page, "erp_link_heading"), "Empresa vinculada");
  EXPECT_EQ(text(page, "erp_linked_company"), "Empresa: EMPRESA_01");
  EXPECT_EQ(text(page, "erp_linked_terminal"), "Terminal: CX-01");
}

TEST_F(ErpPageTest, OutboxConnectionAndStockMessages) {
  Json scenario = erp_testing::linkScenario();
  // The fake answers the first event post with an empty object and the second with HTTP 409. Of
  // the two sales' events, one is received and one becomes a conflict.
  scenario["events"] = {{"post", Json::array({Json::object(), {{"status", 409}, {"message", "Evento duplicado."}}})}};
  link(scenario);
  erp_testing::OutboxTill till;
  // Opening the till and making two sales produces the 2 new events that the check reports.
  till.open(store().database(), admin, clock->now());
  till.sale(store().database(), clock->now());
  till.sale(store().database(), clock->now());
  ProductionPage* page = show(true);

  press(page, "erp_outbox_check");
  EXPECT_EQ(page->message(),
            "Novos eventos: 2. Fila local: {pending: 2}. Recebimento automatico habilitado no canal autorizado.");
  press(page, "erp_outbox_send");
  EXPECT_EQ(page->message(), "Recebimentos: 1; falhas: 1; conflitos: 1. Nenhum lançamento comercial aplicado.");
  // The refused event is final: listed with the ERP's reason.
  ASSERT_EQ(page->conflicts().size(), 1u);
  const auto lines = page->findChildren<QLabel*>("erp_conflict_event");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0]->text().endsWith(": ERP HTTP 409: Evento duplicado.")) << lines[0]->text().toStdString();
  EXPECT_TRUE(shown(page, "erp_conflict_events"));

  press(page, "erp_test_connection");
  EXPECT_EQ(page->message(), "Gateway autenticado em modo receive_only; gravações bloqueadas.");

  // "Cancelar" starts nothing and leaves the line; confirming ends with the refusal.
  const size_t before = fake->journal().size();
  QTest::mouseClick(button(page, "erp_stock_apply"), Qt::LeftButton);
  answer(page, "Conciliar estoque com o ERP?", "Cancelar");
  EXPECT_EQ(fake->journal().size(), before);
  EXPECT_EQ(page->message(), "Gateway autenticado em modo receive_only; gravações bloqueadas.");
  QTest::mouseClick(button(page, "erp_stock_apply"), Qt::LeftButton);
  answer(page, "Conciliar estoque com o ERP?", "Confirmar conciliação");
  EXPECT_EQ(page->message(),
            "Conciliação de estoque bloqueada nesta empresa: vendas do PDV ainda não são lançadas comercialmente no "
            "ERP. Aplicar agora poderia restaurar estoque vendido e gerar duplicidade.");
  // The blocked stock reconciliation leaves the link in place.
  EXPECT_TRUE(page->link().has_value());
}

// Cancelar keeps both the link and the token. Confirming removes the link, the token and the
// erp_link row, then shows the form again with everything typed except the password.
TEST_F(ErpPageTest, UnlinkAsksAndBringsBackWhatWasTyped) {
  startFake(erp_testing::linkScenario());
  ProductionPage* page = show(true);
  page->findChild<QCheckBox*>("erp_link_confirm")->setChecked(true);
  edit(page, "erp_link_tenant")->setText("EMPRESA_01");
  edit(page, "erp_link_terminal")->setText("CX-01");
  edit(page, "erp_link_login")->setText("gerente@loja");
  edit(page, "erp_link_password")->setText("segredo");
  press(page, "erp_link_button");
  ASSERT_TRUE(page->link().has_value());
  ASSERT_TRUE(token().has_value());

  QTest::mouseClick(button(page, "erp_unlink"), Qt::LeftButton);
  answer(page, "Desvincular este terminal do ERP?", "Cancelar");
  EXPECT_TRUE(page->link().has_value());
  EXPECT_TRUE(token().has_value());

  QTest::mouseClick(button(page, "erp_unlink"), Qt::LeftButton);
  answer(page, "Desvincular este terminal do ERP?", "Desvincular");
  EXPECT_FALSE(page->link().has_value());
  EXPECT_FALSE(token().has_value());
  // The link must be gone from the database as well as from the page.
  EXPECT_EQ(store().database().queryOne("SELECT COUNT(*) AS n FROM erp_link")->at("n"), 0);
  ASSERT_TRUE(shown(page, "erp_link_form"));
  EXPECT_EQ(edit(page, "erp_link_tenant")->text(), "EMPRESA_01");
  EXPECT_EQ(edit(page, "erp_link_terminal")->text(), "CX-01");
  EXPECT_EQ(edit(page, "erp_link_login")->text(), "gerente@loja");
  EXPECT_EQ(edit(page, "erp_link_password")->text(), "");
}

TEST_F(ErpPageTest, SwitchNeedsTheErpFlag) {
  link();
  // With the ERP flag off but multicaixa on, the switch is enabled. Turning it on is refused with
  // a message and it falls back unchecked.
  setFlags(false, true);
  ProductionPage* page = show(true);
  auto* toggle = page->findChild<ui::PdvSwitch*>("erp_catalog_auto_switch");
  ASSERT_TRUE(toggle->isEnabled());
  QTest::mouseClick(toggle, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->message(), "A integração ERP não está configurada.");
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(page->autoImport());
}

TEST_F(ErpPageTest, BusyLocksTheControlsAndAClosedPageIgnoresTheEnd) {
  Json scenario = erp_testing::linkScenario();
  link(scenario);
  ProductionPage* page = show(true);
  // The status route now answers only after 1500 ms, long enough for the checks below to run while
  // the page is busy.
  scenario["routes"] = {{{"path", "/api/gestao/sorvane/v1/status"}, {"delay_ms", 1500}, {"json", {{"x", 1}}}}};
  startFake(scenario);
  QTest::mouseClick(button(page, "erp_test_connection"), Qt::LeftButton);
  ASSERT_TRUE(page->busy());
  // Only visible buttons are checked. Every one of them must be disabled while busy.
  for (QPushButton* b : page->findChildren<QPushButton*>())
    if (b->isVisible()) {
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
  EXPECT_FALSE(page->findChild<ui::PdvSwitch*>("erp_catalog_auto_switch")->isEnabled());
  // A second press while busy starts nothing more.
  page->action([](ErpBridgeProduction&) -> std::function<void()> { ADD_FAILURE() << "ran while busy"; return {}; });
  // Waits until the fake has received the status request, so the page is deleted with that request
  // in flight.
  ASSERT_TRUE(waitUntil([&] { return !requests("/api/gestao/sorvane/v1/status").empty(); }));
  delete page;  // the page goes while its request is on its way
  // The 20000 ms wait leaves room for the delayed 1500 ms answer to arrive after the page is gone.
  EXPECT_TRUE(testkit::waitForBackgroundIdle(20000));
  // The request ends on its own client; nothing of the page is touched.
  waitForLanes();
}

}  // namespace
}  // namespace velmora
