/*
 * Checks each page helper against tables of inputs and expected texts. The cases cover money from
 * integers, decimals and text, dates in a fixed São Paulo zone, CPF/CNPJ masks, pick's skipping,
 * both address key orders, the logo's size and pixel bounds, and the font choice by WINDIR.
 * encoded and logoPreferences build real image bytes and the preference record that the logo
 * checks read.
 */
#include "app/printing/pdv_pdf_page_helpers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>

#include "contract/base64.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using Pdf = PdvPdfPageHelpers;

TEST(PdfPageHelpers, MoneyReadsNumbersAndNumericText) {
  // Integer inputs and digit-only texts take the exact whole-cents path, while "12.5", 100.5 and
  // -0.1 go through the fractional reading and its rounding. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so its exact output shows that integers never pass through a double.
  const std::pair<Json, std::string> cases[] = {
      {150, "R$ 1,50"},
      {"99", "R$ 0,99"},
      {"abc", "R$ 0,00"},
      {123456789, "R$ 1234567,89"},
      {-250, "R$ -2,50"},
      {0, "R$ 0,00"},
      {Json(), "R$ 0,00"},
      {" 1050 ", "R$ 10,50"},
      {"12.5", "R$ 0,13"},
      {1234.0, "R$ 12,34"},
      {true, "R$ 0,00"},
      {"0x10", "R$ 0,00"},
      {"-5", "R$ -0,05"},
      {"-12.5", "R$ -0,13"},
      {100.5, "R$ 1,00"},
      {-0.1, "R$ 0,00"},
      {9007199254740993LL, "R$ 90071992547409,93"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Pdf::money(value), expected) << value.dump();
}

TEST(PdfPageHelpers, DatesAreLocalDaysAndOtherTextIsKept) {
  // Local days depend on the time zone, so the zone is fixed and tzset makes the C library read it
  // before any conversion.
  testkit::EnvGuard tz("TZ", "America/Sao_Paulo");
  tzset();
  const std::pair<Json, std::string> cases[] = {
      {"2024-03-05", "05/03/2024"},
      {"2024-03-05T10:20:30", "05/03/2024"},
      {"2024-03-05 23:59", "05/03/2024"},
      {"2024-01-01T01:30:00Z", "31/12/2023"},           // 22:30 the day before in São Paulo
      {"2024-01-01T23:30:00.123-05:00", "02/01/2024"},  // 04:30 UTC, 01:30 local
      {"ontem", "ontem"},
      {"", ""},
      {Json(), ""},
      {"2024-02-30", "2024-02-30"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Pdf::date(value), expected) << value.dump();
}

TEST(PdfPageHelpers, DocumentsAreMaskedByDigitCount) {
  // Only the digit count chooses the mask. "12-345" has five digits and stays as given, and the
  // integer 12345678909 is masked from its text.
  const std::pair<Json, std::string> cases[] = {
      {"11222333000181", "11.222.333/0001-81"},
      {"123.456.789-09", "123.456.789-09"},
      {"12345678909", "123.456.789-09"},
      {"12345", "12345"},
      {"12-345", "12-345"},
      {Json(), ""},
      {12345678909LL, "123.456.789-09"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Pdf::formatDocument(value), expected) << value.dump();
}

TEST(PdfPageHelpers, PickSkipsBlankAndNullTexts) {
  // "  " is blank after trimming, the text "null" counts as absent and JSON null is skipped, so
  // the first list yields the trimmed "valor". The 42 case shows that numbers come back as their
  // text.
  const Json map = {{"a", "  "}, {"b", "null"}, {"c", Json()}, {"d", "  valor "}, {"e", 42}};
  EXPECT_EQ(Pdf::pick(map, {"a", "b", "c", "d", "e"}), "valor");
  EXPECT_EQ(Pdf::pick(map, {"e", "d"}), "42");
  EXPECT_EQ(Pdf::pick(map, {"a", "b", "missing"}), "");
  EXPECT_EQ(Pdf::pick(Json::array(), {"a"}), "");
}

TEST(PdfPageHelpers, FullAddressJoinsWhatIsPresentInEachKeyOrder) {
  EXPECT_EQ(Pdf::fullAddress(Json{{"cidade", "Campinas"}, {"uf", "SP"}}), "Campinas - SP");
  EXPECT_EQ(Pdf::fullAddress(Json::object()), "");
  // The record holds both company and client keys for street and city, so the two calls show which
  // list each order reads first.
  const Json both = {{"address_street", "Rua A"}, {"logradouro", "Rua B"}, {"numero", "10"}, {"bairro", "Centro"},
                     {"municipality", "Jundiaí"}, {"cidade", "Itu"},       {"uf", "SP"},     {"cep", "13200000"}};
  EXPECT_EQ(Pdf::fullAddress(both), "Rua A - 10 - Centro - Jundiaí - SP - 13200000");
  EXPECT_EQ(Pdf::fullAddress(both, true), "Rua B - 10 - Centro - Itu - SP - 13200000");
  EXPECT_EQ(Pdf::fullAddress(Json{{"street", "Av. X"}, {"postal_code", "01001000"}}, true), "Av. X - 01001000");
  EXPECT_EQ(Pdf::fullAddress(Json{{"street", "Av. X"}}), "") << "street is no company key";
}

// The EXPECT flags a format Qt cannot write, which would otherwise give empty bytes and a
// misleading logo result.
std::string encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return std::string(bytes.constData(), bytes.size());
}

Json logoPreferences(const std::string& bytes) {
  return Json{{"company_quote_logo_base64", contract::base64Encode(bytes)}};
}

TEST(PdfPageHelpers, DecodeLogoKeepsOnlyReasonableImages) {
  QImage pixel(1, 1, QImage::Format_RGB32);
  pixel.fill(Qt::blue);
  const std::string bmp = encoded(pixel, "BMP");  // 58 bytes; readers ignore what follows
  ASSERT_EQ(bmp.size(), 58u);
  // Zero bytes padded after the bitmap leave a valid image, so only the byte count decides. 58 + 5
  // = 63 falls under the quote minimum, while 58 + 6 = 64 passes and comes back with its padding.
  EXPECT_EQ(Pdf::decodeLogo(logoPreferences(bmp + std::string(5, '\0'))), std::nullopt) << "63 bytes";
  EXPECT_EQ(Pdf::decodeLogo(logoPreferences(bmp + std::string(6, '\0'))), bmp + std::string(6, '\0')) << "64 bytes";

  QImage photo(40, 30, QImage::Format_RGB32);
  photo.fill(Qt::red);
  const std::string jpeg = encoded(photo, "JPG");
  EXPECT_EQ(Pdf::decodeLogo(logoPreferences(jpeg)), jpeg);

  // Single-colour monochrome PNGs stay small enough to pass the 1,500,000-byte bound, so only the
  // pixel count rejects 4001 × 4000 = 16,004,000.
  QImage huge(4001, 4000, QImage::Format_Mono);
  huge.fill(0);
  EXPECT_EQ(Pdf::decodeLogo(logoPreferences(encoded(huge, "PNG"))), std::nullopt);
  QImage limit(4000, 4000, QImage::Format_Mono);
  limit.fill(0);
  EXPECT_NE(Pdf::decodeLogo(logoPreferences(encoded(limit, "PNG"))), std::nullopt) << "16,000,000 pixels pass";

  // Invalid base64, bytes that are no image, one byte over the size bound and a missing key each
  // give nothing.
  EXPECT_EQ(Pdf::decodeLogo(Json{{"company_quote_logo_base64", "não é base64!"}}), std::nullopt);
  EXPECT_EQ(Pdf::decodeLogo(logoPreferences(std::string(200, 'x'))), std::nullopt) << "not an image";
  EXPECT_EQ(Pdf::decodeLogo(logoPreferences(std::string(1'500'001, '\0'))), std::nullopt) << "too big";
  EXPECT_EQ(Pdf::decodeLogo(Json::object()), std::nullopt);
}

TEST(PdfPageHelpers, ThemeFontsComeFromWindirElseLiberationSans) {
  // The test copies the Liberation files from this folder, so they must be installed where it
  // runs.
  const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
  testkit::TempDir windows;
  std::filesystem::create_directories(windows / "Fonts");
  std::filesystem::copy_file(liberation / "LiberationSans-Regular.ttf", windows / "Fonts" / "arial.ttf");
  std::filesystem::copy_file(liberation / "LiberationSans-Bold.ttf", windows / "Fonts" / "arialbd.ttf");
  {
    testkit::EnvGuard windir("WINDIR", windows.path().string());
    const auto theme = Pdf::theme();
    EXPECT_EQ(theme.regularFile, (windows / "Fonts" / "arial.ttf").string());
    EXPECT_EQ(theme.boldFile, (windows / "Fonts" / "arialbd.ttf").string());
  }
  {
    // A WINDIR without font files gives the standard fonts, with no fallback to Liberation.
    testkit::TempDir empty;
    testkit::EnvGuard windir("WINDIR", empty.path().string());
    EXPECT_FALSE(Pdf::theme().trueType());
  }
  {
    // With the default argument, a missing bold file alone also gives the standard fonts.
    std::filesystem::remove(windows / "Fonts" / "arialbd.ttf");
    testkit::EnvGuard windir("WINDIR", windows.path().string());
    EXPECT_FALSE(Pdf::theme().trueType()) << "both files or neither";
  }
  // With WINDIR unset, the first Liberation folder that holds both files wins.
  testkit::EnvGuard windir("WINDIR", std::nullopt);
  EXPECT_EQ(Pdf::theme().regularFile, (liberation / "LiberationSans-Regular.ttf").string());
}

}  // namespace
}  // namespace velmora
