// The fiscal payment choice on its own: the options in order, the confirmation box that
// any type but the recorded one needs, and the answers.
#include "app/nfce/pdv_fiscal_payment_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "testkit/ui_testing.h"

namespace velmora {
namespace {

TEST(FiscalPaymentChoice, AnOverrideNeedsTheBoxTickedAnewAfterEveryChange) {
  QWidget context;
  std::vector<std::optional<std::string>> answers;
  auto choose = [&] {
    return PdvFiscalPaymentChoice::choose(&context, 1, [&](std::optional<std::string> v) { answers.push_back(v); });
  };
  auto* d = choose();
  EXPECT_EQ(d->windowTitle(), "Pagamento para emissao de NFC-e");
  EXPECT_EQ(d->findChild<QLabel*>("pdvFiscalPaymentIntro")->text(),
            "Vendas selecionadas: 1. Escolha como o pagamento deve constar nos cupons.");
  QStringList labels;
  for (int i = 0; i < d->options()->count(); ++i) labels << d->options()->itemText(i);
  EXPECT_EQ(labels, (QStringList{"Manter pagamento registrado na venda", "Dinheiro", "PIX", "Cartao de credito",
                                 "Cartao de debito"}));
  // "original" needs no box.
  EXPECT_EQ(d->value(), "original");
  EXPECT_TRUE(d->continueButton()->isEnabled());
  EXPECT_FALSE(d->confirmation()->isVisibleTo(d));

  d->options()->setCurrentIndex(2);  // PIX
  EXPECT_TRUE(d->confirmation()->isVisibleTo(d));
  EXPECT_FALSE(d->confirmation()->isChecked());
  EXPECT_FALSE(d->continueButton()->isEnabled());
  d->continueButton()->click();
  EXPECT_TRUE(answers.empty());
  d->confirmation()->setChecked(true);
  EXPECT_TRUE(d->continueButton()->isEnabled());
  d->options()->setCurrentIndex(1);  // switching to Dinheiro unticks it
  EXPECT_FALSE(d->confirmation()->isChecked());
  EXPECT_FALSE(d->continueButton()->isEnabled());
  d->options()->setCurrentIndex(0);  // back to the recorded payment
  EXPECT_TRUE(d->continueButton()->isEnabled());
  d->options()->setCurrentIndex(4);
  d->confirmation()->setChecked(true);
  d->continueButton()->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], std::optional<std::string>("04"));

  // Every call starts again at the recorded payment; "Cancelar" answers nothing.
  d = choose();
  EXPECT_EQ(d->value(), "original");
  testkit::buttonByText(d, "Cancelar")->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1], std::nullopt);
  d = choose();
  d->continueButton()->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers[2], std::optional<std::string>("original"));
}

}  // namespace
}  // namespace velmora
