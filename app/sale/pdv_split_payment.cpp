#include "app/sale/pdv_split_payment.h"

#include <regex>

#include "app/common/app_error.h"
#include "app/sale/money_text.h"

namespace velmora {

std::string PdvSplitPaymentPlan::money(int64_t cents) { return reais(cents); }

int64_t PdvSplitPaymentPlan::parseMoney(const std::string& text) {
  const std::string s = money_text::normalizeTyped(text);
  if (s.empty()) return 0;
  static const std::regex pattern(R"(^\d+(\.\d{1,2})?$)");
  if (!std::regex_match(s, pattern)) throwInput("Informe valor monetário válido.");
  const size_t point = s.find('.');
  std::string whole = s.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : s.substr(point + 1);
  // Leading zeros do not count; more than seven digits is over the limit already.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.size() > 7) throwInput("Valor ultrapassa o limite do PDV.");
  const int64_t reaisPart = whole.empty() ? 0 : std::stoll(whole);
  if (reaisPart > 9999999) throwInput("Valor ultrapassa o limite do PDV.");
  if (fraction.size() == 1) fraction += '0';
  const int64_t centsPart = fraction.empty() ? 0 : std::stoll(fraction);
  return reaisPart * 100 + centsPart;
}

}  // namespace velmora
