// The ERP monitor dialog against the fake ERP's monitor route: the flag it needs, the
// reads at opening, on the timer and on "Atualizar", the picture kept under a failure,
// nothing after closing, and the cart dialog.
#include "app/erp/pdv_erp_monitor_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include "app/erp/pdv_erp_monitor_models.h"
#include "app/erp/whatsapp_testing.h"

namespace velmora {
namespace {

using testkit::waitUntil;
constexpr const char* kMonitorPath = "/api/gestao/sorvane/v1/monitor";

class ErpMonitorTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // A new file in place of the old one, seen at the next read whatever its size and time.
  void setFlags(bool erp, bool multicaixa) {
    const auto file = services.integrationModes().file();
    testkit::writeFile(file.parent_path() / "novo.json",
                       Json{{"schema", 1}, {"erp", erp}, {"multicaixa", multicaixa}}.dump());
    std::filesystem::rename(file.parent_path() / "novo.json", file);
  }
  PdvErpMonitorDialog* open() {
    auto* dialog = showPdvErpMonitorDialog(screen.get(), services);
    EXPECT_TRUE(waitUntil([&] { return dialog->answer() || !dialog->error().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    return dialog;
  }
  // Requests after linking, as "<METHOD> <path>".
  std::vector<std::string> requestsSince(size_t from) {
    std::vector<std::string> out;
    const auto all = fake->journal();
    for (size_t i = from; i < all.size(); ++i)
      out.push_back(all[i]["method"].get<std::string>() + " " + all[i]["path"].get<std::string>());
    return out;
  }
  static QString label(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
  }
};

TEST_F(ErpMonitorTest, WithoutTheMultiTillFlagTheErrorAndAnEmptyPicture) {
  link();
  setFlags(true, false);
  const size_t from = fake->journal().size();
  auto* dialog = open();
  EXPECT_EQ(dialog->error(),
            "Nao foi possivel atualizar os recebimentos. Dados anteriores preservados: Multicaixa nao foi habilitado "
            "neste terminal.");
  EXPECT_EQ(label(dialog, "erp_monitor_error"), dialog->error());
  EXPECT_EQ(label(dialog, "erp_monitor_tills_count"), "Terminais configurados: 0");
  EXPECT_EQ(label(dialog, "erp_monitor_sales_count"), "Ultimos recebimentos: 0");
  EXPECT_TRUE(requestsSince(from).empty());
}

TEST_F(ErpMonitorTest, ReadsOnOpeningOnTheTimerAndKeepsThePictureUnderAFailure) {
  Json scenario = erp_testing::linkScenario();
  scenario["routes"] = {{{"path", kMonitorPath}, {"call", 2}, {"status", 503}, {"json", {{"message", "Em manutenção."}}}}};
  link(scenario);
  setFlags(true, true);
  const size_t from = fake->journal().size();
  auto* dialog = open();
  EXPECT_EQ(requestsSince(from), (std::vector<std::string>{std::string("GET ") + kMonitorPath}));
  EXPECT_EQ(fake->journal().back()["query"], (Json{{"empresa", "EMPRESA_01"}}));
  EXPECT_EQ(dialog->error(), "");
  EXPECT_EQ(label(dialog, "erp_monitor_tills_count"), "Terminais configurados: 2");
  EXPECT_EQ(label(dialog, "erp_monitor_sales_count"), "Ultimos recebimentos: 1");
  EXPECT_EQ(dialog->findChildren<QPushButton*>("erp_monitor_open_cart").size(), 1);  // the online till only

  // "Atualizar": the second read fails; the tills and sales stay under the error.
  QTest::mouseClick(dialog->findChild<QPushButton*>("erp_monitor_refresh"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && !dialog->error().isEmpty(); }));
  EXPECT_EQ(dialog->error(),
            "Nao foi possivel atualizar os recebimentos. Dados anteriores preservados: ERP HTTP 503: Em manutenção.");
  EXPECT_EQ(dialog->tills().rowCount(), 2);
  EXPECT_EQ(label(dialog, "erp_monitor_tills_count"), "Terminais configurados: 2");
  EXPECT_EQ(label(dialog, "erp_monitor_sale"), "Venda #12 · R$ 1234,56");

  // The timer reads again about 15 s later and clears the error.
  const auto third = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return requestsSince(from).size() == 3 && !dialog->busy(); }, 20000));
  const auto waited = std::chrono::steady_clock::now() - third;
  EXPECT_GT(waited, std::chrono::seconds(10));
  EXPECT_EQ(dialog->error(), "");
  for (const std::string& r : requestsSince(from)) EXPECT_EQ(r, std::string("GET ") + kMonitorPath);

  // Closed: no more reads.
  QPointer<QDialog> gone(dialog);
  QTest::mouseClick(dialog->findChild<QPushButton*>("erp_monitor_close"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  QTest::qWait(16000);
  EXPECT_EQ(requestsSince(from).size(), 3u);
}

TEST_F(ErpMonitorTest, TheCartOfAnOnlineTill) {
  link();
  setFlags(true, true);
  auto* dialog = open();
  QTest::mouseClick(dialog->findChild<QPushButton*>("erp_monitor_open_cart"), Qt::LeftButton);
  QDialog* cart = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (cart = shell_testing::openDialog(dialog, "Carrinho do dispositivo-01")); }));
  EXPECT_EQ(label(cart, "erp_cart_total"), "Total: R$ 19,90");
  EXPECT_NE(testkit::buttonByText(cart, "Fechar"), nullptr);
  EXPECT_EQ(dialog->openCart(1), nullptr);  // the offline till
  // A sale opens its items and payments.
  QTest::mouseClick(dialog->findChild<QToolButton*>("erp_monitor_sale_toggle"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QWidget*>("erp_monitor_sale_details") != nullptr; }));
}

}  // namespace
}  // namespace velmora
