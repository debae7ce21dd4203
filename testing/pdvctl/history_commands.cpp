// pdvctl's `history` command: the coupon history's services, one `action=` each, looked up
// in one table (add an action by adding its row).
//
//   history action=import-preview actor= files=<JSON list of paths>
//   history action=import actor= files= [clients=0|1] [products=0|1]
//   history action=import-products actor= files=
//   history action=import-bulk actor= files= [clients=0|1] [products=0|1] [crash_at=]
//
// `files` keeps the operator's order (`files=["a.xml","copy-of-a.xml"]`). import-bulk
// writes each progress report on standard error, one JSON line each.
#include <iostream>
#include <map>

#include "app/common/app_error.h"
#include "app/history/receipt_import_service.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "contract/json_depth.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::Json;

constexpr size_t kMaxFilesText = 1 << 20;
constexpr size_t kMaxFiles = 10000;

// The `files` parameter: a JSON list of paths, in order.
std::vector<std::string> fileList(const pdvctl::Context& c) {
  const std::string& text = c.require("files");
  if (text.size() > kMaxFilesText || !velmora::contract::jsonDepthWithin(text, 2))
    velmora::throwInput("Lista de arquivos inválida.");
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array() || list.size() > kMaxFiles) velmora::throwInput("Lista de arquivos inválida.");
  std::vector<std::string> paths;
  for (const Json& path : list) {
    if (!path.is_string() || path.get<std::string>().empty()) velmora::throwInput("Lista de arquivos inválida.");
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

bool option(const pdvctl::Context& c, const std::string& name) {
  const std::string value = c.get(name, "0");
  if (value != "0" && value != "1") velmora::throwInput("Valor inválido em " + name + ": use 0 ou 1.");
  return value == "1";
}

Json resultJson(const velmora::ReceiptImportResult& r) {
  return {{"ok", true},
          {"clients_created", r.clientsCreated},
          {"clients_found", r.clientsFound},
          {"imported", r.documentsImported},
          {"duplicates", r.duplicates},
          {"products_created", r.productsCreated},
          {"products_updated", r.productsUpdated},
          {"items_linked", r.itemsLinked},
          {"items_without_match", r.itemsWithoutMatch},
          {"warnings", r.warnings}};
}

const velmora::ReceiptImportService kImport;

// The preview of the chosen files, after the operator's right to import.
velmora::ReceiptImportPreview preview(pdvctl::Context& c) {
  const std::vector<std::string> paths = fileList(c);
  c.services().store().requirePermission(c.require("actor"), "receipts.import");
  return kImport.prepareFiles(paths);
}

Json importPreview(pdvctl::Context& c) {
  const velmora::ReceiptImportPreview p = preview(c);
  Json drafts = Json::array();
  for (const auto& d : p.drafts)
    drafts.push_back({{"access_key", d.accessKey},
                      {"model", d.model},
                      {"number", d.number},
                      {"series", d.series},
                      {"issuer_document", d.issuerDocument},
                      {"issuer_name", d.issuerName},
                      {"issued_at", d.issuedAt},
                      {"total_cents", d.totalCents},
                      {"consumer_document", d.consumerDocument},
                      {"items", d.lines.size()}});
  return {{"ok", true},
          {"documents", p.drafts.size()},
          {"items", p.items()},
          {"unique_products", p.uniqueProducts()},
          {"drafts", drafts},
          {"warnings", p.warnings}};
}

Json importDocuments(pdvctl::Context& c) {
  const velmora::ReceiptImportPreview p = preview(c);
  Json answer = resultJson(kImport.importBatch(c.services().store(), option(c, "clients"), option(c, "products"),
                                               c.require("actor"), p));
  answer["preview_warnings"] = p.warnings;
  return answer;
}

Json importProducts(pdvctl::Context& c) {
  const velmora::ReceiptImportPreview p = preview(c);
  const velmora::ProductXmlSyncResult r = kImport.importProductsOnly(c.services().store(), c.require("actor"), p);
  return {{"ok", true},
          {"products_created", r.productsCreated},
          {"products_updated", r.productsUpdated},
          {"conflicts", r.conflicts},
          {"preview_warnings", p.warnings}};
}

Json importBulk(pdvctl::Context& c) {
  const std::vector<std::string> paths = fileList(c);
  velmora::LocalStore& store = c.services().store();
  const bool crashes = pdvctl::armCrashAt(c, store.database());
  auto progress = [](const velmora::ReceiptBulkProgress& p) {
    std::cerr << Json{{"processed", p.processed},
                      {"total", p.total},
                      {"imported", p.imported},
                      {"duplicates", p.duplicates},
                      {"ignored", p.ignored}}
                     .dump()
              << std::endl;
  };
  Json answer = resultJson(
      kImport.importBulkFiles(store, option(c, "clients"), option(c, "products"), paths, progress, c.require("actor")));
  if (crashes) answer["events"] = pdvctl::statementEvents();
  return answer;
}

const std::map<std::string, pdvctl::Handler>& historyActions() {
  static const std::map<std::string, pdvctl::Handler> table = {
      {"import-preview", importPreview},
      {"import", importDocuments},
      {"import-products", importProducts},
      {"import-bulk", importBulk},
  };
  return table;
}

}  // namespace

PDVCTL_COMMAND("history",
               "the coupon history: action=import-preview|import|import-products|import-bulk actor= "
               "files=<JSON list> [clients=0|1] [products=0|1]",
               [](pdvctl::Context& c) {
                 const std::string action = c.get("action");
                 const auto it = historyActions().find(action);
                 if (it == historyActions().end()) velmora::throwArgument("Ação desconhecida: " + action);
                 return it->second(c);
               });
