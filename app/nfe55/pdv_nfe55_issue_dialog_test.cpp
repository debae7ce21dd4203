// The NF-e 55 issue dialog, offscreen: the form before and after the defaults, the item
// defaults, the instalment card, the checks that run before anything is reserved, the
// real engine with the test A1 against the fake tax authority in the test's network
// namespace (an authorised invoice, then read-only; pdvctl killed while the fake held its
// answer, then consultation only), the recipient chooser and the address completion from
// the register and from the fake ERP.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include <QListView>

#include "app/nfe55/nfe55_dialog_testing.h"
#include "app/nfe55/pdv_nfe55_client_chooser.h"
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"
#include "app/store/pdv_client_fiscal_data.h"

namespace velmora {
namespace {

using nfe55_dialog_testing::Nfe55DialogTest;
using testkit::waitUntil;

// The single refusal text used for both a day list that is out of order and an empty one. The card
// preview and the message after a refused sign attempt are both compared against it.
constexpr const char* kPlanRefusal = "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30).";

class Nfe55IssueDialogTest : public Nfe55DialogTest {
 protected:
  // The text of the form's line edit for a key such as "dest_nome", "rua" or "serie", looked up
  // through the window's own accessor.
  static QString field(PdvNfe55IssueWindow* w, const std::string& key) { return w->formField(key)->text(); }
  // Reads the selected item's data, not its visible label, so payment and indicator checks compare
  // codes such as "90" or "1".
  static QString code(PdvNfe55IssueWindow* w, const char* name) {
    return w->findChild<QComboBox*>(name)->currentData().toString();
  }
  // Asserts that the button exists, is visible and is enabled before it clicks. A button that is
  // hidden or disabled fails the test by name instead of being clicked without effect.
  static void click(QWidget* root, const char* name) {
    QPushButton* b = button(root, name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
    b->click();
  }
  // A client of the register with a fiscal address.
  void client(const std::string& id, const std::string& name, const std::string& document, const Json& fiscal) {
    // Adds a register client and its fiscal address. The fiscal data table is ensured before each
    // store, so the first client of a test can be stored with nothing else set up.
    auto& db = services.store().database();
    db.run("INSERT INTO clients(id, name, document) VALUES (?, ?, ?)", {id, name, document});
    PdvClientFiscalData::ensure(db);
    PdvClientFiscalData::store(db, id, fiscal, "2026-01-01T00:00:00.000Z");
  }
};

// With no default series saved, the form keeps its built-in first values and the window reports it
// is not ready to sign.
TEST_F(Nfe55IssueDialogTest, WithoutADefaultSeriesTheFormKeepsItsFirstValuesAndCannotSign) {
  Json draft = erpDraft();
  // The padding and mixed case are there to show that the heading reproduces the draft's name
  // exactly, while the editable recipient name starts blank.
  draft["destinatario_nome"] = "  consumidor FINAL ";
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->message(), "Configure primeiro a NF-e modelo 55 em Configurações Fiscais, junto da NFC-e.");
  EXPECT_EQ(labelText(w, "nfe55_message"), w->message());
  EXPECT_EQ(field(w, "natureza"), "VENDA DE MERCADORIA");
  EXPECT_EQ(field(w, "serie"), "1");
  EXPECT_EQ(field(w, "numero_inicial"), "1");
  EXPECT_FALSE(w->ready());
  EXPECT_FALSE(button(w, "nfe55_issue_action")->isEnabled());
  // The recipient's name starts empty; the heading keeps the draft's.
  EXPECT_EQ(field(w, "dest_nome"), "");
  // The heading is the quote number, a bullet and the draft's name untouched. Here that is
  // "Orçamento 17 • " followed by "  consumidor FINAL ".
  EXPECT_EQ(labelText(w, "nfe55_heading"), "Orçamento 17 •   consumidor FINAL ");
  EXPECT_EQ(field(w, "dest_documento"), "52998224725");
  // Series, number and environment never change here.
  EXPECT_FALSE(w->formField("serie")->isEnabled());
  EXPECT_FALSE(w->formField("numero_inicial")->isEnabled());
  EXPECT_FALSE(w->findChild<QComboBox*>("nfe55_ambiente")->isEnabled());
  // Pressing the disabled action does nothing: no row.
  w->_issue();
  EXPECT_FALSE(w->busy());
  EXPECT_TRUE(ledgerRow(draft).empty());
}

// Filling the address afterwards replaces the message line but must not hide the reason signing is
// off. That reason lives in its own label and in the button's tooltip.
TEST_F(Nfe55IssueDialogTest, TheReasonTheSignButtonIsDisabledStaysInViewAfterTheAddressIsFilled) {
  // The recipient's address comes from the register after the defaults' refusal: the
  // message line then tells the address, the reason above the actions stays.
  client("c1", "Ana Souza Lima", "52998224725", {{"logradouro", "Rua Um"}, {"cidade", "Santos"}});
  // Two ways of being unconfigured: no defaults at all, and saved defaults whose environment the
  // check refuses. Each has its own reason text.
  const struct {
    const char* name;
    bool refused;  // false: no default series saved
    const char* reason;
  } cases[] = {
      {"no series", false,
       "Configure primeiro a NF-e modelo 55 em Configurações Fiscais, junto da NFC-e."},
      {"refused defaults", true,
       "Ambiente NF-e 55 inválido. Corrija em Configurações Fiscais."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saves valid defaults and then overwrites the environment setting with "teste" directly in
    // SQL. That stores a value the defaults' save would never accept.
    if (c.refused) {
      // An environment the check refuses, stored past the save's own check.
      saveDefaults();
      services.store().database().run("UPDATE settings SET value = ? WHERE key = ?",
                                      {"teste", "company_nfe55_ambiente"});
    }
    auto* w = open(erpDraft());
    ASSERT_NE(w, nullptr);
    // A refused load completes nothing: the client is then chosen.
    if (c.refused) w->_fillClientAddress("52998224725", "c1");
    // The address fill completes asynchronously, so the test polls until the street arrives before
    // checking the message.
    ASSERT_TRUE(waitUntil([&] { return field(w, "rua") == "Rua Um"; }));
    EXPECT_EQ(w->message(), "Endereço fiscal do cliente preenchido automaticamente a partir do cadastro sincronizado.");
    EXPECT_FALSE(button(w, "nfe55_issue_action")->isEnabled());
    auto* reason = w->findChild<QLabel*>("nfe55_sign_reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), c.reason);
    EXPECT_EQ(button(w, "nfe55_issue_action")->toolTip(), c.reason);
    // Closes this window so the next case opens a fresh one against the changed settings.
    w->close();
  }
  // Configured: no reason shown.
  saveDefaults();
  auto* w = open(erpDraft());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->ready());
  EXPECT_FALSE(w->findChild<QLabel*>("nfe55_sign_reason")->isVisible());
}

TEST_F(Nfe55IssueDialogTest, DefaultsFillTheFormAndOnlyTheBlankFieldsOfItemsThatFollowThem) {
  // These overrides make the defaults recognisable in the items: CFOP 5405, payment 90, IE
  // indicator 1 and final consumer "nao".
  saveDefaults({{"cfop", "5405"}, {"pagamento", "90"}, {"indicador_ie", "1"}, {"consumidor_final", "nao"}});
  Json draft = erpDraft();
  // Each item starts with no CFOP, origin, CSOSN, PIS, COFINS or unit. It then receives only the
  // fields the case gives it, so what it shows reveals which of those came from the defaults.
  auto item = [](Json fields) {
    Json i = nfe55_testing::item("X", 1, 100, 100);
    for (const char* k : {"cfop", "origem", "csosn", "pis", "cofins", "unidade"}) i.erase(k);
    if (fields.is_object()) i.update(fields);
    return i;
  };
  // Four items: flagged with its own CFOP, unflagged with one value, with nothing at all, and
  // flagged with a blank NCM.
  draft["itens"] = Json::array({
      item({{"use_company_tax_defaults", true}, {"cfop", "6102"}}),  // flagged: keeps its CFOP, blanks filled
      item({{"origem", "2"}}),                                       // unflagged with one value: nothing
      item({}),                                                      // nothing of its own: the defaults
      item({{"use_company_tax_defaults", 1}, {"ncm", ""}}),          // NCM never from the defaults
  });
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->ready());
  EXPECT_EQ(field(w, "natureza"), "Venda de mercadoria");
  EXPECT_EQ(code(w, "nfe55_pagamento"), "90");
  EXPECT_EQ(code(w, "nfe55_indicador_ie"), "1");
  EXPECT_EQ(code(w, "nfe55_consumidor_final"), "nao");
  EXPECT_EQ(code(w, "nfe55_ambiente"), "homologacao");
  // The expected texts are listed in `itemKeys()` order: ncm, cfop, origem, csosn, pis, cofins,
  // unidade. An empty string means the field was left blank.
  const struct {
    size_t index;
    std::vector<const char*> values;  // ncm, cfop, origem, csosn, pis, cofins, unidade
  } expected[] = {{0, {"09012100", "6102", "0", "102", "49", "49", "UN"}},
                  {1, {"09012100", "", "2", "", "", "", ""}},
                  {2, {"09012100", "5405", "0", "102", "49", "49", "UN"}},
                  {3, {"", "5405", "0", "102", "49", "49", "UN"}}};
  // Compares every key of every listed item. The index and key are streamed so a failure names the
  // exact cell.
  for (const auto& e : expected)
    for (size_t k = 0; k < e.values.size(); ++k)
      EXPECT_EQ(w->itemField(e.index, PdvNfe55IssueWindow::itemKeys()[k])->text(), e.values[k])
          << e.index << " " << PdvNfe55IssueWindow::itemKeys()[k];
  // Item fields are named "nfe55_item_<index>_<key>", with a 0-based index.
  EXPECT_EQ(w->itemField(0, "cfop")->objectName(), "nfe55_item_0_cfop");
  // An item refused by the corrections: the message, nothing reserved, still editable.
  fillValidRecipient(w);
  click(w, "nfe55_issue_action");
  EXPECT_EQ(w->message(), "Item 2: informe NCM (8 dígitos) e CFOP de saída.");
  EXPECT_FALSE(w->busy());
  EXPECT_TRUE(ledgerRow(draft).empty());
}

TEST_F(Nfe55IssueDialogTest, TheInstalmentCardFollowsThePaymentAndTheDays) {
  saveDefaults({{"pagamento", "90"}});
  Json draft = erpDraft();
  draft["total_centavos"] = 10000;
  // The draft's deferred payment, 15, wins over the defaults' payment 90 and selects code "15".
  // That makes the instalment card visible with the draft's days.
  draft["deferred_payment"] = 15;
  draft["installment_days"] = "30,60";
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  auto* card = w->findChild<QWidget*>("nfe55_installment_card");
  auto* days = w->findChild<QLineEdit*>("nfe55_parcelas_dias_field");
  EXPECT_EQ(code(w, "nfe55_pagamento"), "15");
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(days->text(), "30,60");
  // The preview shows one line per instalment. 10000 cents over days 30 and 60 gives two lines of
  // R$ 50,00, the first numbered 001 and ending with its value.
  const QStringList lines = labelText(w, "nfe55_installment_preview").split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("001  |  ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith("  |  R$ 50,00")) << lines[0].toStdString();
  // The total label shows 10000 cents as R$ 100.00.
  EXPECT_TRUE(labels(w).contains("Total: R$ 100.00"));

  // Another payment hides the card; a deferred one shows it again.
  auto* payment = w->findChild<QComboBox*>("nfe55_pagamento");
  // Payment "01" hides the card and "14" shows it again. The card follows the payment combo live.
  payment->setCurrentIndex(payment->findData("01"));
  EXPECT_FALSE(card->isVisible());
  payment->setCurrentIndex(payment->findData("14"));
  EXPECT_TRUE(card->isVisible());

  // "Calcular parcelas": the day list, or the refusal with the list unchanged.
  const struct {
    const char* count;
    const char* interval;
    const char* days;  // nullptr: refused
  } schedules[] = {{"3", "30", "30,60,90"}, {"0", "30", nullptr},  {"121", "1", nullptr},
                   {"", "15", nullptr},     {"40", "100", nullptr}, {"x", "10", nullptr}, {"1", "3650", "3650"}};
  for (const auto& s : schedules) {
    // Resets the list to "7" before every case, so a refused calculation is seen to leave it
    // untouched.
    days->setText("7");
    w->formField("parcelas_qtd")->setText(s.count);
    w->formField("parcelas_intervalo")->setText(s.interval);
    click(w, "nfe55_calculate_installments");
    if (s.days) {
      EXPECT_EQ(days->text(), s.days) << s.count << "x" << s.interval;
    } else {
      EXPECT_EQ(days->text(), "7") << s.count << "x" << s.interval;
      EXPECT_EQ(w->message(), "Quantidade ou intervalo de parcelas inválido.") << s.count << "x" << s.interval;
    }
  }

  // A list out of order: the card shows the refusal, and signing stops before busy.
  fillValidRecipient(w);
  // "30,15" is out of order, and clearing the field gives the same refusal. Each edit updates the
  // preview immediately.
  days->setText("30,15");
  EXPECT_EQ(labelText(w, "nfe55_installment_preview"), kPlanRefusal);
  days->clear();
  EXPECT_EQ(labelText(w, "nfe55_installment_preview"), kPlanRefusal);
  days->setText("30,15");
  // A sign attempt with that list stops at the check. The window never goes busy, the action keeps
  // its normal label and no ledger row is reserved.
  click(w, "nfe55_issue_action");
  EXPECT_EQ(w->message(), kPlanRefusal);
  EXPECT_FALSE(w->busy());
  EXPECT_EQ(button(w, "nfe55_issue_action")->text(), "Assinar e transmitir NF-e 55");
  EXPECT_TRUE(ledgerRow(draft).empty());
}

// A 1-cent total cannot be divided over two due days, so the preview shows the total refusal
// instead of instalment lines.
TEST_F(Nfe55IssueDialogTest, OneCentCannotBeSplitInTwo) {
  saveDefaults();
  Json draft = erpDraft();
  draft["total_centavos"] = 1;
  draft["deferred_payment"] = "14";
  draft["installment_days"] = "30,60";
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(labelText(w, "nfe55_installment_preview"), "Total inválido para parcelamento.");
}

TEST_F(Nfe55IssueDialogTest, FreightWithoutAModalityIsRefusedAndNothingIsReserved) {
  saveDefaults();
  Json draft = erpDraft();
  // R$ 15.00 of freight with no modality chosen. The total of 11501 cents includes the freight.
  draft["frete_centavos"] = 1500;
  draft["total_centavos"] = 11501;
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  auto* freight = w->findChild<QComboBox*>("nfe55_modalidade_frete");
  ASSERT_NE(freight, nullptr);
  EXPECT_TRUE(labels(w).contains("Modalidade do frete (R$ 15.00)"));
  // No modality is preselected (index -1), and a form built in that state carries no
  // "modalidade_frete" key.
  EXPECT_EQ(freight->currentIndex(), -1);
  fillValidRecipient(w);
  EXPECT_FALSE(w->_form().contains("modalidade_frete"));
  click(w, "nfe55_issue_action");
  // This refusal reaches the operator through the not-concluded dialog after the background path,
  // not as an inline message. No ledger row is written all the same.
  QDialog* refused = waitForDialog("nfe55NotConcluded", 60000);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->windowTitle(), "NF-e 55 - nao concluida");
  EXPECT_EQ(w->message(), "Emissao nao concluida: Informe se o transporte é contratado pelo remetente ou próprio.");
  EXPECT_EQ(labelText(refused, "pdvDialogText"),
            "A nota nao teve autorizacao confirmada nesta operacao. Informe se o transporte é contratado pelo "
            "remetente ou próprio.\nSe ja existir uma chave, consulte a SEFAZ; nao emita outra nota.");
  // Busy until the operator closes it; the dialog cannot be closed meanwhile.
  EXPECT_TRUE(w->busy());
  EXPECT_FALSE(button(w, "nfe55_close")->isEnabled());
  w->close();
  EXPECT_TRUE(w->isVisible());
  button(refused, "nfe55_not_concluded_ok")->click();
  // After the refusal dialog is dismissed, the test waits for both busy and loading to clear
  // before checking that signing is available again.
  ASSERT_TRUE(waitUntil([&] { return !w->busy() && !w->loading(); }));
  EXPECT_TRUE(ledgerRow(draft).empty());
  EXPECT_TRUE(button(w, "nfe55_issue_action")->isVisible());
  EXPECT_TRUE(button(w, "nfe55_issue_action")->isEnabled());

  // With the modality chosen, it is part of the form.
  freight->setCurrentIndex(freight->findData("3"));
  EXPECT_EQ(w->_form()["modalidade_frete"], "3");
}

TEST_F(Nfe55IssueDialogTest, AnAuthorisedInvoiceTurnsTheDialogReadOnly) {
  // A real engine, the test A1 and the fake authority all run inside this network namespace, which
  // records each request in its journal.
  testkit::FiscalNamespace ns;
  inside(ns);
  saveDefaults();
  const Json draft = erpDraft();
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  fillValidRecipient(w);
  click(w, "nfe55_issue_action");
  // The sign click turns busy at once. The action reads "Processando..." and the close button is
  // disabled until the outcome dialog is dismissed.
  EXPECT_TRUE(w->busy());
  EXPECT_EQ(button(w, "nfe55_issue_action")->text(), "Processando...");
  EXPECT_FALSE(button(w, "nfe55_close")->isEnabled());
  // Escape while busy changes nothing.
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  // Signing and transmitting through the real engine can be slow, so the wait allows a long
  // timeout.
  QDialog* outcome = waitForDialog("nfe55Outcome", 150000);
  ASSERT_NE(outcome, nullptr) << w->message().toStdString();
  EXPECT_EQ(outcome->windowTitle(), "NF-e 55 AUTORIZADA pela SEFAZ");
  EXPECT_EQ(w->message(), "NF-e autorizada! Número 1");
  const Json row = ledgerRow(draft);
  EXPECT_EQ(row["state"], "autorizada");
  // The key shown in the outcome dialog is the one the ledger row recorded.
  EXPECT_EQ(labelText(outcome, "nfe55_outcome_key"), QString::fromStdString(row["access_key"]));
  const QStringList lines = labels(outcome);
  EXPECT_TRUE(lines.contains("Documento autorizado. A nota fiscal ja possui numero e chave."));
  EXPECT_TRUE(lines.contains("Serie 1  |  Numero 1"));
  EXPECT_TRUE(lines.contains("SEFAZ cStat: 100"));
  EXPECT_TRUE(lines.contains(QString::fromStdString("Protocolo: " + row["protocolo"].get<std::string>())));
  // A homologation invoice never offers billing; its DANFE prints without closing.
  EXPECT_EQ(testkit::buttonByText(outcome, "Gerar boletos"), nullptr);
  button(outcome, "nfe55_outcome_print")->click();
  ASSERT_TRUE(waitUntil([&] { return sink.printed().size() == 1; }, 30000));
  EXPECT_EQ(sink.printed()[0].name, "DANFE NF-e 55 autorizada");
  EXPECT_TRUE(outcome->isVisible());
  button(outcome, "nfe55_outcome_ok")->click();
  // Dismissing the outcome reloads the window, which then holds the ledger row and switches to
  // read-only.
  ASSERT_TRUE(waitUntil([&] { return !w->busy() && !w->loading() && !w->ledgerRow().empty(); }));

  const QString card = QString("Já existe NF-e: autorizada | Série 1 | Número 1\nChave: ") +
                       QString::fromStdString(row["access_key"]);
  // The same read-only checks are applied to this window and to one reopened later, which proves
  // the state comes from the ledger row and not from the session.
  auto readOnly = [&](PdvNfe55IssueWindow* d) {
    EXPECT_EQ(labelText(d, "nfe55_ledger_card"), card);
    EXPECT_EQ(labelText(d, "nfe55_status"), "NF-e AUTORIZADA PELA SEFAZ");
    EXPECT_FALSE(button(d, "nfe55_issue_action")->isVisible());
    EXPECT_TRUE(button(d, "nfe55_print_danfe")->isVisible());
    EXPECT_TRUE(button(d, "nfe55_consult")->isVisible());
    EXPECT_FALSE(d->formField("dest_nome")->isEnabled());
    EXPECT_FALSE(d->itemField(0, "ncm")->isEnabled());
    EXPECT_FALSE(button(d, "nfe55_choose_client")->isEnabled());
  };
  readOnly(w);
  // Closing the window runs the completion callback exactly once.
  click(w, "nfe55_close");
  ASSERT_TRUE(waitUntil([&] { return issueWindow() == nullptr; }));
  EXPECT_EQ(closedCount, 1);

  auto* again = open(draft);
  ASSERT_NE(again, nullptr);
  readOnly(again);
  // Reopening reads the ledger only: the authority saw a single request in total.
  EXPECT_EQ(ns.journal().size(), 1u);
}

TEST_F(Nfe55IssueDialogTest, AKilledIssueOpensReadOnlyOnTransmitindoWithOnlyTheConsultation) {
  // The fake authority receives the authorisation request and withholds its answer, so pdvctl
  // stays blocked mid-transmission.
  testkit::FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true}]}})");
  inside(ns);
  saveDefaults();
  const Json draft = erpDraft();
  Json form = nfe55_testing::form();
  form["pagamento"] = "01";
  form["numero_inicial"] = "1";
  // Writes the test A1 password into the file storage that pdvctl reads, with APPDATA pointing at
  // the test's data directory and a fixed UTC-3 time zone.
  platform::FileSecureStorage().write(fiscal_secret_keys::a1Password(), nfce_testing::testA1Password());
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  options.env["TZ"] = "<-03>3";
  auto p = ns.start(testkit::binDir() / "pdvctl",
                    {std::string("--empresa=") + store_testing::kWindowCnpj, "nfe55", "action=issue", "actor=" + admin,
                     "ambiente=homologacao", "draft=" + draft.dump(), "form=" + form.dump()},
                    options);
  // pdvctl reads the A1 password from the window's file storage.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls the journal for up to 120 seconds until the authorisation request arrives, which means
  // the row has reached the transmitting state.
  while (ns.journal().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If no request ever arrived, the test collects pdvctl's output and fails with it.
  if (ns.journal().empty()) {
    const auto r = p->wait(std::chrono::seconds(5));
    FAIL() << "no authorisation request: " << r.out << r.err;
  }
  ::kill(-p->pid(), SIGKILL);
  ::kill(p->pid(), SIGKILL);
  p->wait(std::chrono::seconds(30));
  ASSERT_EQ(ledgerRow(draft)["state"], "transmitindo");

  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  // Reopened on that row, the window shows the transmitting card and offers only the consultation:
  // no signing, no DANFE and no instalment card.
  EXPECT_TRUE(labelText(w, "nfe55_ledger_card").startsWith("Já existe NF-e: transmitindo | Série 1 | Número 1"));
  EXPECT_EQ(labelText(w, "nfe55_status"), "Emissao em andamento ou pendente de consulta");
  EXPECT_FALSE(button(w, "nfe55_issue_action")->isVisible());
  EXPECT_FALSE(button(w, "nfe55_print_danfe")->isVisible());
  EXPECT_TRUE(button(w, "nfe55_consult")->isVisible());
  EXPECT_FALSE(w->findChild<QWidget*>("nfe55_installment_card")->isVisible());

  // The consultation settles it; nothing was transmitted twice.
  click(w, "nfe55_consult");
  EXPECT_TRUE(w->busy());
  QDialog* outcome = waitForDialog("nfe55Outcome", 150000);
  ASSERT_NE(outcome, nullptr) << w->message().toStdString();
  EXPECT_EQ(outcome->windowTitle(), "NF-e 55 AUTORIZADA pela SEFAZ");
  EXPECT_TRUE(w->message().startsWith("Consulta SEFAZ: autorizada / ")) << w->message().toStdString();
  button(outcome, "nfe55_outcome_ok")->click();
  ASSERT_TRUE(waitUntil([&] { return !w->busy() && !w->loading(); }));
  EXPECT_EQ(labelText(w, "nfe55_status"), "NF-e AUTORIZADA PELA SEFAZ");
  // Counts only authorisation entries: exactly one across the killed issue and the consultation.
  size_t authorisations = 0;
  for (const auto& e : ns.journal()) authorisations += e.service == "autorizacao";
  EXPECT_EQ(authorisations, 1u);
}

TEST_F(Nfe55IssueDialogTest, TheChooserSearchesTheRegisterAndFillsOnlyBlankAddressFields) {
  saveDefaults();
  // Forty clients, "Mercado Souza 10" to "49", alternate upper- and lower-case first letters. That
  // lets the search show it ignores case and caps results at 25.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(10 + i);
    services.store().database().run("INSERT INTO clients(id, name, document) VALUES (?, ?, ?)",
                                    {"m" + n, std::string(i % 2 ? "m" : "M") + "ercado Souza " + n, "111" + n});
  }
  client("c1", "Ana Souza Lima", "52998224725", {{"logradouro", "Rua Um"}, {"numero", "1"}, {"cidade", "Santos"}});
  client("c2", "Beto Souza Lima", "11144477735",
         {{"logradouro", "Rua Dois"}, {"bairro", "Centro"}, {"cidade", "Campinas"}, {"uf", "SP"}});
  client("c3", "Beto Souza Lima Filial", "11144477735", {{"logradouro", "Rua Três"}, {"cep", "13010000"}});
  Json draft = erpDraft();
  // Clients c2 and c3 share this document, so the load cannot pick one and fills no address.
  draft["destinatario_documento"] = "11144477735";  // two clients share it: nothing filled on load
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(field(w, "rua"), "");

  click(w, "nfe55_choose_client");
  auto* chooser = qobject_cast<PdvNfe55ClientChooser*>(waitForDialog("nfe55ClientChooser"));
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->windowTitle(), "Selecionar destinatário da NF-e");
  EXPECT_EQ(chooser->status(), "Pesquise pelo nome ou CPF/CNPJ. Limite de 25 resultados.");
  EXPECT_EQ(chooser->focusWidget(), chooser->searchField());
  // " s " is a single character once trimmed. It is refused before any search and the model stays
  // empty.
  chooser->searchField()->setText(" s ");
  QTest::keyClick(chooser->searchField(), Qt::Key_Return);
  EXPECT_EQ(chooser->status(), "Digite ao menos dois caracteres.");
  EXPECT_EQ(chooser->model()->rowCount(), 0);

  // Matches all forty "ercado souza" names regardless of case. The model stops at 25 rows, listed
  // in order starting with 10 and then 11.
  chooser->searchField()->setText("ercado souza");
  QTest::keyClick(chooser->searchField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chooser->model()->rowCount() > 0; }));
  EXPECT_EQ(chooser->model()->rowCount(), 25);
  EXPECT_EQ(chooser->status(), "Selecione um cliente ou informe os dados manualmente.");
  EXPECT_EQ(chooser->model()->data(chooser->model()->index(0, 0)).toString(), "Mercado Souza 10");
  EXPECT_EQ(chooser->model()->data(chooser->model()->index(1, 0)).toString(), "mercado Souza 11");

  chooser->searchField()->setText("ninguém");
  button(chooser, "nfe55_client_find")->click();
  ASSERT_TRUE(waitUntil([&] { return chooser->status() == "Nenhum cliente encontrado."; }));
  EXPECT_EQ(chooser->model()->rowCount(), 0);

  // The first client: name, document and the blank address fields.
  w->formField("numero")->setText("99");
  chooser->searchField()->setText("Ana Souza");
  QTest::keyClick(chooser->searchField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chooser->model()->rowCount() == 1; }));
  chooser->choose(0);
  ASSERT_TRUE(waitUntil([&] { return field(w, "rua") == "Rua Um"; }));
  EXPECT_EQ(field(w, "dest_nome"), "Ana Souza Lima");
  EXPECT_EQ(field(w, "dest_documento"), "52998224725");
  EXPECT_EQ(field(w, "numero"), "99");
  EXPECT_EQ(field(w, "cidade"), "Santos");
  EXPECT_EQ(w->message(),
            "Endereço fiscal do cliente preenchido automaticamente a partir do cadastro sincronizado.");

  // A second client, one of two sharing a document, chosen by its id: only the fields
  // still blank change.
  click(w, "nfe55_choose_client");
  chooser = qobject_cast<PdvNfe55ClientChooser*>(waitForDialog("nfe55ClientChooser"));
  ASSERT_NE(chooser, nullptr);
  chooser->searchField()->setText("Beto");
  QTest::keyClick(chooser->searchField(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chooser->model()->rowCount() == 2; }));
  chooser->choose(1);
  ASSERT_TRUE(waitUntil([&] { return field(w, "cep") == "13010000"; }));
  EXPECT_EQ(field(w, "dest_nome"), "Beto Souza Lima Filial");
  EXPECT_EQ(field(w, "dest_documento"), "11144477735");
  EXPECT_EQ(field(w, "rua"), "Rua Um");
  EXPECT_EQ(field(w, "cidade"), "Santos");

  // "Cancelar" changes nothing.
  click(w, "nfe55_choose_client");
  chooser = qobject_cast<PdvNfe55ClientChooser*>(waitForDialog("nfe55ClientChooser"));
  ASSERT_NE(chooser, nullptr);
  button(chooser, "nfe55_client_cancel")->click();
  ASSERT_TRUE(waitUntil([&] { return shownDialog("nfe55ClientChooser") == nullptr; }));
  EXPECT_EQ(field(w, "dest_nome"), "Beto Souza Lima Filial");
}

TEST_F(Nfe55IssueDialogTest, WithoutTheErpFlagTheRefreshOnlySaysSo) {
  saveDefaults();
  // This draft's recipient has an 11-digit document and no street, yet without the ERP link no
  // silent refresh starts and the message stays empty.
  auto* w = open(erpDraft());  // an 11-digit document and no street: no silent refresh without the flag
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->refreshing());
  EXPECT_EQ(w->message(), "");
  click(w, "nfe55_sync_all_erp_client_addresses");
  EXPECT_EQ(w->message(), "Este terminal precisa estar vinculado ao ERP para buscar enderecos.");
  EXPECT_FALSE(w->refreshing());
}

TEST_F(Nfe55IssueDialogTest, TheErpRefreshFillsTheAddressAndASilentOneWithinTenMinutesAsksNothing) {
  saveDefaults();
  Json scenario = erp_testing::linkScenario();
  // The fake ERP serves two clients, both with addresses.
  scenario["catalog"] = {{"clients", {{"count", 2}}}};
  linkErp(scenario);
  constexpr const char* kClients = "/api/gestao/sorvane/v1/clientes";

  // The recipient is the ERP's first client: the load's silent refresh brings its address.
  Json draft = erpDraft();
  // This document is the fake ERP's first client, so the silent refresh on load finds its address.
  draft["destinatario_documento"] = "40000000001";
  auto* w = open(draft);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !w->refreshing() && !w->message().isEmpty(); }, 60000));
  EXPECT_EQ(w->message(), "Endereco carregado do cadastro ERP. Clientes consultados: 2, com endereco: 2.");
  EXPECT_EQ(field(w, "rua"), "Rua das Flores");
  // Stores the request count so the second window can be shown to ask nothing.
  const size_t asked = erpRequests(kClients);
  EXPECT_GT(asked, 0u);
  click(w, "nfe55_close");
  ASSERT_TRUE(waitUntil([&] { return issueWindow() == nullptr; }));

  // Another recipient unknown to the ERP: the silent refresh is answered from the last
  // success, without a request, and says the address was not found.
  Json other = erpDraft("ERPQ-2");
  other["destinatario_documento"] = "52998224725";
  w = open(other);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !w->refreshing() && !w->message().isEmpty(); }, 60000));
  EXPECT_TRUE(w->message().startsWith("Sincronizacao concluida, mas o endereco deste destinatario nao foi encontrado"))
      << w->message().toStdString();
  EXPECT_EQ(erpRequests(kClients), asked);

  // The button forces it: the ERP is asked again, and while it runs signing is off.
  click(w, "nfe55_sync_all_erp_client_addresses");
  EXPECT_TRUE(w->refreshing());
  EXPECT_EQ(w->message(), "Sincronizando enderecos de todos os clientes ativos do ERP...");
  EXPECT_EQ(button(w, "nfe55_sync_all_erp_client_addresses")->text(), "Buscando enderecos...");
  EXPECT_FALSE(button(w, "nfe55_sync_all_erp_client_addresses")->isEnabled());
  EXPECT_FALSE(button(w, "nfe55_issue_action")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !w->refreshing(); }, 60000));
  EXPECT_GT(erpRequests(kClients), asked);
  EXPECT_TRUE(button(w, "nfe55_issue_action")->isEnabled());
}

}  // namespace
}  // namespace velmora
