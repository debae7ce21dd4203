/*
 * Holds a header list and rows of ready-made texts. reset replaces both at once. Cells, headers
 * and line numbers are read from them on request, with no formatting of their own.
 */
#include "app/history/pdv_report_table_model.h"

namespace velmora {

int PdvReportTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int PdvReportTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_headers.size());
}

QVariant PdvReportTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  // The tool tip gets the same full text as the cell.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
  const auto& row = _rows[static_cast<size_t>(index.row())];
  const auto column = static_cast<size_t>(index.column());
  // A cell past the end of a short row is an empty string.
  return column < row.size() ? QString::fromStdString(row[column]) : QString();
}

QVariant PdvReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Vertical headers are 1-based line numbers, so section 0 shows 1.
  if (orientation == Qt::Vertical) return section + 1;
  // Guards horizontal sections beyond the headers.
  if (section < 0 || section >= columnCount()) return {};
  return QString::fromStdString(_headers[static_cast<size_t>(section)]);
}

void PdvReportTableModel::reset(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
  beginResetModel();
  _headers = std::move(headers);
  _rows = std::move(rows);
  endResetModel();
}

}  // namespace velmora
