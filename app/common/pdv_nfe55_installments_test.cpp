/*
 * Tests the instalment rules with tables of accepted and refused inputs. Refusals are checked by
 * exact message through testkit::failure, and for offsets also by the Input error kind. Calendar
 * cases cover month ends, a leap day and a year change. The limits of 3650 days, 120 instalments
 * and 999,999,999 cents are tested at the edge and just past it.
 */
#include "app/common/pdv_nfe55_installments.h"

#include <gtest/gtest.h>

#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;
using Plan = std::vector<PdvNfe55Installment>;

// The message is written out again here, so any change to the code's text makes the tests fail.
const char* const kOffsets = "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30).";

// For counts up to 121 every offset is i×30 (at most 3630), so many(120) is accepted and many(121)
// fails only on the count.
std::string many(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "," : "") + std::to_string(i * 30 > 3650 ? i : i * 30);
  return text;
}

}  // namespace

TEST(PdvNfe55Installments, DeferredCodes) {
  // Matching is exact, so a trailing blank or a leading zero makes a code non-deferred.
  for (const char* code : {"14", "15"}) EXPECT_TRUE(PdvNfe55Installments::isDeferred(code)) << code;
  for (const char* code : {"01", "90", "99", "", "15 ", "014"}) EXPECT_FALSE(PdvNfe55Installments::isDeferred(code)) << code;
}

TEST(PdvNfe55Installments, OffsetTexts) {
  struct Case {
    std::string text;
    std::vector<int> expected;  // empty: refused with the offsets message
  };
  std::string hundredTwenty;
  for (int i = 1; i <= 120; ++i) hundredTwenty += (i > 1 ? "," : "") + std::to_string(i);
  std::vector<int> oneTo120;
  for (int i = 1; i <= 120; ++i) oneTo120.push_back(i);
  // The cases include an empty part between commas, a trailing comma, the letter O in place of a
  // zero, and a 20-digit number that overflows int64.
  const std::vector<Case> cases = {
      {" 15, 30 ", {15, 30}},
      {"30,60,90", {30, 60, 90}},
      {"1,3650", {1, 3650}},
      {hundredTwenty, oneTo120},
      {hundredTwenty + ",121", {}},
      {"30,15", {}},
      {"30,30", {}},
      {"30,,60", {}},
      {"", {}},
      {" ", {}},
      {"30,", {}},
      {"0", {}},
      {"3651", {}},
      {"-5", {}},
      {"1.5", {}},
      {"3O", {}},
      {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.expected.empty()) {
      AppError::Kind kind{};
      // failure returns the thrown message and stores the error kind in kind.
      EXPECT_EQ(failure([&] { PdvNfe55Installments::offsets(c.text); }, &kind), kOffsets);
      EXPECT_EQ(kind, AppError::Kind::Input);
    } else {
      EXPECT_EQ(PdvNfe55Installments::offsets(c.text), c.expected);
    }
  }
  // Reading and writing back normalises the blanks around each number.
  EXPECT_EQ(PdvNfe55Installments::offsetsText(PdvNfe55Installments::offsets(" 15, 30 ,45")), "15,30,45");
}

TEST(PdvNfe55Installments, BuildsDatedInstalmentsWithTheRemainderLast) {
  // February 2026 has 28 days, so 31 January plus 30 days falls on 2 March.
  EXPECT_EQ(PdvNfe55Installments::build(10000, "30,60,90", "2026-01-31T10:00:00-03:00"),
            (Plan{{"001", "2026-03-02", 3333}, {"002", "2026-04-01", 3333}, {"003", "2026-05-01", 3334}}));
  // The date as written counts, not the UTC day (23:30 at -03:00 is already the 15th in UTC).
  const Plan late = PdvNfe55Installments::build(100, " 15, 30 ,45", "2024-02-14T23:30:00-03:00");
  // 2024 is a leap year, so 14 February plus 15 days is 29 February. 100 cents split as 33, 33,
  // 34.
  EXPECT_EQ(late, (Plan{{"001", "2024-02-29", 33}, {"002", "2024-03-15", 33}, {"003", "2024-03-30", 34}}));
  // Three cents over three offsets is the smallest accepted total, and the dates cross into the
  // next year.
  EXPECT_EQ(PdvNfe55Installments::build(3, "1,2,3", "2026-12-31"),
            (Plan{{"001", "2027-01-01", 1}, {"002", "2027-01-02", 1}, {"003", "2027-01-03", 1}}));
  // The largest total and offset together. 3650 days from 2026-01-01, with the leap days of 2028
  // and 2032, land on 2035-12-30.
  EXPECT_EQ(PdvNfe55Installments::build(999'999'999, "3650", "2026-01-01").back(),
            (PdvNfe55Installment{"001", "2035-12-30", 999'999'999}));
  // 845 cents over 120 is 7 each with a remainder of 5, so the last instalment is 12.
  const Plan longest = PdvNfe55Installments::build(120 * 7 + 5, many(120), "2026-01-01");
  ASSERT_EQ(longest.size(), 120u);
  EXPECT_EQ(longest.back().numero, "120");
  EXPECT_EQ(longest.back().cents, 12);

  // Reais as JSON decimals, whatever the locale of the process.
  EXPECT_EQ(PdvNfe55Installments::toJson(PdvNfe55Installments::build(10001, "30,60", "2026-03-05")).dump(),
            R"([{"numero":"001","vencimento":"2026-04-04","valor":50.0},)"
            R"({"numero":"002","vencimento":"2026-05-04","valor":50.01}])");
}

TEST(PdvNfe55Installments, BuildRefusals) {
  struct Case {
    int64_t total;
    std::string offsets, date, expected;
  };
  const std::string total = "Total inválido para parcelamento.", date = "Data de emissão inválida.";
  // Offsets and total are checked before the date, so total 1 with a bad date reports the total.
  const std::vector<Case> cases = {
      {2, "30,60,90", "2026-01-31", total},
      {0, "30", "2026-01-31", total},
      {-100, "30", "2026-01-31", total},
      {1'000'000'000, "30", "2026-01-31", total},
      {10000, "30,,60", "2026-01-31", kOffsets},
      {10000, many(121), "2026-01-31", kOffsets},
      {1, "30,60", "31/01/2026", total},  // the offsets and the total come before the date
      {10000, "30", "31/01/2026", date},
      {10000, "30", "2026-1-31", date},
      {10000, "30", "2026-02-30", date},
      {10000, "30", "2026-13-01", date},
      {10000, "30", "", date},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&] { PdvNfe55Installments::build(c.total, c.offsets, c.date); }), c.expected)
        << c.total << " " << c.offsets.substr(0, 20) << " " << c.date;
}

TEST(PdvNfe55Installments, Schedules) {
  EXPECT_EQ(PdvNfe55Installments::schedule(3, 30), "30,60,90");
  EXPECT_EQ(PdvNfe55Installments::schedule(1, 3650), "3650");
  const std::string tenYears = PdvNfe55Installments::schedule(10, 365);
  EXPECT_EQ(PdvNfe55Installments::offsets(tenYears).back(), 3650);
  EXPECT_EQ(PdvNfe55Installments::offsets(PdvNfe55Installments::schedule(120, 30)).size(), 120u);
  const std::string refused = "Quantidade ou intervalo de parcelas inválido.";
  // {37,100} gives 3700 days, which is past the limit. {2, INT64_MAX/2} shows that the interval
  // check runs before the product.
  const std::pair<int64_t, int64_t> bad[] = {{121, 1}, {0, 30}, {3, 0}, {37, 100}, {1, 3651}, {-1, -30},
                                              {2, INT64_MAX / 2}};
  for (auto [count, interval] : bad)
    EXPECT_EQ(failure([&] { PdvNfe55Installments::schedule(count, interval); }), refused) << count << "x" << interval;
}

}  // namespace velmora
