/*
 * Tests FiscalIssuerLookups against a fake public registry, an in-memory store and a fake ERP.
 * CnpjLookupTest serves crafted registry answers and checks the mapping, the UF filter on
 * registrations, the CRT filter and the refusals. ImportedXmlTest inserts imported_receipts rows
 * and checks that only the company's own emit counts, that prefixed elements read the same, that
 * unparsable rows are skipped and that disagreement is refused. Further tests check that no
 * external entity is read and that the ERP prefill replaces a 6-digit IBGE code by a name lookup.
 */
#include "app/fiscal_settings/fiscal_issuer_lookups.h"

#include <gtest/gtest.h>

#include "app/common/uuid.h"
#include "app/erp/erp_testing.h"
#include "app/platform/http_client.h"
#include "app/registers/pdv_public_lookups.h"
#include "app/platform/app_services.h"
#include "app/store/store_testing.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"
#include "testkit/fake_public_registry.h"

namespace velmora {
namespace {

using testkit::failure;

// A 14-digit CNPJ used both as the looked-up company and as the issuer in the stored rows.
constexpr const char* kCnpj = "11222333000181";

class CnpjLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client trusts the shared test CA, which is what lets it reach the fake registry.
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    // One SP municipality. The expectations below show the name "SAO PAULO" resolving to this
    // entry's id.
    registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"}])");
  }
  FiscalIssuerLookups::CnpjAnswer lookUp(const std::string& uf = "SP") {
    // One registry URL serves both the CNPJ path and the IBGE path.
    return FiscalIssuerLookups::lookUpCnpj(http, registry.url(), registry.url(), kCnpj, uf);
  }
  platform::HttpClientFactory http;
  testkit::FakePublicRegistry registry;
};

TEST_F(CnpjLookupTest, FillsAddressIeAndCrtOfTheCompanysState) {
  // The answer has a lowercase uf, a 6-digit IBGE code, a numeric numero and a dashed CEP. It also
  // has three registrations, of which only one is a non-empty SP entry, and a CRT given only under
  // regime_tributario.
  registry.cnpj(kCnpj, R"({"uf":"sp","codigo_municipio_ibge":"355030","municipio":"SAO PAULO",
      "logradouro":"Avenida Paulista","numero":1000,"bairro":"Bela Vista","cep":"01310-100",
      "inscricoes_estaduais":[{"estado":"SP","inscricao_estadual":"110042490114"},
                              {"uf":"RJ","inscricao_estadual":"77"},{"estado":"SP","inscricao_estadual":""}],
      "regime_tributario":"1","razao_social":"EMPRESA TESTE LTDA"})");
  registry.start();
  auto answer = lookUp();
  // The numeric numero 1000 arrives as the text "1000", and the CEP loses its dash.
  EXPECT_EQ(answer.values, (Json{{"municipality_code", "3550308"},  // 6 digits: sought by name
                                 {"municipality", "SAO PAULO"},
                                 {"address_street", "Avenida Paulista"},
                                 {"address_number", "1000"},
                                 {"address_district", "Bela Vista"},
                                 {"address_zip", "01310100"}}));
  // The RJ entry and the empty SP entry are discarded, leaving one IE.
  EXPECT_EQ(answer.ie, "110042490114");
  EXPECT_EQ(answer.crt, "1");
  EXPECT_EQ(answer.name, "EMPRESA TESTE LTDA");
  // The request path carries the bare 14 digits.
  EXPECT_EQ(registry.journal()[0].target, std::string("/api/cnpj/v1/") + kCnpj);
}

TEST_F(CnpjLookupTest, RefusalsBeforeAnythingIsFilled) {
  // An RJ answer with two SP registrations and a CRT of "3".
  registry.cnpj(kCnpj, R"({"uf":"RJ","inscricoes_estaduais":[{"estado":"SP","inscricao_estadual":"1"},
      {"estado":"SP","inscricao_estadual":"2"}],"crt":"3"})");
  registry.start();
  // The screen UF SP against an RJ answer is refused before any field is produced.
  EXPECT_EQ(failure([&] { lookUp(); }),
            "UF consultada (RJ) não corresponde à UF do cadastro (SP). Revise no ERP antes de salvar.");
  // With RJ on both sides there is no throw. No RJ registration exists and "3" is not 1 or 4, so
  // both stay empty.
  auto twoRegistrations = lookUp("RJ");
  EXPECT_EQ(twoRegistrations.ie, "");
  EXPECT_EQ(twoRegistrations.crt, "");
  // Three digits fail the length check before any request.
  EXPECT_EQ(failure([&] { FiscalIssuerLookups::lookUpCnpj(http, registry.url(), registry.url(), "123", "SP"); }),
            "CNPJ inválido.");
  // The registry was given no answer for this CNPJ, and the expected message is the one used for a
  // non-200 status.
  EXPECT_EQ(
      failure([&] { FiscalIssuerLookups::lookUpCnpj(http, registry.url(), registry.url(), "99888777000166", "SP"); }),
      "Consulta de CNPJ indisponível. Preencha manualmente.");
}

class ImportedXmlTest : public store_testing::StaffedStoreTest {
 protected:
  // Inserts one row with fixed filler columns and fresh ids. Only issuer_document, which the
  // lookup filters on, and xml vary.
  void receipt(const std::string& issuer, const std::string& xml) {
    store().database().run(
        "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, issued_at, "
        "total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, '55', 1, '1', ?, 'X', "
        "'2026-01-01', 0, 'ok', '', ?, ?, '2026-01-01')",
        {newUuidV4(), newUuidV4(), issuer, xml, admin});
  }
  // Builds a document with an emit and a dest. The dest always carries the company's CNPJ with IE
  // 999, so only the emit-only rule keeps 999 out. The IE is padded with spaces to exercise
  // trimming, and a prefix also declares xmlns:prefix.
  static std::string nfe(const std::string& cnpj, const std::string& ie, const std::string& crt,
                         const std::string& prefix = "") {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    return "<" + p + "NFe xmlns" + (prefix.empty() ? "" : ":" + prefix) + "=\"http://www.portalfiscal.inf.br/nfe\"><" +
           p + "infNFe><" + p + "emit><" + p + "CNPJ>" + cnpj + "</" + p + "CNPJ><" + p + "xNome>X</" + p + "xNome><" +
           p + "IE> " + ie + " </" + p + "IE><" + p + "CRT>" + crt + "</" + p + "CRT></" + p + "emit><" + p + "dest><" +
           p + "CNPJ>" + kCnpj + "</" + p + "CNPJ><" + p + "IE>999</" + p + "IE></" + p + "dest></" + p + "infNFe></" +
           p + "NFe>";
  }
  FiscalIssuerLookups::XmlFindings read() { return FiscalIssuerLookups::readFiscalFromImportedXml(store(), kCnpj); }
};

TEST_F(ImportedXmlTest, ReadsTheCompanysOwnEmitOnly) {
  // An empty table gives empty findings and no refusal.
  EXPECT_TRUE(read().registrations.empty());
  receipt(kCnpj, nfe(kCnpj, "110042490114", "1"));
  receipt(kCnpj, nfe(kCnpj, "110042490114", "1", "nfe"));  // prefixed elements read the same
  receipt(kCnpj, nfe("99888777000166", "555", "4"));       // another issuer inside a row filed under ours
  // The XML names the company, but the row is filed under another issuer_document, so the query
  // never returns it.
  receipt("99888777000166", nfe(kCnpj, "666", "4"));       // a row of another issuer
  // The document is truncated, so the emit never closes and the parser errors; IE 7 is not
  // counted.
  receipt(kCnpj, "<NFe><emit><CNPJ>" + std::string(kCnpj) + "</CNPJ><IE>7</IE>");  // does not parse
  auto found = read();
  EXPECT_EQ(found.registrations, (std::set<std::string>{"110042490114"}));
  EXPECT_EQ(found.regimes, (std::set<std::string>{"1"}));

  // An IE differing in its last digit makes two registrations, which is refused.
  receipt(kCnpj, nfe(kCnpj, "110042490115", "1"));
  EXPECT_EQ(failure([&] { read(); }), "Há divergência de IE/CRT entre os XMLs da empresa. Confira no ERP e na SEFAZ.");
}

TEST_F(ImportedXmlTest, NoDtdOrExternalEntityIsRead) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "segredo.txt", "123456789");
  // Declares a DTD whose entity points at a local file. The IE would hold the file's text if the
  // entity were resolved.
  const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY x SYSTEM \"file://" +
                          (dir / "segredo.txt").string() + "\">]><NFe><emit><CNPJ>" + kCnpj +
                          "</CNPJ><IE>&x;</IE><CRT>4</CRT></emit></NFe>";
  FiscalIssuerLookups::XmlFindings found;
  FiscalIssuerLookups::readDocument(xml, kCnpj, found);
  // Only the absence of the file's text is asserted.
  EXPECT_EQ(found.registrations.count("123456789"), 0u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The ERP prefill: the ERP's record mapped, a 6-digit IBGE code replaced by the IBGE
// service's code for the municipality's name; nothing for a till without a link.
TEST(ErpPrefill, TakesTheIbgeCodeByNameWhenTheErpHasNone) {
  // A flags file enabling erp, and services built from parts with an in-memory store. The first
  // prefill runs before any link and returns nothing.
  testkit::TempDir dir, flags;
  testkit::writeFile(flags / PdvIntegrationModes::kFileName,
                     Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
  AppServices::Parts parts;
  parts.integrationFolder = flags.path();
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.preferences = std::make_unique<platform::Preferences>(dir / "preferences.ini");
  AppServices services(std::move(parts));
  OperatorStore(services.store()).firstSetup("Ana", kCnpj, "Loja", "ana", "secret1", "SP");
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  EXPECT_EQ(FiscalIssuerLookups::erpPrefill(services, "SP"), std::nullopt);

  testkit::FakePublicRegistry registry;
  registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"}])");
  registry.start();
  // Points the IBGE address preference at the fake registry.
  services.preferences().setString(PdvPublicLookupAddresses::kIbgeKey, registry.url());
  Json scenario = erp_testing::linkScenario();
  // The ERP company has a 6-digit code, so the prefill has to fetch the 7-digit one by name.
  scenario["company"] = Json{{"codigo_municipio_ibge", "355030"}, {"municipio", "SAO PAULO"}, {"ie", "110042490114"}};
  erp_testing::FakeErp erp(scenario);
  services.preferences().setString(platform::kErpServiceHostKey, erp.address());
  // After connect, the prefill returns values.
  ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  const auto values = FiscalIssuerLookups::erpPrefill(services, "SP");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ((*values)["municipality_code"], "3550308");
  EXPECT_EQ((*values)["municipality"], "SAO PAULO");
  EXPECT_EQ((*values)["ie"], "110042490114");
}

}  // namespace
}  // namespace velmora
