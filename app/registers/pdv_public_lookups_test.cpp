#include "app/registers/pdv_public_lookups.h"

#include <gtest/gtest.h>

#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "testkit/fake_public_registry.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

TEST(IbgeMunicipalityName, NormalisesCaseAccentsAndSeparators) {
  EXPECT_EQ(PdvIbgeMunicipalityService::_name("  São   João d'Aliança "), "SAO JOAO D ALIANCA");
  EXPECT_EQ(PdvIbgeMunicipalityService::_name("Embu-Guaçu"), "EMBU GUACU");
  EXPECT_EQ(PdvIbgeMunicipalityService::_name("ÁÀÂÃÄ éèêë íìîï óòôõö úùûü ç"), "AAAAA EEEE IIII OOOOO UUUU C");
  EXPECT_EQ(PdvIbgeMunicipalityService::_name(" - "), "");
}

class IbgeFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"},{"id":3515004,"nome":"Embu das Artes"},
                                  {"id":"3509502","nome":"Campinas"},"lixo",{"nome":"Sem Id"},
                                  {"id":3500001,"nome":"Duplicada"},{"id":3500002,"nome":"DUPLICADA"},
                                  {"id":35000,"nome":"Curto"}])");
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
  EXPECT_EQ(find(" sp ", "sao paulo"), "3550308");
  EXPECT_EQ(find("SP", "EMBU  DAS-ARTES"), "3515004");
  EXPECT_EQ(find("SP", "Campinas"), "3509502");
  const auto journal = registry.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].target, "/api/v1/localidades/estados/SP/municipios");
}

TEST_F(IbgeFindTest, EveryProblemGivesNothing) {
  const size_t before = registry.journal().size();
  EXPECT_EQ(find("XX", "São Paulo"), std::nullopt);  // no request
  EXPECT_EQ(find("SP", " -- "), std::nullopt);       // no request
  EXPECT_EQ(registry.journal().size(), before);
  EXPECT_EQ(find("SP", "Duplicada"), std::nullopt);
  EXPECT_EQ(find("SP", "Curto"), std::nullopt);
  EXPECT_EQ(find("SP", "Sem Id"), std::nullopt);
  EXPECT_EQ(find("SP", "Atlantida"), std::nullopt);
  EXPECT_EQ(find("RJ", "Rio de Janeiro"), std::nullopt);
  EXPECT_EQ(find("MG", "Belo Horizonte"), std::nullopt);
  EXPECT_EQ(find("BA", "Salvador"), std::nullopt);  // not UTF-8
  EXPECT_EQ(find("PR", "Curitiba"), std::nullopt);  // 404
  EXPECT_EQ(PdvIbgeMunicipalityService::find(http, "https://127.0.0.1:1", "SP", "São Paulo"), std::nullopt);
}

TEST(PublicLookupAddresses, SettingsWithPublicDefaults) {
  testkit::TempDir dir;
  platform::Preferences preferences(dir / "prefs.json");
  EXPECT_EQ(PdvPublicLookupAddresses::ibge(preferences), "https://servicodados.ibge.gov.br");
  preferences.setString(PdvPublicLookupAddresses::kIbgeKey, " https://127.0.0.1:8443/ ");
  EXPECT_EQ(PdvPublicLookupAddresses::ibge(preferences), "https://127.0.0.1:8443");
  preferences.setString(PdvPublicLookupAddresses::kCnpjKey, "https://cnpj.test");
  EXPECT_EQ(PdvPublicLookupAddresses::cnpj(preferences), "https://cnpj.test");
  EXPECT_EQ(PdvPublicLookupAddresses::nfcePortal(preferences), "https://nfce.encat.org");
}

}  // namespace
}  // namespace velmora
