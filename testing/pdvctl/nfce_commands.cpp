// pdvctl commands of the NFC-e request review: the queue and its audit, the local
// check, the company defaults, item correction, archive, hide and show, restore, the
// fiscal payment choice, the same-day conversion and the closing after cStat 217.
//
//   nfce action=queue|audit|preflight|validate|apply-defaults|correct-item|archive|hide|show|restore|
//               payment-choice|convert|retry|status-test ...
//
// `retry` takes the consultation's answer from its arguments (answer_cstat=,
// answer_key= defaulting to the request's key, answer_message=): pdvctl has no engine
// run of its own. `crash_at=K` on any action: see pdvctl/crash_points.h.
#include "app/common/app_error.h"
#include "app/nfce/fiscal_conversion_service.h"
#include "app/nfce/fiscal_payment_override.h"
#include "app/nfce/fiscal_review_service.h"
#include "app/nfce/nfce_preflight.h"
#include "app/nfce/nfce_sefaz_service.h"
#include "app/shell/app_services.h"
#include "app/store/local_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::Json;

// "a,b,c" -> [a, b, c]; the empty text gives none.
std::vector<std::string> listParam(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Json reportJson(const velmora::NfcePreflightReport& report) {
  return Json{{"sale_number", report.saleNumber}, {"blockers", report.blockers}, {"warnings", report.warnings}};
}

PDVCTL_COMMAND("nfce",
               "action=queue actor= | action=audit|items|preflight|validate|apply-defaults actor= sale= | "
               "action=correct-item actor= item= description= ncm= cfop= [cest= gtin= origin= csosn= pis= cofins= "
               "unit=] | action=archive|hide actor= ids=a,b reason= | action=show|restore actor= id= | "
               "action=payment-choice actor= choice= sales=a,b | action=payment-choice sale= | action=convert "
               "actor= sale= | action=retry actor= id= reason= confirm=1 answer_cstat= [answer_key= "
               "answer_message=] [crash_at=K] | action=status-test actor=",
               [](pdvctl::Context& c) {
                 auto& store = c.services().store();
                 const std::string action = c.require("action");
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
                   auto optional = [&](const char* name) -> std::optional<std::string> {
                     if (!c.params.count(name)) return std::nullopt;
                     return c.params.at(name);
                   };
                   fix.origin = optional("origin");
                   fix.csosn = optional("csosn");
                   fix.pis = optional("pis");
                   fix.cofins = optional("cofins");
                   fix.unit = optional("unit");
                   review.correctDraftItem(fix);
                 } else if (action == "archive") {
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
                   if (c.params.count("choice")) {
                     payments.setForSales(c.require("actor"), c.get("choice"), listParam(c.get("sales")));
                   } else {
                     auto choice = payments.getChoice(c.require("sale"));
                     answer["choice"] = choice ? Json(*choice) : Json();
                   }
                 } else if (action == "convert") {
                   velmora::SorvaneFiscalConversionService(store).requestToday(c.require("actor"), c.require("sale"));
                 } else if (action == "retry") {
                   const std::string cstat = c.get("answer_cstat");
                   const std::string key = c.get("answer_key");
                   const std::string message = c.get("answer_message", "Rejeicao: NF-e nao consta na base de dados");
                   answer["state"] = review.closeUnknownToAuthority(
                       c.require("actor"), c.require("id"), c.get("reason"), c.get("confirm") == "1",
                       [&](const Json& row) {
                         return velmora::FiscalReviewService::ConsultationAnswer{
                             cstat, key.empty() ? row.value("access_key", std::string()) : key, message};
                       });
                 } else if (action == "status-test") {
                   // The SEFAZ status test: the engine's answer and the screen's line.
                   answer["answer"] = velmora::NfceSefazService(c.services()).status(c.require("actor"));
                   auto settings = store.database().queryOne("SELECT ambiente FROM fiscal_settings LIMIT 1");
                   answer["message"] = velmora::NfceSefazService::statusMessage(
                       answer["answer"], settings ? settings->value("ambiente", int64_t{2}) : 2);
                 } else {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 if (crashTest) answer["events"] = pdvctl::statementEvents();
                 return answer;
               });

}  // namespace
