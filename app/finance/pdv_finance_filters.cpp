/*
 * Narrows and orders the finance page's title rows. PdvFinanceTitleRows reads each row once into
 * its folded search text, folded status, code, due day and amount. apply tests each packed row
 * against search, status, date range and period, keeps the passing positions and sorts them by the
 * chosen order. Search and status texts pass through the same folding (trim, lower case, accent
 * removal), so typed text and row text are compared in one form. Due days, range bounds and today
 * are all local midnights, so day tests are plain time_t comparisons.
 */
#include "app/finance/pdv_finance_filters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "app/common/json_fields.h"
#include "app/finance/pdv_cnab_cycle.h"

namespace velmora {

namespace {

// The plain letter of an accented lower-case Portuguese letter, else the letter itself.
QChar folded(QChar c) {
  // Only lower-case letters are listed; callers lower-case first, so "É" reaches this as "é" and
  // becomes "e".
  switch (c.unicode()) {
    case u'á': case u'à': case u'â': case u'ã': case u'ä':
      return u'a';
    case u'é': case u'è': case u'ê': case u'ë':
      return u'e';
    case u'í': case u'ì': case u'î': case u'ï':
      return u'i';
    case u'ó': case u'ò': case u'ô': case u'õ': case u'ö':
      return u'o';
    case u'ú': case u'ù': case u'û': case u'ü':
      return u'u';
    case u'ç':
      return u'c';
    default:
      return c;
  }
}

QString normalizedText(const QString& text) {
  QString out = text.trimmed().toLower();
  for (QChar& c : out) c = folded(c);
  return out;
}

QString textOf(const Json& row, const char* key) { return QString::fromStdString(cnab::val(jsonField(row, key))); }

// A whole ISO 8601 date (or date and time) as the local midnight of its day; none when
// unreadable.
std::optional<std::time_t> dayOf(const QString& text) {
  // Only the date part is kept: a date with a time and the bare date both map to the same local
  // midnight.
  const std::string utf8 = text.toStdString();
  const auto read = parseIso8601(utf8);
  if (!read) return std::nullopt;
  return localMidnight(read->date);
}

bool oneOf(const QString& value, std::initializer_list<const char16_t*> words) {
  for (const char16_t* w : words)
    if (value == QStringView(w)) return true;
  return false;
}

// Statuses are compared after folding, so "Liquidação_Confirmada" also counts as paid.
bool paidStatus(const QString& s) { return oneOf(s, {u"pago", u"quitado", u"liquidado", u"liquidacao_confirmada"}); }
bool cancelledStatus(const QString& s) { return oneOf(s, {u"cancelado", u"anulado", u"excluido", u"fiscal_sem_cobranca"}); }

constexpr std::time_t kSevenDays = 604'800;
constexpr std::time_t kThirtyDays = 2'592'000;

}  // namespace

// Built once per load so apply can be re-run on every keystroke without reparsing the JSON.
PdvFinanceTitleRows::PdvFinanceTitleRows(const std::vector<Json>& rows) {
  _rows.reserve(rows.size());
  for (const Json& row : rows) {
    PdvFinanceTitleRow packed;
    packed.row = row;
    packed.search = PdvFinanceFilters::searchText(row);
    packed.status = PdvFinanceFilters::statusOf(row);
    packed.codigo = textOf(row, "codigo");
    packed.due = PdvFinanceFilters::dueOf(row);
    packed.amount = PdvFinanceFilters::amountOf(row);
    _rows.push_back(std::move(packed));
  }
}

QString PdvFinanceFilters::normalized(const Json& value) {
  return normalizedText(QString::fromStdString(cnab::val(value)));
}

QString PdvFinanceFilters::statusOf(const Json& row) { return normalized(jsonField(row, "status")); }
bool PdvFinanceFilters::paid(const Json& row) { return paidStatus(statusOf(row)); }
bool PdvFinanceFilters::cancelled(const Json& row) { return cancelledStatus(statusOf(row)); }

std::optional<std::time_t> PdvFinanceFilters::dueOf(const Json& row) {
  const QString text = textOf(row, "vencimento").trimmed();
  // A text shorter than a full date (10 characters), such as a bare year and month, has no due
  // day.
  if (text.size() < 10) return std::nullopt;
  return dayOf(text.left(10));
}

double PdvFinanceFilters::amountOf(const Json& row) {
  const Json& value = jsonField(row, "valor");
  // A JSON number is used as-is; only texts go through the comma replacement and parsing.
  if (value.is_number()) return value.get<double>();
  std::string text = cnab::val(value);
  std::replace(text.begin(), text.end(), ',', '.');
  double out = 0;
  const char* end = text.data() + text.size();
  // fixed format accepts no exponent. The whole text must be consumed: "10,5" becomes "10.5" and
  // gives 10.5.
  const auto [at, error] = std::from_chars(text.data(), end, out, std::chars_format::fixed);
  // Empty text, a parse error, trailing characters and infinite or NaN results all give 0.
  if (text.empty() || error != std::errc() || at != end || !std::isfinite(out)) return 0;
  return out;
}

QString PdvFinanceFilters::searchText(const Json& row) {
  static const char* const keys[] = {"codigo",     "descricao", "cliente_nome", "favorecido_nome",
                                     "referencia", "status",    "vencimento",   "id"};
  QString joined;
  // A missing field still adds its separating space, so every row joins eight slots.
  for (size_t i = 0; i < std::size(keys); ++i) {
    if (i > 0) joined += u' ';
    joined += textOf(row, keys[i]);
  }
  return normalizedText(joined);
}

std::vector<size_t> PdvFinanceFilters::apply(const PdvFinanceTitleRows& rows, const PdvFinanceFilterChoice& choice,
                                             const Clock& clock) {
  // Today is taken once so every row in one call is tested against the same day.
  const std::time_t today = localMidnight(localCalendarDay(clock.now()));
  const QString search = normalizedText(choice.search);
  const auto from = dayOf(choice.dueFrom.trimmed());
  const auto to = dayOf(choice.dueTo.trimmed());
  const QString& status = choice.status;
  const QString& period = choice.period;

  std::vector<size_t> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const PdvFinanceTitleRow& r = rows[i];
    // An empty search passes every row; otherwise the folded search must be a substring of the
    // row's folded joined text.
    if (!search.isEmpty() && !r.search.contains(search)) continue;
    const bool isPaid = paidStatus(r.status);
    const bool isCancelled = cancelledStatus(r.status);
    // An undated row is never overdue, and neither is a paid or cancelled one.
    const bool overdue = r.due && *r.due < today && !isPaid && !isCancelled;
    if (status == u"abertos" && (isPaid || isCancelled)) continue;
    if (status == u"vencidos" && !overdue) continue;
    if (status == u"pagos" && !isPaid) continue;
    if (status == u"parciais" && r.status != u"parcial") continue;
    if (status == u"cancelados" && !isCancelled) continue;
    // Both bounds are inclusive. An undated row fails any bound that is set, and an unreadable
    // bound text sets no bound.
    if (from && (!r.due || *r.due < *from)) continue;
    if (to && (!r.due || *r.due > *to)) continue;
    if (period == u"vencidos" && !overdue) continue;
    // The next 7 or 30 days include today and the last day itself, and always exclude undated
    // rows.
    if (period == u"7dias" && (!r.due || *r.due < today || *r.due > today + kSevenDays)) continue;
    if (period == u"30dias" && (!r.due || *r.due < today || *r.due > today + kThirtyDays)) continue;
    out.push_back(i);
  }

  const QString& order = choice.order;
  auto byDue = [&rows](bool ascending) {
    return [&rows, ascending](size_t a, size_t b) {
      const auto& da = rows[a].due;
      const auto& db = rows[b].due;
      // Undated rows go after all others ascending, before them descending.
      if (!da || !db) return ascending ? (da.has_value() && !db.has_value()) : (!da.has_value() && db.has_value());
      return ascending ? *da < *db : *da > *db;
    };
  };
  // std::sort is not stable, so rows with equal amounts may come in any order.
  if (order == u"maior_valor") {
    std::sort(out.begin(), out.end(), [&rows](size_t a, size_t b) { return rows[a].amount > rows[b].amount; });
  } else if (order == u"menor_valor") {
    std::sort(out.begin(), out.end(), [&rows](size_t a, size_t b) { return rows[a].amount < rows[b].amount; });
  } else if (order == u"codigo") {
    std::sort(out.begin(), out.end(),
              [&rows](size_t a, size_t b) { return QString::compare(rows[a].codigo, rows[b].codigo) < 0; });
  } else if (order == u"vencimento_desc") {
    std::sort(out.begin(), out.end(), byDue(false));
  } else {
    std::sort(out.begin(), out.end(), byDue(true));
  }
  return out;
}

std::vector<Json> PdvFinanceFilters::apply(const std::vector<Json>& rows, const PdvFinanceFilterChoice& choice,
                                           const Clock& clock) {
  // Packs the rows for this one call and copies the passing rows out in order.
  const PdvFinanceTitleRows packed(rows);
  std::vector<Json> out;
  for (size_t i : apply(packed, choice, clock)) out.push_back(packed[i].row);
  return out;
}

}  // namespace velmora
