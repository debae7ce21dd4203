/*
 * Tests the shared look of the point-of-sale shell. It covers theme building and the active-theme
 * flag, the theme-choice signal, the brand word mark, shortcut tiles and section titles,
 * error-text contrast, focus rings and ticks on real drawn controls, and CNPJ formatting. The
 * helpers compute WCAG contrast and count pixels near a colour in grabbed images, so most checks
 * read what the widgets actually paint. Tests that switch the process-wide theme leave it at dark
 * when they end. The parameterised PdvControls fixture runs its checks once per theme and applies
 * the dark theme again in TearDown.
 */
#include "app/shell/pdv_design.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora::shell;

namespace {

// WCAG 2 relative luminance of an sRGB colour.
double luminance(const QColor& c) {
  // Linearises one sRGB channel given in 0..1: values at or below 0.04045 scale linearly, and the
  // rest follow the 2.4 power curve, so 0.5 gives about 0.214.
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  // Weights the linear channels by how bright each one looks, so white gives 1 and black gives 0.
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// WCAG 2 contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The brighter luminance goes on top, so the ratio is never below 1; white on black gives (1 +
  // 0.05) / (0 + 0.05) = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels of `image` are within a small distance of `colour`.
int pixelsNear(const QImage& image, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // Uses the sum of the channel differences and counts it when under 40, so anti-aliased
      // pixels close to the colour still match; a pixel off by 10 in each channel scores 30.
      if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) + std::abs(p.blue() - colour.blue()) <
          40)
        ++n;
    }
  return n;
}

// The colour painted at the middle of `w`.
QColor centreColour(QWidget* w) {
  // Resizes first so the grab has a known size; (100, 10) lies on the horizontal middle, 10 pixels
  // down.
  w->resize(200, 120);
  return w->grab().toImage().pixelColor(100, 10);
}
}  // namespace

TEST(PdvDesign, PanelFillFollowsTheActiveThemeUnlessGiven) {
  // Both panels are made before any theme is built, and the expectations below show the plain fill
  // changing with each later theme while the given colour stays.
  PdvPanel plain(nullptr);
  PdvPanel filled(nullptr, 15, QColor("#E5EBF2"));
  buildPdvTheme(true);
  // The same plain panel is drawn again after each theme build, so its fill follows the theme
  // active at drawing time.
  EXPECT_EQ(centreColour(&plain), QColor("#FFFFFF"));
  EXPECT_EQ(centreColour(&filled), QColor("#E5EBF2"));
  buildPdvTheme(false);
  EXPECT_EQ(centreColour(&plain), QColor("#0E2238"));
  EXPECT_EQ(centreColour(&filled), QColor("#E5EBF2"));
  // The panel keeps the given inner spacing.
  PdvPanel spaced(new QLabel("x"), 22);
  EXPECT_EQ(spaced.layout()->contentsMargins(), QMargins(22, 22, 22, 22));
}

// Each build must also switch the flag read by pdvActiveLight, light for true and dark for false.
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
  // The brand colour is the same in both palettes.
  EXPECT_EQ(pdvPalette(false).brand, pdvPalette(true).brand);
  EXPECT_EQ(pdvPalette(false).negative, QColor("#FB626E"));
}

TEST(PdvDesign, ThemeChoiceSignalsOnlyWhenItMoves) {
  PdvThemeChoice& choice = PdvThemeChoice::instance();
  // Starts from dark so the spy sees no change left over from an earlier test.
  choice.setLight(false);
  QSignalSpy spy(&choice, &PdvThemeChoice::changed);
  // Setting the value already held must not emit.
  choice.setLight(false);
  EXPECT_EQ(spy.count(), 0);
  choice.setLight(true);
  choice.setLight(false);
  // Two real moves give exactly two signals; the first one carries the new value, true, as its
  // argument.
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  // pdvLightTheme follows the choice, so it reads false after the last move.
  EXPECT_FALSE(pdvLightTheme());
}

TEST(PdvDesign, ShortcutTileSeparatesKeyAndCaptionByTwoBlanksAndRunsItsAction) {
  int pressed = 0;
  // The action captures `pressed` by reference, so the click is counted here.
  PdvShortcutTile tile("F2", "Produtos", PdvIconKind::Keyboard, [&] { ++pressed; });
  // Key and caption are joined by exactly two spaces.
  EXPECT_EQ(tile.text(), QString("F2  Produtos"));
  EXPECT_EQ(tile.iconSize(), QSize(19, 19));
  tile.click();
  EXPECT_EQ(pressed, 1);
}

TEST(PdvDesign, BrandWordMarkScalesWithItsSizeAndTakesTheThemeColours) {
  PdvBrand brand(48);
  // For size 48 the word mark is 17.76, which equals 48 × 0.37.
  EXPECT_DOUBLE_EQ(brand.wordMarkFontSize(), 17.76);
  // The font's point size is 0.75 of that figure, about 13.32.
  EXPECT_NEAR(brand.wordMark()->font().pointSizeF(), 17.76 * 0.75, 0.01);
  EXPECT_EQ(brand.wordMark()->font().weight(), QFont::Black);
  // Both the choice and the built theme are set to dark before the brand is made, so the mark
  // starts in dark colours.
  PdvThemeChoice::instance().setLight(false);
  buildPdvTheme(false);
  PdvBrand dark(43);
  EXPECT_TRUE(dark.wordMark()->text().contains("#1ceb84"));
  buildPdvTheme(true);
  PdvThemeChoice::instance().setLight(true);
  // The same mark, built under dark, now shows the light colour, so it follows the choice after
  // construction.
  EXPECT_TRUE(dark.wordMark()->text().contains("#078e58"));
  EXPECT_TRUE(dark.wordMark()->text().contains("PDV </span>"));
  // Restores dark for the tests that follow.
  PdvThemeChoice::instance().setLight(false);
  buildPdvTheme(false);
}

TEST(PdvDesign, SectionTitleRow) {
  // The label starts with no parent; the last check shows the title adopted it.
  auto* trailing = new QLabel("3");
  PdvSectionTitle title("Caixa", PdvIconKind::Info, trailing);
  EXPECT_EQ(title.titleLabel()->text(), QString("Caixa"));
  EXPECT_EQ(title.titleLabel()->font().weight(), QFont::ExtraBold);
  // The cast relies on the title's layout being a QHBoxLayout.
  EXPECT_EQ(static_cast<QHBoxLayout*>(title.layout())->spacing(), 9);
  EXPECT_EQ(trailing->parentWidget(), &title);
}

TEST(PdvDesign, ErrorTextReadsAtLeast4p5To1OnEveryBackgroundInBothThemes) {
  // The ratio of the plain negative in the light theme, which is why it is darkened.
  EXPECT_LT(contrast(pdvPalette(true).negative, pdvPalette(true).page), 3.0);
  // Every background of each palette must reach 4.5:1, the WCAG AA level for normal text.
  for (bool light : {true, false}) {
    const PdvPalette p = pdvPalette(light);
    for (const QColor& background : {p.page, p.surface, p.field, p.bar})
      EXPECT_GE(contrast(p.errorText, background), 4.5) << light << " " << background.name().toStdString();
  }
  // The dark theme keeps the negative itself.
  EXPECT_EQ(pdvPalette(false).errorText, QColor("#FB626E"));
  // The light stylesheet must carry the darkened error colour by its name.
  EXPECT_TRUE(buildPdvTheme(true).styleSheet.contains(pdvPalette(true).errorText.name()));
  buildPdvTheme(false);
}

// The controls of the start screens, in a window with the focus, in both themes.
class PdvControls : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Palette and stylesheet are applied before the widgets exist, so each widget is styled from
    // the start.
    applyPdvTheme(buildPdvTheme(GetParam()));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // Lets the stylesheet paint the page background of a plain QWidget.
    window.setAttribute(Qt::WA_StyledBackground, true);
    setPdvRole(&window, "page");
    edit = new QLineEdit("texto");
    check = new QCheckBox("Lembrar usuário");
    column->addWidget(edit);
    // Adds one button per role, so each role's focus ring is checked separately.
    for (const char* role : {"filled", "outlined", "text", "tile"}) {
      auto* b = new QPushButton(QString("Botão ") + role);
      setPdvRole(b, role);
      buttons.push_back(b);
      column->addWidget(b);
    }
    column->addWidget(check);
    anchor = new QLineEdit;  // holds the focus while the others are drawn without it
    column->addWidget(anchor);
    window.resize(360, 460);
    window.show();
    window.activateWindow();
    // Focus only reaches widgets in an active window, so the test stops here if activation never
    // happens.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Leaves the dark theme applied for the tests that run afterwards.
  void TearDown() override { applyPdvTheme(buildPdvTheme(false)); }

  QImage drawn(QWidget* w, bool withFocus) {
    (withFocus ? w : anchor)->setFocus(Qt::TabFocusReason);
    // Gives the focus change and the repaint time to happen before the grab.
    QTest::qWait(20);
    // Confirms the focus landed where it was asked, so a missing ring is not blamed on a missed
    // focus.
    EXPECT_EQ(w->hasFocus(), withFocus);
    return w->grab().toImage();
  }

  QWidget window;
  QLineEdit* edit = nullptr;
  QLineEdit* anchor = nullptr;
  QCheckBox* check = nullptr;
  std::vector<QPushButton*> buttons;
};

TEST_P(PdvControls, EveryFocusableControlShowsAFocusRing) {
  const PdvPalette p = pdvPalette(GetParam());
  std::vector<std::pair<QWidget*, QColor>> rings = {{edit, p.brand}, {check, p.brand}};
  for (QPushButton* b : buttons)
    rings.emplace_back(b, b->property("pdvRole").toString() == "filled" ? p.text : p.brand);
  for (const auto& [w, ring] : rings) {
    const QImage without = drawn(w, false);
    const QImage with = drawn(w, true);
    // Equal sizes keep the two pixel counts comparable.
    ASSERT_EQ(without.size(), with.size());
    // The ring adds pixels of its colour all around the control (or the check box's box).
    EXPECT_GT(pixelsNear(with, ring) - pixelsNear(without, ring), 3 * w->height())
        << w->metaObject()->className() << " " << w->property("pdvRole").toString().toStdString();
  }
}

TEST_P(PdvControls, ATickedCheckBoxShowsAWhiteTickOnTheBrandColour) {
  const PdvPalette p = pdvPalette(GetParam());
  // The region of `image` painted in the brand colour.
  auto brandBox = [&](const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (pixelsNear(image.copy(x, y, 1, 1), p.brand)) box |= QRect(x, y, 1, 1);
    return box;
  };
  check->setChecked(false);
  // Unticked and unfocused, no brand colour shows, so brand pixels found later come from the
  // ticked box.
  EXPECT_TRUE(brandBox(drawn(check, false)).isEmpty());
  check->setChecked(true);
  const QImage ticked = drawn(check, false);
  const QRect box = brandBox(ticked);
  // A filled square at the start, with a white tick drawn across it.
  EXPECT_GE(box.width(), 14);
  EXPECT_LE(box.width(), 20);
  EXPECT_LT(box.left(), 12);
  // More than 10 near-white pixels inside the box stand for the tick.
  EXPECT_GT(pixelsNear(ticked.copy(box), Qt::white), 10);
}

// Runs each PdvControls test with false and then true, named Dark and Light.
INSTANTIATE_TEST_SUITE_P(BothThemes, PdvControls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

TEST(PdvDesign, CnpjIsFormattedAsPeopleReadIt) {
  // Fourteen digits get the dots, the slash and the hyphen.
  EXPECT_EQ(pdvFormattedCnpj("11222333000181"), QString("11.222.333/0001-81"));
  // Thirteen digits, like empty text, come back unchanged.
  EXPECT_EQ(pdvFormattedCnpj("1122233300018"), QString("1122233300018"));
  EXPECT_EQ(pdvFormattedCnpj(""), QString(""));
}
