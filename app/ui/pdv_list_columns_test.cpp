/*
 * Tests the column choice rules: cleaning a stored list, toggling with the last title kept and the
 * shown order, storage under a company's own key in a window fixture, and the width fitting table.
 */
#include "app/ui/pdv_list_columns.h"

#include <gtest/gtest.h>

#include "app/platform/preferences.h"
#include "app/store/store_testing.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::ui;

using Set = std::vector<std::string>;

TEST(ListColumns, AStoredListKeepsOnlyTheListsTitlesInStoredOrder) {
  struct Case {
    PdvListKind kind;
    std::optional<Set> stored;
    Set expected;
  };
  const std::vector<Case> cases{
      {PdvListKind::Product, std::nullopt, pdvListTitles(PdvListKind::Product)},
      {PdvListKind::Client, std::nullopt, {"Cliente", "Documento", "Telefone", "Situação"}},
      {PdvListKind::Product, Set{"Preço", "Cliente", "Código", "Preço"}, {"Preço", "Código"}},
      {PdvListKind::Product, Set{"Cliente", "codigo", ""}, {"Código"}},
      {PdvListKind::Product, Set{}, {"Código"}},
      {PdvListKind::Client, Set{"Produto"}, {"Cliente"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pdvRestoredColumns(c.kind, c.stored), c.expected);
}

TEST(ListColumns, ChoosingToggleAndTheLastVisibleTitleStays) {
  Set set = pdvDefaultColumns(PdvListKind::Client);
  EXPECT_TRUE(pdvToggleColumn(set, "Documento"));
  // Hiding and showing again moves the title to the end of the set, not back to its place.
  EXPECT_TRUE(pdvToggleColumn(set, "Documento"));
  EXPECT_EQ(set, (Set{"Cliente", "Telefone", "Situação", "Documento"}));
  // The table keeps the fixed order whatever the set's.
  EXPECT_EQ(pdvShownColumns(PdvListKind::Client, set), (Set{"Cliente", "Documento", "Telefone", "Situação"}));
  for (const char* title : {"Cliente", "Telefone", "Documento"}) EXPECT_TRUE(pdvToggleColumn(set, title));
  EXPECT_EQ(set, Set{"Situação"});
  // With "Situação" alone, choosing it is refused and the set is unchanged.
  EXPECT_FALSE(pdvToggleColumn(set, "Situação"));
  EXPECT_EQ(set, Set{"Situação"});
  // `always` adds a hidden title, still placed in the fixed order before "Situação".
  EXPECT_EQ(pdvShownColumns(PdvListKind::Client, set, std::string("Telefone")), (Set{"Telefone", "Situação"}));
}

class ListColumnsWindow : public store_testing::WindowTest {
 protected:
  testkit::TempDir dir;
  platform::Preferences prefs{dir.path() / "preferences.ini"};
};

TEST_F(ListColumnsWindow, ACompanyWindowKeepsItsChoiceUnderItsOwnKey) {
  prefs.setStringList("pdv.visible.products", {"Produto"});
  pdvWriteColumns(prefs, PdvListKind::Product, {"Situação", "Código"});
  // Under this fixture the scoped key carries the suffix read here, so the write lands there while
  // the plain key keeps its own value.
  EXPECT_EQ(prefs.getStringList("pdv.visible.products.empresa.11222333000181"), (Set{"Situação", "Código"}));
  EXPECT_EQ(prefs.getStringList("pdv.visible.products"), Set{"Produto"});
  EXPECT_EQ(pdvReadColumns(prefs, PdvListKind::Product), (Set{"Situação", "Código"}));
  // A value that is no list of texts counts as none.
  prefs.setString("pdv.visible.clients.empresa.11222333000181", "Cliente");
  EXPECT_EQ(pdvReadColumns(prefs, PdvListKind::Client), pdvDefaultColumns(PdvListKind::Client));
}

TEST(ListColumns, TextColumnsShareTheRoomTheWidestGivingWayFirst) {
  struct Case {
    const char* what;
    std::vector<int> natural, least;
    int room;
    std::vector<int> fitted;
  };
  const std::vector<Case> cases{
      {"all fit", {90, 200, 80}, {60, 120, 60}, 400, {90, 200, 80}},
      {"a long name gives way alone", {90, 2000, 80}, {60, 120, 60}, 400, {90, 230, 80}},
      {"two wide columns cut to one width", {90, 600, 500, 80}, {60, 120, 60, 60}, 700, {90, 265, 265, 80}},
      {"never under the least", {90, 2000, 80}, {60, 120, 60}, 200, {60, 120, 60}},
      {"a least over the natural width keeps the natural", {50, 2000}, {60, 120}, 100, {50, 120}},
      {"no columns", {}, {}, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pdvFitWidths(c.natural, c.least, c.room), c.fitted);
  }
}
