// pdvctl commands of sales, cash sessions and sellers: cash open/close/current/correct,
// supply and withdrawal, the open session's sales, selling, sellers with their switch and
// commission report, and a loop of all of these for crash tests.
//
// Amounts are typed like at the till: cash amounts with the lenient reader of the cash
// page, sale amounts (freight, discount, split parts, typed prices) with the strict one.
// Counted amounts of a closing or correction are a JSON object of method key to cents.
#include <sqlite3.h>

#include <csignal>
#include <cmath>
#include <iostream>

#include "app/common/app_error.h"
#include "app/common/money_text.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/erp/erp_background_sync_production.h"
#include "app/registers/pdv_sellers.h"
#include "app/sale/pdv_cash_actions.h"
#include "app/sale/pdv_sale_finish.h"
#include "app/sale/pdv_sale_service.h"
#include "app/sale/pdv_split_payment.h"
#include "app/sale/pdv_suspended_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/platform/app_services.h"
#include "app/store/cash_store.h"
#include "app/registers/seller_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::CashStore;
using velmora::Json;
using velmora::LocalStore;
using velmora::PdvSaleService;
using velmora::PdvSplitPaymentPlan;
using velmora::SellerStore;

// Shorthand for the store behind every command in this file.
LocalStore& store(pdvctl::Context& c) { return c.services().store(); }

// "a:1;b:2,50" -> [(a, 1), (b, 2,50)]; each part split at its last colon.
std::vector<std::pair<std::string, std::string>> pairs(const std::string& list) {
  // Parts are split at ';' and each at its last colon, so "x:y:3" gives ("x:y", "3"). Values stay
  // text for the caller to parse. A part without a colon, including the empty part of ";;", is
  // refused. A single trailing ';' adds no part, because the loop stops at the end.
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(';', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string part = list.substr(start, comma - start);
    const size_t colon = part.rfind(':');
    if (colon == std::string::npos) velmora::throwArgument("Par sem dois-pontos: " + part);
    out.emplace_back(part.substr(0, colon), part.substr(colon + 1));
    start = comma + 1;
  }
  return out;
}

// A JSON parameter (counted amounts).
Json jsonParam(pdvctl::Context& c, const std::string& name) {
  // Unlike the quote commands' reader, this one takes inline text only, with no @file and no size
  // bound, and refuses with an argument error.
  Json value = velmora::parsePeerJson(c.require(name));
  if (value.is_discarded()) velmora::throwArgument("JSON inválido em " + name);
  return value;
}

// Absent gives nullopt and `client=` gives an empty string, so callers can tell the two apart.
std::optional<std::string> optionalParam(pdvctl::Context& c, const std::string& name) {
  if (!c.params.count(name)) return std::nullopt;
  return c.params[name];
}

// The methods enabled for selling, as the sale screen reads them.
std::vector<std::string> enabledMethods(LocalStore& s) {
  // Without the company_payment_methods preference, the four default methods are enabled. With it,
  // the stored text is split by PdvPaymentMethods::splitList.
  Json preferences = s.companyPreferences();
  if (!preferences.contains("company_payment_methods")) return {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  return velmora::PdvPaymentMethods::splitList(preferences["company_payment_methods"].get<std::string>());
}

// The cart's total as the sale screen shows it: registered or typed unit price times
// quantity, rounded per line, plus freight, minus discount.
int64_t cartTotal(LocalStore& s, const std::vector<PdvSaleService::SaleLine>& lines,
                  const std::map<std::string, int64_t>& typedPrices, int64_t freight, int64_t discount) {
  // Example: freight 500, discount 200 and one line priced 1000 at quantity 2.5 give 300 + 2500 =
  // 2800. A product with no numeric price counts 0 unless a typed price covers it. llround rounds
  // halves away from zero per line, e.g. 333 × 0.5 = 166.5 becomes 167.
  int64_t total = freight - discount;
  for (const auto& line : lines) {
    Json price = s.database().queryValue("SELECT price_cents FROM products WHERE id=?", {line.productId});
    int64_t unit = price.is_number() ? price.get<int64_t>() : 0;
    if (auto it = typedPrices.find(line.productId); it != typedPrices.end()) unit = it->second;
    total += std::llround(static_cast<double>(unit) * line.quantity);
  }
  return total;
}

PDVCTL_COMMAND("cash",
               "the open session; action=open actor= amount= | action=supply|withdraw actor= amount= reason= | "
               "action=close actor= counts={json cents} [cash=amount] | action=correct actor= cash= counts={json} "
               "reason= | action=sales",
               [](pdvctl::Context& c) {
                 // Every action except sales falls through to report the current session. An
                 // absent action or "current" only reports it.
                 const velmora::PdvCashActions cash(store(c));
                 const std::string action = c.get("action");
                 Json answer = Json{{"ok", true}};
                 if (action == "open") {
                   cash.open(c.require("actor"), velmora::parseMoney(c.require("amount")));
                 } else if (action == "supply" || action == "withdraw") {
                   const auto kind =
                       action == "supply" ? velmora::PdvCashMovement::Supply : velmora::PdvCashMovement::Withdrawal;
                   const std::string actor = c.require("actor");
                   const int64_t amount = velmora::parseMoney(c.require("amount"));
                   // A movement appears in the answer only when registerMovement returns one.
                   if (auto movement = cash.registerMovement(actor, kind, amount, c.get("reason")))
                     answer["movement"] = *movement;
                 } else if (action == "close") {
                   const Json counts = jsonParam(c, "counts");
                   // cash= defaults to "0" before the lenient money reader sees it.
                   const int64_t cashCents = velmora::parseMoney(c.get("cash", "0"));
                   cash.close(c.require("actor"), counts, cashCents);
                 } else if (action == "correct") {
                   // cash= is passed on as text, leaving its reading to correct.
                   cash.correct(c.require("actor"), c.require("cash"), jsonParam(c, "counts"), c.get("reason"));
                 } else if (action == "sales") {
                   answer["sales"] = cash.sales();
                   return answer;
                 } else if (!action.empty() && action != "current") {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 auto current = cash.current();
                 // With no open session, "cash" is null rather than missing.
                 answer["cash"] = current ? *current : Json(nullptr);
                 return answer;
               });

PDVCTL_COMMAND("sell",
               "actor= items=<product>:<qty>;... [method=<key> | split=<key>:<amount>;...] [seller=] [client=] "
               "[freight=] [discount=] [fiscal=1] [quote=] [held=] [prices=<product>:<amount>;...] [crash_at=K] "
               "[ca=PEM flags-folder=DIR]",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 // The crash point is armed before any of the sale's statements run, so crash_at
                 // counts all of them.
                 const bool crashTest = pdvctl::armCrashAt(c, s.database());
                 std::vector<PdvSaleService::SaleLine> lines;
                 // Quantities use the strict decimal reader, so "p1:2,5" is 2.5 and "p1:nan" is
                 // refused. Without items= the cart is empty.
                 if (!c.get("items").empty())
                   for (auto& [product, quantity] : pairs(c.get("items")))
                     lines.push_back({product, pdvctl::decimalNumber(quantity, "items")});
                 PdvSaleService::SaleOptions options;
                 options.freightCents = PdvSplitPaymentPlan::parseMoney(c.get("freight"));
                 options.quoteId = optionalParam(c, "quote");
                 options.suspendedSaleId = optionalParam(c, "held");
                 if (!c.get("prices").empty())
                   for (auto& [product, amount] : pairs(c.get("prices")))
                     options.zeroPriceOverrides[product] = PdvSplitPaymentPlan::parseMoney(amount);
                 const int64_t discount = PdvSplitPaymentPlan::parseMoney(c.get("discount"));
                 // The split is planned against the total the screen would show, using the same
                 // lines, typed prices, freight and discount that the sale receives, and only with
                 // the methods enabled in the company preferences.
                 if (!c.get("split").empty()) {
                   PdvSplitPaymentPlan::Entries tendered;
                   for (auto& [method, amount] : pairs(c.get("split")))
                     tendered.emplace_back(method, PdvSplitPaymentPlan::parseMoney(amount));
                   const int64_t total =
                       cartTotal(s, lines, options.zeroPriceOverrides, options.freightCents, discount);
                   options.splitPayment =
                       PdvSplitPaymentPlan::fromTendered(enabledMethods(s), total, tendered).forSale();
                 }
                 // The sale screen's finish: the sale, the ERP collection (here waited for:
                 // the process ends with the command) and a cash sale's drawer.
                 auto& services = c.services();
                 // A test CA given by ca= must be trusted before finish, so that the ERP
                 // collection reaches a test server.
                 if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
                 // The hook captures services by reference, which stays valid because finish runs
                 // within this command.
                 services.startErpCollection = [&services] { services.erpJob().afterSale(); };
                 velmora::PdvSaleFinish::Sale sale;
                 sale.clientId = optionalParam(c, "client");
                 sale.discountCents = discount;
                 sale.items = lines;
                 // Only exactly "1" requests an NFC-e; "true" or "01" do not.
                 sale.requestsNfce = c.get("fiscal") == "1";
                 sale.operatorId = c.require("actor");
                 sale.paymentMethod = c.get("method", "dinheiro");
                 sale.sellerId = optionalParam(c, "seller");
                 sale.options = options;
                 const auto finished = velmora::PdvSaleFinish(services).finish(sale);
                 Json answer{{"ok", true}, {"number", finished.number}};
                 if (finished.drawerWarning) answer["warning"] = *finished.drawerWarning;
                 if (crashTest) answer["events"] = pdvctl::statementEvents();
                 return answer;
               });

PDVCTL_COMMAND("sale",
               "held sales: action=hold actor= items=<product>:<qty>;... [method=] [client=] [client_name=] "
               "[seller=] [discount=] [freight=] [receipt=0|1] [held=<id>] [prices=<product>:<amount>;...] | "
               "action=held | action=held-read id=",
               [](pdvctl::Context& c) {
                 // hold reads items and prices like sell does. receipt defaults to "1", so only an
                 // explicit value other than "1" turns it off.
                 velmora::PdvSuspendedSaleService held(store(c));
                 const std::string action = c.require("action");
                 if (action == "hold") {
                   std::vector<std::pair<std::string, double>> cart;
                   if (!c.get("items").empty())
                     for (auto& [product, quantity] : pairs(c.get("items")))
                       cart.emplace_back(product, pdvctl::decimalNumber(quantity, "items"));
                   std::map<std::string, int64_t> prices;
                   if (!c.get("prices").empty())
                     for (auto& [product, amount] : pairs(c.get("prices")))
                       prices[product] = PdvSplitPaymentPlan::parseMoney(amount);
                   // held= names an existing held sale; when absent, nullopt is passed.
                   const std::string id =
                       held.hold(cart, optionalParam(c, "client"), c.get("client_name"),
                                 PdvSplitPaymentPlan::parseMoney(c.get("discount")), optionalParam(c, "held"),
                                 PdvSplitPaymentPlan::parseMoney(c.get("freight")), c.get("receipt", "1") == "1",
                                 c.require("actor"), c.get("method", "dinheiro"), optionalParam(c, "seller"), prices);
                   return Json{{"ok", true}, {"id", id}};
                 }
                 if (action == "held") return Json{{"ok", true}, {"held", held.waiting()}};
                 if (action == "held-read") return Json{{"ok", true}, {"sale", held.read(c.require("id"))}};
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

// The commission of `sellers action=save` comes in basis points (bps=150) or as the
// sellers page reads it, in per cent (rate=1,5 or rate=1.5); both at once are refused.
PDVCTL_COMMAND("sellers",
               "lists sellers [active=1]; action=save actor= name= bps=|rate= [erp=] [active=0|1] [id=] | "
               "action=require actor= required=true|false | action=report actor= | action=csv actor=",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 velmora::PdvSellers sellers(s);
                 const std::string action = c.get("action");
                 if (action == "save") {
                   // active defaults to "1", and any other value, "true" included, saves the
                   // seller as inactive.
                   const bool active = c.get("active", "1") == "1";
                   // rate= text is trimmed and passed to save unparsed. Without rate=, bps= is
                   // required and read strictly, so "bps=150x" and "bps=1e308" are refused.
                   if (c.params.count("rate")) {
                     if (c.params.count("bps"))
                       velmora::throwArgument("Informe a comissão em bps= ou em rate=, não nos dois.");
                     sellers.save(c.require("actor"), optionalParam(c, "id"),
                                  {c.require("name"), velmora::text::trim(c.get("rate")), c.get("erp"), active});
                   } else {
                     sellers.saveBps(c.require("actor"), optionalParam(c, "id"), c.require("name"),
                                     pdvctl::wholeParam(c, "bps"), c.get("erp"), active);
                   }
                 } else if (action == "csv") {
                   return Json{{"ok", true}, {"csv", sellers.reportCsv(c.require("actor"))}};
                 } else if (action == "require") {
                   // Only the exact text "true" enables it; anything else disables it.
                   SellerStore(s).setSellerEnabled(c.require("actor"), c.require("required") == "true");
                 } else if (action == "report") {
                   return Json{{"ok", true}, {"report", SellerStore(s).sellerCommissionReport(c.require("actor"))}};
                 } else if (!action.empty()) {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 // save, require and a plain listing all end with the flag and the seller list.
                 // The active filter applies only to a plain listing with active=1.
                 return Json{{"ok", true},
                             {"required", SellerStore(s).sellerEnabled()},
                             {"sellers", SellerStore(s).sellers(action.empty() && c.get("active") == "1")}};
               });

// ---- crash tests -------------------------------------------------------------------

// Ends the process with SIGKILL when SQLite starts the statement numbered `crashAt`
// (counted from the first statement after the store opened).
int64_t statementsLeft = 0;
// The trace callback runs as each statement starts. crash_at=3 sends SIGKILL at the third
// statement after arming. Returning 0 is what sqlite3_trace_v2 expects from the callback.
int killAtStatement(unsigned, void*, void*, void*) {
  if (--statementsLeft == 0) std::raise(SIGKILL);
  return 0;
}

// std::endl flushes, so a line printed after a commit reaches the reader even when SIGKILL follows
// at the next statement.
void say(const Json& line) { std::cout << line.dump() << std::endl; }

PDVCTL_COMMAND("sale-loop",
               "crash tests: actor= admin= products=a,b,... rounds=N [crash_at=K]: sales, supplies, withdrawals, "
               "closings and corrections, one line printed after each commit",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 const std::string actor = c.require("actor"), admin = c.require("admin");
                 std::vector<std::string> products;
                 // The list is split at commas, and `<=` makes the text's end a part boundary too:
                 // "a,b" gives a and b, and an empty list gives one empty name.
                 for (size_t start = 0; start <= c.require("products").size();) {
                   size_t comma = c.require("products").find(',', start);
                   if (comma == std::string::npos) comma = c.require("products").size();
                   products.push_back(c.require("products").substr(start, comma - start));
                   start = comma + 1;
                 }
                 // rounds is required and must lie in 0..1000000; 0 runs no round.
                 const int rounds = static_cast<int>(pdvctl::wholeParam(c, "rounds", std::nullopt, 0, 1000000));
                 auto& db = s.database();
                 // This hook is set directly on the raw SQLite handle and does not use armCrashAt,
                 // so no statement events are reported.
                 if (!c.get("crash_at").empty()) {
                   statementsLeft = pdvctl::wholeParam(c, "crash_at");
                   sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT, killAtStatement, nullptr);
                 }
                 // The opening float of each session, in cents.
                 const int64_t start = 10000;
                 for (int round = 0; round < rounds; ++round) {
                   auto cash = CashStore(s).currentCash();
                   // A session opened on an earlier civil day is closed with zero counts before
                   // the round sells, and a new one is opened below.
                   if (cash &&
                       !PdvSaleService::sameCivilDayCash((*cash)["opened_at"].get<std::string>(), s.clock().now())) {
                     CashStore(s).closeCash(actor, 0, Json{{"dinheiro", 0}});
                     say({{"op", "close"}, {"cash", (*cash)["id"]}});
                     cash.reset();
                   }
                   if (!cash) {
                     CashStore(s).openCash(actor, start);
                     cash = CashStore(s).currentCash();
                     say({{"op", "open"}, {"cash", (*cash)["id"]}});
                   }
                   const std::string cashId = (*cash)["id"];

                   // The first line's quantity cycles through 1, 2 and 3, and odd rounds add the
                   // next product at 0.5. With products a,b, round 1 sells b × 2 and a × 0.5.
                   std::vector<PdvSaleService::SaleLine> lines = {{products[round % products.size()], 1.0 + round % 3}};
                   if (round % 2 == 1) lines.push_back({products[(round + 1) % products.size()], 0.5});
                   PdvSaleService::SaleOptions options;
                   // One round in four splits the payment: with a total of 2500, pix gets 1250 and
                   // dinheiro 1350, tendering 100 over the total.
                   if (round % 4 == 1) {
                     const int64_t total = cartTotal(s, lines, {}, 0, 0);
                     options.splitPayment =
                         PdvSplitPaymentPlan::fromTendered({"dinheiro", "pix"}, total,
                                                           {{"pix", total / 2}, {"dinheiro", total - total / 2 + 100}})
                             .forSale();
                   }
                   // Every third round, starting at round 0, is fiscal. Rounds where round % 5 ==
                   // 2 pay by pix, also when a split plan is set, e.g. round 17.
                   const int64_t number =
                       PdvSaleService(s).finalize(std::nullopt, 0, lines, round % 3 == 0, actor,
                                                  round % 5 == 2 ? "pix" : "dinheiro", std::nullopt, options);
                   say({{"op", "sale"}, {"number", number}});

                   // A supply of 500 on rounds 1, 4, 7… and a withdrawal of 300 on rounds 2, 6,
                   // 10…. Each callback prints its line with the movement's id.
                   if (round % 3 == 1)
                     CashStore(s).registerCashMovement(
                         500, "suprimento",
                         [](const Json& m) {
                           say({{"op", "supply"}, {"movement", m["id"]}});
                         },
                         actor, "Reforço de troco");
                   if (round % 4 == 2)
                     CashStore(s).registerCashMovement(
                         300, "sangria",
                         [](const Json& m) {
                           say({{"op", "withdrawal"}, {"movement", m["id"]}});
                         },
                         actor, "Retirada parcial");
                   // On rounds 4, 9, 14… the session is closed with counts of start + round cash
                   // and round pix, then corrected by the admin with 100 more cash. The next round
                   // finds no open session and opens one.
                   if (round % 5 == 4) {
                     const Json counts = Json{{"dinheiro", start + round}, {"pix", round}};
                     CashStore(s).closeCash(actor, 0, counts);
                     say({{"op", "close"}, {"cash", cashId}});
                     const Json recount = Json{{"dinheiro", start + round + 100}, {"pix", round}};
                     CashStore(s).correctClosedCash(admin, cashId, recount, "Recontagem do caixa");
                     say({{"op", "correct"}, {"cash", cashId}, {"counts", recount}});
                   }
                 }
                 // Reached only when no crash point fired; the count echoes the rounds requested.
                 return Json{{"ok", true}, {"rounds", rounds}};
               });

}  // namespace
