/*
 * Turns a typed commission percentage into basis points and basis points back into text, and
 * builds the report's CSV. Every store operation is forwarded through a SellerStore built for the
 * call over the same LocalStore.
 */
#include "app/registers/pdv_sellers.h"

#include <charconv>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/store/local_store.h"
#include "app/registers/seller_store.h"

namespace velmora {

namespace {

// Longer than any percentage a person types: refused unread.
constexpr size_t kRateTextLimit = 64;

const char* const kRateRange = "A comissão deve ser entre 0 e 100%.";
const char* const kRateNotNumber = "Comissão inválida: digite um número, como 3,50.";

// "<bps / 100>" with two decimals and `separator`.
std::string twoDecimals(int64_t bps, char separator) {
  const bool negative = bps < 0;
  // Negating in unsigned arithmetic gives the magnitude even for the most negative int64_t.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(bps) : static_cast<uint64_t>(bps);
  std::string cents = std::to_string(magnitude % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + separator + cents;
}

}  // namespace

int64_t PdvSellers::commissionBps(const std::string& typed) {
  // Too-long text is refused before any copy or parse.
  if (typed.size() > kRateTextLimit) throwInput(kRateNotNumber);
  std::string text;
  // With a comma, points are dropped and the comma becomes the decimal point: "1.234,5" becomes
  // "1234.5". "1,2,3" becomes "1.2.3", which fails below because parsing stops before the end.
  if (typed.find(',') != std::string::npos) {
    for (char ch : typed)
      if (ch != '.') text += ch == ',' ? '.' : ch;
  } else {
    text = typed;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // std::from_chars accepts no leading '+' or spaces, so such text falls under "not a number", as
  // does any trailing character.
  if (text.empty() || stop != end || error == std::errc::invalid_argument) throwInput(kRateNotNumber);
  // An out-of-range parse, "inf" or "nan", and values outside 0..100 all get the range message.
  // "-0" passes, since -0.0 is not below 0.
  if (error != std::errc() || !std::isfinite(value) || value < 0 || value > 100) throwInput(kRateRange);

  // The value x 100 rounded on the decimal the person typed, not on its binary
  // neighbour: the shortest text that reads back as the same double ("1.005", where the
  // double times 100 is 100.4999...) gives the digits.
  char digits[400];
  // std::to_chars with fixed format and no precision writes the shortest digits that read back as
  // the same double. std::fabs turns -0.0 into "0".
  const auto written = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::fixed);
  const std::string_view fixed(digits, written.ptr - digits);
  const size_t point = fixed.find('.');
  const std::string_view whole = fixed.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : fixed.substr(point + 1);
  int64_t bps = 0;
  for (char ch : whole) bps = bps * 10 + (ch - '0');
  // Example "3.5": whole "3" and fraction "5" give 3, then 35, then 350. A missing second decimal
  // counts as 0.
  for (size_t i = 0; i < 2; ++i) bps = bps * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // Halves away from zero: the value is not negative, so a third decimal of 5 or more
  // rounds up.
  if (fraction.size() > 2 && fraction[2] >= '5') ++bps;
  return bps;
}

std::string PdvSellers::rateText(int64_t bps) { return twoDecimals(bps, '.'); }

std::string PdvSellers::rateFieldText(int64_t bps) { return twoDecimals(bps, ','); }

std::string PdvSellers::commissionCsv(const std::vector<Json>& rows) {
  std::string csv = "vendedor;vendas;valor_total_centavos;comissao_centavos\n";
  for (const Json& row : rows) {
    std::string name = jsonFieldText(row, "seller_name");
    // Semicolons inside a name would split it into two fields; turning them into commas keeps
    // every line at four fields.
    for (char& ch : name)
      if (ch == ';') ch = ',';
    csv += name + ';' + std::to_string(jsonFieldInteger(row, "sales_count")) + ';' +
           std::to_string(jsonFieldInteger(row, "total_cents")) + ';' +
           std::to_string(jsonFieldInteger(row, "commission_cents")) + '\n';
  }
  return csv;
}

std::vector<Json> PdvSellers::list() const { return SellerStore(_store).sellers(); }

bool PdvSellers::required() const { return SellerStore(_store).sellerEnabled(); }

void PdvSellers::save(const std::string& operatorId, const std::optional<std::string>& sellerId,
                      const PdvSellerInput& input) const {
  // commissionBps throws before the store is reached, so a refused rate writes nothing.
  saveBps(operatorId, sellerId, input.name, commissionBps(input.rate), input.erp, input.active);
}

void PdvSellers::saveBps(const std::string& operatorId, const std::optional<std::string>& sellerId,
                         const std::string& name, int64_t commissionBps, const std::string& erp, bool active) const {
  // SellerStore::saveSeller takes its arguments in a different order from this method's
  // parameters.
  SellerStore(_store).saveSeller(active, operatorId, commissionBps, erp, name, sellerId);
}

void PdvSellers::setRequired(const std::string& operatorId, bool required) const {
  SellerStore(_store).setSellerEnabled(operatorId, required);
}

std::vector<Json> PdvSellers::report(const std::string& operatorId) const {
  return SellerStore(_store).sellerCommissionReport(operatorId);
}

std::string PdvSellers::reportCsv(const std::string& operatorId) const { return commissionCsv(report(operatorId)); }

}  // namespace velmora
