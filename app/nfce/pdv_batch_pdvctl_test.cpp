// The batch and the voiding end to end: pdvctl as the till, the real engine with the
// test A1 and the fake tax authority in a network namespace of the test's own; and the
// crash tests, where pdvctl's process group is killed while the fake holds an answer and
// a new pdvctl takes over. The fake's journal shows what reached the authority.
#include <gtest/gtest.h>

#include "app/nfce/nfce_namespace_pdvctl_testing.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

// Justification text for the voiding requests below.
constexpr const char* kSkippedReason = "Numeracao pulada por falha do sistema";

using BatchPdvctlTest = nfce_testing::NfceNamespacePdvctlTest;

TEST_F(BatchPdvctlTest, AParalysedServiceStopsTheBatchAndLeavesTheRestUntouched) {
  // The fake's second status answer leaves sale #2 as `aguardando_conexao`. That stops the batch
  // after two documents with one authorisation, and the third row stays byte-for-byte equal.
  FiscalNamespace ns(R"({"services":{"status":[{},{"cstat":"108"}]}})");
  const std::string first = sale(), second = sale(), third = sale();
  const Json untouched = row(third);
  const Json a = inNamespace(ns, {"nfce", "action=batch", actor()});
  EXPECT_EQ(a["result"]["processed"], 2) << a;
  EXPECT_EQ(a["result"]["authorized"], 1);
  EXPECT_EQ(a["result"]["message"], "Venda #2: conexao SEFAZ indisponivel. Fila restante preservada.");
  EXPECT_EQ(row(first)["state"], "autorizada");
  EXPECT_EQ(row(second)["state"], "aguardando_conexao");
  EXPECT_EQ(row(second)["attempts"], 0);
  EXPECT_EQ(row(third), untouched);
  EXPECT_EQ(posts(ns, "autorizacao"), 1u);
  EXPECT_EQ(posts(ns, "status"), 2u);
}

TEST_F(BatchPdvctlTest, KilledWhileTheSecondAuthorisationIsHeldNothingIsSentTwice) {
  // The fake holds back the second authorisation answer. Killing the group then leaves sale #2 as
  // `transmitindo` with one attempt.
  FiscalNamespace ns(R"({"services":{"autorizacao":[{},{"withhold":true},{}]}})");
  const std::string first = sale(), second = sale(), third = sale();
  const Json untouched = row(third);
  auto p = startIn(ns, {"nfce", "action=batch", actor()});
  ns.waitForJournal(4);  // status and authorisation of the first, then of the second
  killGroup(*p);

  EXPECT_EQ(value("SELECT COUNT(*) FROM sales"), 3);
  EXPECT_EQ(row(first)["state"], "autorizada");
  EXPECT_EQ(row(second)["state"], "transmitindo");
  EXPECT_EQ(row(second)["attempts"], 1);
  EXPECT_EQ(row(third), untouched);

  // That row is no safe candidate (after a transmission only `pendente_consulta` is taken up), so
  // the next batch sees just the third sale.
  const Json a = inNamespace(ns, {"nfce", "action=batch", actor()});
  EXPECT_EQ(a["result"]["total"], 1) << a;
  EXPECT_EQ(a["result"]["authorized"], 1);
  EXPECT_EQ(row(second)["state"], "transmitindo");
  EXPECT_EQ(row(third)["state"], "autorizada");

  // Issuing sale #2 by hand resolves it with one consultation and no second authorisation post, so
  // each key reaches the authority once.
  const Json b = inNamespace(ns, {"nfce", "action=issue", actor(), "sale=" + second});
  EXPECT_EQ(b["outcome"]["fiscal_status"], "autorizada") << b;
  for (const auto& id : {first, second, third}) EXPECT_EQ(posts(ns, "autorizacao", key(id)), 1u) << id;
  EXPECT_EQ(posts(ns, "autorizacao"), 3u);
  EXPECT_EQ(posts(ns, "consulta", key(second)), 1u);
}

TEST_F(BatchPdvctlTest, VoidingIsConfirmedByTheAuthority) {
  FiscalNamespace ns;
  // The range 40 to 49 lies below the next number 50. The returned protocol must show up in the
  // message and in the history row's return XML.
  store().database().run("UPDATE fiscal_settings SET next_number=50");
  const Json a = inNamespace(ns, {"nfce", "action=inutilizar", actor(), "year=26", "first=40", "last=49",
                                  std::string("justification=") + kSkippedReason});
  EXPECT_EQ(a["status"], "inutilizada") << a;
  const std::string protocol = a["protocolo"].get<std::string>();
  EXPECT_EQ(a["message"], "Numeração inutilizada. Protocolo SEFAZ: " + protocol);
  ASSERT_EQ(posts(ns, "inutilizacao"), 1u);
  EXPECT_TRUE(ns.journal().back().accepted) << ns.journal().back().checkMessage;
  const Json h = inNamespace(ns, {"nfce", "action=inutilizacoes", actor()});
  ASSERT_EQ(h["rows"].size(), 1u);
  EXPECT_EQ(h["rows"][0]["protocolo"], protocol);
  EXPECT_NE(h["rows"][0]["xml_retorno"].get<std::string>().find(protocol), std::string::npos);
}

TEST_F(BatchPdvctlTest, KilledWhileTheVoidingAnswerIsHeldTheRangeStaysBlocked) {
  // The voiding answer is held and the process killed, so the request row stays
  // `aguardando_confirmacao`. The same range is then refused without a second post.
  FiscalNamespace ns(R"({"services":{"inutilizacao":[{"withhold":true}]}})");
  store().database().run("UPDATE fiscal_settings SET next_number=50");
  const std::vector<std::string> voiding = {
      "nfce", "action=inutilizar", actor(), "year=26", "first=40", "last=49", std::string("justification=") + kSkippedReason};
  auto p = startIn(ns, voiding);
  ns.waitForJournal(1);
  killGroup(*p);
  EXPECT_EQ(value("SELECT status FROM fiscal_inutilizacoes"), "aguardando_confirmacao");

  const Json a = inNamespace(ns, voiding, 1);
  EXPECT_EQ(a["error"], "Faixa já solicitada; consultar antes de nova tentativa.");
  EXPECT_EQ(value("SELECT COUNT(*) FROM fiscal_inutilizacoes"), 1);
  EXPECT_EQ(posts(ns, "inutilizacao"), 1u);
}

}  // namespace
}  // namespace velmora
