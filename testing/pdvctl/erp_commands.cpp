// pdvctl commands of the ERP link: link, session, status, NFC-e series and its guard,
// and the sale and cash event outbox (collect, send, outbox; collect and send take the
// crash tests' crash_at=K).
// Test-driver options: ca=<PEM> trusts only that CA for the ERP's TLS peer,
// flags-folder=<dir> reads pdv_integracoes.json from there, head-ms= and body-ms=
// shorten the request limits.
#include <iostream>
#include <optional>

#include "app/common/app_error.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_background_sync_production.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/erp/erp_fiscal_series_guard.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/erp/pdv_whatsapp_templates.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::Json;

std::string passwordFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::chrono::milliseconds millis(pdvctl::Context& c, const std::string& name, std::chrono::milliseconds fallback) {
  const std::string v = c.get(name);
  if (v.empty()) return fallback;
  try {
    return std::chrono::milliseconds(std::stol(v));
  } catch (...) {
    velmora::throwInput("Valor inválido: " + name);
  }
}

// The catalogue actions: preview kind=produtos|clientes; catalog-sync [actor=]
// [update-linked=1|0] [crash_at=K] (rewriting linked rows needs an actor with
// settings.manage); catalog-auto mode=on|off|run; client-addresses. Nothing when `action`
// is not one of them.
std::optional<Json> catalogAction(pdvctl::Context& c, velmora::ErpBridgeProduction& erp, const std::string& action) {
  auto& services = c.services();
  if (action == "preview") {
    const auto items = erp.previewCatalog(c.require("kind"));
    return Json{{"ok", true}, {"count", items.size()}, {"items", items}};
  }
  if (action == "catalog-sync") {
    velmora::ErpBridgeProduction::CatalogSyncOptions options;
    options.updateLinked = c.get("update-linked", "1") != "0";
    if (const std::string actor = c.get("actor"); !actor.empty()) options.operatorId = actor;
    const bool crashTest = pdvctl::armCrashAt(c, services.store().database());
    Json answer{{"ok", true}, {"counters", erp.synchronizeCatalog(options)}};
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  }
  if (action == "catalog-auto") {
    auto& job = services.erpCatalogJob();
    const std::string mode = c.require("mode");
    if (mode == "on" || mode == "off") {
      job.setEnabled(mode == "on");
      return Json{{"ok", true}, {"enabled", job.enabled()}};
    }
    if (mode == "run") {
      const auto counters = job.runOnce();
      return Json{{"ok", true}, {"ran", counters.has_value()}, {"counters", counters.value_or(Json())}};
    }
    velmora::throwArgument("Modo desconhecido: " + mode);
  }
  if (action == "client-addresses") return Json{{"ok", true}, {"counters", erp.synchronizeClientFiscalAddresses()}};
  return std::nullopt;
}

PDVCTL_COMMAND("erp",
               "action=link tenant= terminal= login= (password on stdin) | action=renew login= (password on stdin) | "
               "action=unlink actor= | action=status | action=series | action=guard | action=address host= | "
               "action=collect|send [crash_at=K] | action=outbox | action=push-xmls | action=xml-pending | "
               "action=preview kind=produtos|clientes | action=catalog-sync [actor=] [update-linked=1|0] [crash_at=K] | "
               "action=catalog-auto mode=on|off|run | action=client-addresses "
               "[ca=PEM flags-folder=DIR head-ms= body-ms=]",
               [](pdvctl::Context& c) {
                 auto& services = c.services();
                 if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
                 const std::string action = c.require("action");
                 if (action == "address") {
                   const std::string host = c.require("host");
                   if (!velmora::platform::parseErpServiceAddress(host))
                     velmora::throwInput("Endereço do ERP inválido.");
                   services.preferences().setString(velmora::platform::kErpServiceHostKey, host);
                   return Json{{"ok", true}, {"host", host}};
                 }
                 if (action == "guard") {
                   velmora::ErpFiscalSeriesGuard::validateBeforeReserve(services.store(), services.integrationModes());
                   return Json{{"ok", true}};
                 }
                 velmora::ErpTimeouts timeouts;
                 timeouts.head = millis(c, "head-ms", timeouts.head);
                 timeouts.body = millis(c, "body-ms", timeouts.body);
                 velmora::ErpBridgeProduction erp(services, timeouts);
                 if (action == "link") {
                   const std::string tenant = c.get("tenant"), terminal = c.get("terminal"), login = c.get("login");
                   erp.connect(login, passwordFromStdin(), tenant, terminal);
                   return Json{{"ok", true}, {"tenant", tenant}, {"terminal", terminal}};
                 }
                 if (action == "renew") {
                   erp.renewSession(c.get("login"), passwordFromStdin());
                   return Json{{"ok", true}};
                 }
                 if (action == "unlink") {
                   erp.disconnect(c.require("actor"));
                   return Json{{"ok", true}};
                 }
                 if (action == "status") {
                   Json answer = erp.status();
                   return Json{{"ok", true},
                               {"status", answer},
                               {"can_upload_events", velmora::ErpBridgeProduction::canUploadEvents(answer)}};
                 }
                 if (action == "series") return Json{{"ok", true}, {"series", erp.syncFiscalSeries()}};
                 if (auto answer = catalogAction(c, erp, action)) return *answer;
                 if (action == "collect" || action == "send") {
                   const bool crashTest = pdvctl::armCrashAt(c, services.store().database());
                   Json answer{{"ok", true}};
                   if (action == "collect") {
                     answer["added"] = erp.collect();
                   } else {
                     for (const auto& [key, count] : erp.sendPending()) answer[key] = count;
                   }
                   if (crashTest) answer["events"] = pdvctl::statementEvents();
                   return answer;
                 }
                 if (action == "outbox") {
                   Json answer{{"ok", true}, {"stats", Json::object()}, {"events", Json::array()}};
                   const auto link = erp.linkInfo();
                   if (!link) return answer;
                   for (const auto& [state, count] : erp.outboxStats()) answer["stats"][state] = count;
                   auto& store = services.store();
                   velmora::ErpProdOutbox::init(store);
                   for (Json row : store.database().query(
                            "SELECT event_id, sale_id, kind, state, attempts, next_attempt_at, last_error, remote_id, "
                            "created_at, payload FROM erp_prod_outbox WHERE tenant = ? AND terminal = ? "
                            "ORDER BY created_at, event_id",
                            {(*link)["tenant"], (*link)["terminal"]})) {
                     row["payload"] = Json::parse(row["payload"].get<std::string>(), nullptr, false);
                     answer["events"].push_back(std::move(row));
                   }
                   return answer;
                 }
                 if (action == "push-xmls")
                   return Json{{"ok", true}, {"sent", velmora::ErpFiscalXmlShared::pushBatch(services.store(), erp)}};
                 if (action == "xml-pending")
                   return Json{{"ok", true}, {"pending", velmora::ErpFiscalXmlShared::pendingCount(services.store())}};
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

// WhatsApp: the number rule, the company's message templates and the connection routes
// of the ERP. Sending stays behind the app's confirmation dialog: there is no send here.
PDVCTL_COMMAND("whatsapp",
               "action=phone text= | action=template op=get|save|render category= [text=] [summary= title= "
               "field.<name>=] | action=status | action=connect [ca=PEM flags-folder=DIR]",
               [](pdvctl::Context& c) {
                 auto& services = c.services();
                 if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
                 const std::string action = c.require("action");
                 if (action == "phone")
                   return Json{{"ok", true},
                               {"numero", velmora::PdvWhatsappService::normalizeBrazilPhone(c.get("text"))}};
                 if (action == "template") {
                   const std::string op = c.require("op");
                   const std::string category = c.get("category");
                   auto& store = services.store();
                   if (op == "get")
                     return Json{{"ok", true},
                                 {"category", category},
                                 {"template", velmora::PdvWhatsappTemplates::get(store, category)}};
                   if (op == "save") {
                     velmora::PdvWhatsappTemplates::save(store, category, c.get("text"));
                     return Json{{"ok", true}, {"category", category}};
                   }
                   if (op == "render") {
                     velmora::PdvWhatsappTemplates::Values values;
                     for (const auto& [name, value] : c.params)
                       if (name.rfind("field.", 0) == 0) values[name.substr(6)] = value;
                     return Json{{"ok", true},
                                 {"message", velmora::PdvWhatsappTemplates::render(store, category, values,
                                                                                  c.get("summary"), c.get("title"))}};
                   }
                   velmora::throwArgument("Operação desconhecida: " + op);
                 }
                 velmora::ErpBridgeProduction erp(services);
                 if (action == "status") return Json{{"ok", true}, {"status", erp.whatsappConnectionStatus()}};
                 if (action == "connect") return Json{{"ok", true}, {"connection", erp.connectWhatsappFromErp()}};
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

}  // namespace
