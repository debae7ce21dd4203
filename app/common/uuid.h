#pragma once
#include <string>
#include <vector>

namespace velmora {
// A new random UUID version 4: 36 lower-case characters with hyphens.
std::string newUuidV4();
// `count` new random UUIDs version 4 in the same text form, from one draw of the
// generator (a writer that needs many ids at once, such as a sale, pays one call).
std::vector<std::string> newUuidsV4(size_t count);
// `count` new UUIDs version 4 whose first 32 bits are one random draw shared by all of
// them and whose other 90 random bits are each id's own. Rows written together into a
// table keyed by such ids (a sale's items, its stock moves) sit side by side in the key:
// one page of it touched for them all instead of one random page per row, however long
// the table has grown.
std::vector<std::string> newUuidsV4Together(size_t count);
// Secure random bytes; throws std::runtime_error when the generator fails.
std::string randomBytes(size_t count);
}  // namespace velmora
