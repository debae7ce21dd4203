/*
 * Tests reading the company row and saving the company preferences over a StaffedStoreTest
 * fixture, and drives the pdvctl binary end to end. The fixture's save helper turns a refused save
 * into its AppError message, so each case compares one string. settings() snapshots the company_
 * rows in key order so that a test can show nothing was written. The pdvctl test runs setup,
 * login, operator and permission changes and a preference save as separate processes sharing one
 * temporary data folder.
 */
#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"

using namespace velmora;
using namespace velmora::store_testing;

namespace {

class CompanyPreferences : public StaffedStoreTest {
 protected:
  // The message of a refused save, or "(ok)".
  std::string save(const std::string& op, const Json& values) {
    // Only AppError is caught; any other exception, such as a sqlite::Error, fails the test
    // instead of becoming a message.
    try {
      store().saveCompanyPreferences(op, values);
    } catch (const AppError& e) {
      return e.message();
    }
    return "(ok)";
  }
  Json settings() { return store().database().query("SELECT * FROM settings WHERE key LIKE 'company_%' ORDER BY key"); }
};

}  // namespace

TEST_F(CompanyPreferences, CompanyRowBeforeAndAfterSetup) {
  EXPECT_EQ(store().company(), (Json{{"id", 1}, {"name", "Loja"}, {"cnpj", kWindowCnpj}, {"uf", "SP"}}));
  reopen();
  // With the company's folder removed, company() finds no company row and raises its state error.
  std::filesystem::remove_all(folder());
  EXPECT_THROW(store().company(), AppError);
}

// Each case is saved by both the cashier and the admin and must give the same message, which holds
// because every check runs before the permission check. The order of the checks decides which
// message a map with several faults gets.
TEST_F(CompanyPreferences, ChecksComeInTheirOrderAndRefuseTheWholeMap) {
  const std::string methods13 =
      "dinheiro,pix,cartao_credito,cartao_debito,dinheiro,pix,cartao_credito,"
      "cartao_debito,dinheiro,pix,cartao_credito,cartao_debito,pix";
  struct Case {
    Json values;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"company_require_item_removal_reason", "TRUE"}}, "Configuração de retirada inválida."},
      {{{"company_cfop", "5102"}, {"company_nfe_serie", "1"}}, "Configuração desconhecida."},
      {{{"company_outra", "x"}, {"company_require_item_removal_reason", "sim"}}, "Configuração de retirada inválida."},
      {{{"company_payment_methods", "dinheiro, pix"}}, "Cadastro de formas de pagamento inválido."},
      {{{"company_payment_methods", ""}}, "Cadastro de formas de pagamento inválido."},
      {{{"company_payment_catalog", methods13}}, "Cadastro de formas de pagamento inválido."},
      {{{"company_quote_paper_format", "A4"}}, "Formato do orçamento inválido."},
      {{{"company_cfop", "510"}}, "CFOP deve ter 4 dígitos."},
      {{{"company_cfop", "51O2"}}, "CFOP deve ter 4 dígitos."},
      {{{"company_csosn", "10"}}, "CSOSN deve ter 3 dígitos."},
      {{{"company_cofins", "7"}}, "CST deve ter 2 dígitos."},
      {{{"company_origin", "9"}}, "Origem fiscal deve ser um código de 0 a 8."},
      {{{"company_unit", "LITROS1"}}, "Unidade fiscal inválida (ex.: UN ou KG)."},
      {{{"company_unit", "m²"}}, "Unidade fiscal inválida (ex.: UN ou KG)."},
      // An invalid map is reported before the permission check.
      {{{"company_cfop", "510"}, {"company_pis", "01"}}, "CFOP deve ter 4 dígitos."},
  };
  const Json before = settings();
  for (const auto& c : cases) {
    EXPECT_EQ(save(cashier, c.values), c.message) << c.values.dump();
    EXPECT_EQ(save(admin, c.values), c.message) << c.values.dump();
  }
  // A valid map from the cashier passes every check, reaches requirePermission and is refused
  // there.
  EXPECT_EQ(save(cashier, {{"company_cfop", "5102"}}), "Acesso negado: Alterar configurações fiscais e gerais.");
  // Across all these refusals, the company_ rows are unchanged.
  EXPECT_EQ(settings(), before);
}

TEST_F(CompanyPreferences, ValidValuesAreStoredTrimmedAndReadBack) {
  EXPECT_EQ(save(admin, {{"company_cfop", " 5102 "},
                         {"company_unit", "kg"},
                         {"company_payment_methods", "dinheiro,pix"},
                         {"company_require_item_removal_reason", "true"},
                         {"company_quote_paper_format", "58"},
                         {"company_banner_name", "  Parceiro  "}}),
            "(ok)");
  // An empty CFOP is accepted and replaces "5102" with "".
  EXPECT_EQ(save(admin, {{"company_cfop", ""}, {"company_origin", "0"}}), "(ok)");
  // Other areas keep their own company_ rows; the preferences include them.
  store().database().exec("INSERT INTO settings VALUES ('company_nfe_serie', '3'), ('device_x', 'y')");
  Json prefs = store().companyPreferences();
  EXPECT_EQ(prefs["company_cfop"], "");
  EXPECT_EQ(prefs["company_unit"], "kg");
  EXPECT_EQ(prefs["company_payment_methods"], "dinheiro,pix");
  EXPECT_EQ(prefs["company_require_item_removal_reason"], "true");
  EXPECT_EQ(prefs["company_quote_paper_format"], "58");
  EXPECT_EQ(prefs["company_banner_name"], "Parceiro");
  EXPECT_EQ(prefs["company_origin"], "0");
  EXPECT_EQ(prefs["company_nfe_serie"], "3");
  EXPECT_FALSE(prefs.contains("device_x"));
  // Seven distinct keys were saved (the CFOP twice), plus company_nfe_serie.
  EXPECT_EQ(prefs.size(), 8u);
}

TEST(StorePdvctl, SetupLoginOperatorsPermissionsAndPreferences) {
  testkit::TempDir appData;
  auto pdvctl = [&](std::vector<std::string> args) {
    testkit::ProcessOptions options;
    // Every run gets the same APPDATA, the temporary folder, so later commands see what setup
    // wrote.
    options.env["APPDATA"] = appData.path().string();
    args.insert(args.begin(), std::string("--empresa=") + kWindowCnpj);
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    // Exit code 1 is allowed because refused commands, such as a wrong password or a denied
    // permission, still print a JSON answer on standard output.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return Json::parse(r.out);
  };
  auto setup = pdvctl(
      {"setup", "admin_name=Ana", "cnpj=11.222.333/0001-81", "company=Loja", "login=ana", "password=secret1", "uf=sp"});
  ASSERT_EQ(setup["ok"], true) << setup;
  EXPECT_EQ(setup["company"]["cnpj"], kWindowCnpj);
  EXPECT_EQ(pdvctl({"login", "login=ana", "password=errada"})["ok"], false);
  // Logging in as "ANA" after setup with "ana" succeeds, and the operator returned carries no
  // password_hash.
  auto login = pdvctl({"login", "login=ANA", "password=secret1"});
  ASSERT_EQ(login["ok"], true);
  EXPECT_FALSE(login["operator"].contains("password_hash"));
  const std::string admin = login["operator"]["id"];

  auto created = pdvctl(
      {"operators", "action=create", "actor=" + admin, "login=caio", "name=Caio", "password=caixa12", "role=caixa"});
  ASSERT_EQ(created["operators"].size(), 2u);
  const std::string cashier = created["operators"][1]["id"];
  // Granting only sales.create and cash.open leaves fiscal.emit off for this cashier.
  auto perms = pdvctl({"permissions", "actor=" + admin, "target=" + cashier, "allow=sales.create,cash.open"});
  EXPECT_EQ(perms["permissions"]["cash.open"], true);
  EXPECT_EQ(perms["permissions"]["fiscal.emit"], false);
  auto denied = pdvctl({"preferences", "actor=" + cashier, "company_cfop=5102"});
  EXPECT_EQ(denied["error"], "Acesso negado: Alterar configurações fiscais e gerais.");
  // The answer's preferences hold just the saved key.
  auto saved = pdvctl({"preferences", "actor=" + admin, "company_cfop=5102"});
  EXPECT_EQ(saved["preferences"], (Json{{"company_cfop", "5102"}}));
  auto blocked = pdvctl({"operators", "action=block", "actor=" + admin, "target=" + cashier});
  EXPECT_EQ(blocked["operators"][1]["active"], 0);
}
