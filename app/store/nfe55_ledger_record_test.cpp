/*
 * Checks the ledger kept in pdv_nfe55_ledger. The tests cover the mapping between each
 * Nfe55LedgerState and its stored word, and the step/from/to table behind nfe55_ledger::mayMove.
 * They also cover nfe55_ledger::move, the single write that applies a move to a row. The
 * Nfe55LedgerMove fixture builds the table on an in-memory database, seeds rows with put and reads
 * them back with row, so each move is judged by comparing the row before and after. The remaining
 * tests cover access-key checks, the operator predicates, stateOf on raw rows and
 * Nfe55LedgerRecord::of.
 */
#include "app/store/nfe55_ledger_record.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace velmora;

namespace {

// The parse is exact: a different case, a trailing space, a prefix of a longer word or any word
// not in the table gives no state.
TEST(Nfe55LedgerRecord, EveryStateRoundTripsThroughItsStoredWord) {
  const std::pair<Nfe55LedgerState, const char*> table[] = {
      {Nfe55LedgerState::Reservada, "reservada"},
      {Nfe55LedgerState::AssinadaSemEnvio, "assinada_sem_envio"},
      {Nfe55LedgerState::ErroPreparacao, "erro_preparacao"},
      {Nfe55LedgerState::Transmitindo, "transmitindo"},
      {Nfe55LedgerState::Autorizada, "autorizada"},
      {Nfe55LedgerState::PendenteConsulta, "pendente_consulta"},
      {Nfe55LedgerState::CancelamentoEmAndamento, "cancelamento_em_andamento"},
      {Nfe55LedgerState::Cancelada, "cancelada"},
      {Nfe55LedgerState::CancelamentoPendenteConsulta, "cancelamento_pendente_consulta"},
  };
  // Stops here if the table and kNfe55LedgerStates differ in size, so a state added without a word
  // fails instead of passing on a partial table.
  ASSERT_EQ(std::size(table), std::size(kNfe55LedgerStates));
  std::set<Nfe55LedgerState> seen;
  for (const auto& [state, word] : table) {
    EXPECT_EQ(storedWord(state), word);
    EXPECT_EQ(nfe55LedgerStateFromWord(word), state) << word;
    seen.insert(state);
  }
  // A state listed twice would collapse in the set, so this proves the table names each state
  // once.
  EXPECT_EQ(seen.size(), std::size(kNfe55LedgerStates));
  for (const char* word : {"", "Reservada", "reservada ", "cancelamento", "retirada_fila", "rejeitada"})
    EXPECT_FALSE(nfe55LedgerStateFromWord(word)) << word;
}

// Each case is one step, the state it starts from (nullopt when there is no row yet) and its
// target; mayMove must agree with allowed.
TEST(Nfe55LedgerRecord, MovesFollowTheTransitionTable) {
  using S = Nfe55LedgerState;
  using nfe55_ledger::Step;
  struct Case {
    Step step;
    std::optional<S> from;
    S to;
    bool allowed;
  };
  // Resumption and Resending accept their own target as the starting state, so repeating either is
  // allowed. Preparation and TransmissionStart from their own target are refused.
  const Case cases[] = {
      {Step::Reservation, std::nullopt, S::Reservada, true},
      {Step::Reservation, S::ErroPreparacao, S::Reservada, false},  // a quote is numbered once
      {Step::Preparation, S::Reservada, S::AssinadaSemEnvio, true},
      {Step::Preparation, S::ErroPreparacao, S::AssinadaSemEnvio, false},
      {Step::PreparationFailure, S::Reservada, S::ErroPreparacao, true},
      {Step::TransmissionStart, S::AssinadaSemEnvio, S::Transmitindo, true},
      {Step::TransmissionStart, S::Transmitindo, S::Transmitindo, false},  // transmitted once
      {Step::TransmissionStart, S::PendenteConsulta, S::Transmitindo, false},
      {Step::Transmission, S::Transmitindo, S::Autorizada, true},
      {Step::Transmission, S::Transmitindo, S::PendenteConsulta, true},
      {Step::Consultation, S::Reservada, S::Autorizada, true},
      {Step::Consultation, S::Transmitindo, S::PendenteConsulta, true},
      {Step::Consultation, S::Autorizada, S::Cancelada, true},
      {Step::Consultation, S::Autorizada, S::PendenteConsulta, false},  // settled: an unclear answer leaves it
      {Step::Consultation, S::Cancelada, S::PendenteConsulta, false},
      {Step::Consultation, S::Cancelada, S::Autorizada, false},  // a cancellation is final
      {Step::Transmission, S::Autorizada, S::PendenteConsulta, false},  // a late answer
      {Step::Transmission, S::PendenteConsulta, S::Autorizada, false},
      {Step::Preparation, S::AssinadaSemEnvio, S::AssinadaSemEnvio, false},
      {Step::PreparationFailure, S::AssinadaSemEnvio, S::ErroPreparacao, false},  // a signed row stays signed
      {Step::PreparationFailure, S::ErroPreparacao, S::ErroPreparacao, false},
      {Step::Consultation, S::Autorizada, S::Transmitindo, false},
      {Step::CancellationStart, S::Autorizada, S::CancelamentoEmAndamento, true},
      {Step::CancellationStart, S::PendenteConsulta, S::CancelamentoEmAndamento, false},
      {Step::CancellationStart, S::CancelamentoEmAndamento, S::CancelamentoEmAndamento, false},
      {Step::Cancellation, S::CancelamentoEmAndamento, S::Cancelada, true},
      {Step::Cancellation, S::CancelamentoEmAndamento, S::CancelamentoPendenteConsulta, true},
      {Step::Cancellation, S::Autorizada, S::Cancelada, false},
      {Step::Resumption, S::ErroPreparacao, S::AssinadaSemEnvio, true},
      {Step::Resumption, S::Reservada, S::AssinadaSemEnvio, true},
      {Step::Resumption, S::AssinadaSemEnvio, S::AssinadaSemEnvio, true},
      {Step::Resumption, S::Transmitindo, S::AssinadaSemEnvio, false},  // never a second transmission
      {Step::Resumption, S::PendenteConsulta, S::AssinadaSemEnvio, false},
      {Step::Resending, S::PendenteConsulta, S::Transmitindo, true},
      {Step::Resending, S::Transmitindo, S::Transmitindo, true},
      {Step::Resending, S::Autorizada, S::Transmitindo, false},
      {Step::Resending, S::PendenteConsulta, S::AssinadaSemEnvio, false},  // never signed again
  };
  // The step prints as its integer and a missing row as "(no row)", so a failing case can be found
  // in the output.
  for (const Case& c : cases)
    EXPECT_EQ(nfe55_ledger::mayMove(c.step, c.from, c.to), c.allowed)
        << static_cast<int>(c.step) << " " << (c.from ? storedWord(*c.from) : "(no row)") << " -> "
        << storedWord(c.to);
}

// Of a concluded row (authorised or cancelled) the only moves are the operator's
// cancellation of an authorised one and a consultation that confirms it or finds it
// cancelled: no answer takes it back.
TEST(Nfe55LedgerRecord, NothingButTheOperatorOrAConfirmationLeavesAConcludedRow) {
  using S = Nfe55LedgerState;
  using nfe55_ledger::Step;
  // Only transitions starting from a concluded state are collected, and the expected set pins
  // exactly four of them. Any new move out of Autorizada or Cancelada fails here.
  std::set<std::tuple<S, Step, S>> allowed;
  for (const nfe55_ledger::Transition& t : nfe55_ledger::transitions())
    if (t.from && isConcluded(*t.from)) allowed.insert({*t.from, t.step, t.to});
  EXPECT_EQ(allowed, (std::set<std::tuple<S, Step, S>>{
                         {S::Autorizada, Step::CancellationStart, S::CancelamentoEmAndamento},
                         {S::Autorizada, Step::Consultation, S::Autorizada},
                         {S::Autorizada, Step::Consultation, S::Cancelada},
                         {S::Cancelada, Step::Consultation, S::Cancelada},
                     }));
}

// The one write, on a ledger of its own.
class Nfe55LedgerMove : public ::testing::Test {
 protected:
  using S = Nfe55LedgerState;
  using Step = nfe55_ledger::Step;
  // Each cancellation column is added as TEXT NOT NULL DEFAULT '', one ALTER per column, so moves
  // may write those columns too.
  void SetUp() override {
    db->exec(nfe55_ledger::kCreateLedger);
    for (const char* column : nfe55_ledger::kCancelColumns)
      db->exec(std::string("ALTER TABLE pdv_nfe55_ledger ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT ''");
  }
  // A row of the quote `q` in `state`, changed at `at`.
  void put(const std::string& state, const std::string& q = "q-1", const std::string& at = kThen) {
    // INSERT OR REPLACE lets put be called again for the same quote to replace its row, which the
    // late-answer test relies on.
    db->run("INSERT OR REPLACE INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, "
            "numero, state, request_json, protocol_xml, updated_at) VALUES ('11222333000181', 'local', ?, 'r', "
            "'homologacao', 1, 7, ?, '{}', '<nfeProc/>', ?)",
            {q, state, at});
  }
  // An absent row reads as an empty Json, so "no row" compares equal before and after a refused
  // move.
  Json row(const std::string& q = "q-1") {
    return nfe55_ledger::rowForQuote(*db, "11222333000181", "local", q).value_or(Json());
  }
  // Runs one move in its own committed transaction at kNow. Without asked, the tests expect the
  // move to be judged on the stored state alone.
  nfe55_ledger::Moved move(Step step, S to, std::vector<nfe55_ledger::Column> columns = {},
                           const Json* asked = nullptr) {
    sqlite::Transaction tx(*db);
    nfe55_ledger::Moved moved = nfe55_ledger::move(tx, key, step, to, columns, kNow, asked);
    tx.commit();
    return moved;
  }
  // put stamps rows with kThen and move writes the later kNow, so updated_at shows whether a write
  // happened.
  static constexpr const char* kThen = "2026-03-05T17:00:00.000Z";
  static constexpr const char* kNow = "2026-03-05T17:01:00.000Z";
  // Matches the defaults of put, so move always addresses the row that put wrote.
  const nfe55_ledger::RowKey key{"11222333000181", "local", "q-1"};
  // A fresh in-memory database for each test, so no ledger rows leak between tests.
  std::unique_ptr<sqlite::Database> db = sqlite::Database::open(":memory:", sqlite::Database::Mode::ReadWriteCreate);
};

// Every step from every state (and from no row) to every state: written exactly when the
// table has the move, with the state and its time; anything else leaves the row as it was.
TEST_F(Nfe55LedgerMove, WritesExactlyTheMovesOfTheTable) {
  const Step steps[] = {Step::Reservation,       Step::Preparation,  Step::PreparationFailure, Step::TransmissionStart,
                        Step::Transmission,      Step::Consultation, Step::CancellationStart,  Step::Cancellation,
                        Step::Resumption,        Step::Resending};
  // The leading nullopt covers every step when the quote has no row at all.
  std::vector<std::optional<S>> froms = {std::nullopt};
  for (S state : kNfe55LedgerStates) froms.push_back(state);
  size_t written = 0;
  // The full cross product: ten steps, times the states plus no row, times the states.
  for (Step step : steps)
    for (const std::optional<S>& from : froms)
      for (S to : kNfe55LedgerStates) {
        SCOPED_TRACE(std::to_string(static_cast<int>(step)) + " " + (from ? storedText(*from) : "(no row)") + " -> " +
                     storedText(to));
        // Each combination starts from only its seeded row, or from none.
        db->run("DELETE FROM pdv_nfe55_ledger");
        if (from) put(storedText(*from));
        const Json before = row();
        // The same columns go with every attempt, including last_error. An allowed move must write
        // them and a refused one must leave them untouched.
        const nfe55_ledger::Moved moved = move(step, to,
                                               {{"revision", "r"},
                                                {"ambiente", "homologacao"},
                                                {"serie", 1},
                                                {"numero", 7},
                                                {"request_json", "{}"},
                                                {"last_error", "escrito"}});
        // The transition table is the oracle for whether this combination may be written.
        const bool allowed = nfe55_ledger::mayMove(step, from, to);
        ASSERT_EQ(moved.written, allowed);
        if (!allowed) {
          // When refused, the stored row is unchanged and moved.row reports it as it stands, which
          // is empty when there is no row.
          EXPECT_EQ(row(), before);
          EXPECT_EQ(moved.row.value_or(Json()), before);
          continue;
        }
        ++written;
        const Json after = row();
        EXPECT_EQ(after["state"], storedText(to));
        EXPECT_EQ(after["updated_at"], kNow);
        EXPECT_EQ(after["last_error"], "escrito");
        EXPECT_EQ(*moved.row, after);
        EXPECT_EQ(moved.stateWord(), storedText(to));
      }
  // Each (step, from, to) is tried once, so the count equals the table size only if every listed
  // move is written and none is listed twice.
  EXPECT_EQ(written, nfe55_ledger::transitions().size());
}

// An answer is written only on the row as it was when the question was asked; a stored
// value marked to keep stays; a word no state has is never moved.
TEST_F(Nfe55LedgerMove, LateAnswersKeptValuesAndUnknownWords) {
  // The row as it was when the question was asked: transmitindo, stamped kThen.
  put("transmitindo");
  const Json asked = row();
  struct Case {
    const char* name;
    std::string state, at;
    bool written;
  };
  // The second case keeps the state but changes updated_at and is still refused, so the comparison
  // with asked covers the time, not just the state.
  const Case cases[] = {
      {"unchanged", "transmitindo", kThen, true},
      {"moved on and back in the same state", "transmitindo", "2026-03-05T17:00:30.000Z", false},
      {"settled meanwhile", "autorizada", kThen, false},
  };
  for (const Case& c : cases) {
    // put replaces the row before each case, so every case starts from its own row.
    put(c.state, "q-1", c.at);
    const Json before = row();
    EXPECT_EQ(move(Step::Transmission, S::PendenteConsulta, {}, &asked).written, c.written) << c.name;
    if (!c.written) {
      EXPECT_EQ(row(), before) << c.name;
    }
  }
  db->run("DELETE FROM pdv_nfe55_ledger");
  // With no row left, an answer has nothing to land on and is refused.
  EXPECT_FALSE(move(Step::Transmission, S::PendenteConsulta, {}, &asked).written);  // no row

  put("pendente_consulta");
  // The third field marks a column to keep: the stored protocol_xml survives, while protocolo,
  // which is not marked, is written.
  EXPECT_TRUE(move(Step::Consultation, S::Autorizada,
                   {{"protocolo", "135"}, {"protocol_xml", "<outro/>", true}, {"signed_xml", "", true}})
                  .written);
  EXPECT_EQ(row()["protocol_xml"], "<nfeProc/>");
  EXPECT_EQ(row()["protocolo"], "135");

  // A wrong-case word, an unknown word and an empty word are refused by every move, and the word
  // stays stored as it was.
  for (const char* word : {"Autorizada", "rejeitada", ""}) {
    put(word);
    EXPECT_FALSE(move(Step::Consultation, S::Cancelada).written) << word;
    EXPECT_EQ(row()["state"], word);
  }
  // Only the ledger's own columns, never the key or the state through the columns.
  put("pendente_consulta");
  // The key, the state, the time and an injected text are all rejected by throwing logic_error, so
  // none of them reaches the SQL.
  for (const char* column : {"state", "updated_at", "quote_id", "nada; DROP TABLE pdv_nfe55_ledger"})
    EXPECT_THROW(move(Step::Consultation, S::Autorizada, {{column, "x"}}), std::logic_error) << column;
  EXPECT_EQ(row()["state"], "pendente_consulta");
}

// A valid key has 44 characters. One character fewer or more, a letter at index 30, or "65" at
// indexes 20–21 each fails the check.
TEST(Nfe55LedgerRecord, AccessKeys) {
  const std::string key = "35260311222333000181550010000000051000000051";
  ASSERT_EQ(key.size(), 44u);
  EXPECT_TRUE(nfe55_ledger::isAccessKey(key));
  EXPECT_FALSE(nfe55_ledger::isAccessKey(key.substr(1)));
  EXPECT_FALSE(nfe55_ledger::isAccessKey(key + "1"));
  std::string letter = key, nfce = key;
  letter[30] = 'A';
  nfce.replace(20, 2, "65");
  EXPECT_FALSE(nfe55_ledger::isAccessKey(letter));
  EXPECT_FALSE(nfe55_ledger::isAccessKey(nfce));
}

// mayCancel, mayPrint and isConcluded are checked against every state, not only the ones named.
TEST(Nfe55LedgerRecord, WhatTheOperatorMayDoAndTheStateOfARow) {
  // Only an authorised NF-e may be cancelled or printed; authorised and cancelled ones
  // are concluded.
  for (Nfe55LedgerState state : kNfe55LedgerStates) {
    SCOPED_TRACE(storedText(state));
    const bool authorised = state == Nfe55LedgerState::Autorizada;
    EXPECT_EQ(mayCancel(state), authorised);
    EXPECT_EQ(mayPrint(state), authorised);
    EXPECT_EQ(isConcluded(state), authorised || state == Nfe55LedgerState::Cancelada);
  }
  // Only the state field decides; other fields such as cstat are ignored.
  EXPECT_EQ(nfe55_ledger::stateOf(Json{{"state", "cancelada"}, {"cstat", "135"}}), Nfe55LedgerState::Cancelada);
  // A wrong-case word, a null state, a missing state and a value that is not an object all give no
  // state.
  for (const Json& row : {Json{{"state", "Autorizada"}}, Json{{"state", nullptr}}, Json::object(), Json("autorizada")})
    EXPECT_FALSE(nfe55_ledger::stateOf(row).has_value()) << row;
}

// Numeric serie and numero come back as decimal strings, and the whole row is kept alongside the
// parsed fields.
TEST(Nfe55LedgerRecord, TheRecordAScreenReadsOfARow) {
  const Json row = {{"state", "autorizada"}, {"serie", 1},          {"numero", 42},
                    {"access_key", std::string(44, '5')}, {"protocolo", "135"}, {"protocol_xml", "<x/>"}};
  const Nfe55LedgerRecord record = Nfe55LedgerRecord::of(row);
  EXPECT_EQ(record.state, Nfe55LedgerState::Autorizada);
  EXPECT_EQ(record.stateWord, "autorizada");
  EXPECT_EQ(record.serie, "1");
  EXPECT_EQ(record.numero, "42");
  EXPECT_EQ(record.accessKey, std::string(44, '5'));
  EXPECT_EQ(record.protocolo, "135");
  EXPECT_EQ(record.row, row);
  EXPECT_FALSE(record.empty());

  // A word no state has stays readable; no row (the service's null) is the empty record.
  const Nfe55LedgerRecord odd = Nfe55LedgerRecord::of({{"state", "Autorizada "}});
  EXPECT_EQ(odd.state, std::nullopt);
  EXPECT_EQ(odd.stateWord, "Autorizada ");
  // Null, an empty array and an empty object all give the empty record with no state and no access
  // key.
  for (const Json& none : {Json(), Json::array(), Json::object()}) {
    const Nfe55LedgerRecord empty = Nfe55LedgerRecord::of(none);
    EXPECT_TRUE(empty.empty()) << none.dump();
    EXPECT_EQ(empty.state, std::nullopt);
    EXPECT_TRUE(empty.accessKey.empty());
  }
}

}  // namespace
