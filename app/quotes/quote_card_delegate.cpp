/*
 * Lays out, paints and hit-tests the quote page's cards. geometry() is the one layout routine
 * behind sizeHint, paint and editorEvent, so the measured height, the drawn positions and the
 * click areas agree. Each row's record and its kind come from the page's cards().at(row, &erp).
 * Local cards read most fields under "details", while ERP cards read top-level fields. Heights are
 * cached per record pointer and open state for one viewport width, wrapped note heights are cached
 * per width and text, and clicks go back to the page through toggleItems and press.
 */
#include "app/quotes/quote_card_delegate.h"

#include <QEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/quotes/pdv_quote_cards_model.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_quotes_page.h"
#include "app/ui/pdv_design.h"

namespace velmora {

using namespace ui;
using quotes_page::CardButton;
using quotes_page::CardGeometry;

namespace {

QString quoteCardText(const std::string& s) { return QString::fromStdString(s); }

constexpr int kPad = 16;
constexpr int kItemRow = 40;
constexpr int kButtonHeight = 32;

const QString kErpOriginNote =
    QStringLiteral("Pedido originado no ERP: use Orçamentos ERP Online para receber e emitir a NFC-e.");

// Measures word-wrapped text in a box at least 40 px wide and 10000 px tall. Empty text measures
// 0.
int wrappedHeight(const QString& text, int width, const QFont& font) {
  if (text.isEmpty()) return 0;
  return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(40, width), 10000), Qt::TextWordWrap, text).height();
}

}  // namespace

QuoteCardDelegate::QuoteCardDelegate(PdvQuotesPage* page, QListView* view)
    : PdvCardDelegate(0, page), _page(page), _view(view) {}

CardGeometry QuoteCardDelegate::geometry(const QRect& rect, const Json& record, bool erp, bool open) const {
  CardGeometry g;
  g.card = rect.adjusted(4, 5, -4, -5);
  const int inner = g.card.width() - 2 * kPad;
  int y = g.card.top() + 12;
  g.heading = y;
  y += 24;
  g.line = y;
  y += 22;
  g.total = y;
  y += 32;
  const Json& details = jsonField(record, "details");
  // Carrier row only for local cards that name a carrier; ERP cards never reserve it.
  if (!erp && !jsonFieldText(details, "carrier_name").empty()) {
    g.carrier = y;
    y += 22;
  }
  const QString note = erp ? QString() : quote_cards::localStatusNote(record);
  if (!note.isEmpty()) {
    g.note = y;
    g.noteHeight = cachedWrap(note, inner);
    y += g.noteHeight + 6;
  }
  g.toggle = y;
  // The click area for opening the items starts 4 px left of the text column, is at most 260 px
  // wide and 26 px tall, and is the rectangle editorEvent tests.
  g.toggleRect = QRect(g.card.left() + kPad - 4, y, std::min(inner, 260), 26);
  y += 30;
  if (open) {
    g.items = y;
    const Json& items = erp ? jsonField(record, "items") : jsonField(details, "items");
    // Only object entries count, matching paint, which skips the others; each row takes kItemRow
    // (40 px).
    int rows = 0;
    if (items.is_array())
      for (const auto& item : items)
        if (item.is_object()) ++rows;
    y += rows * kItemRow;
    if (!erp && !jsonFieldText(details, "notes").empty())
      y += wrappedHeight(quoteCardText(jsonFieldText(details, "notes")), inner, pdvFont(13)) + 8;
    y += 4;
  }
  // The buttons, left to right, wrapping onto more rows when the card is narrow.
  const std::vector<CardButton> buttons = erp ? quotes_page::erpButtons(_page->maySell(), _page->busy())
                                              : quotes_page::localButtons(record, _page->maySell(), _page->busy());
  g.buttons = y;
  const QFontMetrics fm(pdvFont(13, 600));
  int x = g.card.left() + kPad;
  for (const auto& b : buttons) {
    const int w = fm.horizontalAdvance(quoteCardText(b.text)) + 28;
    // A button goes to a new row when it would pass the right padding, unless it is already first
    // on its row, so a button wider than the card still gets its own row. Widths are the text
    // advance plus 28, with an 8 px gap.
    if (x + w > g.card.right() - kPad && x > g.card.left() + kPad) {
      x = g.card.left() + kPad;
      y += kButtonHeight + 8;
    }
    g.placed.push_back({b, QRect(x, y, w, kButtonHeight)});
    x += w + 8;
  }
  y += kButtonHeight;
  // Local quotes whose details.source is "erp" get the origin note 8 px under the buttons.
  if (!erp && jsonFieldText(details, "source") == "erp") {
    g.erpNote = y + 8;
    g.erpNoteHeight = cachedWrap(kErpOriginNote, inner);
    y = g.erpNote + g.erpNoteHeight;
  }
  y += 14;
  g.card.setBottom(y);
  return g;
}

// Viewport widths below 320 are measured as 320. A missing record gets zero height. Changing the
// width drops every cached height, because wrapping depends on it.
QSize QuoteCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  bool erp = false;
  const Json* record = _page->cards().at(index.row(), &erp);
  const int width = std::max(320, _view->viewport()->width());
  if (!record) return {width, 0};
  if (width != _heightsWidth) {
    _heights.clear();
    _heightsWidth = width;
  }
  const bool open = _page->itemsOpen(index.row());
  // The key is the record's address plus the open flag, so cached heights are valid only while the
  // records stay where they are; forgetHeights clears them.
  const auto key = std::make_pair(record, open);
  auto it = _heights.find(key);
  if (it == _heights.end()) {
    const CardGeometry g = geometry(QRect(0, 0, width, 10000), *record, erp, open);
    // Measured at top 0: the card's bottom is inclusive, so +1 turns it into a height and +5
    // restores the bottom inset. In the 171 example the row is 177 tall.
    it = _heights.emplace(key, g.card.bottom() + 5 + 1).first;
  }
  return {width, it->second};
}

void QuoteCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  bool erp = false;
  const Json* record = _page->cards().at(index.row(), &erp);
  if (!record) return;
  const PdvPalette c = pdvColors();
  const bool open = _page->itemsOpen(index.row());
  // Same geometry call as editorEvent, so what is drawn is where clicks land.
  const CardGeometry g = geometry(option.rect, *record, erp, open);
  const int inner = g.card.width() - 2 * kPad;
  const int left = g.card.left() + kPad;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // The card is drawn as focused only when it is current and the list itself has focus.
  paintCard(p, g.card, focused(option) && _view->hasFocus());

  const Json& details = jsonField(*record, "details");
  p->setPen(c.text);
  p->setFont(pdvFont(15, 700));
  const QString heading = erp ? quote_cards::erpHeading(*record) : quote_cards::localHeading(*record);
  paintLine(p, QRect(left, g.heading, inner, 22), heading);
  p->setFont(pdvFont(13));
  p->setPen(c.mutedText);
  const QString line = erp ? quote_cards::erpLine(*record) : quote_cards::localLine(*record);
  paintLine(p, QRect(left, g.line, inner, 20), line);
  p->setPen(c.text);
  p->setFont(pdvFont(22, 700));
  // ERP totals come from erpCardTotal and local ones from details.total_cents; both are shown
  // through PdvQuoteService::money.
  const int64_t total = erp ? quotes_page::erpCardTotal(*record) : jsonFieldInteger(details, "total_cents");
  p->drawText(QRect(left, g.total, inner, 30), Qt::AlignLeft | Qt::AlignVCenter,
              quoteCardText(PdvQuoteService::money(total)));
  p->setFont(pdvFont(13));
  if (g.carrier >= 0) {
    p->setPen(c.text);
    paintLine(p, QRect(left, g.carrier, inner, 20),
              QStringLiteral("Transportadora: ") + quoteCardText(jsonFieldText(details, "carrier_name")));
  }
  if (g.note >= 0) {
    p->setPen(c.mutedText);
    p->drawText(QRect(left, g.note, inner, g.noteHeight), Qt::TextWordWrap, quote_cards::localStatusNote(*record));
  }
  // The item section's heading: a chevron and the count.
  p->setPen(QPen(c.brand, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Chevron centre, 13 px into the 26 px toggle row: pointing down when the section is open, right
  // when closed.
  const QPointF m(left + 6, g.toggle + 13);
  if (open) {
    p->drawLine(m + QPointF(-5, -3), m + QPointF(0, 2));
    p->drawLine(m + QPointF(0, 2), m + QPointF(5, -3));
  } else {
    p->drawLine(m + QPointF(-2, -5), m + QPointF(3, 0));
    p->drawLine(m + QPointF(3, 0), m + QPointF(-2, 5));
  }
  p->setFont(pdvFont(13, 600));
  p->setPen(c.brand);
  p->drawText(QRect(left + 18, g.toggle, inner - 18, 26), Qt::AlignLeft | Qt::AlignVCenter,
              quote_cards::itemsHeading(*record, erp));
  if (open) {
    const Json& items = erp ? jsonField(*record, "items") : jsonField(details, "items");
    int y = g.items;
    QFontMetrics bf(pdvFont(13, 600));
    if (items.is_array())
      for (const auto& item : items) {
        if (!item.is_object()) continue;
        QString right;
        // Only local items show a right-aligned total. The title's box shrinks by that text's
        // width plus 12 so the two don't overlap.
        if (!erp) right = quoteCardText(reais(jsonFieldInteger(item, "total_cents")));
        const int rightWidth = right.isEmpty() ? 0 : bf.horizontalAdvance(right) + 12;
        p->setFont(pdvFont(13, 600));
        p->setPen(c.text);
        paintLine(p, QRect(left + 18, y, inner - 18 - rightWidth, 20),
                  quote_cards::itemTitle(item, erp ? "product_code" : "sku"));
        if (!right.isEmpty()) p->drawText(QRect(left, y, inner, 20), Qt::AlignRight | Qt::AlignVCenter, right);
        p->setFont(pdvFont(13));
        p->setPen(c.mutedText);
        // The subtitle sits 18 px under the title inside the 40 px item row.
        p->drawText(QRect(left + 18, y + 18, inner - 18, 20), Qt::AlignLeft | Qt::AlignVCenter,
                    quote_cards::itemSubtitle(item));
        y += kItemRow;
      }
    if (!erp && !jsonFieldText(details, "notes").empty()) {
      p->setPen(c.text);
      p->setFont(pdvFont(13));
      const QString notes = quoteCardText(jsonFieldText(details, "notes"));
      p->drawText(QRect(left + 18, y + 4, inner - 18, wrappedHeight(notes, inner, pdvFont(13))), Qt::TextWordWrap,
                  notes);
    }
  }
  // The buttons; the one the keyboard points at is outlined thicker on the current card.
  const bool current = focused(option);
  p->setFont(pdvFont(13, 600));
  // i follows the placement order from geometry, which is the order the page's keyboardButton
  // index refers to.
  int i = 0;
  for (const auto& [button, r] : g.placed) {
    const bool on = button.enabled;
    const bool keyed = current && _view->hasFocus() && i == _page->keyboardButton();
    const QColor ink = on ? c.brand : c.mutedText;
    // Primary buttons are filled with the brand colour (the border colour when disabled) and white
    // text; the others are outlined in the ink colour.
    if (button.primary) {
      p->setPen(Qt::NoPen);
      QColor fill = on ? c.brand : c.border;
      p->setBrush(fill);
      p->drawRoundedRect(QRectF(r), 8, 8);
      p->setPen(on ? QColor(Qt::white) : c.mutedText);
    } else {
      p->setPen(QPen(ink, 1));
      p->setBrush(Qt::NoBrush);
      p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      p->setPen(ink);
    }
    p->drawText(r, Qt::AlignCenter, quoteCardText(button.text));
    if (keyed) {
      p->setPen(QPen(c.text, 2));
      p->setBrush(Qt::NoBrush);
      // The keyboard outline is drawn 3 px outside the button with a wider corner radius.
      p->drawRoundedRect(QRectF(r).adjusted(-3, -3, 3, 3), 10, 10);
    }
    ++i;
  }
  if (g.erpNote >= 0) {
    p->setFont(pdvFont(13));
    p->setPen(c.mutedText);
    p->drawText(QRect(left, g.erpNote, inner, g.erpNoteHeight), Qt::TextWordWrap, kErpOriginNote);
  }
  p->restore();
}

bool QuoteCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  // Only left-button releases act, and a handled click returns true so the view does not also
  // process it.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  bool erp = false;
  const Json* record = _page->cards().at(index.row(), &erp);
  if (!record) return false;
  // Geometry is rebuilt with the current open state, so the hit areas match the last paint.
  const CardGeometry g = geometry(option.rect, *record, erp, _page->itemsOpen(index.row()));
  const QPoint at = mouse->position().toPoint();
  // The toggle is tested before the buttons. The first button containing the point wins.
  if (g.toggleRect.contains(at)) {
    _page->toggleItems(index.row());
    return true;
  }
  for (const auto& [button, r] : g.placed)
    if (r.contains(at)) {
      _page->press(index.row(), button.action);
      return true;
    }
  return false;
}

int QuoteCardDelegate::cachedWrap(const QString& text, int width) const {
  // Keyed by width and text together: the same note wraps differently at another width. Heights
  // are always measured in the 13 pt font, and widthChanged empties the cache.
  const QString key = QString::number(width) + QLatin1Char('|') + text;
  auto it = _wrapCache.find(key);
  if (it != _wrapCache.end()) return *it;
  const int h = wrappedHeight(text, width, pdvFont(13));
  _wrapCache.insert(key, h);
  return h;
}

}  // namespace velmora
