/*
 * Tests for the PDV design layer, run under GoogleTest against live Qt widgets. They grab rendered
 * images, sample colours and check focus, wheel and Enter behaviour. buildPdvTheme sets a
 * process-wide active theme, and PdvThemeChoice is a singleton, so both carry over from test to
 * test; tests that switch to light switch back to dark when they finish. The PdvControls fixture
 * builds one focused window of start-screen controls for each theme, and the luminance, contrast
 * and pixel helpers turn painted output into numbers.
 */
#include "app/ui/pdv_design.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

#include "testkit/ui_testing.h"

using namespace velmora::ui;

namespace {

// WCAG 2 relative luminance of an sRGB colour.
double luminance(const QColor& c) {
  // Linearises one sRGB channel: values up to 0.04045 follow the straight segment, the rest the
  // 2.4 power curve, so 1.0 stays 1.0 and white has luminance 1.
  auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// WCAG 2 contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The 0.05 offsets keep the ratio finite for black: white on black gives 1.05 / 0.05 = 21, and
  // equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels of `image` are within a small distance of `colour`.
int pixelsNear(const QImage& image, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // Manhattan distance over the three channels, ignoring alpha; a pixel counts when the sum is
      // under 40.
      if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) + std::abs(p.blue() - colour.blue()) <
          40)
        ++n;
    }
  return n;
}

// The colour painted at the middle of `w`.
QColor centreColour(QWidget* w) {
  w->resize(200, 120);
  // Samples x 100 of the 200-pixel width and y 10 of the 120-pixel height, so the value comes from
  // the painted panel fill near its top edge.
  return w->grab().toImage().pixelColor(100, 10);
}
}  // namespace

TEST(PdvDesign, PanelFillFollowsTheActiveThemeUnlessGiven) {
  PdvPanel plain(nullptr);
  PdvPanel filled(nullptr, 15, QColor("#E5EBF2"));
  // The theme changes after both panels exist, so passing the next checks requires each panel to
  // look up its fill when it paints.
  buildPdvTheme(true);
  EXPECT_EQ(centreColour(&plain), QColor("#FFFFFF"));
  EXPECT_EQ(centreColour(&filled), QColor("#E5EBF2"));
  buildPdvTheme(false);
  EXPECT_EQ(centreColour(&plain), QColor("#0E2238"));
  EXPECT_EQ(centreColour(&filled), QColor("#E5EBF2"));
  // The panel keeps the given inner spacing.
  PdvPanel spaced(new QLabel("x"), 22);
  // The second constructor argument is the inner margin, applied equally to all four sides.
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
  // The brand colour is the same in both themes; only the negative differs.
  EXPECT_EQ(pdvPalette(false).brand, pdvPalette(true).brand);
  EXPECT_EQ(pdvPalette(false).negative, QColor("#FB626E"));
}

TEST(PdvDesign, ThemeChoiceSignalsOnlyWhenItMoves) {
  PdvThemeChoice& choice = PdvThemeChoice::instance();
  // The singleton keeps its value between tests, so it is set to a known state before the spy
  // starts counting.
  choice.setLight(false);
  QSignalSpy spy(&choice, &PdvThemeChoice::changed);
  choice.setLight(false);
  EXPECT_EQ(spy.count(), 0);
  choice.setLight(true);
  choice.setLight(false);
  // Only real moves emit: false to true and true to false give two signals, the first carrying
  // true.
  ASSERT_EQ(spy.count(), 2);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_FALSE(pdvLightTheme());
}

TEST(PdvDesign, ShortcutTileSeparatesKeyAndCaptionByTwoBlanksAndRunsItsAction) {
  int pressed = 0;
  PdvShortcutTile tile("F2", "Produtos", PdvIconKind::Keyboard, [&] { ++pressed; });
  // The key and the caption are joined with two spaces.
  EXPECT_EQ(tile.text(), QString("F2  Produtos"));
  EXPECT_EQ(tile.iconSize(), QSize(19, 19));
  tile.click();
  EXPECT_EQ(pressed, 1);
}

TEST(PdvDesign, BrandWordMarkScalesWithItsSizeAndTakesTheThemeColours) {
  PdvBrand brand(48);
  // The word-mark size is 0.37 of the brand size: 48 × 0.37 = 17.76.
  EXPECT_DOUBLE_EQ(brand.wordMarkFontSize(), 17.76);
  // The label's font point size is three quarters of that, about 13.32.
  EXPECT_NEAR(brand.wordMark()->font().pointSizeF(), 17.76 * 0.75, 0.01);
  EXPECT_EQ(brand.wordMark()->font().weight(), QFont::Black);
  PdvThemeChoice::instance().setLight(false);
  buildPdvTheme(false);
  PdvBrand dark(43);
  EXPECT_TRUE(dark.wordMark()->text().contains("#1ceb84"));
  buildPdvTheme(true);
  PdvThemeChoice::instance().setLight(true);
  // The brand was built while dark, yet its text now holds the light colour, so an existing brand
  // rebuilds its text when the theme moves.
  EXPECT_TRUE(dark.wordMark()->text().contains("#078e58"));
  EXPECT_TRUE(dark.wordMark()->text().contains("PDV </span>"));
  // Returns the shared theme and choice to dark for the tests that follow.
  PdvThemeChoice::instance().setLight(false);
  buildPdvTheme(false);
}

TEST(PdvDesign, SectionTitleRow) {
  auto* trailing = new QLabel("3");
  PdvSectionTitle title("Caixa", PdvIconKind::Info, trailing);
  EXPECT_EQ(title.titleLabel()->text(), QString("Caixa"));
  EXPECT_EQ(title.titleLabel()->font().weight(), QFont::ExtraBold);
  // The cast relies on the title row's layout being a horizontal box.
  EXPECT_EQ(static_cast<QHBoxLayout*>(title.layout())->spacing(), 9);
  // Passing a trailing widget reparents it into the title row.
  EXPECT_EQ(trailing->parentWidget(), &title);
}

TEST(PdvDesign, ErrorTextReadsAtLeast4p5To1OnEveryBackgroundInBothThemes) {
  // The ratio of the plain negative in the light theme, which is why it is darkened.
  EXPECT_LT(contrast(pdvPalette(true).negative, pdvPalette(true).page), 3.0);
  for (bool light : {true, false}) {
    const PdvPalette p = pdvPalette(light);
    for (const QColor& background : {p.page, p.surface, p.field, p.bar})
      EXPECT_GE(contrast(p.errorText, background), 4.5) << light << " " << background.name().toStdString();
  }
  // The dark theme keeps the negative itself.
  EXPECT_EQ(pdvPalette(false).errorText, QColor("#FB626E"));
  // The light style sheet uses the error colour by its hex name.
  EXPECT_TRUE(buildPdvTheme(true).styleSheet.contains(pdvPalette(true).errorText.name()));
  buildPdvTheme(false);
}

// The controls of the start screens, in a window with the focus, in both themes.
class PdvControls : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter is true for light, so each test runs once per theme.
    applyPdvTheme(buildPdvTheme(GetParam()));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // Lets the style sheet paint the page-role background on this plain widget.
    window.setAttribute(Qt::WA_StyledBackground, true);
    setPdvRole(&window, "page");
    edit = new QLineEdit("texto");
    check = new QCheckBox("Lembrar usuário");
    column->addWidget(edit);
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
    // Focus rings are drawn only in an active window, so the test stops if activation never
    // happens.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Leaves the shared theme dark whichever parameter ran.
  void TearDown() override { applyPdvTheme(buildPdvTheme(false)); }

  QImage drawn(QWidget* w, bool withFocus) {
    (withFocus ? w : anchor)->setFocus(Qt::TabFocusReason);
    // Gives the focus change time to repaint before the grab.
    QTest::qWait(20);
    // Confirms the focus state really took, otherwise the comparison of images would mean nothing.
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
  // Unticked, the box shows no brand pixel at all.
  EXPECT_TRUE(brandBox(drawn(check, false)).isEmpty());
  check->setChecked(true);
  const QImage ticked = drawn(check, false);
  const QRect box = brandBox(ticked);
  // A filled square at the start, with a white tick drawn across it.
  EXPECT_GE(box.width(), 14);
  EXPECT_LE(box.width(), 20);
  EXPECT_LT(box.left(), 12);
  // The box must be 14 to 20 pixels wide, start within the first 12 pixels and hold more than 10
  // white pixels for the tick.
  EXPECT_GT(pixelsNear(ticked.copy(box), Qt::white), 10);
}

TEST_P(PdvControls, AReadOnlyFieldLooksReadOnlyEvenWhenItBecomesSo) {
  const PdvPalette p = pdvPalette(GetParam());
  // Samples 8 pixels in from the right edge at mid-height, clear of the text at the start of the
  // field.
  auto fill = [&] { return drawn(edit, false).pixelColor(edit->width() - 8, edit->height() / 2); };
  auto near = [](const QColor& a, const QColor& b) {
    // A summed channel tolerance of 12 absorbs antialiasing and rounding in the fill.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12;
  };
  EXPECT_TRUE(near(fill(), p.field)) << fill().name().toStdString();
  edit->setReadOnly(true);  // after the style was applied, as a form that locks fields does
  // Read-only shows the bar colour, and clearing the flag restores the field colour, so the style
  // follows the flag at run time.
  EXPECT_TRUE(near(fill(), p.bar)) << fill().name().toStdString();
  edit->setReadOnly(false);
  EXPECT_TRUE(near(fill(), p.field)) << fill().name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothThemes, PdvControls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

TEST(PdvDesign, CnpjIsFormattedAsPeopleReadIt) {
  // Fourteen digits are grouped as 2.3.3/4-2.
  EXPECT_EQ(pdvFormattedCnpj("11222333000181"), QString("11.222.333/0001-81"));
  // Thirteen digits come back unchanged, as does the empty string.
  EXPECT_EQ(pdvFormattedCnpj("1122233300018"), QString("1122233300018"));
  EXPECT_EQ(pdvFormattedCnpj(""), QString(""));
}

// ---- keyboard and wheel rules ----------------------------------------------------

namespace {

// A wheel turn of one notch (down) over the middle of `w`.
bool turnWheel(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  // An angle delta of −120 is one notch down; the pixel delta is left empty.
  QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  return wheel.isAccepted();
}

// A page that scrolls, holding a combo box, a spin box, a real-number field and a date
// field between tall spacers.
struct SettingsPage {
  SettingsPage() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    combo = new QComboBox;
    // Two items, so one notch down moves from the first to the second.
    combo->addItems({"2 — Homologação", "1 — Produção"});
    spin = new QSpinBox;
    spin->setValue(5);
    real = new QDoubleSpinBox;
    real->setValue(5);
    date = new QDateEdit(QDate(2025, 1, 31));
    anchor = new QLineEdit;
    column->addWidget(anchor);
    for (QWidget* w : std::initializer_list<QWidget*>{combo, spin, real, date}) {
      // A 300-pixel gap before each setting in a 300-pixel viewport spreads them out, and the 600
      // pixels at the end leave room to keep scrolling after the last one.
      column->addSpacing(300);
      column->addWidget(w);
    }
    column->addSpacing(600);
    scroll.setWidget(content);
    scroll.setWidgetResizable(true);
    scroll.resize(400, 300);
    scroll.show();
    scroll.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&scroll));
    // The anchor takes the focus so that none of the settings starts focused.
    anchor->setFocus();
  }
  std::vector<QString> values() const {
    return {combo->currentText(), spin->text(), real->text(), date->text()};
  }

  QScrollArea scroll;
  QComboBox* combo;
  QSpinBox* spin;
  QDoubleSpinBox* real;
  QDateEdit* date;
  QLineEdit* anchor;
};

}  // namespace

TEST(PdvInputRules, TheWheelOverAnUnfocusedSettingScrollsThePageAndChangesNothing) {
  SettingsPage page;
  const auto before = page.values();
  for (QWidget* w : std::initializer_list<QWidget*>{page.combo, page.spin, page.real, page.date}) {
    // StrongFocus leaves out wheel focus, so turning the wheel never focuses the setting.
    EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus) << "the wheel gives no focus";
    const int scrolled = page.scroll.verticalScrollBar()->value();
    turnWheel(w);
    EXPECT_EQ(page.values(), before) << w->metaObject()->className();
    EXPECT_FALSE(w->hasFocus());
    // Each turn must push the scroll bar further than before, proving the event went to the page.
    EXPECT_GT(page.scroll.verticalScrollBar()->value(), scrolled) << "the page scrolls instead";
  }
  // With the focus, the wheel changes the setting as before.
  page.combo->setFocus();
  turnWheel(page.combo);
  // With focus, one notch down selects the second combo item and moves the spin box off 5.
  EXPECT_EQ(page.combo->currentText(), "1 — Produção");
  page.spin->setFocus();
  turnWheel(page.spin);
  EXPECT_NE(page.spin->value(), 5);
}

TEST(PdvInputRules, EnterPressesTheFocusedButtonOfAPageOnce) {
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  auto* plain = new QPushButton("Consultar");
  auto* tool = new QToolButton;
  auto* field = new QLineEdit;
  column->addWidget(plain);
  column->addWidget(tool);
  column->addWidget(field);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  QSignalSpy plainClicks(plain, &QPushButton::clicked), toolClicks(tool, &QToolButton::clicked);
  plain->setFocus();
  QTest::keyClick(plain, Qt::Key_Return);
  tool->setFocus();
  // Keypad Enter carries the keypad modifier and must press a tool button just as Return presses a
  // push button.
  QTest::keyClick(tool, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(plainClicks.count(), 1);
  EXPECT_EQ(toolClicks.count(), 1);
  // Not a button, or a disabled one: nothing.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  plain->setEnabled(false);
  QTest::keyClick(plain, Qt::Key_Return);
  // The line edit and the disabled button leave the count at 1.
  EXPECT_EQ(plainClicks.count(), 1);

  // In a dialog the dialog's own handling presses its focused button, once.
  QDialog dialog;
  auto* row = new QHBoxLayout(&dialog);
  auto* back = new QPushButton("Voltar");
  auto* go = new QPushButton("Confirmar");
  row->addWidget(back);
  row->addWidget(go);
  QSignalSpy backClicks(back, &QPushButton::clicked);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  back->setFocus();
  QTest::keyClick(back, Qt::Key_Return);
  // A QDialog already presses its focused button on Return, so exactly one click means nothing
  // else presses it a second time.
  EXPECT_EQ(backClicks.count(), 1);
}

namespace {

// Fields made in one order and laid out in another: a grid filled from its last cell,
// a right-to-left row and a form under them.
struct ShuffledForm {
  explicit ShuffledForm(QWidget* root) {
    for (const char* name : {"d", "c", "b", "a", "save", "cancel"}) {
      // One-letter names become line edits and the other names become buttons.
      QWidget* w = QString(name).size() == 1 ? static_cast<QWidget*>(new QLineEdit) : new QPushButton(name);
      w->setObjectName(name);
      made[name] = w;
    }
    auto* column = new QVBoxLayout(root);
    auto* grid = new QGridLayout;
    // Cells are filled from the last to the first, so creation order runs opposite to reading
    // order.
    grid->addWidget(made["d"], 1, 1);
    grid->addWidget(made["c"], 1, 0);
    grid->addWidget(made["b"], 0, 1);
    grid->addWidget(made["a"], 0, 0);
    column->addLayout(grid);
    auto* actions = new QHBoxLayout;
    actions->addWidget(made["save"]);
    actions->addWidget(made["cancel"]);
    column->addLayout(actions);
  }
  std::vector<std::string> names(const std::vector<QWidget*>& widgets) const {
    std::vector<std::string> out;
    for (QWidget* w : widgets) out.push_back(w->objectName().toStdString());
    return out;
  }
  std::map<std::string, QWidget*> made;
};

}  // namespace

TEST(PdvFocusOrder, TabFollowsTheLayoutNotTheOrderTheWidgetsWereMade) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton("antes");
  column->addWidget(before);
  auto* scope = new PdvFocusScope;
  ShuffledForm form(scope);
  column->addWidget(scope);
  auto* after = new QPushButton("depois");
  column->addWidget(after);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // The order reads the grid by rows, left to right, then the action row.
  EXPECT_EQ(form.names(pdvLayoutFocusOrder(scope)),
            (std::vector<std::string>{"a", "b", "c", "d", "save", "cancel"}));
  form.made["b"]->hide();
  form.made["save"]->setEnabled(false);
  // Hidden and disabled widgets drop out of the order.
  EXPECT_EQ(form.names(pdvLayoutFocusOrder(scope)), (std::vector<std::string>{"a", "c", "d", "cancel"}));
  form.made["b"]->show();
  form.made["save"]->setEnabled(true);

  // Entering the scope focuses its first field.
  scope->enter();
  EXPECT_EQ(QApplication::focusWidget(), form.made["a"]) << "the first field";
  std::vector<std::string> visited;
  // Six tabs: five stay within the page and the sixth leaves it for the button after it.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Only the surrounding buttons lack an object name, so their text is recorded instead.
    visited.push_back(QApplication::focusWidget()->objectName().isEmpty()
                          ? qobject_cast<QPushButton*>(QApplication::focusWidget())->text().toStdString()
                          : QApplication::focusWidget()->objectName().toStdString());
  }
  // Past the page's end the focus goes on to what surrounds it.
  EXPECT_EQ(visited, (std::vector<std::string>{"b", "c", "d", "save", "cancel", "depois"}));
  form.made["a"]->setFocus();
  // Backtab from the first field leaves the page for the button before it.
  QTest::keyClick(form.made["a"], Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(PdvFocusOrder, APageStillReadingHoldsTheFocusUntilItsFieldShows) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* sidebar = new QPushButton("menu");
  column->addWidget(sidebar);
  auto* scope = new PdvFocusScope;
  auto* page = new QVBoxLayout(scope);
  auto* action = new QPushButton("Novo");
  page->addWidget(action);
  column->addWidget(scope);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  sidebar->setFocus();
  scope->enter();
  // With no field yet, entering falls back to the page's first control.
  EXPECT_EQ(QApplication::focusWidget(), action) << "no field yet: the page's first control";
  // The read ends: its list and search field are laid out under the action.
  auto* search = new QLineEdit;
  search->setObjectName("search");
  page->addWidget(search);
  // A field added later takes the focus on its own while the operator has not moved it.
  ASSERT_TRUE(velmora::testkit::waitUntil([&] { return search->hasFocus(); }));

  // Once the operator moved the focus, a later change of the page leaves it there.
  QTest::mouseClick(action, Qt::LeftButton);
  action->setFocus();
  page->addWidget(new QLineEdit);
  // Waits long enough for any deferred focus move to happen before checking it did not.
  QTest::qWait(30);
  EXPECT_EQ(QApplication::focusWidget(), action);
}
