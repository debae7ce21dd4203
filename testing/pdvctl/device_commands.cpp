// pdvctl commands of the till's devices (print bridge and equipment agent).
//
//   devices action=load                      the settings (the token only as token_stored)
//   devices action=save actor= [auto=true|false] [printer=] [token=] [pin=]
//   devices action=printers token=
//   devices action=tef token=
//   devices action=drawer-test actor= token= printer=
//   devices action=weight
//   devices action=after-cash-sale actor= sale=<number>
//
// bridge_port= and agent_port= point the requests at test peers (default 9191 and 8092).

#include "app/common/app_error.h"
#include "app/devices/pdv_device_integration.h"
#include "app/platform/app_services.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;
using velmora::PdvDeviceIntegration;

}  // namespace

PDVCTL_COMMAND(
    "devices",
    "action=load | action=save actor= [auto=] [printer=] [token=] [pin=] | action=printers token= | action=tef "
    "token= | action=drawer-test actor= token= printer= | action=weight | action=after-cash-sale actor= sale= "
    "[bridge_port=] [agent_port=]",
    [](pdvctl::Context& c) {
      auto& services = c.services();
      const std::string action = c.require("action");
      if (action == "load") {
        Json settings = PdvDeviceIntegration::load(services);
        const bool stored = settings.contains("token") && !settings["token"].get<std::string>().empty();
        settings.erase("token");
        return Json{{"ok", true}, {"settings", settings}, {"token_stored", stored}};
      }
      if (action == "save") {
        PdvDeviceIntegration::save(services, c.require("actor"), c.get("auto") == "true", c.get("printer"),
                                   c.get("token"), c.get("pin"));
        return Json{{"ok", true}};
      }
      if (action == "printers")
        return Json{{"ok", true}, {"printers", PdvDeviceIntegration::printers(services, c.require("token"))}};
      if (action == "tef")
        return Json{{"ok", true}, {"status", PdvDeviceIntegration::tefStatus(services, c.require("token"))}};
      if (action == "drawer-test") {
        PdvDeviceIntegration::testDrawer(services, c.require("actor"), c.require("token"), c.require("printer"));
        return Json{{"ok", true}};
      }
      if (action == "weight")
        return Json{{"ok", true}, {"weight_kg", PdvDeviceIntegration::readStableWeightKg(services)}};
      if (action == "after-cash-sale") {
        const auto warning = PdvDeviceIntegration::afterCashSale(
            services, pdvctl::wholeParam(c, "sale"), c.require("actor"));
        return Json{{"ok", true}, {"warning", warning ? Json(*warning) : Json(nullptr)}};
      }
      velmora::throwArgument("Ação desconhecida: " + action);
    });
