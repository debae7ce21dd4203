/*
 * Tests the CNPJ lookup at three levels. validCnpj is checked on assorted texts, and fromResponse
 * on raw answers. fetch runs against a fake public registry served with a test CA, whose journal
 * records every request. The last test runs the pdvctl tool, which reads the lookup addresses from
 * the preferences file.
 */
#include "app/registers/pdv_cnpj_cadastro_lookup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/registers/pdv_public_lookups.h"
#include "testkit/app_error_testing.h"
#include "testkit/fake_public_registry.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testkit::failure;

// Only digits count: dots, slashes and spaces are dropped. 13 or 15 digits, a wrong check digit or
// all-equal digits are refused. The letter "l" in place of the last digit leaves 13 digits.
TEST(CnpjCadastroLookup, ValidCnpjTakesTheDigitsOfAnyText) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"11222333000181", true},       {"11.222.333/0001-81", true},
      {" 12.345.678/0001-95 ", true}, {"1122233300018", false},
      {"112223330001810", false},     {"11222333000182", false},
      {"00000000000000", false},  // its check digits would fit
      {"00.000.000/0000-00", false},  {"", false},
      {"11.222.333/0001-8l", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PdvCnpjCadastroLookup::validCnpj(c.text), c.valid) << c.text;
}

// The first answer shows each fallback. A blank razao_social gives the trimmed trade name, and
// numbers become text. A null complemento becomes "". " sp" becomes "SP", and the six-digit
// numeric code is cleared. The empty first phone key falls to the second. In the second answer,
// missing keys give "", and the first phone key wins.
TEST(CnpjCadastroLookup, FromResponseMapsTheElevenKeysInOrder) {
  const Json answer = Json::parse(R"({"razao_social":"  ","nome_fantasia":" Padaria Boa ","logradouro":"Rua A ",
      "numero":12,"complemento":null,"bairro":"Centro","municipio":"São Paulo","uf":" sp","cep":"01.310-100",
      "codigo_municipio_ibge":355030,"ddd_telefone_1":"","ddd_telefone1":"1133334444","email":"a@b.com",
      "cnpj":"11222333000181"})");
  EXPECT_EQ(PdvCnpjCadastroLookup::fromResponse(answer).dump(),
            R"({"name":"Padaria Boa","logradouro":"Rua A","numero":"12","complemento":"","bairro":"Centro",)"
            R"("cidade":"São Paulo","uf":"SP","cep":"01310100","ibge":"","phone":"1133334444","email":"a@b.com"})");
  EXPECT_EQ(PdvCnpjCadastroLookup::fromResponse(Json::parse(R"({"codigo_municipio_ibge":"3550308",
      "ddd_telefone_1":"11 2222-3333","ddd_telefone1":"x"})"))
                .dump(),
            R"({"name":"","logradouro":"","numero":"","complemento":"","bairro":"","cidade":"","uf":"","cep":"",)"
            R"("ibge":"3550308","phone":"11 2222-3333","email":""})");
}

// Both base addresses point at the same fake, and only the test CA is trusted. The SP municipality
// list is scripted for the IBGE fallback.
class CnpjFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http.trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"},{"id":3509502,"nome":"Campinas"}])");
  }
  Json fetch(const std::string& cnpj) { return lookup().fetch(cnpj); }
  PdvCnpjCadastroLookup lookup() const { return PdvCnpjCadastroLookup(http, registry.url(), registry.url()); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& entry : registry.journal()) out.push_back(entry.target);
    return out;
  }
  platform::HttpClientFactory http;
  testkit::FakePublicRegistry registry;
};

// The answer echoes the CNPJ formatted and still matches by digits. A seven-digit code is kept as
// is, so only one request is made.
TEST_F(CnpjFetchTest, OneRequestByTheDigitsWithItsOwnMunicipalityCode) {
  registry.cnpj("11222333000181", R"({"cnpj":"11.222.333/0001-81","razao_social":"EMPRESA TESTE LTDA",
      "nome_fantasia":"Teste","logradouro":"Avenida Paulista","numero":"1000","complemento":"Sala 1",
      "bairro":"Bela Vista","municipio":"SAO PAULO","uf":"SP","cep":"01310100","codigo_municipio_ibge":"3550308",
      "ddd_telefone_1":"1133334444","email":"contato@teste.com.br"})");
  registry.start();
  EXPECT_EQ(fetch("11.222.333/0001-81").dump(),
            R"({"name":"EMPRESA TESTE LTDA","logradouro":"Avenida Paulista","numero":"1000","complemento":"Sala 1",)"
            R"("bairro":"Bela Vista","cidade":"SAO PAULO","uf":"SP","cep":"01310100","ibge":"3550308",)"
            R"("phone":"1133334444","email":"contato@teste.com.br"})");
  const auto journal = registry.journal();
  ASSERT_EQ(journal.size(), 1u);  // a 7-digit code: no IBGE request
  EXPECT_EQ(journal[0].method, "GET");
  EXPECT_EQ(journal[0].target, "/api/cnpj/v1/11222333000181");
  EXPECT_EQ(journal[0].header("Accept"), "application/json");
}

// In both cases the six-digit code is cleared, so the IBGE list for the upper-cased state is
// requested. One name matches an entry and yields its seven-digit code. The other matches nothing
// and leaves "ibge" empty without failing.
TEST_F(CnpjFetchTest, ASixDigitCodeIsSoughtAtTheIbgeServiceForTheUpperCaseState) {
  // cnpj absent: accepted; blank razao_social: the trade name.
  registry.cnpj("19131100000185", R"({"razao_social":" ","nome_fantasia":"Loja Campinas","municipio":"Campinas",
      "uf":"sp","codigo_municipio_ibge":"350950"})");
  registry.cnpj("33444555000181", R"({"razao_social":"Sem Municipio","municipio":"Atlantida","uf":"SP",
      "codigo_municipio_ibge":"350950"})");
  registry.start();
  const Json found = fetch("19131100000185");
  EXPECT_EQ(found["name"], "Loja Campinas");
  EXPECT_EQ(found["uf"], "SP");
  EXPECT_EQ(found["ibge"], "3509502");
  EXPECT_EQ(fetch("33444555000181")["ibge"], "");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/api/cnpj/v1/19131100000185", "/api/v1/localidades/estados/SP/municipios",
                                      "/api/cnpj/v1/33444555000181", "/api/v1/localidades/estados/SP/municipios"}));
}

// The 404 comes from the fake for an unscripted CNPJ. A non-object body, invalid UTF-8 and deep
// nesting all yield the unexpected-answer text. A differing echo and a missing name each have
// their own text.
TEST_F(CnpjFetchTest, RefusalsAndFailuresWithTheirTexts) {
  registry.cnpj("44555666000181", R"({"razao_social":"X"})", 500);
  registry.cnpj("55666777000181", R"(["razao_social"])");
  registry.cnpj("66777888000181", "{\"razao_social\":\"Empresa \xff\"}");
  registry.cnpj("77888999000181", R"({"cnpj":"11222333000181","razao_social":"Outra"})");
  registry.cnpj("12345678000195", R"({"cnpj":"","razao_social":"","nome_fantasia":"  ","municipio":"Campinas"})");
  registry.cnpj("98765432000198", std::string(200, '[') + std::string(200, ']'));
  registry.start();
  const struct {
    const char* cnpj;
    const char* message;
  } cases[] = {
      {"22020202000138", "Consulta indisponivel (HTTP 404). Preencha manualmente."},  // not scripted
      {"44555666000181", "Consulta indisponivel (HTTP 500). Preencha manualmente."},
      {"55666777000181", "Resposta CNPJ inesperada."},
      {"66777888000181", "Resposta CNPJ inesperada."},  // not UTF-8
      {"98765432000198", "Resposta CNPJ inesperada."},  // nested too deep
      {"77888999000181", "CNPJ consultado diferente do informado."},
      {"12345678000195", "Consulta sem razao social."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure([&] { fetch(c.cnpj); }), c.message) << c.cnpj;
  // One journal entry per case shows that no IBGE request follows a failure. This holds even for
  // the case with a municipality but no name.
  EXPECT_EQ(registry.journal().size(), std::size(cases));  // one request each, no IBGE request

  // Port 1 refuses the connection, and the message is the transport's own.
  const std::string refused =
      failure([&] { PdvCnpjCadastroLookup(http, "https://127.0.0.1:1", registry.url()).fetch("11222333000181"); });
  EXPECT_EQ(refused.rfind("Não foi possível conectar a 127.0.0.1", 0), 0u) << refused;
}

// Every one of these fails validCnpj, so the journal stays empty.
TEST_F(CnpjFetchTest, AnInvalidCnpjIsRefusedBeforeAnyRequest) {
  registry.start();
  for (const char* cnpj : {"11.222.333/0001-82", "00000000000000", "00.000.000/0000-00", "1122233300018", ""})
    EXPECT_EQ(failure([&] { fetch(cnpj); }), "CNPJ invalido. Confira os 14 digitos.") << cnpj;
  EXPECT_TRUE(registry.journal().empty());
}

// The fake answers after 30 s, but the 15 s limit ends the exchange. The elapsed time must fall
// within [15 s, 17 s).
TEST_F(CnpjFetchTest, AnAnswerLaterThanFifteenSecondsFailsWithTheTransportsText) {
  registry.cnpj("11222333000181", {.body = R"({"razao_social":"Tarde"})", .delay = 30s});
  registry.start();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([&] { fetch("11222333000181"); }), "O servidor 127.0.0.1 não concluiu a resposta em 15 s.");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 15s);
  EXPECT_LT(took, 17s);
}

// setup creates the app data, and the three lookup addresses in its preferences are then pointed
// at the fake. The successful CNPJ and CEP lookups make three requests, including the IBGE one,
// since that CNPJ answer carries no code. Locally refused input adds none. The two remote failures
// bring the total to five.
TEST(RegistersPdvctl, CnpjAndCepLookupsOnThePreferencesAddresses) {
  testkit::FakePublicRegistry registry;
  registry.cnpj("11222333000181", R"({"razao_social":"Empresa Teste","municipio":"Campinas","uf":"SP"})");
  registry.municipios("SP", R"([{"id":3509502,"nome":"Campinas"}])");
  registry.cep("01310100", R"({"cep":"01310-100","logradouro":"Avenida Paulista","bairro":"","localidade":"São Paulo",
      "uf":"SP","ibge":"3550308"})");
  registry.start();
  testkit::TempDir appData;
  const std::string ca = "ca=" + testkit::sharedTestCerts().caCert.string();
  auto pdvctl = [&](std::vector<std::string> args, int status = 0) {
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  };
  ASSERT_EQ(pdvctl({"setup", "admin_name=Ana", "cnpj=11222333000181", "company=Loja", "login=ana", "password=secret1",
                    "uf=SP"})["ok"],
            true);
  platform::Preferences preferences(appData / "Velmora" / "preferences" / "preferences.ini");
  for (const char* key :
       {PdvPublicLookupAddresses::kCnpjKey, PdvPublicLookupAddresses::kIbgeKey, PdvPublicLookupAddresses::kCepKey})
    preferences.setString(key, registry.url() + "/");

  EXPECT_EQ(pdvctl({"registers", "action=cnpj", "cnpj=11.222.333/0001-81", ca})["result"].dump(),
            R"({"name":"Empresa Teste","logradouro":"","numero":"","complemento":"","bairro":"","cidade":"Campinas",)"
            R"("uf":"SP","cep":"","ibge":"3509502","phone":"","email":""})");
  EXPECT_EQ(pdvctl({"registers", "action=cep", "cep=01310-100", ca})["result"].dump(),
            R"({"logradouro":"Avenida Paulista","cidade":"São Paulo","uf":"SP","ibge":"3550308"})");
  EXPECT_EQ(registry.journal().size(), 3u);

  EXPECT_EQ(pdvctl({"registers", "action=cnpj", "cnpj=00000000000000", ca}, 1)["error"],
            "CNPJ invalido. Confira os 14 digitos.");
  EXPECT_EQ(pdvctl({"registers", "action=cep", "cep=0131010", ca}, 1)["error"], "Informe um CEP de 8 dígitos.");
  EXPECT_EQ(registry.journal().size(), 3u);
  EXPECT_EQ(pdvctl({"registers", "action=cnpj", "cnpj=19131100000185", ca}, 1)["error"],
            "Consulta indisponivel (HTTP 404). Preencha manualmente.");
  EXPECT_EQ(pdvctl({"registers", "action=cep", "cep=20040002", ca}, 1)["error"],
            "Não foi possível localizar o CEP. Confira a conexão ou preencha manualmente.");
  EXPECT_EQ(registry.journal().size(), 5u);
}

}  // namespace
}  // namespace velmora
