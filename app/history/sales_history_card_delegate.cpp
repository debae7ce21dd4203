// The sales history's cards: a sale's check box, title and lines in its status colour, and
// the strip of its actions.
#include "app/history/sales_history_card_delegate.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/common/json_fields.h"
#include "app/history/sorvane_sales_history_model.h"
#include "app/history/sorvane_sales_history_panel.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"
#include "app/ui/pdv_card_buttons.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_menu_icon.h"

namespace velmora::sales_history {

using namespace ui;

// The buttons come in a fixed order: Share, Print, Issue, Cancel. Print is always present and
// enabled. The others depend on the sale's status, the panel's busy flag and its eligibility test.
// For example, a completed sale while the panel is busy gets a disabled Share, then Print, then
// Issue if eligible, and no Cancel.
std::vector<CardButton> cardButtons(const SorvaneSalesHistoryPanel& panel, const Json& row) {
  const bool busy = panel.busy();
  const std::string status = jsonFieldText(row, "status");
  std::vector<CardButton> out;
  if (status == status_words::kSaleCompleted)
    out.push_back({CardAction::Share, QStringLiteral("Enviar venda pelo WhatsApp"), !busy});
  out.push_back({CardAction::Print, QStringLiteral("Imprimir recibo ou NFC-e autorizada"), true});
  if (panel.eligible(row)) out.push_back({CardAction::Issue, QStringLiteral("Emitir NFC-e desta venda"), true});
  // Cancel is dropped altogether while busy, whereas Share only turns disabled. Its tooltip
  // becomes the SEFAZ consultation when the queue state equals the stored word for a pending
  // cancellation consultation.
  if (status != status_words::kSaleCancelled && !busy)
    out.push_back({CardAction::Cancel,
                   jsonFieldText(row, "queue_state") == storedWord(FiscalState::CancelamentoPendenteConsulta)
                       ? QStringLiteral("Consultar cancelamento na SEFAZ")
                       : QStringLiteral("Cancelar venda"),
                   true});
  return out;
}

// Cancel breaks out to the shared return after the switch, so that return also answers for any
// value no case matches.
QString cardActionName(CardAction action) {
  switch (action) {
    case CardAction::Share:
      return QStringLiteral("share");
    case CardAction::Print:
      return QStringLiteral("print");
    case CardAction::Issue:
      return QStringLiteral("issue");
    case CardAction::Cancel:
      break;
  }
  return QStringLiteral("cancel");
}

namespace {

// The status colour as text and tint: the stored colours; text a shade darker on the light
// theme so that it stays readable on the card.
std::optional<QColor> statusInk(const Json& row) {
  const auto argb = PdvSaleHistoryStatus::color(row);
  // No stored colour yields nullopt; the callers then fall back to the palette's text colours.
  if (!argb) return std::nullopt;
  QColor color = QColor::fromRgba(*argb);
  // darker(165) divides the colour's value by 1.65, only on the light theme.
  return pdvLightTheme() ? color.darker(165) : color;
}

class CardDelegate : public PdvCardDelegate {
 public:
  // Every card has this fixed height, handed to the base class.
  static constexpr int kHeight = 86;
  CardDelegate(SorvaneSalesHistoryPanel* panel, SorvaneSalesHistoryModel* model, QObject* parent)
      : PdvCardDelegate(kHeight, parent), _panel(panel), _model(model) {}

  // The buttons are rebuilt on each paint and event, so they follow the panel's busy and
  // eligibility state at that moment.
  std::vector<CardButton> buttons(const Json& row) const { return cardButtons(*_panel, row); }

  struct Layout {
    QRect card, check, text;
    std::vector<std::pair<CardButton, QRect>> buttons;
  };
  Layout layout(const QRect& rect, const Json& row) const {
    Layout l;
    // For a row at (0,0) of 400 by 86, the card is (2,3) 396 by 80. Its centre y is 42, so the 22
    // px check box spans y 31 to 52, 12 px in from the card's left.
    l.card = rect.adjusted(2, 3, -2, -3);
    l.check = QRect(l.card.left() + 12, l.card.center().y() - 11, 22, 22);
    const auto list = buttons(row);
    // The strip's rects pair with the buttons by index, and the text area stops at the strip's
    // textRight.
    const ui::PdvCardButtonRow strip = ui::pdvCardButtonRow(l.card, list.size());
    for (size_t i = 0; i < list.size(); ++i) l.buttons.push_back({list[i], strip.rects[i]});
    const int right = strip.textRight;
    l.text = ui::pdvCardTextRect(l.card, l.check, right, 12);
    return l;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Json* row = _model->at(index.row());
    // A row the model cannot give is simply not painted.
    if (!row) return;
    const PdvPalette c = pdvColors();
    const Layout l = layout(option.rect, *row);
    // The raw colour tints the whole card at 7% alpha, while the adjusted ink colours the text.
    const auto argb = PdvSaleHistoryStatus::color(*row);
    const std::optional<QColor> ink = statusInk(*row);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF card = paintCard(p, l.card, focused(option));
    if (argb) {
      QColor tint = QColor::fromRgba(*argb);
      tint.setAlphaF(0.07);
      p->setPen(Qt::NoPen);
      p->setBrush(tint);
      p->drawRoundedRect(card, 10, 10);
    }

    // The check box: live only for an eligible row.
    const std::string id = jsonFieldText(*row, "id");
    // The selection is keyed by the sale id.
    const bool on = _panel->selection().count(id) > 0;
    const bool live = _panel->eligible(*row);
    // The check colour is brand when ticked and live, text when live and unticked, and border when
    // the row is not eligible, even if it is ticked.
    paintCheck(p, QRectF(l.check).adjusted(2, 2, -2, -2), on, live ? (on ? c.brand : c.text) : c.border,
               {.left = 4, .bottomX = 7.5, .bottomY = 4.5, .right = 3.5, .top = 4.5});

    // Title and the two subtitle lines.
    p->setPen(ink.value_or(c.text));
    // The title is weight 700 when the status has a colour and 500 otherwise.
    p->setFont(pdvFont(15, ink ? 700 : 500));
    paintLine(p, QRect(l.text.left(), l.text.top(), l.text.width(), 22), cardTitle(*row));
    p->setFont(pdvFont(13));
    p->setPen(ink.value_or(c.mutedText));
    const QStringList lines = cardSubtitle(*row).split(QLatin1Char('\n'));
    // Only the first two subtitle lines are drawn, at text.top() + 25 and + 46.
    for (int i = 0; i < lines.size() && i < 2; ++i)
      paintLine(p, QRect(l.text.left(), l.text.top() + 25 + i * 21, l.text.width(), 20), lines[i]);

    // The action buttons.
    for (const auto& [button, r] : l.buttons) {
      // Disabled wins over the action, so a disabled Cancel is muted rather than red.
      const QColor color = !button.enabled                      ? c.mutedText
                           : button.action == CardAction::Cancel ? c.errorText
                                                                  : c.brand;
      paintButtonFrame(p, r);
      QIcon icon;
      switch (button.action) {
        case CardAction::Share:
          icon = pdvMenuIcon(PdvMenuIcon::Whatsapp, color, 20);
          break;
        case CardAction::Print:
          icon = pdvFrameIcon(PdvFrameIcon::Download, color, 20);
          break;
        case CardAction::Issue:
          icon = pdvMenuIcon(PdvMenuIcon::Receipts, color, 20);
          break;
        case CardAction::Cancel:
          icon = pdvFrameIcon(PdvFrameIcon::Blocked, color, 20);
          break;
      }
      // The icon is inset 7 px from each side of its button frame.
      icon.paint(p, r.adjusted(7, 7, -7, -7));
    }
    // This restore pairs with the save before drawing, so the pen, brush, font and antialiasing do
    // not leak into the next item.
    p->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Only a left-button release is handled; other events return false and stay with the view.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const Json* row = _model->at(index.row());
    if (!row) return true;
    const Layout l = layout(option.rect, *row);
    const QPoint at = mouse->position().toPoint();
    // The hit area is the check box grown by 6 px on each side, 34 by 34. The click passes the
    // flipped membership of the id to the panel.
    if (l.check.adjusted(-6, -6, 6, 6).contains(at)) {
      const std::string id = jsonFieldText(*row, "id");
      _panel->setSelected(id, !_panel->selection().count(id));
      return true;
    }
    for (const auto& [button, r] : l.buttons) {
      // A click on a disabled button is skipped and falls through to the final return.
      if (!r.contains(at) || !button.enabled) continue;
      _panel->cardAction(index.row(), cardActionName(button.action));
      return true;
    }
    // Any other left release on the card is consumed, so it does nothing further.
    return true;
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    const Json* row = _model->at(index.row());
    if (!row || event->type() != QEvent::ToolTip) return false;
    std::vector<std::pair<QRect, QString>> tips;
    // Every button gets its tooltip, disabled ones included.
    for (const auto& [button, r] : layout(option.rect, *row).buttons) tips.push_back({r, button.tooltip});
    return showButtonTip(event, view, tips);
  }

 private:
  SorvaneSalesHistoryPanel* _panel;
  SorvaneSalesHistoryModel* _model;
};

}  // namespace

// CardDelegate stays in the anonymous namespace; callers only see the base type.
ui::PdvCardDelegate* newCardDelegate(SorvaneSalesHistoryPanel* panel, SorvaneSalesHistoryModel* model,
                                     QObject* parent) {
  return new CardDelegate(panel, model, parent);
}

}  // namespace velmora::sales_history
