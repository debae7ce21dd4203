/*
 * Keeps one JSON fiscal record per client in pdv_client_fiscal_data, next to the `clients` row.
 * `synonyms` is the single table that sets the 12 keys, their order and the incoming names each
 * key is read from, and `fiscalKeys`, `extract`, `store` and `saveComplete` all follow it.
 * `extract` shapes any incoming record, and `store` merges such a record into the stored one
 * unless manual_override marks a value entered by hand. `saveComplete` writes the client row and a
 * complete record marked manual in one transaction, and `lookup` returns the row laid over the
 * record. `ensure` must run before the table is used: `lookup` and `saveComplete` call it, while
 * `store` relies on its caller.
 */
#include "app/store/pdv_client_fiscal_data.h"

#include <utility>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_duplicate_guard.h"

namespace velmora {

namespace {

// Each fiscal key with the names it may arrive under, tried in this order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& synonyms() {
  // The order of the entries is the order of `fiscalKeys`. Within an entry the names are tried
  // from left to right, so given both "rua" and "street", logradouro takes the value of "rua".
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"logradouro", {"logradouro", "rua", "address_street", "endereco_logradouro", "street"}},
      {"numero", {"numero", "address_number", "numero_endereco", "number"}},
      {"complemento", {"complemento", "complement", "address_complement"}},
      {"bairro", {"bairro", "address_district", "neighborhood"}},
      {"cidade", {"cidade", "municipio", "xMun", "city", "nome_municipio"}},
      {"uf", {"uf", "estado", "state"}},
      {"cep", {"cep", "postal_code", "address_zip", "endereco_cep"}},
      {"ibge",
       {"ibge", "codigo_municipio", "municipio_ibge", "codigo_municipio_ibge", "codigo_ibge_municipio", "cMun"}},
      {"inscricao_estadual", {"inscricao_estadual", "ie", "state_registration"}},
      {"indicador_ie", {"indicador_ie", "ind_ie"}},
      {"email", {"email", "e_mail", "correio_eletronico"}},
      {"phone", {"phone", "telefone", "celular"}},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& PdvClientFiscalData::fiscalKeys() {
  // Built once from `synonyms`, so a key added there shows up in every record written and read
  // here.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& entry : synonyms()) k.push_back(entry.first);
    return k;
  }();
  return keys;
}

void PdvClientFiscalData::ensure(sqlite::Executor& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_client_fiscal_data (client_id TEXT PRIMARY KEY, "
      "fiscal_json TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "manual_override INTEGER NOT NULL DEFAULT 0)");
  for (const auto& column : db.query("PRAGMA table_info(pdv_client_fiscal_data)"))
    if (column.value("name", "") == "manual_override") return;
  db.exec("ALTER TABLE pdv_client_fiscal_data ADD COLUMN manual_override INTEGER NOT NULL DEFAULT 0");
}

Json PdvClientFiscalData::extract(const Json& record) {
  static const Json kEmpty = Json::object();
  // Without an `endereco` object, `address` points at a static empty object, so the fallback read
  // below simply yields empty text.
  const Json* address = &kEmpty;
  if (record.is_object()) {
    auto it = record.find("endereco");
    if (it != record.end() && it->is_object()) address = &*it;
  }
  Json out = Json::object();
  for (const auto& [key, names] : synonyms()) {
    std::string value = first(record, names);
    // The nested address is read only when the top level gives nothing for that key, and `first`
    // counts blank and "null" values as nothing.
    if (value.empty()) value = first(*address, names);
    out[key] = std::move(value);
  }
  std::string uf = text::toUpper(out["uf"].get<std::string>());
  std::string cep = text::digitsOnly(out["cep"].get<std::string>());
  // "01.310-100" keeps 8 digits and becomes "01310100". "0131010" keeps only 7 digits and becomes
  // empty.
  if (cep.size() != 8) cep.clear();
  // ibge is checked by length only: 3550308, given as a number, becomes "3550308" and stays, while
  // "3550-308" has 8 characters and is emptied.
  if (text::utf16Length(out["ibge"].get<std::string>()) != 7) out["ibge"] = "";
  // "sp" becomes "SP" and stays, while "São Paulo" is not 2 characters long and is emptied.
  if (text::utf16Length(uf) != 2) uf.clear();
  out["uf"] = uf;
  out["cep"] = cep;
  return out;
}

Json PdvClientFiscalData::lookup(sqlite::Executor& db, const LookupQuery& query) {
  ensure(db);
  std::string id = text::trim(query.clientId);
  if (id.empty() && !query.document.empty()) {
    // A document without any digit would match the clients stored without one.
    const std::string digits = text::digitsOnly(query.document);
    // Digits are matched against the stored column exactly. A client stored with punctuation is
    // therefore not found, and LIMIT 2 is enough to see that two clients share the document.
    if (digits.empty()) return Json::object();
    auto rows = db.query("SELECT id, name, document, phone FROM clients WHERE document=? LIMIT 2", {digits});
    if (rows.size() != 1) return Json::object();
    id = valueText(rows[0]["id"]);
  }
  // Reached with an empty id when both fields are blank, in which case nothing is looked up.
  if (id.empty()) return Json::object();
  auto row = db.queryOne("SELECT id, name, document, phone, active FROM clients WHERE id=?", {id});
  if (!row) return Json::object();

  Json result = Json::object();
  // Any record that is not a JSON object is ignored, and only the row is returned.
  Json stored = db.queryValue("SELECT fiscal_json FROM pdv_client_fiscal_data WHERE client_id=?", {id});
  if (stored.is_string()) {
    Json record = parsePeerJson(stored.get<std::string>());
    if (record.is_object())
      for (auto& [key, value] : record.items()) result[key] = value;
  }
  // The row is copied last, so the name and phone it holds replace those of the record.
  for (auto& [key, value] : row->items()) result[key] = value;
  return result;
}

bool PdvClientFiscalData::store(sqlite::Executor& tx, const std::string& clientId, const Json& record,
                                const std::string& now) {
  // Neither an empty id nor a record without any value touches the table.
  if (clientId.empty()) return false;
  const Json incoming = extract(record);
  bool anyValue = false;
  // Values that `extract` emptied, such as a 7-digit cep, count as absent.
  for (const auto& [key, value] : incoming.items()) anyValue = anyValue || !value.get_ref<const std::string&>().empty();
  if (!anyValue) return false;
  bool address = false;
  // Only the incoming values decide this flag. An address value skipped because of a value entered
  // by hand still makes the result true.
  for (const char* key : {"logradouro", "numero", "bairro", "cidade", "uf", "cep", "ibge"})
    address = address || !incoming[key].get_ref<const std::string&>().empty();

  Json current = Json::object();
  bool manual = false;
  if (auto row = tx.queryOne("SELECT fiscal_json, manual_override FROM pdv_client_fiscal_data WHERE client_id=?",
                             {clientId})) {
    const Json stored = parsePeerJson(valueText((*row)["fiscal_json"]));
    if (!stored.is_object()) throwState("Dados fiscais gravados do cliente " + clientId + " inválidos.");
    // Stored values are kept as text. Keys that the incoming record leaves empty stay as they
    // were.
    for (const auto& [key, value] : stored.items()) current[key] = valueText(value);
    manual = (*row)["manual_override"] == 1;
  }
  for (const auto& [key, value] : incoming.items()) {
    const std::string& arrived = value.get_ref<const std::string&>();
    if (arrived.empty()) continue;
    // In a manual record an incoming value is skipped only when the stored one has non-blank text.
    // A stored " " is treated as empty and gets filled.
    if (manual && current.contains(key) && !text::trim(current[key].get_ref<const std::string&>()).empty()) continue;
    current[key] = arrived;
  }
  // The whole row for the client is replaced: the manual flag is written back as it was read (0
  // for a new row), and updated_at is set to `now`.
  tx.run(
      "INSERT OR REPLACE INTO pdv_client_fiscal_data(client_id, fiscal_json, manual_override, updated_at) "
      "VALUES (?, ?, ?, ?)",
      {clientId, current.dump(), manual ? 1 : 0, now});
  return address;
}

std::string PdvClientFiscalData::saveComplete(LocalStore& store, const Json& values, const std::string& operatorId,
                                              const SaveOptions& options) {
  auto value = [&values](const std::string& key) { return valueText(jsonField(values, key.c_str())); };
  const std::string name = text::trim(value("name"));
  if (name.empty()) throwInput("Informe o nome.");
  const std::string document = text::digitsOnly(value("document"));
  // These refusals come before any database call, so they neither write a row nor create the
  // fiscal table.
  if (!document.empty() && document.size() != 11 && document.size() != 14) throwInput("CPF/CNPJ inválido.");
  const std::string phone = value("phone");
  // Texts that are not UTF-8 would fail the record's encoding half-way: refused here.
  requireUtf8Text(name, "nome");
  requireUtf8Text(phone, "telefone");
  Json record = Json::object();
  // Every key is written, even when empty, so the save replaces the whole record: a stored value
  // the form leaves empty, or a key outside the 12, is gone afterwards.
  for (const auto& key : fiscalKeys()) {
    std::string entered = text::trim(value(key));
    requireUtf8Text(entered, "dados fiscais");
    record[key] = std::move(entered);
  }
  const std::string id = options.clientId ? *options.clientId : newUuidV4();

  auto& db = store.database();
  ensure(db);
  sqlite::Transaction tx(db);
  // The permission is checked on the same transaction, so it reads the same state as the writes
  // that follow it.
  store.requirePermission(operatorId, options.clientId ? "clients.edit" : "clients.create", &tx);
  // The duplicate guard runs before either write, so a refusal leaves both tables untouched.
  PdvClientDuplicateGuard::check(tx, document, options.clientId, name);
  const int active = options.active ? 1 : 0;
  if (!options.clientId) {
    tx.run("INSERT INTO clients(id, name, document, phone, active) VALUES (?, ?, ?, ?, ?)",
           {id, name, document, phone, active});
  } else if (tx.run("UPDATE clients SET name=?, document=?, phone=?, active=? WHERE id=?",
                    {name, document, phone, active, id}) != 1) {
    throwState("Cliente não encontrado.");
  }
  // The record is always marked manual_override 1, so later imports only fill its empty fields.
  tx.run(
      "INSERT OR REPLACE INTO pdv_client_fiscal_data(client_id, fiscal_json, manual_override, updated_at) "
      "VALUES (?, ?, 1, ?)",
      {id, record.dump(), store._now()});
  tx.commit();
  return id;
}

}  // namespace velmora
