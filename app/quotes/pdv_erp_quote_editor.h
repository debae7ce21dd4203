#pragma once
// PdvErpQuoteEditor: the modal dialog in which an operator changes a quote that lives in
// the linked ERP (discount, surcharge, validity, notes and lines) and writes it back with
// `ErpQuoteRoutes::updateOnlineQuote`. The update carries the revision the dialog was
// opened with, so a quote somebody else changed meanwhile is refused by the ERP. The
// dialog checks its own fields first and sends nothing when one fails; after any failure
// it stays open with every edit.
#include <QString>

#include <functional>
#include <string>

#include "app/common/json.h"

class QWidget;

namespace velmora {

class AppServices;

// One editable line of the quote. `payload` reads the three numbers with `parse`.
struct ErpQuoteLineDraft {
  // Built from an ERP line map (`id`, `kind`, `product_code`, `name`, `quantity`,
  // `unit_value_precise` or `unit_cents`, `discount_precise` or `discount_cents`).
  static ErpQuoteLineDraft fromLine(const Json& line);
  // A line the ERP does not know yet: kind "produto", quantity 1, price 0, discount 0.
  static ErpQuoteLineDraft blank();

  std::string id;    // empty: a line the ERP does not know yet
  std::string kind;  // "produto" or "servico"
  QString code;
  QString description;
  QString quantity;
  QString unitPrice;
  QString discount;

  // The seven keys sent for the line; throws the parse failure of the first bad number.
  Json payload() const;

  // A typed number: blanks removed; with a comma, dots are thousands and the comma the
  // decimal point; without one, a dot is the decimal point. Throws
  // "Informe valores numéricos válidos." for anything else, infinities and NaN included.
  static double parse(const QString& text);
};

class PdvErpQuoteEditor {
 public:
  // Opens the dialog (modal over `context`) for `fresh`, the cached ERP quote record read
  // just before. `done(true)` once the ERP took the change and the quotes were
  // synchronised again; `done(false)` on "Cancelar" or any other close. `done` never runs
  // once `context` was destroyed.
  static void open(QWidget* context, AppServices& services, const std::string& operatorId,
                   const Json& fresh, std::function<void(bool saved)> done);

  // The dialog's window title for a quote.
  static QString titleFor(const Json& quote);
  // The initial text of a money field: the `<key>_precise` value in its text form when
  // present, else `<key>_cents` (absent as 0) / 100 written with a dot (250 → "2.5",
  // 0 → "0.0").
  static QString moneyText(const Json& record, const std::string& key);
};

}  // namespace velmora
