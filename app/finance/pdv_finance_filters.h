#pragma once
// PdvFinanceFilters: how the finance page narrows and orders the ERP's payable and
// receivable titles: a free-text search, a status choice, a period choice, a due-date
// range and an order. Static operations over the snapshot's title rows; nothing is stored
// and the rows are not changed. The page calls them on every keystroke of its filter
// texts, so the rows are packed once per load (`PdvFinanceTitleRows`) with what the
// filters read of each (its search text, status, due date and amount); `apply` over plain
// rows packs them first.
//
// Texts are compared as QString (UTF-16 code units): the lower case is Unicode's
// (QString::toLower), the order "codigo" is QString::compare, not a locale's. A due date
// or amount that cannot be read counts as none (or 0): the filters raise nothing.
#include <QString>

#include <optional>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

// The filter panel's values, as typed (the filters trim the texts themselves).
struct PdvFinanceFilterChoice {
  QString search;
  QString dueFrom;
  QString dueTo;
  QString status = QStringLiteral("todos");
  QString period = QStringLiteral("todos");
  QString order = QStringLiteral("vencimento_asc");
};

// One title as the filters read it, computed once per load.
struct PdvFinanceTitleRow {
  Json row;
  QString search;                  // the normalized joined texts
  QString status;                  // statusOf
  QString codigo;                  // the text of `codigo`, for the order "codigo"
  std::optional<std::time_t> due;  // dueOf
  double amount = 0;               // amountOf
};

// The rows of one load, packed.
class PdvFinanceTitleRows {
 public:
  PdvFinanceTitleRows() = default;
  explicit PdvFinanceTitleRows(const std::vector<Json>& rows);
  size_t size() const { return _rows.size(); }
  const PdvFinanceTitleRow& operator[](size_t i) const { return _rows[i]; }

 private:
  std::vector<PdvFinanceTitleRow> _rows;
};

class PdvFinanceFilters {
 public:
  // The rows that pass every filter, in the chosen order; today is taken once from `clock`.
  static std::vector<Json> apply(const std::vector<Json>& rows, const PdvFinanceFilterChoice& choice,
                                 const Clock& clock);
  // The same over packed rows: the positions of the rows that pass, in order.
  static std::vector<size_t> apply(const PdvFinanceTitleRows& rows, const PdvFinanceFilterChoice& choice,
                                   const Clock& clock);

  // The value's text form (none: empty), trimmed, lower-cased, the Portuguese accents and
  // "ç" folded to their plain letters; every other character unchanged.
  static QString normalized(const Json& value);
  static QString statusOf(const Json& row);
  static bool paid(const Json& row);
  static bool cancelled(const Json& row);
  // `vencimento`'s first 10 characters as an ISO date at local midnight; none when shorter
  // or unreadable.
  static std::optional<std::time_t> dueOf(const Json& row);
  // `valor`: a number as it is; a text with "," turned into "." read as a decimal number;
  // anything unreadable 0.
  static double amountOf(const Json& row);

  // The search text of a row: the normalized texts of `codigo`, `descricao`,
  // `cliente_nome`, `favorecido_nome`, `referencia`, `status`, `vencimento` and `id`
  // joined with single spaces.
  static QString searchText(const Json& row);
};

}  // namespace velmora
