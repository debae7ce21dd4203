/*
 * Computes the modulo-11 check digit of an access key and checks whole keys by recomputing that
 * digit over the first 43 characters.
 */
#include "contract/access_key.h"

namespace velmora::contract {

std::string accessKeyDV(std::string_view digits43) {
  long long sum = 0;
  int weight = 2;
  // Walks from the rightmost digit, so that digit gets weight 2, the next 3, and so on up to 9,
  // after which the weight restarts at 2.
  for (size_t i = digits43.size(); i-- > 0;) {
    sum += static_cast<long long>(digits43[i] - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  long long r = sum % 11;
  // A character below '0' adds a negative product and can make the sum, and so the remainder,
  // negative; this brings it back into 0 to 10 before the digit is chosen.
  if (r < 0) r += 11;
  return std::to_string(r <= 1 ? 0 : 11 - r);
}

bool isValidAccessKey(std::string_view key) {
  if (key.size() != 44) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return accessKeyDV(key.substr(0, 43)) == key.substr(43);
}

}  // namespace velmora::contract
