#pragma once
// The sale being built at the till, as plain data: the cart (product id to quantity, in
// the order each product was first added), the screen's lenient money reader, the
// amounts of a cart and the quantity texts the sale screen and its guards show.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/quantity_text.h"

namespace velmora {

// Product id -> quantity, entries kept in the order they were first added.
class PdvCart {
 public:
  using Entry = std::pair<std::string, double>;

  const std::vector<Entry>& entries() const { return _entries; }
  bool empty() const { return _entries.empty(); }
  size_t size() const { return _entries.size(); }
  bool contains(const std::string& productId) const { return _index.count(productId) > 0; }
  // The quantity, 0 when the product is not in the cart.
  double quantity(const std::string& productId) const;
  // Sets the quantity; a new product goes to the end.
  void set(const std::string& productId, double quantity);
  void remove(const std::string& productId);
  void clear();
  // The sum of every quantity.
  double totalQuantity() const;

  bool operator==(const PdvCart& other) const { return _entries == other._entries; }

 private:
  std::vector<Entry> _entries;
  std::unordered_map<std::string, size_t> _index;
};

// The sale screen's money reader: "R$" and blanks dropped; with a comma, full stops are
// thousands separators and the comma the decimal sign, else a full stop is; then a
// decimal number (sign, digits, point, exponent) read without strtod, so hex, inf and nan
// spellings are no numbers. Unreadable or not finite text gives 0; the value times 100
// is rounded half away from zero and clamped to the 64-bit range. Never fails.
int64_t pdvParseMoney(const std::string& text);

// A line's amount: unit price times quantity, rounded to the cent, halves away from zero.
int64_t pdvLineCents(int64_t unitCents, double quantity);

// A stock figure: 2 decimals with a fraction, none without.
std::string pdvStockText(double stock);
// A real in the shortest form that reads back as the same number, always with a decimal
// point: 2.0, 0.5, 1.235.
std::string pdvRealText(double value);

}  // namespace velmora
