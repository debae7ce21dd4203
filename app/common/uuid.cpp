#include "app/common/uuid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace velmora {

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("Gerador de números aleatórios indisponível.");
  return out;
}

std::string newUuidV4() {
  std::string b = randomBytes(16);
  auto* p = reinterpret_cast<unsigned char*>(b.data());
  p[6] = static_cast<unsigned char>((p[6] & 0x0F) | 0x40);
  p[8] = static_cast<unsigned char>((p[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", p[0], p[1],
                p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return out;
}

}  // namespace velmora
