/*
 * Exercises FiscalIssuerService against a fixture store and a file-backed secure storage, then
 * drives the pdvctl binary end to end. Each save goes through a helper that turns a refusal into
 * its message and a success into "(ok)", so the tests compare texts directly. The cases pin the
 * order of refusals and show that a refusal writes neither the row nor the secrets. They also
 * cover the freeze once a numbered NFC-e exists, and check that neither secret appears in clear
 * text in any file under the application data folder.
 */
#include "app/fiscal_settings/fiscal_issuer_service.h"

#include <gtest/gtest.h>

#include "app/fiscal_settings/fiscal_store_testing.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// Unusual values, so a grep of the data folder finds them only if they were written in clear.
constexpr const char* kPassword = "Senha-A1-unica-93;x";
constexpr const char* kCsc = "CSC-TOKEN-unico-4471";
// Forty 'A' characters, used as the thumbprint of the A3 reference.
const std::string kPrint(40, 'A');

// A profile with all twelve keys that passes every check; each case alters one or two of its
// fields.
Json profile() {
  return Json{{"ie", "110042490114"},
              {"crt", "1"},
              {"municipality_code", "3550308"},
              {"municipality", "São Paulo"},
              {"address_street", "Avenida Paulista"},
              {"address_number", "1000"},
              {"address_district", "Bela Vista"},
              {"address_zip", "01310100"},
              {"qr_url", "https://www.nfce.fazenda.sp.gov.br/qrcode"},
              {"consulta_url", "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"},
              {"certificate_path", "/home/loja/cert.pfx"},
              {"csc_id", "000001"}};
}
// Takes the values by copy and returns the altered copy, so calls nest, as in with(with(profile(),
// a, x), b, y).
Json with(Json values, const std::string& key, const std::string& value) {
  values[key] = value;
  return values;
}
// "a3:" followed by the JSON dump of the descriptor; the tests expect save to accept it.
std::string a3Reference() {
  return "a3:" + Json{{"provider", "pkcs11"},  {"thumbprint", kPrint},
                      {"architecture", "x64"}, {"module", "/usr/lib/softhsm/libsofthsm2.so"},
                      {"serial", "1"},         {"id", "01"}}
                     .dump();
}

class FiscalIssuerServiceTest : public fiscal_testing::FiscalStoreTest {
 protected:
  // A new service on each call that shares the fixture's store and this storage, so reads see what
  // earlier saves wrote.
  FiscalIssuerService service() { return FiscalIssuerService(store(), secrets); }
  // Returns "(ok)" or the refusal text from failure; an empty actor stands for the admin.
  std::string save(const Json& values, const std::string& password = "", const std::string& csc = "",
                   const std::string& actor = "") {
    return failure([&] { service().save(password, csc, values, actor.empty() ? admin : actor); });
  }
  // Gives "(none)" while no profile row exists, which proves that a refused save wrote nothing.
  std::string storedRow() {
    auto row = store().database().queryOne("SELECT * FROM fiscal_issuer_profile");
    return row ? row->dump() : "(none)";
  }
  platform::FileSecureStorage secrets;  // the user's store under the test's application data folder
};

TEST_F(FiscalIssuerServiceTest, SavesTrimmedValuesThenTheSecrets) {
  Json values = profile();
  // Blanks around ie must come back trimmed.
  values["ie"] = "  110042490114 ";
  values.erase("csc_id");  // optional
  ASSERT_EQ(save(values, kPassword, kCsc), "(ok)");
  auto row = service().read(admin).value();
  EXPECT_EQ(row["ie"], "110042490114");
  // The missing key is stored as empty text.
  EXPECT_EQ(row["csc_id"], "");
  EXPECT_EQ(row["certificate_path"], "/home/loja/cert.pfx");
  EXPECT_EQ(service().certificatePassword(), kPassword);
  EXPECT_EQ(service().cscSecret(), kCsc);

  // Empty secrets keep the stored ones; secrets are stored as typed, blanks and all.
  ASSERT_EQ(save(profile(), "", ""), "(ok)");
  EXPECT_EQ(service().certificatePassword(), kPassword);
  // A secret keeps its blanks, unlike the profile fields.
  ASSERT_EQ(save(profile(), " nova ", ""), "(ok)");
  EXPECT_EQ(service().certificatePassword(), " nova ");
  EXPECT_EQ(service().cscSecret(), kCsc);
}

TEST_F(FiscalIssuerServiceTest, RefusalsInOrderWriteNothing) {
  struct Case {
    Json values;
    std::string expected;
  };
  Json noZip = profile();
  noZip.erase("address_zip");
  // Each case stops at its first failing check, so the expected text pins the order: blank
  // certificate_path and qr_url report qr_url, which comes first in the required list, and an http
  // qr_url with a bad consulta_url names qr_url only; the " a3:" case shows the trimmed reference
  // reaches the A3 decoder.
  const std::vector<Case> cases = {
      {with(profile(), "ie", "  "), "Preencha o campo fiscal ie."},
      {noZip, "Preencha o campo fiscal address_zip."},
      {with(with(profile(), "certificate_path", ""), "qr_url", ""), "Preencha o campo fiscal qr_url."},
      {with(profile(), "certificate_path", "a3:{\"provider\":\"safesign\"}"), "Identificação A3 inválida."},
      {with(profile(), "certificate_path", " a3:{\"provider\":\"x\"}"), "Identificação A3 inválida."},
      {with(profile(), "municipality_code", "355030"), "Código IBGE deve possuir 7 dígitos."},
      {with(profile(), "municipality_code", " 3550308"), "Código IBGE deve possuir 7 dígitos."},
      {with(profile(), "address_zip", "01310-100"), "CEP deve possuir 8 dígitos."},
      {with(profile(), "crt", " 1 "),
       "Inicialmente somente Simples Nacional (CRT 1 ou 4) está disponível para assinatura local."},
      {with(profile(), "crt", "3"),
       "Inicialmente somente Simples Nacional (CRT 1 ou 4) está disponível para assinatura local."},
      {with(with(profile(), "qr_url", "http://www.nfce.fazenda.sp.gov.br/qrcode"), "consulta_url", "x"),
       "Use URL HTTPS oficial da SEFAZ no campo qr_url."},
      {with(profile(), "qr_url", "https://user@www.nfce.fazenda.sp.gov.br/qrcode"),
       "Use URL HTTPS oficial da SEFAZ no campo qr_url."},
      {with(profile(), "qr_url", "https://fazenda.example.com/qrcode"),
       "Use URL HTTPS oficial da SEFAZ no campo qr_url."},
      {with(profile(), "qr_url", "https://fakegov.br/qrcode"), "Use URL HTTPS oficial da SEFAZ no campo qr_url."},
      {with(profile(), "consulta_url", "https://www.nfce.fazenda.sp.gov.br.example.com/c"),
       "Use URL HTTPS oficial da SEFAZ no campo consulta_url."},
      {with(profile(), "consulta_url", " https://www.nfce.fazenda.sp.gov.br/c"),
       "Use URL HTTPS oficial da SEFAZ no campo consulta_url."},
  };
  // The secrets here are valid, so only the profile decides each refusal.
  for (const auto& c : cases) EXPECT_EQ(save(c.values, kPassword, kCsc), c.expected) << c.values.dump();
  // A secret over 1 KiB would break every later request that carries it.
  EXPECT_EQ(save(profile(), std::string(1025, 'p'), kCsc), "Senha do certificado A1 excede o limite de 1 KiB.");
  EXPECT_EQ(save(profile(), kPassword, std::string(1025, 'c')), "Token CSC excede o limite de 1 KiB.");
  // A cashier with valid input gets as far as the permission check inside the transaction.
  EXPECT_EQ(save(profile(), kPassword, kCsc, cashier), "Acesso negado: Alterar configurações fiscais e gerais.");
  // After every refusal there is still no row and no secret.
  EXPECT_EQ(storedRow(), "(none)");
  EXPECT_FALSE(service().certificatePassword().has_value());
  EXPECT_FALSE(service().cscSecret().has_value());

  // Capital scheme letters, a port, a query: accepted.
  EXPECT_EQ(save(with(profile(), "qr_url", "HTTPS://WWW.NFCE.FAZENDA.SP.GOV.BR:443/qrcode?p=1")), "(ok)");
  // Secrets of exactly 1 KiB are kept; an A3 profile keeps no password, so a long one is ignored there.
  EXPECT_EQ(save(profile(), std::string(1024, 'p'), std::string(1024, 'c')), "(ok)");
  EXPECT_EQ(service().certificatePassword(), std::string(1024, 'p'));
  EXPECT_EQ(service().cscSecret(), std::string(1024, 'c'));
  // Under A3 a 4096-byte password is neither checked nor written.
  EXPECT_EQ(save(with(profile(), "certificate_path", a3Reference()), std::string(4096, 'p'), kCsc), "(ok)");
}

TEST_F(FiscalIssuerServiceTest, CompanyStateMustHaveTwoCharacters) {
  store().database().run("UPDATE company SET uf='S'");
  // 'S' has one character and is refused after all field checks pass.
  EXPECT_EQ(save(profile(), kPassword), "UF local inválida.");
  EXPECT_EQ(storedRow(), "(none)");
}

TEST_F(FiscalIssuerServiceTest, NumberedNfceFreezesTheProfileButNotTheCertificateOrSecrets) {
  // A numbered queue entry exists before the first save, so every later save runs the frozen
  // comparison.
  queue(1, 1, 2);
  ASSERT_EQ(save(profile(), kPassword, kCsc), "(ok)");  // a first save has nothing to compare with
  const std::string frozen =
      "Existem NFC-e numeradas. Não altere dados fiscais do emitente sem abrir nova série ou concluir revisão.";
  // Each key changed on its own is refused; consulta_url gets another official https address, so
  // it passes the format check and is refused by the freeze instead.
  for (const char* key : {"ie", "csc_id", "address_street", "consulta_url"}) {
    Json changed = profile();
    changed[key] = key == std::string("consulta_url") ? "https://www.fazenda.sp.gov.br/outra" : "999";
    EXPECT_EQ(save(changed, "outra-senha", "outro-csc"), frozen) << key;
  }
  // The refusals come before the secret writes, so the password and CSC typed with them were
  // dropped.
  EXPECT_EQ(service().certificatePassword(), kPassword);
  EXPECT_EQ(service().cscSecret(), kCsc);

  // Blanks around the same registration are no change.
  EXPECT_EQ(save(with(profile(), "ie", " 110042490114 ")), "(ok)");
  // A new certificate file, a new password and CSC pass.
  EXPECT_EQ(save(with(profile(), "certificate_path", "/home/loja/novo.pfx"), "senha-nova", "csc-novo"), "(ok)");
  EXPECT_EQ(service().certificatePassword(), "senha-nova");
  EXPECT_EQ(service().cscSecret(), "csc-novo");

  // With an A3 reference a typed password is ignored and the stored one stays.
  EXPECT_EQ(save(with(profile(), "certificate_path", a3Reference()), "ignorada", ""), "(ok)");
  EXPECT_EQ(service().certificatePassword(), "senha-nova");
  // The A3 reference is stored as given.
  EXPECT_EQ(service().read(admin).value()["certificate_path"], a3Reference());
}

TEST_F(FiscalIssuerServiceTest, SecretsAppearInNoFileInTheClear) {
  ASSERT_EQ(save(profile(), kPassword, kCsc), "(ok)");
  // Writing a preference makes sure the preferences file exists in the folder the grep scans.
  platform::Preferences preferences;  // the user's preferences file, beside the data
  preferences.setString("probe", "1");
  ASSERT_EQ(service().certificatePassword(), kPassword);
  // The checkpoint copies write-ahead log pages into the main database file, so the scan covers
  // that file as well as the log.
  store().database().exec("PRAGMA wal_checkpoint");
  for (const char* secret : {kPassword, kCsc}) {
    // grep exits 1 when no file matches; -a reads binary files as text and -F takes the secret
    // literally.
    auto r = testkit::runProcess("/usr/bin/grep", {"-r", "-a", "-l", "-F", secret, appData.path().string()});
    EXPECT_EQ(r.exitCode, 1) << secret << " found in " << r.out;
  }
  // read needs settings.manage as well.
  EXPECT_EQ(failure([&] { service().read(cashier); }), "Acesso negado: Alterar configurações fiscais e gerais.");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The headless driver: secrets come from standard input, never from arguments.
TEST(FiscalSettingsPdvctl, ConfigureSaveReadAndCheck) {
  // A fresh application data folder, separate from the fixture's.
  testkit::TempDir appData;
  // Runs pdvctl with APPDATA pointed at the temporary folder and the company flag first; successes
  // and refusals are both parsed from the JSON on standard output.
  auto pdvctl = [&](std::vector<std::string> args, const std::string& input = "") {
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.err;
    return Json::parse(r.out);
  };
  pdvctl({"setup", "admin_name=Ana", "cnpj=11222333000181", "company=Loja", "login=ana", "password=secret1", "uf=SP"});
  // The operator id from login is sent as the actor of later commands.
  const std::string admin = pdvctl({"login", "login=ana", "password=secret1"})["operator"]["id"];
  const std::string actor = "actor=" + admin;

  // The UF " sp " is accepted, because the service trims it and upper-cases it.
  EXPECT_EQ(pdvctl({"fiscal-settings", "action=configure", actor, "uf= sp ", "ambiente=1", "serie=1", "next=5",
                    "enabled=true"})["ok"],
            true);
  // A negative series is refused with the format message.
  EXPECT_EQ(
      pdvctl({"fiscal-settings", "action=configure", actor, "uf=SP", "ambiente=1", "serie=-1", "next=5"})["error"],
      "Configuração fiscal inválida.");
  // The refused run left next_number as the first run set it.
  EXPECT_EQ(pdvctl({"fiscal-settings", actor})["settings"]["next_number"], 5);

  // With secrets=stdin, the password line and then the CSC line are read from standard input.
  std::vector<std::string> save = {"issuer", "action=save", actor, "secrets=stdin"};
  const Json values = profile();
  // Every profile key is passed as key=value; all of these values are text.
  for (auto& [key, value] : values.items()) save.push_back(key + "=" + value.get<std::string>());
  EXPECT_EQ(pdvctl(save, std::string(kPassword) + "\n" + kCsc + "\n")["ok"], true);
  EXPECT_EQ(pdvctl({"issuer", actor})["profile"]["csc_id"], "000001");
  auto readiness = pdvctl({"readiness", actor});
  // Only the certificate file is reported missing, so the CSC saved through standard input is
  // found.
  EXPECT_EQ(readiness["problems"], Json::array({"Arquivo do certificado A1 não localizado."}));  // the CSC is stored
  // A plain file path is labelled as itself.
  EXPECT_EQ(pdvctl({"a3-label", "reference=/x.pfx"})["label"], "/x.pfx");
  // The CSC sent through standard input must not appear in clear text under the data folder.
  auto r = testkit::runProcess("/usr/bin/grep", {"-r", "-a", "-l", "-F", kCsc, appData.path().string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
}

}  // namespace
}  // namespace velmora
