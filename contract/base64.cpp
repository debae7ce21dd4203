/*
 * Encodes bytes to padded base64 through OpenSSL's block encoder, and decodes with a strict reader
 * that first strips CR and LF, then takes four characters at a time. Padding may appear only in
 * the last group, and the bits it leaves over must be zero.
 */
#include "contract/base64.h"

#include <openssl/evp.h>

namespace velmora::contract {

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    // Pad is 1 for "Zm9=" and 2 for "Zg=="; an "=" in position 2 alone counts 0 and is then
    // refused as a character, as in "Zm=v".
    int pad = (clean[i + 3] == '=') + (clean[i + 2] == '=' && clean[i + 3] == '=');
    if (pad > 0 && !last) return std::nullopt;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value(clean[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (pad < 2) out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (pad < 1) out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
    // Bits that padding leaves over must be zero, as the standard decoders require.
    if ((pad == 2 && (v[1] & 15) != 0) || (pad == 1 && (v[2] & 3) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace velmora::contract
