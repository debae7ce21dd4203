/*
 * Backs the ERP quote list. setQuotes keeps the shared vector and builds one lower-cased search
 * text per quote, and setSearch rebuilds _shown, the indexes of the quotes that match. rowCount,
 * data, at and rowOf all go through _shown, so a row number is a position in the filtered list,
 * not in the read.
 */
#include "app/quotes/viz_arezav_quote_cards_model.h"

#include "app/common/json_fields.h"
#include "app/quotes/erp_quote_texts.h"

namespace velmora {

namespace {
// A missing or null field gives an empty string, as the test's null client name shows.
QString cardField(const Json& quote, const char* key) { return QString::fromStdString(jsonFieldText(quote, key)); }
}  // namespace

QString ErpQuoteCardsModel::title(const Json& quote) {
  return QStringLiteral("ERP #") + cardField(quote, "code") + QStringLiteral(" · ") + cardField(quote, "client_name");
}

QString ErpQuoteCardsModel::subtitle(const Json& quote) {
  return QStringLiteral("Situação: ") + cardField(quote, "erp_status") + QStringLiteral(" · Emissão: ") +
         erp_quote_text::date(jsonField(quote, "date")) + QStringLiteral(" · Validade: ") +
         erp_quote_text::date(jsonField(quote, "valid_until"));
}

int ErpQuoteCardsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_shown.size());
}

QVariant ErpQuoteCardsModel::data(const QModelIndex& index, int role) const {
  const Json* quote = index.isValid() ? at(index.row()) : nullptr;
  if (!quote) return {};
  switch (role) {
    case Qt::DisplayRole:
      return title(*quote);
    case Qt::AccessibleTextRole:
      return title(*quote) + QStringLiteral(", ") + subtitle(*quote) + QStringLiteral(", ") +
             erp_quote_text::money(jsonField(*quote, "total_cents"));
    case SubtitleRole:
      return subtitle(*quote);
    case TotalRole:
      return erp_quote_text::money(jsonField(*quote, "total_cents"));
    case IdRole:
      return cardField(*quote, "id");
    default:
      return {};
  }
}

void ErpQuoteCardsModel::setQuotes(std::shared_ptr<const std::vector<Json>> quotes, const QString& search) {
  // _shown is emptied inside this reset, so the view sees zero rows until setSearch filters in its
  // own reset. A null read leaves no search texts and no rows.
  beginResetModel();
  _quotes = std::move(quotes);
  _searchTexts.clear();
  if (_quotes) {
    _searchTexts.reserve(_quotes->size());
    for (const Json& q : *_quotes) {
      QString text;
      for (const char* key : {"code", "client_name", "erp_status", "notes"})
        text += cardField(q, key).toLower() + QChar(u'\0');
      _searchTexts.push_back(std::move(text));
    }
  }
  _shown.clear();
  endResetModel();
  setSearch(search);
}

void ErpQuoteCardsModel::setSearch(const QString& search) {
  const QString query = search.trimmed().toLower();
  std::vector<uint32_t> shown;
  for (size_t i = 0; i < _searchTexts.size(); ++i)
    if (query.isEmpty() || _searchTexts[i].contains(query)) shown.push_back(static_cast<uint32_t>(i));
  // An unchanged result skips the reset, so keystrokes that filter nothing new leave the view
  // alone.
  if (shown == _shown) return;
  beginResetModel();
  _shown = std::move(shown);
  endResetModel();
}

void ErpQuoteCardsModel::repaintAll() {
  // A single dataChanged covers every shown row; nothing is emitted when the list is empty.
  if (!_shown.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(_shown.size()) - 1));
}

const Json* ErpQuoteCardsModel::at(int i) const {
  if (!_quotes || i < 0 || static_cast<size_t>(i) >= _shown.size()) return nullptr;
  return &(*_quotes)[_shown[static_cast<size_t>(i)]];
}

int ErpQuoteCardsModel::rowOf(const std::string& id) const {
  // Linear scan over the shown rows only; a quote hidden by the search gives -1.
  for (size_t i = 0; i < _shown.size(); ++i)
    if (jsonFieldText((*_quotes)[_shown[i]], "id") == id) return static_cast<int>(i);
  return -1;
}

}  // namespace velmora
