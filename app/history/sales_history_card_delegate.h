#pragma once
// The sales history's cards: each sale as a card with its check box (live only for a sale
// the panel may issue), its title and two lines in the status colour, and the strip of its
// actions; a tap on the check box selects, a tap on a button runs its action.
#include <QString>

#include <vector>

#include "app/common/json.h"
#include "app/ui/pdv_card_delegate.h"

namespace velmora {

class SorvaneSalesHistoryModel;
class SorvaneSalesHistoryPanel;

namespace sales_history {

enum class CardAction { Share, Print, Issue, Cancel };

struct CardButton {
  CardAction action;
  QString tooltip;
  bool enabled;
};

// The buttons of a sale's card, in their order.
std::vector<CardButton> cardButtons(const SorvaneSalesHistoryPanel& panel, const Json& row);
// The panel's name of a card's action ("share", "print", "issue", "cancel").
QString cardActionName(CardAction action);

// The delegate of the panel's list.
ui::PdvCardDelegate* newCardDelegate(SorvaneSalesHistoryPanel* panel, SorvaneSalesHistoryModel* model,
                                     QObject* parent);

}  // namespace sales_history
}  // namespace velmora
