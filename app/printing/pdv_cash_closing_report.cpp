// The cash closing report on the roll: PdvPrintActions::closedCashJob and closedCash.
#include <cmath>
#include <set>

#include "app/common/app_error.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/common/money_text.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/store/sale_cancellation_store.h"

namespace velmora {

namespace {

// A stored amount cut to whole cents; none for a value that is not a number.
std::optional<int64_t> integerCents(const Json& value) {
  // Integers pass through unchanged. Finite floats are cut toward zero, so 10.9 becomes 10, and
  // the 9e18 bound keeps the cast within int64_t.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// A JSON map of method key to cents stored as text; anything else is an empty map.
// Keys keep their stored order.
std::vector<std::pair<std::string, Json>> storedMap(const Json& column) {
  std::vector<std::pair<std::string, Json>> out;
  // A blank or non-string column gives an empty map without parsing.
  if (!column.is_string() || column.get<std::string>().empty()) return out;
  const Json decoded = parsePeerJson(column.get<std::string>());
  // A decoded value that is not an object, such as an array, is also an empty map.
  if (!decoded.is_object()) return out;
  for (auto& [key, value] : decoded.items()) out.emplace_back(key, value);
  return out;
}

// One row: the label in five ninths of the width left after a 4 pt gap, the value
// right-aligned in the other four ninths, made smaller when wider than its box; 1 pt of
// space above and below.
class AmountLine final : public pdf::Element {
 public:
  AmountLine(std::string label, std::string value, double size)
      : _label(std::move(label)), _value(std::move(value)), _size(size) {}
  double height(pdf::Writer& writer, double width) override {
    // Height comes from the label alone, wrapped in its five-ninths column, plus 2 pt of padding.
    // The value adds no height because it is drawn on one line and shrunk to fit.
    return _labelElement()->height(writer, labelWidth(width)) + 2;
  }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    _labelElement()->draw(writer, x, top + 1, labelWidth(width));
    // For a 200 pt width: the label gets (200-4)*5/9 ≈ 108.9 pt and the value box (200-4)*4/9 ≈
    // 87.1 pt.
    const double box = (width - kGap) * 4 / 9;
    pdf::TextStyle style{_size, false, {}};
    const std::string bytes = pdf::toWinAnsi(_value);
    double w = writer.winAnsiWidth(bytes, style);
    // w > 0 guards the division. A value 100 pt wide in an 87.1 pt box is drawn at size*0.871 and
    // measured again, so the right edge still lines up.
    if (w > box && w > 0) {
      style.size = _size * box / w;
      w = writer.winAnsiWidth(bytes, style);
    }
    // Right-aligned by subtracting the measured width from the right edge. The baseline uses the
    // nominal size, so a shrunk value keeps the label's baseline.
    writer.drawWinAnsi(bytes, x + width - w, top + 1 + _size * 0.95, style);
  }

 private:
  static constexpr double kGap = 4;
  static double labelWidth(double width) { return (width - kGap) * 5 / 9; }
  // Built once, so height and draw share one text element. It is mutable because the lazy build
  // happens inside a const accessor.
  pdf::ElementPtr _labelElement() const {
    if (!_labelCache) _labelCache = pdf::text(_label, {_size, false, {}});
    return _labelCache;
  }
  std::string _label, _value;
  double _size;
  mutable pdf::ElementPtr _labelCache;
};

pdf::ElementPtr amountLine(const std::string& label, const std::string& value, double size) {
  return std::make_shared<AmountLine>(label, value, size);
}

// A method missing from a map prints as zero instead of being skipped.
int64_t valueOr0(const std::map<std::string, int64_t>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

}  // namespace

PdvPrintActions::ClosedCashData PdvPrintActions::closedCashData(const std::string& cashId) {
  auto& db = _store.database();
  const auto session = db.queryOne(
      "SELECT c.*,o.name AS operator_name FROM cash_sessions c LEFT JOIN operators o ON o.id=c.operator_id "
      "WHERE c.id=? LIMIT 1",
      {cashId});
  // An unknown id and a session with a null closed_at both end in the same state error.
  if (!session || session->value("closed_at", Json()).is_null())
    throwState("O caixa precisa estar fechado para imprimir o fechamento.");

  ClosedCashData data;
  // Cancellations made after closing are read apart from the sales. They are added back when
  // drawing, so the report shows the totals as they were at closing.
  const SaleCancellationStore::CancellationTotals cancelled =
      SaleCancellationStore(_store).postCloseCancellationTotals(cashId);
  const auto counted = storedMap(session->value("close_details_json", Json()));
  const auto difference = storedMap(session->value("close_difference_json", Json()));
  std::vector<std::string> receivedKeys;
  // These per-method sums leave out cancelled sales, so a sale cancelled after closing is missing
  // here until it is re-added from cancelledPayments.
  for (const Json& r :
       db.query("SELECT p.method,COALESCE(SUM(p.amount_cents),0) AS amount FROM payments p JOIN sales s ON "
                "s.id=p.sale_id WHERE s.cash_id=? AND s.status!=? GROUP BY p.method",
                {cashId, std::string(status_words::kSaleCancelled)})) {
    // A method value that is not a string falls back to its JSON text, so every group still gets a
    // key.
    const std::string method = r["method"].is_string() ? r["method"].get<std::string>() : r["method"].dump();
    receivedKeys.push_back(method);
    data.received[method] = integerCents(r["amount"]).value_or(0);
  }
  const auto summary = db.queryOne(
      "SELECT COUNT(*) AS count,COALESCE(SUM(total_cents),0) AS total FROM sales WHERE cash_id=? AND status!=?",
      {cashId, std::string(status_words::kSaleCancelled)});
  // COUNT and SUM with no GROUP BY always return one row, so summary is dereferenced without a
  // check.
  data.salesCount = integerCents((*summary)["count"]).value_or(0);
  data.salesCents = integerCents((*summary)["total"]).value_or(0);
  data.paper = _paper();

  data.operatorName = (*session)["operator_name"].is_string() ? (*session)["operator_name"].get<std::string>() : "";
  data.openedAt = session->value("opened_at", Json());
  data.closedAt = session->value("closed_at", Json());
  data.startCents = integerCents(session->value("start_cents", Json())).value_or(0);
  data.cancelledCount = cancelled.count;
  data.cancelledCents = cancelled.totalCents;
  data.cancelledPayments = cancelled.payments;
  for (const auto& [key, value] : counted)
    if (!data.counted.count(key)) data.counted[key] = integerCents(value).value_or(0);
  for (const auto& [key, value] : difference) {
    const auto cents = integerCents(value);
    if (!data.difference.count(key)) data.difference[key] = cents.value_or(0);
    // Only numeric values add to the total. A value such as "x" shows as zero in its row and adds
    // nothing, so {pix:10.9, dinheiro:"x"} totals 10 cents.
    if (cents) data.differenceTotal += *cents;
  }

  // The four standard methods are always listed first, in this order, even when they had no
  // activity.
  data.labels = {{"dinheiro", "DINHEIRO"}, {"pix", "PIX"}, {"cartao_credito", "CREDITO"}, {"cartao_debito", "DEBITO"}};
  std::set<std::string> listed = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  auto list = [&](const std::string& key) {
    // Skips a key already in listed, so a method found in payments, counts, differences and
    // cancellations still gets one block.
    if (!listed.insert(key).second) return;
    // A key that PdvPaymentMethods decodes takes its name as the label; any other key is shown as
    // it is stored.
    const auto decoded = PdvPaymentMethods::_decode(key);
    data.labels.emplace_back(key, decoded ? decoded->first : key);
  };
  for (const auto& key : receivedKeys) list(key);
  for (const auto& [key, value] : counted) list(key);
  for (const auto& [key, value] : difference) list(key);
  for (const auto& [key, value] : cancelled.payments) list(key);
  // 24 mm per method block plus 155 mm for the fixed lines, plus 22 mm when cancellation lines are
  // added. Four methods with no cancellations give 24*4+155 = 251 mm.
  data.heightMm = 24.0 * static_cast<double>(data.labels.size()) + 155 + (cancelled.count > 0 ? 22 : 0);
  return data;
}

std::string PdvPrintActions::closedCashPdf(const ClosedCashData& data, const std::optional<pdf::PageFormat>& printer) {
  pdf::PageFormat format = PdvQuoteThermalPdf::fitPaper(data.paper, printer, data.heightMm);
  // Amounts use 7 pt on 58 mm paper and 8 pt on any other paper.
  const double amount = data.paper == 58 ? 7 : 8;
  const pdf::TextStyle fixed{7, false, {}};
  auto rule = [] { return pdf::rule(0.5, 3, 3); };
  std::vector<pdf::ElementPtr> body;
  body.push_back(pdf::text("FECHAMENTO DE CAIXA", {10, true, {}}, pdf::Align::Center));
  body.push_back(pdf::text("CONTROLE INTERNO - NAO FISCAL", fixed, pdf::Align::Center));
  body.push_back(rule());
  body.push_back(pdf::text("Operador: " + data.operatorName, fixed));
  body.push_back(pdf::text("Abertura: " + formatPdvDateTime(data.openedAt, true), fixed));
  body.push_back(pdf::text("Fechamento: " + formatPdvDateTime(data.closedAt, true), fixed));
  body.push_back(amountLine("Fundo inicial", reais(data.startCents), amount));
  body.push_back(rule());
  // Both lines add back the sales cancelled after closing. Two sales of R$ 50,00 with one
  // cancelled later print 2 and R$ 100,00.
  body.push_back(
      amountLine("Qtd. vendas no fechamento", std::to_string(data.salesCount + data.cancelledCount), amount));
  body.push_back(amountLine("TOTAL AO FECHAR", reais(data.salesCents + data.cancelledCents), amount));
  // These lines appear only when something was cancelled after closing, which matches the extra 22
  // mm in heightMm.
  if (data.cancelledCount > 0) {
    body.push_back(amountLine("Estornos apos fechar", reais(data.cancelledCents), amount));
    body.push_back(amountLine("Total liquido atual", reais(data.salesCents), amount));
    body.push_back(pdf::text("Ajuste comercial posterior. Reembolso nao automatico.", fixed));
  }
  body.push_back(rule());
  for (const auto& [key, label] : data.labels) {
    body.push_back(pdf::text(label, {8, true, {}}));
    // Received adds back this method's post-close cancellations, consistent with TOTAL AO FECHAR.
    body.push_back(amountLine("Recebido ao fechar",
                              reais(valueOr0(data.received, key) + valueOr0(data.cancelledPayments, key)), amount));
    body.push_back(amountLine("Contado", reais(valueOr0(data.counted, key)), amount));
    body.push_back(amountLine("Diferenca", reais(valueOr0(data.difference, key)), amount));
  }
  body.push_back(rule());
  body.push_back(amountLine("DIFERENCA TOTAL", reais(data.differenceTotal), amount));
  return pdf::singlePage(pdf::Theme::standard(), format, body);
}

bool PdvPrintActions::closedCash(const std::string& cashId) { return _port.print(closedCashJob(cashId)); }

// Reads the store once. The layout closure captures data by value, so laying out for the chosen
// printer runs no further queries.
PdfPrintJob PdvPrintActions::closedCashJob(const std::string& cashId) {
  const ClosedCashData data = closedCashData(cashId);
  // This first build has no printer and serves only to derive the requested format.
  const std::string first = closedCashPdf(data, std::nullopt);
  PdfPrintJob job;
  job.name = kCashJob;
  job.requested = PdvQuoteThermalPdf::requestedPrintFormat(first);
  job.layout = [data](const pdf::PageFormat& printer) { return closedCashPdf(data, printer); };
  return job;
}

}  // namespace velmora
