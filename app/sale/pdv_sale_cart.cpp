/*
 * Keeps the till cart as a vector of entries in first-added order plus a map from product id to
 * its position; set and remove keep the two in step. Also provides the line rounding, the lenient
 * money reader and the number texts used beside the cart.
 */
#include "app/sale/pdv_sale_cart.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/common/money.h"
#include "app/common/text.h"
#include "app/common/money_text.h"
#include "contract/decimal.h"

namespace velmora {

double PdvCart::quantity(const std::string& productId) const {
  auto it = _index.find(productId);
  return it == _index.end() ? 0.0 : _entries[it->second].second;
}

void PdvCart::set(const std::string& productId, double quantity) {
  auto it = _index.find(productId);
  if (it != _index.end()) {
    // A product already in the cart keeps its place; only its quantity changes.
    _entries[it->second].second = quantity;
    return;
  }
  _index.emplace(productId, _entries.size());
  _entries.emplace_back(productId, quantity);
}

void PdvCart::remove(const std::string& productId) {
  auto it = _index.find(productId);
  if (it == _index.end()) return;
  const size_t at = it->second;
  _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(at));
  _index.erase(it);
  // Erasing shifts every later entry down by one, so their positions are rewritten. Removing "b"
  // from b, a, c maps a to 0 and c to 1.
  for (size_t i = at; i < _entries.size(); ++i) _index[_entries[i].first] = i;
}

void PdvCart::clear() {
  _entries.clear();
  _index.clear();
}

double PdvCart::totalQuantity() const {
  double sum = 0;
  for (const auto& e : _entries) sum += e.second;
  return sum;
}

namespace {

bool readNumber(const std::string& s, double& value) {
  const auto read = contract::parseDecimal(s);
  if (!read) return false;
  value = *read;
  return true;
}

}  // namespace

int64_t pdvParseMoney(const std::string& text) {
  double value = 0;
  if (!readNumber(money_text::normalizeTyped(text), value)) return 0;
  return Money::fromReais(value).cents();
}

int64_t pdvLineCents(int64_t unitCents, double quantity) {
  return static_cast<int64_t>(std::round(static_cast<double>(unitCents) * quantity));
}

std::string pdvStockText(double stock) { return stock == std::floor(stock) ? contract::fixedText(stock, 0) : contract::fixedText(stock, 2); }

std::string pdvRealText(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string s(buffer, ec == std::errc() ? end : buffer);
  // The text is the shortest round-trip form. ".0" is added only when there is no point, no
  // exponent and no n of inf or nan, so 2 gives "2.0" and 1e+20 stays as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace velmora
