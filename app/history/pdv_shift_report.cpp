// The shift report's queries and its 13 text columns.
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/history/pdv_shift_report.h"

#include <cmath>
#include <ctime>
#include <map>
#include <stdexcept>

#include "app/common/clock.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/money_text.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/store/sale_cancellation_store.h"

namespace velmora {

namespace {

// These four methods get their own report columns and always open the differences text in this
// order. Any other method goes to "Outras formas" and follows them in the text.
const char* kBuiltIns[] = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};

// Short labels cover the four built-ins. Other methods take PdvPaymentMethods::label, which in the
// tests gives back an unknown key such as "outra" unchanged.
std::string shortLabel(const std::string& method) {
  static const std::map<std::string, std::string> labels = {
      {"dinheiro", "Din"}, {"pix", "PIX"}, {"cartao_credito", "Créd"}, {"cartao_debito", "Déb"}};
  auto it = labels.find(method);
  return it != labels.end() ? it->second : PdvPaymentMethods::label(method);
}

// Integers pass through unchanged. A float is truncated toward zero only while its magnitude is
// under 9e18, so the cast stays inside int64_t. Text, null, booleans and values such as 1e300
// throw, and differencesText turns that into "Conferência não registrada".
int64_t centsOf(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_float() && std::fabs(value.get<double>()) < 9.0e18)
    return static_cast<int64_t>(value.get<double>());
  throw std::invalid_argument("not an amount");
}

}  // namespace

// The result has the store's UTC text form, so it compares as text against stored times. For
// example, 2025-03-01 in America/Sao_Paulo gives 2025-03-01T03:00:00.000Z.
std::string PdvShiftReportService::localMidnightUtc(std::chrono::year_month_day day) {
  return isoUtc(TimePoint(std::chrono::seconds(localMidnight(day))));
}

std::vector<Json> PdvShiftReportService::shifts(std::chrono::year_month_day firstDay,
                                                std::chrono::year_month_day lastDay) const {
  // The upper bound is the midnight that starts the day after `lastDay`, and the query uses `<`,
  // so the whole last day is included and nothing of the next. The sys_days arithmetic rolls over
  // month and year ends.
  const auto dayAfter = std::chrono::year_month_day(std::chrono::sys_days(lastDay) + std::chrono::days(1));
  return _store.database().query(
      "SELECT c.id,c.opened_at,c.closed_at,o.name AS operator_name FROM cash_sessions c LEFT JOIN operators o ON "
      "o.id=c.operator_id WHERE c.opened_at>=? AND c.opened_at<? ORDER BY c.opened_at DESC LIMIT 500",
      {localMidnightUtc(firstDay), localMidnightUtc(dayAfter)});
}

std::string PdvShiftReportService::differencesText(bool closed, const Json& closeDifferenceJson) {
  if (!closed) return "Caixa em aberto";
  try {
    // A non-string stored value parses as empty text, which ends up with the unreadable-text
    // answer.
    const Json differences = parsePeerJson(closeDifferenceJson.is_string() ? closeDifferenceJson.get<std::string>() : "");
    if (differences.is_discarded()) return "Conferência não registrada";
    // A value that parses but is not an object, such as [1,2], reads as "Caixa em aberto" even for
    // a closed session.
    if (!differences.is_object()) return "Caixa em aberto";
    std::string out;
    // A built-in missing from the map counts as 0, so all four always appear. For example,
    // {"custom…":5,"pix":100} gives "Din: R$ 0,00 / PIX: R$ 1,00 / Créd: R$ 0,00 / Déb: R$ 0,00 /
    // <label>: R$ 0,05".
    auto add = [&](const std::string& method) {
      const int64_t cents = differences.contains(method) ? centsOf(differences[method]) : 0;
      out += (out.empty() ? "" : " / ") + shortLabel(method) + ": " + reais(cents);
    };
    for (const char* method : kBuiltIns) add(method);
    for (auto& [method, value] : differences.items()) {
      bool builtIn = false;
      for (const char* known : kBuiltIns) builtIn = builtIn || method == known;
      if (!builtIn) add(method);
    }
    return out;
  } catch (const std::exception&) {
    return "Conferência não registrada";
  }
}

PdvShiftReportService::Report PdvShiftReportService::report(const std::vector<Json>& shifts,
                                                            const std::optional<std::string>& shiftId) const {
  Report result;
  result.headers = {"Abertura",
                    "Operador",
                    "Fechamento",
                    "Vendas",
                    "Total vendas",
                    "Fundo inicial",
                    "Dinheiro",
                    "PIX",
                    "Crédito",
                    "Débito",
                    "Outras formas",
                    "Diferenças no fechamento",
                    "Estornos pós-fechamento"};
  auto& db = _store.database();
  for (const Json& shift : shifts) {
    const std::string id = jsonText(shift.value("id", Json()));
    // Skipped shifts are filtered before any query, so reporting one shift costs only its own
    // queries.
    if (shiftId && id != *shiftId) continue;
    // Cancelled sales leave both the count and the total, and COALESCE gives 0 for a shift with no
    // sales. An aggregate query always returns one row, which the dereference relies on.
    const Json sales = *db.queryOne(
        "SELECT COUNT(*) AS n,COALESCE(SUM(total_cents),0) AS amount FROM sales WHERE cash_id=? AND status!=?",
        {id, std::string(status_words::kSaleCancelled)});
    std::map<std::string, int64_t> byMethod;
    int64_t others = 0;
    // Payments are summed per method over the shift's non-cancelled sales. The built-ins fill
    // their own columns and every other method adds to `others`. In the test, a custom-method sale
    // of 4000 cents becomes "Outras formas" R$ 40,00.
    for (auto& row :
         db.query("SELECT p.method,COALESCE(SUM(p.amount_cents),0) AS amount FROM payments p JOIN sales s ON "
                  "s.id=p.sale_id WHERE s.cash_id=? AND s.status!=? GROUP BY p.method",
                  {id, std::string(status_words::kSaleCancelled)})) {
      const std::string method = jsonText(row["method"]);
      const int64_t amount = row["amount"].get<int64_t>();
      bool builtIn = false;
      for (const char* known : kBuiltIns) builtIn = builtIn || method == known;
      if (builtIn)
        byMethod[method] += amount;
      else
        others += amount;
    }
    // If the session row is missing, the float shows 0 and the differences come from "", which is
    // reported as not registered when closed.
    const Json session = db.queryOne("SELECT start_cents, close_difference_json FROM cash_sessions WHERE id=?", {id})
                             .value_or(Json::object());
    // Cancellations come from the session's own audit rows. The tests show that a repeated sale
    // counts once and a cancellation before the closing counts nothing.
    const auto afterClosing = SaleCancellationStore(_store).postCloseCancellationTotals(id);

    const Json closedAt = shift.value("closed_at", Json());
    const Json startCents = session.value("start_cents", Json(0));
    // The order must match the 13 headers. byMethod's operator[] yields 0 for a built-in that had
    // no payments.
    result.rows.push_back({
        formatPdvDateTime(shift.value("opened_at", Json())),
        jsonText(shift.value("operator_name", Json())),
        closedAt.is_null() ? "Em aberto" : formatPdvDateTime(closedAt),
        std::to_string(sales["n"].get<int64_t>()),
        reais(sales["amount"].get<int64_t>()),
        reais(startCents.is_number() ? startCents.get<int64_t>() : 0),
        reais(byMethod["dinheiro"]),
        reais(byMethod["pix"]),
        reais(byMethod["cartao_credito"]),
        reais(byMethod["cartao_debito"]),
        reais(others),
        differencesText(!closedAt.is_null(), session.value("close_difference_json", Json(""))),
        reais(afterClosing.totalCents),
    });
  }
  return result;
}

}  // namespace velmora
