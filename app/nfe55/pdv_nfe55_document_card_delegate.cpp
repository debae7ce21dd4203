// The NF-e 55 documents' cards: their lines, the state's colour, the buttons wrapping under
// the lines, painted and hit-tested.
#include "app/nfe55/pdv_nfe55_document_card_delegate.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "app/nfe55/pdv_nfe55_documents_model.h"
#include "app/nfe55/pdv_nfe55_documents_page.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/ui/pdv_card_delegate.h"
#include "app/ui/pdv_design.h"

namespace velmora {

using namespace ui;
using Action = PdvNfe55DocumentsPage::Action;
using nfe55_documents::statusLabel;

namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString cardText(const std::string& s) { return QString::fromStdString(s); }

// The padding between a card's frame and its text and buttons, on every side.
constexpr int kPad = 14;
constexpr int kGap = 8;          // between cards
constexpr int kButtonHeight = 30;
// The space both between neighbouring buttons and between wrapped button rows.
constexpr int kButtonGap = 8;

// The Style value indexes lineHeight's table, so the enum's order must stay Title, Status, Plain.
struct CardLine {
  QString text;
  enum Style { Title, Status, Plain } style;
};

// Title uses size 16 at weight 700, Status size 13 at weight 700, and Plain size 13 at the default
// weight.
QFont fontOf(CardLine::Style style) {
  switch (style) {
    case CardLine::Title:
      return pdvFont(16, 700);
    case CardLine::Status:
      return pdvFont(13, 700);
    case CardLine::Plain:
      break;
  }
  return pdvFont(13);
}
// Measured once per style: a list of thousands of cards asks for every card's height.
int lineHeight(CardLine::Style style) {
  // Each style's font height plus 4 px, measured at the first call and kept for the life of the
  // process.
  static const int heights[] = {QFontMetrics(fontOf(CardLine::Title)).height() + 4,
                                QFontMetrics(fontOf(CardLine::Status)).height() + 4,
                                QFontMetrics(fontOf(CardLine::Plain)).height() + 4};
  return heights[style];
}

// How many plain lines the card shows after its title and state (cardLines' rules).
int plainLines(const Nfe55DocumentCard& c) {
  // This must count exactly the lines cardLines adds. If the two disagree, sizeHint's height no
  // longer fits the painted lines.
  int n = 2;  // recipient and origin
  if (!c.value.empty()) ++n;
  if (!c.protocolo.empty()) ++n;
  if (!c.accessKey.empty()) ++n;
  if (c.state == Nfe55LedgerState::Cancelada && !c.cancelProtocol.empty()) ++n;
  // The authority's error line shows unless the state is both known and concluded. An unrecognised
  // state word still shows it.
  if (!(c.state && isConcluded(*c.state)) && !c.lastError.empty()) ++n;
  return n;
}

std::vector<CardLine> cardLines(const Nfe55DocumentCard& c) {
  std::vector<CardLine> lines;
  lines.push_back({nfe55_documents::cardTitle(c), CardLine::Title});
  lines.push_back({cardText(statusLabel(c.stateWord)), CardLine::Status});
  lines.push_back({cardText(c.recipient), CardLine::Plain});
  if (!c.value.empty()) lines.push_back({cardText(c.value), CardLine::Plain});
  // Only the origin "local" reads as a local quote. Any other value, including an empty one, reads
  // as ERP.
  lines.push_back({QStringLiteral("Origem: ") + (c.origin == "local" ? QStringLiteral("Orcamento local")
                                                                      : QStringLiteral("Orcamento ERP")),
                   CardLine::Plain});
  if (!c.protocolo.empty()) lines.push_back({QStringLiteral("Protocolo: ") + cardText(c.protocolo), CardLine::Plain});
  if (!c.accessKey.empty()) lines.push_back({QStringLiteral("Chave: ") + cardText(c.accessKey), CardLine::Plain});
  if (c.state == Nfe55LedgerState::Cancelada && !c.cancelProtocol.empty())
    lines.push_back({QStringLiteral("Protocolo de cancelamento: ") + cardText(c.cancelProtocol), CardLine::Plain});
  if (!(c.state && isConcluded(*c.state)) && !c.lastError.empty())
    lines.push_back({QStringLiteral("SEFAZ: ") + cardText(c.lastError), CardLine::Plain});
  return lines;
}

// Cancelled and authorised states get their own colours. Every other state, including an unknown
// one (nullopt), gets the fallback colour for the active theme.
QColor statusColour(std::optional<Nfe55LedgerState> state) {
  const PdvPalette p = pdvColors();
  if (state == Nfe55LedgerState::Cancelada) return p.errorText;
  if (state == Nfe55LedgerState::Autorizada) return pdvActiveLight() ? QColor(0x1B, 0x6E, 0x20) : p.positive;
  return pdvActiveLight() ? QColor(0xA3, 0x4E, 0x00) : QColor(0xFF, 0xA7, 0x26);
}

int buttonWidth(const QString& text) {
  static std::map<QString, int> widths;  // the labels are fixed: measured once each
  auto it = widths.find(text);
  // The label's advance in the buttons' 13/600 font plus 24 px of inner padding, cached in a map
  // that is never cleared.
  if (it == widths.end()) it = widths.emplace(text, QFontMetrics(pdvFont(13, 600)).horizontalAdvance(text) + 24).first;
  return it->second;
}

struct CardGeometry {
  std::vector<CardLine> lines;
  std::vector<QRect> buttons;  // one per entry of the page's buttons, in order
  // This height includes the kGap left below the card as spacing.
  int height = 0;
};

// The card of `c` laid out in a cell `width` wide at the origin.
CardGeometry layoutCard(const Nfe55DocumentCard& c, const std::vector<PdvNfe55DocumentsPage::CardButton>& buttons,
                        int width, bool withLines = true) {
  CardGeometry g;
  if (withLines) g.lines = cardLines(c);
  // The text block's height comes from plainLines rather than from g.lines, so a layout made with
  // withLines false places the buttons exactly as paint does.
  int y = kPad + lineHeight(CardLine::Title) + lineHeight(CardLine::Status) + plainLines(c) * lineHeight(CardLine::Plain);
  y += 6;
  int x = kPad;
  // Keeps the right edge at least one pixel past the padding when the cell is narrower than twice
  // kPad.
  const int right = std::max(width - kPad, kPad + 1);
  for (const auto& b : buttons) {
    const int w = buttonWidth(b.text);
    // A button wraps only if it would overflow and is not first in its row. For example, with a
    // width of 300 (right edge 286) and buttons 120 wide, the third button starts at 270, wraps to
    // x 14, and moves down 38.
    if (x > kPad && x + w > right) {
      x = kPad;
      y += kButtonHeight + kButtonGap;
    }
    g.buttons.emplace_back(x, y, w, kButtonHeight);
    x += w + kButtonGap;
  }
  g.height = y + kButtonHeight + kPad + kGap;
  return g;
}

class Nfe55DocumentCardDelegate final : public PdvNfe55DocumentCardDelegate {
 public:
  Nfe55DocumentCardDelegate(PdvNfe55DocumentsPage* page, PdvNfe55DocumentsModel* model, QListView* view)
      : PdvNfe55DocumentCardDelegate(view), _page(page), _model(model), _view(view) {}

  // Uses the viewport's width, so every card spans the list. A row with no card gets an empty
  // size.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const Nfe55DocumentCard* card = _model->at(index.row());
    if (!card) return {};
    const int width = _view->viewport()->width();
    return {width, heightOf(*card, width)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Nfe55DocumentCard* card = _model->at(index.row());
    if (!card) return;
    const PdvPalette p = pdvColors();
    // The page is asked for the buttons again on each paint. Their order matches g.buttons index
    // for index.
    const auto buttons = _page->buttons(*card);
    const CardGeometry g = layoutCard(*card, buttons, option.rect.width());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Keeps the bottom kGap unpainted, as the space below the card counted in layoutCard's height.
    const QRect box = option.rect.adjusted(0, 0, 0, -kGap);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(frame, p.surface);
    // The card counts as current if the style marks it as focused or the view's current index is
    // this one. The thick brand outline appears only when the view itself has focus.
    const bool current = option.state & QStyle::State_HasFocus || _view->currentIndex() == index;
    painter->setPen(QPen(current && _view->hasFocus() ? p.brand : p.border, current && _view->hasFocus() ? 2 : 1));
    painter->drawPath(frame);

    int y = box.top() + kPad;
    const int textWidth = box.width() - 2 * kPad;
    for (const CardLine& line : g.lines) {
      painter->setFont(fontOf(line.style));
      painter->setPen(line.style == CardLine::Status ? statusColour(card->state) : p.text);
      const int h = lineHeight(line.style);
      PdvCardDelegate::paintLine(painter, QRect(box.left() + kPad, y, textWidth, h), line.text);
      y += h;
    }
    painter->setFont(pdvFont(13, 600));
    for (size_t i = 0; i < buttons.size(); ++i) {
      const QRect r = g.buttons[i].translated(box.topLeft());
      const bool on = buttons[i].enabled;
      // A disabled button uses muted ink with a border-coloured outline. The Cancel action uses
      // the error colour, and every other button uses the brand colour.
      const QColor ink = !on ? p.mutedText : buttons[i].action == Action::Cancel ? p.errorText : p.brand;
      QPainterPath pill;
      pill.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      painter->setPen(QPen(on ? ink : p.border, 1));
      painter->drawPath(pill);
      painter->setPen(ink);
      painter->drawText(r, Qt::AlignCenter, buttons[i].text);
    }
    painter->restore();
  }

  // The button of the card at `index` under `pos` (viewport coordinates), or -1.
  int buttonAt(const QModelIndex& index, const QPoint& pos) const override {
    const Nfe55DocumentCard* card = _model->at(index.row());
    if (!card) return -1;
    const QRect cell = _view->visualRect(index);
    // Lays out without the text lines. Shifting by the cell's top-left matches paint, which shifts
    // by the box's top-left at the same origin.
    const CardGeometry g = layoutCard(*card, _page->buttons(*card), cell.width(), false);
    for (size_t i = 0; i < g.buttons.size(); ++i)
      if (g.buttons[i].translated(cell.topLeft()).contains(pos)) return static_cast<int>(i);
    return -1;
  }

 private:
  // A card's height follows from its count of plain lines and its buttons alone, at a
  // width: laid out once per such shape and width, the list's layout asking it of
  // thousands of cards on the UI thread costs a lookup each.
  int heightOf(const Nfe55DocumentCard& card, int width) const {
    // A new viewport width invalidates every cached height.
    if (width != _heightsWidth) {
      _heights.clear();
      _heightsWidth = width;
    }
    // The plain-line count occupies the bits from 16 up, and actionsOf occupies the lower ones.
    // For example, 4 lines with actions 5 give (4 << 16) | 5 = 262149, and keys stay distinct
    // while actionsOf fits in 16 bits.
    const unsigned shape = static_cast<unsigned>(plainLines(card)) << 16 | _page->actionsOf(card);
    auto [it, added] = _heights.try_emplace(shape, 0);
    // Only the first card of a given shape is laid out. Later cards of that shape read the stored
    // height.
    if (added) it->second = layoutCard(card, _page->buttons(card), width, false).height;
    return it->second;
  }

  PdvNfe55DocumentsPage* _page;
  PdvNfe55DocumentsModel* _model;
  QListView* _view;
  // Mutable so that the const sizeHint can fill the cache.
  mutable std::unordered_map<unsigned, int> _heights;
  mutable int _heightsWidth = -1;
};

}  // namespace

PdvNfe55DocumentCardDelegate* PdvNfe55DocumentCardDelegate::make(PdvNfe55DocumentsPage* page,
                                                                 PdvNfe55DocumentsModel* model, QListView* view) {
  // Allocated with new and not kept here, so the caller must give it a parent or delete it.
  return new Nfe55DocumentCardDelegate(page, model, view);
}

}  // namespace velmora
