#pragma once
#include <string>
#include <vector>

namespace velmora {
// A new random UUID version 4: 36 lower-case characters with hyphens.
std::string newUuidV4();
// `count` new random UUIDs version 4 in the same text form, from one draw of the
// generator (a writer that needs many ids at once, such as a sale, pays one call).
std::vector<std::string> newUuidsV4(size_t count);
// Ids for the rows a long-lived writer keeps adding to tables that grow with the history
// (the till's sales, items, stock moves, payments, fiscal requests): version 4 UUIDs whose
// first 32 bits are one random draw made when the run is created, whose next 16 bits are
// one random draw per call of `next`, and whose other 74 random bits are each id's own.
// The rows of one run sit together in every key they enter, and those of one call side by
// side within them: a writer's new rows land on a page or two of each key, among the few
// pages the run has touched, instead of one random page per row of ever longer keys.
class UuidRun {
 public:
  UuidRun();
  std::vector<std::string> next(size_t count) const;

 private:
  unsigned char _prefix[4];
};
// Secure random bytes; throws std::runtime_error when the generator fails.
std::string randomBytes(size_t count);
}  // namespace velmora
