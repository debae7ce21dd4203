// The closed cash list's reads and the amounts of a correction.
#include "app/history/pdv_closed_cash_service.h"

#include <charconv>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/common/peer_json.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/store/local_store.h"
#include "app/store/cash_store.h"
#include "app/store/item_removal_store.h"

namespace velmora {

namespace {

// A stored JSON text (a missing value read as "{}"); discarded when it does not parse.
Json closedCashParsed(const Json& stored) {
  if (stored.is_null()) return Json::object();
  // Any stored value other than null or a string gives a null Json, which the callers treat as no
  // object.
  if (!stored.is_string()) return Json();
  return parsePeerJson(stored.get<std::string>());
}

}  // namespace

std::vector<Json> PdvClosedCashService::load() const {
  return _store.database().query(
      "SELECT c.id,c.opened_at,c.closed_at,c.close_difference_json,c.close_details_json,o.name AS operator_name "
      "FROM cash_sessions c LEFT JOIN operators o ON o.id=c.operator_id WHERE c.closed_at IS NOT NULL ORDER BY "
      "c.closed_at DESC LIMIT 40");
}

std::string PdvClosedCashService::difference(const Json& stored) {
  const Json parsed = closedCashParsed(stored);
  if (!parsed.is_object()) return "Não informada";
  double sum = 0;
  bool whole = true;
  int64_t cents = 0;
  // Whole numbers add exactly in cents. Any fractional value moves the result to a double sum
  // rounded at the end, and non-numeric values are skipped. So {"dinheiro":0.5,"pix":100} sums to
  // 100.5 cents and shows as R$ 1,01, and {"dinheiro":250,"nota":"x","pix":-50} shows as R$ 2,00.
  for (const auto& [key, value] : parsed.items()) {
    if (jsonIsInteger(value))
      cents += value.get<int64_t>();
    else if (value.is_number()) {
      whole = false;
      sum += value.get<double>();
    }
  }
  return (whole ? Money::fromCents(cents) : Money::fromRoundedCents(sum + static_cast<double>(cents))).text();
}

std::optional<std::vector<std::pair<std::string, int64_t>>> PdvClosedCashService::countedAmounts(const Json& stored) {
  const Json parsed = closedCashParsed(stored);
  if (!parsed.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, int64_t>> amounts;
  for (const auto& [key, value] : parsed.items()) {
    // One non-numeric value refuses the whole object, while an empty object gives an empty list
    // rather than nothing.
    if (!value.is_number()) return std::nullopt;
    // A fractional value is truncated toward zero by the cast: 1250.9 becomes 1250.
    amounts.emplace_back(key, jsonIsInteger(value) ? value.get<int64_t>() : static_cast<int64_t>(value.get<double>()));
  }
  return amounts;
}

std::string PdvClosedCashService::fieldText(int64_t cents) { return reaisWithoutSymbol(cents); }

Json PdvClosedCashService::readAmounts(const std::vector<std::string>& keys, const std::vector<std::string>& texts) {
  Json amounts = Json::object();
  for (size_t i = 0; i < keys.size(); ++i) {
    // A key without a matching text reads an empty text, which is refused. The first refusal
    // throws, so no partial object is ever returned.
    const std::optional<int64_t> cents = parseCountedMoney(i < texts.size() ? texts[i] : "");
    if (!cents) throwInput(kInvalidAmount);
    amounts[keys[i]] = *cents;
  }
  return amounts;
}

void PdvClosedCashService::correct(const std::string& adminId, const std::string& cashId,
                                   const std::vector<std::string>& keys, const std::vector<std::string>& texts,
                                   const std::string& reason) const {
  // The typed amounts are read before the store is called, so a text that does not read is refused
  // without any write. The store then applies its own checks on the administrator and the reason.
  const Json amounts = readAmounts(keys, texts);
  CashStore(_store).correctClosedCash(adminId, cashId, amounts, reason);
}

std::vector<Json> PdvClosedCashService::itemRemovals(const std::string& operatorId) const {
  std::vector<Json> rows = ItemRemovalStore(_store).itemRemovalReport(operatorId);
  // Truncation keeps the first rows in the report's own order.
  if (rows.size() > kShownRemovals) rows.resize(kShownRemovals);
  return rows;
}

std::string PdvClosedCashService::removalTitle(const Json& row) {
  std::string product = jsonFieldText(row, "product_name");
  // A null product name reads as empty text, so the product id is shown in its place.
  if (product.empty()) product = jsonFieldText(row, "product_id");
  const double removed = jsonFieldNumber(row, "qty_before") - jsonFieldNumber(row, "qty_after");
  char buffer[64];
  // Prints three fixed decimals, so 2 - 0.5 prints 1.500. A value whose fixed text exceeds the
  // 64-byte buffer makes to_chars fail, and the line then shows 0.000.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, removed, std::chars_format::fixed, 3);
  return product + " - Retirado: " + (ec == std::errc() ? std::string(buffer, end) : "0.000");
}

std::string PdvClosedCashService::removalSubtitle(const Json& row) {
  std::string who = jsonFieldText(row, "operator_name");
  if (who.empty()) who = jsonFieldText(row, "operator_id");
  return formatPdvDateTime(jsonField(row, "occurred_at")) + " | " + who + " | Motivo: " + jsonFieldText(row, "reason");
}

std::string PdvClosedCashService::removalQuantities(const Json& row) {
  return SorvaneProductReportService::quantityText(jsonFieldNumber(row, "qty_before")) + " -> " +
         SorvaneProductReportService::quantityText(jsonFieldNumber(row, "qty_after"));
}

}  // namespace velmora
