/*
 * Reports live telemetry as switched off on every call.
 */
#include "app/erp/erp_live_telemetry_production.h"

namespace velmora {

bool ErpLiveTelemetryProduction::enabled() { return false; }

}  // namespace velmora
