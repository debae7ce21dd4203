// The coupon history's cards: the buttons a coupon shows, what each runs, and the card's
// paint and hit-test.
#include "app/history/coupon_card_delegate.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/common/json_fields.h"
#include "app/history/coupon_history_model.h"
#include "app/history/coupon_history_rows.h"
#include "app/history/receipts_page.h"
#include "app/ui/pdv_card_buttons.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_menu_icon.h"

namespace velmora {

using namespace ui;

// The order is fixed. Copy key appears only with a non-empty access key, and Details is always
// last. Copy key and Details stay enabled while busy, while every other button is disabled then.
std::vector<CouponCardButton> couponCardButtons(const Json& row, const ReceiptsPageOptions& o, bool busy) {
  std::vector<CouponCardButton> out;
  if (!jsonFieldText(row, "access_key").empty())
    out.push_back({CouponCardAction::CopyKey, QStringLiteral("Copiar chave de acesso"), true});
  if (coupon_history::canWhatsapp(row, o.canExport))
    out.push_back({CouponCardAction::Whatsapp, QStringLiteral("Enviar DANFE NFC-e por WhatsApp"), !busy});
  if (coupon_history::canReprintLocal(row))
    out.push_back({CouponCardAction::Reprint, QStringLiteral("Reimprimir DANFE NFC-e autorizada"), !busy});
  if (coupon_history::canCancelLocal(row, o.canCancelFiscal))
    out.push_back({CouponCardAction::Cancel, QStringLiteral("Cancelar NFC-e e oferecer cancelamento da venda"), !busy});
  if (coupon_history::canConsult(row, o.canCancelFiscal))
    out.push_back({CouponCardAction::Consult, QStringLiteral("Consultar cancelamento na SEFAZ"), !busy});
  // Details is always added, so the list is never empty.
  out.push_back({CouponCardAction::Details, QStringLiteral("Detalhes"), true});
  return out;
}

void runCouponCardAction(ReceiptsPage* page, CouponCardAction action, const Json& row) {
  switch (action) {
    case CouponCardAction::CopyKey:
      page->copyKey(row);
      break;
    case CouponCardAction::Whatsapp:
      page->whatsappNfce(row, false);
      break;
    case CouponCardAction::Reprint:
      page->reprintNfce(row);
      break;
    case CouponCardAction::Cancel:
      page->cancelLocalCoupon(row);
      break;
    case CouponCardAction::Consult:
      page->consultLocalCancellation(row);
      break;
    case CouponCardAction::Details:
      page->openDetail(row);
      break;
  }
}

namespace {

QString couponText(const std::string& s) { return QString::fromStdString(s); }

// Details falls out of the switch to the generic info icon; every icon is 20 px.
QIcon couponCardIcon(CouponCardAction action, const QColor& color) {
  switch (action) {
    case CouponCardAction::CopyKey:
      return pdvListIcon(PdvListIcon::Tag, color, 20);
    case CouponCardAction::Whatsapp:
      return pdvMenuIcon(PdvMenuIcon::Whatsapp, color, 20);
    case CouponCardAction::Reprint:
      return pdvFrameIcon(PdvFrameIcon::Download, color, 20);
    case CouponCardAction::Cancel:
      return pdvFrameIcon(PdvFrameIcon::Blocked, color, 20);
    case CouponCardAction::Consult:
      return pdvFrameIcon(PdvFrameIcon::Search, color, 20);
    case CouponCardAction::Details:
      break;
  }
  return pdvIcon(PdvIconKind::Info, color, 20);
}

// Every card is 104 px tall. `_options` is held by reference, so the options object must outlive
// the delegate.
class CouponCardDelegate : public PdvCardDelegate {
 public:
  static constexpr int kHeight = 104;
  CouponCardDelegate(ReceiptsPage* page, const ReceiptsPageOptions& options, CouponHistoryModel* model)
      : PdvCardDelegate(kHeight, page), _page(page), _options(options), _model(model) {}

  struct Layout {
    QRect card, icon, text;
    std::vector<std::pair<CouponCardButton, QRect>> buttons;
  };
  // Recomputed from the row and the page's busy flag on every paint, click and tooltip. Button
  // rects used for hit tests therefore match the painted ones unless busy changed in between.
  Layout layout(const QRect& rect, const Json& row) const {
    Layout l;
    // The card is inset 2 px at each side and 3 px at top and bottom.
    l.card = rect.adjusted(2, 3, -2, -3);
    l.icon = QRect(l.card.left() + 14, l.card.top() + 14, 24, 24);
    const auto list = couponCardButtons(row, _options, _page->busy());
    // The strip's rects come from the button count, and the text area ends at the strip's
    // textRight, so the text stops short of the buttons.
    const ui::PdvCardButtonRow strip = ui::pdvCardButtonRow(l.card, list.size());
    for (size_t i = 0; i < list.size(); ++i) l.buttons.push_back({list[i], strip.rects[i]});
    const int right = strip.textRight;
    l.text = ui::pdvCardTextRect(l.card, l.icon, right, 12);
    return l;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Json* row = _model->at(index.row());
    // An index beyond the shown rows paints nothing.
    if (!row) return;
    const PdvPalette c = pdvColors();
    const Layout l = layout(option.rect, *row);
    const bool cancelled = coupon_history::fiscalCancelled(*row);
    // The pen, font and render hint changes stay inside this save/restore pair.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    paintCard(p, l.card, focused(option));
    pdvMenuIcon(PdvMenuIcon::Receipts, cancelled ? c.errorText : c.brand, 24).paint(p, l.icon);

    // A cancelled coupon paints its icon, title and status line in the error colour; the date and
    // key lines are always muted.
    const QColor ink = cancelled ? c.errorText : c.text;
    p->setPen(ink);
    p->setFont(pdvFont(15, 600));
    // The lines sit at fixed offsets: title at 0, status at +23, date at +44 and key at +65.
    paintLine(p, QRect(l.text.left(), l.text.top(), l.text.width(), 22), couponText(coupon_history::cardTitle(*row)));
    p->setFont(pdvFont(13, 600));
    paintLine(p, QRect(l.text.left(), l.text.top() + 23, l.text.width(), 20),
              couponText(coupon_history::cardStatusLine(*row)));
    p->setFont(pdvFont(13));
    p->setPen(c.mutedText);
    paintLine(p, QRect(l.text.left(), l.text.top() + 44, l.text.width(), 20),
              couponText(coupon_history::cardDateLine(*row)));
    const std::string key = jsonFieldText(*row, "access_key");
    if (!key.empty()) {
      QFont small = pdvFont(14);
      // The point size overrides the size the font was built with, so the key line uses 11 pt.
      small.setPointSize(11);
      p->setFont(small);
      paintLine(p, QRect(l.text.left(), l.text.top() + 65, l.text.width(), 20),
                QStringLiteral("Chave: ") + couponText(key));
    }
    for (const auto& [button, r] : l.buttons) {
      // A disabled button is muted, Cancel uses the error colour, and the rest use the brand
      // colour.
      const QColor color = !button.enabled                      ? c.mutedText
                           : button.action == CouponCardAction::Cancel ? c.errorText
                                                                  : c.brand;
      paintButtonFrame(p, r);
      couponCardIcon(button.action, color).paint(p, r.adjusted(7, 7, -7, -7));
    }
    p->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Only a left-button release is handled; returning false leaves every other event to default
    // handling.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const Json* row = _model->at(index.row());
    // A row that is no longer shown still consumes the click.
    if (!row) return true;
    const Json copy = *row;  // the action may reload the list
    const Layout l = layout(option.rect, copy);
    const QPoint at = mouse->position().toPoint();
    for (const auto& [button, r] : l.buttons) {
      if (!r.contains(at)) continue;
      // A click on a disabled button is consumed and does not fall through to the details.
      if (button.enabled) runCouponCardAction(_page, button.action, copy);
      return true;
    }
    _page->openDetail(copy);  // a tap on the card
    return true;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    const Json* row = _model->at(index.row());
    // Only tooltip events are answered, each button with its own tooltip text.
    if (!row || event->type() != QEvent::ToolTip) return false;
    std::vector<std::pair<QRect, QString>> tips;
    for (const auto& [button, r] : layout(option.rect, *row).buttons) tips.push_back({r, button.tooltip});
    return showButtonTip(event, view, tips);
  }

 private:
  ReceiptsPage* _page;
  const ReceiptsPageOptions& _options;
  CouponHistoryModel* _model;
};

}  // namespace

// The concrete delegate type stays in this file; callers see only the base class.
ui::PdvCardDelegate* newCouponCardDelegate(ReceiptsPage* page, const ReceiptsPageOptions& options,
                                           CouponHistoryModel* model) {
  return new CouponCardDelegate(page, options, model);
}

}  // namespace velmora
