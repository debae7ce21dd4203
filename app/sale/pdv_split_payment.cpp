/*
 * Checks how one sale total is split over payment methods, and turns typed amounts into cents.
 * fromTendered checks every tendered entry against the enabled list and keeps the positive ones.
 * It then rebuilds the payments so that non-cash methods keep their amounts, cash covers only what
 * is left, and any extra cash becomes change. parseMoney is the strict reader whose cents feed
 * fromTendered.
 */
#include "app/sale/pdv_split_payment.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "app/common/app_error.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/money_text.h"
#include "app/common/text.h"
#include "contract/cents.h"

namespace velmora {

namespace {
// 9,999,999.99 reais in cents, the ceiling for the sale total, for each tendered amount and for
// parsed input.
constexpr int64_t kMaxCents = 999999999;
const char* kCash = "dinheiro";
}  // namespace

PdvSplitPaymentPlan PdvSplitPaymentPlan::fromTendered(const std::vector<std::string>& enabled, int64_t totalCents,
                                                      const Entries& tendered) {
  if (totalCents < 1 || totalCents > kMaxCents) throwInput("Total da venda inválido.");

  // A repeated key is refused, so cash appears at most once and the single assignment to cash
  // below holds the whole cash amount.
  std::set<std::string> seen;
  for (const auto& [key, cents] : tendered) {
    const bool known = PdvPaymentMethods::valid(key) && std::find(enabled.begin(), enabled.end(), key) != enabled.end();
    if (!known || cents < 0 || cents > kMaxCents || !seen.insert(key).second)
      throwInput("Pagamento desativado ou inválido.");
  }
  if (tendered.empty()) throwInput("Pagamento desativado ou inválido.");

  // Zero amounts pass the checks above but are dropped here, so a method typed as 0 does not count
  // toward the two-method minimum.
  Entries kept;
  for (const auto& entry : tendered)
    if (entry.second > 0) kept.push_back(entry);
  if (kept.size() < 2) throwInput("Para dividir o pagamento, selecione pelo menos duas modalidades.");

  int64_t other = 0;
  int64_t cash = 0;
  for (const auto& [key, cents] : kept) {
    if (key == kCash)
      cash = cents;
    else
      other += cents;
  }
  // Change is only given in cash, so non-cash methods may not pass the total. When they equal it,
  // any cash would be pure change and is refused.
  if (other > totalCents || (other == totalCents && cash != 0))
    throwInput("PIX e cartão excedem a venda; ajuste os valores.");
  // Example: total 10000, PIX 6000, cash 5000. Here other is 6000 and cash 5000 covers the 4000
  // left, so payments become PIX 6000 then dinheiro 4000, and change is 1000.
  if (cash < totalCents - other) throwInput("Falta dinheiro para completar a venda.");

  Entries payments;
  for (const auto& entry : kept)
    if (entry.first != kCash) payments.push_back(entry);
  if (totalCents - other > 0) payments.emplace_back(kCash, totalCents - other);
  int64_t sum = 0;
  for (const auto& entry : payments) sum += entry.second;
  if (payments.size() < 2 || sum != totalCents) throwInput("Pagamento dividido não fecha com a venda.");

  // Change is the cash handed over minus the cash part of the total, and is 0 when cash was exact
  // or absent.
  return PdvSplitPaymentPlan(std::move(payments), cash, other + cash - totalCents, totalCents);
}

int64_t PdvSplitPaymentPlan::accountedCents() const {
  int64_t sum = 0;
  for (const auto& entry : _paymentCents) sum += entry.second;
  return sum;
}

SalePaymentSplit PdvSplitPaymentPlan::forSale() const {
  return SalePaymentSplit{_paymentCents, _tenderedCashCents, _changeCents, _totalCents};
}


int64_t PdvSplitPaymentPlan::parseMoney(const std::string& text) {
  const std::string s = money_text::normalizeTyped(text);
  if (s.empty()) return 0;
  // Digits, and a point with one or two digits: the records' decimal form without a sign.
  const std::string_view typed = s;
  const size_t point = typed.find('.');
  const std::string_view whole = typed.substr(0, point);
  // With no point the fraction is "0", so the digit check below still has a value to test.
  const std::string_view fraction = point == std::string_view::npos ? "0" : typed.substr(point + 1);
  if (!text::isAllDigits(whole) || !text::isAllDigits(fraction) || fraction.size() > 2)
    throwInput("Informe valor monetário válido.");
  // Leading zeros do not count; more than seven digits is over the limit already.
  if (whole.size() - std::min(whole.find_first_not_of('0'), whole.size()) > 7)
    throwInput("Valor ultrapassa o limite do PDV.");
  const auto cents = contract::parseCentsText(typed);
  if (!cents || *cents > kMaxCents) throwInput("Valor ultrapassa o limite do PDV.");
  return *cents;
}

}  // namespace velmora
