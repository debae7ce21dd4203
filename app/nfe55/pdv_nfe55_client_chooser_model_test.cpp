// The recipient search of the NF-e 55 issue dialog and its list model: the bound text,
// the 25-row limit in name order without regard to case, what is typed used as typed, and
// the model checked by QAbstractItemModelTester through resets.
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <algorithm>

#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

class Nfe55ClientSearchTest : public store_testing::StaffedStoreTest {
 protected:
  void client(const std::string& id, const std::string& name, const std::string& document,
              const std::string& phone = "") {
    store().database().run("INSERT INTO clients(id, name, document, phone) VALUES (?, ?, ?, ?)",
                           {id, name, document, phone});
  }
  static std::vector<std::string> names(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(jsonFieldText(r, "name"));
    return out;
  }
};

TEST(Nfe55ClientSearchText, TwoCharactersAfterTrimming) {
  const struct {
    const char* typed;
    std::optional<std::string> usable;
  } cases[] = {{"", std::nullopt},     {"a", std::nullopt},  {"  a  ", std::nullopt}, {"é", std::nullopt},
               {"ab", "ab"},           {" Jó ", "Jó"},       {"12", "12"}};
  for (const auto& c : cases) EXPECT_EQ(PdvNfe55ClientSearch::usable(c.typed), c.usable) << c.typed;
}

TEST_F(Nfe55ClientSearchTest, FortyMatchesGiveTheFirstTwentyFiveByNameIgnoringCase) {
  std::vector<std::string> matching;
  for (int i = 0; i < 40; ++i) {
    // Alternating case at the start, so a case-sensitive order would put every capital
    // before every small letter.
    std::string name = std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + i % 26)) + "lves Souza " +
                       std::to_string(100 + i);
    matching.push_back(name);
    client("c" + std::to_string(i), name, "529982247" + std::to_string(10 + i));
  }
  client("other", "Zeca Pereira", "11144477735");
  std::sort(matching.begin(), matching.end(),
            [](const std::string& a, const std::string& b) { return text::toLower(a) < text::toLower(b); });
  matching.resize(25);
  const auto rows = PdvNfe55ClientSearch::search(store(), "souza");
  EXPECT_EQ(names(rows), matching);
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "document", "phone"}));
}

TEST_F(Nfe55ClientSearchTest, NameOrDocumentAsTyped) {
  client("c1", "Maria da Silva", "52998224725", "11 99999-0000");
  client("c2", "Mercado Central Ltda", "11222333000181");
  client("c3", "João Pontual", "529.982.247-25");
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"silva", {"Maria da Silva"}},
      {"52998", {"Maria da Silva"}},                    // digits only match digits only
      {"529.982", {"João Pontual"}},                    // punctuation matches only punctuation
      {"0001", {"Mercado Central Ltda"}},
      {"ma", {"Maria da Silva"}},                       // LIKE ignores ASCII case
      {"xyz", {}},
      {"'; DROP TABLE clients; --", {}},                // bound, never part of the statement
  };
  for (const auto& c : cases) EXPECT_EQ(names(PdvNfe55ClientSearch::search(store(), c.text)), c.names) << c.text;
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM clients"), 3);
}

TEST_F(Nfe55ClientSearchTest, ModelFollowsResets) {
  client("c1", "Ana Lima", "52998224725", "119");
  client("c2", "Bruno Lima", "");
  PdvNfe55ClientChooserModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  model.reset(PdvNfe55ClientSearch::search(store(), "lima"));
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Ana Lima"));
  EXPECT_EQ(model.data(model.index(0), PdvNfe55ClientChooserModel::DocumentRole).toString(),
            QStringLiteral("52998224725"));
  EXPECT_EQ(model.data(model.index(1), PdvNfe55ClientChooserModel::IdRole).toString(), QStringLiteral("c2"));
  EXPECT_EQ(model.data(model.index(1), PdvNfe55ClientChooserModel::DocumentRole).toString(), QString());
  // Entries that are not records are left out; a new search replaces every row.
  model.reset({Json("x"), Json{{"id", "c9"}, {"name", "Carla"}, {"document", nullptr}}});
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.data(model.index(0), PdvNfe55ClientChooserModel::DocumentRole).toString(), QString());
  model.reset({});
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velmora
