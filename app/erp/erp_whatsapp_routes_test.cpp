/*
 * Exercises the document send, connection status and connect routes of ErpWhatsappRoutes against
 * the fake ERP server that ErpStoreTest starts, and checks the outcome through the fake's request
 * journal. Each test links a scenario, calls a route on a fresh ErpWhatsappRoutes over bridge(),
 * and then reads what reached the fake: the parsed POST body and headers, the paths hit and their
 * order. Refusals are compared as message texts through failure(). A journal size taken before a
 * call shows that a refused call sent nothing.
 */
#include "app/erp/erp_whatsapp_routes.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "contract/base64.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::linkScenario;
using testkit::failure;

class WhatsappRoutesTest : public erp_testing::ErpStoreTest {
 protected:
  // Journal entries whose path begins with `path`, in the order the fake received them; a prefix
  // match, so a path with a suffix still counts.
  std::vector<Json> requests(const std::string& path) {
    std::vector<Json> out;
    for (const Json& r : fake->journal())
      if (r["path"].get<std::string>().starts_with(path)) out.push_back(r);
    return out;
  }
  static constexpr const char* kSend = "/api/gestao/whatsapp/enviar-documento";
};

TEST_F(WhatsappRoutesTest, SendsTheDocumentMessageAfterTheStatus) {
  Json scenario = linkScenario();
  link(scenario);
  // Base64 of a short PDF-like text, so the body's media field can be compared exactly.
  const std::string media = contract::base64Encode("%PDF-1.4 doc");
  const Json answer = ErpWhatsappRoutes(*bridge()).sendWhatsappDocument("Olá!", media, "5511987654321", "recibo_1.pdf",
                                                                        "application/pdf");
  EXPECT_EQ(answer["external_id"], "wamid.fake.0001");
  const auto posts = requests(kSend);
  ASSERT_EQ(posts.size(), 1u);
  // Besides the caller's fields, the body carries the linked tenant as empresa and a fixed origem;
  // parsing both sides as JSON makes key order irrelevant.
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()), (Json{{"empresa", "EMPRESA_01"},
                                                                    {"numero", "5511987654321"},
                                                                    {"fileName", "recibo_1.pdf"},
                                                                    {"mimetype", "application/pdf"},
                                                                    {"media", media},
                                                                    {"caption", "Olá!"},
                                                                    {"origem", "sorvane_documento_manual"}}));
  EXPECT_EQ(posts[0]["headers"]["Authorization"], "Bearer tok_Q9w8e7r6t5y4");
  // The gateway status came first.
  const auto journal = fake->journal();
  // The POST is the last journal entry, so the entry before it must be the gateway status check.
  EXPECT_EQ(journal[journal.size() - 2]["path"], "/api/gestao/sorvane/v1/status");

  // Refused before the POST: a bad file name, type or size.
  auto bridgeOfChecks = bridge();
  ErpWhatsappRoutes erp(*bridgeOfChecks);
  const std::string refused = "Documento não autorizado para WhatsApp.";
  EXPECT_EQ(failure([&] { erp.sendWhatsappDocument("", media, "55", "a b.pdf", "application/pdf"); }), refused);
  EXPECT_EQ(failure([&] { erp.sendWhatsappDocument("", media, "55", "a.pdf", "image/png"); }), refused);
  EXPECT_EQ(
      failure([&] { erp.sendWhatsappDocument("", std::string(12'582'913, 'A'), "55", "a.pdf", "application/pdf"); }),
      refused);
  // Still the single POST from above, so none of the refused calls reached the send path.
  EXPECT_EQ(requests(kSend).size(), 1u);
}

TEST_F(WhatsappRoutesTest, AnswersThatAreNotAnAcceptance) {
  // ok as a text.
  Json scenario = linkScenario();
  // An ok given as the text "true" rather than a boolean is not taken as acceptance.
  scenario["whatsapp"] = {{"send", {{"ok", "true"}}}};
  link(scenario);
  EXPECT_EQ(failure([&] {
              ErpWhatsappRoutes(*bridge()).sendWhatsappDocument("", "JVBERi0=", "5511987654321", "a.pdf",
                                                                "application/pdf");
            }),
            "O provedor WhatsApp não confirmou o aceite.");

  // A gateway status that is refused: no POST.
  scenario = linkScenario();
  // A broken profile makes the gateway status fail; any non-empty message passes, but the send
  // path must stay untouched.
  scenario["profile"] = "broken";
  startFake(scenario);
  EXPECT_NE(failure([&] {
              ErpWhatsappRoutes(*bridge()).sendWhatsappDocument("", "JVBERi0=", "5511987654321", "a.pdf",
                                                                "application/pdf");
            }),
            "");
  EXPECT_TRUE(requests(kSend).empty());

  // No link: nothing sent at all.
  store().database().run("DELETE FROM erp_link");
  // Journal size before the unlinked calls; the same size afterwards shows that none of the three
  // made a request.
  const size_t before = fake->journal().size();
  EXPECT_EQ(failure([&] {
              ErpWhatsappRoutes(*bridge()).sendWhatsappDocument("", "JVBERi0=", "5511987654321", "a.pdf",
                                                                "application/pdf");
            }),
            "Vincule o PDV ao ERP para WhatsApp.");
  // The status and connect routes each have their own unlinked message.
  EXPECT_EQ(failure([&] { ErpWhatsappRoutes(*bridge()).whatsappConnectionStatus(); }),
            "Vincule o ERP para consultar WhatsApp.");
  EXPECT_EQ(failure([&] { ErpWhatsappRoutes(*bridge()).connectWhatsappFromErp(); }),
            "Vincule o ERP para conectar WhatsApp.");
  EXPECT_EQ(fake->journal().size(), before);
}

TEST_F(WhatsappRoutesTest, StatusAndConnectionRoutes) {
  Json scenario = linkScenario();
  scenario["whatsapp"] = {{"connected", true}};
  link(scenario);
  // Counts gateway status checks, so the test can show that the status and connect routes add
  // none.
  const auto gatewayStatusCalls = [&] { return requests("/api/gestao/sorvane/v1/status").size(); };
  const size_t statusCalls = gatewayStatusCalls();
  // A tenant holding a slash and a blank travels as one path segment.
  store().database().run("UPDATE erp_link SET tenant = 'EMPRESA/01 B'");
  const Json status = ErpWhatsappRoutes(*bridge()).whatsappConnectionStatus();
  EXPECT_EQ(status["status"]["conectado"], true);
  EXPECT_EQ(status["empresa"], "EMPRESA/01 B");
  // The '/' and the blank are percent-encoded as %2F and %20 in the path, while the answer's
  // empresa keeps the raw tenant.
  EXPECT_EQ(fake->journal().back()["path"], "/api/gestao/whatsapp/status/EMPRESA%2F01%20B");

  const Json connection = ErpWhatsappRoutes(*bridge()).connectWhatsappFromErp();
  EXPECT_TRUE(connection["conexao"].is_object());
  // The connect POST body holds only the tenant.
  EXPECT_EQ(Json::parse(fake->journal().back()["body"].get<std::string>()), (Json{{"empresa", "EMPRESA/01 B"}}));
  // Neither asked for the terminal status.
  EXPECT_EQ(gatewayStatusCalls(), statusCalls);

  // Each malformed status answer gets the same unavailable message: an ok text, a status given as
  // text instead of an object, and a null configuracao.
  for (const Json& bad : {Json{{"ok", "true"}}, Json{{"status", "conectado"}}, Json{{"configuracao", nullptr}}}) {
    scenario["whatsapp"] = {{"status", bad}};
    startFake(scenario);
    EXPECT_EQ(failure([&] { ErpWhatsappRoutes(*bridge()).whatsappConnectionStatus(); }),
              "Status WhatsApp indisponível no ERP.")
        << bad.dump();
  }
  // The same holds for connect answers: an ok given as the number 1, and a conexao given as a text
  // instead of an object.
  for (const Json& bad : {Json{{"ok", 1}}, Json{{"conexao", "qr"}}}) {
    scenario["whatsapp"] = {{"connect", bad}};
    startFake(scenario);
    EXPECT_EQ(failure([&] { ErpWhatsappRoutes(*bridge()).connectWhatsappFromErp(); }),
              "O ERP não disponibilizou a conexão WhatsApp.")
        << bad.dump();
  }
}

}  // namespace
}  // namespace velmora
