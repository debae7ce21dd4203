/*
 * Fetches the ERP's auxiliary registers (suppliers, carriers, categories) and imports them into
 * the local table. ErpCatalogRoutes::synchronizeAuxiliaryCatalog first reads every page of every
 * kind under a per-kind page rule. It then hands each list to import(), which opens one
 * transaction per kind, checks settings.manage inside it, feeds each record to an AuxImport and
 * commits after one audit row. AuxImport tracks the ERP ids seen and the local names folded to
 * lower case, so later records in a batch see earlier adds and renames.
 */
#include "app/erp/erp_aux_catalog_sync_production.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_catalog_sync_production.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// These are the counter names. auxCounters() seeds each with zero, so a result always carries all
// five, even for an empty batch.
constexpr const char* kAuxCounterKeys[] = {"added", "updated", "unchanged", "conflicts", "addresses_imported"};

std::map<std::string, int64_t> auxCounters() {
  std::map<std::string, int64_t> out;
  for (const char* key : kAuxCounterKeys) out[key] = 0;
  return out;
}

// The first of `keys` present (and not null) in the record, as trimmed text; "" for none.
std::string auxField(const Json& record, std::initializer_list<const char*> keys) {
  // A key that is present but null falls through to the next name; for example, a null "name" next
  // to a "razao_social" uses the latter.
  for (const char* key : keys)
    if (record.contains(key) && !record[key].is_null()) return ErpAuxCatalogSyncProduction::_s(record[key]);
  return {};
}

// Lengths for the limits below are measured with text::utf16Length, not in bytes.
size_t auxLength(const std::string& value) { return static_cast<size_t>(text::utf16Length(value)); }

// One ERP record read into the local values; `valid` false makes it a conflict.
struct AuxRecord {
  bool valid = false;
  std::string id, updated, name, document, phone, email, notes;
  bool active = true;
};

AuxRecord readAuxRecord(const Json& record) {
  AuxRecord r;
  // An object without a string "id" stays invalid; a numeric id such as 12345678 becomes a
  // conflict rather than being converted.
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) return r;
  r.id = ErpAuxCatalogSyncProduction::_s(record["id"]);
  r.updated = auxField(record, {"updated"});
  r.name = auxField(record, {"name", "razao_social", "nome"});
  // Only digits are kept, so "123.456.789-09" becomes "12345678909", 11 digits.
  r.document = text::digitsOnly(auxField(record, {"document", "cpf_cnpj"}));
  r.phone = auxField(record, {"phone", "telefone"});
  r.email = auxField(record, {"email"});
  r.notes = auxField(record, {"notes", "observacoes"});
  // The first of "active" and "ativo" that is present decides, and the loop stops there; if both
  // are absent the record stays active. Booleans and the integers 0 or 1 are flags, while "1" as
  // text or a null makes the whole record invalid.
  for (const char* key : {"active", "ativo"}) {
    if (!record.contains(key)) continue;
    const Json& v = record[key];
    if (v.is_boolean()) {
      r.active = v.get<bool>();
    } else if (jsonIsInteger(v) && (v == 0 || v == 1)) {
      r.active = v == 1;
    } else {
      return r;  // a text, a null, another number: not a flag
    }
    break;
  }
  // A valid record has a valid id, a non-empty name of at most 250, a document of 0, 11 or 14
  // digits, a phone up to 75, an email up to 200 and notes up to 3000. A 15-digit document or a
  // 251-character name therefore becomes a conflict.
  r.valid = ErpAuxCatalogSyncProduction::_validId(r.id) && !r.name.empty() && auxLength(r.name) <= 250 &&
            (r.document.empty() || r.document.size() == 11 || r.document.size() == 14) && auxLength(r.phone) <= 75 &&
            auxLength(r.email) <= 200 && auxLength(r.notes) <= 3000;
  return r;
}

// One kind's import: the transaction, the time stamp, the counters and the local names of
// the kind folded by text::toLower (SQLite's NOCASE folds ASCII only, so "ÓTICA" would
// not meet "Ótica" there).
class AuxImport {
 public:
  // The transaction is held by reference, so this object must not outlive it. Every local name of
  // the kind is loaded once, folded, and mapped to the ids sharing it.
  AuxImport(sqlite::Transaction& tx, std::string kind, std::string tenant, std::string now, bool updateLinked)
      : _tx(tx), _kind(std::move(kind)), _tenant(std::move(tenant)), _now(std::move(now)), _updateLinked(updateLinked) {
    for (const Json& row : _tx.query("SELECT id, name FROM pdv_aux_cadastros WHERE kind = ?", {_kind}))
      _byName[text::toLower(jsonText(row["name"]))].insert(row["id"].get<std::string>());
  }

  std::map<std::string, int64_t> counters = auxCounters();

  void record(const Json& raw) {
    const AuxRecord r = readAuxRecord(raw);
    // Invalid records and repeats of an id already seen in this batch are conflicts, and the first
    // occurrence keeps its place. The comma expression counts and returns in one statement.
    if (!r.valid || !_ids.insert(r.id).second) return ++counters["conflicts"], void();

    // LIMIT 2 is enough to tell one link from several.
    const std::vector<Json> links =
        _tx.query("SELECT local_id FROM erp_aux_catalog_links WHERE tenant = ? AND kind = ? AND erp_id = ? LIMIT 2",
                  {_tenant, _kind, r.id});
    // A second link for the same ERP id throws, so import() never reaches commit and nothing of
    // the kind is kept.
    if (links.size() > 1) throwState("Duplicidade de vínculo ERP.");
    const std::string folded = text::toLower(r.name);
    const auto named = _byName.find(folded);
    const std::set<std::string> sameName = named == _byName.end() ? std::set<std::string>() : named->second;

    // For an unlinked record, a name no local row has is added; otherwise only adoption can avoid
    // a conflict.
    if (links.empty()) {
      if (sameName.empty()) return add(r, raw);
      // Adoption needs a kind other than categories, exactly one local row of that name and an ERP
      // document. The local document's digits must then match, and the row must have no other link
      // and no queued change. For example, local "12.345.678/0001-95" matches ERP
      // "12345678000195".
      if (_kind != "categories" && sameName.size() == 1 && !r.document.empty()) {
        const std::string localId = *sameName.begin();
        const auto row =
            _tx.queryOne("SELECT document FROM pdv_aux_cadastros WHERE id = ? AND kind = ?", {localId, _kind});
        const bool linkedElsewhere =
            _tx.queryOne("SELECT 1 FROM erp_aux_catalog_links WHERE tenant = ? AND kind = ? AND local_id = ? LIMIT 1",
                         {_tenant, _kind, localId})
                .has_value();
        if (row && text::digitsOnly(jsonText((*row)["document"])) == r.document && !linkedElsewhere &&
            !queued(localId)) {
          // Adopting links the row and merges fiscal data but leaves the local texts, so it counts
          // as unchanged.
          _tx.run(
              "INSERT INTO erp_aux_catalog_links (tenant, kind, erp_id, local_id, updated_utc, remote_updated) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              {_tenant, _kind, r.id, localId, _now, r.updated});
          merge(localId, raw);
          ++counters["unchanged"];
          return;
        }
      }
      return ++counters["conflicts"], void();
    }

    const std::string localId = jsonText(links[0]["local_id"]);
    const auto row = _tx.queryOne("SELECT name FROM pdv_aux_cadastros WHERE id = ? AND kind = ?", {localId, _kind});
    // A clash is this record's name held by a local row other than the linked one, or by several
    // rows.
    const bool clash = !sameName.empty() && (sameName.size() > 1 || *sameName.begin() != localId);
    // A linked row that is gone, a clash, or a queued local change leaves both sides as they are.
    if (!row || clash || queued(localId)) return ++counters["conflicts"], void();
    if (_updateLinked) {
      _tx.run(
          "UPDATE pdv_aux_cadastros SET name = ?, document = ?, phone = ?, email = ?, notes = ?, active = ?, "
          "updated_at = ? WHERE id = ?",
          {r.name, r.document, r.phone, r.email, r.notes, r.active ? 1 : 0, _now, localId});
      // _byName follows the rename, so later records in the batch compare against the new name,
      // not the old one.
      const std::string before = text::toLower(jsonText((*row)["name"]));
      if (before != folded) {
        _byName[before].erase(localId);
        _byName[folded].insert(localId);
      }
      ++counters["updated"];
    } else {
      ++counters["unchanged"];
    }
    // Even without updateLinked, fiscal data is merged and the link's timestamps move to this run
    // and the record's "updated".
    merge(localId, raw);
    _tx.run(
        "UPDATE erp_aux_catalog_links SET updated_utc = ?, remote_updated = ? WHERE tenant = ? AND kind = ? AND "
        "erp_id = ?",
        {_now, r.updated, _tenant, _kind, r.id});
  }

  // The details hold added, updated and conflicts only, for example "tenant=EMPRESA_01
  // kind=suppliers added=3 updated=0 conflicts=10"; unchanged and addresses_imported are left out.
  void audit(const std::string& operatorId) {
    _tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
            {newUuidV4(), operatorId, "erp.aux_catalog_import",
             "tenant=" + _tenant + " kind=" + _kind + " added=" + std::to_string(counters["added"]) + " updated=" +
                 std::to_string(counters["updated"]) + " conflicts=" + std::to_string(counters["conflicts"]),
             _now});
  }

 private:
  // created_at and updated_at both take the run's time. The new name enters _byName, so a later
  // record with the same folded name in this batch becomes a conflict instead of a second add.
  void add(const AuxRecord& r, const Json& raw) {
    const std::string localId = newUuidV4();
    _tx.run(
        "INSERT INTO pdv_aux_cadastros (id, kind, name, document, phone, email, notes, active, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {localId, _kind, r.name, r.document, r.phone, r.email, r.notes, r.active ? 1 : 0, _now, _now});
    _byName[text::toLower(r.name)].insert(localId);
    merge(localId, raw);
    _tx.run(
        "INSERT INTO erp_aux_catalog_links (tenant, kind, erp_id, local_id, updated_utc, remote_updated) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {_tenant, _kind, r.id, localId, _now, r.updated});
    ++counters["added"];
  }

  // Any outbox row for this kind and local id counts as a pending local change.
  bool queued(const std::string& localId) {
    return _tx.queryOne("SELECT 1 FROM pdv_aux_outbox WHERE kind = ? AND local_id = ?", {_kind, localId}).has_value();
  }

  // Categories carry no fiscal data. For the other kinds, addresses_imported grows only when
  // mergeFiscalFromErp returns true.
  void merge(const std::string& localId, const Json& raw) {
    if (_kind == "categories") return;
    if (PdvAuxCadastrosStore::mergeFiscalFromErp(_tx, localId, raw, _now)) ++counters["addresses_imported"];
  }

  sqlite::Transaction& _tx;
  const std::string _kind, _tenant, _now;
  const bool _updateLinked;
  // Holds the ERP ids already taken in this batch.
  std::set<std::string> _ids;
  // Maps each folded name to its local ids; a set is used because several local rows may share a
  // name.
  std::unordered_map<std::string, std::set<std::string>> _byName;
};

}  // namespace

const std::vector<std::string>& ErpAuxCatalogSyncProduction::kinds() {
  // The order matters: the route fetches in this order and pairs lists[i] with kinds()[i] when
  // importing.
  static const std::vector<std::string> k{"suppliers", "carriers", "categories"};
  return k;
}

bool ErpAuxCatalogSyncProduction::_validId(const std::string& value) { return ErpCatalogSyncProduction::_id(value); }

std::string ErpAuxCatalogSyncProduction::_s(const Json& value) { return text::trim(jsonText(value)); }

void ErpAuxCatalogSyncProduction::_ensureLinks(sqlite::Executor& db) {
  // The primary key and the UNIQUE pair keep links one-to-one per tenant and kind, in both
  // directions.
  db.exec(
      "CREATE TABLE IF NOT EXISTS erp_aux_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT "
      "NULL, local_id TEXT NOT NULL, updated_utc TEXT NOT NULL, remote_updated TEXT NOT NULL DEFAULT '', "
      "PRIMARY KEY (tenant, kind, erp_id), UNIQUE (tenant, kind, local_id))");
  bool hasRemote = false;
  for (const Json& column : db.query("PRAGMA table_info(erp_aux_catalog_links)"))
    hasRemote = hasRemote || jsonText(column["name"]) == "remote_updated";
  if (!hasRemote) db.exec("ALTER TABLE erp_aux_catalog_links ADD COLUMN remote_updated TEXT NOT NULL DEFAULT ''");
}

std::map<std::string, int64_t> ErpAuxCatalogSyncProduction::import(LocalStore& store, const std::string& kind,
                                                                   const std::string& operatorId,
                                                                   const std::vector<Json>& records,
                                                                   const std::string& tenant, bool updateLinked) {
  const auto& known = kinds();
  // Arguments are checked before any table is touched. A tenant with a hyphen such as "EMP-01", or
  // an unknown kind such as "brands", is refused.
  if (!_validId(tenant) || std::find(known.begin(), known.end(), kind) == known.end())
    throwInput("Empresa ou cadastro ERP inválido.");
  // kMaxRecords is 2000, so a batch of 2001 is refused whole.
  if (records.size() > kMaxRecords) throwInput("Lote maior que 2000 cadastros.");
  PdvAuxCadastrosStore registers(store);
  sqlite::Database& db = registers._database();
  // The link table is created before the transaction opens, so it remains even when the import is
  // later refused.
  _ensureLinks(db);
  const std::string now = store._now();

  sqlite::Transaction tx(db);
  // The permission check runs inside the transaction; a refusal throws before commit, leaving
  // nothing of this kind written.
  store.requirePermission(operatorId, "settings.manage", &tx);
  AuxImport run(tx, kind, tenant, now, updateLinked);
  for (const Json& record : records) run.record(record);
  // The audit row is written in the same transaction, so it exists only if the records do.
  run.audit(operatorId);
  tx.commit();
  return run.counters;
}

// ---- the route of ErpCatalogRoutes ----

std::map<std::string, int64_t> ErpCatalogRoutes::synchronizeAuxiliaryCatalog(const std::string& operatorId,
                                                                             bool updateLinked) {
  // The ERP mode must be on for this terminal and a link must exist, and both are checked before
  // any request.
  if (!_erp.modes().current().erp) throwState("Integração ERP desabilitada para este terminal.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vínculo ERP necessário.");
  const std::string tenant = jsonText(link->value("tenant", Json()));
  const std::string terminal = jsonText(link->value("terminal", Json()));
  // The status request goes out before any page is read.
  _erp.status();

  // Every page of every kind is read and checked before anything is written.
  std::vector<std::vector<Json>> lists;
  for (const std::string& kind : ErpAuxCatalogSyncProduction::kinds()) {
    ErpPageRule rule;
    // 100 items per page and 20 pages cap a kind at 2000 records, the same as kMaxRecords.
    rule.perPage = 100;
    rule.maxPages = 20;
    rule.pageEchoed = true;
    // Each page must echo the contract, company, terminal and this kind, be read-only, and carry
    // next_page. kind is captured by reference and is used only while this iteration's readPages
    // runs.
    rule.echo = [&](const Json& answer) {
      return jsonTextEquals(answer, "contract", "velmora-pdv-erp/auxiliary-catalog/v1") &&
             jsonTextEquals(answer, "company", tenant) && jsonTextEquals(answer, "terminal", terminal) &&
             jsonTextEquals(answer, "type", kind) && jsonIsTrue(answer, "read_only") && answer.contains("next_page");
    };
    // For suppliers and carriers, the first item must have logradouro and cep keys, even empty
    // ones; otherwise the run stops with badFirstItem.
    if (kind != "categories") {
      rule.firstItem = [](const Json& first) {
        return first.is_object() && first.contains("logradouro") && first.contains("cep");
      };
      rule.badFirstItem =
          "A API de fornecedores/transportadoras ainda não disponibiliza endereços. Atualize a integração do ERP "
          "antes de sincronizar.";
    }
    rule.inconsistent = "Resposta do cadastro ERP sem contrato válido.";
    rule.pageTooLarge = "Página auxiliar acima do limite.";
    rule.badItem = "Cadastro ERP duplicado ou inválido.";
    rule.badPaging = "Paginação auxiliar acima do limite seguro.";
    rule.tooManyPages = "Paginação auxiliar acima do limite seguro.";
    lists.push_back(_erp.readPages(std::string(ErpBridgeProduction::kApiBase) + "/cadastros-auxiliares/" + kind,
                                   {{"empresa", tenant}, {"terminal", terminal}}, rule));
  }

  // Each kind commits on its own in kinds() order, so a failure in a later kind keeps the earlier
  // ones. total sums the counters and adds, per kind, added plus updated; for example, 151 new
  // suppliers give suppliers 151.
  std::map<std::string, int64_t> total = auxCounters();
  for (size_t i = 0; i < lists.size(); ++i) {
    const std::string& kind = ErpAuxCatalogSyncProduction::kinds()[i];
    const auto counters =
        ErpAuxCatalogSyncProduction::import(_erp.store(), kind, operatorId, lists[i], tenant, updateLinked);
    for (const auto& [key, value] : counters) total[key] += value;
    total[kind] = counters.at("added") + counters.at("updated");
  }
  return total;
}

}  // namespace velmora
