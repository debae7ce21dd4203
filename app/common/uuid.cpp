/*
 * Makes version 4 UUIDs from OpenSSL's RAND_bytes. formatV4 stamps the version and variant bits
 * onto sixteen bytes and writes them as hex. Each public function draws all the random bytes it
 * needs in one call to randomBytes.
 */
#include "app/common/uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace velmora {

namespace {

// Sixteen random bytes as a version 4 UUID (RFC 4122 variant), lower-case hex.
std::string formatV4(const unsigned char* random) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char p[16];
  for (int i = 0; i < 16; ++i) p[i] = random[i];
  // The high nibble of byte 6 becomes 4, the version. The top bits of byte 8 become 10, the
  // variant, so its first hex digit is 8, 9, a or b.
  p[6] = static_cast<unsigned char>((p[6] & 0x0F) | 0x40);
  p[8] = static_cast<unsigned char>((p[8] & 0x3F) | 0x80);
  std::string out(36, '-');
  size_t at = 0;
  // Skipping one slot before bytes 4, 6, 8 and 10 leaves the '-' the string was filled with at
  // positions 8, 13, 18 and 23.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    out[at++] = kHex[p[i] >> 4];
    out[at++] = kHex[p[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  // RAND_bytes is not called for zero bytes, and count must fit in int.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("Gerador de números aleatórios indisponível.");
  return out;
}

std::string newUuidV4() {
  const std::string b = randomBytes(16);
  return formatV4(reinterpret_cast<const unsigned char*>(b.data()));
}

std::vector<std::string> newUuidsV4(size_t count) {
  const std::string b = randomBytes(16 * count);
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(formatV4(p + 16 * i));
  return out;
}

UuidRun::UuidRun() {
  const std::string b = randomBytes(sizeof _prefix);
  for (size_t k = 0; k < sizeof _prefix; ++k) _prefix[k] = static_cast<unsigned char>(b[k]);
}

std::vector<std::string> UuidRun::next(size_t count) const {
  // The first two bytes are this call's shared part. Each id then takes its own 16 bytes after
  // them, with bytes 0 to 3 overwritten by the run's prefix and bytes 4 and 5 by the call's part.
  // With count 0, two bytes are drawn and nothing is returned.
  std::string b = randomBytes(2 + 16 * count);
  auto* p = reinterpret_cast<unsigned char*>(b.data());
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned char* id = p + 2 + 16 * i;
    for (size_t k = 0; k < sizeof _prefix; ++k) id[k] = _prefix[k];
    id[4] = p[0];
    id[5] = p[1];
    out.push_back(formatV4(id));
  }
  return out;
}

}  // namespace velmora
