// pdvctl commands of the ERP link: link, session, status, NFC-e series and its guard,
// and the sale and cash event outbox (collect, send, outbox; collect and send take the
// crash tests' crash_at=K); the multi-till sales and monitor, NF-e 55 sync, CNAB and
// bank-account routes, and the finance title and settlement queues.
// Test-driver options: ca=<PEM> trusts only that CA for the ERP's TLS peer,
// flags-folder=<dir> reads pdv_integracoes.json from there, head-ms= and body-ms=
// shorten the request limits.
#include <iostream>
#include <optional>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/finance/erp_finance_baixa_outbox_r14.h"
#include "app/finance/erp_finance_outbox_r14.h"
#include "app/erp/erp_catalog_background_sync_production.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/erp/erp_fiscal_series_guard.h"
#include "app/erp/erp_multicaixa_routes.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/erp/erp_whatsapp_routes.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/erp/pdv_whatsapp_templates.h"
#include "app/finance/erp_finance_routes.h"
#include "app/nfe55/erp_nfe55_routes.h"
#include "app/platform/erp_service_address.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_print_port.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/quotes/pdv_erp_orders_store.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/quotes/pdv_remote_quote_receipt_service.h"
#include "app/store/local_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;

// The password is read as one line from standard input, so it never appears among the arguments. A
// trailing '\r' from a CRLF line is dropped; empty input gives an empty password.
std::string passwordFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// An absent or empty parameter keeps the fallback. Otherwise std::stol reads a leading number:
// "200" gives 200 ms, and "200ms" also gives 200, since stol stops at the first non-digit. A text
// that does not start with a number, or one out of range, makes stol throw, and that becomes an
// input refusal naming the parameter.
std::chrono::milliseconds millis(pdvctl::Context& c, const std::string& name, std::chrono::milliseconds fallback) {
  const std::string v = c.get(name);
  if (v.empty()) return fallback;
  try {
    return std::chrono::milliseconds(std::stol(v));
  } catch (...) {
    velmora::throwInput("Valor inválido: " + name);
  }
}

// ---- the shared sales, monitor, NF-e 55, CNAB and finance queue actions ----

constexpr size_t kMaxRouteJsonBytes = 4'000'000;

// A JSON object given as the parameter's text or as @file (bounded), then the
// parameters field.<key>=<text> laid over it. `what` names it in the refusals.
Json routeJsonParam(pdvctl::Context& c, const std::string& name, const std::string& what) {
  // The value starts as an empty object, so with no parameter the field.<key> overrides still
  // build an object from scratch.
  Json value = Json::object();
  if (std::string text = c.get(name); !text.empty()) {
    // A leading '@' names a file, read through boundedFile under the same byte limit. Any other
    // text is taken as the JSON itself.
    if (text[0] == '@') text = pdvctl::boundedFile(text.substr(1), kMaxRouteJsonBytes, what);
    // Text given inline is held to the same limit as text read from a file.
    if (text.size() > kMaxRouteJsonBytes) velmora::throwInput(what + " grande demais.");
    value = velmora::parsePeerJson(text);
    // A parse that parsePeerJson marks as discarded is refused, and so is a valid JSON value that
    // is not an object, such as an array or a number.
    if (value.is_discarded() || !value.is_object()) velmora::throwInput(what + " deve ser um objeto JSON.");
  }
  // Every field.<key> parameter overrides the key of the same name as a string. For example,
  // field.nome=Ana sets "nome" to "Ana" even if the JSON gave a number there. Because params is a
  // std::map, the overrides are applied in key order.
  for (const auto& [key, text] : c.params)
    if (key.rfind("field.", 0) == 0) value[key.substr(6)] = text;
  return value;
}

// The NF-e 55 import record: record= (JSON or @file) with key=, recipient=, number=
// (a whole number) and series= laid over it.
Json nfe55RecordParam(pdvctl::Context& c) {
  // Each of key, recipient, number and series overrides its JSON field only when the parameter is
  // present. number is stored as a whole number between 1 and 999999999; the rest are stored as
  // strings.
  Json record = routeJsonParam(c, "record", "Registro da NF-e");
  if (c.params.count("key")) record["chave_acesso"] = c.get("key");
  if (c.params.count("recipient")) record["destinatario_documento"] = c.get("recipient");
  if (c.params.count("number")) record["numero"] = pdvctl::wholeParam(c, "number", std::nullopt, 1, 999'999'999);
  if (c.params.count("series")) record["serie"] = c.get("series");
  return record;
}

// The ERP route actions of these areas on `erp`; nothing for another action.
std::optional<Json> erpRouteAction(pdvctl::Context& c, velmora::ErpBridgeProduction& erp, const std::string& action) {
  // The store is used only by the title and settlement queue actions below.
  auto& store = c.services().store();
  if (action == "shared-sales")
    return Json{{"ok", true},
                {"answer", velmora::ErpMulticaixaRoutes(erp).sharedSales(
                               static_cast<int>(pdvctl::wholeParam(c, "page", 1, -1, 1000)))}};
  if (action == "monitor") return Json{{"ok", true}, {"monitor", velmora::ErpMulticaixaRoutes(erp).monitorSnapshot()}};
  if (action == "nfe55-sync") {
    // The sync itself answers nothing, so the command returns ok alone.
    velmora::ErpNfe55Routes(erp).nfe55SyncLocalXml(nfe55RecordParam(c));
    return Json{{"ok", true}};
  }
  if (action == "cnab") {
    // op is required once the action is cnab.
    const std::string op = c.require("op");
    if (op == "snapshot") return Json{{"ok", true}, {"answer", velmora::ErpFinanceRoutes(erp).cnabSnapshot()}};
    if (op == "account")
      return Json{{"ok", true},
                  {"answer", velmora::ErpFinanceRoutes(erp).createFinanceBankAccount(
                                 routeJsonParam(c, "account", "Conta bancária"), c.require("local-id"))}};
    if (op == "remittance")
      return Json{{"ok", true}, {"answer", velmora::ErpFinanceRoutes(erp).cnabRemittance(c.require("id"))}};
    if (op == "action")
      return Json{{"ok", true},
                  {"answer", velmora::ErpFinanceRoutes(erp).cnabAction(
                                 c.require("name"), routeJsonParam(c, "body", "Corpo da ação CNAB"))}};
    // An unknown op throws here instead of returning nullopt, so a cnab action never falls through
    // to the later groups.
    velmora::throwArgument("Operação desconhecida: " + op);
  }
  if (action == "titles-create") {
    // cents is parsed before arming, so a refused cents ends the command before any statement is
    // traced.
    const int64_t cents = pdvctl::wholeParam(c, "cents");
    const bool crashTest = pdvctl::armCrashAt(c, store.database());
    Json answer{{"ok", true},
                {"id", velmora::ErpFinanceOutboxR14::create(store, cents, c.get("description"), c.get("due"),
                                                            c.get("kind"), c.require("actor"))}};
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  }
  if (action == "titles-send") {
    Json answer{{"ok", true}};
    for (const auto& [key, count] :
         velmora::ErpFinanceRoutes(erp).sendPendingFinancialTitles(c.get("kind"), c.require("actor")))
      answer[key] = count;
    return answer;
  }
  if (action == "titles") return Json{{"ok", true}, {"titles", velmora::ErpFinanceOutboxR14::all(store)}};
  if (action == "settlements-enqueue") {
    const int64_t cents = pdvctl::wholeParam(c, "cents");
    // Only actor is required here. account, company, paid-at and title are read with get and are
    // passed on empty when absent.
    return Json{{"ok", true},
                {"id", velmora::ErpFinanceBaixaOutboxR14::enqueue(store, c.get("account"), cents, c.get("company"),
                                                                  c.require("actor"), c.get("paid-at"),
                                                                  c.get("title"))}};
  }
  if (action == "settlements") {
    // The same company text, empty when absent, filters both the pending list and its count.
    const std::string company = c.get("company");
    return Json{{"ok", true},
                {"pending", velmora::ErpFinanceBaixaOutboxR14::pending(store, company)},
                {"count", velmora::ErpFinanceBaixaOutboxR14::pendingCount(store, company)}};
  }
  if (action == "settlements-send") {
    velmora::ErpFinanceRoutes(erp).sendPendingFinancialPayments(c.require("actor"));
    return Json{{"ok", true}};
  }
  // Returning nullopt tells the caller to try the next group of actions.
  return std::nullopt;
}

// The catalogue actions: preview kind=produtos|clientes; catalog-sync [actor=]
// [update-linked=1|0] [crash_at=K] (rewriting linked rows needs an actor with
// settings.manage); catalog-auto mode=on|off|run; client-addresses. Nothing when `action`
// is not one of them.
std::optional<Json> catalogAction(pdvctl::Context& c, velmora::ErpBridgeProduction& erp, const std::string& action) {
  auto& services = c.services();
  if (action == "preview") {
    const auto items = velmora::ErpCatalogRoutes(erp).previewCatalog(c.require("kind"));
    return Json{{"ok", true}, {"count", items.size()}, {"items", items}};
  }
  if (action == "catalog-sync") {
    velmora::ErpCatalogRoutes::CatalogSyncOptions options;
    // update-linked defaults to "1", and any value other than exactly "0" keeps it on.
    options.updateLinked = c.get("update-linked", "1") != "0";
    // operatorId is set only when actor is non-empty; otherwise the options keep their own
    // default.
    if (const std::string actor = c.get("actor"); !actor.empty()) options.operatorId = actor;
    // Arming comes after the options are built, so only the sync's own statements are counted.
    const bool crashTest = pdvctl::armCrashAt(c, services.store().database());
    Json answer{{"ok", true}, {"counters", velmora::ErpCatalogRoutes(erp).synchronizeCatalog(options)}};
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  }
  if (action == "catalog-auto") {
    auto& job = services.erpCatalogJob();
    const std::string mode = c.require("mode");
    if (mode == "on" || mode == "off") {
      // The answer reports enabled() as read back from the job after setting it, not the requested
      // mode.
      job.setEnabled(mode == "on");
      return Json{{"ok", true}, {"enabled", job.enabled()}};
    }
    if (mode == "run") {
      const auto counters = job.runOnce();
      // When runOnce gives no counters, ran is false and counters is JSON null, since value_or
      // falls back to a default Json.
      return Json{{"ok", true}, {"ran", counters.has_value()}, {"counters", counters.value_or(Json())}};
    }
    // A mode other than on, off or run throws, so catalog-auto never returns nullopt.
    velmora::throwArgument("Modo desconhecido: " + mode);
  }
  if (action == "client-addresses")
    return Json{{"ok", true}, {"counters", velmora::ErpCatalogRoutes(erp).synchronizeClientFiscalAddresses()}};
  return std::nullopt;
}

// The auxiliary registers and employee actions: registers-import actor=
// [update-linked=1|0] [crash_at=K]; registers-send actor= [crash_at=K]; stock-preview; stock-apply actor= (always
// refused); employees actor=. Nothing when `action` is not one of them.
std::optional<Json> auxRegistersAction(pdvctl::Context& c, velmora::ErpBridgeProduction& erp,
                                       const std::string& action) {
  if (action == "registers-import") {
    // actor is required before arming, so a missing actor is refused without tracing anything.
    const std::string actor = c.require("actor");
    const bool updateLinked = c.get("update-linked", "1") != "0";
    const bool crashTest = pdvctl::armCrashAt(c, c.services().store().database());
    Json counters = Json::object();
    // The key and value pairs are copied into a JSON object one by one so that they nest under
    // counters.
    for (const auto& [key, value] : velmora::ErpCatalogRoutes(erp).synchronizeAuxiliaryCatalog(actor, updateLinked))
      counters[key] = value;
    Json answer{{"ok", true}, {"counters", counters}};
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  }
  if (action == "registers-send") {
    const std::string actor = c.require("actor");
    // Here the crash point is armed before the send, so the counted events include the send's
    // local writes.
    const bool crashTest = pdvctl::armCrashAt(c, c.services().store().database());
    Json counters = Json::object();
    for (const auto& [key, value] : velmora::ErpCatalogRoutes(erp).sendPendingAuxiliaryCatalog(actor))
      counters[key] = value;
    Json answer{{"ok", true}, {"counters", counters}};
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  }
  if (action == "stock-preview") {
    Json counts = Json::object();
    // The stock differences are only previewed; nothing is applied by this action.
    for (const auto& [key, value] : velmora::ErpCatalogRoutes(erp).previewStockDifferences()) counts[key] = value;
    return Json{{"ok", true}, {"preview", counts}};
  }
  if (action == "stock-apply") velmora::ErpCatalogRoutes(erp).synchronizeStock(c.require("actor"));
  if (action == "employees") {
    Json counters = Json::object();
    for (const auto& [key, value] : velmora::ErpCatalogRoutes(erp).synchronizeErpEmployees(c.require("actor")))
      counters[key] = value;
    return Json{{"ok", true}, {"counters", counters}};
  }
  return std::nullopt;
}

// The ERP quote and order actions: quotes-sync [job=1 [force=1]] (the download, or one
// run of the 60 s job); quotes (the cache and its sync record); orders-sync; orders;
// receive actor= quote_id= payment= [print=1 [printer=fail]] [crash_at=K] (the DANFE goes
// to an 80 mm print sink, or to a printer that fails; the answer says how many printed).
std::optional<Json> quoteAction(pdvctl::Context& c, velmora::ErpBridgeProduction& erp, const std::string& action,
                                const velmora::ErpTimeouts& timeouts) {
  auto& services = c.services();
  auto& store = services.store();
  if (action == "quotes-sync") {
    if (c.get("job") == "1") {
      // force counts only together with job=1. count is null when runOnce gives no value, and ran
      // shows which case it was.
      const auto count = services.erpQuoteJob().runOnce(c.get("force") == "1");
      return Json{{"ok", true}, {"ran", count.has_value()}, {"count", count ? Json(*count) : Json(nullptr)}};
    }
    // Without job=1 the download runs directly through the routes, not through the job.
    return Json{{"ok", true}, {"count", velmora::ErpQuoteRoutes(erp).synchronizeOnlineQuotes()}};
  }
  if (action == "quotes") {
    // Both quotes and orders need a link, and they key the local cache by the tenant taken from
    // the link info.
    const auto link = erp.linkInfo();
    if (!link) velmora::throwState("Vincule primeiro este terminal ao ERP.");
    const std::string tenant = velmora::jsonText((*link)["tenant"]);
    const velmora::VizArezavQuoteStore cache(store);
    const auto info = cache.syncInfo(tenant);
    // sync is null when the cache has no sync record for this tenant.
    return Json{{"ok", true}, {"quotes", cache.list(tenant)}, {"sync", info ? *info : Json(nullptr)}};
  }
  if (action == "orders-sync")
    return Json{{"ok", true}, {"count", velmora::ErpQuoteRoutes(erp).synchronizeOfficialOrders()}};
  if (action == "orders") {
    const auto link = erp.linkInfo();
    if (!link) velmora::throwState("Vincule o terminal ao ERP.");
    return Json{{"ok", true},
                {"orders", velmora::PdvErpOrdersStore(store).list(velmora::jsonText((*link)["tenant"]))}};
  }
  if (action == "receive") {
    erp.dispose();  // the receipt makes the client of its run
    velmora::PdvPrintSink sink(velmora::pdf::PageFormat{velmora::pdf::mm(80), velmora::pdf::mm(260), 0, 0, 0, 0});
    // The service owns the port it is given: this one hands the jobs to the sink above.
    struct SinkPort final : velmora::PdvPrintPort {
      // The port keeps a reference to the sink. sink is declared before service, so it outlives
      // the service and every port the service makes.
      SinkPort(velmora::PdvPrintSink& s, bool failing) : sink(s), fail(failing) {}
      std::optional<velmora::PdfPrintTarget> choose(const velmora::PdfPrintJob& job) override {
        // With printer=fail, choosing a target throws before any job reaches the sink.
        if (fail) velmora::throwState("Impressora indisponível.");
        return sink.choose(job);
      }
      void send(const velmora::PdfPrintJob& job, const velmora::PdfPrintTarget& target,
                const std::string& bytes) override {
        sink.send(job, target, bytes);
      }
      velmora::PdvPrintSink& sink;
      bool fail;
    };
    // Every parameter is read before arming, so a missing one is refused with no tracing active.
    const bool failingPrinter = c.get("printer") == "fail";
    const std::string actor = c.require("actor");
    const std::string quoteId = c.require("quote_id");
    const std::string payment = c.require("payment");
    const bool print = c.get("print") == "1";
    const bool crashTest = pdvctl::armCrashAt(c, store.database());
    velmora::PdvRemoteQuoteReceiptService service(
        services, timeouts, [&sink, failingPrinter](QWidget*) -> std::unique_ptr<velmora::PdvPrintPort> {
          return std::make_unique<SinkPort>(sink, failingPrinter);
        });
    Json answer{{"ok", true}, {"result", service.receiveAndIssue(quoteId, actor, payment, print)}};
    // printed is the number of jobs the sink holds after the receipt was issued; it is zero when
    // print is not "1".
    answer["printed"] = sink.printed().size();
    if (crashTest) answer["events"] = pdvctl::statementEvents();
    return answer;
  }
  return std::nullopt;
}

PDVCTL_COMMAND("erp",
               "action=link tenant= terminal= login= (password on stdin) | action=renew login= (password on stdin) | "
               "action=unlink actor= | action=status | action=series | action=guard | action=address host= | "
               "action=collect|send [crash_at=K] | action=outbox | action=push-xmls | action=xml-pending | "
               "action=preview kind=produtos|clientes | action=catalog-sync [actor=] [update-linked=1|0] [crash_at=K] "
               "| "
               "action=catalog-auto mode=on|off|run | action=client-addresses | "
               "action=registers-import actor= [update-linked=1|0] [crash_at=K] | "
               "action=registers-send actor= [crash_at=K] | action=stock-preview | action=stock-apply actor= | "
               "action=employees actor= | "
               "action=shared-sales page= | action=monitor | action=nfe55-sync [record=JSON|@file] key= recipient= "
               "number= series= | action=cnab op=snapshot|account|remittance|action [account=|body=JSON|@file "
               "field.<key>= local-id= id= name=] | action=titles-create cents= description= due= kind= actor= "
               "[crash_at=K] | action=titles-send kind= actor= | action=titles | action=settlements-enqueue "
               "account= cents= company= paid-at= title= actor= | action=settlements company= | "
               "action=settlements-send actor= | action=quotes-sync [job=1 [force=1]] | action=quotes | "
               "action=orders-sync | action=orders | action=receive actor= quote_id= payment= [print=1 [printer=fail]] "
               "[crash_at=K] | "
               "[ca=PEM flags-folder=DIR head-ms= body-ms=]",
               [](pdvctl::Context& c) {
                 auto& services = c.services();
                 // The CA is applied before any request, so every ERP request of this run trusts
                 // only that CA.
                 if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
                 const std::string action = c.require("action");
                 // address and guard are handled before timeouts and the bridge are built, so they
                 // never create an ERP client.
                 if (action == "address") {
                   const std::string host = c.require("host");
                   // A host that does not parse is refused before anything is saved, so the stored
                   // preference stays unchanged.
                   if (!velmora::platform::parseErpServiceAddress(host))
                     velmora::throwInput("Endereço do ERP inválido.");
                   services.preferences().setString(velmora::platform::kErpServiceHostKey, host);
                   return Json{{"ok", true}, {"host", host}};
                 }
                 if (action == "guard") {
                   velmora::ErpFiscalSeriesGuard::validateBeforeReserve(services.store(), services.integrationModes());
                   return Json{{"ok", true}};
                 }
                 // Timeouts start from ErpTimeouts' defaults, and head-ms and body-ms override
                 // them one at a time.
                 velmora::ErpTimeouts timeouts;
                 timeouts.head = millis(c, "head-ms", timeouts.head);
                 timeouts.body = millis(c, "body-ms", timeouts.body);
                 // One bridge is built for each run and handed to every group helper below, so
                 // they all share its client and timeouts.
                 velmora::ErpBridgeProduction erp(services, timeouts);
                 if (action == "link") {
                   // tenant, terminal and login are read with get, so missing ones are passed on
                   // empty to connect.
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
                 // The groups are tried in a fixed order: catalog, auxiliary registers, collect
                 // and send, outbox and XML, route actions, then quotes. Each group returns
                 // nullopt for an action it does not own.
                 if (auto answer = catalogAction(c, erp, action)) return *answer;
                 if (auto answer = auxRegistersAction(c, erp, action)) return *answer;
                 if (action == "collect" || action == "send") {
                   // collect and send share one arming, so their answer carries events the same
                   // way.
                   const bool crashTest = pdvctl::armCrashAt(c, services.store().database());
                   Json answer{{"ok", true}};
                   if (action == "collect") {
                     answer["added"] = erp.collect();
                   } else {
                     // send reports each key and count from sendPending as a top-level field of
                     // the answer.
                     for (const auto& [key, count] : erp.sendPending()) answer[key] = count;
                   }
                   if (crashTest) answer["events"] = pdvctl::statementEvents();
                   return answer;
                 }
                 if (action == "outbox") {
                   Json answer{{"ok", true}, {"stats", Json::object()}, {"events", Json::array()}};
                   const auto link = erp.linkInfo();
                   // Without a link, outbox answers with empty stats and events instead of
                   // refusing.
                   if (!link) return answer;
                   for (const auto& [state, count] : erp.outboxStats()) answer["stats"][state] = count;
                   auto& store = services.store();
                   velmora::ErpProdOutbox::init(store);
                   // Only rows of the linked tenant and terminal are listed, oldest first, with
                   // event_id breaking ties between rows created at the same moment.
                   for (Json row : store.database().query(
                            "SELECT event_id, sale_id, kind, state, attempts, next_attempt_at, last_error, remote_id, "
                            "created_at, payload FROM erp_prod_outbox WHERE tenant = ? AND terminal = ? "
                            "ORDER BY created_at, event_id",
                            {(*link)["tenant"], (*link)["terminal"]})) {
                     // The payload is stored as text and is parsed so that it nests as JSON in the
                     // answer.
                     row["payload"] = velmora::parsePeerJson(row["payload"].get<std::string>());
                     answer["events"].push_back(std::move(row));
                   }
                   return answer;
                 }
                 if (action == "push-xmls")
                   return Json{{"ok", true}, {"sent", velmora::ErpFiscalXmlShared::pushBatch(services.store(), erp)}};
                 if (action == "xml-pending")
                   return Json{{"ok", true}, {"pending", velmora::ErpFiscalXmlShared::pendingCount(services.store())}};
                 if (auto answer = erpRouteAction(c, erp, action)) return *answer;
                 if (auto answer = quoteAction(c, erp, action, timeouts)) return *answer;
                 // Reached only when every group returned nullopt.
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

// WhatsApp: the number rule, the company's message templates and the connection routes
// of the ERP. Sending stays behind the app's confirmation dialog: there is no send here.
PDVCTL_COMMAND("whatsapp",
               "action=phone text= | action=template op=get|save|render category= [text=] [summary= title= "
               "field.<name>=] | action=status | action=connect [ca=PEM flags-folder=DIR]",
               [](pdvctl::Context& c) {
                 auto& services = c.services();
                 // The ca option works as in erp, applied before any request of this command.
                 if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
                 const std::string action = c.require("action");
                 if (action == "phone")
                   return Json{{"ok", true},
                               {"numero", velmora::PdvWhatsappService::normalizeBrazilPhone(c.get("text"))}};
                 if (action == "template") {
                   const std::string op = c.require("op");
                   // category is optional and becomes an empty string when absent; get, save and
                   // render all receive it as it stands.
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
                     // Only field.<name> parameters become template values, with the prefix
                     // stripped; for example, field.cliente=Ana sets cliente.
                     for (const auto& [name, value] : c.params)
                       if (name.rfind("field.", 0) == 0) values[name.substr(6)] = value;
                     return Json{{"ok", true},
                                 {"message", velmora::PdvWhatsappTemplates::render(store, category, values,
                                                                                  c.get("summary"), c.get("title"))}};
                   }
                   velmora::throwArgument("Operação desconhecida: " + op);
                 }
                 // The bridge is built only for status and connect and uses its default timeouts,
                 // so phone and template never create an ERP client.
                 velmora::ErpBridgeProduction erp(services);
                 if (action == "status")
                   return Json{{"ok", true}, {"status", velmora::ErpWhatsappRoutes(erp).whatsappConnectionStatus()}};
                 if (action == "connect")
                   return Json{{"ok", true}, {"connection", velmora::ErpWhatsappRoutes(erp).connectWhatsappFromErp()}};
                 // Any action other than phone, template, status or connect is refused here.
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

}  // namespace
