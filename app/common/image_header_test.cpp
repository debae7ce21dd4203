/*
 * Builds minimal PNG, JPEG and WEBP headers from byte helpers and checks the sizes read from
 * memory and from a file. Every case runs through both imageDimensions and imageFileDimensions, so
 * the two sources must agree. A second test shows that large JPEG segments are skipped by their
 * lengths, and that the segment bound cuts the search off at exactly kMaxJpegSegments.
 */
#include "app/common/image_header.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/testkit.h"

namespace velmora {
namespace {

// Most significant byte first; le below writes the least significant first.
std::string be(uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// The signature and IHDR of a PNG (no pixel data follows: the header is all that is read).
std::string png(uint32_t width, uint32_t height) {
  // 33 bytes in all, and only the first 24 are read. The trailing four zero bytes are never
  // checked.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(width, 4) + be(height, 4) +
         std::string("\x08\x02\x00\x00\x00", 5) + be(0, 4);
}
std::string segment(unsigned char marker, const std::string& body) {
  // The length field counts its own two bytes plus the body, as the reader expects.
  return std::string("\xFF", 1) + static_cast<char>(marker) + be(static_cast<uint32_t>(body.size() + 2), 2) + body;
}
// Height comes before width, both big-endian. The 9-byte body gives a length of 11, which passes
// the reader's minimum of 7.
std::string frame(uint32_t width, uint32_t height) { return "\x08" + be(height, 2) + be(width, 2) + "\x01\x01\x11\x00"; }
const std::string kSoi("\xFF\xD8", 2);
const std::string kApp0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
std::string riff(const std::string& chunk) {
  // The RIFF size covers "WEBP" plus the chunk.
  return "RIFF" + le(static_cast<uint32_t>(chunk.size() + 4), 4) + "WEBP" + chunk;
}

TEST(ImageHeader, DimensionsComeFromThePngJpegAndWebpHeaders) {
  using D = std::optional<ImageDimensions>;
  struct Case {
    const char* name;
    std::string bytes;
    D expected;
  };
  const std::string vp8 = std::string("\x10\x02\x00\x9D\x01\x2A", 6) + le(640 | (1u << 14), 2) + le(480, 2);
  // VP8L: signature 0x2F, then 14 bits width-1 and 14 bits height-1.
  const uint32_t lossless = (800 - 1) | ((600 - 1) << 14);
  // Among the failures: a segment that declares 0x4000 bytes but ends, a stray "x" where 0xFF must
  // stand, and a frame cut after eight bytes. The 0xC4 and 0xCC segments are skipped, not taken as
  // frames.
  const Case cases[] = {
      {"png 1x1", png(1, 1), D{{1, 1}}},
      {"png 60000 square in 33 bytes", png(60000, 60000), D{{60000, 60000}}},
      {"png wide", png(4097, 10), D{{4097, 10}}},
      {"png cut in its IHDR", png(10, 10).substr(0, 20), std::nullopt},
      {"png zero width", png(0, 10), std::nullopt},
      {"png without IHDR first", std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IDAT" + be(5, 4) + be(5, 4),
       std::nullopt},
      {"jpeg baseline", kSoi + kApp0 + segment(0xDB, std::string(65, '\1')) + segment(0xC0, frame(5600, 4200)),
       D{{5600, 4200}}},
      {"jpeg progressive", kSoi + kApp0 + segment(0xC2, frame(300, 200)), D{{300, 200}}},
      {"jpeg fill bytes before a marker", kSoi + "\xFF\xFF\xFF" + segment(0xC1, frame(7, 9)), D{{7, 9}}},
      {"jpeg tables before the frame", kSoi + segment(0xC4, std::string(20, '\0')) + segment(0xCC, "\x01\x02") +
                                           segment(0xC0, frame(64, 48)),
       D{{64, 48}}},
      {"jpeg height from DNL", kSoi + segment(0xC0, frame(64, 0)), std::nullopt},
      {"jpeg scan before any frame", kSoi + kApp0 + segment(0xDA, std::string(10, '\0')), std::nullopt},
      {"jpeg segment running past the end", kSoi + std::string("\xFF\xE1\x40\x00", 4) + "Exif", std::nullopt},
      {"jpeg garbage between segments", kSoi + kApp0 + "x" + segment(0xC0, frame(1, 1)), std::nullopt},
      {"jpeg frame cut short", kSoi + segment(0xC0, frame(1, 1)).substr(0, 8), std::nullopt},
      {"webp lossy", riff("VP8 " + le(10, 4) + vp8), D{{640, 480}}},
      {"webp lossless", riff("VP8L" + le(5, 4) + "\x2F" + le(lossless, 4)), D{{800, 600}}},
      {"webp extended", riff("VP8X" + le(10, 4) + std::string(4, '\0') + le(59999, 3) + le(2, 3)),
       D{{60000, 3}}},
      {"webp unknown chunk", riff("VP9 " + le(10, 4) + vp8), std::nullopt},
      {"gif", "GIF89a" + le(60000, 2) + le(60000, 2), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imageDimensions(c.bytes), c.expected) << c.name;
    testkit::TempDir dir;
    testkit::writeFile(dir / "foto", c.bytes);
    // The same bytes written to a file must give the same answer through the seeking reader.
    EXPECT_EQ(imageFileDimensions(dir / "foto"), c.expected) << c.name << " (file)";
  }
  testkit::TempDir dir;
  EXPECT_EQ(imageFileDimensions(dir / "nada.png"), std::nullopt);
}

TEST(ImageHeader, JpegSegmentsAreSkippedByTheirLengthsAndCountedAgainstTheBound) {
  // Large metadata before the frame is skipped, not read.
  std::string big = kSoi + kApp0;
  // About 2.6 MB of metadata lies before the frame, and the file reader steps over it by seeking.
  for (int i = 0; i < 40; ++i) big += segment(0xE2, std::string(65000, 'i'));
  big += segment(0xC0, frame(4096, 3072));
  testkit::TempDir dir;
  testkit::writeFile(dir / "grande.jpg", big);
  EXPECT_EQ(imageFileDimensions(dir / "grande.jpg"), (ImageDimensions{4096, 3072}));

  // A frame after the most segments the reader walks is not looked for.
  auto withSegments = [](int count) {
    std::string out = kSoi;
    // Each empty segment takes one loop turn, so count segments plus the frame need count + 1
    // turns.
    for (int i = 0; i < count; ++i) out += segment(0xFE, "");
    return out + segment(0xC0, frame(2, 2));
  };
  // kMaxJpegSegments - 1 segments put the frame on the last allowed turn. One more segment leaves
  // no turn for it.
  EXPECT_EQ(imageDimensions(withSegments(kMaxJpegSegments - 1)), (ImageDimensions{2, 2}));
  EXPECT_EQ(imageDimensions(withSegments(kMaxJpegSegments)), std::nullopt);
}

}  // namespace
}  // namespace velmora
