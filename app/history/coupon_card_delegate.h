#pragma once
// The coupon history's cards: each coupon as a card with its icon, title, state, date and
// access key lines and the strip of its actions; a tap on a button runs it, a tap elsewhere
// opens the coupon's details.
#include <QString>

#include <vector>

#include "app/common/json.h"
#include "app/ui/pdv_card_delegate.h"

namespace velmora {

class CouponHistoryModel;
class ReceiptsPage;
struct ReceiptsPageOptions;

enum class CouponCardAction { CopyKey, Whatsapp, Reprint, Cancel, Consult, Details };

struct CouponCardButton {
  CouponCardAction action;
  QString tooltip;
  bool enabled;
};

// The buttons of a coupon's card, in their order; while the page is busy those that start
// work are off.
std::vector<CouponCardButton> couponCardButtons(const Json& row, const ReceiptsPageOptions& o, bool busy);
// Runs a card's action on the page.
void runCouponCardAction(ReceiptsPage* page, CouponCardAction action, const Json& row);

// The delegate of the page's coupon list.
ui::PdvCardDelegate* newCouponCardDelegate(ReceiptsPage* page, const ReceiptsPageOptions& options,
                                           CouponHistoryModel* model);

}  // namespace velmora
