#pragma once
// ErpLiveTelemetryProduction: the switch of live till telemetry to the ERP. The till
// sends no telemetry, so it is always off.
namespace velmora {

class ErpLiveTelemetryProduction {
 public:
  static bool enabled();
};

}  // namespace velmora
