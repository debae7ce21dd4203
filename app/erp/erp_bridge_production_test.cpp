/*
 * Tests ErpBridgeProduction against a fake ERP peer started through the ErpStoreTest fixture. The
 * request tests drive `_request` directly and cover the integration gate, the path rule, the
 * token, the headers and the order in which an answer is judged, along with size, depth, width and
 * time limits. The link tests follow connect, renewSession, status and disconnect through the
 * store's tables and secure storage. Most checks pair the exact failure text, taken by
 * testkit::failure, with the fake's journal of received requests, which often proves that nothing
 * left. The last test runs the pdvctl command line end to end against the same fake.
 */
#include "app/erp/erp_bridge_production.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

// The one refusal text of every failed status-profile check; the helper tests and the
// broken-gateway connect case both expect it.
constexpr const char* kGateway =
    "Gateway ERP não está exclusivamente em modo RECEBIMENTO SEGURO. Não ativar importação ou lançamento.";

// `call` always passes a token of its own, so the answer-rule tests work without a stored token
// and only the answer decides the outcome.
class ErpRequestTest : public ErpStoreTest {
 protected:
  Json call(ErpBridgeProduction& b, const std::string& path) {
    ErpBridgeProduction::RequestOptions o;
    o.token = "tok_test";
    return b._request("GET", path, o);
  }
};

// The gate comes first: with both flags off, even a path the route rule would refuse gets the
// gate's text. Then the rule refuses "..", look-alike prefixes, relative and empty paths before
// anything is sent.
TEST_F(ErpRequestTest, TheGateAndTheRouteRuleComeBeforeAnyRequest) {
  auto& erp = startFake(Json::object());
  auto b = bridge();
  setFlags(false, false);
  // Flags off: even a bad path gets the gate's message.
  EXPECT_EQ(failure([&] { call(*b, "/etc/passwd"); }), "Canal ERP produtivo indisponível neste build.");
  EXPECT_EQ(failure([&] { call(*b, "/api/gestao/sorvane/v1/status"); }),
            "Canal ERP produtivo indisponível neste build.");
  // One flag on is enough to pass the gate here, since the calls go on to reach the route rule.
  setFlags(false, true);
  for (const char* bad : {"/api/../admin", "/api/x/..", "/apix/status", "/etc/passwd", "api/status", ""})
    EXPECT_EQ(failure([&] { call(*b, bad); }), "Rota ERP não autorizada.") << bad;
  EXPECT_TRUE(erp.journal().empty());
  // "/api/" alone passes the rule and reaches the peer (which has no such route).
  EXPECT_TRUE(failure([&] { call(*b, "/api/"); }).starts_with("ERP HTTP 404: "));
  ASSERT_EQ(erp.journal().size(), 1u);
  EXPECT_EQ(erp.journal()[0]["path"], "/api/");
}

// An empty stored token counts as no token, so neither call reaches the fake.
TEST_F(ErpRequestTest, TokenQueryAndHeadersFollowTheRequestRules) {
  auto& erp = startFake(Json::object());
  auto b = bridge();
  // No stored and no given token: nothing is sent.
  EXPECT_EQ(failure([&] { b->_request("GET", "/api/x"); }), "Autenticação do ERP ausente.");
  secrets.write(ErpBridgeProduction::_tokenKey(), "");
  EXPECT_EQ(failure([&] { b->_request("GET", "/api/x"); }), "Autenticação do ERP ausente.");
  EXPECT_TRUE(erp.journal().empty());

  // These calls fail at the fake, which has no routes; only the journal matters. The first shows
  // the stored token used when none is given, and the query value "CX 01&x" arriving intact. The
  // second shows an unauthenticated POST with no Authorization header even though a token is
  // stored, and the UTF-8 body coming through unchanged.
  secrets.write(ErpBridgeProduction::_tokenKey(), "tok_stored");
  ErpBridgeProduction::RequestOptions q;
  q.query = std::map<std::string, std::string>{{"empresa", "EMPRESA_01"}, {"terminal", "CX 01&x"}};
  EXPECT_ANY_THROW(b->_request("GET", "/api/gestao/sorvane/v1/nada", q));
  ErpBridgeProduction::RequestOptions open;
  open.authenticated = false;
  open.payload = Json{{"a", "ção"}};
  EXPECT_ANY_THROW(b->_request("POST", "/api/y", open));
  const auto j = erp.journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["headers"]["Authorization"], "Bearer tok_stored");
  EXPECT_EQ(j[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(j[0]["query"]["terminal"], "CX 01&x");
  EXPECT_EQ(j[0]["query"]["empresa"], "EMPRESA_01");
  EXPECT_FALSE(j[1]["headers"].contains("Authorization"));
  EXPECT_EQ(j[1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(Json::parse(j[1]["body"].get<std::string>()), (Json{{"a", "ção"}}));
}

TEST_F(ErpRequestTest, AnswersAreCheckedForRedirectSizeJsonAndStatusInThatOrder) {
  auto route = [](const std::string& path, Json answer) {
    answer["method"] = "GET";
    answer["path"] = path;
    return answer;
  };
  // A route with "call": 2 answers only the second request to its path; the plain route of the
  // same path answers the others, as the asserts at the end expect.
  Json routes = Json::array({
      route("/api/t/404msg", {{"status", 404}, {"json", {{"message", "x"}}}}),
      route("/api/t/404empty", {{"status", 404}, {"json", Json::object()}}),
      route("/api/t/500html", {{"status", 500}, {"generate", {{"kind", "html"}}}}),
      route("/api/t/302", {{"status", 302}, {"headers", {{"Location", "/api/t/target"}}}, {"json", Json::object()}}),
      route("/api/t/list", {{"generate", {{"kind", "json_list"}, {"count", 2}}}}),
      route("/api/t/4m", {{"generate", {{"kind", "chars"}, {"count", 4'000'000}}}}),
      route("/api/t/4m1", {{"generate", {{"kind", "chars"}, {"count", 4'000'001}}}}),
      route("/api/t/4m-accents", {{"generate", {{"kind", "chars"}, {"count", 4'000'000}, {"char", "é"}}}}),
      route("/api/t/big-refusal", {{"status", 500}, {"generate", {{"kind", "chars"}, {"count", 4'000'001}}}}),
      route("/api/t/ok", {{"status", 201}, {"json", {{"ok", true}}}}),
      route("/api/t/second", {{"call", 2}, {"status", 409}, {"json", {{"message", "duplicado"}}}}),
      route("/api/t/second", {{"json", {{"ok", true}}}}),
  });
  auto& erp = startFake(Json{{"routes", routes}});
  auto b = bridge();
  EXPECT_EQ(failure([&] { call(*b, "/api/t/404msg"); }), "ERP HTTP 404: x");
  EXPECT_EQ(failure([&] { call(*b, "/api/t/404empty"); }), "ERP HTTP 404: rejeitado");
  // A 500 whose body is HTML fails on the JSON check, which runs before the status. Its text must
  // not begin "ERP HTTP", because callers treat only that prefix as a refusal by the ERP.
  const std::string html = failure([&] { call(*b, "/api/t/500html"); });
  EXPECT_FALSE(html.empty());
  EXPECT_FALSE(html.starts_with("ERP HTTP")) << html;
  EXPECT_EQ(failure([&] { call(*b, "/api/t/302"); }), "Redirecionamento do ERP bloqueado.");
  EXPECT_EQ(failure([&] { call(*b, "/api/t/list"); }), "Resposta ERP inválida.");
  // The generated body is exactly 4,000,000 characters; the wrapper {"x":""} takes 8 of them,
  // which leaves 3,999,992 in the value. One character more (next line) is refused.
  EXPECT_EQ(call(*b, "/api/t/4m")["x"].get<std::string>().size(), 4'000'000u - 8);
  EXPECT_EQ(failure([&] { call(*b, "/api/t/4m1"); }), "Resposta ERP grande demais.");
  // Characters, not bytes: 4,000,000 characters of two bytes each pass.
  EXPECT_NO_THROW(call(*b, "/api/t/4m-accents"));
  // The size check comes before the status: an oversized 500 reports size, not "ERP HTTP 500".
  EXPECT_EQ(failure([&] { call(*b, "/api/t/big-refusal"); }), "Resposta ERP grande demais.");
  EXPECT_EQ(call(*b, "/api/t/ok"), (Json{{"ok", true}}));
  EXPECT_EQ(call(*b, "/api/t/second"), (Json{{"ok", true}}));
  EXPECT_EQ(failure([&] { call(*b, "/api/t/second"); }), "ERP HTTP 409: duplicado");
  for (const Json& e : erp.journal()) EXPECT_NE(e["path"], "/api/t/target");  // the redirect was not followed
  // A disposed client sends nothing more.
  b->dispose();
  b->dispose();
  EXPECT_FALSE(failure([&] { call(*b, "/api/t/ok"); }).empty());
}

// Depth is refused as invalid JSON whatever the status, so a deep 500 never becomes an "ERP HTTP"
// refusal.
TEST_F(ErpRequestTest, AnswersNestedAMillionDeepAreRefusedAndTheProcessLives) {
  // 2 MB, within the size cap; printed or copied whole, such a value would exhaust the stack.
  auto nested = [](const std::string& path, int status, const char* key) {
    return Json{{"method", "GET"},
                {"path", path},
                {"status", status},
                {"generate", {{"kind", "nested"}, {"depth", 1'000'000}, {"key", key}}}};
  };
  // The object plus its 63 arrays make 64 levels; the depth bound must accept these and round-trip
  // them exactly through dump().
  const std::string deepest = R"({"x":)" + std::string(63, '[') + std::string(63, ']') + "}";
  Json routes = Json::array({
      nested("/api/t/deep", 200, "x"),
      nested("/api/t/deep-refusal", 500, "message"),
      {{"method", "GET"}, {"path", "/api/t/sixty-four"}, {"raw", deepest}},
  });
  startFake(Json{{"routes", routes}});
  auto b = bridge();
  for (const char* path : {"/api/t/deep", "/api/t/deep-refusal"})
    EXPECT_EQ(failure([&] { call(*b, path); }), "Resposta do ERP não é um JSON válido.") << path;
  // The bound leaves room for any real answer: an object holding 63 arrays is read.
  EXPECT_EQ(call(*b, "/api/t/sixty-four").dump(), deepest);
}

// An answer object of 200,000 members (3.1 MB, within the size cap): read member by member
// through the ordered map it held the ERP for minutes; read in one pass it takes a fraction
// of a second, with the members in the order sent and a repeated key where the ordered map
// put it.
TEST_F(ErpRequestTest, AnAnswerOfManyMembersIsReadInOrderAtOnce) {
  // 200,000 members m0..m199999, then "m7" sent again with a text value.
  constexpr int kMembers = 200'000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"m7\":\"again\"}";
  startFake(Json{{"routes", Json::array({{{"method", "GET"}, {"path", "/api/t/wide"}, {"raw", text}}})}});
  auto b = bridge();
  const Json answer = call(*b, "/api/t/wide");
  // The repeated key adds no member: the count stays 200,000 and m7 keeps its first position with
  // the later value.
  ASSERT_EQ(answer.size(), static_cast<std::size_t>(kMembers));
  int at = 0;
  // Keys come back in the order sent (m0, m1, m2, ...), not sorted as text, where "m10" would come
  // before "m2".
  for (const auto& [key, value] : answer.get_ref<const Json::object_t&>()) {
    ASSERT_EQ(key, "m" + std::to_string(at));
    if (at == 7)
      ASSERT_EQ(value, "again");
    else
      ASSERT_EQ(value, at);
    ++at;
  }
}

// Head and body limits are cut to 3 s each; the photo limit stays at its default and plays no
// part.
TEST_F(ErpRequestTest, LateHeadsAndSlowBodiesEndAtTheirLimits) {
  // "late" holds the head 30 s, beyond the head limit. "stall" sends the head, then holds the body
  // 30 s. "trickle" sends 200 characters at 200 ms each, so 40 s in all, and fails on the body's
  // total time even though no gap reaches 3 s.
  Json routes = Json::array({
      {{"method", "GET"}, {"path", "/api/t/late"}, {"delay_ms", 30000}, {"json", Json::object()}},
      {{"method", "GET"}, {"path", "/api/t/stall"}, {"stall_ms", 30000}, {"json", {{"x", "0123456789"}}}},
      // Each piece comes well within the gap, but the whole takes 40 s.
      {{"method", "GET"},
       {"path", "/api/t/trickle"},
       {"trickle_ms", 200},
       {"generate", {{"kind", "chars"}, {"count", 200}}}},
  });
  startFake(Json{{"routes", routes}});
  auto b = bridge(ErpTimeouts{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
  for (const char* path : {"/api/t/late", "/api/t/stall", "/api/t/trickle"}) {
    const auto started = std::chrono::steady_clock::now();
    const std::string message = failure([&] { call(*b, path); });
    EXPECT_EQ(message, "Tempo esgotado aguardando a resposta do ERP.") << path;
    // 25 s is under each route's 30 s or 40 s, so a pass shows the client gave up at its limit
    // rather than waiting the peer out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << path;
  }
}

TEST(ErpBridgeHelpers, DigitsKeepsOnlyAsciiDigits) {
  // Null gives empty; a number is turned into its text; non-ASCII digits such as Arabic-Indic ones
  // are dropped like letters.
  EXPECT_EQ(ErpBridgeProduction::digits(Json()), "");
  EXPECT_EQ(ErpBridgeProduction::digits("11.222.333/0001-81"), "11222333000181");
  EXPECT_EQ(ErpBridgeProduction::digits("١٢3a"), "3");
  EXPECT_EQ(ErpBridgeProduction::digits(42), "42");
}

TEST(ErpBridgeHelpers, StatusProfilesCompareWithJsonBooleans) {
  // The receive_only profile with every write flag false. It passes the QA link check and the
  // read-only check, and allows event upload.
  const Json receive{{"contract", "sorvane-erp/v1"},
                     {"company", "EMPRESA_01"},
                     {"mode", "receive_only"},
                     {"commercial_write", false},
                     {"production_apply_enabled", false},
                     {"fiscal_write", false},
                     {"stock_write", false},
                     {"finance_write", false}};
  // pilot_manual with commercial_write and production_apply_enabled true still passes the QA link
  // check. It blocks upload and fails the read-only check.
  Json pilot = receive;
  pilot["mode"] = "pilot_manual";
  pilot["commercial_write"] = true;
  pilot["production_apply_enabled"] = true;
  EXPECT_NO_THROW(ErpBridgeProduction::verifyQaLinkStatus(receive, "EMPRESA_01"));
  EXPECT_NO_THROW(ErpBridgeProduction::verifyQaLinkStatus(pilot, "EMPRESA_01"));
  EXPECT_TRUE(ErpBridgeProduction::canUploadEvents(receive));
  EXPECT_FALSE(ErpBridgeProduction::canUploadEvents(pilot));
  EXPECT_EQ(failure([&] { ErpBridgeProduction::verifyReadOnlyStatus(pilot, "EMPRESA_01"); }), kGateway);

  // A discarded value in `changed` marks a member to remove rather than to set.
  auto changed = [](Json j, const std::string& key, const Json& value) {
    if (value.is_discarded())
      j.erase(key);
    else
      j[key] = value;
    return j;
  };
  const Json missing(Json::value_t::discarded);
  // Every flag must be a JSON boolean with the profile's value: true where false is due, a missing
  // key, 0 or the text "false" each fail. A wrong company, contract or mode fails, as do a
  // non-object and null.
  const std::vector<Json> refused = {changed(receive, "stock_write", true),
                                     changed(receive, "finance_write", missing),
                                     changed(receive, "fiscal_write", 0),
                                     changed(receive, "commercial_write", "false"),
                                     changed(receive, "company", "OUTRA_EMPRESA"),
                                     changed(receive, "contract", "sorvane-erp/v2"),
                                     changed(receive, "mode", "full"),
                                     changed(pilot, "finance_write", true),
                                     changed(pilot, "production_apply_enabled", false),
                                     Json::array(),
                                     Json()};
  for (const Json& answer : refused)
    EXPECT_EQ(failure([&] { ErpBridgeProduction::verifyQaLinkStatus(answer, "EMPRESA_01"); }), kGateway)
        << answer.dump();
  // Upload needs commercial_write present and false; a missing one is not taken as false.
  EXPECT_FALSE(ErpBridgeProduction::canUploadEvents(changed(receive, "commercial_write", missing)));
}

// ---- link and session ----

class ErpLinkTest : public ErpStoreTest {
 protected:
  // A fresh bridge per call, so each read goes to the store again and nothing is held between
  // calls.
  std::optional<Json> linkRow() {
    auto b = bridge();
    return b->linkInfo();
  }
  std::optional<std::string> token() { return secrets.read(ErpBridgeProduction::_tokenKey()); }
};

// The erp_link table is absent before the first linkInfo and present after it, even when there is
// no row.
TEST_F(ErpLinkTest, LinkInfoCreatesTheTableAndFindsNoLink) {
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name='erp_link'"));
  EXPECT_FALSE(linkRow());
  EXPECT_TRUE(store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name='erp_link'"));
}

// `link()` connects through the fixture's scenario; the stored values below are that scenario's.
TEST_F(ErpLinkTest, ConnectChecksInOrderThenStoresTheLinkTokenCutoverAndSeries) {
  link();
  EXPECT_EQ(store().database().query("SELECT tenant, terminal, mode FROM erp_link"),
            (std::vector<Json>{{{"tenant", "EMPRESA_01"}, {"terminal", "CX-01"}, {"mode", "preview"}}}));
  EXPECT_EQ(token(), "tok_Q9w8e7r6t5y4");
  EXPECT_EQ(secrets.read(ErpBridgeProduction::_tenantKey()), "EMPRESA_01");
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_activation"), 1);
  EXPECT_EQ(store().database().query("SELECT serie_nfce, primeiro_numero, device_id FROM erp_fiscal_allocation"),
            (std::vector<Json>{{{"serie_nfce", 3}, {"primeiro_numero", 100}, {"device_id", store().deviceId()}}}));

  const auto j = fake->journal();
  // Four requests in a fixed order: the password login (unauthenticated), the company record, the
  // device link, then the status with empresa and terminal as query. Every one after the login
  // carries the new session's token.
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0]["method"], "POST");
  EXPECT_EQ(j[0]["path"], "/api/collections/users/auth-with-password");
  EXPECT_FALSE(j[0]["headers"].contains("Authorization"));
  EXPECT_EQ(Json::parse(j[0]["body"].get<std::string>()),
            (Json{{"identity", "gerente@loja"}, {"password", "segredo"}}));
  EXPECT_EQ(j[1]["path"], "/api/collections/empresas/records/EMPRESA_01");
  EXPECT_EQ(j[2]["path"], "/api/gestao/sorvane/v1/terminais/vincular-dispositivo");
  EXPECT_EQ(Json::parse(j[2]["body"].get<std::string>()),
            (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}, {"dispositivo", store().deviceId()}}));
  EXPECT_EQ(j[3]["path"], "/api/gestao/sorvane/v1/status");
  EXPECT_EQ(j[3]["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(j[i]["headers"]["Authorization"], "Bearer tok_Q9w8e7r6t5y4");
}

// Each case starts a fresh fake on top of an existing link. After the failure, the link row, the
// token, the cut-over row and the series proof must all be exactly as `link()` left them.
TEST_F(ErpLinkTest, RefusalsLeaveTheEarlierLinkAndTokenAsTheyWere) {
  link();
  const auto cutover = store().database().query("SELECT * FROM erp_prod_activation");
  struct Case {
    const char* name;
    Json change;  // merged into the link scenario
    std::string tenant, terminal, identity, password;
    std::string message;
    bool sendsNothing = false;
  };
  const std::string ok = "EMPRESA_01";
  const std::vector<Case> cases = {
      {"other CNPJ",
       {{"cnpj", "99.888.777/0001-66"}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "CNPJ do ERP difere do CNPJ do PDV."},
      {"empty cnpj beats cpf_cnpj",
       {{"company", {{"cnpj", ""}, {"cpf_cnpj", "11222333000181"}}}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "CNPJ do ERP difere do CNPJ do PDV."},
      {"cashier role",
       {{"record", {{"perfil", "caixa"}}}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Vínculo ERP não autorizado para a empresa."},
      {"inactive",
       {{"record", {{"ativo", false}}}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Vínculo ERP não autorizado para a empresa."},
      {"other company",
       {{"record", {{"empresa", "OUTRA_EMPRESA"}}}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Vínculo ERP não autorizado para a empresa."},
      {"token over 1 KiB",
       {{"token", std::string(1025, 't')}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Token de sessão do ERP excede o limite de 1 KiB."},
      {"no token",
       {{"token", ""}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Vínculo ERP não autorizado para a empresa."},
      {"device refused",
       {{"device", {{"authorized", false}}}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Vinculo central do dispositivo nao autorizado."},
      {"device not echoed",
       {{"device", {{"terminal", "CX-99"}}}},
       ok,
       "CX-02",
       "gerente@loja",
       "segredo",
       "Vinculo central do dispositivo nao autorizado."},
      {"broken gateway", {{"profile", "broken"}}, ok, "CX-02", "gerente@loja", "segredo", kGateway},
      {"wrong password", Json::object(), ok, "CX-02", "gerente@loja", "errada", "ERP HTTP 400: Falha ao autenticar."},
      {"short tenant", Json::object(), "ABC1234", "CX-02", "gerente@loja", "segredo", "Dados de vínculo ERP inválidos.",
       true},
      {"tenant with a slash", Json::object(), "EMPRESA_01/../x", "CX-02", "gerente@loja", "segredo",
       "Dados de vínculo ERP inválidos.", true},
      {"terminal too short", Json::object(), ok, "CX", "gerente@loja", "segredo", "Dados de vínculo ERP inválidos.",
       true},
      {"blank login", Json::object(), ok, "CX-02", "  ", "segredo", "Dados de vínculo ERP inválidos.", true},
      {"empty password", Json::object(), ok, "CX-02", "gerente@loja", "", "Dados de vínculo ERP inválidos.", true},
  };
  for (const Case& c : cases) {
    Json scenario = linkScenario();
    for (const auto& [k, v] : c.change.items()) scenario[k] = v;
    // A token different from the stored one, so a failed connect that stored its token would show
    // up in the check below.
    scenario["token"] = c.change.contains("token") ? c.change["token"] : Json("tok_other_session");
    startFake(scenario);
    EXPECT_EQ(failure([&] { bridge()->connect(c.identity, c.password, c.tenant, c.terminal); }), c.message) << c.name;
    if (c.sendsNothing) {
      EXPECT_TRUE(fake->journal().empty()) << c.name;
    }
    EXPECT_EQ(linkRow(), (Json{{"id", 1}, {"tenant", "EMPRESA_01"}, {"terminal", "CX-01"}, {"mode", "preview"}}))
        << c.name;
    EXPECT_EQ(token(), "tok_Q9w8e7r6t5y4") << c.name;
    EXPECT_EQ(store().database().query("SELECT * FROM erp_prod_activation"), cutover) << c.name;
    EXPECT_EQ(store().database().queryValue("SELECT serie_nfce FROM erp_fiscal_allocation"), 3) << c.name;
  }
}

// The activation row of a pair is written once; relinking the same pair leaves it untouched.
TEST_F(ErpLinkTest, RelinkingKeepsTheFirstCutoverOfAPairAndAcceptsAnyCnpjKey) {
  link();
  const auto first = store().database().query("SELECT * FROM erp_prod_activation");
  // A sale-less till cuts over at 0.
  EXPECT_EQ(first.at(0)["cutover_rowid"], 0);
  Json scenario = linkScenario();
  // A null `cnpj` falls back to `cpf_cnpj`, and the punctuated form matches because digits are
  // compared. A pilot_manual gateway also passes connect.
  scenario["company"] = {{"cnpj", nullptr}, {"cpf_cnpj", "11.222.333/0001-81"}};
  scenario["profile"] = "pilot_manual";
  startFake(scenario);
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  EXPECT_EQ(store().database().query("SELECT * FROM erp_prod_activation"), first);
  // A new terminal is a new pair: a second activation row, and the link row now names CX-02.
  bridge()->connect("gerente@loja", "segredo", "EMPRESA_01", "CX-02");
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_activation"), 2);
  EXPECT_EQ(linkRow().value()["terminal"], "CX-02");
}

TEST_F(ErpLinkTest, RenewSessionReplacesOnlyTheToken) {
  // Unlinked, blank-identity and empty-password refusals all come before any request.
  startFake(linkScenario());
  EXPECT_EQ(failure([&] { bridge()->renewSession("gerente@loja", "segredo"); }),
            "Vincule primeiro a empresa e o terminal ao ERP.");
  EXPECT_EQ(failure([&] { bridge()->renewSession(" ", "segredo"); }), "Informe o usuário e a senha do ERP.");
  EXPECT_EQ(failure([&] { bridge()->renewSession("gerente@loja", ""); }), "Informe o usuário e a senha do ERP.");
  EXPECT_TRUE(fake->journal().empty());
  link();

  Json scenario = linkScenario();
  scenario["token"] = "tok_renewed";
  scenario["record"] = {{"perfil", "caixa"}};
  startFake(scenario);
  // renewSession has its own texts: a cashier record, and a CNPJ of 13 digits, one short.
  EXPECT_EQ(failure([&] { bridge()->renewSession("gerente@loja", "segredo"); }),
            "Usuário do ERP não autorizado para esta empresa.");
  scenario.erase("record");
  scenario["cnpj"] = "1122233300018";
  startFake(scenario);
  EXPECT_EQ(failure([&] { bridge()->renewSession("gerente@loja", "segredo"); }),
            "CNPJ do ERP diferente do cadastro local.");
  EXPECT_EQ(token(), "tok_Q9w8e7r6t5y4");

  scenario["cnpj"] = "11222333000181";
  // A null series does not stop renewal: renewSession does no device link and no series read, so
  // the earlier proof stays.
  scenario["series"] = nullptr;
  startFake(scenario);
  // The identity is trimmed before it is sent.
  bridge()->renewSession("  gerente@loja ", "segredo");
  EXPECT_EQ(token(), "tok_renewed");
  const auto j = fake->journal();
  ASSERT_EQ(j.size(), 3u);  // login, company, status: no device link
  EXPECT_EQ(Json::parse(j[0]["body"].get<std::string>())["identity"], "gerente@loja");
  EXPECT_EQ(j[2]["headers"]["Authorization"], "Bearer tok_renewed");
  // The series proof and the link stay.
  EXPECT_EQ(store().database().queryValue("SELECT serie_nfce FROM erp_fiscal_allocation"), 3);
}

TEST_F(ErpLinkTest, StatusUsesTheStoredTokenAndTheLink) {
  startFake(linkScenario());
  // Without a link, status fails locally; after the token is removed, the link alone is not
  // enough.
  EXPECT_EQ(failure([&] { bridge()->status(); }), "Vincule o terminal primeiro.");
  link();
  const Json answer = bridge()->status();
  EXPECT_EQ(answer["mode"], "receive_only");
  EXPECT_EQ(fake->journal().back()["headers"]["Authorization"], "Bearer tok_Q9w8e7r6t5y4");
  secrets.remove(ErpBridgeProduction::_tokenKey());
  EXPECT_EQ(failure([&] { bridge()->status(); }), "Autenticação do ERP ausente.");
}

TEST_F(ErpLinkTest, DisconnectNeedsSettingsManageThenForgetsLinkAndToken) {
  link();
  // The permission check comes first, so a refused cashier leaves the link and the token in place.
  EXPECT_EQ(failure([&] { bridge()->disconnect(cashier); }), "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_TRUE(linkRow());
  EXPECT_EQ(token(), "tok_Q9w8e7r6t5y4");
  bridge()->disconnect(admin);
  // The link row, the token and the tenant key are all gone.
  EXPECT_FALSE(linkRow());
  EXPECT_FALSE(token());
  EXPECT_FALSE(secrets.read(ErpBridgeProduction::_tenantKey()));
  // The outbox cut-over and the series proof stay.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_activation"), 1);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_fiscal_allocation"), 1);
  // After disconnect, status is refused locally; the journal size proves nothing was sent.
  const size_t sent = fake->journal().size();
  EXPECT_EQ(failure([&] { bridge()->status(); }), "Vincule o terminal primeiro.");
  EXPECT_EQ(fake->journal().size(), sent);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// pdvctl erp against the fake, as the acceptance runs it.
class ErpPdvctlTest : public ErpStoreTest {
 protected:
  // Prefixes the company and the "erp" subcommand, and adds the shared CA and the flags folder.
  // APPDATA points pdvctl at the test's own data folder, which filesHolding later scans.
  testkit::ProcessResult ctl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.insert(args.begin() + 1, "erp");
    args.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    args.push_back("flags-folder=" + flagsDir.path().string());
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    options.timeout = std::chrono::seconds(120);
    return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  }
  // The output is parsed with exceptions off, so output that is not JSON fails the field checks
  // rather than throwing here.
  Json run(std::vector<std::string> args, int status = 0, const std::string& input = "") {
    reopen();
    auto r = ctl(std::move(args), input);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  // Every file under the application data folder that holds `needle` in the clear.
  std::vector<std::string> filesHolding(const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(appData.path()))
      if (e.is_regular_file() && testkit::readFile(e.path()).find(needle) != std::string::npos)
        out.push_back(e.path().string());
    return out;
  }
};

TEST_F(ErpPdvctlTest, LinkStatusUnlinkAndGuardThroughPdvctl) {
  auto& erp = startFake(linkScenario());
  run({"action=address", "host=" + erp.address()});
  // The password comes on standard input. The 7-character tenant is refused before anything is
  // sent.
  Json refused = run({"action=link", "tenant=ABC1234", "terminal=CX-01", "login=gerente@loja"}, 1, "segredo\n");
  EXPECT_EQ(refused["error"], "Dados de vínculo ERP inválidos.");
  EXPECT_TRUE(erp.journal().empty());

  const Json linked = run({"action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, 0, "segredo\n");
  EXPECT_EQ(linked["ok"], true);
  EXPECT_EQ(store().database().query("SELECT tenant, terminal, mode FROM erp_link"),
            (std::vector<Json>{{{"tenant", "EMPRESA_01"}, {"terminal", "CX-01"}, {"mode", "preview"}}}));
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_prod_activation"), 1);
  const auto j = erp.journal();
  ASSERT_EQ(j.size(), 4u);
  EXPECT_FALSE(j[0]["headers"].contains("Authorization"));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(j[i]["headers"]["Authorization"], "Bearer tok_Q9w8e7r6t5y4");

  // receive_only scenario, so uploading events is allowed.
  const Json status = run({"action=status"});
  EXPECT_EQ(status["can_upload_events"], true);
  // The guard fails while linked and passes once the link is gone.
  EXPECT_EQ(run({"action=guard"}, 1)["error"], "Configuracao fiscal local ausente.");

  EXPECT_EQ(run({"action=unlink", "actor=" + cashier}, 1)["error"],
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_link"), 1);
  // status still succeeds, which shows the refused unlink kept the token.
  EXPECT_EQ(run({"action=status"})["ok"], true);  // the token is still there
  run({"action=unlink", "actor=" + admin});
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM erp_link"), 0);
  EXPECT_EQ(run({"action=guard"})["ok"], true);
  EXPECT_EQ(run({"action=status"}, 1)["error"], "Vincule o terminal primeiro.");

  // The token never reached a file in the clear: database, preferences, failure log.
  reopen();
  // Every file under the data folder is read whole; none may hold the session token in the clear.
  EXPECT_EQ(filesHolding("tok_Q9w8e7r6t5y4"), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
