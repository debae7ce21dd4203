#include "app/shell/pdv_design.h"

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora::shell;

namespace {
// The colour painted at the middle of `w`.
QColor centreColour(QWidget* w) {
  w->resize(200, 120);
  return w->grab().toImage().pixelColor(100, 10);
}
}  // namespace

TEST(PdvDesign, PanelFillFollowsTheActiveThemeUnlessGiven) {
  PdvPanel plain(nullptr);
  PdvPanel filled(nullptr, 15, QColor("#E5EBF2"));
  buildPdvTheme(true);
  EXPECT_EQ(centreColour(&plain), QColor("#FFFFFF"));
  EXPECT_EQ(centreColour(&filled), QColor("#E5EBF2"));
  buildPdvTheme(false);
  EXPECT_EQ(centreColour(&plain), QColor("#0E2238"));
  EXPECT_EQ(centreColour(&filled), QColor("#E5EBF2"));
  // The panel keeps the given inner spacing.
  PdvPanel spaced(new QLabel("x"), 22);
  EXPECT_EQ(spaced.layout()->contentsMargins(), QMargins(22, 22, 22, 22));
}

TEST(PdvDesign, BuildingAThemeSetsTheActiveFlagAndItsColours) {
  PdvTheme light = buildPdvTheme(true);
  EXPECT_TRUE(pdvActiveLight());
  EXPECT_EQ(light.palette.color(QPalette::Window), QColor("#F3F6FB"));
  EXPECT_TRUE(light.styleSheet.contains("#162b43"));
  PdvTheme dark = buildPdvTheme(false);
  EXPECT_FALSE(pdvActiveLight());
  EXPECT_EQ(dark.palette.color(QPalette::Window), QColor("#061425"));
  EXPECT_EQ(dark.palette.color(QPalette::Text), QColor("#F3F8FF"));
  EXPECT_TRUE(dark.styleSheet.contains("#142b44"));
  EXPECT_EQ(pdvPalette(false).brand, pdvPalette(true).brand);
  EXPECT_EQ(pdvPalette(false).negative, QColor("#FB626E"));
}

TEST(PdvDesign, ThemeChoiceSignalsOnlyWhenItMoves) {
  PdvThemeChoice& choice = PdvThemeChoice::instance();
  choice.setLight(false);
  QSignalSpy spy(&choice, &PdvThemeChoice::changed);
  choice.setLight(false);
  EXPECT_EQ(spy.count(), 0);
  choice.setLight(true);
  choice.setLight(false);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_FALSE(pdvLightTheme());
}

TEST(PdvDesign, ShortcutTileSeparatesKeyAndCaptionByTwoBlanksAndRunsItsAction) {
  int pressed = 0;
  PdvShortcutTile tile("F2", "Produtos", PdvIconKind::Keyboard, [&] { ++pressed; });
  EXPECT_EQ(tile.text(), QString("F2  Produtos"));
  EXPECT_EQ(tile.iconSize(), QSize(19, 19));
  tile.click();
  EXPECT_EQ(pressed, 1);
}

TEST(PdvDesign, BrandWordMarkScalesWithItsSizeAndTakesTheThemeColours) {
  PdvBrand brand(48);
  EXPECT_DOUBLE_EQ(brand.wordMarkFontSize(), 17.76);
  EXPECT_NEAR(brand.wordMark()->font().pointSizeF(), 17.76 * 0.75, 0.01);
  EXPECT_EQ(brand.wordMark()->font().weight(), QFont::Black);
  PdvThemeChoice::instance().setLight(false);
  buildPdvTheme(false);
  PdvBrand dark(43);
  EXPECT_TRUE(dark.wordMark()->text().contains("#1ceb84"));
  buildPdvTheme(true);
  PdvThemeChoice::instance().setLight(true);
  EXPECT_TRUE(dark.wordMark()->text().contains("#078e58"));
  EXPECT_TRUE(dark.wordMark()->text().contains("PDV </span>"));
  PdvThemeChoice::instance().setLight(false);
  buildPdvTheme(false);
}

TEST(PdvDesign, SectionTitleRow) {
  auto* trailing = new QLabel("3");
  PdvSectionTitle title("Caixa", PdvIconKind::Info, trailing);
  EXPECT_EQ(title.titleLabel()->text(), QString("Caixa"));
  EXPECT_EQ(title.titleLabel()->font().weight(), QFont::ExtraBold);
  EXPECT_EQ(static_cast<QHBoxLayout*>(title.layout())->spacing(), 9);
  EXPECT_EQ(trailing->parentWidget(), &title);
}
