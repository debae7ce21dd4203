#pragma once
// The rows of the shelf-label page's list: the products the search leaves visible, each
// with its name, its typed quantity and whether it is chosen. The page keeps that state
// and the model reads it through PdvEtiquetasRows.
#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// One product of the labels page.
struct PdvEtiquetaProduct {
  std::string id, name, sku, barcode;
  int64_t priceCents = 0;
  QString searchText;  // name, sku, GTIN and brand in lower case
};

// The state the list shows, as the page holds it.
class PdvEtiquetasRows {
 public:
  virtual ~PdvEtiquetasRows() = default;
  virtual const std::vector<PdvEtiquetaProduct>& products() const = 0;
  // Indexes into products() of the rows shown, in order.
  virtual const std::vector<int>& visible() const = 0;
  virtual bool selected(const std::string& id) const = 0;
  virtual QString quantityText(const std::string& id) const = 0;
};

// One row per visible product: the name (display and tool tip), the quantity text (edit
// role) and the check state; only a chosen product's quantity is editable.
class PdvEtiquetasModel final : public QAbstractListModel {
 public:
  explicit PdvEtiquetasModel(const PdvEtiquetasRows& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  const PdvEtiquetaProduct& product(const QModelIndex& index) const;

  // Runs `change` of the visible rows inside a reset of the model.
  void reset(const std::function<void()>& change);
  // The choice or quantity of product `id` changed: its row, when visible.
  void rowChanged(const std::string& id);
  // The choice of every row may have changed.
  void allRowsChanged();

 private:
  const PdvEtiquetasRows& _rows;
};

}  // namespace velmora
