// The batch and the voiding end to end: pdvctl as the till, the real engine with the
// test A1 and the fake tax authority in a network namespace of the test's own; and the
// crash tests, where pdvctl's process group is killed while the fake holds an answer and
// a new pdvctl takes over. The fake's journal shows what reached the authority.
#include <gtest/gtest.h>

#include <signal.h>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "testkit/fiscal_namespace.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

constexpr const char* kSkippedReason = "Numeracao pulada por falha do sistema";

class BatchPdvctlTest : public nfce_testing::NfcePdvctlTest {
 protected:
  void SetUp() override {
    nfce_testing::NfcePdvctlTest::SetUp();
    nfce_testing::writeIssuerProfile(store().database(), nfce_testing::testA1());
    platform::FileSecureStorage().write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
    // Inside the namespace the connectivity probe reaches the fake on 127.0.0.1:443.
    platform::Preferences().setString(PdvConnectivity::kResolverKey, "127.0.0.1");
  }
  std::vector<std::string> args(std::vector<std::string> more) {
    more.insert(more.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    return more;
  }
  testkit::ProcessOptions options() {
    testkit::ProcessOptions o;
    o.env["APPDATA"] = appData.path().string();
    o.env["TZ"] = "<-03>3";
    o.timeout = std::chrono::seconds(120);
    return o;
  }
  Json inNamespace(FiscalNamespace& ns, std::vector<std::string> more, int status = 0) {
    reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(std::move(more)), options());
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  std::unique_ptr<testkit::NamespaceProcess> startIn(FiscalNamespace& ns, std::vector<std::string> more) {
    reopen();
    return ns.start(testkit::binDir() / "pdvctl", args(std::move(more)), options());
  }
  static void killGroup(testkit::NamespaceProcess& p) {
    ::kill(-p.pid(), SIGKILL);
    ::kill(p.pid(), SIGKILL);
    p.wait(std::chrono::seconds(30));
  }
  static size_t posts(const FiscalNamespace& ns, const std::string& service, const std::string& key = "") {
    size_t n = 0;
    for (const auto& e : ns.journal())
      if (e.service == service && (key.empty() || e.chave == key)) ++n;
    return n;
  }
  std::string actor() { return "actor=" + admin; }
  std::string key(const std::string& saleId) { return row(saleId)["access_key"].get<std::string>(); }
};

TEST_F(BatchPdvctlTest, AParalysedServiceStopsTheBatchAndLeavesTheRestUntouched) {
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

  const Json a = inNamespace(ns, {"nfce", "action=batch", actor()});
  EXPECT_EQ(a["result"]["total"], 1) << a;
  EXPECT_EQ(a["result"]["authorized"], 1);
  EXPECT_EQ(row(second)["state"], "transmitindo");
  EXPECT_EQ(row(third)["state"], "autorizada");

  const Json b = inNamespace(ns, {"nfce", "action=issue", actor(), "sale=" + second});
  EXPECT_EQ(b["outcome"]["fiscal_status"], "autorizada") << b;
  for (const auto& id : {first, second, third}) EXPECT_EQ(posts(ns, "autorizacao", key(id)), 1u) << id;
  EXPECT_EQ(posts(ns, "autorizacao"), 3u);
  EXPECT_EQ(posts(ns, "consulta", key(second)), 1u);
}

TEST_F(BatchPdvctlTest, VoidingIsConfirmedByTheAuthority) {
  FiscalNamespace ns;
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
