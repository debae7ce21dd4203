/*
 * Searches the local client register and serves the results to the chooser's list. `usable` trims
 * the typed text and requires two code points. `search` binds one "%text%" pattern to both name
 * and document in a single query, ordered by the PTBR collation and then id, at most kLimit rows.
 * The model keeps only object rows and serves name, document and id by role from column 0.
 */
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"

#include <optional>

#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/store/local_store.h"

namespace velmora {

std::optional<std::string> PdvNfe55ClientSearch::usable(const std::string& text) {
  std::string trimmed = text::trim(text);
  if (text::charCount(trimmed) < kMinimumCharacters) return std::nullopt;
  return trimmed;
}

std::vector<Json> PdvNfe55ClientSearch::search(LocalStore& store, const std::string& text) {
  // The text reaches the statement only as a bound value, for both placeholders; only the constant
  // kLimit is spliced into the SQL.
  const std::string like = "%" + text + "%";
  return store.database().query(
      "SELECT id, name, document, phone FROM clients WHERE name LIKE ? OR document LIKE ? "
      "ORDER BY name COLLATE PTBR, id LIMIT " +
          std::to_string(kLimit),
      {like, like});
}

int PdvNfe55ClientChooserModel::rowCount(const QModelIndex& parent) const {
  // A flat list: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QString PdvNfe55ClientChooserModel::text(const Json& row, const char* key) {
  return QString::fromStdString(jsonFieldText(row, key));
}

QVariant PdvNfe55ClientChooserModel::data(const QModelIndex& index, int role) const {
  const Json* row = index.isValid() && !index.parent().isValid() ? at(index.row()) : nullptr;
  // Out-of-range rows, child indexes and any column other than 0 all return an empty QVariant.
  if (!row || index.column() != 0) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return text(*row, "name");
    case DocumentRole:
      return text(*row, "document");
    case IdRole:
      return text(*row, "id");
    default:
      return {};
  }
}

void PdvNfe55ClientChooserModel::reset(std::vector<Json> rows) {
  beginResetModel();
  _rows.clear();
  // Non-object entries are dropped, so `at` and `data` only ever see records.
  for (Json& r : rows)
    if (r.is_object()) _rows.push_back(std::move(r));
  endResetModel();
}

const Json* PdvNfe55ClientChooserModel::at(int row) const {
  return row >= 0 && row < static_cast<int>(_rows.size()) ? &_rows[static_cast<size_t>(row)] : nullptr;
}

}  // namespace velmora
