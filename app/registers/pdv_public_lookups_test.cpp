/*
 * Tests run each lookup against a local fake registry over TLS trusted through a test CA. They
 * check the answers as well as the fake's journal of received requests, and that journal is what
 * proves when a lookup made no request.
 */
#include "app/registers/pdv_public_lookups.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "testkit/fake_public_registry.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(IbgeMunicipalityName, NormalisesCaseAccentsAndSeparators) {
  // Shows trimming, accent removal, and that the apostrophe and the blank runs each become one
  // blank.
  EXPECT_EQ(PdvIbgeMunicipalityService::_name("  São   João d'Aliança "), "SAO JOAO D ALIANCA");
  EXPECT_EQ(PdvIbgeMunicipalityService::_name("Embu-Guaçu"), "EMBU GUACU");
  EXPECT_EQ(PdvIbgeMunicipalityService::_name("ÁÀÂÃÄ éèêë íìîï óòôõö úùûü ç"), "AAAAA EEEE IIII OOOOO UUUU C");
  // A name made only of separators normalises to "", which find treats as no name at all.
  EXPECT_EQ(PdvIbgeMunicipalityService::_name(" - "), "");
}

class IbgeFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    // Besides the valid entries, the SP list contains a bare string, an entry without an id, a
    // case-only duplicate and a five-digit id.
    registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"},{"id":3515004,"nome":"Embu das Artes"},
                                  {"id":"3509502","nome":"Campinas"},"lixo",{"nome":"Sem Id"},
                                  {"id":3500001,"nome":"Duplicada"},{"id":3500002,"nome":"DUPLICADA"},
                                  {"id":35000,"nome":"Curto"}])");
    // RJ answers an object instead of a list, MG answers 500, and BA's name ends in an invalid
    // UTF-8 byte.
    registry.municipios("RJ", R"({"erro":"não é lista"})");
    registry.municipios("MG", "[]", 500);
    registry.municipios("BA", "[{\"id\":2927408,\"nome\":\"Salvador\xff\"}]");
    registry.start();
  }
  std::optional<std::string> find(const std::string& uf, const std::string& name) {
    return PdvIbgeMunicipalityService::find(http, registry.url(), uf, name);
  }
  platform::HttpClientFactory http;
  testkit::FakePublicRegistry registry;
};

TEST_F(IbgeFindTest, OneMatchingEntryGivesItsCode) {
  // Covers state trimming and lower case, and an accent-free spelling of an accented name.
  EXPECT_EQ(find(" sp ", "sao paulo"), "3550308");
  EXPECT_EQ(find("SP", "EMBU  DAS-ARTES"), "3515004");
  // Campinas has a string id, which is accepted as it is.
  EXPECT_EQ(find("SP", "Campinas"), "3509502");
  const auto journal = registry.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].target, "/api/v1/localidades/estados/SP/municipios");
}

TEST_F(IbgeFindTest, EveryProblemGivesNothing) {
  // Because the journal size is unchanged after these two calls, they must have been rejected
  // before any request.
  const size_t before = registry.journal().size();
  EXPECT_EQ(find("XX", "São Paulo"), std::nullopt);  // no request
  EXPECT_EQ(find("SP", " -- "), std::nullopt);       // no request
  EXPECT_EQ(registry.journal().size(), before);
  EXPECT_EQ(find("SP", "Duplicada"), std::nullopt);
  EXPECT_EQ(find("SP", "Curto"), std::nullopt);
  // With no id, the code is "", which fails the seven-digit check.
  EXPECT_EQ(find("SP", "Sem Id"), std::nullopt);
  EXPECT_EQ(find("SP", "Atlantida"), std::nullopt);
  EXPECT_EQ(find("RJ", "Rio de Janeiro"), std::nullopt);
  EXPECT_EQ(find("MG", "Belo Horizonte"), std::nullopt);
  EXPECT_EQ(find("BA", "Salvador"), std::nullopt);  // not UTF-8
  EXPECT_EQ(find("PR", "Curitiba"), std::nullopt);  // 404
  // Nothing listens on loopback port 1, so the transport failure thrown there must be caught
  // inside find.
  EXPECT_EQ(PdvIbgeMunicipalityService::find(http, "https://127.0.0.1:1", "SP", "São Paulo"), std::nullopt);
}

class CepLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { http.trustOnlyForTesting(testkit::sharedTestCerts().caCert); }
  std::optional<Json> find(const std::string& cep) { return PdvCepLookup::find(http, registry.url(), cep); }
  platform::HttpClientFactory http;
  testkit::FakePublicRegistry registry;
};

TEST_F(CepLookupTest, TheAnswersNonEmptyFieldsInOrder) {
  // The answer has padding to trim, an empty bairro, a field that is not in the output list, a
  // numeric ibge, and an erro of false that must not count as "not found".
  registry.cep("01310100", R"({"cep":"01310-100","logradouro":" Avenida Paulista ","complemento":"até 610",
      "bairro":"","localidade":"São Paulo","uf":"SP","ibge":3550308,"erro":false})");
  registry.start();
  const auto found = find("01310100");
  ASSERT_TRUE(found);
  // This shows the fixed output order and the renamed cidade, with bairro left out because it is
  // empty.
  EXPECT_EQ(found->dump(), R"({"logradouro":"Avenida Paulista","cidade":"São Paulo","uf":"SP","ibge":"3550308"})");
  const auto journal = registry.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].method, "GET");
  EXPECT_EQ(journal[0].target, "/ws/01310100/json/");
}

// These cases cover both forms of erro, a different CEP, a missing CEP, a 500, an array, invalid
// UTF-8, 100 nested arrays and an empty body, and each must give nothing.
TEST_F(CepLookupTest, EveryKindOfFailureGivesNothing) {
  const struct {
    const char* cep;
    std::string body;
    int status;
  } cases[] = {
      {"10000001", R"({"erro":true,"cep":"10000-001","logradouro":"Rua"})", 200},
      {"10000002", R"({"erro":"true","cep":"10000-002","logradouro":"Rua"})", 200},
      {"10000003", R"({"cep":"10000-300","logradouro":"Rua"})", 200},  // another CEP
      {"10000004", R"({"logradouro":"Rua"})", 200},                    // no cep
      {"10000005", R"({"cep":"10000005","logradouro":"Rua"})", 500},
      {"10000006", R"([{"cep":"10000006"}])", 200},
      {"10000007", "{\"cep\":\"10000007\",\"logradouro\":\"Rua \xc3\"}", 200},  // not UTF-8
      {"10000008", std::string(100, '[') + std::string(100, ']'), 200},
      {"10000009", "", 200},
  };
  for (const auto& c : cases) registry.cep(c.cep, c.body, c.status);
  registry.start();
  for (const auto& c : cases) EXPECT_EQ(find(c.cep), std::nullopt) << c.cep;
  EXPECT_EQ(find("20000000"), std::nullopt);  // 404
  // Each listed case, plus the unregistered 404, made exactly one request.
  EXPECT_EQ(registry.journal().size(), std::size(cases) + 1);
  // None of these inputs has exactly eight digits, so no request is made and the journal stays the
  // same.
  for (const char* notEight : {"0131010", "013101000", "01310-100", ""})
    EXPECT_EQ(find(notEight), std::nullopt) << notEight;
  EXPECT_EQ(registry.journal().size(), std::size(cases) + 1);
  EXPECT_EQ(PdvCepLookup::find(http, "https://127.0.0.1:1", "01310100"), std::nullopt);
}

TEST_F(CepLookupTest, AnAnswerLaterThanTenSecondsGivesNothingAtTen) {
  // The fake waits 30 s, but kTimeout should end the lookup at about 10 s; the 12 s upper bound
  // shows it did not wait for the answer.
  registry.cep("01310100", {.body = R"({"cep":"01310100","logradouro":"Tarde"})", .delay = 30s});
  registry.start();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(find("01310100"), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 12s);
}

// Defaults apply until a key is set, and stored values come back trimmed and without any trailing
// slashes.
TEST(PublicLookupAddresses, SettingsWithPublicDefaults) {
  testkit::TempDir dir;
  platform::Preferences preferences(dir / "prefs.json");
  EXPECT_EQ(PdvPublicLookupAddresses::ibge(preferences), "https://servicodados.ibge.gov.br");
  preferences.setString(PdvPublicLookupAddresses::kIbgeKey, " https://127.0.0.1:8443/ ");
  EXPECT_EQ(PdvPublicLookupAddresses::ibge(preferences), "https://127.0.0.1:8443");
  preferences.setString(PdvPublicLookupAddresses::kCnpjKey, "https://cnpj.test");
  EXPECT_EQ(PdvPublicLookupAddresses::cnpj(preferences), "https://cnpj.test");
  EXPECT_EQ(PdvPublicLookupAddresses::nfcePortal(preferences), "https://nfce.encat.org");
  EXPECT_EQ(PdvPublicLookupAddresses::cep(preferences), "https://viacep.com.br");
  preferences.setString(PdvPublicLookupAddresses::kCepKey, "https://cep.test//");
  EXPECT_EQ(PdvPublicLookupAddresses::cep(preferences), "https://cep.test");
}

}  // namespace
}  // namespace velmora
