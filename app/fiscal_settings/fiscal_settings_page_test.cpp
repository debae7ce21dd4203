#include "app/fiscal_settings/fiscal_settings_page.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/fiscal_settings/fiscal_issuer_page.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/pdv_a3_picker.h"
#include "app/erp/erp_testing.h"
#include "app/shell/shell_testing.h"

using namespace velmora;
using namespace velmora::shell_testing;
using velmora::testkit::waitUntil;

namespace {

class FiscalPageTest : public ShellTest {
 protected:
  FiscalPageTest() : ShellTest(companyWindow()) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    admin = store().authenticate("admin", "segredo1").value()["id"].get<std::string>();
  }
  std::unique_ptr<FiscalIssuerPage> issuer(const QString& uf, int64_t environment) {
    auto page = std::make_unique<FiscalIssuerPage>(services, admin, uf, environment);
    page->resize(900, 1400);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return page->loaded(); }));
    return page;
  }
  std::string admin;
};

TEST_F(FiscalPageTest, IssuerScreenSuggestsTheOfficialAddressesOfTheState) {
  auto sp = issuer("SP", 2);
  EXPECT_EQ(sp->field("qr_url")->text(), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
  EXPECT_EQ(sp->field("consulta_url")->text(), "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  EXPECT_EQ(sp->certificateStatusLine(), "Certificado ainda não verificado.");
  EXPECT_NE(testkit::buttonByText(sp.get(), "Testar SEFAZ · homologação"), nullptr);

  auto mg = issuer("MG", 1);
  mg->field("qr_url")->setText("https://nfce.mg/qr");
  mg->suggestUrls();
  EXPECT_TRUE(mg->message().startsWith("UF MG: consulte e valide os endereços")) << mg->message().toStdString();
  EXPECT_EQ(mg->field("qr_url")->text(), "https://nfce.mg/qr");
  mg->setUf("XX");
  mg->suggestUrls();
  EXPECT_EQ(mg->message(), "UF inválida: escolha uma das 27 UFs do Brasil.");
}

TEST_F(FiscalPageTest, IssuerSaveClearsTheMaskedFieldsAndKeepsThePasswordInSecureStorage) {
  auto page = issuer("SP", 2);
  const std::map<std::string, QString> values = {{"ie", "110042490114"},
                                                 {"crt", "1"},
                                                 {"municipality_code", "3550308"},
                                                 {"municipality", "São Paulo"},
                                                 {"address_street", "Av. Paulista"},
                                                 {"address_number", "1000"},
                                                 {"address_district", "Bela Vista"},
                                                 {"address_zip", "01310100"},
                                                 {"csc_id", "000001"},
                                                 {"certificate_path", "/home/loja/cert.pfx"}};
  for (const auto& [key, value] : values) page->field(key)->setText(value);
  page->passwordField()->setText("Senha-unica-8841");
  page->cscField()->setText("CSC-unico-5512");
  page->save();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(page->message().startsWith("Perfil fiscal salvo.")) << page->message().toStdString();
  EXPECT_EQ(page->passwordField()->text(), "");
  EXPECT_EQ(page->cscField()->text(), "");
  EXPECT_EQ(FiscalIssuerService::certificatePassword(services.secureStorage()), "Senha-unica-8841");
  auto r = testkit::runProcess("/usr/bin/grep", {"-r", "-a", "-l", "-F", "Senha-unica-8841", appData.path().string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;

  // Without a stored A1 password the SEFAZ test stops before any engine.
  FiscalLocalService(store()).configureDraft(2, false, 1, admin, 1, "SP");
  services.secureStorage().remove(FiscalIssuerService::_passwordKey());
  page->testSefaz();
  ASSERT_TRUE(waitUntil([&] { return !page->busy() && !page->message().isEmpty(); }));
  EXPECT_EQ(page->message(), "Diagnóstico SEFAZ: Cadastre a senha A1 neste computador antes do teste.");
}

TEST_F(FiscalPageTest, SettingsPageLoadsAndEmbedsTheIssuerScreen) {
  FiscalSettingsPage page(services, admin);
  page.resize(1100, 4000);
  page.show();
  ASSERT_TRUE(waitUntil([&] { return page.loaded() && page.issuerPage() && page.issuerPage()->loaded(); }));
  EXPECT_EQ(page.values().serie, "1");
  EXPECT_EQ(page.values().environment, 2);
  auto* environment = page.findChild<QComboBox*>("fiscal_environment");
  ASSERT_NE(environment, nullptr);
  FiscalIssuerPage* before = page.issuerPage();
  environment->setCurrentIndex(1);
  environment->activated(1);
  EXPECT_NE(page.issuerPage(), before);
  EXPECT_EQ(page.findChild<QLabel*>("fiscal_environment_notice")->text(),
            "Produção selecionada, mas emissão ainda desativada.");
}

// A custom payment method switched on with the ERP flag on is linked to an ERP account
// first; without an active account it stays off.
TEST_F(FiscalPageTest, CustomPaymentMethodNeedsAnErpAccount) {
  testkit::TempDir flags;
  PdvIntegrationModes::setFolderForTesting(flags.path());
  testkit::writeFile(flags / PdvIntegrationModes::kFileName,
                     Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
  services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  const std::string ticket = "custom_10_5469636b6574";
  store().saveCompanyPreferences(
      admin, Json{{"company_payment_catalog", "dinheiro,pix,cartao_credito,cartao_debito," + ticket}});
  for (bool withAccount : {false, true}) {
    Json scenario = erp_testing::linkScenario();
    if (withAccount)
      scenario["finance_accounts"] = Json::array({{{"id", "c1"}, {"nome", "Caixa loja"}, {"ativo", true}}});
    erp_testing::FakeErp erp(scenario);
    services.preferences().setString(platform::kErpServiceHostKey, erp.address());
    ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
    FiscalSettingsPage page(services, admin);
    page.resize(1100, 3000);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.loaded(); }));
    page.togglePaymentMethod(ticket, true);
    if (!withAccount) {
      ASSERT_TRUE(waitUntil([&] { return !page.busy(); }));
      EXPECT_EQ(page.statusMessage(), "Não foi possível ativar: Não há conta financeira ativa no ERP.");
      const auto enabled = page.values().enabledMethods;
      EXPECT_EQ(std::count(enabled.begin(), enabled.end(), ticket), 0);
      continue;
    }
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = page.findChild<QDialog*>("payment_account_dialog")) != nullptr; }));
    auto* choice = dialog->findChild<QComboBox*>("payment_account_choice");
    auto* link = dialog->findChild<QPushButton*>("payment_account_link");
    EXPECT_FALSE(link->isEnabled());
    choice->setCurrentIndex(0);
    ASSERT_TRUE(link->isEnabled());
    link->click();
    ASSERT_TRUE(waitUntil([&] { return !page.busy(); }));
    EXPECT_EQ(page.statusMessage(), "Conta vinculada. Salve as configurações.");
    const auto enabled = page.values().enabledMethods;
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), ticket), 1);
    int posts = 0;
    for (const Json& entry : erp.journal())
      if (entry["method"] == "POST" && entry["path"] == "/api/gestao/sorvane/v1/pagamentos/vincular") ++posts;
    EXPECT_EQ(posts, 1);
  }
  PdvIntegrationModes::setFolderForTesting({});
}

TEST(A3PickerEntries, SelectableRuleAndDate) {
  const std::string cnpj = "11222333000181";
  const Json good = {
      {"subject", "EMPRESA"}, {"cnpj", cnpj}, {"valid_until", "2027-03-31T12:00:00Z"}, {"expired", false}};
  EXPECT_TRUE(PdvA3Picker::selectable(good, cnpj));
  EXPECT_EQ(PdvA3Picker::dateText(good), "31/3/2027");
  Json expired = good;
  expired["expired"] = true;
  EXPECT_FALSE(PdvA3Picker::selectable(expired, cnpj));
  EXPECT_TRUE(PdvA3Picker::detailText(expired, cnpj).endsWith("\nFora da validade."));
  Json other = good;
  other["cnpj"] = "99888777000166";
  EXPECT_FALSE(PdvA3Picker::selectable(other, cnpj));
  EXPECT_TRUE(PdvA3Picker::detailText(other, cnpj).endsWith("\nCNPJ diferente da empresa selecionada. "));
  Json none = good;
  none.erase("cnpj");
  none["valid_until"] = "amanhã";
  EXPECT_EQ(PdvA3Picker::detailText(none, cnpj),
            "CNPJ: não identificado · Validade: ?\nCNPJ diferente da empresa selecionada. ");
}

TEST_F(FiscalPageTest, PickerListsThroughTheEngineAndOffersOnlyTheCompanysValidCertificate) {
  const std::string descriptor = Json{{"provider", "pkcs11"},  {"thumbprint", std::string(40, 'A')},
                                      {"architecture", "x64"}, {"module", "/usr/lib/softhsm/libsofthsm2.so"},
                                      {"serial", "1"},         {"id", "01"}}
                                     .dump();
  const std::string entries =
      "[{\"subject\":\"EMPRESA TESTE\",\"cnpj\":\"11222333000181\",\"valid_until\":\"2027-03-31T12:00:00Z\","
      "\"expired\":false,\"descriptor\":" +
      descriptor +
      "},{\"subject\":\"VENCIDO\",\"cnpj\":\"11222333000181\",\"valid_until\":\"2020-01-01T00:00:00Z\",\"expired\":"
      "true,"
      "\"descriptor\":" +
      descriptor +
      "},{\"subject\":\"OUTRA\",\"cnpj\":\"99888777000166\",\"valid_until\":\"2027-03-31T12:00:00Z\",\"expired\":false,"
      "\"descriptor\":" +
      descriptor + "}]";
  fiscal_testing::EngineFolder folder("cat > /dev/null\nprintf '%s\\n' '{\"ok\":true,\"certificates\":" + entries +
                                      "}'\n");
  AppServices::Parts parts;
  parts.store = [](const Clock& c) { return LocalStore::inMemory(c); };
  parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
  parts.preferences = std::make_unique<platform::Preferences>(appData / "picker.ini");
  parts.engine = std::make_unique<PdvEngineRunner>(folder.path());
  AppServices pickerServices(std::move(parts));
  std::optional<std::string> chosen;
  bool finished = false;
  QWidget owner;
  owner.show();
  auto* picker =
      PdvA3Picker::choose(&owner, pickerServices, "11222333000181", [&](const std::optional<std::string>& reference) {
        chosen = reference;
        finished = true;
      });
  picker->search();
  ASSERT_TRUE(waitUntil([&] { return !picker->busy(); }));
  ASSERT_EQ(picker->certificates().size(), 3u);
  auto* first = picker->findChild<QPushButton*>("a3_certificate_0");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isEnabled());
  EXPECT_FALSE(picker->findChild<QPushButton*>("a3_certificate_1")->isEnabled());
  EXPECT_FALSE(picker->findChild<QPushButton*>("a3_certificate_2")->isEnabled());
  first->click();
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(chosen, "a3:" + descriptor);
}

}  // namespace
