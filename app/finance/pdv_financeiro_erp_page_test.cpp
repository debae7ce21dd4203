// The finance page against the fake ERP: what each viewer sees, the filters' count with
// the panel closed, a refused token under the last good rows, the bank-slip request with
// its guards (an active slip, a blocked wallet, no balance, no permission, an answer lost
// after the ERP recorded it) and the homologation wizard with the CNAB page it opens;
// then, on a company store in its folder, the actions that change data: the local title
// and settlement dialogs, the two sends (a held answer, a page closed meanwhile), the
// reconnect after a refused token and the new bank account.
#include "app/finance/pdv_financeiro_erp_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include "app/finance/erp_finance_baixa_outbox_r14.h"
#include "app/finance/erp_finance_outbox_r14.h"
#include "app/erp/pdv_erp_reconnect_dialog.h"
#include "app/finance/pdv_finance_bank_form.h"
#include "app/finance/pdv_finance_local_dialogs.h"
#include "app/erp/whatsapp_testing.h"
#include "app/finance/cnab_testing.h"
#include "app/shell/app_entry_points.h"
#include "app/store/operator_store.h"

namespace velmora {
namespace {

using cnab_testing::cnabPosts;
using testkit::waitUntil;

// Drives the ERP finance page against the fake ERP and checks what each viewer gets, the filters,
// the bank-slip request with its guards, the homologation wizard, and the queue and send actions.
// Each test first builds a scenario Json and then calls link (or only startFake, leaving the
// terminal unlinked). It then opens pages through the fixture, which waits for the first load to
// end. Widgets are found by object name and pressed from the keyboard, and dialogs are found by
// window title or by type. Reloads are never read from the page itself: they are counted as
// requests on this finance snapshot path, so each load adds exactly one.
const char* const kFinancePath = "/api/gestao/sorvane/v1/financeiro";

Json receivable() {
  return Json::array({{{"id", "tit_0001"}, {"codigo", "LAN-0001"}, {"descricao", "Venda a prazo"}, {"valor", 99.9},
                       {"valor_pago", 0}, {"vencimento", "2026-05-10"}, {"status", "aberto"},
                       {"cliente_nome", "João da Silva"}},
                      {{"id", "tit_0002"}, {"codigo", "LAN-0002"}, {"descricao", "Quitado"}, {"valor", 50},
                       {"valor_pago", 50}, {"vencimento", "2026-05-11"}, {"status", "Pago"}},
                      {{"id", "tit_0003"}, {"codigo", "LAN-0003"}, {"descricao", "Liquidado com saldo"}, {"valor", 80},
                       {"valor_pago", 10}, {"vencimento", "2026-05-12"}, {"status", "liquidado"}}});
}

// Only the first two accounts carry a bank code, and the banks section counts just those two. The
// first is marked homologated for slips; acc_profile is not.
Json financeAccounts() {
  return Json::array({{{"id", "acc_bradesco"}, {"nome", "Bradesco cobrança"}, {"tipo", "corrente"},
                       {"banco_codigo", "237"}, {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}},
                      {{"id", "acc_profile"}, {"nome", "Banco do Brasil"}, {"banco_codigo", "001"},
                       {"boleto_layout_cnab", "240"}},
                      {{"id", "acc_caixa"}, {"nome", "Caixa loja"}}});
}

// The default argument is evaluated on every call, so each scenario starts from a fresh CNAB
// store. Tests that add wallets or slips pass a store they have changed first.
Json scenario(Json store = cnab_testing::cnabStore()) {
  Json s = cnab_testing::cnabScenario(store);
  s["finance"] = Json{{"receivable", receivable()},
                      {"payable", Json::array({{{"id", "pag_1"}, {"codigo", "P-1"}, {"valor", 10}, {"status", "aberto"}}})}};
  s["finance_accounts"] = financeAccounts();
  return s;
}

// Shared fixture: a screen that hosts the pages, the fake ERP, an admin id from the base class and
// a cashier created here.
class FinancePageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // The store lives in memory unless a subclass asks for the window's folder.
  explicit FinancePageTest(shell_testing::StorePlace place = shell_testing::StorePlace::Memory)
      : WhatsappScreenTest(place) {}
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    // A second operator with the cashier role, so tests can compare a viewer without admin rights
    // to the admin.
    OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
    // The cashier's id is taken from a real login, so it is the id the store itself hands out.
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }

  // Pages are parented to the screen, which owns them; tests open several pages and do not delete
  // them.
  PdvFinanceiroErpPage* open(PdvFinanceSection section, const std::string& op, bool isAdmin) {
    auto* page = new PdvFinanceiroErpPage(services, op, isAdmin, section, appFinanceEntryPoints(services), screen.get());
    page->resize(1000, 700);
    page->show();
    // A load ends in either snapshot or error, and busy must also be false, or a follow-up action
    // would be ignored.
    EXPECT_TRUE(waitUntil([&] { return (page->finance() || page->error()) && !page->busy(); }));
    // The rows in view are made after the list has its size.
    if (auto* count = page->findChild<QLabel*>("finance_count"); count && count->text() != "Registros: 0")
      EXPECT_TRUE(waitUntil([&] { return !page->findChildren<QWidget*>(QRegularExpression("^finance_row_")).isEmpty(); }));
    return page;
  }
  template <typename W = QPushButton>
  static W* child(QWidget* in, const QString& name) {
    // Finds only children of type W. Tool buttons therefore need child<QToolButton>, since the
    // default QPushButton search would miss them.
    return in->findChild<W*>(name);
  }
  static QString text(QWidget* in, const char* name) {
    auto* label = in->findChild<QLabel*>(name);
    return label ? label->text() : QString();
  }
  // Polls until a dialog with this exact title is open and returns nullptr on timeout. The
  // waitUntil result is ignored because callers test the pointer.
  QDialog* dialogTitled(const QString& title) {
    QDialog* found = nullptr;
    waitUntil([&] { return (found = shell_testing::openDialog(screen.get(), title)) != nullptr; });
    return found;
  }
  // Hidden buttons are skipped, so a label that also exists on a closed dialog cannot be matched.
  static QPushButton* buttonWithText(QWidget* in, const QString& label) {
    for (auto* b : in->findChildren<QPushButton*>())
      if (b->text() == label && b->isVisible()) return b;
    return nullptr;
  }
  // Presses "Gerar boleto" of `titleId` from the keyboard.
  static void pressGenerate(PdvFinanceiroErpPage* page, const std::string& titleId) {
    auto* button = child(page, QString::fromStdString("generate_boleto_" + titleId));
    // A fatal assertion here ends only this helper, not the calling test, which then goes on and
    // fails on its own checks.
    ASSERT_TRUE(button);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
  // Returns an empty Json when the id is not among the receivable titles.
  Json title(const std::string& id) {
    for (const Json& t : receivable())
      if (t["id"] == id) return t;
    return {};
  }
  // Counts every request on the finance path, whether it succeeded or failed; tests compare it
  // before and after an action.
  size_t financeReads() { return requests(kFinancePath).size(); }
  // "Gerar boleto" of LAN-0001 up to its question, the Bradesco wallet chosen.
  QDialog* boletoQuestion(PdvFinanceiroErpPage* page) {
    // The page checks the title before showing any dialog, so the wallet list only opens for a
    // title with a balance.
    page->generateBoleto(title("tit_0001"));
    QDialog* wallets = dialogTitled(QString::fromUtf8("Gerar boleto — título LAN-0001"));
    if (!wallets) return nullptr;
    child(wallets, "boleto_wallet_wal_bradesco")->click();
    return dialogTitled(QString::fromUtf8("Preparar boleto no ERP?"));
  }

  std::string cashier;
};

// The admin sees row actions only on titles with a balance. The cashier sees none of them, a page
// without an operator id sees the local queue but no actions, and the bank and slip sections list
// their own rows.
TEST_F(FinancePageTest, WhatEachViewerSees) {
  link(scenario());
  ErpFinanceOutboxR14::create(store(), 12345, "Aluguel da loja", "2026-05-01", "receber", admin);
  ErpFinanceOutboxR14::create(store(), 500, "Fornecedor", "2026-05-01", "pagar", admin);

  auto* manager = open(PdvFinanceSection::receivable, admin, true);
  EXPECT_EQ(manager->objectName(), "finance_section_receivable");
  EXPECT_EQ(text(manager, "finance_count"), "Registros: 3");
  EXPECT_TRUE(child(manager, "generate_boleto_tit_0001"));
  EXPECT_TRUE(child(manager, "finance_baixa_tit_0001"));
  EXPECT_FALSE(child(manager, "generate_boleto_tit_0002"));  // paid: no actions
  EXPECT_FALSE(child(manager, "finance_baixa_tit_0002"));
  EXPECT_TRUE(child(manager, "generate_boleto_tit_0003"));  // "liquidado" with a balance
  EXPECT_TRUE(child(manager, "finance_new_title") && child(manager, "finance_send_titles"));
  EXPECT_TRUE(waitUntil([&] { return child<QToolButton>(manager, "finance_local_toggle")->isVisible(); }));
  EXPECT_EQ(child<QToolButton>(manager, "finance_local_toggle")->text(), QString::fromUtf8("Lançamentos locais: 1"));

  // Same section without admin rights: reload and filters stay, and every button that changes data
  // is absent rather than disabled.
  auto* cashierPage = open(PdvFinanceSection::receivable, cashier, false);
  EXPECT_TRUE(child(cashierPage, "finance_refresh") && child(cashierPage, "finance_filter_toggle"));
  EXPECT_EQ(text(cashierPage, "finance_count"), "Registros: 3");
  for (const char* hidden : {"generate_boleto_tit_0001", "finance_baixa_tit_0001", "finance_new_title",
                             "finance_send_titles", "finance_send_baixas"})
    EXPECT_FALSE(child(cashierPage, hidden)) << hidden;
  EXPECT_FALSE(child<QWidget>(cashierPage, "finance_local_group"));

  // The admin flag without an operator id: actions are hidden, but the local queue is still shown.
  auto* noOperator = open(PdvFinanceSection::receivable, "", true);
  EXPECT_FALSE(child(noOperator, "generate_boleto_tit_0001"));
  EXPECT_FALSE(child(noOperator, "finance_baixa_tit_0001"));
  EXPECT_FALSE(child(noOperator, "finance_new_title"));
  EXPECT_TRUE(waitUntil([&] { return child<QToolButton>(noOperator, "finance_local_toggle")->isVisible(); }));

  auto* banks = open(PdvFinanceSection::banks, cashier, false);
  // Two rows from three accounts, since the account without a bank code is left out.
  EXPECT_EQ(text(banks, "finance_count"), "Registros: 2");  // "Caixa loja" is not a bank account
  EXPECT_TRUE(child(banks, "bank_homologation_acc_bradesco"));
  EXPECT_TRUE(child(banks, "finance_open_cnab"));
  EXPECT_FALSE(child(banks, "new_bank_account"));
  // The banks section has no filter panel at all.
  EXPECT_FALSE(child(banks, "finance_filter_toggle"));
  EXPECT_TRUE(child(open(PdvFinanceSection::banks, admin, true), "new_bank_account"));

  // The three slips listed here come from the CNAB store, not from the receivable titles.
  auto* slips = open(PdvFinanceSection::boletos, cashier, false);
  EXPECT_EQ(text(slips, "finance_count"), "Registros: 3");
  EXPECT_TRUE(child(slips, "finance_open_cnab"));
}

// The search trims spaces and ignores case, including accented letters, so the padded upper-case
// query matches one customer name.
TEST_F(FinancePageTest, FiltersKeepActingWithThePanelClosed) {
  link(scenario());
  auto* page = open(PdvFinanceSection::receivable, cashier, false);
  auto* toggle = child(page, "finance_filter_toggle");
  QTest::keyClick(toggle, Qt::Key_Space);
  auto* search = child<QLineEdit>(page, "finance_filter_search");
  ASSERT_TRUE(search && search->isVisible());
  QTest::keyClicks(search, QString::fromUtf8(" JOÃO "));
  EXPECT_EQ(text(page, "finance_count"), "Registros: 1");
  search->clear();
  // The "pagos" status filter takes both "Pago" and "liquidado", which shows status is compared
  // without regard to case and covers more than one word.
  child(page, "finance_status_pagos")->click();
  // Closing the panel hides its fields but keeps the filter applied: the count stays at 2.
  QTest::keyClick(toggle, Qt::Key_Space);  // closed
  EXPECT_FALSE(search->isVisible());
  EXPECT_EQ(text(page, "finance_count"), "Registros: 2");  // "Pago" and "liquidado"
  ASSERT_EQ(page->filteredTitles().size(), 2u);
  // filteredTitles keeps the snapshot's order, not the order of matching.
  EXPECT_EQ(page->filteredTitles()[0]["id"], "tit_0002");
  EXPECT_EQ(page->filteredTitles()[1]["id"], "tit_0003");
  child(page, "finance_filter_clear")->click();
  EXPECT_EQ(text(page, "finance_count"), "Registros: 3");
}

// Calls 1 and 2 are the two opens, and calls 3 and 4 are the two refreshes. Both refreshes get the
// 401 whichever runs first.
TEST_F(FinancePageTest, ARefusedTokenShowsTheCardOverTheLastGoodRows) {
  Json s = scenario();
  s["routes"] = Json::array({{{"path", kFinancePath}, {"call", 3}, {"status", 401},
                              {"json", {{"message", "Token expirado."}}}},
                             {{"path", kFinancePath}, {"call", 4}, {"status", 401},
                              {"json", {{"message", "Token expirado."}}}}});
  link(s);
  auto* manager = open(PdvFinanceSection::receivable, admin, true);
  auto* cashierPage = open(PdvFinanceSection::receivable, cashier, false);
  ASSERT_EQ(text(manager, "finance_count"), "Registros: 3");
  manager->refresh();
  cashierPage->refresh();
  ASSERT_TRUE(waitUntil([&] { return manager->error() && cashierPage->error() && !manager->busy() && !cashierPage->busy(); }));
  // The error text is "ERP HTTP <status>: " followed by the ERP's own message.
  EXPECT_EQ(*manager->error(), "ERP HTTP 401: Token expirado.");
  EXPECT_EQ(text(manager, "finance_error_title"), QString::fromUtf8("Falha ao consultar o ERP."));
  EXPECT_TRUE(child(manager, "finance_erp_reconnect"));
  EXPECT_TRUE(text(manager, "finance_reconnect_text").startsWith(QString::fromUtf8("O ERP recusou o token da sessão.")));
  EXPECT_TRUE(child(manager, "finance_retry"));
  // A failed reload keeps the last good snapshot's rows under the error card.
  EXPECT_EQ(text(manager, "finance_count"), "Registros: 3");  // the previous rows stay
  // The rows in view are made again once the card has taken its place above them.
  EXPECT_TRUE(waitUntil([&] { return child(manager, "generate_boleto_tit_0001") != nullptr; }));
  EXPECT_FALSE(child<QLabel>(manager, "finance_waiting")->isVisible());
  // Only an administrator is offered the reconnect; every viewer gets the retry.
  EXPECT_FALSE(child(cashierPage, "finance_erp_reconnect"));
  EXPECT_TRUE(child(cashierPage, "finance_retry"));
}

TEST_F(FinancePageTest, AFirstLoadThatFailsShowsOnlyTheCard) {
  // The fake runs but the terminal was never linked, so the first load fails before reaching the
  // ERP.
  startFake(scenario());  // not linked
  auto* page = open(PdvFinanceSection::boletos, admin, true);
  EXPECT_EQ(text(page, "finance_error_text"), "Vincule o ERP para acessar o Financeiro.");
  EXPECT_FALSE(child<QLabel>(page, "finance_waiting")->isVisible());
  // With no earlier snapshot there is no list and no count label, only the card.
  EXPECT_FALSE(child<QLabel>(page, "finance_count"));
  EXPECT_FALSE(child(page, "finance_erp_reconnect"));
}

// Checks each refusal before the slip request, and then one accepted request.
TEST_F(FinancePageTest, BoletoRequestGuardsAndAcceptedRequest) {
  Json store = cnab_testing::cnabStore();
  // A wallet on acc_profile with a CNAB layout other than that account's; the wallet list shows it
  // as blocked and disabled.
  store["integrations"].push_back({{"id", "wal_bloqueada"}, {"nome", "BB 400"}, {"banco_codigo", "001"},
                                   {"layout_cnab", "400"}, {"homologado", true}, {"conta_financeira", "acc_profile"}});
  // An active slip tied to the third title, so that title counts as already having a slip once its
  // status passes the local check.
  Json active = cnab_testing::cnabSlip("b9", "129", 80, "registrado");
  active["lancamento"] = "tit_0003";
  store["boletos"].push_back(active);
  store["eligible"].push_back({{"id", "tit_0003"}, {"valor", 80}});
  link(scenario(store));
  auto* page = open(PdvFinanceSection::receivable, admin, true);

  // A title "liquidado" with a balance: refused before any request.
  pressGenerate(page, "tit_0003");
  EXPECT_EQ(page->message(), QString::fromUtf8("Este título não possui saldo em aberto para boleto."));
  page->generateBoleto(title("tit_0002"));  // no balance (the list offers no button)
  EXPECT_EQ(page->message(), QString::fromUtf8("Este título não possui saldo em aberto para boleto."));
  EXPECT_EQ(requests("/api/gestao/sorvane/v1/cnab").size(), 0u);

  // An active slip of the title (its status read without care for case).
  Json open3 = title("tit_0003");
  open3["status"] = "aberto";
  page->generateBoleto(open3);
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(),
            QString::fromUtf8("Este título já possui boleto no ERP. Consulte a aba Boletos antes de gerar outro."));
  // The message is both returned by message() and shown in the page's message label.
  EXPECT_EQ(child<QLabel>(page, "finance_message")->text(), page->message());

  // The wallet choice: the blocked wallet cannot be chosen; confirmed: one "preparar".
  const size_t readsBefore = financeReads();
  pressGenerate(page, "tit_0001");
  QDialog* wallets = dialogTitled(QString::fromUtf8("Gerar boleto — título LAN-0001"));
  ASSERT_TRUE(wallets);
  // The balance 99.9 is shown in Brazilian format as "R$ 99,90".
  EXPECT_EQ(text(wallets, "finance_wallet_text"),
            QString::fromUtf8("Saldo do título: R$ 99,90. Escolha uma carteira cadastrada no ERP."));
  auto* blocked = child(wallets, "boleto_wallet_wal_bloqueada");
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->isEnabled());
  EXPECT_TRUE(blocked->text().contains(QString::fromUtf8(" — BLOQUEADA: ")));
  // A wallet whose account is not homologated can still be chosen; it is only labelled as in
  // homologation.
  EXPECT_EQ(child(wallets, "boleto_wallet_wal_profile")->text(),
            QString::fromUtf8("Banco do Brasil — banco 001 / CNAB 240 (em homologação)"));
  auto* bradesco = child(wallets, "boleto_wallet_wal_bradesco");
  bradesco->setFocus();
  QTest::keyClick(bradesco, Qt::Key_Space);
  QDialog* confirm = dialogTitled(QString::fromUtf8("Preparar boleto no ERP?"));
  ASSERT_TRUE(confirm);
  // Confirming sends exactly one "preparar" POST, carrying the title id and the chosen wallet id.
  QTest::keyClick(buttonWithText(confirm, QString::fromUtf8("Confirmar geração")), Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && page->message().startsWith("Solicita"); }));
  EXPECT_EQ(page->message(),
            QString::fromUtf8("Solicitação aceita pelo ERP. Confira o status e o registro bancário na tela Boletos."));
  const auto posts = cnabPosts(*fake, "preparar");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["lancamento"], "tit_0001");
  EXPECT_EQ(posts[0]["integracao"], "wal_bradesco");
  // An accepted request reloads the snapshot once.
  EXPECT_TRUE(waitUntil([&] { return financeReads() == readsBefore + 1 && !page->busy(); }));  // reloaded
}

// Cancelling the wallet list leaves no message, and a cashier flagged as admin is refused by
// permission.
TEST_F(FinancePageTest, CancellingSendsNothingAndACashierIsRefused) {
  link(scenario());
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  pressGenerate(page, "tit_0001");
  QDialog* wallets = dialogTitled(QString::fromUtf8("Gerar boleto — título LAN-0001"));
  ASSERT_TRUE(wallets);
  QTest::keyClick(child(wallets, "finance_wallet_cancel"), Qt::Key_Space);
  EXPECT_TRUE(page->message().isEmpty());

  // An operator without "settings.manage" (shown as an administrator by a wrong flag).
  auto* cashierPage = open(PdvFinanceSection::receivable, cashier, true);
  cashierPage->generateBoleto(title("tit_0001"));
  ASSERT_TRUE(waitUntil([&] { return !cashierPage->busy() && !cashierPage->message().isEmpty(); }));
  EXPECT_EQ(cashierPage->message(),
            QString::fromUtf8("Acesso negado: Alterar configurações fiscais e gerais."));
  EXPECT_TRUE(cnabPosts(*fake, "preparar").empty());
  // The single CNAB read is the first page's wallet list. The cashier's refusal comes before any
  // CNAB read.
  EXPECT_EQ(requests("/api/gestao/sorvane/v1/cnab").size(), 1u);  // only the first page's
}

TEST_F(FinancePageTest, ASlipRefusedBeforeTheRequestSaysNothingWasSent) {
  link(scenario(cnab_testing::cnabStore()));
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  QDialog* confirm = boletoQuestion(page);
  ASSERT_TRUE(confirm);
  // Removing the link row makes the request fail before anything is sent. The message then says
  // nothing was sent, unlike the lost-answer case.
  store().database().run("DELETE FROM erp_link");  // the link undone while the question is open
  buttonWithText(confirm, QString::fromUtf8("Confirmar geração"))->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_TRUE(page->message().startsWith(QString::fromUtf8("Boleto não solicitado: "))) << page->message().toStdString();
  EXPECT_TRUE(page->message().endsWith(QString::fromUtf8(". Nada foi enviado ao ERP.")));
  EXPECT_FALSE(page->message().contains(QString::fromUtf8("Confira no ERP")));
  EXPECT_TRUE(cnabPosts(*fake, "preparar").empty());
}

TEST_F(FinancePageTest, AnAnswerLostAfterTheErpRecordedTheSlipIsNotRepeated) {
  Json store = cnab_testing::cnabStore();
  // The fake records the slip but drops its answer, so the page cannot know the result.
  store["faults"] = Json{{"preparar", {{"drop", true}}}};
  link(scenario(store));
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  QDialog* confirm = boletoQuestion(page);
  ASSERT_TRUE(confirm);
  buttonWithText(confirm, QString::fromUtf8("Confirmar geração"))->click();
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_TRUE(page->message().startsWith(QString::fromUtf8("Boleto NÃO confirmado: "))) << page->message().toStdString();
  // Raw exception prefixes are stripped from the message the operator reads.
  for (const char* prefix : {"Bad state:", "Exception:"}) EXPECT_FALSE(page->message().contains(prefix)) << prefix;
  EXPECT_TRUE(page->message().endsWith(QString::fromUtf8(". Confira no ERP antes de repetir.")));

  // Asked again: the fresh snapshot holds the slip the ERP recorded.
  page->generateBoleto(title("tit_0001"));
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && page->message().startsWith(QString::fromUtf8("Este")); }));
  EXPECT_EQ(page->message(),
            QString::fromUtf8("Este título já possui boleto no ERP. Consulte a aba Boletos antes de gerar outro."));
  EXPECT_EQ(cnabPosts(*fake, "preparar").size(), 1u);
}

// The homologation wizard of each account, and whether closing the CNAB page reloads the finance
// page.
TEST_F(FinancePageTest, HomologationWizardAndTheCnabPageItOpens) {
  // A second wallet on the Banco do Brasil account.
  Json store = cnab_testing::cnabStore();
  // A second wallet on acc_profile; the wizard then reports that account as not homologated, warns
  // about COMPE and the wallet, and disables the test.
  store["integrations"].push_back({{"id", "wal_segunda"}, {"nome", "Outra"}, {"banco_codigo", "001"},
                                   {"layout_cnab", "240"}, {"homologado", true}, {"conta_financeira", "acc_profile"}});
  link(scenario(store));
  auto* page = open(PdvFinanceSection::banks, cashier, false);
  ASSERT_TRUE(page->cnab());

  child(page, "bank_homologation_acc_profile")->click();
  QDialog* twice = dialogTitled(QString::fromUtf8("Homologação CNAB — Banco do Brasil"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(text(twice, "finance_wizard_state"), QString::fromUtf8("Carteira ainda não homologada no banco/ERP."));
  EXPECT_EQ(text(twice, "finance_wizard_warning"),
            QString::fromUtf8("Configure COMPE e carteira compatível antes dos testes de remessa."));
  EXPECT_FALSE(child(twice, "finance_wizard_test")->isEnabled());
  const size_t readsThen = financeReads();
  QTest::keyClick(child(twice, "finance_wizard_close"), Qt::Key_Space);
  // Waits for background work, so any reload that closing would start has already been counted.
  testkit::waitForBackgroundIdle();
  EXPECT_EQ(financeReads(), readsThen);  // "Fechar" reloads nothing

  child(page, "bank_homologation_acc_bradesco")->click();
  QDialog* wizard = dialogTitled(QString::fromUtf8("Homologação CNAB — Bradesco cobrança"));
  ASSERT_TRUE(wizard);
  // Shows the COMPE code and the CNAB layout of the homologated account.
  EXPECT_EQ(text(wizard, "finance_wizard_codes"), QString::fromUtf8("Código COMPE: 237  •  CNAB: 400"));
  EXPECT_EQ(text(wizard, "finance_wizard_state"), QString::fromUtf8("Carteira homologada no ERP."));
  EXPECT_FALSE(child<QLabel>(wizard, "finance_wizard_warning"));
  auto* test = child(wizard, "finance_wizard_test");
  ASSERT_TRUE(test->isEnabled());
  // The test button opens the CNAB page, which reloads this page when closed; closing the wizard
  // alone does not.
  QTest::keyClick(test, Qt::Key_Space);
  QDialog* cnabDialog = dialogTitled(QString::fromUtf8("Homologação CNAB — Boletos"));
  ASSERT_TRUE(cnabDialog);
  EXPECT_TRUE(cnabDialog->findChild<QWidget*>("cnab_page"));
  EXPECT_EQ(financeReads(), readsThen);
  child<QToolButton>(cnabDialog, "finance_cnab_dialog_close")->click();
  EXPECT_TRUE(waitUntil([&] { return financeReads() == readsThen + 1 && !page->busy(); }));  // reloaded

  // "Cobrança e remessas CNAB": the same page, and no reload when it closes.
  child(page, "finance_open_cnab")->click();
  QDialog* plain = dialogTitled(QString::fromUtf8("Cobrança e remessas CNAB"));
  ASSERT_TRUE(plain);
  child<QToolButton>(plain, "finance_cnab_dialog_close")->click();
  testkit::waitForBackgroundIdle();
  EXPECT_EQ(financeReads(), readsThen + 1);
}

// ---- the actions that change data ----

// The store in the company window's folder, as the app keeps it.
class FinanceActionsTest : public FinancePageTest {
 protected:
  // The store is kept in the company window's folder; these tests read its outbox tables directly.
  FinanceActionsTest() : FinancePageTest(shell_testing::StorePlace::Window) {}
  // Adds a fully paid title left as "aberto", so the settlement refuses it for lack of balance.
  // The accounts are one inactive, one named and one without a name. The settlement list then
  // offers two, the unnamed one shown as "Conta financeira".
  static Json actionScenario() {
    Json s = scenario();
    s["finance"]["receivable"].push_back(
        {{"id", "tit_0004"}, {"codigo", "LAN-0004"}, {"valor", 100}, {"valor_pago", 100}, {"status", "aberto"}});
    s["finance_accounts"] = Json::array({{{"id", "acc_inativa"}, {"nome", "Inativa"}, {"ativo", false}},
                                         {{"id", "acc_bradesco"}, {"nome", "Bradesco cobrança"}, {"ativo", true}},
                                         {{"id", "acc_caixa01"}, {"ativo", true}}});
    return s;
  }
  template <typename D>
  D* dialogOf(QWidget* page, int waitMs = 5000) {
    D* found = nullptr;
    waitUntil(
        [&] {
          for (D* d : page->findChildren<D*>())
            if (d->isVisible()) found = d;
          return found != nullptr;
        },
        waitMs);
    return found;
  }
  static void press(QWidget* in, const char* name) {
    auto* button = in->findChild<QPushButton*>(name);
    ASSERT_TRUE(button) << name;
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
  std::vector<Json> table(const char* name) {
    // Ordered by creation time and then id, so row 0 is the oldest entry.
    return services.store().database().query(std::string("SELECT * FROM ") + name + " ORDER BY created_utc, id");
  }
  size_t posts(const std::string& path) {
    size_t n = 0;
    // Counts only POSTs, since the same paths are also read.
    for (const Json& r : requests(path)) n += r["method"] == "POST";
    return n;
  }
  // Answers the open question titled `title` with the button `answer`.
  void answer(const QString& title, const QString& choice) {
    QDialog* ask = dialogTitled(title);
    ASSERT_TRUE(ask) << title.toStdString();
    auto* button = buttonWithText(ask, choice);
    ASSERT_TRUE(button);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
};

// A local title, the two sends and a new bank account need the ERP link: without it they
// are not offered to be refused afterwards, their buttons are disabled and the page says why.
TEST_F(FinanceActionsTest, WithoutTheErpLinkTheTitleActionsAreDisabledWithTheReason) {
  // Unlinked from the start, so the first load fails and the link-dependent buttons start
  // disabled.
  startFake(actionScenario());
  const char* actions[] = {"finance_new_title", "finance_send_titles", "finance_send_baixas"};
  auto* page = open(PdvFinanceSection::payable, admin, true);
  ASSERT_TRUE(page->error());
  for (const char* name : actions) EXPECT_FALSE(child(page, name)->isEnabled()) << name;
  auto* note = page->findChild<QLabel*>("finance_unlinked");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), QString::fromUtf8("Terminal não vinculado ao ERP. Vincule-o em Sistema > Integração ERP "
                                            "para habilitar as ações acima."));
  // A click on a disabled button opens nothing; the short wait only confirms that.
  child(page, "finance_new_title")->click();  // disabled: nothing opens
  EXPECT_EQ(dialogOf<PdvFinanceTitleDialog>(page, 200), nullptr);

  // Linked, the next load offers them again.
  ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  page->refresh();
  ASSERT_TRUE(waitUntil([&] { return page->finance() && !page->busy(); }));
  for (const char* name : actions) EXPECT_TRUE(child(page, name)->isEnabled()) << name;
  EXPECT_FALSE(note->isVisible());
  press(page, "finance_new_title");
  EXPECT_NE(dialogOf<PdvFinanceTitleDialog>(page), nullptr);

  // The banks section's "Nova conta bancária" the same way.
  store().database().run("DELETE FROM erp_link");
  auto* banks = open(PdvFinanceSection::banks, admin, true);
  EXPECT_FALSE(child(banks, "new_bank_account")->isEnabled());
  EXPECT_TRUE(banks->findChild<QLabel*>("finance_unlinked")->isVisible());
}

TEST_F(FinanceActionsTest, ALocalTitleFromItsDialogKeepsTheDialogOpenOnARefusal) {
  link(actionScenario());
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  press(page, "finance_new_title");
  auto* dialog = dialogOf<PdvFinanceTitleDialog>(page);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Novo título financeiro"));
  EXPECT_EQ(dialog->width(), 470);
  EXPECT_EQ(dialog->findChild<QComboBox*>("finance_title_kind")->currentText(), "Conta a receber");
  auto* due = dialog->findChild<QLineEdit*>("finance_title_due");
  // Due date defaults to seven days after the test clock's day, the same day the settlement dialog
  // later proposes.
  EXPECT_EQ(due->text(), "2025-03-08");  // seven days after the clock's local day
  EXPECT_EQ(dialog->findChild<QLineEdit*>("finance_title_amount")->placeholderText(), "123,45");
  auto* desc = dialog->findChild<QLineEdit*>("finance_title_desc");
  EXPECT_EQ(dialog->focusWidget(), desc);
  QTest::keyClicks(desc, QString::fromUtf8("Venda a prazo"));
  auto* amount = dialog->findChild<QLineEdit*>("finance_title_amount");
  // Three decimals, "inf" and a hex literal are refused as amounts. A two-letter description fails
  // as invalid data, and each refusal keeps the dialog open with its text.
  const struct {
    const char* amount;
    const char* desc;
    const char* line;
  } refused[] = {{"1,005", "Venda a prazo", "Erro: Valor monetário inválido."},
                 {"inf", "Venda a prazo", "Erro: Valor monetário inválido."},
                 {"0x10", "Venda a prazo", "Erro: Valor monetário inválido."},
                 {"10,00", "Ve", "Erro: Dados financeiros inválidos."}};
  for (const auto& r : refused) {
    desc->setText(QString::fromUtf8(r.desc));
    amount->setText(r.amount);
    QTest::keyClick(amount, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dialog->working(); }));
    EXPECT_EQ(dialog->error(), QString::fromUtf8(r.line)) << r.amount;
    EXPECT_EQ(page->message(), QString::fromUtf8(r.line));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(amount->text(), r.amount);  // what was typed stays
  }
  EXPECT_TRUE(table("pdv_finance_outbox").empty());

  desc->setText(QString::fromUtf8("Venda a prazo"));
  // A dot for thousands and a comma for decimals: "1.234,56" becomes 123456 cents.
  amount->setText("1.234,56");
  // The dialog deletes itself on success, which the QPointer turns into null.
  QPointer<QDialog> gone(dialog);
  press(dialog, "finance_title_confirm");
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  EXPECT_EQ(page->message(), QString::fromUtf8("Título guardado no PDV. Envie ao ERP quando autorizado."));
  EXPECT_TRUE(waitUntil([&] {
    return child<QToolButton>(page, "finance_local_toggle")->text() == QString::fromUtf8("Lançamentos locais: 1");
  }));
  const auto rows = table("pdv_finance_outbox");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["kind"], "receber");
  EXPECT_EQ(rows[0]["amount_cents"], 123456);
  EXPECT_EQ(rows[0]["due_date"], "2025-03-08");

  // "Cancelar" and Escape change nothing.
  const QString before = page->message();
  press(page, "finance_new_title");
  auto* again = dialogOf<PdvFinanceTitleDialog>(page);
  ASSERT_TRUE(again);
  QPointer<QDialog> cancelled(again);
  // Escape closes without storing anything or changing the page message.
  QTest::keyClick(again, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return cancelled.isNull(); }));
  EXPECT_EQ(page->message(), before);
  EXPECT_EQ(table("pdv_finance_outbox").size(), 1u);

  // The payable section makes payables.
  auto* payable = open(PdvFinanceSection::payable, admin, true);
  press(payable, "finance_new_title");
  auto* pagar = dialogOf<PdvFinanceTitleDialog>(payable);
  ASSERT_TRUE(pagar);
  EXPECT_EQ(pagar->findChild<QComboBox*>("finance_title_kind")->currentText(), "Conta a pagar");
  pagar->findChild<QLineEdit*>("finance_title_desc")->setText("Conta de luz");
  pagar->findChild<QLineEdit*>("finance_title_amount")->setText("80");
  press(pagar, "finance_title_confirm");
  ASSERT_TRUE(waitUntil([&] { return table("pdv_finance_outbox").size() == 2u; }));
}

TEST_F(FinanceActionsTest, SendingTitlesConfirmsTheSectionsKindAndReloads) {
  Json s = actionScenario();
  // The first titles request is held 1.5 s, so the page can be seen busy while it waits.
  s["finance_titles"] = Json{{"hold_call", 1}, {"hold_ms", 1500}};
  link(s);
  // Two receivables and one payable are queued. A send from the receivable section posts only the
  // receivables, and the payable stays pending.
  ErpFinanceOutboxR14::create(services.store(), 1000, "Receita um", "2026-05-01", "receber", admin);
  ErpFinanceOutboxR14::create(services.store(), 2000, "Receita dois", "2026-05-01", "receber", admin);
  ErpFinanceOutboxR14::create(services.store(), 500, "Fornecedor", "2026-05-01", "pagar", admin);
  auto* page = open(PdvFinanceSection::receivable, admin, true);

  press(page, "finance_send_titles");
  // Cancelling the question posts nothing and leaves no message.
  answer(QString::fromUtf8("Registrar títulos no ERP?"), QStringLiteral("Cancelar"));
  testkit::waitForBackgroundIdle();
  EXPECT_EQ(posts("/api/gestao/sorvane/v1/financeiro/lancamentos"), 0u);
  EXPECT_TRUE(page->message().isEmpty());

  const size_t reads = financeReads();
  press(page, "finance_send_titles");
  answer(QString::fromUtf8("Registrar títulos no ERP?"), QStringLiteral("Confirmar envio"));
  EXPECT_TRUE(page->busy());  // the first answer is held
  // While one request runs the other send is disabled, since the page takes one request at a time.
  EXPECT_FALSE(child(page, "finance_send_baixas")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  // Pending counts only the section's kind, so the queued payable is not counted.
  EXPECT_EQ(page->message(), QString::fromUtf8("ERP confirmou 2 títulos; pendentes: 0"));
  EXPECT_TRUE(waitUntil([&] { return financeReads() == reads + 1 && !page->busy(); }));
  std::map<std::string, std::string> status;
  for (const Json& row : table("pdv_finance_outbox"))
    status[row["description"].get<std::string>()] = row["status"].get<std::string>();
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"Receita um", "synced"}, {"Receita dois", "synced"}, {"Fornecedor", "pending"}}));
}

TEST_F(FinanceActionsTest, AWrongConfirmationAndAPageClosedDuringASend) {
  Json s = actionScenario();
  // The first answer carries another contract and is refused; the second is an empty object held
  // for 1.5 s.
  s["finance_titles"] = Json{{"answers", Json::array({{{"contract", "outro/v1"}}, Json::object()})},
                             {"hold_call", 2},
                             {"hold_ms", 1500}};
  link(s);
  ErpFinanceOutboxR14::create(services.store(), 1000, "Receita um", "2026-05-01", "receber", admin);
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  press(page, "finance_send_titles");
  answer(QString::fromUtf8("Registrar títulos no ERP?"), QStringLiteral("Confirmar envio"));
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(),
            QString::fromUtf8("Títulos não confirmados: Confirmação financeira ERP inválida."));
  // A refused confirmation leaves the row pending.
  EXPECT_EQ(table("pdv_finance_outbox")[0]["status"], "pending");

  // The page goes while the second send waits for its answer: the send still ends.
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  press(page, "finance_send_titles");
  answer(QString::fromUtf8("Registrar títulos no ERP?"), QStringLiteral("Confirmar envio"));
  ASSERT_TRUE(waitUntil([&] { return posts("/api/gestao/sorvane/v1/financeiro/lancamentos") == 2u; }));
  // The page is deleted while the second answer is held; the send still finishes and marks the row
  // synced.
  delete page;
  testkit::waitForBackgroundIdle();
  EXPECT_TRUE(waitUntil([&] { return table("pdv_finance_outbox")[0]["status"] == "synced"; }));
}

TEST_F(FinanceActionsTest, SettlementDialogAndTheQueueRefusals) {
  link(actionScenario());
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  // A fully paid title is refused at once with a message and no dialog.
  press(page, "finance_baixa_tit_0004");
  EXPECT_EQ(page->message(), QString::fromUtf8("Título sem saldo a baixar."));

  press(page, "finance_baixa_tit_0001");
  auto* dialog = dialogOf<PdvFinanceBaixaDialog>(page);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Preparar baixa financeira"));
  EXPECT_EQ(text(dialog, "finance_baixa_title"), QString::fromUtf8("Título ERP: tit_0001"));
  EXPECT_EQ(text(dialog, "finance_baixa_balance"), QString::fromUtf8("Saldo conforme última consulta: R$ 99,90"));
  auto* accounts = dialog->findChild<QComboBox*>("finance_baixa_account");
  // The inactive account is left out of the list.
  ASSERT_EQ(accounts->count(), 2);
  EXPECT_EQ(accounts->itemText(0), QString::fromUtf8("Bradesco cobrança"));
  EXPECT_EQ(accounts->itemText(1), QString::fromUtf8("Conta financeira"));
  auto* value = dialog->findChild<QLineEdit*>("finance_baixa_value");
  // Value defaults to the title's balance and date to the test clock's day.
  EXPECT_EQ(value->text(), "99,90");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("finance_baixa_date")->text(), "2025-03-01");
  // One cent above the balance is refused, and the dialog stays open.
  value->setText("99,91");
  QTest::keyClick(value, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !dialog->working() && !dialog->error().isEmpty(); }));
  EXPECT_EQ(dialog->error(), QString::fromUtf8("Baixa não preparada: Valor acima do saldo ou inválido."));
  // A date that does not exist is refused as invalid data, and nothing is queued.
  dialog->findChild<QLineEdit*>("finance_baixa_date")->setText("2025-02-30");
  value->setText("99,90");
  press(dialog, "finance_baixa_confirm");
  ASSERT_TRUE(waitUntil([&] { return !dialog->working() && dialog->error().contains("Dados"); }));
  EXPECT_EQ(dialog->error(),
            QString::fromUtf8("Baixa não preparada: Dados de baixa financeira inválidos."));
  EXPECT_TRUE(table("pdv_finance_baixa_outbox").empty());

  dialog->findChild<QLineEdit*>("finance_baixa_date")->setText("2025-03-01");
  // Index 1 is the unnamed account, whose id is stored with the amount 99,90 as 9990 cents.
  accounts->setCurrentIndex(1);
  const size_t reads = financeReads();
  QPointer<QDialog> gone(dialog);
  press(dialog, "finance_baixa_confirm");
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  EXPECT_EQ(page->message(), QString::fromUtf8("Baixa registrada na fila offline. Use Sincronizar baixas para obter "
                                               "confirmação do ERP."));
  const auto rows = table("pdv_finance_baixa_outbox");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["erp_account_id"], "acc_caixa01");
  EXPECT_EQ(rows[0]["amount_cents"], 9990);

  // A second settlement of the same title is refused while the first is pending.
  press(page, "finance_baixa_tit_0001");
  auto* second = dialogOf<PdvFinanceBaixaDialog>(page);
  ASSERT_TRUE(second);
  press(second, "finance_baixa_confirm");
  ASSERT_TRUE(waitUntil([&] { return !second->working() && !second->error().isEmpty(); }));
  EXPECT_EQ(page->message(),
            QString::fromUtf8("Baixa não preparada: Este título já possui baixa pendente de envio."));
  QTest::keyClick(second->findChild<QPushButton*>("finance_baixa_cancel"), Qt::Key_Space);
  testkit::waitForBackgroundIdle();
  // Queuing a settlement does not reload the page.
  EXPECT_EQ(financeReads(), reads);  // a settlement does not reload the page

  // "Sincronizar baixas": the status refusal, nothing posted, the settlement still pending.
  press(page, "finance_send_baixas");
  answer(QString::fromUtf8("Aplicar baixas no ERP?"), QStringLiteral("Confirmar envio"));
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && page->message().startsWith("Baixas"); }));
  EXPECT_EQ(page->message(), QString::fromUtf8("Baixas não confirmadas: O ERP ainda não liberou a integração "
                                               "de baixas financeiras para esta empresa."));
  EXPECT_EQ(posts("/api/gestao/sorvane/v1/financeiro/baixa"), 0u);
  EXPECT_EQ(table("pdv_finance_baixa_outbox")[0]["status"], "pending");
  EXPECT_TRUE(waitUntil([&] { return financeReads() == reads + 1 && !page->busy(); }));
}

TEST_F(FinanceActionsTest, NoUsableAccountShowsNoDialog) {
  // These accounts have no "ativo" field, so none counts as active and no dialog opens.
  link(scenario());  // accounts without "ativo"
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  press(page, "finance_baixa_tit_0001");
  EXPECT_EQ(page->message(), QString::fromUtf8("Nenhuma conta financeira ativa no ERP."));
  EXPECT_FALSE(page->findChild<PdvFinanceBaixaDialog*>());
}

TEST_F(FinanceActionsTest, ReconnectAfterARefusedToken) {
  Json s = actionScenario();
  // Only the first load gets the 401, so the load after reconnecting succeeds.
  s["routes"] = Json::array({{{"path", kFinancePath}, {"call", 1}, {"status", 401},
                              {"json", {{"message", "Token expirado."}}}}});
  link(s);
  auto* page = open(PdvFinanceSection::receivable, admin, true);
  ASSERT_TRUE(page->error());
  press(page, "finance_erp_reconnect");
  auto* dialog = dialogOf<PdvErpReconnectDialog>(page);
  ASSERT_TRUE(dialog);
  const size_t reads = financeReads();
  QPointer<QDialog> cancelled(dialog);
  // Cancelling the reconnect sets no message and reads nothing.
  QTest::mouseClick(dialog->findChild<QPushButton*>("erp_reconnect_cancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return cancelled.isNull(); }));
  testkit::waitForBackgroundIdle();
  EXPECT_TRUE(page->message().isEmpty());
  EXPECT_EQ(financeReads(), reads);

  press(page, "finance_erp_reconnect");
  auto* renew = dialogOf<PdvErpReconnectDialog>(page);
  ASSERT_TRUE(renew);
  renew->findChild<QLineEdit*>("erp_reconnect_identity")->setText("gerente@loja");
  auto* password = renew->findChild<QLineEdit*>("erp_reconnect_password");
  password->setText("segredo");
  // A renewed session sets the message and reloads once, clearing the error and listing the
  // scenario's four receivables.
  QTest::keyClick(password, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(), QString::fromUtf8("Sessão do ERP renovada com sucesso."));
  ASSERT_TRUE(waitUntil([&] { return financeReads() == reads + 1 && !page->busy(); }));
  EXPECT_FALSE(page->error());
  EXPECT_EQ(text(page, "finance_count"), "Registros: 4");
}

TEST_F(FinanceActionsTest, ANewBankAccountConfirmedReloadsThePage) {
  link(actionScenario());
  auto* page = open(PdvFinanceSection::banks, admin, true);
  press(page, "new_bank_account");
  auto* form = dialogOf<PdvFinanceBankForm>(page);
  ASSERT_TRUE(form);
  // Fills the form fields by their keys through the form's _ctrl accessor.
  for (const auto& [key, value] : std::map<std::string, QString>{{"nome", "Conta nova"},
                                                                 {"banco_codigo", "237"},
                                                                 {"banco_nome", "Bradesco"},
                                                                 {"agencia", "1234"},
                                                                 {"conta", "99"},
                                                                 {"boleto_carteira", "09"},
                                                                 {"boleto_convenio", "123"}})
    form->_ctrl(key).setText(value);
  const size_t reads = financeReads();
  press(form, "bank_save");
  // Saving asks first; confirming posts once to the accounts path and reloads the page once.
  answer(QString::fromUtf8("Cadastrar conta no ERP?"), QStringLiteral("Salvar no ERP"));
  ASSERT_TRUE(waitUntil([&] { return !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(), QString::fromUtf8("Conta confirmada no ERP; confira e homologue a carteira CNAB."));
  EXPECT_TRUE(waitUntil([&] { return financeReads() == reads + 1 && !page->busy(); }));
  EXPECT_EQ(posts("/api/gestao/sorvane/v1/financeiro/contas"), 1u);
}

}  // namespace
}  // namespace velmora
