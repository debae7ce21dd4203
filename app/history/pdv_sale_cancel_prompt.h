#pragma once
// The cancel action of every sale list: a plain receipt is cancelled in the store; a sale
// with a fiscal request walks through withdrawal, the cancellation at SEFAZ, the
// consultation of a pending cancellation or a sale-only cancellation after a refusal.
// The fiscal calls run off the UI thread straight on the emission service, not through
// the fiscal priority lane. Every step after a question runs while the page context lives.
#include "app/common/json.h"

namespace velmora {
class AppServices;
}

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora {

// Nothing for a cancelled sale, the non-fiscal prompt for a sale without a numbered
// request, else the fiscal prompt (pdv_history_cancellation.h).
void askSaleCancellation(ui::PdvPageContext& context, AppServices& services, const Json& sale);

}  // namespace velmora
