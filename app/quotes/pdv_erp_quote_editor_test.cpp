// The ERP quote editor: how typed numbers are read, the lines built from the cached
// record, and the dialog against the fake ERP: the numbers that reach the edit route, the
// editor's own refusals (nothing sent), and the ERP's refusal of a stale revision with
// every edit kept.
#include "app/quotes/pdv_erp_quote_editor.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cmath>
#include <optional>

#include "app/common/app_error.h"
#include "app/erp/whatsapp_testing.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/pdv_online_quote_store.h"

namespace velmora {
namespace {

using testkit::waitUntil;
// The route a save posts to; requests() on it counts what reached the fake ERP.
constexpr const char* kEditPath = "/api/gestao/sorvane/v1/orcamentos/atualizar";

// Turns a parse failure into nullopt and checks that the failure carries the single expected
// message.
std::optional<double> parsed(const char* text) {
  try {
    return ErpQuoteLineDraft::parse(QString::fromUtf8(text));
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Informe valores numéricos válidos.") << text;
    return std::nullopt;
  }
}

TEST(ErpQuoteEditorNumbers, CommaMakesDotsThousandsAndBlanksAreDropped) {
  // Both readings are covered. "1.250" has no comma, so its dot is decimal (1.25); "1,2,3" becomes
  // "1.2.3" and fails at the second dot; "0x10" stops after the "0"; "1e999" is out of range; "+3"
  // drops its sign, while "--1" fails.
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1,5", 1.5},        {"1.5", 1.5},       {"1.250,5", 1250.5}, {" 1 000 ", 1000}, {"1.250", 1.25},
      {"-2,5", -2.5},      {"+3", 3},          {"1e3", 1000},       {"0", 0},          {"1.234.567,89", 1234567.89},
      {"R$ 5", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt}, {"1,2,3", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt}, {"0x10", std::nullopt},
      {"--1", std::nullopt}, {"1.2.3", std::nullopt}, {"5 kg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.value) << c.text;
}

TEST(ErpQuoteEditorLines, DraftsFromTheCachedRecordAndTheirPayload) {
  // unit_value_precise 10.125 is present, so unit_cents 1013 is ignored; the discount has only
  // cents, and 250 gives "2.5".
  const Json line{{"id", "L1"}, {"kind", "servico"}, {"product_code", "SRV-1"}, {"name", "Instalação"},
                  {"quantity", 2.5}, {"unit_value_precise", 10.125}, {"unit_cents", 1013}, {"discount_cents", 250}};
  const ErpQuoteLineDraft d = ErpQuoteLineDraft::fromLine(line);
  EXPECT_EQ(d.id, "L1");
  EXPECT_EQ(d.kind, "servico");
  EXPECT_EQ(d.quantity, "2.5");
  EXPECT_EQ(d.unitPrice, "10.125");
  EXPECT_EQ(d.discount, "2.5");
  // Without the unrounded price the cents are used; nothing given: 1, 0 and 0.
  EXPECT_EQ(ErpQuoteLineDraft::fromLine(Json{{"unit_cents", 250}}).unitPrice, "2.5");
  // An empty map exercises every default.
  const ErpQuoteLineDraft bare = ErpQuoteLineDraft::fromLine(Json::object());
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.kind, "produto");
  EXPECT_EQ(ErpQuoteLineDraft::parse(bare.quantity), 1);
  EXPECT_EQ(ErpQuoteLineDraft::parse(bare.unitPrice), 0);
  const Json blank = ErpQuoteLineDraft::blank().payload();
  // The blank line's integer texts are sent as doubles: quantity 1 arrives as 1.0.
  EXPECT_EQ(blank, (Json{{"id", ""}, {"kind", "produto"}, {"product_code", ""}, {"description", ""},
                         {"quantity", 1.0}, {"unit_value", 0.0}, {"discount", 0.0}}));
  ErpQuoteLineDraft typed = d;
  typed.code = "  SRV-9 ";
  typed.quantity = "1,5";
  EXPECT_EQ(typed.payload()["product_code"], "SRV-9");
  EXPECT_EQ(typed.payload()["quantity"], 1.5);
  // One bad number makes the whole payload throw.
  typed.discount = "R$ 1";
  EXPECT_THROW(typed.payload(), AppError);

  EXPECT_EQ(PdvErpQuoteEditor::moneyText(Json{{"discount_cents", 250}}, "discount"), "2.5");
  EXPECT_EQ(PdvErpQuoteEditor::moneyText(Json::object(), "increase"), "0.0");
  // The precise value wins over the cents even when the two disagree.
  EXPECT_EQ(PdvErpQuoteEditor::moneyText(Json{{"increase_precise", 1.005}, {"increase_cents", 101}}, "increase"),
            "1.005");
  EXPECT_EQ(PdvErpQuoteEditor::titleFor(Json{{"code", "ORC-7"}}), "Editar orçamento ERP #ORC-7");
}

class ErpQuoteEditorTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  void SetUp() override {
    // A linked fake ERP with one quote of two lines at revision r1 is synchronised into the local
    // store, so the test opens the same cached record the screen would.
    WhatsappScreenTest::SetUp();
    Json scenario = erp_testing::linkScenario();
    scenario["quotes"] = {{"count", 1}, {"lines", 2}};
    scenario["quote_edit"] = {{"revision", "r1"}};
    link(scenario);
    ErpBridgeProduction erp(services);
    ErpQuoteRoutes(erp).synchronizeOnlineQuotes();
    quote = VizArezavQuoteStore(store()).list("EMPRESA_01").front();
  }

  QDialog* open(const Json& record) {
    // done stores its answer in result, so a test can tell "not called yet" (empty) apart from
    // false.
    PdvErpQuoteEditor::open(screen.get(), services, admin, record, [this](bool saved) { result = saved; });
    QDialog* d = shell_testing::openDialog(screen.get(), PdvErpQuoteEditor::titleFor(record));
    EXPECT_NE(d, nullptr);
    return d;
  }
  static std::vector<QWidget*> lines(QDialog* d) {
    std::vector<QWidget*> out;
    // Only rows shown in the dialog count, which leaves out rows replaced by a rebuild but not yet
    // deleted.
    for (QWidget* w : d->findChildren<QWidget*>("erp_quote_line"))
      if (!w->isHidden() && w->isVisibleTo(d)) out.push_back(w);
    return out;
  }
  static void set(QWidget* root, const char* name, const QString& text) {
    auto* edit = root->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
  }
  static QString error(QDialog* d) { return d->findChild<QLabel*>("erp_quote_error")->text(); }
  // Presses save and waits for the dialog to finish the attempt.
  void save(QDialog* d) {
    QPointer<QDialog> alive(d);
    QTest::mouseClick(testkit::buttonByText(d, "Salvar alterações no ERP"), Qt::LeftButton);
    // updateBusy re-enables Cancel after a refused attempt, and the dialog is gone after a saved
    // one; the wait is bounded at 60 seconds.
    waitUntil([&] { return !alive || testkit::buttonByText(d, "Cancelar")->isEnabled(); }, 60000);
    testkit::waitForBackgroundIdle();
  }

  Json quote;
  std::optional<bool> result;
};

TEST_F(ErpQuoteEditorTest, TypedNumbersReachTheErpAndTheDialogClosesSaved) {
  QDialog* d = open(quote);
  ASSERT_EQ(lines(d).size(), 2u);
  // Lines from the ERP: code read-only, no kind choice.
  EXPECT_TRUE(lines(d)[0]->findChild<QLineEdit*>("code")->isReadOnly());
  EXPECT_EQ(lines(d)[0]->findChild<QComboBox*>("kind"), nullptr);
  set(d, "erp_quote_discount", "1.250,5");
  set(d, "erp_quote_increase", " 1 000 ");
  set(d, "erp_quote_valid_until", "  2026-02-01 ");
  d->findChild<QPlainTextEdit*>("erp_quote_notes")->setPlainText("  Entregar cedo  ");
  set(lines(d)[0], "quantity", "1,5");
  set(lines(d)[1], "price", "1.250");
  // An added line: editable code, kind chosen as a service.
  QTest::mouseClick(d->findChild<QPushButton*>("erp_quote_add_line"), Qt::LeftButton);
  ASSERT_EQ(lines(d).size(), 3u);
  QWidget* added = lines(d)[2];
  EXPECT_FALSE(added->findChild<QLineEdit*>("code")->isReadOnly());
  set(added, "code", "SRV-1");
  set(added, "description", "Montagem");
  added->findChild<QComboBox*>("kind")->setCurrentIndex(1);
  save(d);

  // Exactly one request: the whole edit goes in a single call.
  const auto edits = requests(kEditPath);
  ASSERT_EQ(edits.size(), 1u);
  const Json body = Json::parse(edits[0]["body"].get<std::string>());
  // The revision comes from the record the dialog was opened with.
  EXPECT_EQ(body["expected_revision"], "r1");
  // "1.250,5" arrives as 1250.5 and " 1 000 " as 1000; the validity and notes arrive trimmed.
  EXPECT_EQ(body["discount"], 1250.5);
  EXPECT_EQ(body["increase"], 1000.0);
  EXPECT_EQ(body["valid_until"], "2026-02-01");
  EXPECT_EQ(body["notes"], "Entregar cedo");
  ASSERT_EQ(body["items"].size(), 3u);
  EXPECT_EQ(body["items"][0]["quantity"], 1.5);
  EXPECT_EQ(body["items"][0]["id"], "ORCERP_000001_L1");
  // "1.250" had no comma, so it was read as 1.25.
  EXPECT_EQ(body["items"][1]["unit_value"], 1.25);
  // The added line keeps the blank defaults except for the typed fields and the chosen kind, and
  // its empty id marks it as new.
  EXPECT_EQ(body["items"][2], (Json{{"id", ""}, {"kind", "servico"}, {"product_code", "SRV-1"},
                                    {"description", "Montagem"}, {"quantity", 1.0}, {"unit_value", 0.0},
                                    {"discount", 0.0}}));
  EXPECT_EQ(result, true);
  // finish(true) closed the dialog.
  EXPECT_EQ(shell_testing::openDialog(screen.get(), PdvErpQuoteEditor::titleFor(quote)), nullptr);
}

TEST_F(ErpQuoteEditorTest, OwnRefusalsSendNothingAndAStaleRevisionKeepsEveryEdit) {
  QDialog* d = open(quote);
  const struct {
    const char* field;
    const char* text;
  } bad[] = {{"erp_quote_discount", "R$ 5"}, {"erp_quote_increase", ""}};
  for (const auto& b : bad) {
    set(d, b.field, b.text);
    save(d);
    EXPECT_EQ(error(d), "Informe valores numéricos válidos.") << b.field;
    set(d, b.field, "0");
  }
  set(lines(d)[1], "quantity", "");
  save(d);
  // An empty quantity on an existing line is refused by the same parse check.
  EXPECT_EQ(error(d), "Informe valores numéricos válidos.");
  // Every line removed.
  while (!lines(d).empty()) {
    QTest::mouseClick(lines(d)[0]->findChild<QPushButton*>("remove"), Qt::LeftButton);
    // Lets the deferred deletion of the replaced rows run before the rows are counted again.
    QCoreApplication::processEvents();
  }
  save(d);
  EXPECT_EQ(error(d), "O orçamento precisa de itens.");
  // None of the refusals reached the ERP, and done has not been called.
  EXPECT_TRUE(requests(kEditPath).empty());
  EXPECT_FALSE(result.has_value());
  QTest::mouseClick(testkit::buttonByText(d, "Cancelar"), Qt::LeftButton);
  // Cancel reports false.
  EXPECT_EQ(result, false);

  // A copy of another revision: the ERP answers 409; the dialog stays with the edits.
  Json stale = quote;
  // A revision other than the fake ERP's r1 makes it answer 409.
  stale["revision"] = "r0";
  result.reset();
  d = open(stale);
  set(lines(d)[0], "quantity", "7,25");
  set(d, "erp_quote_discount", "3");
  save(d);
  ASSERT_EQ(requests(kEditPath).size(), 1u);
  EXPECT_TRUE(error(d).startsWith("ERP HTTP 409: ")) << error(d).toStdString();
  EXPECT_TRUE(d->isVisible());
  // The typed text, not its parsed value, is still in the fields.
  EXPECT_EQ(lines(d)[0]->findChild<QLineEdit*>("quantity")->text(), "7,25");
  EXPECT_EQ(d->findChild<QLineEdit*>("erp_quote_discount")->text(), "3");
  EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace velmora
