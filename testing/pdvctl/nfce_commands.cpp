// pdvctl commands of the NFC-e request review: the queue and its audit, the local
// check, the company defaults, item correction, archive, hide and show, restore, the
// fiscal payment choice, the same-day conversion and the closing after cStat 217.
//
//   nfce action=queue|audit|preflight|validate|apply-defaults|correct-item|archive|hide|show|restore|
//               payment-choice|convert|retry|status-test ...
//
// `export` writes the period's ZIP to out= (out=cancel plays a cancelled dialog); days
// are yyyy-MM-dd. `danfe-info` reads the DANFE data of file=<xml> or of sale='s XML.
//
// `retry` takes the consultation's answer from its arguments (answer_cstat=,
// answer_key= defaulting to the request's key, answer_message=); `retry-217` consults
// the key through the engine. `crash_at=K` on any action: see pdvctl/crash_points.h.
//
// The emission: issue and recover (through the fiscal lane as interactive jobs), cancel,
// consult-cancellation:
//   nfce action=issue|recover|consult-cancellation actor= sale=
//   nfce action=cancel actor= sale= reason=
//   nfce action=retry-217 actor= id=|sale= reason= [confirm=1]
// The batch and the voiding of unused numbers:
//   nfce action=batch actor= [sale_ids=<JSON list>]      the reports and the result
//   nfce action=inutilizar actor= year= first= last= justification=
//   nfce action=inutilizacoes actor=                      the requests, newest first
// `engine=<folder>` runs the engine of that folder instead of the one beside pdvctl,
// `prepare_limit_ms=` and `sefaz_limit_ms=` shorten the engine's time limits (tests).
#include <fstream>
#include <set>
#include <sstream>

#include "app/common/app_error.h"
#include "app/common/pdv_sale_item_code.h"
#include "app/common/peer_json.h"
#include "app/fiscal_settings/nfce_sefaz_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/fiscal_conversion_service.h"
#include "app/nfce/fiscal_payment_override.h"
#include "app/nfce/fiscal_review_service.h"
#include "app/nfce/pdv_batch_transmitter.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/nfce/pdv_inutilizacao_service.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/printing/pdv_nfce_danfe_info.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/nfce_preflight.h"
#include "app/nfce/pdv_xml_export_service.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::Json;

// "a,b,c" -> [a, b, c]; the empty text gives none.
std::vector<std::string> listParam(const std::string& list) {
  // Splits at each comma and does not trim. A leading or doubled comma gives an empty entry: ",a"
  // gives ["", "a"] and "a,,b" gives ["a", "", "b"]. A trailing comma adds nothing: "a," gives
  // ["a"], because the loop stops once start reaches the size.
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    // Steps past the comma. When end was the text's size, this puts start one past the end, which
    // closes the loop.
    start = end + 1;
  }
  return out;
}

// Wraps the shared day parser so that any AppError it throws becomes an input error that names the
// parameter and asks for the AAAA-MM-DD form. The parsed year, month and day are then handed to
// QDate field by field. Other exception types pass through unchanged.
QDate dayParam(pdvctl::Context& c, const char* name) {
  std::chrono::year_month_day day{};
  try {
    day = pdvctl::dayParam(c, name);
  } catch (const velmora::AppError&) {
    velmora::throwInput("Data inválida em " + std::string(name) + ": use AAAA-MM-DD.");
  }
  return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
               static_cast<int>(static_cast<unsigned>(day.day())));
}

// out= is required before the export starts, so leaving it out fails without touching the store.
Json exportJson(pdvctl::Context& c, velmora::LocalStore& store) {
  const std::string out = c.require("out");
  Json asked;
  const auto result = velmora::PdvXmlExportService(store).exportPeriod(
      dayParam(c, "start"), dayParam(c, "end"), c.require("actor"),
      [&](const velmora::SaveFileRequest& r) -> std::optional<std::filesystem::path> {
        asked = Json{{"suggested_name", r.suggestedName}, {"type", r.typeLabel}, {"extension", r.extension}};
        // Returning no path plays a dialog the user cancelled. The result's path is then empty and
        // is reported below as JSON null.
        if (out == "cancel") return std::nullopt;
        return std::filesystem::path(out);
      });
  return Json{{"ok", true},
              {"documents", result.documents},
              {"path", result.path ? Json(result.path->string()) : Json()},
              {"dialog", asked},
              {"without_xml_count", result.withoutXml.size()},
              {"without_xml", result.withoutXml}};
}

// An XML file given to danfe-info: far above any NFC-e, far below the memory at hand.
constexpr size_t kMaxXmlFileBytes = 16u << 20;

// The XML comes from file= when that parameter is present, even if sale= is also given. Otherwise
// it comes from the sale's fiscal_queue row.
Json danfeInfoJson(pdvctl::Context& c, velmora::LocalStore& store) {
  std::string xml;
  if (c.params.count("file")) {
    // The file is read only up to kMaxXmlFileBytes, which is 16 << 20 bytes (16 MiB).
    xml = pdvctl::boundedFile(c.params["file"], kMaxXmlFileBytes, "Arquivo XML");
  } else {
    // COALESCE prefers the protocolled XML and falls back to the plain one. With no row, or with
    // both columns NULL, the value is not a string and the refusal below follows.
    const Json stored = store.database().queryValue(
        "SELECT COALESCE(xml_protocolado, xml) FROM fiscal_queue WHERE sale_id=?", {c.require("sale")});
    if (!stored.is_string()) velmora::throwState("NFC-e não encontrada.");
    xml = stored.get<std::string>();
  }
  const auto info = velmora::PdvNfceDanfeInfo::fromXml(xml);
  Json codes = Json::object();
  // JSON object keys are text, so each item's number is turned into a string. For example, item
  // number 3 becomes the key "3".
  for (const auto& [n, code] : velmora::PdvSaleItemCode::codesFromAuthorizedXml(xml)) codes[std::to_string(n)] = code;
  return Json{{"ok", true},
              {"issuer_name", info.issuerName},
              {"issuer_cnpj", info.issuerCnpj},
              {"issuer_ie", info.issuerIe},
              {"address_line", info.addressLine},
              {"city_line", info.cityLine},
              {"consumer_line", info.consumerLine},
              {"payment_lines", info.paymentLines},
              {"discount", info.discount},
              {"change", info.change},
              {"other_charges", info.otherCharges},
              {"item_codes", codes}};
}

// A time limit in milliseconds (up to a day).
std::chrono::milliseconds limitParam(pdvctl::Context& c, const char* name) {
  // wholeParam takes no default here and bounds the value from 0 to 86,400,000 ms, which is 24
  // hours. Callers only use it when the parameter is non-empty.
  return std::chrono::milliseconds(pdvctl::wholeParam(c, name, std::nullopt, 0, 86'400'000));
}

// The emission with the engine and limits the arguments name.
struct Emission {
  // Set only when engine= names a folder. It is kept in the same struct as the service built over
  // it, so it lives as long as that service. Otherwise it stays null and the services' shared
  // runner is used.
  std::unique_ptr<velmora::PdvEngineRunner> runner;
  std::unique_ptr<velmora::NfceEmissionService> service;
};
Emission emissionFor(pdvctl::Context& c) {
  auto& services = c.services();
  velmora::NfceEngineLimits limits;
  // A limit is replaced only when its parameter has a value. Both an absent parameter and an empty
  // one such as prepare_limit_ms= keep the default, because get returns "" for either.
  if (!c.get("prepare_limit_ms").empty()) limits.prepare = limitParam(c, "prepare_limit_ms");
  if (!c.get("sefaz_limit_ms").empty()) limits.sefaz = limitParam(c, "sefaz_limit_ms");
  Emission e;
  const velmora::PdvEngineRunner* runner = &services.engine();
  // engine= swaps the runner for this emission only. services.engine() itself is left as it is.
  if (!c.get("engine").empty()) {
    e.runner = std::make_unique<velmora::PdvEngineRunner>(c.get("engine"));
    runner = e.runner.get();
  }
  e.service =
      std::make_unique<velmora::NfceEmissionService>(services.store(), services.secureStorage(), *runner,
                                                     services.integrationModes(), limits);
  return e;
}

// Exactly these five actions go to emissionAction. The dispatcher tests this after batch and the
// voiding actions.
bool isEmissionAction(const std::string& action) {
  return action == "issue" || action == "recover" || action == "cancel" || action == "consult-cancellation" ||
         action == "retry-217";
}

// The emission's actions; their answer's fields go into `answer`.
void emissionAction(pdvctl::Context& c, const std::string& action, const velmora::FiscalReviewService& review,
                    Json& answer) {
  // A fresh Emission is built on each call, while the lane is the one the services share.
  const Emission e = emissionFor(c);
  auto& lane = c.services().fiscalLane();
  if (action == "issue" || action == "recover") {
    const std::string actor = c.require("actor"), sale = c.require("sale");
    // issue and recover run as interactive jobs of the lane, and each job's outcome is turned into
    // JSON.
    answer["outcome"] =
        lane.interactive(
                [&] { return action == "issue" ? e.service->issue(actor, sale) : e.service->recover(actor, sale); })
            .toJson();
  } else if (action == "cancel") {
    // cancel and consult-cancellation call the service directly rather than through the lane. For
    // cancel, reason= may be left out and is then passed as "".
    answer["outcome"] = e.service->cancelAuthorized(c.require("actor"), c.get("reason"), c.require("sale")).toJson();
  } else if (action == "consult-cancellation") {
    answer["outcome"] = e.service->consultCancellation(c.require("actor"), c.require("sale")).toJson();
  } else {  // retry-217: the consultation by key as an interactive job, never a transmission
    // id= takes precedence over sale=. When only sale= is given, the id is read from the sale's
    // queue row, and it is "" when the row has no "id" field.
    std::string id = c.get("id");
    if (id.empty()) id = e.service->_queue(c.require("sale")).value("id", std::string());
    const auto consult = e.service->consultation();
    // Here confirm defaults to "1", whereas action=retry treats a missing confirm as false. Each
    // consultation the review asks for runs as an interactive job of the lane.
    answer["state"] =
        review.closeUnknownToAuthority(c.require("actor"), id, c.get("reason"), c.get("confirm", "1") == "1",
                                       [&](const Json& row) { return lane.interactive([&] { return consult(row); }); });
  }
}

int64_t integerParam(pdvctl::Context& c, const char* name) { return pdvctl::wholeParam(c, name); }

// The same fields are used for every progress report and for the final result, so callers can read
// both alike.
Json progressJson(const velmora::PdvBatchProgress& p) {
  return Json{{"processed", p.processed},       {"total", p.total},   {"authorized", p.authorized},
              {"inconclusive", p.inconclusive}, {"failed", p.failed}, {"message", p.message}};
}

// The batch over the queue (or the sales of `sale_ids`), each document a bulk job of
// this process's lane; the reports as they came and the result.
void batchAction(pdvctl::Context& c, Json& answer) {
  const Emission e = emissionFor(c);
  auto& services = c.services();
  std::optional<std::set<std::string>> saleIds;
  // sale_ids must parse as a JSON array. String elements are used as they stand and other elements
  // by their JSON text, so both 42 and "42" select "42". Leaving sale_ids out keeps saleIds empty,
  // so the whole queue is sent. sale_ids=[] instead gives an empty set.
  if (!c.get("sale_ids").empty()) {
    const Json list = velmora::parsePeerJson(c.get("sale_ids"));
    if (!list.is_array()) velmora::throwInput("sale_ids deve ser uma lista JSON.");
    saleIds.emplace();
    for (const Json& id : list) saleIds->insert(id.is_string() ? id.get<std::string>() : id.dump());
  }
  const velmora::PdvBatchTransmitter batch(
      services.store(), *e.service, services.fiscalLane(),
      [&connectivity = services.connectivity()] { return connectivity.hasExternalConnection().result(); });
  Json reports = Json::array();
  // Progress reports are appended in the order they arrive. The braces pass a default-constructed
  // argument between actor and saleIds.
  const auto result = batch.sendAll([&](const velmora::PdvBatchProgress& p) { reports.push_back(progressJson(p)); },
                                    c.require("actor"), {}, saleIds);
  answer["reports"] = reports;
  answer["result"] = progressJson(result);
}

void inutilizacaoAction(pdvctl::Context& c, const std::string& action, Json& answer) {
  // Voiding uses only the SEFAZ limit, so prepare_limit_ms= has no effect here.
  velmora::NfceEngineLimits limits;
  if (!c.get("sefaz_limit_ms").empty()) limits.sefaz = limitParam(c, "sefaz_limit_ms");
  auto& services = c.services();
  std::unique_ptr<velmora::PdvEngineRunner> own;
  // own holds the engine= runner for the length of this call. Voiding uses it when it is set and
  // the shared engine otherwise.
  if (!c.get("engine").empty()) own = std::make_unique<velmora::PdvEngineRunner>(c.get("engine"));
  const velmora::PdvInutilizacaoService voiding(services.store(), services.secureStorage(),
                                                own ? *own : services.engine(), limits);
  // inutilizacoes only lists the actor's history. first, last, year and justification are ignored
  // for it.
  if (action == "inutilizacoes") {
    answer["rows"] = voiding.history(c.require("actor"));
    return;
  }
  // first, last and year must be whole numbers, while justification may be empty here. Every key
  // of the result is copied into the answer, so a result key named "ok" would replace the true set
  // by the dispatcher.
  const auto result = voiding.request(integerParam(c, "first"), integerParam(c, "last"), c.require("actor"),
                                      c.get("justification"), integerParam(c, "year"));
  for (const auto& [key, value] : result) answer[key] = value;
}

// preflight and validate both answer through this, so their reports have the same shape.
Json reportJson(const velmora::NfcePreflightReport& report) {
  return Json{{"sale_number", report.saleNumber}, {"blockers", report.blockers}, {"warnings", report.warnings}};
}

PDVCTL_COMMAND("nfce",
               "action=queue actor= | action=audit|items|preflight|validate|apply-defaults actor= sale= | "
               "action=correct-item actor= item= description= ncm= cfop= [cest= gtin= origin= csosn= pis= cofins= "
               "unit=] | action=archive|hide actor= ids=a,b reason= | action=show|restore actor= id= | "
               "action=payment-choice actor= choice= sales=a,b | action=payment-choice sale= | action=convert "
               "actor= sale= | action=retry actor= id= reason= confirm=1 answer_cstat= [answer_key= "
               "answer_message=] [crash_at=K] | action=export actor= start=yyyy-MM-dd end=yyyy-MM-dd "
               "out=<zip>|cancel | action=danfe-info file=<xml>|sale= | action=status-test actor= | action=batch actor= "
               "[sale_ids=<JSON list>] | action=inutilizar actor= year= first= last= justification= | "
               "action=inutilizacoes actor=",
               [](pdvctl::Context& c) {
                 // Taking the store builds the services on first use, with the ports and flags
                 // folder the arguments give.
                 auto& store = c.services().store();
                 const std::string action = c.require("action");
                 // export and danfe-info return before crash arming and before the common answer
                 // is built, so crash_at= has no effect on them.
                 if (action == "export") return exportJson(c, store);
                 if (action == "danfe-info") return danfeInfoJson(c, store);
                 // Arms the crash point on the store's database. When it reports armed, the
                 // statement events are attached to the answer at the end.
                 const bool crashTest = pdvctl::armCrashAt(c, store.database());
                 const velmora::FiscalReviewService review(store);
                 Json answer = Json{{"ok", true}};
                 if (action == "queue") {
                   answer["rows"] = review.queue(c.require("actor"));
                 } else if (action == "audit") {
                   answer["rows"] = review.auditTrail(c.require("actor"), c.require("sale"));
                 } else if (action == "items") {
                   answer["rows"] = review.saleItems(c.require("actor"), c.require("sale"));
                 } else if (action == "preflight") {
                   answer["report"] =
                       reportJson(velmora::NfcePreflightService(store).inspect(c.require("actor"), c.require("sale")));
                 } else if (action == "validate") {
                   answer["report"] = reportJson(review.validateSale(c.require("actor"), c.require("sale")));
                 } else if (action == "apply-defaults") {
                   answer["changed"] = review.applyCompanyDefaultsToDraft(c.require("actor"), c.require("sale"));
                 } else if (action == "correct-item") {
                   velmora::FiscalReviewService::ItemCorrection fix;
                   fix.operatorId = c.require("actor");
                   fix.saleItemId = c.require("item");
                   fix.description = c.get("description");
                   fix.ncm = c.get("ncm");
                   fix.cfop = c.get("cfop");
                   fix.cest = c.get("cest");
                   fix.gtin = c.get("gtin");
                   // Tells an absent parameter apart from an empty one: origin= gives "", while
                   // leaving it out gives nullopt. The text fields above use get instead, which
                   // turns absence into "".
                   auto optional = [&](const char* name) -> std::optional<std::string> {
                     if (!c.params.count(name)) return std::nullopt;
                     return c.params.at(name);
                   };
                   fix.origin = optional("origin");
                   fix.csosn = optional("csosn");
                   fix.pis = optional("pis");
                   fix.cofins = optional("cofins");
                   fix.unit = optional("unit");
                   // correct-item answers only ok and adds no field of its own.
                   review.correctDraftItem(fix);
                 } else if (action == "archive") {
                   // With ids= missing, listParam("") yields no ids, so an empty list is passed.
                   answer["changed"] =
                       review.archiveDrafts(c.require("actor"), listParam(c.get("ids")), c.get("reason"));
                 } else if (action == "hide") {
                   answer["changed"] =
                       review.hideAnyQueueDocuments(c.require("actor"), listParam(c.get("ids")), c.get("reason"));
                 } else if (action == "show") {
                   review.restoreAnyQueueDocument(c.require("actor"), c.require("id"));
                 } else if (action == "restore") {
                   review.restoreRemovedDraft(c.require("actor"), c.require("id"));
                 } else if (action == "payment-choice") {
                   const velmora::SorvaneFiscalPaymentOverride payments(store);
                   // When choice= is present, that choice is set for each sale listed in sales=.
                   // Otherwise the stored choice of the one sale= is read back, and it is null
                   // when none is stored.
                   if (c.params.count("choice")) {
                     payments.setForSales(c.require("actor"), c.get("choice"), listParam(c.get("sales")));
                   } else {
                     auto choice = payments.getChoice(c.require("sale"));
                     answer["choice"] = choice ? Json(*choice) : Json();
                   }
                 } else if (action == "convert") {
                   velmora::SorvaneFiscalConversionService(store).requestToday(c.require("actor"), c.require("sale"));
                 } else if (action == "retry") {
                   // The consultation's answer is built from the arguments and nothing is sent. An
                   // empty answer_key falls back to the row's access_key, answer_message has a
                   // fixed default, and confirm must be exactly "1".
                   const std::string cstat = c.get("answer_cstat");
                   const std::string key = c.get("answer_key");
                   const std::string message = c.get("answer_message", "Rejeicao: NF-e nao consta na base de dados");
                   answer["state"] = review.closeUnknownToAuthority(
                       c.require("actor"), c.require("id"), c.get("reason"), c.get("confirm") == "1",
                       [&](const Json& row) {
                         return velmora::FiscalReviewService::ConsultationAnswer{
                             cstat, key.empty() ? row.value("access_key", std::string()) : key, message};
                       });
                 } else if (action == "batch") {
                   batchAction(c, answer);
                 } else if (action == "inutilizar" || action == "inutilizacoes") {
                   inutilizacaoAction(c, action, answer);
                 } else if (isEmissionAction(action)) {
                   emissionAction(c, action, review, answer);
                 } else if (action == "status-test") {
                   // The SEFAZ status test: the engine's answer and the screen's line.
                   answer["answer"] = velmora::NfceSefazService(c.services()).status(c.require("actor"));
                   // The environment is read from the first fiscal_settings row. A missing row, or
                   // a row without ambiente, gives 2.
                   auto settings = store.database().queryOne("SELECT ambiente FROM fiscal_settings LIMIT 1");
                   answer["message"] = velmora::NfceSefazService::statusMessage(
                       answer["answer"], settings ? settings->value("ambiente", int64_t{2}) : 2);
                 } else {
                   // Any action not matched above is refused with an argument error, which main
                   // turns into an ok:false answer.
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 // events appear only when crash_at= armed a crash point for this run.
                 if (crashTest) answer["events"] = pdvctl::statementEvents();
                 return answer;
               });

}  // namespace
