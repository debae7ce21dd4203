#include "app/store/nfe55_ledger_record.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;

namespace {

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
  ASSERT_EQ(std::size(table), std::size(kNfe55LedgerStates));
  std::set<Nfe55LedgerState> seen;
  for (const auto& [state, word] : table) {
    EXPECT_EQ(storedWord(state), word);
    EXPECT_EQ(nfe55LedgerStateFromWord(word), state) << word;
    seen.insert(state);
  }
  EXPECT_EQ(seen.size(), std::size(kNfe55LedgerStates));
  for (const char* word : {"", "Reservada", "reservada ", "cancelamento", "retirada_fila", "rejeitada"})
    EXPECT_FALSE(nfe55LedgerStateFromWord(word)) << word;
}

TEST(Nfe55LedgerRecord, MovesFollowTheTransitionTable) {
  using S = Nfe55LedgerState;
  using nfe55_ledger::Step;
  struct Case {
    Step step;
    std::optional<S> from;
    S to;
    bool allowed;
  };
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
      {Step::Consultation, S::Cancelada, S::PendenteConsulta, true},
      {Step::Consultation, S::Reservada, S::Autorizada, true},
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
  for (const Case& c : cases)
    EXPECT_EQ(nfe55_ledger::mayMove(c.step, c.from, c.to), c.allowed)
        << static_cast<int>(c.step) << " " << (c.from ? storedWord(*c.from) : "(no row)") << " -> "
        << storedWord(c.to);
}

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
  EXPECT_EQ(nfe55_ledger::stateOf(Json{{"state", "cancelada"}, {"cstat", "135"}}), Nfe55LedgerState::Cancelada);
  for (const Json& row : {Json{{"state", "Autorizada"}}, Json{{"state", nullptr}}, Json::object(), Json("autorizada")})
    EXPECT_FALSE(nfe55_ledger::stateOf(row).has_value()) << row;
}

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
  for (const Json& none : {Json(), Json::array(), Json::object()}) {
    const Nfe55LedgerRecord empty = Nfe55LedgerRecord::of(none);
    EXPECT_TRUE(empty.empty()) << none.dump();
    EXPECT_EQ(empty.state, std::nullopt);
    EXPECT_TRUE(empty.accessKey.empty());
  }
}

}  // namespace
