#pragma once
// The pixel size a picture declares in its header, read without decoding the picture:
// PNG (the IHDR chunk that must come first), JPEG (the first SOFn frame header, found by
// walking the marker segments by their lengths) and WEBP (the VP8, VP8L or VP8X chunk).
// The kind is taken from the bytes themselves, never from a name or a content type.
//
// Reading is bounded: at most a few bytes per marker segment and at most
// kMaxJpegSegments segments before the frame header, so a hostile file costs
// microseconds however large it is. Anything else (a truncated header, an unknown kind,
// a JPEG whose height waits for a DNL marker, a zero side) has no size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora {

struct ImageDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageDimensions&) const = default;
};

inline constexpr int kMaxJpegSegments = 4096;

// The size declared by the picture whose bytes start with `bytes` (the whole file, or
// at least its header).
std::optional<ImageDimensions> imageDimensions(std::string_view bytes);

// The same read from a file, seeking over JPEG segments; nothing when it cannot be read.
std::optional<ImageDimensions> imageFileDimensions(const std::filesystem::path& file);

}  // namespace velmora
