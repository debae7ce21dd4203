// pdvctl commands of printing: the sale receipt and the roll report as PDF files, and
// printing through the print sink (a scripted printer page or a cancelled dialog).
//
//   printing action=receipt (sale=<id> | number=<n>) [paper=58|80] out=<file.pdf>
//   printing action=report title= headers=a;b;c rows=<JSON list of lists> [paper=80] out=<file.pdf>
//   printing action=print (sale=<id> | number=<n>) printer=<w>x<h> | printer=cancel [out=<file.pdf>]
//   printing action=danfe-nfce-pdf (sale=<id> | number=<n>) [printer=<w>x<h>|cancel] out=<file.pdf>
//   printing action=cash-report-pdf cash=<id> [printer=<w>x<h>|cancel] out=<file.pdf>
//   printing action=report-a4 title= headers=a;b;c rows=<JSON list of lists> out=<file.pdf>|out=cancel
//
// With printer=, the DANFE and the cash report go through the print sink (the job and
// the page asked for are in the answer) and out= gets the printed bytes.
// Paper defaults to the company's roll; printer sizes are in mm (margins 0).
#include <cstdlib>

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "contract/atomic_file.h"
#include "contract/decimal.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;
using velmora::LocalStore;
using velmora::pdf::PageFormat;

// sale= is used as given without a lookup; otherwise number= must be a whole number, and a missing
// sale row gives a non-string value and a state error.
std::string saleId(pdvctl::Context& c, LocalStore& store) {
  if (c.params.count("sale")) return c.params["sale"];
  const Json id = store.database().queryValue("SELECT id FROM sales WHERE number=?",
                                              {pdvctl::wholeParam(c, "number")});
  if (!id.is_string()) velmora::throwState("Venda não encontrada.");
  return id.get<std::string>();
}

// Without paper= the width comes from PdvPrintActions; with it, any whole number from 0 to 10000
// is accepted.
int paperParam(pdvctl::Context& c, LocalStore& store, velmora::PdvPrintPort& port) {
  if (!c.params.count("paper")) return velmora::PdvPrintActions(store, port)._paper();
  return static_cast<int>(pdvctl::wholeParam(c, "paper", std::nullopt, 0, 10000));
}

void save(const std::string& path, const std::string& bytes) {
  const std::string failure = velmora::contract::writeFileAtomically(path, bytes, 0644);
  if (!failure.empty()) velmora::throwState("Não foi possível salvar o PDF: " + failure);
}

// PageFormat's width and height are reported under _pt keys, in points.
Json pageJson(const PageFormat& f) { return Json{{"width_pt", f.width}, {"height_pt", f.height}}; }

// printer=cancel gives no page format, so the sink acts as a cancelled dialog; otherwise "80x200"
// gives 80 mm by 200 mm with zero margins.
std::optional<PageFormat> printerParam(pdvctl::Context& c) {
  const std::string value = c.require("printer");
  if (value == "cancel") return std::nullopt;
  const size_t x = value.find('x');
  const auto size = [&](const std::string& part) { return velmora::contract::parseDecimal(part).value_or(0); };
  const double w = x == std::string::npos ? 0 : size(value.substr(0, x));
  const double h = x == std::string::npos ? 0 : size(value.substr(x + 1));
  // A missing 'x', an unparsable part or a zero size is refused; "80x" parses "" to 0 and fails
  // here.
  if (!(w > 0) || !(h > 0)) velmora::throwArgument("Impressora inválida: use <largura>x<altura> em mm ou cancel.");
  return PageFormat{velmora::pdf::mm(w), velmora::pdf::mm(h), 0, 0, 0, 0};
}

// Splits on ';' keeping empty parts: "a;b" gives a and b, "a;" gives a and an empty text, and ""
// gives one empty text.
std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets the last part after a trailing ';' be pushed; start then passes the end and the
  // loop stops.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The answer of a print through the sink.
Json sinkAnswer(velmora::PdvPrintSink& sink, bool printed, pdvctl::Context& c) {
  Json answer = {{"ok", true}, {"printed", printed}};
  if (!sink.asked().empty()) {
    answer["job"] = sink.asked()[0].name;
    answer["requested"] = pageJson(sink.asked()[0].requested);
  }
  if (printed) {
    const std::string bytes = sink.printed()[0].bytes;
    answer["bytes"] = bytes.size();
    answer["page"] = pageJson(velmora::PdvQuoteThermalPdf::printFormat(bytes));
    if (c.params.count("out")) save(c.params["out"], bytes);
  }
  return answer;
}

// A cell that is not a string is kept as its JSON text: 12 becomes "12" and null becomes "null".
std::vector<std::vector<std::string>> rowsParam(pdvctl::Context& c) {
  Json rows = velmora::parsePeerJson(c.require("rows"));
  if (!rows.is_array()) velmora::throwArgument("rows deve ser uma lista JSON de listas de textos.");
  std::vector<std::vector<std::string>> table;
  for (const auto& row : rows) {
    if (!row.is_array()) velmora::throwArgument("rows deve ser uma lista JSON de listas de textos.");
    auto& cells = table.emplace_back();
    for (const auto& cell : row) cells.push_back(cell.is_string() ? cell.get<std::string>() : cell.dump());
  }
  return table;
}

// The DANFE, the cash report and the A4 report; nothing when `action` is another.
std::optional<Json> documentAction(pdvctl::Context& c, LocalStore& store, const std::string& action) {
  // Both documents share a path: with printer= they go through a sink with that page, and without
  // it they are built directly as PDF bytes into out=.
  if (action == "danfe-nfce-pdf" || action == "cash-report-pdf") {
    const bool danfe = action == "danfe-nfce-pdf";
    const std::string id = danfe ? saleId(c, store) : c.require("cash");
    if (c.params.count("printer")) {
      velmora::PdvPrintSink sink(printerParam(c));
      velmora::PdvPrintActions actions(store, sink);
      // Printing through the sink writes no file unless out= is given and a page was printed.
      return sinkAnswer(sink, danfe ? actions.nfce(id) : actions.closedCash(id), c);
    }
    // A sink without a page only lets PdvPrintActions be built; the PDF is made without printing.
    velmora::PdvPrintSink sink(std::nullopt);
    velmora::PdvPrintActions actions(store, sink);
    const std::string out = c.require("out");
    const std::string bytes = danfe ? actions.nfcePdf(id) : actions.closedCashPdf(actions.closedCashData(id), {});
    save(out, bytes);
    return Json{{"ok", true}, {"file", out}, {"page", pageJson(velmora::PdvQuoteThermalPdf::printFormat(bytes))}};
  }
  if (action == "report-a4") {
    const std::string out = c.require("out");
    // Filled by the save-dialog callback, so the answer shows the name, type and extension the
    // service proposed.
    Json asked;
    const auto path = velmora::PdvPdfService(store).saveReport(
        splitList(c.require("headers")), rowsParam(c), c.require("title"),
        [&](const velmora::SaveFileRequest& r) -> std::optional<std::filesystem::path> {
          asked = Json{{"suggested_name", r.suggestedName}, {"type", r.typeLabel}, {"extension", r.extension}};
          // out=cancel answers the dialog as cancelled, so path is empty and "file" is null.
          if (out == "cancel") return std::nullopt;
          return std::filesystem::path(out);
        });
    return Json{{"ok", true}, {"dialog", asked}, {"file", path ? Json(path->string()) : Json()}};
  }
  return std::nullopt;
}

}  // namespace

PDVCTL_COMMAND(
    "printing",
    "action=receipt sale=|number= [paper=] out= | action=report title= headers=a;b rows=<JSON> [paper=] out= "
    "| action=print sale=|number= printer=<w>x<h>|cancel [out=] | action=danfe-nfce-pdf sale=|number= "
    "[printer=<w>x<h>|cancel] out= | action=cash-report-pdf cash= [printer=<w>x<h>|cancel] out= | "
    "action=report-a4 title= headers=a;b rows=<JSON> out=<file>|cancel",
    [](pdvctl::Context& c) {
      auto& store = c.services().store();
      const std::string action = c.require("action");
      // The document actions are tried first; when documentAction returns nothing, the receipt,
      // report and print actions below are tried.
      if (auto answer = documentAction(c, store, action)) return *answer;
      if (action == "receipt") {
        velmora::PdvPrintSink sink(std::nullopt);
        const std::string out = c.require("out");
        const std::string bytes =
            velmora::PdvThermalService(store, sink).buildReceipt(saleId(c, store), paperParam(c, store, sink));
        save(out, bytes);
        return Json{{"ok", true}, {"file", out}, {"page", pageJson(velmora::PdvQuoteThermalPdf::printFormat(bytes))}};
      }
      if (action == "report") {
        velmora::PdvPrintSink sink(std::nullopt);
        const std::string out = c.require("out");
        Json rows = velmora::parsePeerJson(c.require("rows"));
        if (!rows.is_array()) velmora::throwArgument("rows deve ser uma lista JSON de listas de textos.");
        std::vector<std::vector<std::string>> table;
        for (const auto& row : rows) {
          if (!row.is_array()) velmora::throwArgument("rows deve ser uma lista JSON de listas de textos.");
          auto& cells = table.emplace_back();
          for (const auto& cell : row) cells.push_back(cell.is_string() ? cell.get<std::string>() : cell.dump());
        }
        const std::string bytes =
            velmora::PdvThermalService(store, sink)
                .buildReport(splitList(c.require("headers")), c.params.count("paper") ? paperParam(c, store, sink) : 80,
                             table, c.require("title"));
        save(out, bytes);
        // The report answers with its page count; the receipt answers with its page format.
        return Json{{"ok", true}, {"file", out}, {"pages", velmora::PdvQuoteThermalPdf::pageCount(bytes)}};
      }
      if (action == "print") {
        // printer= is required here, and printer=cancel still reaches receipt() with no page, so
        // printed can be false.
        velmora::PdvPrintSink sink(printerParam(c));
        const bool printed = velmora::PdvPrintActions(store, sink).receipt(saleId(c, store));
        Json answer = {{"ok", true}, {"printed", printed}};
        if (!sink.asked().empty()) {
          answer["job"] = sink.asked()[0].name;
          answer["requested"] = pageJson(sink.asked()[0].requested);
        }
        if (printed) {
          const std::string bytes = sink.printed()[0].bytes;
          answer["bytes"] = bytes.size();
          answer["page"] = pageJson(velmora::PdvQuoteThermalPdf::printFormat(bytes));
          if (c.params.count("out")) save(c.params["out"], bytes);
        }
        return answer;
      }
      // The argument error carries the unknown action's name.
      velmora::throwArgument("Ação desconhecida: " + action);
    });
