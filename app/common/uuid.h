#pragma once
#include <string>

namespace velmora {
// A new random UUID version 4: 36 lower-case characters with hyphens.
std::string newUuidV4();
// Secure random bytes; throws std::runtime_error when the generator fails.
std::string randomBytes(size_t count);
}  // namespace velmora
