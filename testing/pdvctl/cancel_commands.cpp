// pdvctl commands of sale cancellations, item removal records, receipt queries and the
// shift report.
//
//   cancel action=access|sale|coupon|begin|pending|complete|still-authorized|totals ...
//   removals action=item|cart|report ...
//   receipts action=imported|items|xml|local ...
//   shifts action=list|report ...
//
// `crash_at=K` on a cancel action: see pdvctl/crash_points.h (crash tests).
#include <cstdint>

#include "app/common/app_error.h"
#include "app/history/pdv_shift_report.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/sale_cancellation_store.h"
#include "app/store/item_removal_store.h"
#include "app/history/receipt_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::ItemRemovalStore;
using velmora::Json;
using velmora::LocalStore;
using velmora::ReceiptStore;
using velmora::SaleCancellationStore;

// Every handler reaches the run's one store through the context's services, which are built on the
// first call to services().
LocalStore& store(pdvctl::Context& c) { return c.services().store(); }

// "a:1;b:2,5" -> [(a, 1), (b, 2.5)].
std::vector<std::pair<std::string, double>> cartParam(const std::string& list) {
  // Worked example: "a:1;b:2,5" splits at ';' into "a:1" and "b:2,5". Each part is then split at
  // its last ':' into a product and a quantity text, and the quantity text goes to decimalNumber
  // under the name "cart".
  std::vector<std::pair<std::string, double>> out;
  size_t start = 0;
  // An empty list gives an empty vector. A trailing ';' ends the loop without adding an empty
  // pair. A doubled ";;" yields an empty part, which has no colon and is refused.
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    // rfind is used, so a product text that itself holds ':' keeps every colon but the last one.
    const size_t colon = part.rfind(':');
    if (colon == std::string::npos) velmora::throwArgument("Par sem dois-pontos: " + part);
    out.emplace_back(part.substr(0, colon), pdvctl::decimalNumber(part.substr(colon + 1), "cart"));
    // When the last part runs to the end, start becomes size()+1 and the loop stops.
    start = end + 1;
  }
  return out;
}

// Reads a required parameter as a decimal, passing the parameter's own name on to decimalNumber.
double quantityParam(pdvctl::Context& c, const std::string& name) {
  return pdvctl::decimalNumber(c.require(name), name);
}

PDVCTL_COMMAND("cancel",
               "action=access actor= sale= | action=sale actor= sale= reason= | action=coupon actor= sale= reason= "
               "[keep=1] | action=begin actor= sale= reason= | action=pending|still-authorized actor= sale= key= "
               "cstat= message= xml= | action=complete actor= sale= key= cstat= protocol= xml= | action=totals cash= "
               "[crash_at=K]",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 // Unlike backup, cancel has no default action, so a missing action throws before
                 // anything runs.
                 const std::string action = c.require("action");
                 auto& db = s.database();
                 // The crash point is armed before the action runs, so only the statements of this
                 // action are counted, from zero. Without crash_at nothing is traced and crashTest
                 // is false.
                 const bool crashTest = pdvctl::armCrashAt(c, db);
                 // The actions that only write answer with ok alone. Only access and totals add
                 // fields to the answer.
                 Json answer = Json{{"ok", true}};
                 if (action == "access") {
                   answer["sale"] =
                       SaleCancellationStore(s).checkSaleCancellationAccess(c.require("actor"), c.require("sale"));
                 } else if (action == "sale") {
                   // reason is read with get, so a missing reason is passed on as an empty string.
                   // actor and sale are required.
                   SaleCancellationStore(s).cancelNonFiscalSale(c.require("actor"), c.get("reason"), c.require("sale"));
                 } else if (action == "coupon") {
                   // keep is true only for the exact text "1"; any other value, or none, is false.
                   SaleCancellationStore(s).cancelSaleWithCancelledCoupon(c.require("actor"), c.get("reason"),
                                                                          c.require("sale"), c.get("keep") == "1");
                 } else if (action == "begin") {
                   SaleCancellationStore(s).beginFiscalCancellation(c.require("actor"), c.get("reason"),
                                                                    c.require("sale"));
                 } else if (action == "pending") {
                   // key, cstat, message and xml are optional and are passed on as empty strings
                   // when absent. Only actor and sale are required.
                   SaleCancellationStore(s).recordPendingCancellationResponse(c.get("key"), c.get("cstat"),
                                                                              c.get("message"), c.require("actor"),
                                                                              c.require("sale"), c.get("xml"));
                 } else if (action == "complete") {
                   SaleCancellationStore(s).completeFiscalCancellation(c.get("key"), c.get("cstat"), c.require("actor"),
                                                                       c.get("protocol"), c.require("sale"),
                                                                       c.get("xml"));
                 } else if (action == "still-authorized") {
                   SaleCancellationStore(s).resolveCancellationStillAuthorized(c.get("key"), c.get("cstat"),
                                                                               c.get("message"), c.require("actor"),
                                                                               c.require("sale"), c.get("xml"));
                 } else if (action == "totals") {
                   // The totals cover the cash given by the required cash parameter. The payments
                   // are wrapped in Json so they nest in the answer.
                   const auto totals = SaleCancellationStore(s).postCloseCancellationTotals(c.require("cash"));
                   answer["count"] = totals.count;
                   answer["payments"] = Json(totals.payments);
                   answer["totalCents"] = totals.totalCents;
                 } else {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 // events is added only when a crash point was armed and not reached. If it was
                 // reached, SIGKILL ended the process before this line and nothing is printed.
                 if (crashTest) answer["events"] = pdvctl::statementEvents();
                 return answer;
               });

PDVCTL_COMMAND("removals",
               "action=item actor= product= reason= before= after= | action=cart actor= cart=<product>:<qty>;... "
               "reason= | action=report actor=",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 const std::string action = c.require("action");
                 if (action == "item") {
                   // The call takes the after quantity before the before quantity, so both are
                   // read in that order. Each is required and parsed as a decimal.
                   ItemRemovalStore(s).recordItemRemoval(c.require("actor"), c.require("product"), c.get("reason"),
                                                         quantityParam(c, "after"), quantityParam(c, "before"));
                 } else if (action == "cart") {
                   // cart is read with get, so a missing cart becomes an empty list of pairs
                   // rather than a refusal.
                   ItemRemovalStore(s).recordCartDiscard(c.require("actor"), cartParam(c.get("cart")), c.get("reason"));
                 } else if (action == "report") {
                   // report is the only removals action that answers with data, and it returns
                   // early.
                   return Json{{"ok", true}, {"rows", ItemRemovalStore(s).itemRemovalReport(c.require("actor"))}};
                 } else {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 // item and cart answer ok alone after they record.
                 return Json{{"ok", true}};
               });

PDVCTL_COMMAND("receipts",
               "action=imported actor= [search=] [page=N] | action=items actor= id= | action=xml actor= id= | "
               "action=local actor=",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 const std::string action = c.require("action");
                 // actor is required by every receipts action and is read before the action is
                 // matched, so a missing actor is refused even for an unknown action.
                 const std::string actor = c.require("actor");
                 if (action == "imported") {
                   // A page beyond the last is empty; its offset stays within 64 bits.
                   const int64_t page = pdvctl::wholeParam(c, "page", 0, 0, INT64_MAX / 2500);
                   return Json{{"ok", true},
                               {"receipts", ReceiptStore(s).importedReceipts(page * 2500, actor, c.get("search"))}};
                 }
                 if (action == "items")
                   return Json{{"ok", true}, {"items", ReceiptStore(s).importedReceiptItems(c.require("id"), actor)}};
                 if (action == "xml")
                   return Json{{"ok", true}, {"xml", ReceiptStore(s).originalReceiptXml(c.require("id"), actor)}};
                 if (action == "local")
                   return Json{{"ok", true}, {"receipts", ReceiptStore(s).localFiscalReceipts(actor)}};
                 // Reached only when no action matched; it throws, so the handler returns nothing
                 // after it.
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

PDVCTL_COMMAND("shifts", "action=list from=YYYY-MM-DD to=YYYY-MM-DD | action=report from= to= [shift=]",
               [](pdvctl::Context& c) {
                 velmora::PdvShiftReportService service(store(c));
                 // The shift list is built before the action is checked, so from and to are
                 // required and parsed even for an unknown action.
                 const auto shifts = service.shifts(pdvctl::dayParam(c, "from"), pdvctl::dayParam(c, "to"));
                 const std::string action = c.require("action");
                 if (action == "list") return Json{{"ok", true}, {"shifts", shifts}};
                 if (action != "report") velmora::throwArgument("Ação desconhecida: " + action);
                 std::optional<std::string> shift;
                 // shift is set only when the parameter is given, so an empty shift= stays
                 // distinct from no shift at all.
                 if (c.params.count("shift")) shift = c.params["shift"];
                 // The report is built from the list fetched above, within the same from and to
                 // days.
                 const auto report = service.report(shifts, shift);
                 return Json{{"ok", true}, {"headers", report.headers}, {"rows", report.rows}};
               });

}  // namespace
