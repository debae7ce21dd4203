/*
 * Turns one monitor answer into display text. On reset, the till and sale models keep only the
 * object entries of their list, and data() builds each cell on demand from that kept JSON through
 * the helpers below. The helpers read a key only from an object and give a null value otherwise,
 * so missing or mistyped fields fall back to "-", "0" or R$ 0,00 instead of throwing. Money goes
 * through Money::fromJsonCents after a size guard, numbers through to_chars with a decimal comma,
 * and times through formatPdvDateTime.
 */
#include "app/erp/pdv_erp_monitor_models.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/common/money.h"
#include "app/common/pdv_br_date.h"

namespace velmora {

namespace {

constexpr const char* kMonitorDash = "-";

// Cents of a monitor value; a real beyond what a till can total (or NaN or infinity) is
// not an amount.
int64_t monitorCents(const Json& value) {
  // The negated comparison also catches NaN, because every comparison with NaN is false, so NaN
  // returns 0 here as well. 1e300 gives R$ 0,00 for the same reason. Integer values skip this
  // guard and go straight to fromJsonCents.
  if (value.is_number_float() && !(std::fabs(value.get<double>()) < 9.0e15)) return 0;
  return Money::fromJsonCents(value).cents();
}

// to_chars ignores the C locale, and for a double it writes the shortest text that reads back the
// same value. 64 chars hold any such result, so 1.5 becomes "1.5" and then "1,5".
QString monitorNumberText(const Json& value) {
  char buffer[64];
  std::to_chars_result r{};
  if (value.is_number_unsigned())
    r = std::to_chars(buffer, buffer + sizeof buffer, value.get<uint64_t>());
  else if (value.is_number_integer())
    r = std::to_chars(buffer, buffer + sizeof buffer, value.get<int64_t>());
  else
    r = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
  std::string text(buffer, r.ptr);
  // Only the decimal point is replaced. to_chars writes no thousands separators, so 1234.5 comes
  // out as "1234,5".
  for (char& c : text)
    if (c == '.') c = ',';
  return QString::fromStdString(text);
}

// The empty Json is a static null with a stable address, so callers always get a valid reference.
// A non-object or an absent key both read as null.
const Json& monitorField(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Copies only the object entries. A non-array gives an empty list, which is how reset turns a
// wrong type into zero rows.
std::vector<Json> monitorObjects(const Json& list) {
  std::vector<Json> out;
  if (!list.is_array()) return out;
  for (const Json& entry : list)
    if (entry.is_object()) out.push_back(entry);
  return out;
}

// A time of the answer in local time ("15/12/2025 08:59:00"); a text that is not an ISO
// 8601 time is shown as sent, anything else as `-`.
QString monitorTime(const Json& object, const char* key) {
  const Json& value = monitorField(object, key);
  if (!value.is_string()) return kMonitorDash;
  // This is the text formatPdvDateTime gives for input it cannot read. It is computed once, and
  // any value formatted to the same text counts as unreadable.
  static const std::string unreadable = formatPdvDateTime(std::string("?"));
  const std::string shown = formatPdvDateTime(value.get<std::string>());
  // Example: "15/12 09:00" formats to the unreadable text and is shown as sent, while
  // "2025-12-15T11:59:00Z" is shown in local time.
  return QString::fromStdString(shown == unreadable ? value.get<std::string>() : shown);
}

}  // namespace

QString erpMonitorMoney(const Json& cents) { return reaisLabel(monitorCents(cents)); }

QString erpMonitorValue(const Json& object, const char* key, const QString& missing) {
  const Json& value = monitorField(object, key);
  // A text is shown as is, a number through monitorNumberText, and null, bool, object or array
  // values give `missing`.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number()) return monitorNumberText(value);
  return missing;
}

// ---- tills ----

int PdvErpMonitorTillModel::rowCount(const QModelIndex& parent) const {
  // A table model has children only under the invalid root index, so any valid parent reports no
  // rows and no columns.
  return parent.isValid() ? 0 : static_cast<int>(_tills.size());
}

int PdvErpMonitorTillModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant PdvErpMonitorTillModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const Json& till = _tills[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return erpMonitorValue(till, "label", kMonitorDash);
    case 1: {
      const Json& cash = monitorField(till, "cash_open");
      // Only the exact text "online" counts as connected; an absent state or any other value reads
      // as "sem conexao".
      const QString state = monitorField(till, "state") == "online" ? "online" : "sem conexao";
      // An absent cash_open reads as null ("desconhecido"); JSON true reads as "aberto", and any
      // other value, such as false, reads as "fechado".
      const QString box = cash.is_null() ? "desconhecido" : (cash == true ? "aberto" : "fechado");
      return QStringLiteral("Conexao: ") + state + QStringLiteral(" · Caixa: ") + box;
    }
    case 2:
      // An absent cart_quantity shows "0", not "-", so an empty till still reads as a count.
      return QStringLiteral("Itens no carrinho: ") + erpMonitorValue(till, "cart_quantity", "0") +
             QStringLiteral(" · Total: ") + erpMonitorMoney(monitorField(till, "cart_total_cents"));
    case 3:
      return QStringLiteral("Ultimo contato: ") + monitorTime(till, "heartbeat_at");
    default:
      return {};
  }
}

void PdvErpMonitorTillModel::reset(const Json& terminals) {
  beginResetModel();
  _tills = monitorObjects(terminals);
  endResetModel();
}

// Returns null out of range. The pointer refers into _tills and is valid only until the next
// reset.
const Json* PdvErpMonitorTillModel::at(int row) const {
  return row >= 0 && row < rowCount() ? &_tills[static_cast<size_t>(row)] : nullptr;
}

bool PdvErpMonitorTillModel::canOpen(const Json& till) {
  // The cart must be a JSON array: an online till with no cart key, or with a cart of another
  // type, cannot open.
  return monitorField(till, "state") == "online" && monitorField(till, "cart").is_array();
}

QString PdvErpMonitorTillModel::cartTitle(const Json& till) {
  return QStringLiteral("Carrinho do ") + erpMonitorValue(till, "device_id", kMonitorDash);
}

std::vector<PdvErpMonitorTillModel::CartLine> PdvErpMonitorTillModel::cartLines(const Json& till) {
  std::vector<CartLine> out;
  // Non-object cart entries are left out. Each remaining line falls back to "-" for name and
  // quantity and to R$ 0,00 for its money.
  for (const Json& line : monitorObjects(monitorField(till, "cart")))
    out.push_back({erpMonitorValue(line, "name", kMonitorDash),
                   QStringLiteral("Quantidade: ") + erpMonitorValue(line, "quantity", kMonitorDash),
                   erpMonitorMoney(monitorField(line, "subtotal_cents"))});
  return out;
}

QString PdvErpMonitorTillModel::cartTotal(const Json& till) {
  return QStringLiteral("Total: ") + erpMonitorMoney(monitorField(till, "cart_total_cents"));
}

// ---- sales ----

int PdvErpMonitorSaleModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_sales.size());
}

int PdvErpMonitorSaleModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant PdvErpMonitorSaleModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const Json& sale = _sales[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case 0: {
      const Json& number = monitorField(sale, "local_number");
      // 0 (or no number at all): the ERP knows the sale by its id only.
      const bool numbered = number.is_number() && !(number == 0);
      const QString name = numbered ? QStringLiteral("#") + erpMonitorValue(sale, "local_number", "")
                                    : erpMonitorValue(sale, "sale_id", kMonitorDash);
      return QStringLiteral("Venda ") + name + QStringLiteral(" · ") + erpMonitorMoney(monitorField(sale, "total_cents"));
    }
    case 1:
      return QStringLiteral("Terminal: ") + erpMonitorValue(sale, "device_id", kMonitorDash) + QStringLiteral(" · ") +
             erpMonitorValue(sale, "status", kMonitorDash);
    case 2:
      return QStringLiteral("Recebida: ") + monitorTime(sale, "synced_at");
    default:
      return {};
  }
}

void PdvErpMonitorSaleModel::reset(const Json& sales) {
  beginResetModel();
  _sales = monitorObjects(sales);
  endResetModel();
}

// Same contract as the till model: null out of range, and the pointer lasts until the next reset.
const Json* PdvErpMonitorSaleModel::at(int row) const {
  return row >= 0 && row < rowCount() ? &_sales[static_cast<size_t>(row)] : nullptr;
}

std::vector<PdvErpMonitorSaleModel::Detail> PdvErpMonitorSaleModel::details(const Json& sale) {
  std::vector<Detail> out;
  // Items come first, then payments, each group keeping its order in the answer.
  for (const Json& item : monitorObjects(monitorField(sale, "items")))
    out.push_back({erpMonitorValue(item, "name", kMonitorDash),
                   QStringLiteral("SKU: ") + erpMonitorValue(item, "sku", kMonitorDash) + QStringLiteral(" · Qtd: ") +
                       erpMonitorValue(item, "quantity", kMonitorDash),
                   erpMonitorMoney(monitorField(item, "total_cents"))});
  for (const Json& payment : monitorObjects(monitorField(sale, "payments")))
    out.push_back({QStringLiteral("Pagamento: ") + erpMonitorValue(payment, "method", kMonitorDash), QString(),
                   erpMonitorMoney(monitorField(payment, "amount_cents"))});
  // Reached when neither list exists or when both hold only non-object entries.
  if (out.empty()) out.push_back({QStringLiteral("Detalhes nao recebidos neste evento."), QString(), QString()});
  return out;
}

}  // namespace velmora
