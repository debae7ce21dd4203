/*
 * Imports ERP products and clients into the local store inside one transaction, and implements the
 * catalogue routes of ErpCatalogRoutes. importCatalog checks the tenant and list sizes, creates
 * the link and run tables and the document index, then passes each record to CatalogImport.
 * CatalogImport matches a record to a local row through erp_catalog_links (per tenant and kind),
 * by SKU or by document, and counts it as added, updated, skipped or conflicting. A record that
 * fails validation only bumps conflicts, but a link clash in writeLink throws out of importCatalog
 * before the commit. synchronizeCatalog reads both complete previews, imports them, then fetches
 * missing photos after the commit.
 */
#include "app/erp/erp_catalog_sync_production.h"

#include <cmath>
#include <set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_product_photo_sync_production.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The client document as the import compares it: trimmed, without dots, dashes, slashes,
// blanks and tabs. The same expression backs the index made by _ensure, so the lookup
// is one index search rather than a scan of every client.
constexpr const char* kCatalogDocumentDigits =
    "replace(replace(replace(replace(replace(trim(document),'.',''),'-',''),'/',''),' ',''),char(9),'')";

// Thrown by writeLink when the local row is already linked to a different ERP id.
constexpr const char* kCatalogLinkConflict = "Cadastro local vinculado a outro registro ERP.";

// A non-object record or a missing key gives an empty string, which the callers' checks treat as
// absent.
std::string catalogTextForm(const Json& record, const char* key) {
  return record.is_object() && record.contains(key) ? jsonText(record[key]) : std::string();
}

// The limits below (70 for a code, 250 for a name) count UTF-16 code units, not bytes.
size_t catalogLength(const std::string& value) { return static_cast<size_t>(text::utf16Length(value)); }

// One import: the transaction, the run time, the counters and the statements it repeats.
class CatalogImport {
 public:
  CatalogImport(sqlite::Transaction& tx, std::string tenant, std::string runTime, bool updateLinked)
      : _tx(tx), _tenant(std::move(tenant)), _runTime(std::move(runTime)), _updateLinked(updateLinked) {}

  // Every key starts at zero, so bump always finds an integer to increment.
  Json counters = ErpCatalogSyncProduction::counters();

  void product(const Json& record) {
    const std::string id = text::trim(catalogTextForm(record, "id"));
    const std::string code = text::trim(catalogTextForm(record, "code"));
    const std::string name = text::trim(catalogTextForm(record, "name"));
    // A bad id, an empty or oversize code or name, or an id already seen in this import counts as
    // a conflict and writes nothing; the set keeps the second of two duplicates out.
    if (!ErpCatalogSyncProduction::_id(id) || code.empty() || catalogLength(code) > 70 || name.empty() ||
        catalogLength(name) > 250 || !_productIds.insert(id).second)
      return conflict();
    int64_t cents = 0;
    try {
      // A price that priceToCents refuses makes the record a conflict instead of failing the whole
      // import.
      cents = ErpCatalogSyncProduction::priceToCents(record.value("price", Json()));
    } catch (const AppError&) {
      return conflict();
    }
    // The barcode is kept only when it has 8, 12, 13 or 14 digits; any other length is stored as
    // empty.
    const std::string barcode = barcodeOf(record.value("barcode", Json()));
    const std::string ncm = text::trim(catalogTextForm(record, "ncm"));

    const auto linked = linkedLocal("product", id);
    // LIMIT 2 is enough to tell apart no row, exactly one row, and more than one row with this
    // SKU.
    const std::vector<Json> sameCode = _tx.query("SELECT id FROM products WHERE sku = ? LIMIT 2", {code});
    if (!linked) {
      // An unlinked ERP record whose code is already a local SKU is never adopted, only counted as
      // a conflict.
      if (!sameCode.empty()) return conflict();  // never linked by its SKU
      const std::string localId = newUuidV4();
      _tx.run(
          "INSERT INTO products (id, sku, name, barcode, price_cents, stock, active, ncm) "
          "VALUES (?, ?, ?, ?, ?, 0, 1, ?)",
          {localId, code, name, barcode, cents, ncm});
      writeLink("product", id, localId);
      bump("products_added");
      return;
    }
    const bool exists = _tx.queryOne("SELECT 1 FROM products WHERE id = ?", {*linked}).has_value();
    // The SKU may be held only by the linked row itself. If linked row L holds it, the code is
    // free; if another row M holds it, the record is a conflict.
    const bool codeFree = sameCode.empty() || (sameCode.size() == 1 && sameCode[0]["id"] == *linked);
    if (!exists || !codeFree) return conflict();
    // With updateLinked false, the local texts and price stay as they are, but the link row is
    // still rewritten with this run's time.
    if (_updateLinked) {
      _tx.run("UPDATE products SET sku = ?, name = ?, barcode = ?, price_cents = ?, ncm = ? WHERE id = ?",
              {code, name, barcode, cents, ncm, *linked});
      bump("products_updated");
    } else {
      bump("products_skipped");
    }
    writeLink("product", id, *linked);
  }

  void client(const Json& record) {
    const std::string id = text::trim(catalogTextForm(record, "id"));
    const std::string name = text::trim(catalogTextForm(record, "name"));
    // Only an empty document or one of 11 or 14 digits is accepted after stripping non-digits.
    const std::string document = text::digitsOnly(catalogTextForm(record, "document"));
    const std::string phone = text::trim(catalogTextForm(record, "phone"));
    if (!ErpCatalogSyncProduction::_id(id) || name.empty() || catalogLength(name) > 250 ||
        (!document.empty() && document.size() != 11 && document.size() != 14) || !_clientIds.insert(id).second)
      return conflict();

    const auto linked = linkedLocal("client", id);
    std::vector<std::string> sameDocument;
    // The lookup uses the same expression as the index, so SQLite can search the index rather than
    // scan every client.
    if (!document.empty())
      for (const Json& row : _tx.query(std::string("SELECT id, document FROM clients WHERE ") + kCatalogDocumentDigits +
                                           " = ? LIMIT 2",
                                       {document}))
        sameDocument.push_back(row["id"].get<std::string>());

    if (linked) {
      const bool exists = _tx.queryOne("SELECT 1 FROM clients WHERE id = ?", {*linked}).has_value();
      bool other = false;
      // Any local client other than the linked one that holds the same document makes the record a
      // conflict.
      for (const auto& localId : sameDocument) other = other || localId != *linked;
      if (!exists || other) return conflict();
      if (_updateLinked) {
        _tx.run("UPDATE clients SET name = ?, document = ?, phone = ? WHERE id = ?", {name, document, phone, *linked});
        bump("clients_updated");
      } else {
        bump("clients_skipped");
      }
      // Fiscal address data is stored whether or not the linked texts were updated.
      fiscal(*linked, record);
      writeLink("client", id, *linked);
      return;
    }
    if (sameDocument.size() == 1) {
      // One local client already holds the document: link it, unless another ERP record
      // has it; its local texts stay.
      const std::string localId = sameDocument[0];
      // This ERP id has no link yet, so any link already on the local client belongs to another
      // ERP record.
      if (_tx.queryOne("SELECT erp_id FROM erp_catalog_links WHERE tenant = ? AND kind = 'client' AND local_id = ? "
                       "LIMIT 1",
                       {_tenant, localId}))
        return conflict();
      fiscal(localId, record);
      writeLink("client", id, localId);
      bump("clients_skipped");
      return;
    }
    // Two or more local clients with the same digits are ambiguous, so the record is a conflict.
    if (sameDocument.size() > 1) return conflict();
    const std::string localId = newUuidV4();
    _tx.run("INSERT INTO clients (id, name, document, phone, active) VALUES (?, ?, ?, ?, 1)",
            {localId, name, document, phone});
    fiscal(localId, record);
    writeLink("client", id, localId);
    bump("clients_added");
  }

  // Only five of the counters are stored per run; the skipped and fiscal counts appear only in the
  // returned Json.
  void runRecord() {
    _tx.run(
        "INSERT INTO erp_catalog_sync_runs (id, tenant, products_added, products_updated, clients_added, "
        "clients_updated, conflicts, created_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {newUuidV4(), _tenant, counters["products_added"], counters["products_updated"], counters["clients_added"],
         counters["clients_updated"], counters["conflicts"], _runTime});
  }

 private:
  void conflict() { bump("conflicts"); }
  // Counters hold int64 values; bump reads the value and writes it back plus one.
  void bump(const char* key) { counters[key] = counters[key].get<int64_t>() + 1; }

  static std::string barcodeOf(const Json& value) {
    const std::string d = ErpCatalogSyncProduction::digits(value);
    return d.size() == 8 || d.size() == 12 || d.size() == 13 || d.size() == 14 ? d : std::string();
  }

  std::optional<std::string> linkedLocal(const char* kind, const std::string& erpId) {
    const Json local = _tx.queryValue(
        "SELECT local_id FROM erp_catalog_links WHERE tenant = ? AND kind = ? AND erp_id = ? LIMIT 1",
        {_tenant, kind, erpId});
    // With no link row, queryValue gives a non-string, which maps to nullopt.
    if (!local.is_string()) return std::nullopt;
    return local.get<std::string>();
  }

  void writeLink(const char* kind, const std::string& erpId, const std::string& localId) {
    const Json holder = _tx.queryValue(
        "SELECT erp_id FROM erp_catalog_links WHERE tenant = ? AND kind = ? AND local_id = ? LIMIT 1",
        {_tenant, kind, localId});
    // Without this check, INSERT OR REPLACE would delete another ERP id's link to the same local
    // row to satisfy UNIQUE(tenant,kind,local_id). Throwing here leaves importCatalog before its
    // commit.
    if (!holder.is_null() && holder != erpId) throwState(kCatalogLinkConflict);
    _tx.run(
        "INSERT OR REPLACE INTO erp_catalog_links (tenant, kind, erp_id, local_id, updated_utc) "
        "VALUES (?, ?, ?, ?, ?)",
        {_tenant, kind, erpId, localId, _runTime});
  }

  // The count rises only when PdvClientFiscalData::store reports that it wrote something.
  void fiscal(const std::string& localId, const Json& record) {
    if (PdvClientFiscalData::store(_tx, localId, record, _runTime)) bump("clients_fiscal_addresses");
  }

  sqlite::Transaction& _tx;
  const std::string _tenant;
  const std::string _runTime;
  const bool _updateLinked;
  std::set<std::string> _productIds, _clientIds;
};

}  // namespace

// All eight keys start at zero, so an import with empty lists still returns every counter.
Json ErpCatalogSyncProduction::counters() {
  Json out = Json::object();
  for (const char* key : {"products_added", "products_updated", "clients_added", "clients_updated", "conflicts",
                          "products_skipped", "clients_skipped", "clients_fiscal_addresses"})
    out[key] = 0;
  return out;
}

// An id needs 8 to 64 ASCII letters, digits or underscores; for example, "EMPRESA_01" passes with
// 10 characters.
bool ErpCatalogSyncProduction::_id(const std::string& value) {
  if (value.size() < 8 || value.size() > 64) return false;
  for (const char c : value)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string ErpCatalogSyncProduction::digits(const Json& value) { return text::digitsOnly(jsonText(value)); }

// Converts reais to cents, so 12.5 becomes 1250. 12.345 is refused because 1234.5 is 0.5 away from
// any whole cent count.
int64_t ErpCatalogSyncProduction::priceToCents(const Json& value) {
  if (!value.is_number()) throwInput("Preço do catálogo ERP inválido.");
  const double reais = value.get<double>();
  if (!std::isfinite(reais) || reais < 0 || reais > 100'000'000.0) throwInput("Preço do catálogo ERP inválido.");
  const int64_t cents = Money::fromReais(reais).cents();
  // The 0.0001 tolerance absorbs binary floating-point error; for example, 1.15 * 100 evaluates to
  // 114.99999999999999.
  if (std::fabs(reais * 100 - static_cast<double>(cents)) > 0.0001) throwInput("Preço ERP com mais de duas casas.");
  return cents;
}

// Every statement uses IF NOT EXISTS, so this runs before each import without harm.
void ErpCatalogSyncProduction::_ensure(sqlite::Executor& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT "
      "NULL,local_id TEXT NOT NULL, updated_utc TEXT NOT NULL,PRIMARY KEY (tenant,kind,erp_id),"
      "UNIQUE(tenant,kind,local_id))");
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_catalog_sync_runs (id TEXT PRIMARY KEY,tenant TEXT NOT NULL,products_added "
      "INTEGER NOT NULL,products_updated INTEGER NOT NULL,clients_added INTEGER NOT NULL,clients_updated INTEGER NOT "
      "NULL,conflicts INTEGER NOT NULL, created_utc TEXT NOT NULL)");
  db.exec(std::string("CREATE INDEX IF NOT EXISTS idx_clients_document_digits ON clients(") + kCatalogDocumentDigits +
          ")");
}

Json ErpCatalogSyncProduction::importCatalog(LocalStore& store, const std::vector<Json>& clients,
                                             const std::vector<Json>& products, const std::string& tenant,
                                             bool updateLinked, const std::optional<std::string>& operatorId) {
  if (!_id(tenant)) throwInput("Empresa ERP inválida.");
  // Either list above kMaxRecords refuses the whole import before any table is touched.
  if (products.size() > kMaxRecords || clients.size() > kMaxRecords)
    throwInput("Catálogo maior que o limite de sincronização.");
  sqlite::Database& db = store.database();
  _ensure(db);
  PdvClientFiscalData::ensure(db);
  // A single time stamp serves every link row and the run row of this import.
  const std::string runTime = store._now();

  sqlite::Transaction tx(db);
  // Rewriting linked rows changes every linked name and price: an administrator's act.
  if (updateLinked) store.requirePermission(operatorId.value_or(""), "settings.manage", &tx);
  CatalogImport import(tx, tenant, runTime, updateLinked);
  for (const Json& record : products) import.product(record);
  // Products are imported before clients; a writeLink throw in either loop leaves without commit.
  for (const Json& record : clients) import.client(record);
  import.runRecord();
  tx.commit();
  // A catalogue may bring thousands of rows: the planner's statistics follow them.
  store.refreshPlannerStatistics();
  return import.counters;
}

// ---- the routes of ErpCatalogRoutes ----

namespace {

// 100 per page and at most 200 pages gives the 20000 records named in tooManyPages. echo accepts
// an answer only when its company equals the tenant.
ErpPageRule catalogPageRule(const std::string& tenant) {
  ErpPageRule rule;
  rule.perPage = 100;
  rule.maxPages = 200;
  rule.echo = [tenant](const Json& answer) { return jsonTextEquals(answer, "company", tenant); };
  rule.inconsistent = "Catálogo ERP inconsistente.";
  rule.pageTooLarge = "Página fora do limite.";
  rule.badItem = "Catálogo ERP inválido ou ID repetido entre páginas.";
  rule.badPaging = "Paginação ERP inconsistente.";
  rule.tooManyPages = "Catálogo acima do limite seguro de prévia (20000 registros).";
  return rule;
}

std::string catalogLinkText(const Json& link, const char* key) { return jsonText(link.value(key, Json())); }

}  // namespace

std::vector<Json> ErpCatalogRoutes::previewCatalog(const std::string& kind) {
  // Only these two kinds map to a route under kApiBase: produtos reads /catalogo and clientes
  // reads /clientes.
  if (kind != "produtos" && kind != "clientes") throwArgument("Consulta não permitida.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Terminal não vinculado.");
  _erp.status();
  const std::string tenant = catalogLinkText(*link, "tenant");
  const std::string terminal = catalogLinkText(*link, "terminal");
  return _erp.readPages(std::string(ErpBridgeProduction::kApiBase) + (kind == "produtos" ? "/catalogo" : "/clientes"),
                        {{"empresa", tenant}, {"terminal", terminal}}, catalogPageRule(tenant));
}

Json ErpCatalogRoutes::synchronizeCatalog(const CatalogSyncOptions& options) {
  if (!_erp.modes().current().erp) throwState("Integracao ERP nao foi habilitada neste terminal.");
  // Before any request: only an operator holding settings.manage rewrites linked rows.
  if (options.updateLinked) _erp.store().requirePermission(options.operatorId.value_or(""), "settings.manage");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP antes de sincronizar.");
  const std::string tenant = catalogLinkText(*link, "tenant");
  _erp.status();
  // Both previews are read in full before the import, so a paging failure in either one writes
  // nothing.
  const std::vector<Json> products = previewCatalog("produtos");
  const std::vector<Json> clients = previewCatalog("clientes");
  Json counters = ErpCatalogSyncProduction::importCatalog(_erp.store(), clients, products, tenant, options.updateLinked,
                                                          options.operatorId);

  // After the commit: a failure here fails the sync, the imported rows stay.
  const ErpPhotoSource source = _erp.photoSource();
  // Photos are looked up only for the products just read, using the bridge's token and photo
  // source.
  counters["photos_added"] =
      ErpProductPhotoSyncProduction::importMissing(_erp.store(), _erp.token(), source, products, tenant);
  return counters;
}

Json ErpCatalogRoutes::synchronizeClientFiscalAddresses() {
  if (!_erp.modes().current().erp) throwState("A integracao ERP nao esta habilitada neste PDV.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP antes de sincronizar enderecos.");
  const std::string tenant = catalogLinkText(*link, "tenant");
  const std::string terminal = catalogLinkText(*link, "terminal");
  _erp.status();

  // The probe: page 1 must already carry the address fields.
  ErpRequestOptions probe;
  probe.query = std::map<std::string, std::string>{{"empresa", tenant}, {"terminal", terminal}, {"page", "1"}};
  const Json answer = _erp._request("GET", std::string(ErpBridgeProduction::kApiBase) + "/clientes", probe);
  // The probe requires per_page to be exactly 100 and the company to echo the tenant before it
  // inspects items.
  const bool perPage100 = answer.contains("per_page") && answer["per_page"].is_number_integer() &&
                          answer["per_page"].get<int64_t>() == 100;
  if (!jsonTextEquals(answer, "company", tenant) || !perPage100 || !answer.contains("items") ||
      !answer["items"].is_array())
    throwState("Resposta de clientes do ERP invalida.");
  // An empty first page passes, since there is no record whose fields could be checked.
  if (!answer["items"].empty()) {
    const Json& first = answer["items"][0];
    if (!first.is_object() || !first.contains("logradouro") || !first.contains("codigo_municipio_ibge"))
      throwState(
          "A API do ERP ainda nao disponibiliza os campos de endereco e codigo IBGE. Atualize a integracao do "
          "servidor antes de sincronizar.");
  }

  const std::vector<Json> clients = previewCatalog("clientes");
  // With no products and updateLinked false, no operator is needed; linked clients keep their
  // texts while their fiscal addresses are stored.
  Json counters = ErpCatalogSyncProduction::importCatalog(_erp.store(), clients, {}, tenant, false);
  // Counts every record read, including those that became conflicts.
  counters["clients_received"] = static_cast<int64_t>(clients.size());
  return counters;
}

}  // namespace velmora
