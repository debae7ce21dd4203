#pragma once
// The quotes' own page, service and dialog as the sale tab's entry points
// (app/sale/pdv_sale_entry_points.h), wired for the workspace.
#include "app/sale/pdv_sale_entry_points.h"

namespace velmora {

class AppServices;

PdvSaleEntryPoints appSaleEntryPoints(AppServices& services);

}  // namespace velmora
