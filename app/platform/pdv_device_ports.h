#pragma once
// The loopback ports of the two local device programs the till talks to: the print
// bridge and the equipment agent (the scale). The app uses the programs' fixed ports;
// tests and pdvctl put the ports of their own peers in place (AppServices::Parts).
namespace velmora {

struct PdvDevicePorts {
  static constexpr int kBridge = 9191;
  static constexpr int kAgent = 8092;

  int bridge = kBridge;
  int agent = kAgent;
};

}  // namespace velmora
