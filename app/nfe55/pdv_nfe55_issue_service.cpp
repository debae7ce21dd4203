// The ledger of PdvNfe55IssueService: its tables, its readers and the reservation of a
// number (the document request lives in pdv_nfe55_document.cpp).
#include "app/nfe55/pdv_nfe55_issue_service.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/store/area_schema.h"
#include "app/store/local_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// What a card of the documents page reads of a request `request` (an SQL expression of
// the row): its recipient without the address, the total of its values, its payments and
// duplicates; the items and everything else left out. A part that is not an object is
// kept as it is, so the card reads it as it would read the whole request. Each part is
// taken with `->`, as JSON text: json_extract would turn a number into an SQL real, read
// and written again through the C library under the process's locale (1234,5 in pt_BR).
std::string cardOf(const std::string& request) {
  const auto part = [&](const std::string& path) { return "(" + request + " -> '$." + path + "')"; };
  const auto ifObject = [&](const std::string& path, const std::string& cut) {
    return "CASE json_type(" + request + ", '$." + path + "') WHEN 'object' THEN " + cut + " ELSE " + part(path) +
           " END";
  };
  return "CASE WHEN json_valid(" + request + ") THEN json_object('destinatario', " +
         ifObject("destinatario", "json_remove(" + part("destinatario") + ", '$.endereco')") + ", 'valores', " +
         ifObject("valores", "json_object('total', " + part("valores.total") + ")") + ", 'pagamentos', " +
         part("pagamentos") + ", 'duplicatas', " + part("duplicatas") + ") ELSE '{}' END";
}

// The card of each ledger row, keyed as the row, written by SQLite whenever a row is
// written or its request or key changes, so that the page's list never reads a request
// (nor the signed and authorised XML stored in the same row). A table of its own rather
// than a column of the ledger: adding a column would rewrite every ledger row, XML
// included, when the cards are first filled.
std::vector<std::string> cardStatements() {
  const std::string key = "company_cnpj, origin, quote_id";
  const std::string write = "INSERT OR REPLACE INTO pdv_nfe55_cards(" + key +
                            ", card_request) VALUES (NEW.company_cnpj, NEW.origin, NEW.quote_id, " +
                            cardOf("NEW.request_json") + ");";
  const std::string drop =
      "DELETE FROM pdv_nfe55_cards WHERE company_cnpj=OLD.company_cnpj AND origin=OLD.origin AND "
      "quote_id=OLD.quote_id;";
  return {
      "CREATE TABLE IF NOT EXISTS pdv_nfe55_cards (company_cnpj TEXT NOT NULL, origin TEXT NOT NULL, quote_id TEXT "
      "NOT NULL, card_request TEXT NOT NULL, PRIMARY KEY(" +
          key + ")) WITHOUT ROWID",
      "CREATE TRIGGER IF NOT EXISTS trg_nfe55_card_insert AFTER INSERT ON pdv_nfe55_ledger BEGIN " + write + " END",
      "CREATE TRIGGER IF NOT EXISTS trg_nfe55_card_update AFTER UPDATE OF " + key +
          ", request_json ON pdv_nfe55_ledger BEGIN " + drop + " " + write + " END",
      "CREATE TRIGGER IF NOT EXISTS trg_nfe55_card_delete AFTER DELETE ON pdv_nfe55_ledger BEGIN " + drop + " END",
      // The rows already there, in one pass over the ledger.
      "INSERT OR REPLACE INTO pdv_nfe55_cards(" + key + ", card_request) SELECT " + key + ", " +
          cardOf("request_json") + " FROM pdv_nfe55_ledger",
  };
}

const AreaSchema& ledgerSchema() {
  // One step: a ledger of an earlier installation may exist without the cancel_ columns
  // and without this area's recorded version, so the step looks before it adds.
  // Step 2: the documents page's list index. Step 3: the cards of that page.
  static const AreaSchema schema{
      "nfe55_ledger",
      {[](sqlite::Executor& tx) { PdvNfe55IssueService::_ledgerTables(tx); },
       AreaSchema::statements({nfe55_ledger::kCreateListIndex}), AreaSchema::statements(cardStatements())}};
  return schema;
}

}  // namespace

void PdvNfe55IssueService::_ledgerTables(sqlite::Executor& db) {
  PdvNfe55Defaults::_counter(db);
  db.exec(nfe55_ledger::kCreateLedger);
  std::vector<std::string> present;
  for (const Json& column : db.query("PRAGMA table_info(pdv_nfe55_ledger)")) present.push_back(jsonFieldText(column, "name"));
  for (const char* column : nfe55_ledger::kCancelColumns)
    if (std::find(present.begin(), present.end(), column) == present.end())
      db.exec(std::string("ALTER TABLE pdv_nfe55_ledger ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT ''");
  db.exec(nfe55_ledger::kCreateKeyIndex);
}

void PdvNfe55IssueService::ensure() { _store.ensure(ledgerSchema()); }

std::string PdvNfe55IssueService::companyDigits() { return digits(jsonField(_store.company(), "cnpj")); }

std::vector<Json> PdvNfe55IssueService::list() {
  ensure();
  return _store.database().query(std::string("SELECT ") + nfe55_ledger::kListColumns +
                                     " FROM pdv_nfe55_ledger WHERE company_cnpj=? ORDER BY updated_at DESC, numero DESC, origin DESC, "
                                     "quote_id DESC",
                                 {companyDigits()});
}

namespace {

// The key of the documents page's order, unique in the ledger (its primary key after the
// order's columns): cardList's last columns, walked newest first by the list index.
constexpr const char* kCardKey[] = {"updated_at", "numero", "origin", "quote_id"};
constexpr int kCardKeyColumns = 4;

// "l.updated_at, l.numero, l.origin, l.quote_id" with `suffix` after each column.
std::string cardKeyColumns(const char* suffix = "") {
  std::string out;
  for (const char* column : kCardKey) out += std::string(out.empty() ? "" : ", ") + "l." + column + suffix;
  return out;
}

// The statement of cardList, a long read (sqlite::LongRead): the listed columns of the row
// (all in the list index, named so that no statistics make the planner sort instead), the
// request's in place taken from the row's card, the order's key last; the rows after the
// key's bound (the last four parameters).
const std::string& cardListSql() {
  static const std::string sql = [] {
    std::string columns;
    const std::string listed = nfe55_ledger::kListColumns;
    for (size_t at = 0; at < listed.size();) {
      const size_t comma = std::min(listed.find(',', at), listed.size());
      const std::string column = text::trim(listed.substr(at, comma - at));
      at = comma + 1;
      if (std::find(std::begin(kCardKey), std::end(kCardKey), column) != std::end(kCardKey)) continue;
      columns += column == "request_json" ? "COALESCE(c.card_request, '{}') AS card_request" : "l." + column;
      columns += ", ";
    }
    return "SELECT " + columns + cardKeyColumns() +
           " FROM pdv_nfe55_ledger l INDEXED BY idx_nfe55_list LEFT JOIN pdv_nfe55_cards c ON "
           "c.company_cnpj=l.company_cnpj AND c.origin=l.origin AND c.quote_id=l.quote_id WHERE l.company_cnpj=? AND (" +
           cardKeyColumns() + ") < (?, ?, ?, ?) ORDER BY " + cardKeyColumns(" DESC");
  }();
  return sql;
}

// The key of the newest row of the company's list, none for an empty list.
std::optional<Json> newestCardKey(sqlite::Database& db, const std::string& company) {
  return db.queryOne("SELECT " + cardKeyColumns() + " FROM pdv_nfe55_ledger l WHERE l.company_cnpj=? ORDER BY " +
                         cardKeyColumns(" DESC") + " LIMIT 1",
                     {company});
}

// The quotes a read gave, in order: each row's own key in the company's ledger (its origin
// and quote id, the last two columns of the order's key), packed one after another in one
// text. Keeping them costs a copy per row; only a read that gave way looks at them.
class GivenQuotes {
 public:
  // The row's quote, its origin at column `at` and its quote id after it.
  void add(const sqlite::Statement& row, int at) {
    append(_packed, row, at);
    _ends.push_back(_packed.size());
  }
  size_t size() const { return _ends.size(); }
  // The quotes given, each as a view of the packed text; none when one came twice.
  std::optional<std::unordered_set<std::string_view>> once() const {
    std::unordered_set<std::string_view> quotes;
    quotes.reserve(_ends.size());
    size_t from = 0;
    for (size_t end : _ends) {
      if (!quotes.insert(std::string_view(_packed).substr(from, end - from)).second) return std::nullopt;
      from = end;
    }
    return quotes;
  }
  // The text of the row's quote (as `add` packs it) into `out`.
  static void append(std::string& out, const sqlite::Statement& row, int at) {
    out += row.columnAt(at).bytes;
    out += '\0';
    out += row.columnAt(at + 1).bytes;
  }

 private:
  std::string _packed;
  std::vector<size_t> _ends;
};

// Whether each row was given once and the company's list, from its newest row down to the
// row of key `last` (the whole list when `last` is empty), holds just the quotes `given`:
// none it lacks, none more.
bool listHoldsJust(sqlite::Database& db, const std::string& company, const GivenQuotes& given,
                   const sqlite::Params& last) {
  const auto quotes = given.once();
  if (!quotes) return false;
  sqlite::Statement st(db, "SELECT l.origin, l.quote_id FROM pdv_nfe55_ledger l WHERE l.company_cnpj=?" +
                               (last.empty() ? std::string() : " AND (" + cardKeyColumns() + ") >= (?, ?, ?, ?)"));
  st.bindAll({company});
  for (size_t i = 0; i < last.size(); ++i) st.bind(static_cast<int>(i + 2), last[i]);
  size_t rows = 0;
  std::string quote;
  while (st.step()) {
    quote.clear();
    GivenQuotes::append(quote, st, 0);
    if (++rows > quotes->size() || !quotes->contains(quote)) return false;
  }
  return rows == quotes->size();
}

}  // namespace

std::vector<Json> PdvNfe55IssueService::cardList() {
  std::vector<Json> rows;
  eachCard([&](const sqlite::Statement& row) { rows.push_back(row.row()); }, [&] { rows.clear(); });
  return rows;
}

void PdvNfe55IssueService::eachCard(const std::function<void(const sqlite::Statement&)>& visit,
                                    const std::function<void()>& startOver, std::optional<size_t> first) {
  ensure();
  if (first == size_t{0}) return;
  const std::string company = companyDigits();
  sqlite::Database& db = _store.database();
  // Before the newest row: a blob sorts after every text, so after every updated_at.
  const sqlite::Params beforeAll = {Json::binary(std::vector<uint8_t>{0xFF}), 0, "", ""};
  // Reads while the ledger changes: a row changed while the read gave way takes the time of
  // its change, and that time may sort it anywhere in the list (a clock set back puts it
  // below the newest row). Moved past the read's place it would come twice, moved into the
  // part already read it would be left out, moved to the top its card would be the old one.
  // So the read keeps the quotes it gave and, when it gave way, starts over unless each
  // came once, the list down to its last row is just those quotes and its newest row is
  // still the one the read began with. After a few such reads the last holds the connection
  // to its end (one snapshot).
  constexpr int kReadsGivingWay = 3;
  for (int attempt = 1;; ++attempt) {
    std::optional<Json> newest;
    GivenQuotes given;
    sqlite::Params last;  // the key of the last row, when `first` ended the read
    const int64_t gaveWayBefore = db.givenWay();
    std::unique_lock<sqlite::ConnectionLock> whole;
    if (attempt > kReadsGivingWay) whole = db.lock();
    db.readGivingWay({cardListSql(), {company}, beforeAll, kCardKeyColumns}, [&](const sqlite::Statement& row) {
      const int keyAt = row.columnCount() - kCardKeyColumns;
      if (!newest) {
        newest = Json::object();
        for (int k = 0; k < kCardKeyColumns; ++k) (*newest)[kCardKey[k]] = row.column(keyAt + k);
      }
      given.add(row, keyAt + 2);
      visit(row);
      if (!first || given.size() < *first) return true;
      for (int k = 0; k < kCardKeyColumns; ++k) last.push_back(row.column(keyAt + k));
      return false;
    });
    if (whole || db.givenWay() == gaveWayBefore) return;
    if (newestCardKey(db, company) == newest && listHoldsJust(db, company, given, last)) return;
    startOver();
  }
}

Json PdvNfe55IssueService::lookup(const Json& record) {
  ensure();
  auto row = nfe55_ledger::rowForQuote(_store.database(), jsonFieldText(record, "empresa_cnpj"),
                                       jsonFieldText(record, "origem"), jsonFieldText(record, "orcamento_id"));
  return row ? *row : Json::object();
}

Json PdvNfe55IssueService::lookupByKey(const std::string& key) {
  if (!nfe55_ledger::isAccessKey(key)) throwInput("Chave da NF-e 55 invalida.");
  ensure();
  auto row = _store.database().queryOne("SELECT * FROM pdv_nfe55_ledger WHERE company_cnpj=? AND access_key=?",
                                        {companyDigits(), key});
  if (!row) throwState("Nota nao encontrada nesta empresa.");
  return *row;
}

std::optional<Json> PdvNfe55IssueService::issuerProfile() {
  return _store.database().queryOne("SELECT * FROM fiscal_issuer_profile ORDER BY id LIMIT 1");
}

PdvNfe55IssueService::Reservation PdvNfe55IssueService::reserve(const std::string& operatorId,
                                                                const std::string& ambiente, const Json& draft,
                                                                const Json& form, int64_t serie, int64_t firstNumber,
                                                                const Json& company, const Json& profile) {
  if (ambiente != "homologacao" && ambiente != "producao") throwInput("Ambiente NF-e 55 inválido.");
  if (serie < 0 || serie > 899 || firstNumber < 1) throwInput("Série ou número inicial inválido.");
  const std::string cnpj = digits(jsonField(company, "cnpj"));
  const std::string origin = jsonFieldText(draft, "origem");
  const std::string quoteId = jsonFieldText(draft, "orcamento_id");
  ensure();

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.emit", &tx);
  // 1. A quote is numbered once in its life, whatever became of its row.
  if (nfe55_ledger::rowForQuote(tx, cnpj, origin, quoteId))
    throwState("Já existe uma NF-e para este orçamento. Consulte.");
  // 2, 3. The series' next number, or the form's first one for a new series.
  auto counter = tx.queryOne("SELECT next_number FROM pdv_nfe55_counter WHERE company_cnpj=? AND ambiente=? AND serie=?",
                             {cnpj, ambiente, serie});
  int64_t candidate = firstNumber;
  if (counter) {
    const Json& next = (*counter)["next_number"];
    if (!jsonIsInteger(next) || next.get<int64_t>() < 1) throwState("Contador de numeração da NF-e 55 ilegível.");
    candidate = next.get<int64_t>();
  }
  if (candidate > nfe55_ledger::kMaxNumber) throwState("Numeração esgotada.");
  // 4. The request; any refusal leaves both tables as they were.
  Json request = fiscalDocument(ambiente, company, draft, form, timestamp(_store.clock()), profile, candidate, serie);
  // 5, 6. The counter and the row.
  if (counter)
    tx.run("UPDATE pdv_nfe55_counter SET next_number=? WHERE company_cnpj=? AND ambiente=? AND serie=?",
           {candidate + 1, cnpj, ambiente, serie});
  else
    tx.run("INSERT INTO pdv_nfe55_counter(company_cnpj, ambiente, serie, next_number) VALUES (?, ?, ?, ?)",
           {cnpj, ambiente, serie, candidate + 1});
  nfe55_ledger::Moved moved = nfe55_ledger::move(
      tx, {cnpj, origin, quoteId}, nfe55_ledger::Step::Reservation, Nfe55LedgerState::Reservada,
      {{"revision", jsonFieldText(draft, "revisao_orcamento")},
       {"ambiente", ambiente},
       {"serie", serie},
       {"numero", candidate},
       {"request_json", request.dump()}},
      _store._now());
  if (!moved.written) throwState("Já existe uma NF-e para este orçamento. Consulte.");
  tx.commit();
  return {candidate, std::move(request), std::move(*moved.row)};
}

}  // namespace velmora
