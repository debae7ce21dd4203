// The ERP monitor dialog against the fake ERP's monitor route: the flag it needs, the
// reads at opening, on the timer and on "Atualizar", the picture kept under a failure,
// nothing after closing, the cart dialog, and each refresh drawing only its own picture.
#include "app/erp/pdv_erp_monitor_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>

#include "app/erp/pdv_erp_monitor_models.h"
#include "app/erp/whatsapp_testing.h"
#include "app/ui/pdv_design.h"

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

// The list is rebuilt on each answer: after the reads at opening and two "Atualizar", none
// of the first picture's lines nor its busy bar is left, and the list is drawn whole by
// what it shows now on the dialog's surface. Drawn over a marker colour, no pixel of the
// list keeps the marker: on screen such a pixel keeps whatever was drawn there before.
TEST_F(ErpMonitorTest, EachRefreshDrawsOnlyItsOwnPicture) {
  link();
  setFlags(true, true);
  const QString sheet = qApp->styleSheet();
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  const QColor marker(255, 0, 255);
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    ui::applyPdvTheme(ui::buildPdvTheme(light));
    auto* dialog = showPdvErpMonitorDialog(screen.get(), services);
    QPointer<QDialog> gone(dialog);
    EXPECT_EQ(label(dialog, "erp_monitor_tills_count"), "Terminais configurados: 0");
    EXPECT_NE(dialog->findChild<QProgressBar*>("erp_monitor_progress"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->answer() && !dialog->busy(); }));
    for (int i = 0; i < 2; ++i) {
      const size_t before = fake->journal().size();
      QTest::mouseClick(dialog->findChild<QPushButton*>("erp_monitor_refresh"), Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return fake->journal().size() > before && !dialog->busy(); }));
    }
    QTest::qWait(50);

    QStringList texts;
    for (QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
    for (const char* old : {"Terminais configurados: 0", "Ultimos recebimentos: 0", "Nenhuma venda recebida no ERP."})
      EXPECT_FALSE(texts.contains(old)) << old;
    EXPECT_EQ(texts.count("Terminais configurados: 2"), 1);
    EXPECT_EQ(dialog->findChildren<QProgressBar*>().size(), 0);

    QWidget* viewport = dialog->findChild<QScrollArea*>()->viewport();
    QImage drawn(dialog->size(), QImage::Format_ARGB32);
    drawn.fill(marker);
    dialog->render(&drawn);
    const QRect list(viewport->mapTo(dialog, QPoint(0, 0)), viewport->size());
    int left = 0;
    for (int y = list.top(); y <= list.bottom(); ++y)
      for (int x = list.left(); x <= list.right(); ++x) left += drawn.pixelColor(x, y) == marker;
    EXPECT_EQ(left, 0) << "of " << list.width() * list.height() << " pixels";
    // Right of the list's column: the dialog's surface.
    EXPECT_EQ(drawn.pixelColor(list.right() - 2, list.top() + 2).name(), ui::pdvPalette(light).surface.name());

    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  }
  ui::setPdvActiveLight(false);
  qApp->setStyleSheet(sheet);
  QApplication::setPalette(palette);
  QApplication::setFont(font);
}

}  // namespace
}  // namespace velmora
