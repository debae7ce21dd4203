#pragma once
// The card the ERP quote and order lists paint per row: the row's text (title) and its
// `Qt::UserRole + 1` text (subtitle) on the left, its `Qt::UserRole + 2` text (the total)
// on the right; a card the page marks is outlined in the brand colour, as is the focused
// one.
#include <functional>

#include "app/ui/pdv_card_delegate.h"

namespace velmora {

class ErpCardDelegate : public ui::PdvCardDelegate {
 public:
  static constexpr int kHeight = 72;
  explicit ErpCardDelegate(QObject* parent, std::function<bool(const QModelIndex&)> marked = {})
      : PdvCardDelegate(kHeight, parent), _marked(std::move(marked)) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::function<bool(const QModelIndex&)> _marked;
};

}  // namespace velmora
