// The fiscal review's cards: a row's check box or state mark, its title and lines, and its
// trailing buttons, painted and hit-tested.
#include "app/nfce/fiscal_review_card_delegate.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "app/nfce/fiscal_review_model.h"
#include "app/nfce/fiscal_review_page.h"
#include "app/nfce/fiscal_review_rules.h"
#include "app/store/fiscal_state.h"
#include "app/ui/pdv_card_buttons.h"
#include "app/ui/pdv_design.h"

namespace velmora::fiscal_review {

using namespace ui;

namespace {

// The mark of a row checked and waiting for the fiscal engine.
constexpr QRgb kWaitingTeal = 0xFF00796B;

// The card of one row, painted; its check box and buttons are hit-tested here.
class CardDelegate : public PdvCardDelegate {
 public:
  // Fixed row height handed to the base delegate for every card.
  static constexpr int kHeight = 92;
  CardDelegate(FiscalReviewPage* page, FiscalReviewModel* model)
      : PdvCardDelegate(kHeight, page), _page(page), _model(model) {}

  // Built by one function so that painting, clicks and tooltips all use the same rectangles.
  struct Layout {
    QRect card, leading, text;
    std::vector<std::pair<fiscal_review::CardButton, QRect>> buttons;
  };
  // Places buttons right to left from 12 px inside the card's right edge with 6 px gaps: Print is
  // 34 wide, None 24, any other its text width at 13/600 plus 24. Example: card right 500 and a
  // text 60 wide gives w 84, a rect from 405 to 488, and the text area then ends at 398.
  Layout layout(const QRect& rect, const FiscalReviewRow& row) const {
    Layout l;
    l.card = rect.adjusted(2, 4, -2, -4);
    l.leading = QRect(l.card.left() + 14, l.card.center().y() - 12, 24, 24);
    const QFontMetrics fm(pdvFont(13, 600));
    int right = l.card.right() - 12;
    // The buttons depend on the page's current permissions, so the layout is rebuilt on every
    // paint and event rather than cached.
    auto buttons = fiscal_review::cardButtons(row, _page->canManageQueue(), _page->canEmit());
    std::vector<std::pair<fiscal_review::CardButton, QRect>> placed;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
      const int w = it->action == CardAction::Print  ? 34
                    : it->action == CardAction::None ? 24
                                                     : fm.horizontalAdvance(it->text) + 24;
      QRect r(right - w + 1, l.card.center().y() - 16, w, 32);
      // Inserting at the front keeps l.buttons in the order cardButtons returned, although they
      // are placed from the right.
      placed.insert(placed.begin(), {*it, r});
      right -= w + 6;
    }
    l.buttons = std::move(placed);
    // The text area lies between the leading box and the left edge of the leftmost button.
    l.text = ui::pdvCardTextRect(l.card, l.leading, right, 14);
    return l;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const FiscalReviewRow* row = _model->at(index.row());
    if (!row) return;
    const PdvPalette c = pdvColors();
    // While the page is busy, checks and buttons are painted muted, and editorEvent swallows
    // clicks.
    const bool busy = _page->busy();
    const Layout l = layout(option.rect, *row);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    paintCard(p, l.card, focused(option));

    // Leading: the check box of a selectable row, else the state mark.
    if (_page->selectable(*row)) {
      // Selection is keyed by the row's id.
      const bool on = _page->selection().count(row->id) > 0;
      paintCheck(p, QRectF(l.leading).adjusted(2, 2, -2, -2), on, busy ? c.mutedText : (on ? c.brand : c.text));
    } else {
      // PendenteDados uses the error colour, AguardandoMotorFiscal the teal mark, and every other
      // state the muted colour; the icon below follows the same three cases.
      QColor colour = isState(row->state, FiscalState::PendenteDados)           ? c.errorText
                      : isState(row->state, FiscalState::AguardandoMotorFiscal) ? QColor::fromRgba(kWaitingTeal)
                                                                                : c.mutedText;
      p->setPen(QPen(colour, 2));
      p->setBrush(Qt::NoBrush);
      const QRectF r = QRectF(l.leading).adjusted(2, 2, -2, -2);
      if (isState(row->state, FiscalState::PendenteDados)) {  // a folder with rules
        QPainterPath folder;
        folder.moveTo(r.left(), r.top() + 4);
        folder.lineTo(r.left() + 7, r.top() + 4);
        folder.lineTo(r.left() + 9, r.top() + 6);
        folder.lineTo(r.right(), r.top() + 6);
        folder.lineTo(r.right(), r.bottom() - 2);
        folder.lineTo(r.left(), r.bottom() - 2);
        folder.closeSubpath();
        p->drawPath(folder);
        p->drawLine(QPointF(r.left() + 4, r.top() + 11), QPointF(r.right() - 4, r.top() + 11));
        p->drawLine(QPointF(r.left() + 4, r.top() + 15), QPointF(r.right() - 4, r.top() + 15));
      } else if (isState(row->state, FiscalState::AguardandoMotorFiscal)) {  // a checked list
        p->drawLine(QPointF(r.left(), r.top() + 4), QPointF(r.left() + 10, r.top() + 4));
        p->drawLine(QPointF(r.left(), r.top() + 10), QPointF(r.left() + 10, r.top() + 10));
        p->drawLine(QPointF(r.left(), r.top() + 16), QPointF(r.left() + 8, r.top() + 16));
        p->drawLine(QPointF(r.left() + 11, r.bottom() - 6), QPointF(r.left() + 14, r.bottom() - 3));
        p->drawLine(QPointF(r.left() + 14, r.bottom() - 3), QPointF(r.right(), r.top() + 8));
      } else {  // pending actions: a clock face
        p->drawEllipse(r);
        p->drawLine(r.center(), QPointF(r.center().x(), r.top() + 5));
        p->drawLine(r.center(), QPointF(r.right() - 5, r.center().y()));
      }
    }

    // Title and two subtitle lines.
    p->setPen(c.text);
    p->setFont(pdvFont(15, 700));
    paintLine(p, QRect(l.text.left(), l.text.top(), l.text.width(), 22), fiscal_review::cardTitle(*row));
    p->setFont(pdvFont(13));
    p->setPen(c.mutedText);
    const QString line1 = fiscal_review::cardCheckLine(*row);
    // The second line shows the last error only when hasError is set, else a fixed text.
    const QString line2 = row->hasError ? QString::fromStdString(row->lastError) : QStringLiteral("Sem transmissão fiscal");
    paintLine(p, QRect(l.text.left(), l.text.top() + 26, l.text.width(), 20), line1);
    paintLine(p, QRect(l.text.left(), l.text.top() + 48, l.text.width(), 20), line2);

    // Trailing buttons.
    p->setFont(pdvFont(13, 600));
    for (const auto& [button, r] : l.buttons) {
      const QColor ink = busy ? c.mutedText : c.brand;
      // A None button is only a chevron with no frame; a click on it is consumed but runs nothing.
      if (button.action == CardAction::None) {
        p->setPen(QPen(c.mutedText, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF m = QRectF(r).center();
        p->drawLine(m + QPointF(-4, -7), m + QPointF(3, 0));
        p->drawLine(m + QPointF(3, 0), m + QPointF(-4, 7));
        continue;
      }
      paintButtonFrame(p, r, ink);
      if (button.action == CardAction::Print) {  // a printer
        const QRectF b = QRectF(r.center().x() - 8, r.center().y() - 7, 16, 14);
        p->drawRect(QRectF(b.left() + 3, b.top() - 2, 10, 5));
        p->drawRoundedRect(QRectF(b.left(), b.top() + 3, 16, 7), 2, 2);
        p->drawRect(QRectF(b.left() + 3, b.top() + 8, 10, 6));
        continue;
      }
      p->drawText(r, Qt::AlignCenter, button.text);
    }
    p->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Only a left-button release acts; every other event returns false and keeps its default
    // handling.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const FiscalReviewRow* row = _model->at(index.row());
    // Returning true while busy swallows the click, so nothing is selected, run or opened.
    if (!row || _page->busy()) return true;
    const std::string id = row->id;
    const Layout l = layout(option.rect, *row);
    const QPoint at = mouse->position().toPoint();
    // The hit zone grows the 24 px leading box by 6 px on each side, to 36 x 36.
    if (_page->selectable(*row) && l.leading.adjusted(-6, -6, 6, 6).contains(at)) {
      _page->setSelected(id, !_page->selection().count(id));
      return true;
    }
    for (const auto& [button, r] : l.buttons) {
      if (!r.contains(at)) continue;
      // Every button hit is consumed, even a None chevron, so it never falls through to
      // openDetails.
      if (button.action != CardAction::None) _page->cardAction(id, button.action);
      return true;
    }
    // A click anywhere else on the card opens the row's details.
    _page->openDetails(id);
    return true;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    const FiscalReviewRow* row = _model->at(index.row());
    if (!row || event->type() != QEvent::ToolTip) return false;
    const Layout l = layout(option.rect, *row);
    QString tip;
    // The leading box explains why a row has no check box, and only for rows that are not
    // selectable.
    if (l.leading.contains(event->pos()) && !_page->selectable(*row))
      tip = fiscal_review::isProtected(*row)
                ? QStringLiteral("Documento protegido: já numerado, preparado ou transmitido")
                : QStringLiteral("Não pode ser removido");
    // A button's tooltip replaces the leading one when the point lies on a button.
    for (const auto& [button, r] : l.buttons)
      if (r.contains(event->pos())) tip = button.tooltip;
    // With no tip, any tooltip still shown is hidden, and the event is still reported as handled.
    if (tip.isEmpty()) {
      QToolTip::hideText();
      return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
  }

 private:
  FiscalReviewPage* _page;
  FiscalReviewModel* _model;
};

}  // namespace

// The delegate class stays in this file; the page reaches it only through this factory.
ui::PdvCardDelegate* newCardDelegate(FiscalReviewPage* page, FiscalReviewModel* model) {
  return new CardDelegate(page, model);
}

}  // namespace velmora::fiscal_review
