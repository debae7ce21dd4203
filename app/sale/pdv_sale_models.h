#pragma once
// The sale screen's item models: the catalogue grid (the shown products laid out in rows
// of a given number of tiles) and the cart's lines. Neither holds widgets; the screen's
// delegates paint them.
#include <QAbstractListModel>
#include <QAbstractTableModel>

#include <functional>
#include <string>
#include <vector>

#include "app/sale/pdv_sale_catalog.h"

namespace velmora::sale_ui {

class PdvCatalogModel : public QAbstractTableModel {
 public:
  // What the grid shows, read on every call: the catalogue and the positions in it of
  // the products that pass the search, in order.
  struct Source {
    std::function<const PdvSaleCatalog&()> catalog;
    std::function<const std::vector<int>&()> visible;
  };

  PdvCatalogModel(Source source, QObject* parent);
  // The grid laid out anew in `columns` tiles a row (at least 1), after a change of the
  // shown products or of the width.
  void reset(int columns);
  int columns() const { return _columns; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // The position in the catalogue of the tile at `index`, or -1.
  int product(const QModelIndex& index) const;
  // The product's name (display, tooltip, accessible text) and its id (Qt::UserRole).
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  Source _source;
  int _columns = 3;
};

class PdvCartModel : public QAbstractListModel {
 public:
  explicit PdvCartModel(QObject* parent) : QAbstractListModel(parent) {}
  // The lines' quantities and amounts are painted from the screen's cart: after a change
  // the screen repaints the view's viewport, which costs the same at any cart length
  // (a data change over every line does not).
  void setLines(std::vector<std::string> ids);
  const std::vector<std::string>& lines() const { return _ids; }
  int rowCount(const QModelIndex& parent = {}) const override;
  // The line's product id (display and Qt::UserRole).
  QVariant data(const QModelIndex& index, int role) const override;
  // The row of product `id`, or -1.
  int row(const std::string& id) const;

 private:
  std::vector<std::string> _ids;
};

}  // namespace velmora::sale_ui
