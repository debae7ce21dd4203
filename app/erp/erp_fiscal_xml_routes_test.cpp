/*
 * Tests that the shared XML routes refuse an unlinked till and malformed keys without sending
 * anything. They also check that well-formed calls reach the fake ERP with the expected query, and
 * that answers with a single altered scope field are rejected. The fake serves the documents and
 * scope overrides given in the scenario's shared_xmls part.
 */
#include "app/erp/erp_fiscal_xml_routes.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// A 44-digit access key ending in `n`.
std::string routeKey(int n, int digits = 44) {
  // Pads with '3' on the left. routeKey(2, 43) gives 42 threes then "2", one digit short. n must
  // not have more digits than `digits`.
  std::string k = std::to_string(n);
  return std::string(digits - k.size(), '3') + k;
}
// An XML text of exactly `chars` characters.
std::string routeXml(size_t chars) {
  const std::string head = "<nfeProc>", tail = "</nfeProc>";
  // Head and tail take 19 characters, so routeXml(400) has 381 'x' fillers. chars must be at least
  // 19.
  return head + std::string(chars - head.size() - tail.size(), 'x') + tail;
}

class ErpFiscalXmlRoutesTest : public erp_testing::ErpStoreTest {
 protected:
  // Each test starts from the link scenario and adds the shared-XML part the fake serves.
  static Json scenario(const Json& shared = Json::object()) {
    Json s = erp_testing::linkScenario();
    s["shared_xmls"] = shared;
    return s;
  }
};

TEST_F(ErpFiscalXmlRoutesTest, TheRoutesCheckTheLinkAndTheKeysBeforeAnyRequestAndTheScopeOfEveryAnswer) {
  startFake(scenario());
  // Before link() there is no link row, so both routes fail on the link check.
  EXPECT_EQ(failure([&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocument(routeKey(1)); }),
            "Vinculo ERP necessario.");
  EXPECT_EQ(failure([&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalXmls("2025-12-31", 1, "2025-12-01"); }),
            "Vinculo ERP necessario.");
  link(scenario({{"documents", Json::array({{{"access_key", routeKey(1)}, {"xml", routeXml(400)}}})}}));
  // Journal length before the invalid calls. It must stay unchanged, showing the checks ran before
  // any request.
  const size_t sent = fake->journal().size();
  std::vector<std::string> thirtyOne(31, routeKey(1));
  // An empty batch, 31 keys, and a batch holding one 43-digit key.
  for (const auto& keys :
       {std::vector<std::string>{}, thirtyOne, std::vector<std::string>{routeKey(1), routeKey(2, 43)}})
    EXPECT_EQ(failure([&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocuments(keys); }),
              "Lote de chaves fiscais invalido.");
  EXPECT_EQ(failure([&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocument(routeKey(1, 43)); }),
            "Chave de acesso fiscal invalida.");
  EXPECT_EQ(fake->journal().size(), sent);

  // Thirty copies of one key is within the limit, and the fake answers one document per key.
  EXPECT_EQ(ErpFiscalXmlRoutes(*bridge())
                .sharedFiscalDocuments(std::vector<std::string>(30, routeKey(1)))["documents"]
                .size(),
            30u);
  // The fake's sha256 field is the hex SHA-256 of the XML it serves.
  EXPECT_EQ(ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocument(routeKey(1))["sha256"],
            ErpFiscalXmlShared::sha256Hex(routeXml(400)));
  const Json listed = ErpFiscalXmlRoutes(*bridge()).sharedFiscalXmls("2025-12-31", 2, "2025-12-01");
  // The query carries the linked tenant and terminal, the page as text and both dates.
  EXPECT_EQ(fake->journal().back()["query"], (Json{{"empresa", "EMPRESA_01"},
                                                   {"fim", "2025-12-31"},
                                                   {"inicio", "2025-12-01"},
                                                   {"page", "2"},
                                                   {"terminal", "CX-01"}}));

  struct Case {
    Json scope;
    std::function<void()> call;
    const char* error;
  };
  // Each case overrides one answer field: numeric company, fiscal_write true, null xml, another
  // access key, null read_only, a different terminal. Each is refused with the message of the
  // route it calls.
  const std::vector<Case> cases = {
      {{{"company", 1}},
       [&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalXmls("2025-12-31", 1, "2025-12-01"); },
       "Listagem XML de empresa nao autorizada."},
      {{{"fiscal_write", true}},
       [&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocuments({routeKey(1)}); },
       "Lote XML retornado fora do escopo da empresa."},
      {{{"xml", nullptr}},
       [&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocument(routeKey(1)); },
       "XML fiscal retornado fora do escopo da empresa."},
      {{{"access_key", routeKey(2)}},
       [&] { ErpFiscalXmlRoutes(*bridge()).sharedFiscalDocument(routeKey(1)); },
       "XML fiscal retornado fora do escopo da empresa."},
      {{{"read_only", nullptr}},
       [&] { ErpFiscalXmlRoutes(*bridge()).sendSharedFiscalXmls(Json::array()); },
       "Confirmacao fiscal nao corresponde ao terminal."},
      {{{"terminal", "CX-02"}},
       [&] { ErpFiscalXmlRoutes(*bridge()).sendSharedFiscalXmls(Json::array()); },
       "Confirmacao fiscal nao corresponde ao terminal."},
  };
  for (const Case& c : cases) {
    startFake(scenario(
        {{"documents", Json::array({{{"access_key", routeKey(1)}, {"xml", routeXml(400)}}})}, {"scope", c.scope}}));
    EXPECT_EQ(failure(c.call), c.error) << c.scope.dump();
  }
}

}  // namespace
}  // namespace velmora
