// pdvctl's nfe55 command, and the reservation killed at varied points: the ledger and the
// counter never part.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "app/nfe55/nfe55_testing.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

using namespace nfe55_testing;
using store_testing::kWindowCnpj;

class Nfe55Ctl : public store_testing::PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    insertProfile(store().database());
  }
  // A list entry for drafts=: a small draft (one item, cash) in `ambiente` and `serie`.
  static Json entry(const std::string& quote, const std::string& ambiente, int serie, int first = 1) {
    Json d = draft(quote);
    d["itens"] = Json::array({item("P1", 1, 10001, 10001)});
    d["desconto_centavos"] = 0;
    Json f = changed(changed(form(), "pagamento", "01"), "serie", std::to_string(serie));
    f["numero_inicial"] = std::to_string(first);
    return {{"draft", d}, {"form", f}, {"ambiente", ambiente}};
  }
};

TEST_F(Nfe55Ctl, CommandsAnswerAsTheServices) {
  struct Case {
    std::vector<std::string> args;
    int status;
    Json expected;  // the whole answer
  };
  const std::vector<Case> cases = {
      {{"action=installments", "total=10000", "offsets=30,60,90", "date=2026-01-31T10:00:00-03:00"},
       0,
       Json::parse(R"({"ok":true,"installments":[{"numero":"001","vencimento":"2026-03-02","valor":33.33},)"
                   R"({"numero":"002","vencimento":"2026-04-01","valor":33.33},)"
                   R"({"numero":"003","vencimento":"2026-05-01","valor":33.34}]})")},
      {{"action=installments", "total=2", "offsets=30,60,90", "date=2026-01-31"},
       1,
       {{"ok", false}, {"error", "Total inválido para parcelamento."}}},
      {{"action=installments", "count=3", "interval=30"}, 0, {{"ok", true}, {"offsets", "30,60,90"}}},
      {{"action=installments", "count=37", "interval=100"},
       1,
       {{"ok", false}, {"error", "Quantidade ou intervalo de parcelas inválido."}}},
      {{"action=valid-document", "document=529.982.247-25"}, 0, {{"ok", true}, {"valid", true}}},
      {{"action=valid-document", "document=11222333000180"}, 0, {{"ok", true}, {"valid", false}}},
      {{"action=ledger", "key=123"}, 1, {{"ok", false}, {"error", "Chave da NF-e 55 invalida."}}},
      {{"action=ledger", "id=q-9"}, 0, {{"ok", true}, {"row", Json::object()}}},
      {{"action=reserve", "actor=" + admin, "drafts={}"}, 1, {{"ok", false}, {"error", "Lista de rascunhos inválida."}}},
      {{"action=reserve", "actor=" + admin, "drafts=" + std::string(100, '[') + std::string(100, ']')},
       1,
       {{"ok", false}, {"error", "Lista de rascunhos inválida."}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"nfe55"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args, c.status), c.expected) << c.args[0] << " " << c.args[1];
  }

  const Json drafts = Json::array({entry("q-1", "producao", 1, 5), entry("q-2", "producao", 1, 5),
                                   entry("q-3", "homologacao", 1, 5)});
  EXPECT_EQ(run({"nfe55", "action=reserve", "actor=" + admin, "drafts=" + drafts.dump()}),
            Json::parse(R"({"ok":true,"reserved":[)"
                        R"({"quote":"q-1","origin":"local","ambiente":"producao","serie":1,"numero":5},)"
                        R"({"quote":"q-2","origin":"local","ambiente":"producao","serie":1,"numero":6},)"
                        R"({"quote":"q-3","origin":"local","ambiente":"homologacao","serie":1,"numero":5}]})"));
  // A refusal stops the list; what came before it stays reserved.
  Json again = Json::array({entry("q-4", "producao", 1), entry("q-1", "producao", 1), entry("q-5", "producao", 1)});
  EXPECT_EQ(run({"nfe55", "action=reserve", "actor=" + admin, "drafts=" + again.dump()}, 1)["error"],
            "Já existe uma NF-e para este orçamento. Consulte.");
  EXPECT_EQ(run({"nfe55", "action=ledger", "id=q-4"})["row"]["numero"], 7);
  EXPECT_EQ(run({"nfe55", "action=ledger", "id=q-5"})["row"], Json::object());
  EXPECT_EQ(run({"nfe55", "action=ledger"})["rows"].size(), 4u);
  // The stored request reads back with its keys in the protocol's order (cash: no instalments).
  const Json stored = Json::parse(run({"nfe55", "action=ledger", "id=q-1"})["row"]["request_json"].get<std::string>());
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"empresa_id", "referencia", "ambiente", "modelo", "serie", "numero",
                                            "tipo_emissao", "tipo_documento", "data_emissao", "natureza_operacao",
                                            "finalidade", "indicador_presenca", "consumidor_final", "emitente",
                                            "destinatario", "valores", "modalidade_frete", "itens", "pagamentos",
                                            "informacoes_adicionais"}));

  // A long list may come from a file.
  testkit::TempDir files;
  const auto list = files.path() / "drafts.json";
  std::ofstream(list) << Json::array({entry("q-6", "producao", 1)}).dump();
  EXPECT_EQ(run({"nfe55", "action=reserve", "actor=" + admin, "drafts=@" + list.string()})["reserved"][0]["numero"], 8);
  EXPECT_EQ(run({"nfe55", "action=reserve", "actor=" + admin, "drafts=@" + (files.path() / "nada").string()}, 1)
                .value("ok", true),
            false);
}

// The runs are split over cases that run in parallel, each on a store of its own.
constexpr int kReserveRuns = 24, kReserveRunsPerCase = 8, kDraftsPerRun = 40;

class Nfe55CtlKilled : public Nfe55Ctl, public ::testing::WithParamInterface<int> {};

TEST_P(Nfe55CtlKilled, TheLedgerAndTheCounterNeverPart) {
  // (ambiente, serie) of the three sequences the runs draw from; every one starts at 1.
  const std::vector<std::pair<std::string, int>> series = {{"homologacao", 1}, {"producao", 1}, {"producao", 2}};
  std::mt19937 random(20260131 + GetParam());
  std::set<std::tuple<std::string, int64_t, int64_t, std::string>> printed;  // ambiente, serie, numero, quote
  int killed = 0;
  for (int run = GetParam(); run < GetParam() + kReserveRunsPerCase; ++run) {
    SCOPED_TRACE(run);
    Json drafts = Json::array();
    for (int i = 0; i < kDraftsPerRun; ++i) {
      const auto& [ambiente, serie] = series[(run + i) % series.size()];
      drafts.push_back(entry("r" + std::to_string(run) + "-" + std::to_string(i), ambiente, serie));
    }
    // Half the runs die at a statement event they count (inside a transaction, at its
    // COMMIT or just after it); the others are killed from here once they have printed
    // a few lines, wherever they are then.
    const bool selfKill = run % 2 == 0;
    const int crashAt = std::uniform_int_distribution<int>(1, 900)(random);
    const int killAfter = std::uniform_int_distribution<int>(0, 12)(random);
    reopen();
    std::vector<std::string> args = {std::string("--empresa=") + kWindowCnpj, "nfe55", "action=reserve",
                                     "actor=" + admin, "lines=1", "drafts=" + drafts.dump()};
    if (selfKill) args.push_back("crash_at=" + std::to_string(crashAt));
    store_testing::PdvctlChild child(args);
    int lines = 0;
    if (!selfKill && killAfter == 0) child.kill();
    while (auto line = child.line()) {
      const Json said = Json::parse(*line, nullptr, false);
      ASSERT_TRUE(said.is_object()) << *line;
      if (said.contains("numero"))
        printed.insert({said["ambiente"].get<std::string>(), said["serie"].get<int64_t>(), said["numero"].get<int64_t>(),
                        said["quote"].get<std::string>()});
      if (!selfKill && ++lines == killAfter) child.kill();
    }
    if (child.wait() == SIGKILL) ++killed;

    auto& db = store().database();
    ASSERT_EQ(Json(db.query("PRAGMA integrity_check")), (Json{{{"integrity_check", "ok"}}}));
    // Every number printed has its row.
    for (const auto& [ambiente, serie, numero, quote] : printed)
      EXPECT_EQ(value("SELECT quote_id FROM pdv_nfe55_ledger WHERE company_cnpj=? AND ambiente=? AND serie=? "
                      "AND numero=?",
                      {kWindowCnpj, ambiente, serie, numero}),
                quote)
          << ambiente << " " << serie << " " << numero;
    // No two rows share a number; every row carries its own request.
    EXPECT_EQ(value("SELECT count(*) FROM (SELECT 1 FROM pdv_nfe55_ledger GROUP BY company_cnpj, ambiente, serie, "
                    "numero HAVING count(*) > 1)"),
              0);
    EXPECT_EQ(value("SELECT count(*) FROM pdv_nfe55_ledger WHERE state <> 'reservada' OR "
                    "json_extract(request_json, '$.numero') <> numero OR "
                    "json_extract(request_json, '$.referencia') <> 'PDV55-' || quote_id"),
              0);
    // Each counter is one above its highest row, and its rows run from 1 without a gap:
    // no counter moved without its row, no row without its counter.
    EXPECT_EQ(value("SELECT count(*) FROM pdv_nfe55_counter c WHERE c.next_number <> "
                    "(SELECT COALESCE(MAX(numero), -10) + 1 FROM pdv_nfe55_ledger l WHERE "
                    "l.company_cnpj=c.company_cnpj AND l.ambiente=c.ambiente AND l.serie=c.serie) OR c.next_number <> "
                    "(SELECT count(*) + 1 FROM pdv_nfe55_ledger l WHERE l.company_cnpj=c.company_cnpj AND "
                    "l.ambiente=c.ambiente AND l.serie=c.serie)"),
              0);
    EXPECT_EQ(value("SELECT count(*) FROM pdv_nfe55_ledger l WHERE NOT EXISTS (SELECT 1 FROM pdv_nfe55_counter c "
                    "WHERE l.company_cnpj=c.company_cnpj AND l.ambiente=c.ambiente AND l.serie=c.serie)"),
              0);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(killed, kReserveRunsPerCase / 2);
  EXPECT_GT(printed.size(), static_cast<size_t>(kReserveRunsPerCase));
  std::printf("[ nfe55 reserve ] runs %d to %d: %d killed, %zu numbers printed\n", GetParam(),
              GetParam() + kReserveRunsPerCase - 1, killed, printed.size());
}

INSTANTIATE_TEST_SUITE_P(Runs, Nfe55CtlKilled, ::testing::Range(0, kReserveRuns, kReserveRunsPerCase));

}  // namespace
}  // namespace velmora
