// pdvctl's `finance` CNAB actions against the fake ERP's CNAB store: the remittance and
// the return as the page runs them, their refusals before any request, and a remittance
// killed while the ERP holds its answer.
#include <signal.h>

#include <gtest/gtest.h>

#include "app/finance/cnab_testing.h"
#include "contract/text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using cnab_testing::cnabPosts;
using cnab_testing::cnabScenario;
using cnab_testing::cnabStore;

// Drives pdvctl's `finance` command as a child program against the fake ERP's CNAB store.
class FinanceCnabPdvctlTest : public erp_testing::ErpPdvctlTest {
 protected:
  // Links through pdvctl with a CNAB store, then switches `command` to `finance` for the following
  // runs.
  void linkWith(const Json& store) {
    linkThroughPdvctl(cnabScenario(store));
    command = "finance";
  }
  // Arguments of a remittance from wallet `wal_bradesco`, where `slips` is passed raw so tests can
  // send malformed JSON.
  std::vector<std::string> remitArgs(const std::string& actor, const std::string& slips, const fs::path& file) {
    return {"action=cnab-remit", "wallet=wal_bradesco", "slips=" + slips, "file=" + file.string(), "actor=" + actor,
            "ca=" + testkit::sharedTestCerts().caCert.string()};
  }
  testkit::TempDir folder;
};

TEST_F(FinanceCnabPdvctlTest, RemitAndReturnWithTheirRefusals) {
  linkWith(cnabStore());
  const std::string ca = "ca=" + testkit::sharedTestCerts().caCert.string();
  // Exit code 1 is expected; the cashier lacks the settings permission.
  Json refused = run(remitArgs(cashier, R"(["b1"])", folder / "r.REM"), 1);
  EXPECT_EQ(refused["error"], "Acesso negado: Alterar configurações fiscais e gerais.");
  // A JSON string instead of a list is refused.
  EXPECT_EQ(run(remitArgs(admin, R"("b1")", folder / "r.REM"), 1)["error"], "Use uma lista JSON de boletos em slips.");

  const Json made = run(remitArgs(admin, R"(["b1", "b2"])", folder / "r.REM"));
  EXPECT_EQ(made["sequencial"], 8);
  EXPECT_EQ(made["answer"]["ok"], true);
  // The written file must equal the posted `conteudo` encoded as Latin-1, byte for byte.
  EXPECT_EQ(contract::text::encodeLatin1(cnabPosts(*fake, "remessa").at(0)["conteudo"].get<std::string>()),
            testkit::readFile(folder / "r.REM"));

  // An empty return file is refused.
  testkit::writeFile(folder / "vazio.ret", "");
  EXPECT_EQ(run({"action=cnab-return", "wallet=wal_bradesco", "file=" + (folder / "vazio.ret").string(),
                 "actor=" + admin, ca},
                1)["error"],
            "Arquivo de retorno vazio ou grande demais.");
  const std::string fixture = (testkit::sourceDir() / "testing/fixtures/finance/bradesco_cnab400_retorno.ret").string();
  const Json imported =
      run({"action=cnab-return", "wallet=wal_bradesco", "file=" + fixture, "actor=" + admin, ca});
  // The first import inserts rows; the same file again inserts none. Both imports are still
  // posted, giving two `retorno` posts.
  EXPECT_GT(imported["answer"]["inserted"].get<int>(), 0);
  EXPECT_EQ(imported["answer"]["duplicates"], 0);
  EXPECT_EQ(run({"action=cnab-return", "wallet=wal_bradesco", "file=" + fixture, "actor=" + admin, ca})["answer"]
               ["inserted"],
            0);
  EXPECT_EQ(cnabPosts(*fake, "retorno").size(), 2u);
}

TEST_F(FinanceCnabPdvctlTest, ARemittanceKilledWhileTheErpHoldsItsAnswerLeavesOnlyThePendingFile) {
  Json store = cnabStore();
  store["boletos"].push_back(cnab_testing::cnabSlip("b4", "127", 7.5, "rascunho"));
  // The fake holds its remittance answer for 120000 ms, so the child is still waiting when it is
  // killed.
  store["faults"] = Json{{"remessa", {{"hold_ms", 120000}}}};
  linkWith(store);
  const fs::path target = folder / "remessa.REM";
  auto child = start(remitArgs(admin, R"(["b1", "b2"])", target));
  ASSERT_TRUE(child->started());
  // Polls for up to 60 s until the fake has recorded the POST, reading the child's output between
  // checks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cnabPosts(*fake, "remessa").empty() && std::chrono::steady_clock::now() < deadline) child->readOutput(20);
  ASSERT_EQ(cnabPosts(*fake, "remessa").size(), 1u);
  // A negative pid sends SIGKILL to the child's whole process group.
  ASSERT_EQ(::kill(-child->pid(), SIGKILL), 0);
  EXPECT_EQ(child->finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)).signal, SIGKILL);
  // The killed run leaves no target file, only the `.PENDENTE` file holding exactly the posted
  // bytes.
  EXPECT_FALSE(fs::exists(target));
  fs::path pending = target;
  pending += ".PENDENTE";
  ASSERT_TRUE(fs::exists(pending));
  const Json posted = cnabPosts(*fake, "remessa").at(0);
  EXPECT_EQ(testkit::readFile(pending), contract::text::encodeLatin1(posted["conteudo"].get<std::string>()));
  // Clears the faults so the following runs get prompt answers.
  fake->control(Json{{"faults", Json::object()}});

  // The ERP recorded it: its snapshot lists it, its download gives the same bytes under
  // its own name, and the next remittance of the wallet takes the next number.
  command = "erp";
  const Json snapshot = run({"action=cnab", "op=snapshot"})["answer"];
  command = "finance";
  std::string id;
  // Finds the killed remittance in the ERP snapshot by the file name the ERP assigned.
  for (const Json& r : snapshot["remessas"])
    if (r["arquivo_nome"] == posted["arquivo_nome"]) id = r["id"];
  ASSERT_FALSE(id.empty());
  testkit::TempDir downloads;
  const Json saved = run({"action=cnab-download", "id=" + id, "folder=" + downloads.path().string(),
                          "ca=" + testkit::sharedTestCerts().caCert.string()});
  // The download is saved under the ERP's `arquivo_nome` and matches the pending file.
  EXPECT_EQ(testkit::readFile(downloads / posted["arquivo_nome"].get<std::string>()), testkit::readFile(pending));
  EXPECT_EQ(saved["extension"], "rem");
  // The next remittance takes number 9, one above the 8 of the first, which shows the killed
  // remittance was counted.
  EXPECT_EQ(run(remitArgs(admin, R"(["b4"])", folder / "nova.REM"))["sequencial"], 9);
  // A completed run leaves no pending file.
  EXPECT_FALSE(fs::exists(folder / "nova.REM.PENDENTE"));
}

}  // namespace
}  // namespace velmora
