#pragma once
// The reports page's table: one column per header, one line per row of texts. A cell's
// tool tip is its whole text (the view cuts long cells). Qt Core only.
#include <QAbstractTableModel>

#include <string>
#include <vector>

namespace velmora {

class PdvReportTableModel : public QAbstractTableModel {
 public:
  explicit PdvReportTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The table shown from now on; a row shorter than the headers shows empty cells.
  void reset(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows);

 private:
  std::vector<std::string> _headers;
  std::vector<std::vector<std::string>> _rows;
};

}  // namespace velmora
