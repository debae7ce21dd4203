// The finance page's title filters with the clock pinned: normalization, the readers of
// due date and amount, the search over the joined texts, the status and period tables
// with the window ends, the date bounds and the orders.
#include "app/finance/pdv_finance_filters.h"

#include <gtest/gtest.h>

#include <ctime>

namespace velmora {
namespace {

// Builds local midnight of the given day. With tm_isdst -1, mktime decides daylight saving itself.
// Used both for the expected due dates and for the pinned clock.
std::time_t localDay(int y, int mo, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Today is 10 March 2026, mid-afternoon.
TimePoint afternoonOfTenthMarch() {
  // Adds 15 h 20 min (55200 s) to local midnight of 10 March 2026 and casts to microseconds to
  // match TimePoint. The tables below treat 2026-03-10 as today and 2026-03-09 as overdue.
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::from_time_t(localDay(2026, 3, 10) + 15 * 3600 + 20 * 60));
}

// The id doubles as `codigo`, so the "codigo" order sorts by id. Status and amount are Json, so a
// case can pass null, text or numbers.
Json title(const std::string& id, const std::string& vencimento, const Json& status = "aberto",
           const Json& valor = 10.0) {
  return Json{{"id", id}, {"codigo", id}, {"vencimento", vencimento}, {"status", status}, {"valor", valor}};
}

std::vector<std::string> ids(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  // String ids are taken as they are; any other id is taken in its JSON text, so the numeric id
  // 123 reads "123".
  for (const Json& r : rows) out.push_back(r["id"].is_string() ? r["id"].get<std::string>() : r["id"].dump());
  return out;
}

class FinanceFiltersTest : public ::testing::Test {
 protected:
  std::vector<std::string> run(const std::vector<Json>& rows, PdvFinanceFilterChoice choice) {
    // Returns the ids in the order apply produced, so the status, period and order cases check the
    // order too.
    return ids(PdvFinanceFilters::apply(rows, choice, clock));
  }
  ManualClock clock{afternoonOfTenthMarch()};
};

TEST(FinanceFilters, NormalizedLowersEveryCaseAndFoldsOnlyTheListedAccents) {
  const std::pair<Json, QString> cases[] = {
      {" JOÃO ", "joao"},
      {"Ação", "acao"},
      {"ÁÀÂÃÄ éèêë ÍÌÎÏ óòôõö ÚÙÛÜ Ç", "aaaaa eeee iiii ooooo uuuu c"},
      {"Ñandú Œuvre", QString::fromUtf8("ñandu œuvre")},  // ñ and œ are not in the list
      {"ΣΟΦΙΑ", QString::fromUtf8("σοφια")},              // Unicode lower case, not Latin only
      {123, "123"},
      {12.5, "12.5"},
      {nullptr, ""},
      {Json(), ""},
  };
  // Non-string values are expected in their JSON text (123, 12.5), and null or a default Json as
  // the empty string.
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(PdvFinanceFilters::normalized(value), expected) << value.dump();
}

TEST(FinanceFilters, DueDateAmountAndStatusReaders) {
  const std::pair<Json, std::optional<std::time_t>> dues[] = {
      {"2024-05-31", localDay(2024, 5, 31)},
      {" 2024-05-31T10:00:00Z ", localDay(2024, 5, 31)},  // the date part alone
      {"2024-05", std::nullopt},
      {"31/05/2024", std::nullopt},
      {"2025-02-30", std::nullopt},
      {Json(), std::nullopt},
  };
  // Only a full date part, read after trimming, counts, and it maps to local midnight. A month
  // alone, day-first order or an impossible day such as 30 February gives nothing.
  for (const auto& [vencimento, expected] : dues)
    EXPECT_EQ(PdvFinanceFilters::dueOf(Json{{"vencimento", vencimento}}), expected) << vencimento.dump();

  // A comma or a dot is the decimal point and a leading minus is read ("-3,25" is -3.25). A
  // thousands separator, an exponent, a leading blank or letters give 0, and so does a missing
  // key.
  const std::pair<Json, double> amounts[] = {
      {12.5, 12.5}, {"12,50", 12.5}, {"12.5", 12.5}, {"1.234,50", 0}, {"abc", 0},
      {"", 0},      {Json(), 0},     {"-3,25", -3.25}, {"1e3", 0},   {" 5", 0},
  };
  for (const auto& [valor, expected] : amounts)
    EXPECT_DOUBLE_EQ(PdvFinanceFilters::amountOf(Json{{"valor", valor}}), expected) << valor.dump();
  EXPECT_DOUBLE_EQ(PdvFinanceFilters::amountOf(Json::object()), 0);

  // "Liquidação_Confirmada" counts as paid and "Excluído" as cancelled, while "parcial" is not
  // paid and a missing status is not cancelled.
  EXPECT_TRUE(PdvFinanceFilters::paid(Json{{"status", "Liquidação_Confirmada"}}));
  EXPECT_TRUE(PdvFinanceFilters::cancelled(Json{{"status", "Excluído"}}));
  EXPECT_FALSE(PdvFinanceFilters::paid(Json{{"status", "parcial"}}));
  EXPECT_FALSE(PdvFinanceFilters::cancelled(Json::object()));
}

TEST_F(FinanceFiltersTest, SearchRunsOverTheJoinedNormalizedTexts) {
  Json joao = title("t1", "2026-03-12");
  joao["cliente_nome"] = "João";
  Json boleto = title("t2", "2026-03-12");
  boleto["descricao"] = "Cobrança Boleto";
  boleto["cliente_nome"] = "Maria Souza";
  Json numbered = title("x", "2026-03-12");
  numbered["id"] = 123;
  const std::vector<Json> rows{joao, boleto, numbered};
  // "boleto maria" matches only across the end of the description and the start of the client
  // name, which needs them joined into one searched text.
  const std::pair<QString, std::vector<std::string>> cases[] = {
      {"joao", {"t1"}},
      {" JOÃO ", {"t1"}},
      {"boleto maria", {"t2"}},  // across two neighbouring values
      {"23", {"123"}},           // the id as a number
      {"cobranca", {"t2"}},
      {"", {"t1", "t2", "123"}},
      {"   ", {"t1", "t2", "123"}},
      {"ninguem", {}},
  };
  for (const auto& [search, expected] : cases) {
    PdvFinanceFilterChoice choice;
    choice.search = search;
    choice.order = "codigo";
    auto got = run(rows, choice);
    auto want = expected;
    // Both sides are sorted, so this test checks which rows are kept, not their order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << search.toStdString();
  }
}

TEST_F(FinanceFiltersTest, StatusAndPeriodChoicesWithTheWindowEndsIncluded) {
  // Dates sit around today, 10 March: 9 March is overdue, the 17th is today plus 7, the 18th plus
  // 8, 9 April plus 30 and 10 April plus 31.
  const std::vector<Json> rows{
      title("overdue", "2026-03-09"),
      title("paid_past", "2026-03-01", "Pago"),
      title("today", "2026-03-10"),
      title("in7", "2026-03-17", "parcial"),
      title("in8", "2026-03-18"),
      title("in30", "2026-04-09"),
      title("in31", "2026-04-10", "cancelado"),
      title("undated", "2026-04"),
      title("nostatus", "2026-03-11", Json()),
  };
  const struct {
    const char* status;
    const char* period;
    std::vector<std::string> expected;
  } cases[] = {
      {"todos", "todos", {"paid_past", "overdue", "today", "nostatus", "in7", "in8", "in30", "in31", "undated"}},
      {"abertos", "todos", {"overdue", "today", "nostatus", "in7", "in8", "in30", "undated"}},
      {"vencidos", "todos", {"overdue"}},
      {"pagos", "todos", {"paid_past"}},
      {"parciais", "todos", {"in7"}},
      {"cancelados", "todos", {"in31"}},
      {"qualquer", "todos", {"paid_past", "overdue", "today", "nostatus", "in7", "in8", "in30", "in31", "undated"}},
      {"todos", "vencidos", {"overdue"}},
      {"todos", "7dias", {"today", "nostatus", "in7"}},
      {"todos", "30dias", {"today", "nostatus", "in7", "in8", "in30"}},
      {"vencidos", "7dias", {}},
  };
  for (const auto& c : cases) {
    PdvFinanceFilterChoice choice;
    choice.status = c.status;
    choice.period = c.period;
    EXPECT_EQ(run(rows, choice), c.expected) << c.status << " / " << c.period;
  }
}

TEST_F(FinanceFiltersTest, DueBoundsAreInclusiveAndUnreadableBoundsSetNone) {
  // b carries a time and "undated" is unreadable; b still passes the bound "2026-03-15" because
  // only its date part is read.
  const std::vector<Json> rows{title("a", "2026-03-01"), title("b", "2026-03-15T08:00:00"), title("c", "2026-04-01"),
                               title("undated", "31/05/2024")};
  const struct {
    const char* from;
    const char* to;
    std::vector<std::string> expected;
  } cases[] = {
      {"2026-03-01", "", {"a", "b", "c"}},
      {" 2026-03-02 ", "2026-03-15", {"b"}},
      {"", "2026-03-15", {"a", "b"}},
      {"31/05", "", {"a", "b", "c", "undated"}},  // no bound
      {"", "2026-02-30", {"a", "b", "c", "undated"}},
  };
  for (const auto& c : cases) {
    PdvFinanceFilterChoice choice;
    choice.dueFrom = c.from;
    choice.dueTo = c.to;
    EXPECT_EQ(run(rows, choice), c.expected) << c.from << " .. " << c.to;
  }
}

TEST_F(FinanceFiltersTest, OrdersAndTheInputLeftAsItWas) {
  // "7,5" reads 7.5 and "1.000,00" reads 0 by amountOf, so maior_valor gives 100, 7.5, 3, 0. A10's
  // due "2024-05" is unreadable.
  const std::vector<Json> rows{title("A9", "2026-03-20", "aberto", "7,5"), title("A10", "2024-05", "aberto", 100),
                               title("a1", "2026-03-11", "aberto", 3), title("B2", "2026-04-01", "aberto", "1.000,00")};
  // The copy lets the last check show that apply sorts without touching its input vector.
  const std::vector<Json> before = rows;
  // The unknown order "desconhecida" falls back to due ascending, the same as vencimento_asc.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"vencimento_asc", {"a1", "A9", "B2", "A10"}},   // undated last
      {"vencimento_desc", {"A10", "B2", "A9", "a1"}},  // undated first
      {"maior_valor", {"A10", "A9", "a1", "B2"}},      // "1.000,00" reads as 0
      {"menor_valor", {"B2", "a1", "A9", "A10"}},
      {"codigo", {"A10", "A9", "B2", "a1"}},  // code units: A10 before A9, capitals first
      {"desconhecida", {"a1", "A9", "B2", "A10"}},
  };
  for (const auto& [order, expected] : cases) {
    PdvFinanceFilterChoice choice;
    choice.order = order;
    EXPECT_EQ(run(rows, choice), expected) << order;
  }
  EXPECT_EQ(rows, before);
}

}  // namespace
}  // namespace velmora
