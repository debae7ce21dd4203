// The sales history tab: the legacy list of the open session, and the cancellation
// prompts: plain receipts, withdrawn requests and the refusals in the store; the NFC-e
// cancellation, its refusal and an unclear answer with the real engine against the fake
// tax authority in a network namespace of the test's own.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/common/background_job.h"

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/history/pdv_sale_cancel_prompt.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/sale/pdv_sale_service.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_feedback.h"
#include "app/shell/shell_testing.h"
#include "app/store/cash_store.h"
#include "app/store/sale_cancellation_store.h"
#include "app/store/operator_store.h"
#include "testkit/fiscal_namespace.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

// The status message the workspace shows after a sale is cancelled; the tests wait for this exact
// text.
const char* kCancelled = "Venda cancelada, estoque estornado e histórico preservado.";

// The engine run inside the test's network namespace: the namespace's holder and the
// fake's CA are written beside it once the namespace exists.
const char* kEngineInNamespace = R"SH(exec nsenter --target "$(cat "$DIR/holder")" --net --mount --wd="$DIR" -- \
  env FISCAL_CA_BUNDLE="$(cat "$DIR/ca")" "$(cat "$DIR/engine")" "$@"
)SH";

// Preferences live in appData and secrets stay in memory. The integration folder is appData too,
// which is where the Multicaixa test writes pdv_integracoes.json.
AppServices::Parts historyParts(const std::filesystem::path& engineFolder, const std::filesystem::path& appData) {
  AppServices::Parts p;
  p.preferences = std::make_unique<platform::Preferences>(appData / "preferences.ini");
  p.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  p.engine = std::make_unique<PdvEngineRunner>(engineFolder);
  p.integrationFolder = appData;
  return p;
}

class HistoryTabTest : public store_testing::WindowTest {
 protected:
  // `engine` is declared before `services`, so it is built first and its path is ready when the
  // services' engine runner is made.
  HistoryTabTest() : WindowTest(companyWindow()), services(historyParts(engine.path(), appData.path())) {}
  // Seeds one admin and one cashier. The cashier may cancel and create sales but has no
  // "fiscal.cancel". Test NFC-e emission is enabled, there is one product at 1500 cents, and there
  // are two clients, the second named only with spaces. A cash session is opened with 0, so every
  // later sale lands in the open session the legacy list reads.
  void SetUp() override {
    WindowTest::SetUp();
    PdvThemeChoice::instance().setLight(false);
    // The engine folder's "engine" file holds the real binary's path; the namespace script runs
    // whatever it names.
    testkit::writeFile(engine / "engine", (testkit::binDir() / "brantel_sorvane").string());
    auto& store = services.store();
    OperatorStore(store).firstSetup("Ana Admin", kWindowCnpj, "Loja Teste", "admin", "segredo1", "SP");
    admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    OperatorStore(store).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store).authenticate("caio", "caixa12").value()["id"].get<std::string>();
    Json map = OperatorStore(store).permissionsFor(cashier);
    map["sales.cancel"] = true;
    map["fiscal.cancel"] = false;
    map["sales.create"] = true;
    OperatorStore(store).setPermissions(admin, cashier, map);
    auto& db = store.database();
    nfce_testing::enableTestA1Emission(db, services.secureStorage());
    db.run(
        "INSERT INTO products(id, sku, name, price_cents, stock, ncm, cfop, tax_origin, tax_csosn, tax_pis, "
        "tax_cofins, tax_unit) VALUES ('p1', 'p1', 'Arroz 5kg', 1500, 100, '10063021', '5102', '0', '102', '49', "
        "'49', 'UN')");
    db.run("INSERT INTO clients(id, name) VALUES ('c-1', 'Maria'), ('c-2', '   ')");
    CashStore(store).openCash(admin, 0);
  }
  LocalStore& store() { return services.store(); }
  // A sale of one p1 (with an NFC-e request when `fiscal`); its id.
  std::string sell(bool fiscal, const std::optional<std::string>& client = std::nullopt, std::string seller = "") {
    const int64_t number = PdvSaleService(store()).finalize(client, 0, {{"p1", 1}}, fiscal,
                                                            seller.empty() ? admin : seller, "dinheiro", std::nullopt);
    return CashStore(store()).salesByNumber(number).at(0)["id"].get<std::string>();
  }
  Json sale(const std::string& id) {
    return store().database().queryOne("SELECT * FROM sales WHERE id=?", {id}).value();
  }
  // Returns a null Json when the sale has no queue row, so before and after dumps can still be
  // compared once the row is deleted.
  Json queue(const std::string& id) {
    return store().database().queryOne("SELECT * FROM fiscal_queue WHERE sale_id=?", {id}).value_or(Json());
  }
  void setQueue(const std::string& id, const std::string& assignments) {
    store().database().run("UPDATE fiscal_queue SET " + assignments + " WHERE sale_id=?", {id});
  }
  // Issues the sale's NFC-e through the namespace (authorised by the fake).
  void authorise(testkit::FiscalNamespace& ns, const std::string& id) {
    testkit::writeFile(engine / "holder", std::to_string(ns.hostNamespace().holder()));
    testkit::writeFile(engine / "ca", ns.caBundle().string());
    const auto outcome = NfceEmissionService(services).issue(admin, id);
    ASSERT_EQ(storedWord(outcome.fiscalStatus), "autorizada") << outcome.message;
  }

  // The legacy list is built only once its section opens, so the toggle must be clicked and the
  // list waited for. Menu 5 is the history tab. The wait also covers permissions and the backup
  // job, so later clicks do not race them.
  std::unique_ptr<AppWorkspace> open(const std::string& login, const std::string& password) {
    auto op = OperatorStore(store()).authenticate(login, password).value();
    auto w = std::make_unique<AppWorkspace>(services, op, [] {});
    EXPECT_TRUE(showActive(w.get(), QSize(1366, 768)));
    EXPECT_TRUE(waitUntil([&] { return w->state().permissionsLoaded() && !w->state().backupJob()->busy(); }));
    w->state().goMenu(5);
    auto* toggle = w->page()->findChild<QToolButton*>("pdvLegacyToggle");
    EXPECT_TRUE(toggle);
    if (toggle) toggle->click();
    EXPECT_TRUE(waitUntil([&] { return listShown(*w); }));
    return w;
  }
  static bool listShown(AppWorkspace& w) {
    return w.page() && (w.page()->findChild<QWidget*>("pdvLegacyList") != nullptr);
  }
  // The line of the sale in the legacy list (after the current read).
  static QWidget* line(AppWorkspace& w, const std::string& id) {
    if (!w.page()) return nullptr;
    for (QWidget* l : w.page()->findChildren<QWidget*>("pdvLegacySale"))
      if (l->property("saleId").toString().toStdString() == id && l->isVisibleTo(w.page())) return l;
    return nullptr;
  }
  static QString lineText(AppWorkspace& w, const std::string& id) {
    QWidget* l = line(w, id);
    return l ? l->findChild<QLabel*>("pdvLegacySaleText")->text() : QString();
  }
  // Presses the sale's cancel button.
  bool cancelButton(AppWorkspace& w, const std::string& id) {
    if (!waitUntil([&] { return line(w, id) != nullptr; })) return false;
    auto* b = line(w, id)->findChild<QToolButton*>("pdvLegacyCancel");
    if (!b) return false;
    b->click();
    return true;
  }
  // The prompt titled `title`: its first paragraph, then its answer (`confirm` with
  // `reason` typed over the default, or "Voltar").
  QString answerPrompt(AppWorkspace& w, const QString& title, const QString& confirm,
                       std::optional<QString> reason = std::nullopt) {
    if (!waitUntil([&] { return openDialog(&w, title) != nullptr; })) return "<no prompt " + title + ">";
    QDialog* d = openDialog(&w, title);
    const QString text = d->findChild<QLabel*>("pdvDialogText")->text();
    if (reason) {
      if (auto* two = d->findChild<QPlainTextEdit*>("pdvCancelReason")) two->setPlainText(*reason);
      if (auto* one = d->findChild<QLineEdit*>("pdvCancelReason")) one->setText(*reason);
    }
    QPushButton* b = testkit::buttonByText(d, confirm);
    if (!b) return "<no button " + confirm + ">";
    b->click();
    return text;
  }
  // The text of the error dialog (or question) titled `title`, then closes it with `button`.
  QString dialogText(AppWorkspace& w, const QString& title, const QString& button = QStringLiteral("Entendi")) {
    if (!waitUntil([&] { return openDialog(&w, title) != nullptr; })) return "<no dialog " + title + ">";
    QDialog* d = openDialog(&w, title);
    const QString text = d->findChild<QLabel*>("pdvDialogText")->text();
    if (QPushButton* b = testkit::buttonByText(d, button)) b->click();
    return text;
  }
  // Counts the fake authority's "evento" calls, which are the cancellation events sent; tests use
  // it to prove no second event went out.
  static size_t events(const testkit::FiscalNamespace& ns) {
    size_t n = 0;
    for (const auto& e : ns.journal())
      if (e.service == "evento") ++n;
    return n;
  }

  fiscal_testing::EngineFolder engine{kEngineInNamespace};
  AppServices services;
  std::string admin, cashier;
};

}  // namespace

// The admin opens an empty session first: the empty label shows, the top Multicaixa button is
// absent with the mode off, and the legacy one is there but disabled.
TEST_F(HistoryTabTest, LegacyListShowsTheOpenSessionsSalesWithTheirButtons) {
  auto w = open("admin", "segredo1");
  EXPECT_TRUE(w->page()->findChild<QLabel*>("pdvLegacyEmpty"));
  EXPECT_FALSE(w->page()->findChild<QPushButton*>("pdvHistoryMulticaixa"));
  EXPECT_FALSE(w->page()->findChild<QPushButton*>("pdvLegacyMulticaixa")->isEnabled());

  const std::string named = sell(false, "c-1");
  const std::string blank = sell(false, "c-2");
  const std::string fiscal = sell(true);
  // This queue row is forced to authorised with number 7, so the title carries "NFC-e nº 7" and
  // the line is tinted green.
  setQueue(fiscal, "numero=7, serie=1, state='autorizada', protocolo='135260000000123'");
  store().database().run("UPDATE sales SET fiscal_status='autorizada' WHERE id=?", {fiscal});
  SaleCancellationStore(store()).cancelNonFiscalSale(admin, "Cliente desistiu da compra", blank);
  // Raising a refresh makes the legacy query read again, and the three new sales appear.
  w->state().raiseRefresh();
  ASSERT_TRUE(waitUntil([&] { return line(*w, named) != nullptr; }));

  struct Expect {
    std::string id;
    QString title;
    QString client;
    QString fiscalWord;
    QString printTip;
    bool cancel;
  };
  // Sales 1 to 3 all cost 1500 cents, hence "R$ 15,00". Only the cancelled sale lacks a cancel
  // button, and only the authorised one gets the DANFE tooltip.
  const std::vector<Expect> expected = {
      {named, "Venda #1 · R$ 15,00", "Cliente: Maria", "recibo nao fiscal", "Imprimir recibo não fiscal", true},
      {blank, "Venda #2 · R$ 15,00 · CANCELADA", "Cliente: Consumidor não identificado", "recibo nao fiscal",
       "Imprimir recibo não fiscal", false},
      {fiscal, "Venda #3 · NFC-e nº 7 · R$ 15,00", "Cliente: Consumidor não identificado", "autorizada",
       "Imprimir DANFE NFC-e autorizada", true},
  };
  for (const auto& e : expected) {
    QWidget* l = line(*w, e.id);
    ASSERT_TRUE(l) << e.title.toStdString();
    auto* text = l->findChild<QLabel*>("pdvLegacySaleText");
    EXPECT_EQ(text->property("saleTitle").toString(), e.title);
    EXPECT_TRUE(text->property("saleSubtitle").toString().startsWith(e.client + "\n")) << e.title.toStdString();
    EXPECT_TRUE(text->property("saleSubtitle").toString().endsWith(" · Ana Admin")) << e.title.toStdString();
    EXPECT_EQ(l->findChild<QLabel*>("pdvLegacyFiscal")->text(), e.fiscalWord);
    EXPECT_EQ(l->findChild<QToolButton*>("pdvLegacyPrint")->toolTip(), e.printTip);
    EXPECT_EQ(l->findChild<QToolButton*>("pdvLegacyCancel") != nullptr, e.cancel) << e.title.toStdString();
  }
  // Newest first.
  auto lines = w->page()->findChildren<QWidget*>("pdvLegacySale");
  ASSERT_EQ(lines.size(), 3);
  // The fiscal sale is number 3 and comes first, so the list is ordered newest first.
  EXPECT_EQ(lines[0]->property("saleId").toString().toStdString(), fiscal);

  // A cancelled sale's cancel action does nothing.
  askSaleCancellation(w->state(), services, sale(blank));
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_FALSE(w->findChild<QDialog*>("pdvCancelPrompt"));
}

TEST_F(HistoryTabTest, MulticaixaButtonsFollowTheIntegrationFlags) {
  // Turning on the multicaixa flag makes the top button exist; its text is checked together with
  // the legacy one.
  testkit::writeFile(appData.path() / "pdv_integracoes.json", R"({"schema":1,"erp":true,"multicaixa":true})");
  auto w = open("admin", "segredo1");
  auto* shared = w->page()->findChild<QPushButton*>("pdvHistoryMulticaixa");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->text(), "Painel Multicaixa - ERP e XMLs compartilhados");
  EXPECT_EQ(w->page()->findChild<QPushButton*>("pdvLegacyMulticaixa")->text(),
            "Painel Multicaixa · vendas e fechamentos");
}

TEST_F(HistoryTabTest, ReceiptSalesTakeTheNonFiscalPromptAndNeedSalesCancel) {
  // A fiscal sale marked in both tables as receipt-only takes the non-fiscal prompt, which checks
  // sales.cancel.
  const std::string receipt = sell(true);
  store().database().run("UPDATE sales SET fiscal_status='dispensada_recibo' WHERE id=?", {receipt});
  setQueue(receipt, "state='dispensada_recibo'");
  {
    Json map = OperatorStore(store()).permissionsFor(cashier);
    map["sales.cancel"] = false;
    OperatorStore(store()).setPermissions(admin, cashier, map);
    auto w = open("caio", "caixa12");
    ASSERT_TRUE(cancelButton(*w, receipt));
    // Without sales.cancel the refusal comes before any prompt, and the sale stays "concluida".
    EXPECT_EQ(dialogText(*w, "Cancelar venda"), "Sem autoridade sales.cancel.");
    EXPECT_EQ(sale(receipt)["status"], "concluida");
  }
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(cancelButton(*w, receipt));
  // "Voltar" changes nothing.
  EXPECT_EQ(answerPrompt(*w, "Cancelar venda #1?", "Voltar"),
            "A venda será cancelada e o estoque devolvido. O recebimento original ficará preservado para auditoria e "
            "não será considerado nas somas das vendas. Confira a devolução ao cliente; o reembolso não é "
            "automático.");
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(sale(receipt)["status"], "concluida");
  ASSERT_TRUE(cancelButton(*w, receipt));
  answerPrompt(*w, "Cancelar venda #1?", "Confirmar cancelamento");
  // The store changes first; the line then shows "CANCELADA" and loses its cancel button once the
  // list is read again.
  ASSERT_TRUE(waitUntil([&] { return sale(receipt)["status"] == "cancelada"; }));
  ASSERT_TRUE(waitUntil([&] { return lineText(*w, receipt).contains("CANCELADA"); }));
  EXPECT_FALSE(line(*w, receipt)->findChild<QToolButton*>("pdvLegacyCancel"));
}

TEST_F(HistoryTabTest, FiscalPromptRefusalsChangeNothing) {
  struct Case {
    std::string queue;  // assignments of the sale's queue row; "" : no row
    std::string login, password;
    QString title;  // the dialog titled so
    QString message;
    bool reasonShort = false;  // passes the prompt with a short reason
  };
  // Cases, in order: a request that was already tried, a missing queue row, the cashier without
  // fiscal.cancel on an authorised row and on a pending-consult row, and an already cancelled
  // coupon with a reason that is too short.
  const std::vector<Case> cases = {
      {"state='transmitindo', attempts=1", "admin", "segredo1", "Cancelar NFC-e/venda",
       "A solicitação fiscal já teve tentativa ou está sendo processada. Consulte a chave na Fila Fiscal antes de "
       "cancelar a venda."},
      {"", "admin", "segredo1", "Cancelar NFC-e/venda", "Solicitação fiscal não encontrada."},
      {"state='autorizada', attempts=1, protocolo='135260000000123'", "caio", "caixa12", "Cancelar NFC-e/venda",
       "Sem permissão de cancelamento fiscal."},
      {"state='cancelamento_pendente_consulta', attempts=1", "caio", "caixa12", "Cancelar NFC-e/venda",
       "Sem permissão de cancelamento fiscal."},
      {"state='cancelada', attempts=1", "admin", "segredo1", "Cancelar NFC-e/venda",
       "Informe justificativa de 15 a 255 caracteres.", true},
  };
  for (const auto& c : cases) {
    // The cashier's cases use sales made by the cashier himself.
    const std::string id = sell(true, std::nullopt, c.login == "caio" ? cashier : admin);
    if (c.queue.empty())
      store().database().run("DELETE FROM fiscal_queue WHERE sale_id=?", {id});
    else
      setQueue(id, c.queue);
    // Snapshot of the sale and its queue row; the refusal must leave both byte for byte the same.
    const std::string before = sale(id).dump() + queue(id).dump();
    auto w = open(c.login, c.password);
    const int counter = w->state().refreshCounter();
    ASSERT_TRUE(cancelButton(*w, id)) << c.queue;
    if (c.reasonShort)
      answerPrompt(*w, "Cancelar venda #" + QString::number(sale(id)["number"].get<int>()) + "?", "Confirmar",
                   QStringLiteral("  çãoçãoçãoçãoçã  "));
    EXPECT_EQ(dialogText(*w, c.title), c.message) << c.queue;
    // Even a refusal raises the refresh counter.
    EXPECT_GT(w->state().refreshCounter(), counter);
    EXPECT_EQ(sale(id).dump() + queue(id).dump(), before) << c.queue;
  }
  // Without sales.cancel the fiscal prompt stops first.
  Json map = OperatorStore(store()).permissionsFor(cashier);
  // sales.cancel is checked before any fiscal rule, so this refusal comes from the general cancel
  // prompt.
  map["sales.cancel"] = false;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  const std::string id = sell(true, std::nullopt, cashier);
  auto w = open("caio", "caixa12");
  ASSERT_TRUE(cancelButton(*w, id));
  EXPECT_EQ(dialogText(*w, "Cancelar venda"), "Sem permissão para cancelar vendas.");
}

TEST_F(HistoryTabTest, UnsentRequestsAndCancelledCouponsAreCancelledWithoutSefaz) {
  // The cashier owns all three sales and lacks fiscal.cancel. None of the three needs the tax
  // authority: an unsent request, a coupon already cancelled, and a cancellation already refused.
  const std::string unsent = sell(true, std::nullopt, cashier);  // a request never sent: withdrawn
  const std::string couponCancelled = sell(true, std::nullopt, cashier);
  setQueue(couponCancelled,
           "state='cancelada', attempts=1, numero=2, protocolo='135260000000123', "
           "protocolo_cancelamento='135260000000777'");
  const std::string refused = sell(true, std::nullopt, cashier);
  setQueue(refused,
           "state='autorizada', attempts=1, numero=3, protocolo='135260000000123', "
           "cancelamento_xml_retorno='<retEnvEvento/>', "
           "last_error='CANCELAMENTO_NAO_EFETIVADO: Prazo de cancelamento excedido.'");
  struct Case {
    std::string id;
    QString first;
    QString confirm;
  };
  const std::vector<Case> cases = {
      {unsent,
       "A solicitação fiscal será retirada da fila e a venda estornada. Se houver número reservado, ele será "
       "preservado para regularização fiscal.",
       "Confirmar"},
      {couponCancelled, "A NFC-e já está cancelada; somente a venda será estornada.", "Confirmar"},
      {refused,
       "O cancelamento fiscal não foi efetivado. A NFC-e permanecerá AUTORIZADA; será estornada apenas a venda. Será "
       "necessário regularizar a operação fiscal com a contabilidade.",
       "Cancelar somente a venda"},
  };
  // A cashier without fiscal.cancel may do all three.
  auto w = open("caio", "caixa12");
  for (const auto& c : cases) {
    // The message is cleared before each case, so the wait below sees this case's success and not
    // the last one's.
    w->state().setMessage(QString());
    ASSERT_TRUE(cancelButton(*w, c.id));
    const QString title = "Cancelar venda #" + QString::number(sale(c.id)["number"].get<int>()) + "?";
    const QString text = answerPrompt(*w, title, c.confirm);
    // Each prompt starts with the paragraph for its case and ends with the shared reminder about
    // the refund.
    EXPECT_TRUE(text.startsWith(c.first + "\n\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Confira a devolução ao cliente; o reembolso não é automático.")) << text.toStdString();
    ASSERT_TRUE(waitUntil([&] { return w->state().message() == kCancelled; })) << c.confirm.toStdString();
    EXPECT_EQ(sale(c.id)["status"], "cancelada");
  }
  // The refused case cancels only the sale; its coupon stays authorised in the queue.
  EXPECT_EQ(queue(refused)["state"], "autorizada");  // the coupon stays valid
}

TEST_F(HistoryTabTest, CancellationAtSefazCancelsTheSaleAtOnce) {
  // Runs the real engine against the fake authority. The waits allow up to 120000 ms for the round
  // trip.
  testkit::FiscalNamespace ns;
  const std::string id = sell(true);
  authorise(ns, id);
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(cancelButton(*w, id));
  EXPECT_EQ(answerPrompt(*w, "Cancelar venda #1?", "Confirmar").section("\n\n", 0, 0),
            "Primeiro será solicitado o cancelamento fiscal. Depois será estornada a venda.");
  ASSERT_TRUE(waitUntil([&] { return !w->state().message().isEmpty(); }, 120000));
  EXPECT_EQ(w->state().message(), kCancelled);
  EXPECT_EQ(sale(id)["status"], "cancelada");
  EXPECT_EQ(queue(id)["state"], "cancelada");
  // Exactly one event: the authority was asked once, and the sale was cancelled in the same pass.
  EXPECT_EQ(events(ns), 1u);
}

TEST_F(HistoryTabTest, RefusedCancellationKeepsTheSaleUntilTheOperatorCancelsItAlone) {
  // The fake answers the event with status 501, a refusal.
  testkit::FiscalNamespace ns(R"({"services":{"evento":[{"evento":{"cstat":"501","xmotivo":"Prazo excedido"}}]}})");
  const std::string id = sell(true, std::nullopt, cashier);
  authorise(ns, id);
  {
    auto w = open("admin", "segredo1");
    ASSERT_TRUE(cancelButton(*w, id));
    answerPrompt(*w, "Cancelar venda #1?", "Confirmar");
    ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "NFC-e continua autorizada") != nullptr; }, 120000));
    // "Manter venda" keeps everything: the sale stays "concluida" and the coupon "autorizada".
    const QString text = dialogText(*w, "NFC-e continua autorizada", "Manter venda");
    EXPECT_TRUE(text.startsWith("Cancelamento rejeitado (501): ")) << text.toStdString();
    EXPECT_TRUE(
        text.endsWith("\n\nDeseja cancelar somente a venda e estornar o estoque? O cupom permanecerá válido "
                      "na SEFAZ. Regularize a operação fiscal com a contabilidade."))
        << text.toStdString();
    ASSERT_TRUE(testkit::waitForBackgroundIdle());
    EXPECT_EQ(sale(id)["status"], "concluida");
    EXPECT_EQ(queue(id)["state"], "autorizada");
  }
  // Later, a cashier without fiscal.cancel cancels the sale alone.
  auto w = open("caio", "caixa12");
  ASSERT_TRUE(cancelButton(*w, id));
  EXPECT_TRUE(answerPrompt(*w, "Cancelar venda #1?", "Cancelar somente a venda")
                  .startsWith("O cancelamento fiscal não foi efetivado."));
  ASSERT_TRUE(waitUntil([&] { return w->state().message() == kCancelled; }));
  EXPECT_EQ(sale(id)["status"], "cancelada");
  EXPECT_EQ(queue(id)["state"], "autorizada");
  // The count is still 1, so the later sale-only cancellation sent no new event.
  EXPECT_EQ(events(ns), 1u);
}

TEST_F(HistoryTabTest, UnclearAnswerIsConsultedNextTimeWithoutASecondEvent) {
  // Status 573 leaves the outcome unclear, so the queue row is parked as pending consult.
  testkit::FiscalNamespace ns(R"({"services":{"evento":[{"evento":{"cstat":"573"}}]}})");
  const std::string id = sell(true);
  authorise(ns, id);
  auto w = open("admin", "segredo1");
  ASSERT_TRUE(cancelButton(*w, id));
  answerPrompt(*w, "Cancelar venda #1?", "Confirmar");
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "Cancelamento pendente de consulta") != nullptr; }, 120000));
  EXPECT_TRUE(dialogText(*w, "Cancelamento pendente de consulta").startsWith("SEFAZ nao confirmou o cancelamento"));
  EXPECT_EQ(sale(id)["status"], "concluida");
  EXPECT_EQ(queue(id)["state"], "cancelamento_pendente_consulta");

  // The next prompt consults; the fake still holds the document authorised.
  ASSERT_TRUE(waitUntil([&] { return line(*w, id) != nullptr; }));
  ASSERT_TRUE(cancelButton(*w, id));
  // The next cancel press opens the consult prompt instead of the event prompt.
  EXPECT_EQ(answerPrompt(*w, "Consultar cancelamento na SEFAZ?", "Consultar SEFAZ").section("\n\n", 0, 0),
            "Consultar a chave original sem reenviar o evento.");
  ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), "NFC-e continua autorizada") != nullptr; }, 120000));
  dialogText(*w, "NFC-e continua autorizada", "Cancelar somente a venda");
  ASSERT_TRUE(waitUntil([&] { return w->state().message() == kCancelled; }));
  EXPECT_EQ(sale(id)["status"], "cancelada");
  EXPECT_EQ(events(ns), 1u);
  size_t consultations = 0;
  for (const auto& e : ns.journal())
    if (e.service == "consulta") ++consultations;
  // One consult and one event in all: the pending case was settled by a query, not by sending
  // again.
  EXPECT_EQ(consultations, 1u);
}

// Enter in the reason field is the confirmation (never "Voltar"): the default reason
// cancels the sale; one too short shows the reason's error and changes nothing.
TEST_F(HistoryTabTest, EnterInTheReasonFieldConfirms) {
  const std::string receipt = sell(true);
  store().database().run("UPDATE sales SET fiscal_status='dispensada_recibo' WHERE id=?", {receipt});
  setQueue(receipt, "state='dispensada_recibo'");
  const std::string unsent = sell(true);  // a request never sent: the two-line field
  struct Case {
    std::string id;
    QString typed;  // over the default reason; empty: the default kept
    QString errorTitle, error;
  };
  // The error cases come first, since a successful cancellation removes the sale's cancel button.
  // "curta" (5 letters) fails the receipt prompt's 8-letter rule, and "curta demais" (12) fails
  // the fiscal 15-letter rule.
  const std::vector<Case> cases = {
      {receipt, "curta", "Cancelar venda", "Justificativa precisa ter 8 caracteres."},
      {unsent, "curta demais", "Cancelar NFC-e/venda", "Informe justificativa de 15 a 255 caracteres."},
      {receipt, {}, {}, {}},
      {unsent, {}, {}, {}},
  };
  auto w = open("admin", "segredo1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.typed.toStdString());
    ASSERT_TRUE(cancelButton(*w, c.id));
    const QString title = "Cancelar venda #" + QString::number(sale(c.id)["number"].get<int>()) + "?";
    ASSERT_TRUE(waitUntil([&] { return openDialog(w.get(), title) != nullptr; }));
    // When the prompt opens, focus sits in the reason field, so keys go straight into it.
    ASSERT_EQ(focused()->objectName(), "pdvCancelReason");
    if (!c.typed.isEmpty()) {
      // Ctrl+A selects the default reason so that the typed text replaces it.
      press(Qt::Key_A, Qt::ControlModifier);
      typeKeys(c.typed);
    }
    press(Qt::Key_Return);
    if (c.error.isEmpty()) {
      EXPECT_TRUE(waitUntil([&] { return sale(c.id)["status"] == "cancelada"; }));
    } else {
      EXPECT_EQ(dialogText(*w, c.errorTitle), c.error);
      EXPECT_EQ(sale(c.id)["status"], "concluida");
    }
  }
}
