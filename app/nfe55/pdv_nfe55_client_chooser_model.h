#pragma once
// The recipient search of the NF-e 55 issue dialog: one read of the local client
// register (`search`) and the chooser's list of its rows (`PdvNfe55ClientChooserModel`).
// Qt Core only; the chooser dialog lays the rows out.
#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class PdvNfe55ClientSearch {
 public:
  static constexpr int kLimit = 25;
  static constexpr int kMinimumCharacters = 2;

  // The trimmed text, when it has at least two characters (code points); none otherwise.
  static std::optional<std::string> usable(const std::string& text);
  // The clients whose `name` or `document` holds `text` as typed (bound "%text%", so a
  // "%" or "_" typed is a LIKE wildcard like the register's own search), in the names'
  // order (app/common/name_order.h), at most 25: {id, name, document, phone}. One read of `clients`.
  static std::vector<Json> search(LocalStore& store, const std::string& text);
};

// One row per client: the name (DisplayRole) and, below it, the document (DocumentRole).
class PdvNfe55ClientChooserModel : public QAbstractListModel {
 public:
  enum Role { DocumentRole = Qt::UserRole + 1, IdRole };

  explicit PdvNfe55ClientChooserModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Replaces every row (entries that are not objects are left out).
  void reset(std::vector<Json> rows);
  // The row shown at `row`, or nullptr.
  const Json* at(int row) const;

  // A field of a row as text; "" for a missing or null value.
  static QString text(const Json& row, const char* key);

 private:
  std::vector<Json> _rows;
};

}  // namespace velmora
