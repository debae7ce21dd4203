#pragma once
// The documents page's list: the rows of the last load that pass the state filter and
// the search, in the load's order. A new filter or search text only changes the index of
// rows shown (the rows themselves are packed once per load, pdv_nfe55_document_rows.h).
// The card delegate paints a row from its card (`at`); the model's text of a row is the
// card's first line, for screen readers and the keyboard search.
#include <QAbstractListModel>

#include <memory>
#include <string>
#include <vector>

#include "app/nfe55/pdv_nfe55_document_rows.h"

namespace velmora {

namespace nfe55_documents {
// "NF-e 55 | Nº <numero> | Serie <serie>".
QString cardTitle(const Nfe55DocumentCard& card);
}  // namespace nfe55_documents

class PdvNfe55DocumentsModel : public QAbstractListModel {
 public:
  explicit PdvNfe55DocumentsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The rows of a new load (the filter and search stay).
  void setRows(std::shared_ptr<const Nfe55DocumentRows> rows);
  // The state filter ("todas" or a state word) and the search text as typed.
  void setFilter(std::string state, std::string search);
  // The card at `i`, or null outside the list.
  const Nfe55DocumentCard* at(int i) const;
  // Every row of the load, shown or not.
  size_t loaded() const { return _rows ? _rows->size() : 0; }
  // Repaints every card (the busy flag changes the buttons).
  void repaintAll();

 private:
  void refilter();
  std::shared_ptr<const Nfe55DocumentRows> _rows;
  std::vector<uint32_t> _shown;
  std::string _state = "todas";
  std::string _search;
};

}  // namespace velmora
