#pragma once
// The quotes page's list: the local quote cards that pass the filters, in the store's
// order, followed by the ERP quote cards that pass, in the cache's order. Both sets are
// kept packed (QuoteCardSet) and shared with the read that made them; a filter change only
// swaps the index lists. The card delegate paints a row from its record (`at`); the
// model's text of a row is the card's heading, for screen readers and the keyboard search.
#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <vector>

#include "app/common/json.h"
#include "app/quotes/pdv_quote_page_rules.h"

namespace velmora {

namespace quote_cards {
// Local card: "Orçamento #7 • Cliente: Maria" ("Pedido faturado" for an invoiced quote).
QString localHeading(const Json& quote);
// "<created> • Validade <valid until> • <status>" (the invoiced status spelled out).
QString localLine(const Json& quote);
// The note under an invoiced or a converted quote; empty for the other statuses.
QString localStatusNote(const Json& quote);
// ERP card: "Orçamento ERP #<code> • Cliente: <name>" ("Orçamento comercial ERP" for the
// "vendas" collection).
QString erpHeading(const Json& record);
// "Origem: ERP Online • Situação: <erp_status> • <date>".
QString erpLine(const Json& record);
// An item row: the non-empty of code and name joined by " · "; "<quantity> x R$ <unit>".
QString itemTitle(const Json& item, const char* codeKey);
QString itemSubtitle(const Json& item);
// "N produto(s)" / "N item(ns) do ERP".
QString itemsHeading(const Json& record, bool erp);
}  // namespace quote_cards

class PdvQuoteCardsModel : public QAbstractListModel {
 public:
  explicit PdvQuoteCardsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The cards shown from now on: the rows `localRows` of `local`, then `erpRows` of `erp`.
  void reset(std::shared_ptr<const quotes_page::QuoteCardSet> local, std::vector<uint32_t> localRows,
             std::shared_ptr<const quotes_page::QuoteCardSet> erp, std::vector<uint32_t> erpRows);
  // The record at row `i`, or null outside the list; `erp` tells which list it is from.
  const Json* at(int i, bool* erp = nullptr) const;
  int localCount() const { return int(_localRows.size()); }
  int erpCount() const { return int(_erpRows.size()); }
  // Every card painted again, and measured again (busy changed, a section opened).
  void repaintAll();

 private:
  std::shared_ptr<const quotes_page::QuoteCardSet> _local, _erp;
  std::vector<uint32_t> _localRows, _erpRows;
};

}  // namespace velmora
