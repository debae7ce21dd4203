#pragma once
// The order of names in lists and pickers, as a Brazilian reads them: letters compared
// without their accents and case ("Óleo de Soja" between "Abacaxi" and "Sabonete",
// "açúcar" beside "Açaí"), and names equal that way by their stored text, byte by byte,
// so the order is total and the same on every run. A list of rows with ids breaks the
// remaining ties (the same stored text) by id.
//
// One rule, two places: the store's connections order by it in SQL as the collation
// `kNameCollation` (`ORDER BY name COLLATE PTBR, id`), for short lists and reads with a
// LIMIT; the long lists (the product catalogue, the clients) are read in table order and
// sorted in memory by `nameOrder`, each name folded once (`nameOrderKey`) instead of at
// every comparison.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The SQLite collation every connection of the store registers.
inline constexpr const char* kNameCollation = "PTBR";

// Negative, zero or positive as `a` comes before, with or after `b`. Zero only for the
// same bytes. Invalid UTF-8 bytes take a place of their own after the letters.
int compareNames(std::string_view a, std::string_view b);
inline bool nameLess(std::string_view a, std::string_view b) { return compareNames(a, b) < 0; }

// Appends the folded form of `name` to `out`: two names' folded forms in byte order are
// compareNames' first step (the stored text decides between equal forms).
void appendNameOrderKey(std::string_view name, std::string& out);

// The positions 0..count-1 of a list's rows in the names' order of `nameAt(i)`, rows of
// the same name by `idAt(i)` (both give text), then by position.
template <typename NameAt, typename IdAt>
std::vector<uint32_t> nameOrder(size_t count, NameAt nameAt, IdAt idAt) {
  std::string keys;
  std::vector<size_t> ends;
  ends.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    appendNameOrderKey(nameAt(i), keys);
    ends.push_back(keys.size());
  }
  auto key = [&](uint32_t i) {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(keys).substr(begin, ends[i] - begin);
  };
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (const int byKey = key(a).compare(key(b)); byKey != 0) return byKey < 0;
    if (const int byText = std::string_view(nameAt(a)).compare(nameAt(b)); byText != 0) return byText < 0;
    if (const int byId = std::string_view(idAt(a)).compare(idAt(b)); byId != 0) return byId < 0;
    return a < b;
  });
  return order;
}

}  // namespace velmora
