#pragma once
// The quotes page's cards, local and ERP alike: heading, line, total, carrier and state
// note, the item section that opens and closes, the row of buttons (wrapping when the card
// is narrow; the one the keyboard points at outlined on the current card) and the ERP
// origin note. Cards are as tall as their content; heights are measured once per card,
// width and open section.
#include <QHash>
#include <QRect>
#include <QString>

#include <map>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/quotes/pdv_quote_page_rules.h"
#include "app/ui/pdv_card_delegate.h"

class QListView;

namespace velmora {

class PdvQuotesPage;

namespace quotes_page {

// Geometry of one card, from its record and the list's width.
struct CardGeometry {
  QRect card;
  int heading = 0, line = 0, total = 0, carrier = -1, note = -1, noteHeight = 0, toggle = 0, items = -1;
  int buttons = 0, erpNote = -1, erpNoteHeight = 0;
  QRect toggleRect;
  std::vector<std::pair<CardButton, QRect>> placed;
};

}  // namespace quotes_page

class QuoteCardDelegate : public ui::PdvCardDelegate {
 public:
  QuoteCardDelegate(PdvQuotesPage* page, QListView* view);

  quotes_page::CardGeometry geometry(const QRect& rect, const Json& record, bool erp, bool open) const;
  // Heights are measured once per card and width: a keystroke over thousands of cards only
  // looks them up. The page forgets them when its lists are replaced or a section opens.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override;
  void forgetHeights() { _heights.clear(); }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  void widthChanged() { _wrapCache.clear(); }

 private:
  int cachedWrap(const QString& text, int width) const;

  PdvQuotesPage* _page;
  QListView* _view;
  mutable QHash<QString, int> _wrapCache;
  mutable std::map<std::pair<const Json*, bool>, int> _heights;
  mutable int _heightsWidth = -1;
};

}  // namespace velmora
