/*
 * Reads a picture's declared width and height from its first bytes, through one source interface
 * with two forms: an in-memory view and a seekable file. headerDimensionsOf picks PNG, JPEG or
 * WEBP from the leading bytes and hands the same source to that kind's reader. Each reader asks
 * only for the exact offsets it needs, and any short read ends in no size. headerSized turns a
 * zero side into no size.
 */
#include "app/common/image_header.h"

#include <array>
#include <cstring>
#include <fstream>

namespace velmora {

namespace {

// Bytes at an offset of a picture: fewer than asked past its end.
class HeaderSource {
 public:
  virtual ~HeaderSource() = default;
  // True when all `count` bytes at `offset` were read into `out`.
  virtual bool read(uint64_t offset, unsigned char* out, size_t count) = 0;
};

class HeaderMemory final : public HeaderSource {
 public:
  explicit HeaderMemory(std::string_view bytes) : _bytes(bytes) {}
  bool read(uint64_t offset, unsigned char* out, size_t count) override {
    // The offset is checked first, so size minus offset cannot wrap around when the offset is past
    // the end.
    if (offset > _bytes.size() || _bytes.size() - offset < count) return false;
    std::memcpy(out, _bytes.data() + offset, count);
    return true;
  }

 private:
  std::string_view _bytes;
};

class HeaderFile final : public HeaderSource {
 public:
  explicit HeaderFile(const std::filesystem::path& file) : _in(file, std::ios::binary) {}
  bool open() const { return _in.is_open(); }
  bool read(uint64_t offset, unsigned char* out, size_t count) override {
    // A short read before leaves eof and fail set, and then seekg would fail. Clearing first lets
    // each read start fresh.
    _in.clear();
    _in.seekg(static_cast<std::streamoff>(offset));
    if (!_in) return false;
    _in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    // Past the end, the stream hands back fewer bytes than asked, and that counts as a failed
    // read.
    return _in.gcount() == static_cast<std::streamsize>(count);
  }

 private:
  std::ifstream _in;
};

uint32_t headerBigEndian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  // Most significant byte first, so {0x01, 0x40} gives 320.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t headerLittleEndian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::optional<ImageDimensions> headerSized(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return ImageDimensions{width, height};
}

// The signature and the IHDR chunk, which a PNG must start with.
std::optional<ImageDimensions> headerPngSize(HeaderSource& in) {
  std::array<unsigned char, 24> h{};
  if (!in.read(0, h.data(), h.size())) return std::nullopt;
  // The four bytes after the signature are the first chunk's length, which must be 13, and the
  // chunk's name must follow them.
  if (headerBigEndian(h.data() + 8, 4) != 13 || std::memcmp(h.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  const uint32_t width = headerBigEndian(h.data() + 16, 4);
  const uint32_t height = headerBigEndian(h.data() + 20, 4);
  // Sides above 2^31-1 are refused even though they fit in uint32_t.
  if (width > 0x7fffffffu || height > 0x7fffffffu) return std::nullopt;  // outside the format
  return headerSized(width, height);
}

bool jpegFrameMarker(unsigned char m) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the marker segments after SOI up to the first frame header.
std::optional<ImageDimensions> headerJpegSize(HeaderSource& in) {
  uint64_t at = 2;
  for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
    unsigned char m[2];
    if (!in.read(at, m, 2) || m[0] != 0xFF) return std::nullopt;
    // Fill bytes: any number of 0xFF before the marker code (bounded by the loop).
    if (m[1] == 0xFF) {
      // Moves one byte only, so the next read starts at the following 0xFF. Each fill byte uses
      // one loop turn of the bound.
      ++at;
      continue;
    }
    at += 2;
    const unsigned char marker = m[1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return std::nullopt;  // no frame before the data
    unsigned char length[2];
    if (!in.read(at, length, 2)) return std::nullopt;
    const uint32_t size = headerBigEndian(length, 2);
    // The length counts its own two bytes, so anything under 2 cannot be right.
    if (size < 2) return std::nullopt;
    if (jpegFrameMarker(marker)) {
      unsigned char frame[5];  // precision, height, width
      // 2 length bytes plus 5 frame bytes make 7. Height sits before width, which is why frame+3
      // is passed as the width.
      if (size < 7 || !in.read(at + 2, frame, sizeof frame)) return std::nullopt;
      return headerSized(headerBigEndian(frame + 3, 2), headerBigEndian(frame + 1, 2));
    }
    // Skips the whole segment by its length without reading its body. For a file this is a seek.
    at += size;
  }
  return std::nullopt;
}

// RIFF, WEBP, then the first chunk: VP8 (lossy), VP8L (lossless) or VP8X (extended).
std::optional<ImageDimensions> headerWebpSize(HeaderSource& in) {
  std::array<unsigned char, 30> h{};
  // Only the first 16 bytes are needed to name the chunk, and each branch then reads as far as its
  // own fields reach.
  if (!in.read(0, h.data(), 16)) return std::nullopt;
  const unsigned char* chunk = h.data() + 12;
  const unsigned char* data = h.data() + 20;
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    if (!in.read(0, h.data(), 30)) return std::nullopt;
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return std::nullopt;
    // The top two bits of each 16-bit side are masked off, so 640 | 1<<14 gives 640.
    return headerSized(headerLittleEndian(data + 6, 2) & 0x3FFF, headerLittleEndian(data + 8, 2) & 0x3FFF);
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (!in.read(0, h.data(), 25) || data[0] != 0x2F) return std::nullopt;
    const uint32_t bits = headerLittleEndian(data + 1, 4);
    // Two 14-bit fields, each holding its value minus one: 799 | 599<<14 gives 800×600.
    return headerSized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    if (!in.read(0, h.data(), 30)) return std::nullopt;
    // Each side is 3 little-endian bytes holding the value minus one, so 59999 gives 60000.
    return headerSized(headerLittleEndian(data + 4, 3) + 1, headerLittleEndian(data + 7, 3) + 1);
  }
  return std::nullopt;
}

std::optional<ImageDimensions> headerDimensionsOf(HeaderSource& in) {
  unsigned char start[12];
  // Two bytes are enough for JPEG, so a JPEG shorter than 12 bytes is still recognised before the
  // longer read.
  if (!in.read(0, start, 2)) return std::nullopt;
  if (start[0] == 0xFF && start[1] == 0xD8) return headerJpegSize(in);
  if (!in.read(0, start, sizeof start)) return std::nullopt;
  if (std::memcmp(start, "\x89PNG\r\n\x1a\n", 8) == 0) return headerPngSize(in);
  if (std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WEBP", 4) == 0) return headerWebpSize(in);
  return std::nullopt;
}

}  // namespace

std::optional<ImageDimensions> imageDimensions(std::string_view bytes) {
  HeaderMemory in(bytes);
  return headerDimensionsOf(in);
}

std::optional<ImageDimensions> imageFileDimensions(const std::filesystem::path& file) {
  HeaderFile in(file);
  // A file that does not exist or cannot be opened has no size.
  if (!in.open()) return std::nullopt;
  return headerDimensionsOf(in);
}

}  // namespace velmora
