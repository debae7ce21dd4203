// pdvctl commands of the update channel: check, download (check, then the installer),
// verify (a file against a size and SHA-256) and the update history.
//
// The channel is the build's unless host= and key= are given (tests, whose update server
// listens on port 443 of their own network namespace); ca= makes the client trust only
// that CA file; downloads= names the downloads folder.
#include <filesystem>

#include "app/common/app_error.h"
#include "app/platform/http_client.h"
#include "app/platform/app_services.h"
#include "app/shell/pdv_update_history.h"
#include "app/shell/pdv_update_service.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;

velmora::PdvUpdateService service(pdvctl::Context& c) {
  auto& services = c.services();
  velmora::PdvUpdateChannel channel = velmora::PdvUpdateChannel::fromBuild();
  if (!c.get("host").empty()) channel.host = c.get("host");
  if (!c.get("key").empty()) channel.publicKey = c.get("key");
  if (!c.get("ca").empty()) services.http().trustOnlyForTesting(c.get("ca"));
  const std::string downloads = c.get("downloads");
  return velmora::PdvUpdateService(
      services.http(), channel, velmora::pdvInstalledVersionText(),
      downloads.empty() ? velmora::PdvUpdateService::updatesFolder() : std::filesystem::path(downloads));
}

Json releaseJson(const velmora::PdvRelease& r) {
  return Json{{"version", r.version}, {"url", r.url}, {"sha256", r.sha256}, {"size", r.size}, {"notes", r.notes}};
}

PDVCTL_COMMAND("update",
               "action=check | action=download (check, then the installer) | "
               "action=verify file= size= sha256= | action=history; "
               "tests: host= key= ca= downloads=",
               [](pdvctl::Context& c) {
                 const std::string action = c.get("action", "check");
                 if (action == "history") {
                   Json entries = Json::array();
                   auto& services = c.services();
                   for (const auto& e : velmora::PdvUpdateHistory(services.preferences(), services.clock()).read())
                     entries.push_back(Json{{"timestamp", e.timestamp}, {"type", e.type}, {"message", e.message}});
                   return Json{{"ok", true}, {"entries", entries}};
                 }
                 if (action == "verify") {
                   velmora::PdvRelease r;
                   r.sha256 = c.require("sha256");
                   r.size = pdvctl::wholeParam(c, "size");
                   velmora::PdvUpdateService::verifyInstaller(c.require("file"), r);
                   return Json{{"ok", true}};
                 }
                 if (action != "check" && action != "download") velmora::throwArgument("Ação desconhecida: " + action);
                 auto updates = service(c);
                 const auto release = updates.check();
                 Json answer{{"ok", true}, {"configured", updates.configured()}};
                 answer["release"] = release ? releaseJson(*release) : Json(nullptr);
                 if (action == "download" && release) answer["installer"] = updates.download(*release).string();
                 return answer;
               });

}  // namespace
