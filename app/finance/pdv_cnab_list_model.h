#pragma once
// PdvCnabListModel: the rows of the CNAB page's current section (titles to bill, bank
// slips, remittances, return occurrences) as a table, straight from the snapshot's list in
// the ERP's order. In the slips' section the first column carries the remittance tick,
// changeable only on a slip that may be remitted and while the page is not busy; the tick
// itself lives in the page's selection, which the model reads and asks to change.
#include <QAbstractTableModel>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvCnabListModel : public QAbstractTableModel {
 public:
  enum class Section { Titulos, Boletos, Remessas, Retornos };
  // The page's selection and its change (id text, ticked); the busy test.
  struct Hooks {
    std::function<bool(const std::string&)> selected;
    std::function<void(const std::string&, bool)> toggle;
    std::function<bool()> busy;
  };

  explicit PdvCnabListModel(Hooks hooks, QObject* parent = nullptr);

  void show(Section section, std::vector<Json> rows);
  // The selection changed outside the model (a load pruned it): the ticks are redrawn.
  void selectionChanged();
  Section section() const { return _section; }
  const Json& row(int index) const { return _rows.at(static_cast<size_t>(index)); }
  int count() const { return static_cast<int>(_rows.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString text(const Json& row, int column) const;
  Hooks _hooks;
  Section _section = Section::Titulos;
  std::vector<Json> _rows;
};

}  // namespace velmora
