#pragma once
// The entry points the app hands its screens: each area's screens open the screens of
// other areas only through these (the registers' own are AppWorkspaceState's). Each
// holds `services`, which outlives every screen.
#include "app/finance/pdv_finance_entry_points.h"
#include "app/history/pdv_history_entry_points.h"
#include "app/nfe55/pdv_nfe55_entry_points.h"
#include "app/quotes/pdv_quote_entry_points.h"
#include "app/sale/pdv_sale_entry_points.h"

namespace velmora {

class AppServices;

// The billing dialog's CNAB page ("Boletos e CNAB — ERP" in a window of its own).
PdvNfe55EntryPoints appNfe55EntryPoints(AppServices& services);
// The NF-e 55 draft review (with the NF-e 55 screens' own entry points) and the CNAB page.
PdvQuoteEntryPoints appQuoteEntryPoints(AppServices& services);
// The ERP reconnect dialog.
PdvFinanceEntryPoints appFinanceEntryPoints(AppServices& services);
// The fiscal payment question before NFC-e are issued and the ERP's shared XML panel.
PdvHistoryEntryPoints appHistoryEntryPoints(AppServices& services);
// The sale tab's: the quotes' own read, save, completion dialog and page (the page with
// its own entry points).
PdvSaleEntryPoints appSaleEntryPoints(AppServices& services);

}  // namespace velmora
