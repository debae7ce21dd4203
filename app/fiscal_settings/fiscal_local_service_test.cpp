/*
 * Tests FiscalLocalService on a fixture store through a helper that returns "(ok)" or the refusal
 * text. The cases cover the stored row and the format refusals that come before any database
 * access. They also cover the reserved-number and voided-range rules for each series and
 * environment, the permission check, and that a pdvctl run killed part-way leaves either the old
 * row or the new one.
 */
#include "app/fiscal_settings/fiscal_local_service.h"

#include <gtest/gtest.h>

#include <csignal>

#include "app/fiscal_settings/fiscal_store_testing.h"
#include "contract/child_process.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class FiscalLocalServiceTest : public fiscal_testing::FiscalStoreTest {
 protected:
  // An empty actor stands for the admin; each call builds a new service on the shared store.
  std::string configure(int64_t ambiente, int64_t next, int64_t serie, const std::string& uf = "SP",
                        bool enabled = false, const std::string& actor = "") {
    return failure([&] {
      FiscalLocalService(store()).configureDraft(ambiente, enabled, next, actor.empty() ? admin : actor, serie, uf);
    });
  }
};

TEST_F(FiscalLocalServiceTest, StoresTheWholeRowAndReadsIt) {
  EXPECT_FALSE(FiscalLocalService(store()).configuration(admin).has_value());
  // settingsRow reads uf|ambiente|serie|next_number|enabled, so " sp " was stored as SP.
  EXPECT_EQ(configure(2, 1, 1, " sp "), "(ok)");
  EXPECT_EQ(settingsRow(), "SP|2|1|1|0");
  EXPECT_EQ(configure(1, 9, 0, "rj", true), "(ok)");  // series 0 is a series
  auto row = FiscalLocalService(store()).configuration(admin).value();
  EXPECT_EQ(row["uf"], "RJ");
  EXPECT_EQ(row["ambiente"], 1);
  EXPECT_EQ(row["serie"], 0);
  EXPECT_EQ(row["next_number"], 9);
  EXPECT_EQ(row["enabled"], 1);
  EXPECT_TRUE(row["updated_at"].get<std::string>().ends_with("Z"));
}

TEST_F(FiscalLocalServiceTest, FormatChecksComeFirstWithOneText) {
  struct Case {
    int64_t ambiente, next, serie;
    std::string uf;
  };
  // Each case breaks one rule: a UF with a digit, a negative series, next 0, environments 3 and 0,
  // a three-letter UF and a one-character non-ASCII UF.
  for (const Case& c : {Case{2, 1, 1, "s1"}, Case{2, 1, -1, "SP"}, Case{2, 0, 1, "SP"}, Case{3, 1, 1, "SP"},
                        Case{0, 1, 1, "SP"}, Case{2, 1, 1, "SPX"}, Case{2, 1, 1, "Ç"}}) {
    // Refused before the database is read: even an unknown operator gets the format text.
    EXPECT_EQ(configure(c.ambiente, c.next, c.serie, c.uf, false, "ninguem"), "Configuração fiscal inválida.")
        << c.uf << " " << c.serie << " " << c.next << " " << c.ambiente;
  }
  EXPECT_EQ(settingsRow(), "(none)");
}

TEST_F(FiscalLocalServiceTest, NextNumberMustPassTheReservedNumbersOfItsSeriesAndEnvironment) {
  ASSERT_EQ(configure(2, 10, 1), "(ok)");
  // Only the 57 entry is numbered in series 1 and environment 2, as the results below show.
  queue(57, 1, 2);
  queue(0, 1, 2);    // no number yet: never counts
  queue(900, 2, 2);  // another series
  queue(901, 1, 1);  // another environment
  const std::string refused = "Próximo número precisa ser maior que o maior número já reservado nesta série/ambiente.";
  // 57 is refused because an equal number counts as reserved.
  EXPECT_EQ(configure(2, 57, 1), refused);
  EXPECT_EQ(configure(2, 3, 1), refused);
  // The refusals left the row from the first configure.
  EXPECT_EQ(settingsRow(), "SP|2|1|10|0");
  EXPECT_EQ(configure(2, 58, 1), "(ok)");
  EXPECT_EQ(configure(2, 1, 3), "(ok)");   // series 3 has nothing reserved
  // Environment 1 of series 1 holds 901, so 2 is refused there and 902 passes.
  EXPECT_EQ(configure(1, 2, 1), refused);  // environment 1 holds 901 in series 1
  EXPECT_EQ(configure(1, 902, 1), "(ok)");
}

TEST_F(FiscalLocalServiceTest, NextNumberMustNotFallInAVoidedRange) {
  voided(60, 69, 1, 2, "inutilizada");
  voided(80, 89, 1, 2, "pendente_consulta");  // not voided (yet): does not block
  voided(90, 99, 2, 2, "inutilizada");        // another series
  voided(100, 109, 1, 1, "inutilizada");      // another environment
  const std::string refused = "Próximo número está em faixa inutilizada nesta série/ambiente.";
  // Both ends of the range count as inside it.
  for (int64_t next : {60, 65, 69}) EXPECT_EQ(configure(2, next, 1), refused) << next;
  EXPECT_EQ(settingsRow(), "(none)");
  // 59 and 70 lie just outside, 85 is in a pending range, and 95 and 105 are in another series or
  // environment.
  for (int64_t next : {59, 70, 85, 95, 105}) EXPECT_EQ(configure(2, next, 1), "(ok)") << next;
}

TEST_F(FiscalLocalServiceTest, NeedsSettingsManage) {
  const std::string denied = "Acesso negado: Alterar configurações fiscais e gerais.";
  EXPECT_EQ(failure([&] { FiscalLocalService(store()).configuration(cashier); }), denied);
  EXPECT_EQ(configure(2, 1, 1, "SP", false, cashier), denied);
  // An unknown operator gets its own message from the permission check, since the format checks
  // passed.
  EXPECT_EQ(configure(2, 1, 1, "SP", false, "ninguem"), "Operador inativo ou não encontrado.");
  EXPECT_EQ(settingsRow(), "(none)");
}

// The row is written in one transaction: a pdvctl run killed anywhere leaves the old
// next number or the new one, never a mixture.
TEST_F(FiscalLocalServiceTest, KilledConfigureLeavesTheOldOrTheNewRow) {
  // A first row, so every round has a previous state to compare with.
  ASSERT_EQ(configure(2, 100, 1), "(ok)");
  reopen();
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 24; ++round) {
    const int64_t next = 200 + round;
    // Snapshot of the row before the child runs.
    const std::string before = [&] {
      auto r = store().database().queryOne("SELECT next_number, serie FROM fiscal_settings").value();
      return std::to_string(r["next_number"].get<int64_t>()) + "|" + std::to_string(r["serie"].get<int64_t>());
    }();
    reopen();
    contract::ChildOptions options;
    options.environment["APPDATA"] = appData.path().string();
    // The series alternates between 1 and 2 and the next number rises each round, so a new row
    // always differs from the old one.
    contract::ChildProcess child((testkit::binDir() / "pdvctl").string(),
                                 {std::string("--empresa=") + store_testing::kWindowCnpj, "fiscal-settings",
                                  "action=configure", "actor=" + admin, "uf=SP", "ambiente=2",
                                  "serie=" + std::to_string(round % 2 + 1), "next=" + std::to_string(next)},
                                 options);
    // Killed at a varied point: after 0 to 23 rounds of taking in output.
    for (int i = 0; i < round && child.readOutput(1 + round % 3); ++i) {
    }
    // With a deadline of now, a child that is still running is killed here.
    auto result = child.finish(std::chrono::steady_clock::now());  // kills it when still running
    (void)result;
    // After the kill the row must match one whole state, never a mix of fields.
    auto row = store().database().queryOne("SELECT next_number, serie FROM fiscal_settings").value();
    const std::string after =
        std::to_string(row["next_number"].get<int64_t>()) + "|" + std::to_string(row["serie"].get<int64_t>());
    const std::string expectedNew = std::to_string(next) + "|" + std::to_string(round % 2 + 1);
    EXPECT_TRUE(after == before || after == expectedNew) << before << " -> " << after;
    (after == before ? sawOld : sawNew)++;
    reopen();
  }
  // Every round ended in one of the two states.
  EXPECT_EQ(sawOld + sawNew, 24);
}

}  // namespace
}  // namespace velmora
