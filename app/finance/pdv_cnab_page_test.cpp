// The CNAB page against the fake ERP's CNAB store, driven from the keyboard: the start
// section, the remittance from ticking slips to the saved file, the failure dialog, the
// refused settlement, the registration notice and the slip's PDF and WhatsApp checks.
#include "app/finance/pdv_cnab_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "app/erp/whatsapp_testing.h"
#include "app/finance/cnab_testing.h"
#include "app/finance/pdv_cnab_list_model.h"
#include "app/ui/file_dialogs_testing.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/operator_store.h"
#include "contract/text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using cnab_testing::cnabPosts;
using cnab_testing::cnabScenario;
using cnab_testing::cnabStore;
using testkit::waitUntil;

// The fixture adds three things to the WhatsApp screen fixture: fixed file dialogs, a second
// operator without admin rights, and a temporary folder for saved files.
class CnabPageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // The base SetUp runs first. Then the file dialogs are replaced by ones that answer without a
  // person: `files->saveTo` is the path a save dialog returns, and the dialog records the type
  // name and suggested name it was asked for.
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    auto dialogs = std::make_unique<ui::PdvFixedFileDialogs>();
    files = dialogs.get();
    // Ownership moves into `fileDialogs`. `files` stays a non-owning pointer, valid while
    // `fileDialogs` holds the object.
    fileDialogs = std::move(dialogs);
    OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
    // value() throws if authentication fails, so a broken operator setup fails SetUp itself. The
    // id is kept for the refused-settlement test.
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }

  // The page is parented to `screen`, so it is deleted with it. The helper waits until the load
  // started by the constructor is over, so each test begins on a settled snapshot. EXPECT is used
  // rather than ASSERT because the helper returns a value.
  PdvCnabPage* open(const std::string& actor, std::set<std::string> slips = {},
                    std::optional<std::string> wallet = std::nullopt) {
    auto* page = new PdvCnabPage(services, actor, std::move(slips), std::move(wallet), screen.get());
    page->resize(1024, 700);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
    return page;
  }
  static QPushButton* button(QWidget* in, const char* name) { return in->findChild<QPushButton*>(name); }
  // Only visible buttons match, so a hidden button with the same text elsewhere in the tree is
  // skipped.
  static QPushButton* buttonWithText(QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }
  // Polls until a dialog with this exact title opens. On timeout the result stays nullptr, which
  // the callers check with ASSERT_TRUE.
  QDialog* dialogTitled(const QString& title) {
    QDialog* found = nullptr;
    waitUntil([&] { return (found = shell_testing::openDialog(screen.get(), title)) != nullptr; });
    return found;
  }
  // Ticks the slips' rows `rows` with Space, from the list.
  static void tick(PdvCnabPage* page, std::initializer_list<int> rows) {
    // Rows are rows of the current section's list. Each one is made current in column 0 and then
    // toggled with Space, the same way an operator ticks a slip.
    auto* table = page->findChild<QTableView*>("cnab_list");
    table->setFocus();
    for (int row : rows) {
      table->setCurrentIndex(table->model()->index(row, 0));
      QTest::keyClick(table, Qt::Key_Space);
    }
  }
  ui::PdvFixedFileDialogs* files = nullptr;
  std::string cashier;
  testkit::TempDir folder;
};

// startFake without link leaves the till unlinked: the page stays on Titulos with the empty label
// and the linking message. Initial slips alone switch the start section to Boletos but select
// nothing.
TEST_F(CnabPageTest, StartSectionAndAnUnlinkedTill) {
  startFake(cnabScenario());
  auto* page = open(admin);
  EXPECT_EQ(page->section(), PdvCnabPage::Section::Titulos);
  EXPECT_EQ(page->messageLine(), "Vincule o PDV ao ERP para consultar o Financeiro.");
  EXPECT_TRUE(page->findChild<QLabel*>("cnab_empty")->isVisible());
  auto* withSlips = open(admin, {"b1"});
  EXPECT_EQ(withSlips->section(), PdvCnabPage::Section::Boletos);
  EXPECT_TRUE(withSlips->selection().empty());  // no initial wallet: nothing preselected
}

// Preselected b1 plus ticked row 1 (b2) make two slips, and the remit button counts them.
TEST_F(CnabPageTest, RemittanceFromTheKeyboardSavesPostsAndEmptiesTheSelection) {
  link(cnabScenario());
  auto* page = open(admin, {"b1", "b3"}, "wal_bradesco");
  EXPECT_EQ(page->selection(), std::set<std::string>{"b1"});  // b3 is registered
  EXPECT_EQ(button(page, "cnab_section_titulos")->text(), "A receber (1)");
  tick(page, {1});
  EXPECT_EQ(page->selection(), (std::set<std::string>{"b1", "b2"}));
  auto* remit = button(page, "cnab_remit");
  EXPECT_EQ(remit->text(), "Gerar remessa (2)");
  // The fixed dialog returns this path when the page asks where to save the remittance.
  files->saveTo = folder / "remessa.REM";
  remit->setFocus();
  QTest::keyClick(remit, Qt::Key_Return);  // the initial wallet: no wallet question
  ASSERT_TRUE(waitUntil([&] { return page->selection().empty() && !page->busy(); }));
  // The file dialog was asked for a "Remessa CNAB 400" file, suggested with a CB prefix and a .REM
  // suffix.
  EXPECT_EQ(files->lastTypeName, "Remessa CNAB 400");
  EXPECT_TRUE(files->lastSuggestedName.startsWith("CB") && files->lastSuggestedName.endsWith(".REM"));
  const auto posts = cnabPosts(*fake, "remessa");
  ASSERT_EQ(posts.size(), 1u);
  // The saved bytes must equal the posted `conteudo` after Latin-1 encoding: the file on disk
  // carries the ERP's text in that encoding.
  EXPECT_EQ(contract::text::encodeLatin1(posts[0]["conteudo"].get<std::string>()),
            testkit::readFile(folder / "remessa.REM"));
  // No ".PENDENTE" companion of the saved file is left once the post has succeeded.
  EXPECT_FALSE(fs::exists(folder / "remessa.REM.PENDENTE"));
  EXPECT_EQ(posts[0]["sequencial"], 8);
  // The Remessas count changes only after the snapshot is read again, so it is awaited rather than
  // checked at once.
  EXPECT_TRUE(waitUntil([&] { return button(page, "cnab_section_remessas")->text() == "Remessas (4)"; }));
}

// The store is set to fail every "remessa" post with HTTP 500. It also gains a BB wallet whose
// bank or layout does not match its financial account (acc_profile). Without an initial wallet,
// remitting asks for a wallet first.
TEST_F(CnabPageTest, AFailedRemittanceShowsTheDialogAndKeepsTheSelection) {
  Json store = cnabStore();
  store["faults"] = Json{{"remessa", {{"status", 500}, {"message", "Banco fora do ar."}}}};
  store["integrations"].push_back({{"id", "wal_bloqueada"}, {"nome", "BB 400"}, {"banco_codigo", "001"},
                                   {"layout_cnab", "400"}, {"homologado", true}, {"conta_financeira", "acc_profile"}});
  link(cnabScenario(store));
  auto* page = open(admin);
  page->showSection(PdvCnabPage::Section::Boletos);
  tick(page, {0, 1});
  files->saveTo = folder / "remessa.REM";
  button(page, "cnab_remit")->click();
  QDialog* wallets = dialogTitled("Carteira da remessa");
  ASSERT_TRUE(wallets);
  EXPECT_EQ(button(wallets, "wallet_option_wal_profile")->text(),
            QString::fromUtf8("Banco do Brasil — banco 001 / CNAB 240 (QA)"));
  // The mismatched wallet is shown only as a label with its reason, never as a choosable button.
  EXPECT_FALSE(button(wallets, "wallet_option_wal_bloqueada"));  // cannot be chosen
  EXPECT_EQ(wallets->findChild<QLabel*>("wallet_blocked_wal_bloqueada")->text(),
            QString::fromUtf8("BB 400 — banco 001 / CNAB 400 (homologado) — BLOQUEADA: Banco ou layout CNAB da carteira "
                              "diverge da conta bancária."));
  auto* bradesco = button(wallets, "wallet_option_wal_bradesco");
  ASSERT_TRUE(bradesco && bradesco->isEnabled());
  QTest::keyClick(bradesco, Qt::Key_Space);
  QDialog* failure = dialogTitled(QString::fromUtf8("Operação bancária não concluída"));
  ASSERT_TRUE(failure);
  const QString text = failure->findChild<QLabel*>("cnab_failure_text")->text();
  // The dialog titled "não concluída" quotes the ERP error and ends with the advice to check the
  // ERP before repeating, because the request had already left.
  EXPECT_TRUE(text.contains("ERP HTTP 500: Banco fora do ar.")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QString::fromUtf8("Confira no ERP antes de repetir. Não envie remessa ou aplique baixa "
                                              "duplicada.")))
      << text.toStdString();
  // The page stays busy while the failure dialog is open, so no second action can start on top of
  // it.
  EXPECT_TRUE(page->busy());  // until the dialog closes
  QTest::keyClick(button(failure, "cnab_failure_close"), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
  // Both ticked slips stay selected after the failure, and the folder stays empty: no remittance
  // file is written when the post fails.
  EXPECT_EQ(page->selection().size(), 2u);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// One validated, not yet settled return event of 10.25. The settle button is enabled for the
// cashier; the refusal comes only after confirming.
TEST_F(CnabPageTest, ACashierIsRefusedTheSettlementBeforeAnyRequest) {
  Json store = cnabStore();
  store["retornos"] = Json::array({{{"id", "ret_1"}, {"codigo_ocorrencia", "06"}, {"valor_pago", 10.25},
                                    {"liquidacao_validada", true}, {"baixa_aplicada", false}}});
  link(cnabScenario(store));
  auto* page = open(cashier);
  page->showSection(PdvCnabPage::Section::Retornos);
  auto* settle = button(page, "cnab_settle");
  ASSERT_TRUE(settle->isEnabled());
  settle->click();
  QDialog* confirm = dialogTitled("Aplicar baixa financeira do retorno CNAB?");
  ASSERT_TRUE(confirm);
  // The confirmation shows the paid value in Brazilian format: 10.25 becomes "R$ 10,25".
  EXPECT_TRUE(confirm->findChild<QLabel*>("pdvDialogText")->text().contains("Valor liquidado: R$ 10,25"));
  buttonWithText(confirm, "Confirmar baixa")->click();
  // Refused before anything was asked of the ERP: said as certain, no ERP check asked for.
  QDialog* failure = dialogTitled(QString::fromUtf8("Operação bancária não realizada"));
  ASSERT_TRUE(failure);
  // The "não realizada" title and "Nada foi enviado ao ERP." mark a refusal before any request,
  // unlike the "não concluída" dialog. The fake records no "baixar" post.
  EXPECT_EQ(failure->findChild<QLabel*>("cnab_failure_text")->text(),
            QString::fromUtf8("Acesso negado: Alterar configurações fiscais e gerais.\nNada foi enviado ao ERP."));
  EXPECT_TRUE(cnabPosts(*fake, "baixar").empty());
}

// The fake changes b1 to registrado behind the page's back. A refresh shows the registration
// notice. Answering "Depois" and loading again must not show it a second time.
TEST_F(CnabPageTest, RegistrationNoticeOnceAndTheChangedSlipRefused) {
  link(cnabScenario());
  auto* page = open(admin);
  fake->control(Json{{"boleto", "b1"}, {"set", {{"status", "registrado"}}}});
  QTest::keyClick(page->findChild<QToolButton*>("cnab_refresh"), Qt::Key_Space);
  QDialog* notice = dialogTitled("Boleto registrado no banco");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->findChild<QLabel*>("pdvDialogText")->text().contains("O boleto 123 passou a constar"));
  buttonWithText(notice, "Depois")->click();
  ASSERT_TRUE(waitUntil([&] { return !notice->isVisible(); }));
  page->load();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  // Checked once, right after the second load is over, without waiting.
  EXPECT_FALSE(shell_testing::openDialog(screen.get(), "Boleto registrado no banco"));

  // The registered b3 changed its value in the ERP: the send is refused.
  fake->control(Json{{"boleto", "b3"}, {"set", {{"valor", 31}}}});
  page->showSection(PdvCnabPage::Section::Boletos);
  auto* table = page->findChild<QTableView*>("cnab_list");
  // Row 2 of the Boletos list is made current; column 1 shows that any cell of the row selects the
  // slip.
  table->setCurrentIndex(table->model()->index(2, 1));
  auto* whatsapp = button(page, "cnab_whatsapp");
  ASSERT_TRUE(whatsapp->isEnabled());
  whatsapp->click();
  EXPECT_TRUE(waitUntil([&] {
    QLabel* bar = ui::pdvSnackBar(page);
    return bar && bar->text() == QString::fromUtf8("Boleto alterado no ERP. Atualize antes de enviar.");
  }));
}

// Saving the PDF of a draft slip writes a preview: the suggested name carries PREVIA_NAO_PAGAR,
// the file begins with the PDF signature "%PDF-", and the snack bar says a preview was saved.
TEST_F(CnabPageTest, ADraftSlipSavesAsAPreview) {
  link(cnabScenario());
  auto* page = open(admin);
  page->showSection(PdvCnabPage::Section::Boletos);
  files->saveTo = folder / "boleto.pdf";
  button(page, "cnab_save_pdf")->click();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "boleto.pdf"); }));
  EXPECT_EQ(files->lastSuggestedName, "boleto_123_PREVIA_NAO_PAGAR.pdf");
  EXPECT_EQ(testkit::readFile(folder / "boleto.pdf").substr(0, 5), "%PDF-");
  EXPECT_TRUE(waitUntil([&] {
    QLabel* bar = ui::pdvSnackBar(page);
    return bar && bar->text().startsWith("Previa salva.");
  }));
}

}  // namespace
}  // namespace velmora
