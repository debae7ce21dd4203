#pragma once
// The ERP quotes page's cards: the cached quotes of the last read (shared, never copied)
// with their search texts kept lower-cased beside them, and the index of those the search
// lets through. Typing only rebuilds the index; a new read replaces both. The card
// delegate paints a row from the record itself (`at`) and the roles below. Qt Core only.
#include <QAbstractListModel>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class ErpQuoteCardsModel : public QAbstractListModel {
 public:
  enum Role { SubtitleRole = Qt::UserRole + 1, TotalRole, IdRole };

  explicit ErpQuoteCardsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The quotes of a finished read (in the cache's order), filtered by `search`.
  void setQuotes(std::shared_ptr<const std::vector<Json>> quotes, const QString& search);
  // The same quotes filtered again: the query is the text trimmed and lower-cased; empty
  // shows every quote, otherwise a quote whose code, client name, ERP status or notes
  // (lower-cased) contain it.
  void setSearch(const QString& search);
  // Every card painted again (a flag changed).
  void repaintAll();

  // The shown quote at `i`, or null outside the list.
  const Json* at(int i) const;
  // The shown row of the quote with this `id`, or -1.
  int rowOf(const std::string& id) const;
  // Every quote of the read, shown or not.
  size_t total() const { return _quotes ? _quotes->size() : 0; }

  static QString title(const Json& quote);
  static QString subtitle(const Json& quote);

 private:
  std::shared_ptr<const std::vector<Json>> _quotes;
  std::vector<QString> _searchTexts;  // one per quote: its four fields lower-cased, NUL-separated
  std::vector<uint32_t> _shown;
};

}  // namespace velmora
