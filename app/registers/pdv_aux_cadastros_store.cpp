/*
 * Keeps the local registers of suppliers, carriers, brands and categories in SQLite. Suppliers and
 * carriers also keep fiscal data in a side table, and changes go to an outbox for the ERP. Each
 * public method checks the kind and creates the tables through _database. Writes run in one
 * transaction that checks the operator's settings.manage permission, logs an audit entry and
 * queues suppliers, carriers and categories. list merges the stored fiscal fields under each row;
 * mergeFiscalFromErp folds ERP fiscal data in unless the data was entered by hand.
 */
#include "app/registers/pdv_aux_cadastros_store.h"

#include <map>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// Brands never reach the outbox; the other three kinds do.
bool isQueued(const std::string& kind) { return kind == "suppliers" || kind == "carriers" || kind == "categories"; }

bool hasFiscalData(const std::string& kind) { return kind == "suppliers" || kind == "carriers"; }

// The outbox key is (kind, local_id), so INSERT OR REPLACE keeps one pending entry per register,
// with a new queue id and new times on each change.
void queueForErp(sqlite::Executor& tx, const std::string& kind, const std::string& id, const std::string& now) {
  tx.run(
      "INSERT OR REPLACE INTO pdv_aux_outbox(queue_id, kind, local_id, local_updated, queued_utc) "
      "VALUES (?, ?, ?, ?, ?)",
      {newUuidV4(), kind, id, now, now});
}

void audit(sqlite::Executor& tx, const std::string& operatorId, const std::string& action, const std::string& details,
           const std::string& now) {
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), operatorId, action, details, now});
}

// Another entry of the kind with that name (NOCASE), other than `id`.
bool nameTaken(sqlite::Executor& db, const std::string& kind, const std::string& name, const std::string& id) {
  // The name comparison uses NOCASE. A new entry passes an empty id, which excludes no row.
  return db
      .queryOne("SELECT id FROM pdv_aux_cadastros WHERE kind=? AND name=? COLLATE NOCASE AND id<>? LIMIT 1",
                {kind, name, id})
      .has_value();
}

// A stored fiscal_json as a record of texts; anything but a JSON object reads as none.
std::optional<Json> decodeRecord(const Json& stored) {
  // Each value of the record is stored as text through valueText.
  if (!stored.is_string()) return std::nullopt;
  Json record = parsePeerJson(stored.get<std::string>());
  if (!record.is_object()) return std::nullopt;
  Json texts = Json::object();
  for (auto& [key, value] : record.items()) texts[key] = PdvClientFiscalData::valueText(value);
  return texts;
}

}  // namespace

const std::vector<std::string>& PdvAuxCadastrosStore::fiscalKeys() {
  // Built once on the first call: the client fiscal keys plus "rntrc" and "contato".
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = PdvClientFiscalData::fiscalKeys();
    k.push_back("rntrc");
    k.push_back("contato");
    return k;
  }();
  return keys;
}

void PdvAuxCadastrosStore::_checkKind(const std::string& kind) {
  if (kind != "suppliers" && kind != "carriers" && kind != "brands" && kind != "categories")
    throwArgument("Cadastro não reconhecido: " + kind);
}

// Every call runs the IF NOT EXISTS statements, so the tables exist whichever method runs first.
sqlite::Database& PdvAuxCadastrosStore::_database() {
  auto& db = _store.database();
  db.exec(kAuxCadastrosTableSql);
  db.exec("CREATE INDEX IF NOT EXISTS idx_pdv_aux_kind_name ON pdv_aux_cadastros(kind, active, name)");
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_aux_outbox (queue_id TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, "
      "local_id TEXT NOT NULL, local_updated TEXT NOT NULL, queued_utc TEXT NOT NULL, "
      "PRIMARY KEY(kind, local_id))");
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_aux_fiscal_data (local_id TEXT PRIMARY KEY, "
      "fiscal_json TEXT NOT NULL, manual_override INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL)");
  return db;
}

std::vector<Json> PdvAuxCadastrosStore::list(const std::string& kind) {
  _checkKind(kind);
  auto& db = _database();
  auto rows =
      db.query("SELECT * FROM pdv_aux_cadastros WHERE kind=? ORDER BY active DESC, name COLLATE PTBR, id", {kind});
  if (!hasFiscalData(kind)) return rows;

  std::map<std::string, Json> fiscal;
  // Skips rows whose fiscal_json does not decode to an object or whose local_id is not text.
  for (auto& row : db.query("SELECT local_id, fiscal_json FROM pdv_aux_fiscal_data"))
    if (auto record = decodeRecord(row["fiscal_json"]); record && row["local_id"].is_string())
      fiscal[row["local_id"].get<std::string>()] = std::move(*record);

  std::vector<Json> result;
  result.reserve(rows.size());
  for (auto& row : rows) {
    Json merged = Json::object();
    if (auto it = fiscal.find(PdvClientFiscalData::valueText(row["id"])); it != fiscal.end()) merged = it->second;
    // Row columns are written after the fiscal fields, so a column wins over a fiscal key with the
    // same name.
    for (auto& [key, value] : row.items()) merged[key] = value;
    result.push_back(std::move(merged));
  }
  return result;
}

void PdvAuxCadastrosStore::save(const PdvAuxCadastroInput& input) {
  _checkKind(input.kind);
  const std::pair<const std::string*, const char*> texts[] = {{&input.name, "nome"},   {&input.document, "documento"},
                                                              {&input.phone, "telefone"}, {&input.email, "e-mail"},
                                                              {&input.notes, "observações"}};
  // Every text field, the id and the string fiscal values must be valid UTF-8 before anything is
  // trimmed or stored. The error names the field.
  for (const auto& [value, field] : texts) requireUtf8Text(*value, field);
  if (input.id) requireUtf8Text(*input.id, "identificador");
  if (input.fiscal && input.fiscal->is_object())
    for (const auto& key : fiscalKeys())
      if (auto it = input.fiscal->find(key); it != input.fiscal->end() && it->is_string())
        requireUtf8Text(it->get_ref<const std::string&>(), "dados fiscais");
  const std::string name = text::trim(input.name);
  if (name.empty()) throwInput("Informe o nome do cadastro.");
  auto& db = _database();
  const std::string givenId = input.id ? text::trim(*input.id) : "";
  // This first check, outside the transaction, gives an early error before the permission check.
  if (nameTaken(db, input.kind, name, givenId)) throwInput("Já existe um cadastro com esse nome.");
  const std::string now = _store._now();
  const bool creating = givenId.empty();
  const std::string id = creating ? newUuidV4() : givenId;

  sqlite::Transaction tx(db);
  _store.requirePermission(input.operatorId, "settings.manage", &tx);
  // The same test again where no other save can come in between.
  if (nameTaken(tx, input.kind, name, givenId)) throwInput("Já existe um cadastro com esse nome.");
  const Json document = text::trim(input.document), phone = text::trim(input.phone), email = text::trim(input.email),
             notes = text::trim(input.notes);
  if (creating) {
    tx.run(
        "INSERT INTO pdv_aux_cadastros(id, kind, name, document, phone, email, notes, active, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
        {id, input.kind, name, document, phone, email, notes, now, now});
  } else if (tx.run("UPDATE pdv_aux_cadastros SET name=?, document=?, phone=?, email=?, notes=?, updated_at=? "
                    "WHERE id=? AND kind=?",
                    {name, document, phone, email, notes, now, id, input.kind}) == 0) {
    throwState("Cadastro não encontrado para edicao.");
  }
  // The record always holds every fiscal key, empty when missing; a non-object fiscal value stores
  // all keys empty. manual_override 1 makes mergeFiscalFromErp leave this entry alone from then
  // on.
  if (input.fiscal && hasFiscalData(input.kind)) {
    Json record = Json::object();
    for (const auto& key : fiscalKeys()) {
      std::string value;
      if (input.fiscal->is_object())
        if (auto it = input.fiscal->find(key); it != input.fiscal->end())
          value = text::trim(PdvClientFiscalData::valueText(*it));
      record[key] = value;
    }
    tx.run(
        "INSERT OR REPLACE INTO pdv_aux_fiscal_data(local_id, fiscal_json, manual_override, updated_at) "
        "VALUES (?, ?, 1, ?)",
        {id, record.dump(), now});
  }
  if (isQueued(input.kind)) queueForErp(tx, input.kind, id, now);
  audit(tx, input.operatorId, creating ? "aux.create" : "aux.edit", input.kind + ": " + id, now);
  tx.commit();
}

void PdvAuxCadastrosStore::setActive(const std::string& kind, const std::string& id, bool active,
                                     const std::string& operatorId) {
  _checkKind(kind);
  auto& db = _database();
  const std::string now = _store._now();
  sqlite::Transaction tx(db);
  _store.requirePermission(operatorId, "settings.manage", &tx);
  // Zero updated rows means the id does not exist for this kind, and the throw rolls back the
  // transaction before anything is queued.
  if (tx.run("UPDATE pdv_aux_cadastros SET active=?, updated_at=? WHERE id=? AND kind=?",
             {active ? 1 : 0, now, id, kind}) == 0)
    throwState("Cadastro não encontrado.");
  if (isQueued(kind)) queueForErp(tx, kind, id, now);
  audit(tx, operatorId, active ? "aux.activate" : "aux.deactivate", kind + ": " + id, now);
  tx.commit();
}

// Writes into the caller's transaction. It returns false without writing when the ERP record has
// nothing usable or the entry was edited by hand, and otherwise reports whether the stored record
// ends up with an address field.
bool PdvAuxCadastrosStore::mergeFiscalFromErp(sqlite::Executor& tx, const std::string& localId, const Json& erpRecord,
                                              const std::string& now) {
  const Json extracted = PdvClientFiscalData::extract(erpRecord);
  auto field = [&](const char* key) {
    return erpRecord.is_object() && erpRecord.contains(key) ? PdvClientFiscalData::valueText(erpRecord[key])
                                                            : std::string();
  };
  // Only rntrc and the extracted fields decide whether there is anything to store; contato alone
  // does not.
  bool anything = !field("rntrc").empty();
  for (auto& [key, value] : extracted.items()) anything = anything || !value.get<std::string>().empty();
  if (!anything) return false;

  auto row = tx.queryOne("SELECT fiscal_json, manual_override FROM pdv_aux_fiscal_data WHERE local_id=?", {localId});
  if (row && (*row)["manual_override"] == 1) return false;
  // The stored record is the base, and only non-empty ERP values replace its keys. An empty ERP
  // field never erases a stored one.
  Json merged = Json::object();
  if (row)
    if (auto stored = decodeRecord((*row)["fiscal_json"])) merged = std::move(*stored);
  for (auto& [key, value] : extracted.items())
    if (!value.get<std::string>().empty()) merged[key] = value;
  for (const char* key : {"rntrc", "contato"})
    if (std::string value = text::trim(field(key)); !value.empty()) merged[key] = value;
  // Stored with manual_override 0, so later ERP merges may update it again.
  tx.run(
      "INSERT OR REPLACE INTO pdv_aux_fiscal_data(local_id, fiscal_json, manual_override, updated_at) "
      "VALUES (?, ?, 0, ?)",
      {localId, merged.dump(), now});
  // Returns true only if an address key is non-empty. A record holding only "rntrc" is written but
  // returns false.
  for (const char* key : {"logradouro", "bairro", "cidade", "uf", "cep", "numero"})
    if (merged.contains(key) && !merged[key].get<std::string>().empty()) return true;
  return false;
}

}  // namespace velmora
