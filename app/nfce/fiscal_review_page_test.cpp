/*
 * Drives FiscalReviewPage against a seeded store and checks its list, dialogs and database
 * effects. The fixture wires recording fakes for the batch controls and printing, opens the page
 * and waits for its first load. Each test then calls the page's public actions or clicks its
 * widgets. The ten seeded sales sit in different queue states, and each queue id is "q-" plus the
 * sale id. After an action that opens a dialog, a test uses messageText() to read and close the
 * result message and settle() to wait out the page's busy state. The last test checks the card's
 * check line on its own, with no page.
 */
#include "app/nfce/fiscal_review_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/common/app_error.h"
#include "app/nfce/fiscal_review_details.h"
#include "app/nfce/fiscal_review_model.h"
#include "app/nfce/fiscal_review_testing.h"
#include "app/nfce/pdv_batch_status.h"
#include "app/ui/pdv_feedback.h"
#include "app/shell/shell_testing.h"
#include "app/store/local_store.h"
#include "app/store/operator_store.h"
#include "testkit/ui_testing.h"

namespace velmora {
namespace {

using fiscal_review::CardAction;
using shell_testing::openDialog;
using testkit::buttonByText;
using testkit::waitUntil;

// Each test gets a company, an admin, a cashier "caio" with the "caixa" role, an open till and ten
// seeded sales whose ids come back in sale order, so ids[0] is sale #1.
class ReviewPageTest : public shell_testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    // The admin logs in with the seeded credentials and then creates the cashier, so both ids are
    // real operator ids that the services check permissions against.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    till.open(store().database(), admin);
    ids = till.seedTen(store().database());
  }
  void TearDown() override {
    // The page holds a reference to the shell's AppServices and subscribes to its batch status, so
    // it is destroyed before the base teardown frees them.
    page.reset();
    ShellTest::TearDown();
  }
  FiscalReviewPage& open(const std::string& op, bool manage, bool emit) {
    FiscalReviewBatchControls batch;
    // The fake records the caller before it throws, so a refused start is counted too; the batch
    // test expects the admin's id twice.
    batch.start = [this](const std::string& id) {
      startedBy.push_back(id);
      if (!refusal.empty()) throw AppError(AppError::Kind::State, refusal);
    };
    batch.stopAfterCurrent = [this] { ++stops; };
    FiscalReviewPrinting printing;
    printing.nfce = [this](const std::string& sale) { printed.push_back("nfce:" + sale); };
    printing.receipt = [this](const std::string& sale) { printed.push_back("receipt:" + sale); };
    // Every open() replaces the previous page, so a test can reopen with other permissions after
    // page.reset().
    page = std::make_unique<FiscalReviewPage>(services, op, manage, emit, batch, printing);
    page->resize(1200, 800);
    page->show();
    // The store is read off the UI thread, so the page is only usable after at least one load has
    // finished and the busy indicator is gone.
    EXPECT_TRUE(waitUntil([&] { return page->loads() > 0 && !page->busy(); }));
    return *page;
  }
  // The fixture's naming convention for fiscal queue rows: "q-" followed by the sale id.
  std::string queueId(int i) { return "q-" + ids[i]; }
  std::vector<std::string> visibleStates() {
    std::vector<std::string> out;
    for (const auto* r : page->visibleRows()) out.push_back(r->state);
    return out;
  }
  // Only visible labels count, so text in a hidden panel (the batch panel before any run) is not
  // found.
  QLabel* labelWith(const QString& prefix) {
    for (QLabel* l : page->findChildren<QLabel*>())
      if (l->isVisible() && l->text().startsWith(prefix)) return l;
    return nullptr;
  }
  // The text of the open "Situação fiscal" message, waiting for it.
  QString messageText() {
    // Returns empty if the message never appears. It closes the message with "Entendi" so a later
    // lookup cannot find this stale dialog.
    QDialog* d = nullptr;
    waitUntil([&] { return (d = openDialog(page.get(), QStringLiteral("Situação fiscal"))) != nullptr; });
    if (!d) return {};
    const QString text = d->findChild<QLabel*>("pdvDialogText")->text();
    buttonByText(d, QStringLiteral("Entendi"))->click();
    return text;
  }
  // An action's reload can begin just after the first wait sees the page idle; the short pause and
  // second wait cover that reload too.
  void settle() {
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
    QTest::qWait(20);
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
  }

  std::string admin, cashier;
  fiscal_review_testing::ReviewTill till;
  std::vector<std::string> ids;
  std::unique_ptr<FiscalReviewPage> page;
  std::vector<std::string> startedBy, printed;
  std::string refusal;
  int stops = 0;
};

// By default the list shows seven of the ten rows. Authorised/cancelled rows and rows taken out of
// the queue stay out, but the counters still count all ten.
TEST_F(ReviewPageTest, CountsEveryRowAndShowsFinalRowsOnlyWhenAsked) {
  open(admin, true, true);
  EXPECT_TRUE(labelWith("Total: 10"));
  EXPECT_TRUE(labelWith("Dados pendentes: 1"));
  EXPECT_TRUE(labelWith(QStringLiteral("Conferidos, sem emissão: 1")));
  // The newest sale comes first: sale #10 (contingencia_pendente) leads and sale #1
  // (aguardando_preparacao) ends the list.
  EXPECT_EQ(visibleStates(),
            (std::vector<std::string>{"contingencia_pendente", "rejeitada", "pendente_consulta", "assinada_sem_envio",
                                      "aguardando_motor_fiscal", "pendente_dados", "aguardando_preparacao"}));
  EXPECT_EQ(page->list()->model()->rowCount(), 7);
  // Including final rows adds two rows, giving 9. The archived view then lists only the hidden
  // request, in state retirada_fila.
  buttonByText(page.get(), QStringLiteral("Incluir autorizados/cancelados"))->click();
  EXPECT_EQ(visibleStates().size(), 9u);
  buttonByText(page.get(), QStringLiteral("Visualizar arquivados"))->click();
  EXPECT_EQ(visibleStates(), std::vector<std::string>{"retirada_fila"});

  // Labels and card actions by state.
  EXPECT_EQ(fiscal_review::stateLabel("aguardando_motor_fiscal"), QStringLiteral("Conferido — sem emissão"));
  // A state without a label falls back to its key with underscores turned into spaces.
  EXPECT_EQ(fiscal_review::stateLabel("estado_novo"), QStringLiteral("estado novo"));
  auto actions = [&](int i) {
    std::vector<CardAction> out;
    // rows() also holds the newest sale first, so rows()[9 - i] is the row of ids[i] and rows()[9]
    // is sale #1.
    for (const auto& b : fiscal_review::cardButtons(page->rows()[9 - i], true, true)) out.push_back(b.action);
    return out;
  };
  // Sale #7 is authorised and gets no issue button. Sale #5, awaiting consultation, offers the
  // cStat 217 closing and an issue button labelled "Consultar".
  EXPECT_EQ(actions(6), (std::vector<CardAction>{CardAction::Print, CardAction::TakeOut, CardAction::None}));
  EXPECT_EQ(actions(4),
            (std::vector<CardAction>{CardAction::Print, CardAction::TakeOut, CardAction::Close217, CardAction::Issue}));
  EXPECT_EQ(actions(8),
            (std::vector<CardAction>{CardAction::Print, CardAction::TakeOut, CardAction::Restore, CardAction::None}));
  EXPECT_EQ(fiscal_review::issueLabel(page->rows()[9 - 4], true, false), QStringLiteral("Consultar"));
  EXPECT_EQ(fiscal_review::issueLabel(page->rows()[9 - 0], true, false), QStringLiteral("Emitir NFC-e"));
  EXPECT_EQ(fiscal_review::cardTitle(page->rows()[9]), QStringLiteral("Venda #1 · R$ 17,50"));

  // Printing: the DANFE for an authorised request, the receipt for any other.
  page->cardAction(queueId(6), CardAction::Print);
  page->cardAction(queueId(9), CardAction::Print);
  EXPECT_EQ(printed, (std::vector<std::string>{"nfce:" + ids[6], "receipt:" + ids[9]}));
}

// A cashier opened without fiscal.retry: no row is selectable, and no card offers queue
// management.
TEST_F(ReviewPageTest, AnOperatorWithoutRetrySelectsNothingAndSearchMatchesNumbersAndStateWords) {
  open(cashier, false, true);
  for (const auto& r : page->rows()) {
    EXPECT_FALSE(page->selectable(r));
    for (const auto& b : fiscal_review::cardButtons(r, false, true))
      EXPECT_TRUE(b.action != CardAction::TakeOut && b.action != CardAction::ShowAgain &&
                  b.action != CardAction::Restore && b.action != CardAction::Close217);
  }
  // Neither selection path adds anything without the permission, and the select-all box and both
  // bulk buttons stay disabled.
  page->setAllVisibleSelected(true);
  page->setSelected(queueId(0), true);
  EXPECT_TRUE(page->selection().empty());
  EXPECT_FALSE(page->findChild<QCheckBox*>()->isEnabled());
  EXPECT_FALSE(buttonByText(page.get(), QStringLiteral("Não emitir NFC-e"))->isEnabled());
  EXPECT_FALSE(buttonByText(page.get(), QStringLiteral("Retirar da fila"))->isEnabled());

  // "pendente" matches the three state keys that contain it.
  page->setSearch(QStringLiteral("pendente"));
  EXPECT_EQ(visibleStates(),
            (std::vector<std::string>{"contingencia_pendente", "pendente_consulta", "pendente_dados"}));
  // The counter's wording finds no row, and the list shows its empty-filter message.
  page->setSearch(QStringLiteral("Dados pendentes"));
  EXPECT_TRUE(visibleStates().empty());
  EXPECT_TRUE(labelWith(QStringLiteral("Nenhuma venda com solicitação fiscal neste filtro.")));
  // The surrounding spaces don't block the match, and "10" finds only sale #10.
  page->setSearch(QStringLiteral(" 10 "));
  EXPECT_EQ(visibleStates(), std::vector<std::string>{"contingencia_pendente"});
  page->setSearch({});
  // The "conferidos" chip keeps only rows checked but not yet issued (aguardando_motor_fiscal).
  page->setFilter("conferidos");
  EXPECT_EQ(visibleStates(), std::vector<std::string>{"aguardando_motor_fiscal"});

  // Without fiscal.emit: no background transmission and the plain arrow.
  page.reset();
  open(cashier, false, false);
  EXPECT_FALSE(buttonByText(page.get(), QStringLiteral("Transmitir todos em segundo plano"))->isVisible());
  EXPECT_EQ(fiscal_review::cardButtons(page->rows()[9], false, false).back().action, CardAction::None);
}

// Taking a request out only hides it: the state is kept, and an audit row records the hiding.
TEST_F(ReviewPageTest, TakingAnUnnumberedAndASignedRequestOutHidesBothWithTheWarning) {
  open(admin, true, true);
  // Sale #1 is unnumbered and sale #4 is signed but unsent. A signed request in the selection
  // disables "Não emitir NFC-e", while take-out stays enabled.
  page->setSelected(queueId(0), true);
  page->setSelected(queueId(3), true);
  EXPECT_FALSE(buttonByText(page.get(), QStringLiteral("Não emitir NFC-e"))->isEnabled());
  EXPECT_TRUE(buttonByText(page.get(), QStringLiteral("Retirar da fila"))->isEnabled());
  EXPECT_TRUE(labelWith(QStringLiteral("2 selecionado(s)")));

  buttonByText(page.get(), QStringLiteral("Retirar da fila"))->click();
  QDialog* dialog = openDialog(page.get(), QStringLiteral("Retirar 2 documento(s) da fila?"));
  ASSERT_TRUE(dialog);
  // Only the signed request counts as protected, so the warning says 1 of the 2.
  EXPECT_EQ(dialog->findChild<QLabel*>("fiscalTakeOutWarning")->text(),
            QStringLiteral("1 documento(s) já possuem numeração, assinatura, rejeição ou tentativa de envio. Envios em "
                           "andamento ainda podem concluir na SEFAZ. A retirada não cancela a NFC-e nem elimina "
                           "eventual obrigação de transmissão ou regularização junto à SEFAZ."));
  // The reason comes prefilled, so confirming without typing is accepted.
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("fiscalTakeOutReason")->toPlainText(),
            QStringLiteral("OPERADOR DESISTIU DA TRANSMISSÃO DA NFC-E"));
  buttonByText(dialog, QStringLiteral("Confirmar retirada da fila"))->click();
  EXPECT_TRUE(messageText().startsWith(QStringLiteral("2 documento(s) retirado(s) da fila operacional.")));
  settle();

  auto& db = store().database();
  // Both rows keep their states with queue_hidden set, and there are two audit rows in state
  // ocultado_fila_operacional.
  EXPECT_EQ(
      db.query("SELECT state, queue_hidden FROM fiscal_queue WHERE id IN (?, ?) ORDER BY id", {queueId(0), queueId(3)}),
      (std::vector<Json>{{{"state", "aguardando_preparacao"}, {"queue_hidden", 1}},
                         {{"state", "assinada_sem_envio"}, {"queue_hidden", 1}}}));
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM fiscal_audit WHERE state='ocultado_fila_operacional'"), 2);
  EXPECT_TRUE(page->selection().empty());
  // The selection is cleared, and 7 − 2 = 5 rows stay visible.
  EXPECT_EQ(visibleStates().size(), 5u);

  // A hidden request is shown again from the archived view.
  page->setArchivedView(true);
  // The archived view now lists the seeded hidden request plus the two just hidden: 3.
  EXPECT_EQ(visibleStates().size(), 3u);
  page->cardAction(queueId(0), CardAction::ShowAgain);
  EXPECT_EQ(messageText(), QStringLiteral("Cupom reexibido SEM transmissao automatica."));
  settle();
  EXPECT_EQ(db.queryValue("SELECT queue_hidden FROM fiscal_queue WHERE id=?", {queueId(0)}), 0);
}

// A card's take-out replaces the selection with that row alone, even when the dialog is dismissed.
TEST_F(ReviewPageTest, TheCardsTakeOutLeftWithVoltarKeepsThatRowAloneAndNonIssueArchivesDrafts) {
  open(admin, true, true);
  page->setSelected(queueId(1), true);
  // Sale #2 was selected first, yet after "Voltar" only sale #1 remains.
  page->cardAction(queueId(0), CardAction::TakeOut);
  QDialog* dialog = openDialog(page.get(), QStringLiteral("Retirar 1 documento(s) da fila?"));
  ASSERT_TRUE(dialog);
  // Sale #1 is unnumbered, so the dialog shows no protected-document warning.
  EXPECT_FALSE(dialog->findChild<QLabel*>("fiscalTakeOutWarning"));
  buttonByText(dialog, QStringLiteral("Voltar"))->click();
  settle();
  EXPECT_EQ(page->selection(), std::set<std::string>{queueId(0)});

  page->setSelected(queueId(1), true);
  ASSERT_TRUE(buttonByText(page.get(), QStringLiteral("Não emitir NFC-e"))->isEnabled());
  // Both selected sales are unnumbered, so "Não emitir NFC-e" applies. With a reason, both rows
  // end in dispensada_recibo.
  page->issueNoNfce();
  dialog = openDialog(page.get(), QStringLiteral("Não emitir NFC-e — 2 venda(s)"));
  ASSERT_TRUE(dialog);
  testkit::typeInto(dialog->findChild<QLineEdit*>("fiscalNoNfceReason"), QStringLiteral("Cliente dispensou cupom"));
  buttonByText(dialog, QStringLiteral("Confirmar"))->click();
  EXPECT_EQ(messageText(), QStringLiteral("2 venda(s) processada(s) com auditoria. Os cupons numerados, assinados ou "
                                          "transmitidos não foram alterados."));
  settle();
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM fiscal_queue WHERE state='dispensada_recibo'"), 2);
}

// Details show only the 15 newest audit rows, and an item correction on a signed request is
// refused without writing.
TEST_F(ReviewPageTest, DetailsListTheNewestFifteenAuditRowsAndANumberedItemIsNotCorrected) {
  auto& db = store().database();
  // Timestamps go from 10:00:00 to 10:04:59, one second apart, so a larger i is newer: the details
  // list estado_299 down to estado_285.
  for (int i = 0; i < 300; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2026-03-11T10:%02d:%02d.000Z", i / 60, i % 60);
    db.run("INSERT INTO fiscal_audit(id, queue_id, state, detail, created_at) VALUES (?, ?, ?, 'conferência', ?)",
           {"a" + std::to_string(i), queueId(3), "estado_" + std::to_string(i), at});
  }
  open(admin, true, true);
  page->openDetails(queueId(3));
  QDialog* details = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (details = openDialog(page.get(), QStringLiteral("Venda #4 · diagnóstico fiscal"))); }));
  std::vector<QString> states;
  for (QLabel* l : details->findChildren<QLabel*>("fiscalAuditState")) states.push_back(l->text());
  ASSERT_EQ(states.size(), 15u);
  EXPECT_EQ(states.front(), "estado_299");
  EXPECT_EQ(states.back(), "estado_285");
  EXPECT_TRUE(buttonByText(details, QStringLiteral("Emitir NFC-e")));

  // Snapshot of items and queue, compared after the refused correction to prove nothing was
  // written.
  const std::string before = Json(db.query("SELECT * FROM sale_items ORDER BY id")).dump() +
                             Json(db.query("SELECT * FROM fiscal_queue ORDER BY id")).dump();
  details->findChild<QPushButton*>("fiscalItemEdit")->click();
  FiscalItemCorrectionDialog* correction = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    correction = dynamic_cast<FiscalItemCorrectionDialog*>(page->findChild<QDialog*>("fiscalItemCorrection"));
    return correction != nullptr;
  }));
  EXPECT_EQ(correction->fields()[0]->text(), QStringLiteral("Arroz 5kg"));
  testkit::typeInto(correction->fields()[1], QStringLiteral("1006.30.21"));
  buttonByText(correction, QStringLiteral("Salvar revisão"))->click();
  // Sale #4 is signed, so the service refuses the revision and its message is shown after the
  // "Revisão recusada: " prefix.
  EXPECT_EQ(messageText(), QStringLiteral("Revisão recusada: Documento já numerado, assinado ou tentado: revisão "
                                          "bloqueada para evitar duplicidade fiscal."));
  settle();
  EXPECT_EQ(Json(db.query("SELECT * FROM sale_items ORDER BY id")).dump() +
                Json(db.query("SELECT * FROM fiscal_queue ORDER BY id")).dump(),
            before);

  // An authorised request offers only "Fechar"; a cashier gets no edit button.
  page.reset();
  // The cashier has no fiscal.retry, so no edit button. Authorised sale #7 needs the final rows
  // included before its details can be opened.
  open(cashier, false, true);
  page->setIncludeFinal(true);
  page->openDetails(queueId(6));
  ASSERT_TRUE(
      waitUntil([&] { return (details = openDialog(page.get(), QStringLiteral("Venda #7 · diagnóstico fiscal"))); }));
  EXPECT_FALSE(details->findChild<QPushButton*>("fiscalItemEdit"));
  EXPECT_FALSE(buttonByText(details, QStringLiteral("Emitir NFC-e")));
  EXPECT_FALSE(buttonByText(details, QStringLiteral("Consultar NFC-e")));
  EXPECT_TRUE(buttonByText(details, QStringLiteral("Fechar")));
}

// The panel and buttons follow the states published on AppServices::batchStatus(), not the calls
// made to the fakes.
TEST_F(ReviewPageTest, TheBatchControlsFollowTheControllersState) {
  open(admin, true, true);
  auto* start = buttonByText(page.get(), QStringLiteral("Transmitir todos em segundo plano"));
  ASSERT_TRUE(start && start->isVisible());
  EXPECT_FALSE(labelWith(QStringLiteral("Lote:")));

  // The fake start throws with this text, and the page shows it after "Falha ao iniciar
  // transmissão: ".
  refusal = "Lote fiscal ja em andamento.";
  start->click();
  QDialog* ask = openDialog(page.get(), QStringLiteral("Transmitir todos os cupons pendentes?"));
  ASSERT_TRUE(ask);
  buttonByText(ask, QStringLiteral("Iniciar transmissão"))->click();
  EXPECT_EQ(messageText(), QStringLiteral("Falha ao iniciar transmissão: Lote fiscal ja em andamento."));
  refusal.clear();
  start->click();
  buttonByText(openDialog(page.get(), QStringLiteral("Transmitir todos os cupons pendentes?")),
               QStringLiteral("Iniciar transmissão"))
      ->click();
  EXPECT_EQ(startedBy, (std::vector<std::string>{admin, admin}));
  // A start that does not throw only shows a snack bar; the panel waits for a published state.
  EXPECT_EQ(ui::pdvSnackBar(page.get())->text(),
            QStringLiteral("Transmissão fiscal iniciada em segundo plano. Pode continuar vendendo."));

  // Each field left unset keeps its default, so errors show as 0 in the panel text.
  PdvBackgroundBatchState running;
  running.running = true;
  running.processed = 3;
  running.total = 7;
  running.authorized = 2;
  running.inconclusive = 1;
  running.message = "Transmitindo venda #4";
  services.batchStatus().publish(running);
  ASSERT_TRUE(waitUntil([&] { return labelWith(QStringLiteral("Lote: 3/7")) != nullptr; }));
  EXPECT_EQ(labelWith(QStringLiteral("Lote: 3/7"))->text(),
            QStringLiteral("Lote: 3/7 | autorizados: 2 | consultados: 1 | erros: 0\nTransmitindo venda #4"));
  // While a run is active the start button is hidden and the stop button calls stopAfterCurrent.
  EXPECT_FALSE(start->isVisible());
  buttonByText(page.get(), QStringLiteral("Parar após este cupom"))->click();
  EXPECT_EQ(stops, 1);

  // After the run ends, start reappears and the panel keeps the last figures.
  running.running = false;
  running.message = "Lote encerrado.";
  services.batchStatus().publish(running);
  ASSERT_TRUE(waitUntil([&] { return start->isVisible(); }));
  EXPECT_TRUE(labelWith(QStringLiteral("Lote: 3/7")));  // the last run's figures stay
}

// Refused inputs reach the services, whose message is shown after the page's prefix. The queue is
// left byte-for-byte unchanged.
TEST_F(ReviewPageTest, AnEmptyTakeOutReasonOrAShortClosingReasonIsRefusedAndNothingChanges) {
  open(admin, true, true);
  const std::string before = Json(store().database().query("SELECT * FROM fiscal_queue ORDER BY id")).dump();
  page->cardAction(queueId(3), CardAction::TakeOut);
  QDialog* dialog = openDialog(page.get(), QStringLiteral("Retirar 1 documento(s) da fila?"));
  ASSERT_TRUE(dialog);
  // An empty reason is refused for needing at least 8 characters.
  dialog->findChild<QPlainTextEdit*>("fiscalTakeOutReason")->clear();
  buttonByText(dialog, QStringLiteral("Confirmar retirada da fila"))->click();
  EXPECT_EQ(messageText(), QStringLiteral("Não foi possível retirar da fila: Motivo obrigatorio com 8 caracteres."));
  settle();
  // After the failure, the selection still holds the row the card's take-out chose.
  EXPECT_EQ(page->selection(), std::set<std::string>{queueId(3)});

  // The closing after cStat 217, offered on a request awaiting consultation.
  page->cardAction(queueId(4), CardAction::Close217);
  dialog = openDialog(page.get(), QStringLiteral("Encerrar documento não recebido pela SEFAZ"));
  ASSERT_TRUE(dialog);
  // "curto" has 5 characters, below the 15 required, so it is refused even with the confirmation
  // ticked.
  testkit::typeInto(dialog->findChild<QLineEdit*>("fiscalCloseReason"), QStringLiteral("curto"));
  dialog->findChild<QCheckBox*>("fiscalCloseConfirm")->setChecked(true);
  buttonByText(dialog, QStringLiteral("Consultar e encerrar"))->click();
  EXPECT_EQ(messageText(), QStringLiteral("Não foi possível encerrar: Informe o motivo (mínimo 15 caracteres)."));
  settle();
  EXPECT_EQ(Json(store().database().query("SELECT * FROM fiscal_queue ORDER BY id")).dump(), before);
}

// A refused emission is shown with the "Emissão NFC-e: " prefix, and the page reloads afterwards.
TEST_F(ReviewPageTest, ARefusedEmissionShowsItsPrefixAndReloads) {
  // A hidden request: the emission refuses it before any engine run.
  store().database().run("UPDATE fiscal_queue SET queue_hidden=1 WHERE id=?", {queueId(0)});
  store().database().run(
      "INSERT OR REPLACE INTO fiscal_settings(id, uf, ambiente, serie, next_number, enabled, updated_at) "
      "VALUES (1, 'SP', 2, 1, 1, 1, '2026-01-01T00:00:00.000Z')");
  open(admin, true, true);
  const int loads = page->loads();
  page->setArchivedView(true);
  // The archived view is needed because the hidden row is not in the default list.
  page->cardAction(queueId(0), CardAction::Issue);
  QDialog* ask = openDialog(page.get(), QStringLiteral("Emitir NFC-e"));
  ASSERT_TRUE(ask);
  buttonByText(ask, QStringLiteral("Continuar"))->click();
  EXPECT_EQ(messageText(), QStringLiteral("Emissão NFC-e: Cupom retirado da fila pelo operador. Transmissao "
                                          "bloqueada ate reexibicao manual."));
  settle();
  EXPECT_GT(page->loads(), loads);
}

// The card's buttons from the keyboard: the menu key lists them on the focused card.
TEST_F(ReviewPageTest, TheMenuKeyListsTheFocusedCardsButtons) {
  // The menu lists the non-None buttons in card order, using the tooltip where a button has no
  // text.
  open(admin, true, true);
  auto* list = page->findChild<QListView*>();
  ASSERT_TRUE(list);
  list->setFocus(Qt::TabFocusReason);
  // Index 0 is the first visible row, the newest sale.
  list->setCurrentIndex(list->model()->index(0, 0));
  const FiscalReviewRow* row = page->visibleRows().front();
  const std::string sale = row->saleId;
  QTest::keyClick(list, Qt::Key_Menu);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu);
  QStringList entries;
  for (QAction* a : menu->actions()) entries << a->text();
  QStringList expected;
  for (const auto& b : fiscal_review::cardButtons(*row, true, true))
    if (b.action != CardAction::None) expected << (b.text.isEmpty() ? b.tooltip : b.text);
  EXPECT_EQ(entries, expected);
  // The first entry prints, as the card's printer icon does.
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !printed.empty(); }));
  EXPECT_TRUE(printed.front().ends_with(":" + sale)) << printed.front();
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The card's check time is the stored UTC instant shown in local time, never the ISO text.
TEST(ReviewCard, CheckLineShowsTheLocalTime) {
  // With no check yet, the line ends in "Não conferida".
  FiscalReviewRow row;
  row.state = "pendente_dados";
  EXPECT_EQ(fiscal_review::cardCheckLine(row), fiscal_review::stateLabel("pendente_dados") + " · Não conferida");
  row.validated = true;
  row.validatedAt = "2025-01-31T23:59:58.125Z";
  // The expected text is built the same way, so the test holds in any time zone, and the ISO date
  // form never appears.
  const QString local = QDateTime::fromString(QString::fromStdString(row.validatedAt), Qt::ISODateWithMs)
                            .toLocalTime()
                            .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  EXPECT_EQ(fiscal_review::cardCheckLine(row), fiscal_review::stateLabel("pendente_dados") + " · " + local);
  EXPECT_FALSE(fiscal_review::cardCheckLine(row).contains(QStringLiteral("2025-01-31")));
}

}  // namespace
}  // namespace velmora
