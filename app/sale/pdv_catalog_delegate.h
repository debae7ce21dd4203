#pragma once
// The catalogue's tiles: the product's picture (decoded off the UI thread) or its
// placeholder, the cart quantity's badge, the name on two lines at most, the code with the
// stock and the price; a product in the cart is tinted in the brand colour, the tile under
// the pointer outlined, the focused one ringed.
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace velmora::sale_ui {

class PdvSaleScreen;
class PdvTilePictures;

class PdvCatalogDelegate : public QStyledItemDelegate {
 public:
  explicit PdvCatalogDelegate(PdvSaleScreen* screen);

  void paint(QPainter* g, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  PdvSaleScreen* _screen;
  mutable QHash<QString, QIcon> _placeholders;
  PdvTilePictures* _pictures;
  mutable QPointer<QAbstractItemView> _view;
};

}  // namespace velmora::sale_ui
