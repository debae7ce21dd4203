#pragma once
// The fiscal review's cards: per row its check box (a row the operator may take out of the
// queue) or its state mark, title, check line and last error, and its trailing buttons; a
// tap on the box selects, on a button runs it, elsewhere opens the row's details.
#include "app/ui/pdv_card_delegate.h"

namespace velmora {

class FiscalReviewModel;
class FiscalReviewPage;

namespace fiscal_review {

// The delegate of the page's list.
ui::PdvCardDelegate* newCardDelegate(FiscalReviewPage* page, FiscalReviewModel* model);

}  // namespace fiscal_review
}  // namespace velmora
