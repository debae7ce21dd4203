// pdvctl's `quote` command: the local quotes (save, get, list, cancel, convert into a sale,
// the quote's PDF) and the share PDF of a cached ERP quote record.
//
//   quote action=save actor= items=<JSON list of {"product_id", "quantity"}>|@file [id=]
//         [client=] [seller=] [carrier=] [discount=<cents>] [freight=<cents>]
//         [deferred=14|15 days=15,30] [notes=] [validity=<days, 7>]
//   quote action=get id= | action=list
//   quote action=cancel id= actor=
//   quote action=convert id= actor= [fiscal=0|1] [method=dinheiro] [remote_erp=1] [crash_at=K]
//   quote action=pdf id= out=<file.pdf> [printer=<w>x<h> in mm]
//   quote action=share record=<JSON object>|@file out=<file.pdf> [order_code=]
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/quotes/pdv_erp_quote_share_pdf.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/store/local_store.h"
#include "contract/atomic_file.h"
#include "contract/decimal.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;
using velmora::PdvQuoteService;

// The longest items= list or record=, as text or as a file.
constexpr size_t kMaxJsonBytes = 1024 * 1024;

// A JSON parameter given as text or as @file, bounded in size and nesting.
Json jsonParam(pdvctl::Context& c, const std::string& name) {
  // The text after a leading '@' is a path, read through boundedFile, which refuses anything but a
  // regular file and anything over kMaxJsonBytes; otherwise the text itself is the JSON.
  std::string text = c.require(name);
  if (!text.empty() && text[0] == '@') text = pdvctl::boundedFile(text.substr(1), kMaxJsonBytes, name);
  // Inline text is held to the same 1 MiB bound, so a literal items= larger than a file could be
  // is refused before parsing.
  if (text.size() > kMaxJsonBytes) velmora::throwInput("Parâmetro " + name + " grande demais.");
  Json value = velmora::parsePeerJson(text);
  // A parse failure comes back as a discarded value rather than an exception, and is turned here
  // into an input refusal naming the parameter.
  if (value.is_discarded()) velmora::throwInput("JSON inválido em " + name + ".");
  return value;
}

// Absent and empty differ here: `client=` yields an empty string, and only a missing key yields
// nullopt. Indexing after the count check adds no entry.
std::optional<std::string> optionalParam(pdvctl::Context& c, const std::string& name) {
  if (!c.params.count(name)) return std::nullopt;
  return c.params[name];
}

// items=[{"product_id": "p1", "quantity": 2}, ...]
std::vector<std::pair<std::string, double>> itemsParam(pdvctl::Context& c) {
  // Any element without a string product_id and a numeric quantity refuses the whole list with one
  // message. An empty array passes as an empty list. Repeated products stay separate pairs, and
  // quantities may be fractional, e.g. 0.5.
  const Json items = jsonParam(c, "items");
  const std::string refusal = "items deve ser uma lista JSON de {\"product_id\", \"quantity\"}.";
  if (!items.is_array()) velmora::throwInput(refusal);
  std::vector<std::pair<std::string, double>> out;
  for (const Json& item : items) {
    const Json& product = velmora::jsonField(item, "product_id");
    const Json& quantity = velmora::jsonField(item, "quantity");
    if (!product.is_string() || !quantity.is_number()) velmora::throwInput(refusal);
    out.emplace_back(product.get<std::string>(), quantity.get<double>());
  }
  return out;
}

// writeFileAtomically returns an empty string on success and failure text otherwise; that text is
// carried into a state refusal. The file is written with mode 0644.
void save(const std::string& path, const std::string& bytes) {
  const std::string failure = velmora::contract::writeFileAtomically(path, bytes, 0644);
  if (!failure.empty()) velmora::throwState("Não foi possível salvar o PDF: " + failure);
}

// printer=<w>x<h> in millimetres.
std::optional<velmora::pdf::PageFormat> printerParam(pdvctl::Context& c) {
  // Without printer= no page format is passed on. With it, the value splits at the first 'x':
  // "80x200" gives 80 by 200 mm.
  if (!c.params.count("printer")) return std::nullopt;
  const std::string value = c.params["printer"];
  const size_t x = value.find('x');
  const auto size = [](const std::string& part) { return velmora::contract::parseDecimal(part).value_or(0); };
  const double w = x == std::string::npos ? 0 : size(value.substr(0, x));
  const double h = x == std::string::npos ? 0 : size(value.substr(x + 1));
  // A value without 'x', a part parseDecimal rejects (read as 0), a negative size, NaN (fails w >
  // 0) and infinity are all refused, e.g. "80", "80x-5" and "80xabc".
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
    velmora::throwArgument("Impressora inválida: use <largura>x<altura> em mm.");
  // Only width and height come from the parameter; the four remaining fields are zero.
  return velmora::pdf::PageFormat{velmora::pdf::mm(w), velmora::pdf::mm(h), 0, 0, 0, 0};
}

// The file is written before the answer is built, so a failed write refuses the command. The page
// size is then read back from the written bytes by printFormat and reported in points.
Json pdfAnswer(const std::string& out, const std::string& bytes) {
  save(out, bytes);
  const auto page = velmora::PdvQuoteThermalPdf::printFormat(bytes);
  return Json{{"ok", true},
              {"file", out},
              {"bytes", bytes.size()},
              {"page", {{"width_pt", page.width}, {"height_pt", page.height}}}};
}

// client and seller keep absent apart from empty, while carrier, deferred, days and notes read
// through get, where the two are the same. discount and freight default to 0 cents and validity to
// 7 days.
Json saveQuote(pdvctl::Context& c, const PdvQuoteService& quotes) {
  velmora::PdvQuoteSaveInput input;
  input.operatorId = c.require("actor");
  input.quantities = itemsParam(c);
  input.quoteId = optionalParam(c, "id");
  input.clientId = optionalParam(c, "client");
  input.sellerId = optionalParam(c, "seller");
  input.carrierId = c.get("carrier");
  input.discountCents = pdvctl::wholeParam(c, "discount", 0);
  input.freightCents = pdvctl::wholeParam(c, "freight", 0);
  input.deferredPayment = c.get("deferred");
  input.installmentDays = c.get("days");
  input.notes = c.get("notes");
  input.validityDays = pdvctl::wholeParam(c, "validity", 7);
  return Json{{"ok", true}, {"quote", quotes.save(input)}};
}

Json convertQuote(pdvctl::Context& c, const PdvQuoteService& quotes) {
  const std::string id = c.require("id");
  const std::string actor = c.require("actor");
  // fiscal and remote_erp accept only 0 or 1, and any other whole number is refused as out of
  // limit. Empty or absent means 0.
  const bool fiscal = pdvctl::wholeParam(c, "fiscal", 0, 0, 1) == 1;
  const bool remote = pdvctl::wholeParam(c, "remote_erp", 0, 0, 1) == 1;
  const std::string method = c.get("method", "dinheiro");
  // The crash point is armed before convert, so the statements counted include all of the
  // conversion's. When it is armed, the recorded statement events are added to the answer.
  const bool crashTest = pdvctl::armCrashAt(c, c.services().store().database());
  Json answer{{"ok", true}, {"sale_number", quotes.convert(id, fiscal, actor, method, remote)}};
  if (crashTest) answer["events"] = pdvctl::statementEvents();
  return answer;
}

PDVCTL_COMMAND("quote",
               "action=save actor= items=<JSON list of {product_id, quantity}>|@file [id=] [client=] [seller=] "
               "[carrier=] [discount=<cents>] [freight=<cents>] [deferred=14|15 days=] [notes=] [validity=<days>] | "
               "action=get id= | action=list | action=cancel id= actor= | "
               "action=convert id= actor= [fiscal=0|1] [method=] [remote_erp=1] [crash_at=K] | "
               "action=pdf id= out= [printer=<w>x<h>] | action=share record=<JSON>|@file out= [order_code=] "
               "[printer=<w>x<h>]",
               [](pdvctl::Context& c) {
                 // action is required. One store backs the quote service here and the share
                 // generator below. An unknown action falls to the refusal on the last line.
                 const std::string action = c.require("action");
                 auto& store = c.services().store();
                 const PdvQuoteService quotes(store);
                 if (action == "save") return saveQuote(c, quotes);
                 if (action == "get") return Json{{"ok", true}, {"quote", quotes.get(c.require("id"))}};
                 if (action == "list") return Json{{"ok", true}, {"quotes", quotes.list()}};
                 if (action == "cancel") {
                   quotes.cancel(c.require("id"), c.require("actor"));
                   return Json{{"ok", true}};
                 }
                 if (action == "convert") return convertQuote(c, quotes);
                 if (action == "pdf") {
                   // out is read before the PDF is generated, so a missing out= is refused without
                   // doing any PDF work. Inside pdfAnswer's argument list its order against
                   // quotes.pdf would be unspecified.
                   const std::string out = c.require("out");
                   return pdfAnswer(out, quotes.pdf(c.require("id"), printerParam(c)));
                 }
                 if (action == "share") {
                   const std::string out = c.require("out");
                   // The ERP record goes through the same bounded JSON reader as items=.
                   // order_code keeps absent apart from empty.
                   const Json record = jsonParam(c, "record");
                   return pdfAnswer(out, velmora::PdvErpQuoteSharePdf(store).generate(
                                             record, optionalParam(c, "order_code"), printerParam(c)));
                 }
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

}  // namespace
