/*
 * Lists a tenant's queued register changes from the outbox, joined with each register's current
 * texts and its ERP link, then posts each one to the ERP upsert endpoint, checks that the answer
 * echoes the request, and confirms it in its own transaction. pending validates every listed row
 * before the first post, so one bad row stops the whole pass. acknowledge runs once per accepted
 * answer. The pass ends by listing again to count what is left, and both static methods reach the
 * database through _db.
 */
#include "app/erp/erp_aux_outbound.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/erp/erp_aux_catalog_sync_production.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

bool outboundKind(const std::string& kind) { return kind == "suppliers" || kind == "carriers" || kind == "categories"; }

// ^[0-9a-f-]{36}$ without regard to case.
bool outboundLocalId(const std::string& id) {
  if (id.size() != 36) return false;
  for (const char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-')) return false;
  return true;
}

std::string outboundText(const Json& row, const char* key) { return text::trim(jsonFieldText(row, key)); }

}  // namespace

sqlite::Database& ErpAuxOutboundR14::_db(LocalStore& store) {
  sqlite::Database& db = PdvAuxCadastrosStore(store)._database();
  // Run on every call, before any query, so pending's LEFT JOIN and acknowledge's link writes
  // never reach the link table ahead of it.
  ErpAuxCatalogSyncProduction::_ensureLinks(db);
  return db;
}

std::vector<Json> ErpAuxOutboundR14::pending(LocalStore& store, const std::string& tenant) {
  if (!ErpAuxCatalogSyncProduction::_validId(tenant)) throwInput("Empresa ERP inválida.");
  sqlite::Database& db = _db(store);
  // Brand changes are queued by the registers store too (older databases hold them as
  // well) but never go to the ERP: they stay queued and unlisted rather than block every
  // pass.
  const std::vector<Json> rows = db.query(
      "SELECT o.kind, o.local_id, o.queue_id, o.local_updated, c.name, c.document, c.phone, c.email, c.notes, "
      "c.active, l.tenant AS link_tenant, l.erp_id, l.remote_updated "
      "FROM pdv_aux_outbox o JOIN pdv_aux_cadastros c ON c.id = o.local_id AND c.kind = o.kind "
      "LEFT JOIN erp_aux_catalog_links l ON l.local_id = o.local_id AND l.kind = o.kind "
      "WHERE o.kind <> 'brands' ORDER BY o.queued_utc, o.queue_id LIMIT ?",
      {static_cast<int64_t>(kMaxPending + 1)});
  // The query fetches at most kMaxPending + 1 rows, so a 501st row is how an overlong queue shows:
  // 500 queued rows are listed, while 501 throw before anything is posted.
  if (rows.size() > kMaxPending) throwState("Fila de cadastros acima do limite.");
  std::vector<Json> out;
  for (const Json& row : rows) {
    const std::string kind = outboundText(row, "kind");
    // Brands are already filtered out by the query, so any other kind reaching here aborts the
    // whole listing rather than being skipped.
    if (!outboundKind(kind)) throwState("Cadastro fora do escopo.");
    // A null link_tenant means the register has no ERP link yet and is posted without an ERP id; a
    // link held by another company aborts the listing.
    if (!row["link_tenant"].is_null() && jsonText(row["link_tenant"]) != tenant)
      throwState("Cadastro vinculado a outra empresa ERP.");
    const std::string localId = outboundText(row, "local_id");
    if (!outboundLocalId(localId)) throwState("ID de cadastro local inválido.");
    Json record = Json::object();
    for (const char* key : {"name", "document", "phone", "email", "notes"}) record[key] = outboundText(row, key);
    record["active"] = jsonFieldInteger(row, "active") == 1;
    // For an unlinked register, erp_id and erp_updated come out as empty strings, as the first
    // post in the tests shows, and the payload passes them on unchanged.
    out.push_back(Json{{"kind", kind},
                       {"local_id", localId},
                       {"queue_id", outboundText(row, "queue_id")},
                       {"local_updated", outboundText(row, "local_updated")},
                       {"erp_id", outboundText(row, "erp_id")},
                       {"erp_updated", outboundText(row, "remote_updated")},
                       {"record", record}});
  }
  return out;
}

bool ErpAuxOutboundR14::acknowledge(LocalStore& store, const std::string& tenant, const std::string& erpId,
                                    const std::string& kind, const std::string& localId, const std::string& operatorId,
                                    const std::string& queueId, const std::string& erpUpdated) {
  if (!ErpAuxCatalogSyncProduction::_validId(tenant) || !ErpAuxCatalogSyncProduction::_validId(erpId) ||
      !outboundKind(kind) || erpUpdated.empty())
    throwInput("Confirmação ERP inválida.");
  sqlite::Database& db = _db(store);
  const std::string now = store._now();

  sqlite::Transaction tx(db);
  // Checked inside the transaction, after the post has already gone out, so a refused operator
  // throws with nothing written and the change stays queued.
  store.requirePermission(operatorId, "settings.manage", &tx);
  // Matching queue_id as well as the register means that an edit made after pending listed the
  // row, which replaces its queue_id, turns this confirmation into a no-op.
  if (!tx.queryOne("SELECT 1 FROM pdv_aux_outbox WHERE queue_id = ? AND kind = ? AND local_id = ?",
                   {queueId, kind, localId}))
    return false;  // changed again meanwhile: the newer change keeps its own row
  const auto links = tx.query(
      "SELECT tenant, erp_id FROM erp_aux_catalog_links WHERE kind = ? AND local_id = ? LIMIT 2", {kind, localId});
  if (links.size() > 1) throwState("Duplicidade de vínculo ERP.");
  if (links.size() == 1) {
    // An existing link must name the same company and ERP id as the answer; only then is its ERP
    // version refreshed.
    if (jsonText(links[0]["tenant"]) != tenant || jsonText(links[0]["erp_id"]) != erpId)
      throwState("Conflito entre vínculos de empresas.");
    tx.run(
        "UPDATE erp_aux_catalog_links SET updated_utc = ?, remote_updated = ? WHERE tenant = ? AND kind = ? AND "
        "erp_id = ?",
        {now, erpUpdated, tenant, kind, erpId});
  } else {
    // Another register of this company already linked to that ERP id would break the
    // table's keys: a conflict, not a database failure.
    if (tx.queryOne("SELECT 1 FROM erp_aux_catalog_links WHERE tenant = ? AND kind = ? AND erp_id = ?",
                    {tenant, kind, erpId}))
      throwState("Conflito entre vínculos de empresas.");
    tx.run(
        "INSERT INTO erp_aux_catalog_links (tenant, kind, erp_id, local_id, updated_utc, remote_updated) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {tenant, kind, erpId, localId, now, erpUpdated});
  }
  // The row was seen earlier in this same transaction, so one deletion is expected; the result is
  // true only when exactly one row went.
  const int64_t removed =
      tx.run("DELETE FROM pdv_aux_outbox WHERE queue_id = ? AND kind = ? AND local_id = ?", {queueId, kind, localId});
  tx.commit();
  return removed == 1;
}

// ---- the pass of ErpCatalogRoutes ----

std::map<std::string, int64_t> ErpCatalogRoutes::sendPendingAuxiliaryCatalog(const std::string& operatorId) {
  if (!_erp.modes().current().erp) throwState("Canal ERP não autorizado.");
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule a empresa ao ERP.");
  _erp.status();
  const std::string tenant = jsonText(link->value("tenant", Json()));
  const std::string terminal = jsonText(link->value("terminal", Json()));

  std::map<std::string, int64_t> result{{"sent", 0}, {"superseded", 0}, {"remaining", 0}};
  // pending validates the whole listing first, so an overlong queue or a bad row throws before the
  // first post.
  for (const Json& entry : ErpAuxOutboundR14::pending(_erp.store(), tenant)) {
    const std::string kind = entry["kind"].get<std::string>();
    const std::string localId = entry["local_id"].get<std::string>();
    ErpRequestOptions options;
    options.payload =
        Json{{"company", tenant},        {"terminal", terminal},      {"kind", kind},
             {"local_id", localId},      {"erp_id", entry["erp_id"]}, {"erp_updated", entry["erp_updated"]},
             {"record", entry["record"]}};
    const Json answer =
        _erp._request("POST", std::string(ErpBridgeProduction::kApiBase) + "/cadastros-auxiliares/upsert", options);
    // The answer must echo the request's contract, company, terminal, kind and local id, carry
    // erp_id and erp_updated as strings, and report stock_write and finance_write as false; a
    // missing flag fails like a true one. A refusal throws mid-pass: entries already confirmed
    // stay confirmed, and this one stays queued.
    if (!jsonTextEquals(answer, "contract", "velmora-pdv-erp/auxiliary-upsert/v1") ||
        !jsonTextEquals(answer, "company", tenant) || !jsonTextEquals(answer, "terminal", terminal) ||
        !jsonTextEquals(answer, "kind", kind) || !jsonTextEquals(answer, "local_id", localId) ||
        !answer.contains("erp_id") || !answer["erp_id"].is_string() || !answer.contains("erp_updated") ||
        !answer["erp_updated"].is_string() || !jsonIsFalse(answer, "stock_write") ||
        !jsonIsFalse(answer, "finance_write"))
      throwState("Resposta de gravação auxiliar não autenticada.");
    const bool confirmed = ErpAuxOutboundR14::acknowledge(
        _erp.store(), tenant, answer["erp_id"].get<std::string>(), kind, localId, operatorId,
        entry["queue_id"].get<std::string>(), answer["erp_updated"].get<std::string>());
    // False means the queue row was replaced while the post was out, so the change counts as
    // superseded and its newer version waits for the next pass.
    ++result[confirmed ? "sent" : "superseded"];
  }
  // Remaining comes from a fresh listing, so superseded changes are counted here too: one held
  // post with a concurrent edit yields sent 0, superseded 1, remaining 1.
  result["remaining"] = static_cast<int64_t>(ErpAuxOutboundR14::pending(_erp.store(), tenant).size());
  return result;
}

}  // namespace velmora
