/*
 * Turns the ERP's quote objects into bounded, normalised records and keeps them per company in two
 * SQLite tables. normalize checks the id first, then each line through normalizeLine, then the
 * quote's own keys; cappedText and money turn every broken rule into an input error.
 * applyFullSnapshot normalises a whole snapshot before it touches the database. It then opens one
 * transaction, flags the company's rows that left, upserts the rest and rewrites the company's
 * sync row. list and syncInfo read those tables back, and each database operation calls ensure
 * first, so the tables exist whatever the order of calls.
 */
#include "app/quotes/pdv_online_quote_store.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace online_quote_rules {

// The value as text (missing or null: empty), trimmed, at most `cap` characters.
std::string cappedText(const Json& object, const char* key, int cap) {
  // A missing key and an explicit null both give the empty string, and trimming happens before the
  // length check, so surrounding spaces never count toward `cap`.
  const Json& value = jsonField(object, key);
  std::string out = value.is_null() ? std::string() : text::trim(jsonText(value));
  // The limit applies to the count from text::charCount of the trimmed text, and an over-long
  // value refuses the whole quote rather than being truncated.
  if (text::charCount(out) > cap) throwInput("Texto ERP excede o limite seguro.");
  return out;
}

// `key`, or `fallback` when `key` is missing or null.
const Json& orElse(const Json& object, const char* key, const char* fallback) {
  const Json& value = jsonField(object, key);
  // Only null falls through to the fallback key; a present value of any type, even an empty
  // string, is used as it is.
  return value.is_null() ? jsonField(object, fallback) : value;
}

Json normalizeLine(const Json& line) {
  // Checks run in a fixed order: the object shape, then quantity, then the capped texts, then the
  // three amounts, so a line with several faults reports the first of these.
  if (!line.is_object()) throwInput("Linha de orcamento ERP invalida.");
  const Json& quantity = jsonField(line, "quantity");
  // Quantity must be a finite JSON number in (0, 1,000,000]. 1,000,000 passes, while 0,
  // 1,000,000.5 and a numeric string such as "2" are refused.
  if (!quantity.is_number() || !std::isfinite(quantity.get<double>()) || quantity.get<double>() <= 0 ||
      quantity.get<double>() > 1'000'000)
    throwInput("Quantidade de orcamento invalida.");
  const std::string name = cappedText(line, "description", 250);
  const std::string id = cappedText(line, "id", 64);
  const std::string kind = cappedText(line, "kind", 24);
  const std::string product = cappedText(line, "product_id", 64);
  const std::string service = cappedText(line, "service_id", 64);
  std::string code;
  {
    // The chosen value is wrapped under a temporary key so cappedText, which reads from an object,
    // can trim and cap it; `sku` is used only when `product_code` is missing or null.
    Json holder{{"v", orElse(line, "product_code", "sku")}};
    code = cappedText(holder, "v", 90);
  }
  const std::string unit = cappedText(line, "unit", 12);
  // unit_value, discount and total must each be present and numeric; a missing discount reaches
  // money as null and refuses the line.
  const int64_t unitCents = VizArezavQuoteStore::money(jsonField(line, "unit_value"));
  const int64_t discountCents = VizArezavQuoteStore::money(jsonField(line, "discount"));
  const int64_t totalCents = VizArezavQuoteStore::money(jsonField(line, "total"));
  Json out = Json::object();
  out["id"] = id;
  out["kind"] = kind;
  out["erp_product_id"] = product;
  out["erp_service_id"] = service;
  out["name"] = name;
  out["product_code"] = code;
  out["unit"] = unit;
  out["quantity"] = quantity.get<double>();
  // The ERP's raw values are kept beside the rounded cents: a unit_value of 3.335 is stored
  // unchanged as unit_value_precise.
  out["unit_value_precise"] = jsonField(line, "unit_value");
  out["unit_cents"] = unitCents;
  out["discount_precise"] = jsonField(line, "discount");
  out["discount_cents"] = discountCents;
  out["total_cents"] = totalCents;
  return out;
}

}  // namespace online_quote_rules

bool isErpId(const std::string& text) {
  // Length is counted in bytes, and any non-ASCII byte fails the character test. "ORC_001" (7
  // bytes) and "ORC-00001" (hyphen) both fail.
  if (text.size() < 8 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

int64_t VizArezavQuoteStore::money(const Json& value) {
  // Null, missing values and numeric strings such as "5" are all refused.
  if (!value.is_number()) throwInput("Valor monetario ERP invalido.");
  const double reais = value.get<double>();
  // The bounds in reais are 0 to 10,000,000,000 inclusive, so 10,000,000,000.01 and any negative
  // amount are refused.
  if (!std::isfinite(reais) || reais < 0 || reais > 10'000'000'000.0) throwInput("Valor monetario ERP invalido.");
  // The conversion to cents is left to Money; the tests expect 0.125 to give 13 and 10.006 to give
  // 1001.
  return Money::fromReais(reais).cents();
}

Json VizArezavQuoteStore::normalize(const Json& quote) {
  using namespace online_quote_rules;
  // The id is capped at 64 before the ERP-id check, so a 65-character id fails with the cap text
  // rather than the id text.
  const std::string id = cappedText(quote, "id", 64);
  if (!isErpId(id)) throwInput("ID de orcamento ERP invalido.");
  const Json& items = jsonField(quote, "items");
  // Items must be an array of at most kMaxLines. Every line is normalised before any other quote
  // key is read, so a bad line outranks a bad quote amount.
  if (!items.is_array() || items.size() > kMaxLines) throwInput("Itens de orcamento ERP invalidos.");
  Json lines = Json::array();
  for (const Json& line : items) lines.push_back(normalizeLine(line));

  Json out = Json::object();
  out["id"] = id;
  out["code"] = cappedText(quote, "code", 100);
  const Json& codeNumber = jsonField(quote, "code_number");
  // A finite number whose magnitude is below 9.2e18 fits int64 and is truncated toward zero, so
  // 12.9 becomes 12. Strings, missing values and anything else give 0.
  out["code_number"] = codeNumber.is_number() && std::isfinite(codeNumber.get<double>()) &&
                               std::fabs(codeNumber.get<double>()) < 9.2e18
                           ? static_cast<int64_t>(codeNumber.get<double>())
                           : int64_t{0};
  // JSON integers are read again directly, so they skip the double conversion, which loses
  // precision above 2^53.
  if (codeNumber.is_number_integer()) out["code_number"] = codeNumber.get<int64_t>();
  out["erp_status"] = cappedText(quote, "status", 50);
  out["workflow_status"] = cappedText(quote, "workflow_status", 50);
  const Json& collection = jsonField(quote, "source_collection");
  const std::string collectionText = collection.is_null() ? "orcamentos" : jsonText(collection);
  // Null defaults to "orcamentos", and any text other than exactly "vendas", such as "pedidos", is
  // also stored as "orcamentos".
  out["source_collection"] = collectionText == "vendas" ? "vendas" : "orcamentos";
  {
    Json holder{{"v", orElse(quote, "source_erp_id", "id")}};
    // Falls back to the quote's own id when source_erp_id is missing or null.
    out["source_erp_id"] = cappedText(holder, "v", 64);
  }
  {
    Json holder{{"v", orElse(quote, "erp_updated", "updated")}};
    out["erp_updated"] = cappedText(holder, "v", 90);
  }
  out["revision"] = cappedText(quote, "revision", 90);
  out["date"] = cappedText(quote, "date", 60);
  out["valid_until"] = cappedText(quote, "valid_until", 60);
  out["kind"] = cappedText(quote, "kind", 50);
  out["client_id"] = cappedText(quote, "client_id", 64);
  out["client_name"] = cappedText(quote, "client_name", 250);
  out["client_document"] = cappedText(quote, "client_document", 30);
  // gross, discount, increase and total must all be numbers; the raw discount and increase sit
  // beside their cents as *_precise.
  out["gross_cents"] = money(jsonField(quote, "gross"));
  out["discount_precise"] = jsonField(quote, "discount");
  out["increase_precise"] = jsonField(quote, "increase");
  out["discount_cents"] = money(jsonField(quote, "discount"));
  out["increase_cents"] = money(jsonField(quote, "increase"));
  out["total_cents"] = money(jsonField(quote, "total"));
  out["notes"] = cappedText(quote, "notes", 2500);
  out["items"] = std::move(lines);
  return out;
}

void VizArezavQuoteStore::ensure(sqlite::Executor& db) const {
  // All three statements use IF NOT EXISTS, so running them before every operation leaves existing
  // tables and rows as they are.
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_erp_quote_cache (tenant TEXT NOT NULL, erp_quote_id TEXT NOT NULL, quote_code "
      "TEXT NOT NULL DEFAULT '', erp_status TEXT NOT NULL DEFAULT '', client_name TEXT NOT NULL DEFAULT '', "
      "total_cents INTEGER NOT NULL DEFAULT 0, payload TEXT NOT NULL, synced_utc TEXT NOT NULL, removed INTEGER NOT "
      "NULL DEFAULT 0 CHECK(removed IN (0,1)), PRIMARY KEY(tenant, erp_quote_id))");
  db.exec(
      "CREATE TABLE IF NOT EXISTS pdv_erp_quote_sync_info (tenant TEXT PRIMARY KEY, last_success_utc TEXT NOT NULL, "
      "record_count INTEGER NOT NULL)");
  // The index leads with the two columns list filters on, tenant and removed, followed by
  // quote_code.
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_pdv_erp_quote_order ON pdv_erp_quote_cache (tenant, removed, quote_code)");
}

int64_t VizArezavQuoteStore::applyFullSnapshot(const std::vector<Json>& quotes, const std::string& tenant) const {
  if (!isErpId(tenant)) throwInput("Empresa de sincronizacao invalida.");
  // Both limits are checked before any quote is normalised, so 10,001 empty objects are refused by
  // their count alone.
  if (quotes.size() > kMaxQuotes) throwInput("Limite de orcamentos ERP excedido.");
  std::vector<Json> normalised;
  normalised.reserve(quotes.size());
  std::set<std::string> seen;
  // Every quote is normalised and checked for a repeated id before the database is reached, so a
  // refused snapshot writes nothing.
  for (const Json& quote : quotes) {
    Json record = normalize(quote);
    if (!seen.insert(record["id"].get<std::string>()).second) throwInput("Orcamento repetido na paginacao ERP.");
    normalised.push_back(std::move(record));
  }
  // One timestamp serves as every row's synced_utc and as the sync row's last_success_utc.
  const std::string now = isoUtc(_store.clock().now());
  auto& db = _store.database();
  ensure(db);
  Json ids = Json::array();
  // The snapshot's ids become a JSON array, which SQLite's json_each expands for the NOT IN test.
  // An empty array therefore flags every unflagged row of the company.
  for (const Json& record : normalised) ids.push_back(record["id"]);
  sqlite::Transaction tx(db);
  // The company's rows the snapshot no longer holds are flagged; the others are written
  // in place (an upsert rewrites one row, where a replace would delete and insert it).
  tx.run(
      "UPDATE pdv_erp_quote_cache SET removed=1 WHERE tenant=? AND removed=0 AND erp_quote_id NOT IN "
      "(SELECT value FROM json_each(?))",
      {tenant, ids.dump()});
  {
    // The statement is prepared once and reset before each binding. It forces removed to 0, so a
    // quote flagged by an earlier snapshot comes back when it reappears.
    sqlite::Statement upsert(db,
                             "INSERT INTO pdv_erp_quote_cache(tenant, erp_quote_id, quote_code, erp_status, "
                             "client_name, total_cents, payload, synced_utc, removed) VALUES (?,?,?,?,?,?,?,?,0) "
                             "ON CONFLICT(tenant, erp_quote_id) DO UPDATE SET quote_code=excluded.quote_code, "
                             "erp_status=excluded.erp_status, client_name=excluded.client_name, "
                             "total_cents=excluded.total_cents, payload=excluded.payload, "
                             "synced_utc=excluded.synced_utc, removed=0");
    for (const Json& record : normalised) {
      upsert.reset();
      // The listed columns are copied out of the record, and the whole normalised record goes into
      // payload for list to return.
      upsert.bindAll({tenant, record["id"], record["code"], record["erp_status"], record["client_name"],
                      record["total_cents"], record.dump(), now});
      upsert.step();
    }
  }
  // There is one row per company, replaced whole, so record_count holds the size of the latest
  // snapshot (0 for an empty one).
  tx.run("INSERT OR REPLACE INTO pdv_erp_quote_sync_info(tenant, last_success_utc, record_count) VALUES (?,?,?)",
         {tenant, now, static_cast<int64_t>(normalised.size())});
  tx.commit();
  return static_cast<int64_t>(normalised.size());
}

std::vector<Json> VizArezavQuoteStore::list(const std::string& tenant) const {
  // An invalid tenant throws here, whereas syncInfo returns nothing for one.
  if (!isErpId(tenant)) throwInput("Empresa ERP invalida.");
  auto& db = _store.database();
  ensure(db);
  struct Entry {
    std::string key, id;
    Json record;
  };
  std::vector<Entry> entries;
  // Only unflagged rows are read, so every returned record's `removed` comes out false.
  for (const Json& row : db.query(
           "SELECT erp_quote_id, quote_code, payload, synced_utc, removed FROM pdv_erp_quote_cache "
           "WHERE tenant=? AND removed=0",
           {tenant})) {
    Json record = parsePeerJson(jsonFieldText(row, "payload"));
    // Payloads that parse to something other than an object are skipped.
    if (!record.is_object()) continue;
    record["tenant"] = tenant;
    record["source"] = "erp";
    record["removed"] = jsonFieldInteger(row, "removed") == 1;
    record["synced_utc"] = row["synced_utc"];
    // The sort key is the lower-cased quote_code column, with the id kept to break ties.
    entries.push_back({text::toLower(jsonFieldText(row, "quote_code")), jsonFieldText(row, "erp_quote_id"),
                       std::move(record)});
  }
  // Sorts descending by key, then by id. Codes "a1", "b10" and "B2" give keys "a1", "b10" and
  // "b2", which sort as "b2", "b10", "a1" because the comparison is by character, not by number.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key > b.key;
    return a.id > b.id;
  });
  std::vector<Json> out;
  out.reserve(entries.size());
  for (Entry& e : entries) out.push_back(std::move(e.record));
  return out;
}

std::optional<Json> VizArezavQuoteStore::syncInfo(const std::string& tenant) const {
  // An invalid tenant gives nothing rather than an error, and so does a valid tenant that was
  // never synchronised.
  if (!isErpId(tenant)) return std::nullopt;
  auto& db = _store.database();
  ensure(db);
  return db.queryOne("SELECT tenant, last_success_utc, record_count FROM pdv_erp_quote_sync_info WHERE tenant=?",
                     {tenant});
}

}  // namespace velmora
