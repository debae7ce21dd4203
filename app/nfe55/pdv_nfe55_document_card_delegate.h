#pragma once
// The NF-e 55 documents page's cards: title, the state in its colour, recipient, value,
// origin, protocols, key and the authority's last message, then the row of the card's
// buttons, wrapping when the card is narrow. Cards are as tall as their lines and buttons.
#include <QStyledItemDelegate>

class QListView;

namespace velmora {

class PdvNfe55DocumentsModel;
class PdvNfe55DocumentsPage;

class PdvNfe55DocumentCardDelegate : public QStyledItemDelegate {
 public:
  static PdvNfe55DocumentCardDelegate* make(PdvNfe55DocumentsPage* page, PdvNfe55DocumentsModel* model,
                                            QListView* view);

  // The button of the card at `index` under `pos` (viewport coordinates), or -1.
  virtual int buttonAt(const QModelIndex& index, const QPoint& pos) const = 0;

 protected:
  using QStyledItemDelegate::QStyledItemDelegate;
};

}  // namespace velmora
