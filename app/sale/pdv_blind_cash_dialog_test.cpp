// The blind counting dialog on its own: its fields in order with their labels, the
// counted-amount reader on confirmation and the answers.
#include "app/sale/pdv_blind_cash_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/common/pdv_payment_methods.h"
#include "testkit/ui_testing.h"

namespace velmora::sale_ui {
namespace {

TEST(BlindCashDialog, CountsEveryMethodBlindAndReadsOnlyValidAmounts) {
  const std::string vale = PdvPaymentMethods::create("Vale Açaí", "10");
  QWidget context;
  std::vector<std::optional<Json>> answers;
  int printed = 0;
  // The catalog repeats the four built-ins and adds an invalid key; the keys check below shows
  // both are dropped.
  auto* d = PdvBlindCashDialog::ask(
      &context, {"dinheiro", "pix", "cartao_credito", "cartao_debito", vale, "bogus"}, [&] { ++printed; },
      [&](std::optional<Json> v) { answers.push_back(v); });
  EXPECT_EQ(d->keys(), (std::vector<std::string>{"dinheiro", "pix", "cartao_credito", "cartao_debito", vale}));
  QStringList labels;
  for (const auto& key : d->keys()) labels << PdvBlindCashDialog::fieldLabel(key);
  EXPECT_EQ(labels, (QStringList{"Dinheiro (inclui fundo de troco)", "PIX", "Cartão de crédito", "Cartão de débito",
                                 "Vale Açaí"}));
  for (const auto& key : d->keys()) EXPECT_EQ(d->field(key)->text(), "0,00");
  // Nothing in it tells what the system expects.
  for (QLabel* label : d->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("R$")) << label->text().toStdString();
  d->printButton()->click();
  EXPECT_EQ(printed, 1);
  // Printing runs its action without closing the dialog or answering.
  EXPECT_TRUE(answers.empty());

  struct Case {
    QString typed;
    std::optional<int64_t> cents;
  };
  // "12.50" becomes 125000 because the counted reader takes the dot as a thousands separator; "
  // 7,5 " is trimmed and read as 750.
  const std::vector<Case> cases = {{"-1", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
                                   {"12.50", 125000},    {"1.234,56", 123456},  {" 7,5 ", 750}};
  for (const auto& c : cases) {
    d->field(vale)->setText(c.typed);
    d->confirmButton()->click();
    if (!c.cents) {
      // An invalid amount keeps the dialog open, with the error shown only beside the field that
      // holds it.
      EXPECT_TRUE(d->isVisible()) << c.typed.toStdString();
      EXPECT_EQ(d->fieldError(vale)->text(), "Informe valor válido");
      EXPECT_TRUE(d->fieldError(vale)->isVisibleTo(d));
      EXPECT_FALSE(d->fieldError("pix")->isVisibleTo(d));
      continue;
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return !answers.empty(); })) << c.typed.toStdString();
    ASSERT_TRUE(answers.back().has_value());
    EXPECT_EQ(*answers.back(),
              (Json{{"dinheiro", 0}, {"pix", 0}, {"cartao_credito", 0}, {"cartao_debito", 0}, {vale, *c.cents}}))
        << c.typed.toStdString();
    answers.clear();
    // Each accepted answer closes the dialog, so a new one is opened for the next case. Passing
    // only the catalog key still yields all five keys, because the built-ins always come first.
    d = PdvBlindCashDialog::ask(&context, {vale}, {}, [&](std::optional<Json> v) { answers.push_back(v); });
    EXPECT_FALSE(d->printButton()->isEnabled());  // no action given
  }
  // Cancelling answers with none.
  testkit::buttonByText(d, "Cancelar")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers.back(), std::nullopt);
}

}  // namespace
}  // namespace velmora::sale_ui
