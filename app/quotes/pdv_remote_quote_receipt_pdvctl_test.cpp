// The receipt of an approved ERP quote end to end: pdvctl as the till, the fake ERP and
// the real engine with the test A1 against the fake tax authority, all inside the test's
// own network namespace. Then the crash tests: pdvctl's process group killed while the
// ERP holds the order, while the authority holds the authorisation and at varied
// statements (after the local quote, inside the sale's transaction); a new pdvctl takes
// over and nothing is lost or sent twice.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/platform/secure_storage.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/test_certs.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

constexpr const char* kTenant = "EMPRESA_01";
constexpr const char* kOrderPath = "/api/gestao/vendas/salvar-v2";

// The fake ERP started inside a namespace, on a free port of its loopback.
class NamespacedFakeErp {
 public:
  NamespacedFakeErp(FiscalNamespace& ns, const Json& scenario) {
    const auto& certs = testkit::sharedTestCerts();
    testkit::writeFile(_dir / "scenario.json", scenario.dump());
    testkit::ProcessOptions options;
    _process = ns.start(testkit::binDir() / "fake_erp",
                        {"--cert", certs.serverCert.string(), "--key", certs.serverKey.string(), "--scenario",
                         (_dir / "scenario.json").string(), "--journal", journalFile().string(), "--ready-file",
                         (_dir / "ready").string(), "--port", "0"},
                        options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(_dir / "ready")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake_erp not ready");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _port = std::stoi(testkit::readFile(_dir / "ready"));
  }
  ~NamespacedFakeErp() {
    if (_process) {
      _process->kill(SIGTERM);
      _process->wait(std::chrono::seconds(10));
    }
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(_port); }
  std::filesystem::path journalFile() const { return _dir / "journal.jsonl"; }
  std::vector<Json> journal() const {
    std::vector<Json> out;
    if (!std::filesystem::exists(journalFile())) return out;
    const std::string all = testkit::readFile(journalFile());
    size_t start = 0;
    while (start < all.size()) {
      const size_t end = all.find('\n', start);
      if (end == std::string::npos) break;
      out.push_back(Json::parse(all.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }
  std::vector<Json> requests(const std::string& method, const std::string& path) const {
    std::vector<Json> out;
    for (const Json& r : journal())
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    return out;
  }

 private:
  testkit::TempDir _dir;
  std::unique_ptr<testkit::NamespaceProcess> _process;
  int _port = 0;
};

class RemoteQuoteReceiptTest : public nfce_testing::NfcePdvctlTest {
 protected:
  void SetUp() override {
    nfce_testing::NfcePdvctlTest::SetUp();
    auto& db = store().database();
    nfce_testing::writeIssuerProfile(db, nfce_testing::testA1());
    platform::FileSecureStorage().write(FiscalIssuerService::_passwordKey(), nfce_testing::testA1Password());
    testkit::writeFile(PdvIntegrationModes(flagsDir.path()).file(),
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
    db.exec(
        "CREATE TABLE IF NOT EXISTS erp_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT "
        "NULL,local_id TEXT NOT NULL, updated_utc TEXT NOT NULL,PRIMARY KEY (tenant,kind,erp_id),"
        "UNIQUE(tenant,kind,local_id))");
    db.run("UPDATE products SET ncm='10063021', cfop='5102' WHERE id='p1'");
    // The sale recording wants the cash session of today.
    db.run("UPDATE cash_sessions SET opened_at=? WHERE id='cash-1'", {store()._now()});
    db.run("INSERT INTO erp_catalog_links VALUES (?, 'product', 'PRODERP_000001', 'p1', '2026-01-01')", {kTenant});
    db.run("INSERT INTO clients(id, name, document) VALUES ('c1', 'Cliente ERP', '52998224725')");
    db.run("INSERT INTO erp_catalog_links VALUES (?, 'client', 'CLIERP_000001', 'c1', '2026-01-01')", {kTenant});
  }

  // `count` approved quotes of one p1 at 15.00 each, and the link's answers.
  static Json scenario(int count, const Json& order = Json::object()) {
    Json quotes = Json::array();
    for (int n = 1; n <= count; ++n) {
      char id[32];
      std::snprintf(id, sizeof id, "ORCERP_%06d", n);
      quotes.push_back({{"id", id},
                        {"code", "ORC-" + std::to_string(n)},
                        {"status", "aprovado"},
                        {"source_collection", "orcamentos"},
                        {"source_erp_id", id},
                        {"client_id", "CLIERP_000001"},
                        {"client_name", "Cliente ERP"},
                        {"gross", 15.0},
                        {"discount", 0},
                        {"increase", 0},
                        {"total", 15.0},
                        {"items", Json::array({{{"id", "L1"},
                                                {"kind", "produto"},
                                                {"product_id", "PRODERP_000001"},
                                                {"description", "Arroz 5kg"},
                                                {"unit", "UN"},
                                                {"quantity", 1},
                                                {"unit_value", 15.0},
                                                {"discount", 0},
                                                {"total", 15.0}}})}});
    }
    return Json{{"tenant", kTenant},
                {"identity", "gerente@loja"},
                {"password", "segredo"},
                {"token", "tok_Q9w8e7r6t5y4"},
                {"cnpj", "11.222.333/0001-81"},
                {"profile", "receive_only"},
                {"series", {{"serie_nfce", 1}, {"primeiro_numero", 1}}},
                {"quotes", {{"items", quotes}}},
                {"order", order}};
  }

  std::vector<std::string> args(std::vector<std::string> more) {
    more.insert(more.begin(), {std::string("--empresa=") + store_testing::kWindowCnpj, "erp"});
    more.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    more.push_back("flags-folder=" + flagsDir.path().string());
    return more;
  }
  testkit::ProcessOptions options(const std::string& input = "") {
    testkit::ProcessOptions o;
    o.env["APPDATA"] = appData.path().string();
    o.env["TZ"] = "<-03>3";
    o.input = input;
    o.timeout = std::chrono::seconds(180);
    return o;
  }
  Json erp(FiscalNamespace& ns, std::vector<std::string> more, int status = 0, const std::string& input = "") {
    reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(std::move(more)), options(input));
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  std::unique_ptr<testkit::NamespaceProcess> start(FiscalNamespace& ns, std::vector<std::string> more) {
    reopen();
    return ns.start(testkit::binDir() / "pdvctl", args(std::move(more)), options());
  }
  static void killGroup(testkit::NamespaceProcess& p) {
    ::kill(-p.pid(), SIGKILL);
    ::kill(p.pid(), SIGKILL);
    p.wait(std::chrono::seconds(30));
  }
  // The fake ERP in `ns`, the till linked to it and its NFC-e series reserved.
  std::unique_ptr<NamespacedFakeErp> linked(FiscalNamespace& ns, const Json& fakeScenario) {
    auto fake = std::make_unique<NamespacedFakeErp>(ns, fakeScenario);
    erp(ns, {"action=address", "host=" + fake->address()});
    erp(ns, {"action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, 0, "segredo\n");
    erp(ns, {"action=series"});
    return fake;
  }
  std::vector<std::string> receive(const std::string& quoteId, std::vector<std::string> more = {}) {
    std::vector<std::string> a{"action=receive", "actor=" + admin, "quote_id=" + quoteId, "payment=dinheiro"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  static size_t authorisations(const FiscalNamespace& ns, const std::string& key = "") {
    size_t n = 0;
    for (const auto& e : ns.journal())
      if (e.service == "autorizacao" && (key.empty() || e.chave == key)) ++n;
    return n;
  }
  // What must hold after any run or kill: a whole database, at most one local quote, sale
  // and queue row for the ERP quote, and no document authorised twice.
  void expectNothingDoubled(const FiscalNamespace& ns, const std::string& quoteId) {
    reopen();
    auto& db = store().database();
    EXPECT_EQ(db.queryValue("PRAGMA integrity_check"), "ok");
    if (db.queryOne("SELECT 1 FROM sqlite_master WHERE name='pdv_quotes'")) {
      EXPECT_LE(db.queryValue("SELECT COUNT(*) FROM pdv_quotes WHERE id=?", {"erp_" + quoteId}).get<int64_t>(), 1);
      // Every sale is the one of a converted quote: none recorded twice, none orphaned.
      EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sales"),
                db.queryValue("SELECT COUNT(*) FROM pdv_quotes WHERE status='convertido' AND converted_sale_id IN "
                              "(SELECT id FROM sales)"));
    } else {
      EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sales"), 0);
    }
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM (SELECT sale_id FROM fiscal_queue GROUP BY sale_id HAVING COUNT(*) > 1)"),
              0);
    std::map<std::string, int> perKey;
    for (const auto& e : ns.journal())
      if (e.service == "autorizacao") {
        EXPECT_EQ(++perKey[e.chave], 1) << e.chave;
      }
  }
  // The run that completes the receipt of `quoteId`: one local quote "convertido" with
  // one sale, authorised unless `authorised` is false (a kill between the committed
  // transmission mark and the transmission leaves a document the authority never saw:
  // the emission settles it by consultation, never by a second transmission).
  Json completes(FiscalNamespace& ns, const std::string& quoteId, bool authorised = true) {
    reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(receive(quoteId)), options());
    Json a = Json::parse(r.out, nullptr, false);
    const std::string lease = "Outra preparação fiscal está em andamento. Aguarde 180 segundos antes de retomar.";
    if (r.exitCode == 1 && a.is_object() && a.value("error", "") == lease) {
      // Killed while preparing: the document's lease holds for 180 s; let it run out.
      store().database().run(
          "UPDATE fiscal_queue SET updated_at=? WHERE sale_id=(SELECT converted_sale_id FROM pdv_quotes WHERE id=?)",
          {isoUtc(Clock::system().now() - std::chrono::seconds(181)), "erp_" + quoteId});
      reopen();
      r = ns.run(testkit::binDir() / "pdvctl", args(receive(quoteId)), options());
      a = Json::parse(r.out, nullptr, false);
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (authorised) {
      EXPECT_EQ(a["result"]["fiscal_status"], "autorizada") << a;
    }
    EXPECT_TRUE(a["result"]["local_sale_id"].is_string()) << a;
    auto& db = store().database();
    EXPECT_EQ(db.queryValue("SELECT status FROM pdv_quotes WHERE id=?", {"erp_" + quoteId}), "convertido");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sales WHERE id=(SELECT converted_sale_id FROM pdv_quotes WHERE id=?)",
                            {"erp_" + quoteId}),
              1);
    expectNothingDoubled(ns, quoteId);
    return a;
  }

  testkit::TempDir flagsDir;
};

TEST_F(RemoteQuoteReceiptTest, ARefusedReadinessSendsNothingToTheErp) {
  FiscalNamespace ns;
  auto fake = linked(ns, scenario(1));
  store().database().run("UPDATE cash_sessions SET closed_at='2026-01-01T20:00:00.000Z'");
  const size_t before = fake->journal().size();
  Json a = erp(ns, receive("ORCERP_000001"), 1);
  EXPECT_EQ(a["error"], "Abra o caixa antes de receber este pedido.") << a;
  EXPECT_EQ(fake->journal().size(), before);
}

TEST_F(RemoteQuoteReceiptTest, AReceiptMakesOneOrderOneSaleAndOneAuthorisedNfce) {
  FiscalNamespace ns;
  auto fake = linked(ns, scenario(1));
  Json a = erp(ns, receive("ORCERP_000001", {"print=1"}));
  Json& r = a["result"];
  EXPECT_EQ(r["fiscal_status"], "autorizada") << a;
  EXPECT_EQ(r["fiscal_authorized"], true);
  EXPECT_EQ(r["erp_order_id"], "PEDERP_000001");
  EXPECT_EQ(r["erp_order_code"], "PED-000001");
  EXPECT_EQ(r["erp_quote_id"], "ORCERP_000001");
  EXPECT_EQ(r["erp_financial_reconciliation"], "pendente");
  EXPECT_EQ(r["print_error"], "");
  EXPECT_EQ(r["xml_sync_warning"], "");
  EXPECT_EQ(r["xml_shared_count"], 1);
  EXPECT_EQ(a["printed"], 1);
  EXPECT_TRUE(r["fiscal_key"].is_string());

  const auto posts = fake->requests("POST", kOrderPath);
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> keys;
  const Json body = Json::parse(posts[0]["body"].get<std::string>());
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"empresa", "cliente", "orcamento_origem", "situacao_comercial", "natureza",
                                            "itens", "desconto", "acrescimo", "observacoes", "forma_pagamento_ref",
                                            "condicao_pagamento_ref", "tabela_preco"}));
  reopen();
  auto& db = store().database();
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM pdv_quotes"), 1);
  EXPECT_EQ(db.queryValue("SELECT converted_sale_id FROM pdv_quotes WHERE id='erp_ORCERP_000001'"), r["local_sale_id"]);
  EXPECT_EQ(authorisations(ns), 1u);

  // Again: the ERP answers that the order exists; no second sale, no second NFC-e.
  Json b = erp(ns, receive("ORCERP_000001"));
  EXPECT_EQ(b["result"]["fiscal_status"], "autorizada") << b;
  EXPECT_EQ(b["result"]["local_sale_id"], r["local_sale_id"]);
  EXPECT_EQ(b["result"]["erp_order_id"], "PEDERP_000001");
  reopen();
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(authorisations(ns), 1u);
  EXPECT_EQ(fake->requests("POST", kOrderPath).size(), 2u);
}

TEST_F(RemoteQuoteReceiptTest, RefusedXmlPushAndFailedPrintAreKeptInTheAuthorisedResult) {
  FiscalNamespace ns;
  Json s = scenario(1);
  s["shared_xmls"] = {{"scope", {{"company", "OUTRA_EMPRESA"}}}};
  auto fake = linked(ns, s);
  Json a = erp(ns, receive("ORCERP_000001", {"print=1", "printer=fail"}));
  EXPECT_EQ(a["result"]["fiscal_authorized"], true) << a;
  EXPECT_EQ(a["result"]["xml_shared_count"], 0);
  EXPECT_NE(a["result"]["xml_sync_warning"], "");
  EXPECT_EQ(a["result"]["print_error"], "Impressora indisponível.");
  EXPECT_EQ(a["printed"], 0);
  EXPECT_EQ(fake->requests("POST", "/api/gestao/sorvane/v1/xmls").size(), 1u);
}

TEST_F(RemoteQuoteReceiptTest, AnOutcomeOtherThanAuthorisedNeitherPushesNorPrints) {
  FiscalNamespace ns(R"({"services":{"status":[{"cstat":"108"}]}})");  // the service is paralysed
  auto fake = linked(ns, scenario(1));
  Json a = erp(ns, receive("ORCERP_000001", {"print=1"}));
  Json& r = a["result"];
  EXPECT_NE(r["fiscal_status"], "autorizada") << a;
  EXPECT_EQ(r["fiscal_authorized"], false);
  EXPECT_EQ(r["xml_shared_count"], 0);
  EXPECT_EQ(r["xml_sync_warning"], "");
  EXPECT_EQ(r["print_error"], "");
  EXPECT_EQ(r["erp_financial_reconciliation"], "pendente");
  EXPECT_TRUE(r["local_sale_id"].is_string());
  EXPECT_EQ(a["printed"], 0);
  EXPECT_TRUE(fake->requests("POST", "/api/gestao/sorvane/v1/xmls").empty());
  EXPECT_EQ(authorisations(ns), 0u);
}

TEST_F(RemoteQuoteReceiptTest, KilledWhileTheErpOrTheAuthorityHoldsItsAnswer) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"withhold":true},{}]}})");
  auto fake = linked(ns, scenario(1, {{"hold", {{"create", 600000}}}}));
  // The ERP holds the order's answer.
  auto p = start(ns, receive("ORCERP_000001"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fake->requests("POST", kOrderPath).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  killGroup(*p);
  expectNothingDoubled(ns, "ORCERP_000001");
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name='pdv_quotes'") &&
               store().database().queryValue("SELECT COUNT(*) FROM pdv_quotes").get<int64_t>() > 0);

  // The next run finds the order (existente) and goes on to the authorisation, which the
  // authority holds.
  p = start(ns, receive("ORCERP_000001"));
  ns.waitForJournal(2);  // status, then the authorisation it never answers
  killGroup(*p);
  expectNothingDoubled(ns, "ORCERP_000001");
  reopen();
  const Json sale = store().database().queryValue("SELECT converted_sale_id FROM pdv_quotes");
  EXPECT_EQ(store().database().queryValue("SELECT state FROM fiscal_queue WHERE sale_id=?", {sale}), "transmitindo");

  // The last run only consults.
  Json a = completes(ns, "ORCERP_000001");
  EXPECT_EQ(a["result"]["local_sale_id"], sale);
  size_t consultations = 0;
  for (const auto& e : ns.journal())
    if (e.service == "consulta") ++consultations;
  EXPECT_EQ(consultations, 1u);
  EXPECT_EQ(authorisations(ns), 1u);
  // Each run asked for the order again and the ERP answered the one it already had.
  const auto posts = fake->requests("POST", kOrderPath);
  EXPECT_EQ(posts.size(), 3u);
}

TEST_F(RemoteQuoteReceiptTest, KilledAtVariedStatementsLosesNothing) {
  constexpr int kQuotes = 13;
  FiscalNamespace ns;
  auto fake = linked(ns, scenario(kQuotes));
  // A whole run counts its statement events.
  Json counted = erp(ns, receive("ORCERP_000001", {"crash_at=100000000"}));
  const int64_t events = counted["events"].get<int64_t>();
  ASSERT_GT(events, 20) << counted;
  std::set<std::string> leftBehind;  // what the kills left of the local quote
  for (int n = 2; n <= kQuotes; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "ORCERP_%06d", n);
    // Spread over the run: the checkout's cache, the local quote, the sale's transaction,
    // the NFC-e's own steps.
    const int64_t k = events * (n - 1) / kQuotes;
    reopen();
    auto r = ns.run(testkit::binDir() / "pdvctl", args(receive(id, {"crash_at=" + std::to_string(k)})), options());
    EXPECT_NE(r.exitCode, 0) << "crash_at=" << k << " " << r.out;
    expectNothingDoubled(ns, id);
    const Json status = store().database().queryValue("SELECT status FROM pdv_quotes WHERE id=?", {"erp_" + std::string(id)});
    leftBehind.insert(status.is_string() ? status.get<std::string>() : "none");
    completes(ns, id, false);
  }
  // The kills fell before the local quote, between it and the sale, and after the sale.
  EXPECT_EQ(leftBehind, (std::set<std::string>{"none", "aberto", "convertido"}));
  reopen();
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM sales"), kQuotes);
  EXPECT_LE(authorisations(ns), static_cast<size_t>(kQuotes));
}

}  // namespace
}  // namespace velmora
