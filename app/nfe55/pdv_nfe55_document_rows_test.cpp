// The documents page's rows: labels and the total's line as tables, the state filter and
// the search over the packed rows, which rows "Retomar emissão" and billing take, and the
// page's load from a ledger giving the same rows as the packing of the read list.
#include "app/nfe55/pdv_nfe55_document_rows.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "app/common/clock.h"
#include "app/nfe55/nfe55_billing_testing.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/store/sqlite_db.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

namespace bt = nfe55_billing_testing;
using namespace nfe55_documents;

const TimePoint kNow = TimePoint(std::chrono::seconds(1769865000));  // 2026-01-31T13:10:00Z

Json ledgerRow(const std::string& state, int numero, const Json& request = bt::request()) {
  Json r = bt::row(request);
  r["state"] = state;
  r["numero"] = numero;
  r["quote_id"] = "q-" + std::to_string(numero);
  r.erase("protocol_xml");  // the list has no XML
  r.erase("signed_xml");
  return r;
}

TEST(Nfe55DocumentRows, LabelsAndTheTotalLine) {
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"autorizada", "NF-e AUTORIZADA"},
      {"cancelada", "NF-e CANCELADA"},
      {"cancelamento_em_andamento", "Cancelamento em processamento"},
      {"cancelamento_pendente_consulta", "Cancelamento: consultar SEFAZ"},
      {"pendente_consulta", "Emissao: consultar SEFAZ"},
      {"assinada_sem_envio", "Assinada; sem envio"},
      {"erro_preparacao", "Erro de preparacao"},
      {"reservada", "Numero reservado"},
      {"transmitindo", "Situacao: transmitindo"},
      {"", "Situacao: "},
  };
  for (const auto& [state, label] : labels) EXPECT_EQ(statusLabel(state), label) << state;

  // An answer of the issue service as the page reads it: the typed state and its label.
  const Nfe55Answer cancelled =
      answerOf(Json{{"state", "cancelada"}, {"cstat", "135"}, {"message", "Evento registrado"}, {"access_key", "35"}});
  EXPECT_EQ(cancelled.state, Nfe55LedgerState::Cancelada);
  EXPECT_EQ(cancelled.label, "NF-e CANCELADA");
  EXPECT_EQ(cancelled.cstat + "|" + cancelled.message + "|" + cancelled.accessKey, "135|Evento registrado|35");
  const Nfe55Answer unknown = answerOf(Json{{"state", "desconhecida"}});
  EXPECT_FALSE(unknown.state.has_value());
  EXPECT_EQ(unknown.label, "Situacao: desconhecida");

  const std::vector<std::pair<Json, std::string>> totals = {
      {1234.5, "Valor: R$ 1234.50"},
      {10, "Valor: R$ 10.00"},
      {0.005, "Valor: R$ 0.01"},
      {1e15, "Valor: R$ 1000000000000000.00"},
      {"1.234,50", "Valor: R$ 1.234,50"},
      {true, "Valor: R$ true"},
      {nullptr, ""},
  };
  for (const auto& [total, line] : totals)
    EXPECT_EQ(valueLine({{"valores", {{"total", total}}}}), line) << total.dump();
  EXPECT_EQ(valueLine({{"valores", "105"}}), "");
  EXPECT_EQ(valueLine(Json::object()), "");
}

TEST(Nfe55DocumentRows, FiltersAndSearchRunOverThePackedRows) {
  Json cpfRecipient = bt::request();
  cpfRecipient["destinatario"] = {{"nome", "JOÃO Ferreira"}, {"cpf", "39053344705"}};
  Json cnpjRecipient = bt::request();
  cnpjRecipient["destinatario"] = {{"nome", "Mercado Azul Ltda"}, {"cnpj", "11444777000161"}};
  std::vector<Json> list = {ledgerRow("autorizada", 7, cnpjRecipient), ledgerRow("pendente_consulta", 6, cpfRecipient),
                            ledgerRow("transmitindo", 5), ledgerRow("cancelada", 4),
                            ledgerRow("cancelamento_pendente_consulta", 3), ledgerRow("reservada", 2)};
  list[5]["access_key"] = "";
  list[5]["request_json"] = "nao e json";
  const Nfe55DocumentRows rows = pack(list, kNow);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.cards[5].recipient, "");
  EXPECT_EQ(rows.cards[5].value, "");
  EXPECT_EQ(rows.cards[0].value, "Valor: R$ 105.00");

  struct Case {
    const char* state;
    const char* search;
    std::vector<uint32_t> shown;
  };
  const std::vector<Case> cases = {
      {"todas", "", {0, 1, 2, 3, 4, 5}},
      {"autorizada", "", {0}},
      {"cancelada", "", {3}},
      {"pendente_consulta", "", {1}},  // never the transmitting row
      {"cancelamento_pendente_consulta", "", {4}},
      {"todas", "  JOÃO  ", {1}},
      {"todas", "joão", {1}},
      {"todas", "39053344705", {1}},
      {"todas", "52998224725", {2, 3, 4}},
      {"todas", "11444777000161", {0}},
      {"todas", "cancelada", {3}},
      {"todas", "cancelamento", {4}},
      {"todas", "transmitindo", {2}},
      {"todas", "3526011122233300018155", {0, 1, 2, 3, 4}},
      {"autorizada", "joão", {}},
      {"todas", "sem resultado", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(filter(rows, c.state, c.search), c.shown) << c.state << " / " << c.search;
}

TEST(Nfe55DocumentRows, WhichRowsResumeAndWhichBill) {
  Json keyless = ledgerRow("erro_preparacao", 1);
  keyless["access_key"] = "";
  Json fresh = ledgerRow("reservada", 2);
  fresh["updated_at"] = "2026-01-31T13:05:00.000Z";  // five minutes before kNow
  Json stale = ledgerRow("reservada", 3);
  stale["updated_at"] = "2026-01-31T13:00:00.000Z";  // exactly ten minutes
  Json sending = ledgerRow("transmitindo", 7);
  sending["updated_at"] = "2026-01-31T13:07:00.000Z";  // three minutes: the engine's limit
  Json lost = ledgerRow("transmitindo", 7);
  lost["updated_at"] = "2026-01-31T13:06:59.000Z";
  Json pendingKeyless = ledgerRow("pendente_consulta", 8);
  pendingKeyless["access_key"] = "";
  Json homologation = ledgerRow("autorizada", 4);
  homologation["ambiente"] = "homologacao";
  struct Case {
    const char* name;
    Json row;
    bool resumable, billable;
  };
  const std::vector<Case> cases = {
      {"keyless preparation error", keyless, true, false},
      {"preparation error with a key", ledgerRow("erro_preparacao", 5), false, false},
      {"recent reservation", fresh, false, false},
      {"reservation of ten minutes", stale, true, false},
      {"signed, not sent", ledgerRow("assinada_sem_envio", 6), true, false},
      {"transmitting within the engine's limit", sending, false, false},
      {"transmitting past the engine's limit", lost, true, false},
      {"pending", ledgerRow("pendente_consulta", 8), true, false},
      {"pending without a key", pendingKeyless, false, false},
      {"authorisation pending cancellation", ledgerRow("cancelamento_pendente_consulta", 8), false, false},
      {"authorised on duplicates", ledgerRow("autorizada", 9), false, true},
      {"authorised in homologation", homologation, false, false},
  };
  for (const Case& c : cases) {
    const Nfe55DocumentRows rows = pack({c.row}, kNow);
    EXPECT_EQ(rows.cards[0].resumable, c.resumable) << c.name;
    EXPECT_EQ(rows.cards[0].billable, c.billable) << c.name;
  }
}

class Nfe55DocumentLoadTest : public store_testing::SalesStoreTest {};

TEST_F(Nfe55DocumentLoadTest, TheLoadPacksTheRowsOfTheListRead) {
  Json other = bt::request();
  other["destinatario"] = {{"nome", "Mercado Azul Ltda"}, {"cnpj", "11444777000161"}};
  other["valores"]["total"] = "1.234,50";
  other.erase("duplicatas");
  std::vector<Json> rows = {ledgerRow("autorizada", 9), ledgerRow("autorizada", 10, other),
                            ledgerRow("pendente_consulta", 8), ledgerRow("transmitindo", 7),
                            ledgerRow("reservada", 3), ledgerRow("assinada_sem_envio", 6),
                            ledgerRow("cancelada", 11), ledgerRow("estado_antigo", 12), ledgerRow("autorizada", 13)};
  rows[0]["ambiente"] = "homologacao";
  rows[3]["updated_at"] = "2026-01-31T13:06:59.000Z";
  rows[4]["updated_at"] = "2026-01-31T13:00:00.000Z";
  rows[6]["cancel_protocol"] = "135260000000777";
  rows[7]["request_json"] = "{não é JSON";
  Json keyless = ledgerRow("erro_preparacao", 1);
  keyless["access_key"] = "";
  keyless["last_error"] = "Certificado vencido";
  keyless["origin"] = "erp";
  rows.push_back(keyless);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]["updated_at"] == "2026-01-31T13:00:05.000Z")
      rows[i]["updated_at"] = "2026-01-31T13:00:" + std::to_string(10 + i) + ".000Z";
    if (rows[i]["access_key"] != "") rows[i]["access_key"] = bt::kKey.substr(0, 34) + std::to_string(1000000000 + i);
    bt::insert(store(), rows[i]);
  }
  // A row whose card is missing reads as a request of "{}".
  store().database().run("DELETE FROM pdv_nfe55_cards WHERE quote_id='q-8'");

  PdvNfe55IssueService service(store());
  const Nfe55DocumentRows loaded = load(service, kNow);
  const Nfe55DocumentRows packed = pack(service.cardList(), kNow);
  ASSERT_EQ(loaded.size(), rows.size());
  ASSERT_EQ(packed.size(), rows.size());
  auto fields = [](const Nfe55DocumentCard& c) {
    return std::vector<std::string>{c.companyCnpj, c.origin, c.quoteId, c.stateWord,
                                    c.state ? std::string(storedWord(*c.state)) : "-", c.numero, c.serie,
                                    c.accessKey, c.protocolo, c.lastError, c.cancelProtocol, c.recipient, c.value,
                                    c.billable ? "billable" : "-", c.resumable ? "resumable" : "-"};
  };
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(fields(loaded.cards[i]), fields(packed.cards[i])) << i;
  EXPECT_EQ(loaded.searchText, packed.searchText);
  EXPECT_EQ(loaded.searchStart, packed.searchStart);
  // The first rows alone (the page's first part), as the whole load gives them.
  const Nfe55DocumentRows first = load(service, kNow, 4);
  ASSERT_EQ(first.size(), 4u);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(fields(first.cards[i]), fields(loaded.cards[i])) << i;
  EXPECT_EQ(first.searchText, loaded.searchText.substr(0, loaded.searchStart[4]));
  EXPECT_EQ(load(service, kNow, 100).size(), rows.size());
  // The rules and the request's parts reached the cards (not only the same on both sides).
  std::set<std::string> billable, resumable;
  std::map<std::string, std::string> shown;  // quote: recipient | value
  for (const Nfe55DocumentCard& c : loaded.cards) {
    if (c.billable) billable.insert(c.quoteId);
    if (c.resumable) resumable.insert(c.quoteId);
    shown[c.quoteId] = c.recipient + " | " + c.value;
  }
  EXPECT_EQ(billable, (std::set<std::string>{"q-13"}));
  EXPECT_EQ(resumable, (std::set<std::string>{"q-1", "q-3", "q-6", "q-7", "q-8"}));
  EXPECT_EQ(shown["q-10"], "Mercado Azul Ltda | Valor: R$ 1.234,50");
  EXPECT_EQ(shown["q-13"], "Maria da Silva | Valor: R$ 105.00");
  EXPECT_EQ(shown["q-8"], " | ");   // no card
  EXPECT_EQ(shown["q-12"], " | ");  // a request that is not JSON
}


// The page's load gives the connection way to a waiting sale and goes on after the last row
// it read: the whole list and its first part come out as one read gives them, through ties
// of the order's time and number (rows of several series, two origins). A row whose change
// waited behind the read moves to the top of the list: the load still holds every row, as
// one read after the change gives them. A thread asks for the connection every few of the
// read's SQLite steps.
TEST_F(Nfe55DocumentLoadTest, ALoadThatGivesWayToASaleReadsWhatOneReadGives) {
  auto& db = store().database();
  for (int i = 0; i < 150; ++i) {
    Json r = ledgerRow("autorizada", 100 + i / 3);
    r["serie"] = i % 3;
    r["quote_id"] = "q-" + std::to_string(i);
    r["origin"] = i % 2 ? "erp" : "local";
    r["updated_at"] = "2026-01-31T13:00:" + std::to_string(10 + i / 10) + ".000Z";
    r["access_key"] = bt::kKey.substr(0, 34) + std::to_string(1000000000 + i);
    bt::insert(store(), r);
  }
  Json other = ledgerRow("autorizada", 7);
  other["company_cnpj"] = "99888777000166";
  other["access_key"] = "";
  bt::insert(store(), other);
  db.exec("CREATE TABLE sale_beside (n INTEGER)");
  PdvNfe55IssueService service(store());
  auto quotes = [](const Nfe55DocumentRows& rows) {
    std::vector<std::string> out;
    for (const Nfe55DocumentCard& c : rows.cards) out.push_back(c.quoteId + " " + c.numero + "/" + c.serie);
    return out;
  };
  // One read of the list (no thread waits), and list()'s own order.
  auto oneRead = [&] { return quotes(pack(service.cardList(), kNow)); };
  const std::vector<std::string> whole = oneRead();
  ASSERT_EQ(whole.size(), 150u);
  std::vector<std::string> listed;
  for (const Json& row : service.list())
    listed.push_back(row["quote_id"].get<std::string>() + " " + std::to_string(row["numero"].get<int64_t>()) + "/" +
                     std::to_string(row["serie"].get<int64_t>()));
  EXPECT_EQ(whole, listed);

  db.setGiveWayAfter(std::chrono::microseconds(0));
  struct Waiting {
    sqlite::Database* db = nullptr;
    std::thread::id reader;
    int steps = 0;
    std::vector<std::thread> writes;
    std::function<void()> ledgerWrite;  // once, while the list's walk runs
    void ask(std::function<void()> write) {
      writes.emplace_back(std::move(write));
      while (db->waitingForConnection() == 0) std::this_thread::yield();
    }
  } waiting{&db};
  sqlite3_progress_handler(
      db.raw(), 100,
      [](void* context) {
        auto* w = static_cast<Waiting*>(context);
        if (std::this_thread::get_id() != w->reader || ++w->steps % 2 != 0) return 0;
        if (w->ledgerWrite)
          for (sqlite3_stmt* st = sqlite3_next_stmt(w->db->raw(), nullptr); st; st = sqlite3_next_stmt(w->db->raw(), st))
            if (sqlite3_stmt_busy(st) && std::strstr(sqlite3_sql(st), "pdv_nfe55_cards c")) {
              w->ask(std::exchange(w->ledgerWrite, {}));
              return 0;
            }
        w->ask([w] {
          sqlite::Transaction tx(*w->db);
          tx.run("INSERT INTO sale_beside (n) VALUES (1)");
          tx.commit();
        });
        return 0;
      },
      &waiting);
  auto loadBesideSales = [&](std::optional<size_t> first) {
    waiting.reader = std::this_thread::get_id();
    const Nfe55DocumentRows rows = load(service, kNow, first);
    waiting.reader = {};
    for (std::thread& write : waiting.writes) write.join();
    waiting.writes.clear();
    return quotes(rows);
  };

  const int64_t gaveWayBefore = db.givenWay();
  EXPECT_EQ(loadBesideSales(std::nullopt), whole);
  EXPECT_GT(db.givenWay(), gaveWayBefore + 10);
  EXPECT_EQ(loadBesideSales(60), std::vector<std::string>(whole.begin(), whole.begin() + 60));
  // The oldest row changes while the read gives way, before the read reached it.
  waiting.ledgerWrite = [&db] {
    db.run("UPDATE pdv_nfe55_ledger SET updated_at='2026-01-31T13:05:00.000Z' WHERE quote_id='q-0'");
  };
  const std::vector<std::string> afterChange = loadBesideSales(std::nullopt);
  EXPECT_FALSE(waiting.ledgerWrite);
  sqlite3_progress_handler(db.raw(), 0, nullptr, nullptr);
  EXPECT_EQ(afterChange, oneRead());
  ASSERT_EQ(afterChange.size(), 150u);
  EXPECT_EQ(afterChange.front(), "q-0 100/0");
  EXPECT_GT(db.queryValue("SELECT count(*) FROM sale_beside").get<int64_t>(), 10);
}

// A row changed while the load gives way takes its change's time, and with the clock set
// back that time sorts inside the list: past the read's place, into the part already read,
// or out of the first rows asked for. Whatever the move, the load (whole or its first 60
// rows) lists each row once, as one read after the change gives them. The change is
// written by a thread that asks for the connection after the 50th row (q-149 down to
// q-100), so the read gives way to it there.
TEST_F(Nfe55DocumentLoadTest, ARowMovedToAnyTimeWhileTheLoadGivesWayIsListedOnce) {
  auto& db = store().database();
  const TimePoint start = kNow - std::chrono::hours(1);
  // q-i changed 10 s after q-(i-1): q-149 is the newest row.
  auto changedAt = [&](int i, int plus = 0) { return isoUtc(start + std::chrono::seconds(10 * i + plus)); };
  for (int i = 0; i < 150; ++i) {
    Json r = ledgerRow("autorizada", 100 + i);
    r["quote_id"] = "q-" + std::to_string(i);
    r["updated_at"] = changedAt(i);
    r["access_key"] = bt::kKey.substr(0, 34) + std::to_string(1000000000 + i);
    bt::insert(store(), r);
  }
  PdvNfe55IssueService service(store());
  db.setGiveWayAfter(std::chrono::microseconds(0));
  auto shown = [](const Json& row) { return row["quote_id"].get<std::string>() + " " + row["state"].get<std::string>(); };
  struct Case {
    std::string name;
    std::optional<size_t> first;
    std::vector<std::pair<std::string, std::string>> moves;  // quote, its change's time
  };
  const std::vector<Case> cases = {
      {"a row read moves past the read's place", {}, {{"q-140", changedAt(20, 5)}}},
      {"a row not read moves into the part read", {}, {{"q-30", changedAt(120, 5)}}},
      {"one row each way", {}, {{"q-140", changedAt(20, 5)}, {"q-30", changedAt(120, 5)}}},
      {"first rows: a row read moves past them", 60, {{"q-139", changedAt(40, 5)}}},
      {"first rows: a row not read moves into them", 60, {{"q-29", changedAt(121, 5)}}},
      {"first rows: one row each way", 60, {{"q-139", changedAt(40, 5)}, {"q-29", changedAt(121, 5)}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> loaded;
    std::thread change;
    const int64_t gaveWayBefore = db.givenWay();
    service.eachCard(
        [&](const sqlite::Statement& row) {
          loaded.push_back(shown(row.row()));
          if (loaded.size() != 50 || change.joinable()) return;
          change = std::thread([&] {
            sqlite::Transaction tx(db);
            for (const auto& [quote, at] : c.moves)
              tx.run("UPDATE pdv_nfe55_ledger SET state='pendente_consulta', updated_at=? WHERE quote_id=?",
                     {at, quote});
            tx.commit();
          });
          while (db.waitingForConnection() == 0) std::this_thread::yield();
        },
        [&] { loaded.clear(); }, c.first);
    ASSERT_TRUE(change.joinable()) << c.name;
    change.join();
    EXPECT_GT(db.givenWay(), gaveWayBefore) << c.name;
    std::vector<std::string> oneRead;
    for (const Json& row : service.cardList()) oneRead.push_back(shown(row));
    ASSERT_EQ(oneRead.size(), 150u) << c.name;
    if (c.first) oneRead.resize(*c.first);
    EXPECT_EQ(loaded, oneRead) << c.name;
    // Back as they were for the next case.
    for (const auto& [quote, at] : c.moves)
      db.run("UPDATE pdv_nfe55_ledger SET state='autorizada', updated_at=? WHERE quote_id=?",
             {changedAt(std::stoi(quote.substr(2))), quote});
  }
}

}  // namespace
}  // namespace velmora
