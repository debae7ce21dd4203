#pragma once
#include <string>
#include <vector>

namespace velmora {
// A new random UUID version 4: 36 lower-case characters with hyphens.
std::string newUuidV4();
// `count` new random UUIDs version 4 in the same text form, from one draw of the
// generator (a writer that needs many ids at once, such as a sale, pays one call).
std::vector<std::string> newUuidsV4(size_t count);
// Secure random bytes; throws std::runtime_error when the generator fails.
std::string randomBytes(size_t count);
}  // namespace velmora
