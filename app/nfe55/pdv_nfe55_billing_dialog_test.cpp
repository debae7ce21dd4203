// The billing dialog against the fake ERP's CNAB store: `open`'s refusal of an invoice
// without duplicates, the wallets, "Gerar boletos" with its refusals in the message line,
// printing that waits for every registration, a cancelled print dialog, the saved XML and
// the CNAB page opened for the signed-in operator.
#include "app/nfe55/pdv_nfe55_billing_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <mutex>

#include "app/erp/whatsapp_testing.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/nfe55/nfe55_billing_testing.h"
#include "app/printing/pdv_print_port.h"
#include "app/shell/app_entry_points.h"
#include "app/ui/file_dialogs_testing.h"

namespace velmora {
namespace {

namespace bt = nfe55_billing_testing;
using testkit::waitUntil;

// A printer whose `cancelAt`-th dialog (from 1) is cancelled; it keeps what it printed.
class ScriptedPrinter final : public PdvPrintPort {
 public:
  // The counter starts at 0 and is incremented before the comparison, so the default 0 never
  // cancels, and 1 cancels the first dialog.
  int cancelAt = 0;
  // The lock guards the counter and the print list, which the test reads while the dialog may be
  // calling in.
  std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) override {
    std::lock_guard lock(_mutex);
    if (++_asked == cancelAt) return std::nullopt;
    // Accepts with the page size the job asked for, so the test can check the slip's size.
    return PdfPrintTarget{job.requested, "HP", ""};
  }
  void send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) override {
    std::lock_guard lock(_mutex);
    _printed.push_back({job.name, job.requested, target.page, bytes});
  }
  // Returns a copy taken under the lock, not a reference into the live list.
  std::vector<PdvPrintSink::Printed> printed() const {
    std::lock_guard lock(_mutex);
    return _printed;
  }
  int asked() const {
    std::lock_guard lock(_mutex);
    return _asked;
  }

 private:
  mutable std::mutex _mutex;
  int _asked = 0;
  std::vector<PdvPrintSink::Printed> _printed;
};

class Nfe55BillingDialogTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // The raw pointer is taken before the move, since the unique_ptr is empty afterwards; the test
  // scripts saves through `files`.
  void SetUp() override {
    WhatsappScreenTest::SetUp();
    auto dialogs = std::make_unique<ui::PdvFixedFileDialogs>();
    files = dialogs.get();
    fileDialogs = std::move(dialogs);
    printer = &port;
  }

  // Opens the billing of the invoice (with the app's entry points unless others are
  // given); the dialog once it has loaded its wallets.
  PdvNfe55BillingDialog* open() { return open(appNfe55EntryPoints(services)); }
  // Returns null when `open` reports a failure instead of showing the dialog. Otherwise it waits
  // for the wallet load to clear the busy flag.
  PdvNfe55BillingDialog* open(const PdvNfe55EntryPoints& points) {
    failures.clear();
    PdvNfe55Billing::open(screen.get(), services, points, bt::kKey, admin,
                          [this](std::string failure) { failures.push_back(std::move(failure)); });
    PdvNfe55BillingDialog* dialog = nullptr;
    // Finds the dialog by object name, because `open` does not hand it back.
    waitUntil([&] { return (dialog = static_cast<PdvNfe55BillingDialog*>(screen->findChild<QDialog*>("pdvNfe55BillingDialog"))) != nullptr || !failures.empty(); });
    if (dialog) EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    return dialog;
  }
  static QPushButton* button(QWidget* in, const char* name) { return in->findChild<QPushButton*>(name); }
  // Chooses the Itaú wallet from the keyboard and presses "Gerar boletos".
  void generate(PdvNfe55BillingDialog* dialog) {
    // The combo must hold exactly one wallet with none chosen, and "Gerar boletos" stays off until
    // one is.
    auto* box = dialog->findChild<QComboBox*>("pdvNfe55BillingWallet");
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), QString::fromUtf8("Itaú cobrança - 341"));
    EXPECT_EQ(box->currentIndex(), -1);  // no wallet preselected
    EXPECT_FALSE(button(dialog, "pdvNfe55BillingGenerate")->isEnabled());
    box->setFocus();
    // Down on an unselected combo picks index 0, the only wallet.
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(dialog->selectedWallet(), std::optional<std::string>("wal_itau"));
    button(dialog, "pdvNfe55BillingGenerate")->click();
    // The run ends when the busy flag clears, whether it succeeded or its refusal went to the
    // message line.
    EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  }
  std::vector<Json> preparePosts() { return cnab_testing_posts("/api/gestao/sorvane/v1/cnab/preparar"); }
  std::vector<Json> cnab_testing_posts(const std::string& path) {
    std::vector<Json> out;
    for (const Json& r : requests(path)) out.push_back(r);
    return out;
  }
  // Gives both fake slips the status and non-blank remessa that `registeredSlips` requires before
  // it renders anything.
  void registerSlips() {
    for (const char* id : {"bol_fake_000001", "bol_fake_000002"})
      fake->control({{"boleto", id}, {"set", {{"status", "registrado"}, {"remessa", "rem_1"}}}});
  }

  ui::PdvFixedFileDialogs* files = nullptr;
  ScriptedPrinter port;
  std::vector<std::string> failures;
  testkit::TempDir folder;
};

// A homologation-environment row is refused by `open` itself: no dialog, one failure, and no CNAB
// request.
TEST_F(Nfe55BillingDialogTest, AHomologationInvoiceIsRefusedBeforeAnyDialog) {
  link(bt::billingScenario(erp_testing::linkScenario()));
  Json row = bt::row();
  row["ambiente"] = "homologacao";
  bt::insert(store(), row);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(failures, std::vector<std::string>{"NF-e de produção autorizada com duplicatas é obrigatória."});
  EXPECT_TRUE(requests("/api/gestao/sorvane/v1/cnab").empty());
}

// The installment label still comes from the row; only the swapped ERP titles are refused, before
// any slip is prepared.
TEST_F(Nfe55BillingDialogTest, TitlesInAnotherOrderPrepareNothing) {
  Json swapped = bt::titles();
  std::swap(swapped[0], swapped[1]);
  link(bt::billingScenario(erp_testing::linkScenario(), swapped));
  bt::insert(store(), bt::row());
  auto* dialog = open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChildren<QLabel*>("pdvNfe55BillingInstallment").at(0)->text(),
            QStringLiteral("Parcela 1 | 2026-03-02 | R$ 52,50"));
  generate(dialog);
  EXPECT_TRUE(dialog->message().startsWith(QString::fromUtf8("Cobrança não concluída: Parcela ERP diverge da NF-e.")))
      << dialog->message().toStdString();
  EXPECT_TRUE(dialog->message().endsWith(QString::fromUtf8(
      "Nenhum boleto novo será preparado. Confira os boletos existentes antes de repetir.")));
  EXPECT_TRUE(preparePosts().empty());
  // With no slip prepared, the print button stays hidden.
  EXPECT_FALSE(button(dialog, "pdvNfe55BillingPrintSlips")->isVisible());
}

// Two installments give two "preparar" posts and two drafts, and the wallet combo locks once slips
// exist.
TEST_F(Nfe55BillingDialogTest, SlipsArePreparedThenPrintedOnceAllAreRegistered) {
  link(bt::billingScenario(erp_testing::linkScenario()));
  bt::insert(store(), bt::row());
  auto* dialog = open();
  ASSERT_TRUE(dialog);
  generate(dialog);
  EXPECT_EQ(dialog->message(), QString::fromUtf8("Boletos preparados no ERP. Envie a remessa e confirme o registro "
                                                 "bancário antes de encaminhar ao cliente."));
  ASSERT_EQ(dialog->slips().size(), 2u);
  EXPECT_EQ(preparePosts().size(), 2u);
  EXPECT_EQ(dialog->findChildren<QLabel*>("pdvNfe55BillingSlip").at(0)->text(),
            QString::fromUtf8("Boleto 12345678 — rascunho"));
  // The wallet is fixed once slips exist.
  EXPECT_FALSE(dialog->findChild<QComboBox*>("pdvNfe55BillingWallet")->isEnabled());  // fixed once slips exist
  auto* print = button(dialog, "pdvNfe55BillingPrintSlips");
  ASSERT_TRUE(print->isVisible());

  // One slip still a draft: no print dialog at all.
  fake->control({{"boleto", "bol_fake_000001"}, {"set", {{"status", "registrado"}, {"remessa", "rem_1"}}}});
  // With one draft left, the check fails before any print dialog is asked for.
  print->click();
  EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  EXPECT_EQ(dialog->message(),
            QString::fromUtf8("Aguarde o registro bancário de todas as parcelas. Nenhuma impressão foi iniciada."));
  EXPECT_EQ(port.asked(), 0);

  registerSlips();
  print->click();
  EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  EXPECT_EQ(dialog->message(), QString::fromUtf8("Conferência dos boletos concluída. Verifique a fila da impressora."));
  const auto printed = port.printed();
  ASSERT_EQ(printed.size(), 2u);
  for (const auto& p : printed) {
    EXPECT_EQ(p.name, "Document");
    // The requested page is A4 in points, about 595.28 by 841.89.
    EXPECT_NEAR(p.requested.width, 595.28, 0.1);
    EXPECT_NEAR(p.requested.height, 841.89, 0.1);
    EXPECT_EQ(p.bytes.substr(0, 5), "%PDF-");
  }

  // The second of two dialogs cancelled: one slip reached the printer, and the message says so.
  port.cancelAt = port.asked() + 2;
  // After the previous run `asked()` is 2, so `cancelAt` is 4, the second dialog of this run. The
  // printed list grows from 2 to 3.
  print->click();
  EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  EXPECT_EQ(port.printed().size(), 3u);
  EXPECT_EQ(dialog->message(), QString::fromUtf8("Impressão cancelada: 1 de 2 boletos enviados à impressora. "
                                                 "Verifique a fila da impressora."));
}

// A protocol XML with a DOCTYPE stops the save before the file dialog is asked. It also stops
// generation before the billing-titles request.
TEST_F(Nfe55BillingDialogTest, ADeclaredDtdStopsSavingAndGenerating) {
  link(bt::billingScenario(erp_testing::linkScenario()));
  Json row = bt::row();
  row["protocol_xml"] = bt::protocolXml("<!DOCTYPE nfeProc [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>");
  bt::insert(store(), row);
  auto* dialog = open();
  ASSERT_TRUE(dialog);
  files->saveTo = folder / "nota.xml";
  button(dialog, "pdvNfe55BillingSaveXml")->click();
  EXPECT_EQ(dialog->message(), QString::fromUtf8("XML protocolado original indisponível."));
  EXPECT_EQ(files->saveQuestions, 0);
  generate(dialog);
  EXPECT_EQ(dialog->message(), QString::fromUtf8("Cobrança não concluída: XML protocolado original indisponível. "
                                                 "Confira os boletos existentes antes de repetir."));
  EXPECT_TRUE(requests("/api/gestao/sorvane/v1/nfe55/cobranca").empty());
  EXPECT_TRUE(preparePosts().empty());
}

// The saved file is the protocol XML byte for byte, under the access key plus "-nfe.xml".
TEST_F(Nfe55BillingDialogTest, SavedXmlAndTheCnabPageOfTheSignedInOperator) {
  link(bt::billingScenario(erp_testing::linkScenario()));
  bt::insert(store(), bt::row());
  auto* dialog = open();
  ASSERT_TRUE(dialog);
  files->saveTo = folder / "nota.xml";
  button(dialog, "pdvNfe55BillingSaveXml")->click();
  EXPECT_EQ(files->lastSuggestedName.toStdString(), bt::kKey + "-nfe.xml");
  EXPECT_EQ(files->lastTypeName, "XML autorizado");
  EXPECT_EQ(testkit::readFile(folder / "nota.xml"), bt::protocolXml());

  generate(dialog);
  button(dialog, "pdvNfe55BillingCnab")->click();
  QPointer<PdvCnabPage> page;
  ASSERT_TRUE(waitUntil([&] { return (page = static_cast<PdvCnabPage*>(dialog->findChild<QWidget*>("pdvNfe55BillingCnabPage"))) != nullptr; }));
  EXPECT_TRUE(waitUntil([&] { return !page || !page->busy(); }));
  ASSERT_TRUE(page);
  // The page preselects this dialog's drafts of its wallet.
  EXPECT_EQ(page->selection(), (std::set<std::string>{"bol_fake_000001", "bol_fake_000002"}));
  page->window()->close();

  button(dialog, "pdvNfe55BillingClose")->click();
  // Closing reports an empty failure string through `open`'s callback.
  EXPECT_TRUE(waitUntil([&] { return failures == std::vector<std::string>{""}; }));
}

// With empty entry points, the CNAB button stays off even after `generate` sets and clears the
// busy flag. A direct `openCnabPage` call opens nothing.
TEST_F(Nfe55BillingDialogTest, WithoutTheCnabPageLentItsButtonStaysOff) {
  link(bt::billingScenario(erp_testing::linkScenario()));
  bt::insert(store(), bt::row());
  auto* dialog = open(PdvNfe55EntryPoints{});
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(button(dialog, "pdvNfe55BillingCnab")->isEnabled());
  // Not even once a run has set and cleared the busy flag.
  generate(dialog);
  EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  EXPECT_TRUE(button(dialog, "pdvNfe55BillingDanfe")->isEnabled());
  EXPECT_FALSE(button(dialog, "pdvNfe55BillingCnab")->isEnabled());
  dialog->openCnabPage();
  EXPECT_FALSE(dialog->findChild<QWidget*>("pdvNfe55BillingCnabPage"));
  button(dialog, "pdvNfe55BillingClose")->click();
}

}  // namespace
}  // namespace velmora
