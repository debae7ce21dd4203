/*
 * Checks the date texts against fixed expectations. It relies on CTest setting the São Paulo zone,
 * which fixes every expected local time. Each table case runs with and without seconds. The
 * long-text cases compare a huge input with the result of its short form rather than with a
 * literal.
 */
#include "app/common/pdv_br_date.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace velmora;

// CTest runs every test with TZ=America/Sao_Paulo (UTC-03:00; -02:00 in the summer until 2019).
TEST(PdvBrDate, TextsAsTheTillShowsThem) {
  // One input and its two expected texts: one with seconds, one without.
  struct Case {
    std::string value, withSeconds, withoutSeconds;
  };
  // "23:59:59.999Z" gives 20:59:59, which shows truncation: rounding would reach the next minute.
  // The 2018 case shows 10:00 because summer time (-02:00) was in force, and
  // "2025-01-01T02:00:00Z" falls back into the previous year.
  const std::vector<Case> cases = {
      {"", "—", "—"},
      {"   ", "—", "—"},
      {"ontem", "Data inválida", "Data inválida"},
      {"2025-13-01", "Data inválida", "Data inválida"},
      {"2025-02-30T10:00:00Z", "Data inválida", "Data inválida"},
      {"2025-01-31T23:59:59.999Z", "31/01/2025 20:59:59", "31/01/2025 20:59"},
      {"2025-01-31T23:59:59.999999Z", "31/01/2025 20:59:59", "31/01/2025 20:59"},
      {"2025-03-01", "01/03/2025 00:00:00", "01/03/2025 00:00"},
      {"2025-03-01T09:05:07", "01/03/2025 09:05:07", "01/03/2025 09:05"},
      {" 2025-03-01 09:05 ", "01/03/2025 09:05:00", "01/03/2025 09:05"},
      {"2025-03-01T12:00:00-03:00", "01/03/2025 12:00:00", "01/03/2025 12:00"},
      {"2025-03-01T12:00:00+0100", "01/03/2025 08:00:00", "01/03/2025 08:00"},
      {"2018-12-01T12:00:00Z", "01/12/2018 10:00:00", "01/12/2018 10:00"},
      {"2025-01-01T02:00:00Z", "31/12/2024 23:00:00", "31/12/2024 23:00"},
  };
  // Both calls of a case use the same input, so the two results can differ only in the seconds
  // field.
  for (const auto& c : cases) {
    EXPECT_EQ(formatPdvDateTime(c.value), c.withSeconds) << c.value;
    EXPECT_EQ(formatPdvDateTime(c.value, false), c.withoutSeconds) << c.value;
  }
}

TEST(PdvBrDate, LongTextsReadAsTheirShortForm) {
  // A fraction of any length is dropped as a short one is; any other long text is not a
  // date. Texts of tens of thousands of characters and more come back at once.
  const std::string digits(30000, '9'), megabyte(1 << 20, '1');
  // Each long input must behave exactly like its short form: the fraction cut to one digit,
  // trailing blanks trimmed, and other long text refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-01-31T23:59:59." + digits + "Z", "2025-01-31T23:59:59.9Z"},
      {"2025-03-01T12:00:00," + megabyte + " +01:00", "2025-03-01T12:00:00,1 +01:00"},
      {"2025-03-01T12:00:00." + digits + "x", "2025-03-01T12:00:00.9x"},
      {"2025-03-01T12:00:00." + digits + "Z" + digits, "2025-03-01T12:00:00.9Z9"},
      {"2025-03-01T12:00:00" + digits, "2025-03-01T12:00:009"},
      {"2025-03-01T12:00:00Z" + std::string(30000, ' '), "2025-03-01T12:00:00Z"},
      {megabyte, "1"},
  };
  for (const auto& [value, shortForm] : cases) {
    EXPECT_EQ(formatPdvDateTime(value), formatPdvDateTime(shortForm)) << shortForm;
    EXPECT_EQ(formatPdvDateTime(value, false), formatPdvDateTime(shortForm, false)) << shortForm;
  }
  // Ties the comparisons to real results: the shortened fraction still reads, and the "x" after a
  // long fraction is still refused.
  EXPECT_EQ(formatPdvDateTime(cases[0].first), "31/01/2025 20:59:59");
  EXPECT_EQ(formatPdvDateTime(cases[2].first), "Data inválida");
}

TEST(PdvBrDate, ValuesOfOtherKinds) {
  EXPECT_EQ(formatPdvDateTime(Json()), "—");
  EXPECT_EQ(formatPdvDateTime(Json("2025-03-01")), "01/03/2025 00:00:00");
  // A JSON number is read by its text "20250301", which is not ISO 8601.
  EXPECT_EQ(formatPdvDateTime(Json(20250301)), "Data inválida");
  // A local date-time value is shown as it is, fraction dropped.
  EXPECT_EQ(formatPdvDateTime(QDateTime(QDate(2025, 3, 1), QTime(9, 5, 7, 999))), "01/03/2025 09:05:07");
  // Noon UTC is 09:00 at UTC-03:00.
  EXPECT_EQ(formatPdvDateTime(QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()), false), "01/03/2025 09:00");
  // 2025-01-31T23:59:59.999Z as an instant.
  EXPECT_EQ(formatPdvDateTime(TimePoint(std::chrono::microseconds(1738367999999000))), "31/01/2025 20:59:59");
}

// "02:30Z" on the 6th is still the 5th locally, while "23:30-05:00" is already the 6th. Day-first
// text, an impossible date and empty text give nothing.
TEST(PdvBrDate, LocalDayOfIsoText) {
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {"2025-03-05", "05/03/2025"},
      {"2025-03-05T10:00:00", "05/03/2025"},
      {"2025-03-05 10:00:00", "05/03/2025"},
      {"2025-03-05T10:00:00.250", "05/03/2025"},
      {"2025-03-06T02:30:00Z", "05/03/2025"},
      {"2025-03-05T23:30:00-05:00", "06/03/2025"},
      {"05/03/2025", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, day] : cases) EXPECT_EQ(localDayText(text), day) << text.toStdString();
}

// Tokyo is nine hours ahead, yet the same instant gives the same Brasília text, so the value's
// zone does not affect the result.
TEST(PdvBrDate, BrasiliaTimeIgnoresTheComputersZone) {
  const QDateTime utc(QDate(2026, 1, 5), QTime(2, 30), QTimeZone::utc());
  EXPECT_EQ(brasiliaDateTimeText(utc), "04/01/2026 23:30:00");
  // The instant is 02:30 UTC on 5 January, which is 23:30 on the 4th in Brasília.
  EXPECT_EQ(brasiliaDateTimeText(utc.toTimeZone(QTimeZone("Asia/Tokyo"))), "04/01/2026 23:30:00");
}
