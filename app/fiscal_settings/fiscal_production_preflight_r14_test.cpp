/*
 * Tests the production preflight against a real fiscal test store. The PreflightTest fixture
 * writes rows directly with SQL through small helpers: settings and profile replace the single row
 * with id 1, ready builds a fully valid till, and link adds ERP link and allocation tables. Each
 * test then calls inspect and compares the exact list of Portuguese problems, including their
 * order. checkUrls and the official URL table are also tested on their own.
 */
#include "app/fiscal_settings/fiscal_production_preflight_r14.h"

#include <gtest/gtest.h>

#include "app/common/text.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_store_testing.h"
#include "app/fiscal_settings/pdv_official_nfce_urls.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;
using Problems = std::vector<std::string>;

// Expected SP production pair. The OfficialNfceUrls test checks that forState(" sp ", 1) returns
// exactly this value.
const OfficialNfceUrls kSpProduction{"https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica",
                                     "https://www.nfce.fazenda.sp.gov.br/qrcode"};

// Builds a reference in the "a3:" JSON form. No file is created for it, so the ready-till test can
// show that such a reference skips the file-existence check.
std::string preflightA3Reference() {
  return "a3:" + Json{{"provider", "pkcs11"},  {"thumbprint", std::string(40, 'A')},
                      {"architecture", "x64"}, {"module", "/usr/lib/softhsm/libsofthsm2.so"},
                      {"serial", "1"},         {"id", "01"}}
                     .dump();
}

class PreflightTest : public fiscal_testing::FiscalStoreTest {
 protected:
  Problems inspect() { return FiscalProductionPreflightR14::inspect(store(), secrets, admin); }
  // Defaults produce a production, enabled till with series 1 and next number 10 in SP, unless the
  // arguments say otherwise.
  void settings(int ambiente, int enabled, int serie, int next = 10, const std::string& uf = "SP") {
    store().database().run(
        "INSERT OR REPLACE INTO fiscal_settings(id, uf, ambiente, serie, next_number, enabled, updated_at) "
        "VALUES (1, ?, ?, ?, ?, ?, 'x')",
        {uf, ambiente, serie, next, enabled});
  }
  // The QR URL is stored uppercased and padded with spaces, so every test that uses a profile
  // exercises the trimming and case-insensitive comparison.
  void profile(const std::string& certificate, const std::string& cscId = "000001") {
    store().database().run(
        "INSERT OR REPLACE INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
        "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, csc_id, updated_at) "
        "VALUES (1, 'ie', '1', '3550308', 'SP', 'r', '1', 'b', '01310100', ?, ?, ?, ?, 'x')",
        {" " + text::toUpper(kSpProduction.qrCodeUrl) + " ", kSpProduction.consultaUrl, certificate, cscId});
  }
  // A production-ready till: settings, profile with an existing A1 file, CSC.
  void ready() {
    settings(1, 1, 1);
    testkit::writeFile(certificate / "cert.pfx", "x");
    // Surrounding spaces in the path check that inspect trims the certificate reference before
    // looking for the file.
    profile("  " + (certificate / "cert.pfx").string() + " ");
    secrets.write(FiscalIssuerService::_cscKey(), "csc");
  }
  // An empty device creates only the link, with no allocation table, which gives the
  // missing-exclusive-series problem. The allocation key is (tenant, terminal), so each later call
  // replaces the single allocation row.
  void link(const std::string& device, int serie = 1, int first = 10) {
    auto& db = store().database();
    db.exec(
        "CREATE TABLE IF NOT EXISTS erp_link (id INTEGER PRIMARY KEY CHECK(id=1), tenant TEXT NOT NULL, "
        "terminal TEXT NOT NULL, mode TEXT NOT NULL DEFAULT 'preview')");
    db.run("INSERT OR REPLACE INTO erp_link(id, tenant, terminal) VALUES (1, 't1', 'caixa-1')");
    if (device.empty()) return;
    db.exec(
        "CREATE TABLE IF NOT EXISTS erp_fiscal_allocation (tenant TEXT NOT NULL, terminal TEXT NOT NULL, "
        "device_id TEXT NOT NULL, serie_nfce INTEGER NOT NULL, primeiro_numero INTEGER NOT NULL, "
        "confirmed_at TEXT NOT NULL, PRIMARY KEY(tenant, terminal))");
    db.run("INSERT OR REPLACE INTO erp_fiscal_allocation VALUES ('t1', 'caixa-1', ?, ?, ?, 'x')",
           {device, serie, first});
  }

  platform::MemorySecureStorage secrets;
  testkit::TempDir certificate;
};

TEST_F(PreflightTest, FreshStoreHasOnlyTheMissingSettings) {
  EXPECT_EQ(inspect(), Problems{"Configuração de NFC-e ausente no computador."});
  // The cashier lacks settings.manage, so inspect throws before reading anything.
  EXPECT_EQ(failure([&] { FiscalProductionPreflightR14::inspect(store(), secrets, cashier); }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
}

TEST_F(PreflightTest, ReportsEveryProblemInOrder) {
  // Environment 2, disabled and series 0 give the first three problems. The missing profile comes
  // fourth, and no URL or ERP check runs.
  settings(2, 0, 0);
  EXPECT_EQ(inspect(), (Problems{"PDV ainda configurado em homologação, não em produção.",
                                 "Emissão real ainda não habilitada pelo administrador.", "Série fiscal inválida.",
                                 "Perfil fiscal do emitente ausente."}));
  // An empty certificate and a blank CSC id give their problems, and no secret is stored yet. The
  // stored SP URLs match, so no URL problem appears.
  profile("", " ");
  EXPECT_EQ(inspect(), (Problems{"PDV ainda configurado em homologação, não em produção.",
                                 "Emissão real ainda não habilitada pelo administrador.", "Série fiscal inválida.",
                                 "Certificado digital A1/A3 não configurado.", "Identificador CSC não cadastrado.",
                                 "Token secreto CSC de produção ausente no cofre."}));
  // A missing A1 file, a blank secret and a state with no production pair. Settings are now valid,
  // so only these three remain.
  profile((certificate / "missing.pfx").string());
  secrets.write(FiscalIssuerService::_cscKey(), "   ");
  settings(1, 1, 1, 10, "MG");
  EXPECT_EQ(inspect(),
            (Problems{"Arquivo do certificado A1 não localizado.", "Token secreto CSC de produção ausente no cofre.",
                      "UF ainda sem endpoints NFC-e de produção comprovados."}));
}

TEST_F(PreflightTest, ReadyTillHasNoProblemAndNothingIsWritten) {
  ready();
  // Records the settings row count so the test can show later that inspect writes no preference.
  const std::string before = store().database().queryValue("SELECT COUNT(*) FROM settings").dump();
  EXPECT_EQ(inspect(), Problems{});
  profile(preflightA3Reference());
  // The A3 reference passes even though no file exists for it.
  EXPECT_EQ(inspect(), Problems{});  // an A3 reference is taken as present
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM settings").dump(), before);
}

TEST_F(PreflightTest, ErpLinkNeedsTheTillsOwnAllocation) {
  ready();
  // The link table exists but has no row, so the ERP checks are skipped.
  store().database().exec("CREATE TABLE erp_link (id INTEGER PRIMARY KEY, tenant TEXT, terminal TEXT)");
  EXPECT_EQ(inspect(), Problems{});  // a table without rows: not linked
  store().database().exec("DROP TABLE erp_link");
  link("");
  EXPECT_EQ(inspect(), Problems{"Vínculo com série fiscal exclusiva do ERP ausente."});
  link("outro-computador");
  EXPECT_EQ(inspect(), Problems{"Terminal sem autorização fiscal exclusiva."});
  // The till's own identifier makes the allocation match the device_id lookup in inspect.
  const std::string device = store().deviceId();
  link(device, 1, 10);
  EXPECT_EQ(inspect(), Problems{});  // next_number equal to the first number
  // Series 2 differs from the local series 1, and the local next number 10 is below the reserved
  // first number 11, so both problems appear in that order.
  link(device, 2, 11);
  EXPECT_EQ(inspect(),
            (Problems{"Série NFC-e diverge da reservada no ERP.", "Numeração local anterior à reserva do ERP."}));
}

TEST_F(PreflightTest, DuplicateProductionNumbers) {
  ready();
  queue(5, 1, 2, "65");
  queue(5, 1, 2, "55");  // homologation: no problem
  EXPECT_EQ(inspect(), Problems{});
  // These two calls differ only in their last argument, yet they are reported as a duplicated
  // production number, because the query groups only by environment, series and number.
  queue(7, 1, 1, "65");
  queue(7, 1, 1, "55");
  EXPECT_EQ(inspect(), Problems{"Numeração NFC-e de produção duplicada no histórico local."});
}

TEST_F(PreflightTest, WrongStoredTypeEndsTheCheck) {
  ready();
  // A text series cannot be read as a whole number, so inspect throws and returns no list at all.
  store().database().exec("UPDATE fiscal_settings SET serie='um'");
  EXPECT_NE(failure([&] { inspect(); }), "(ok)");
}

TEST(PreflightUrls, ComparesWithTheOfficialProductionPair) {
  using P = FiscalProductionPreflightR14;
  // Padding, case and a padded state code are all accepted when the addresses are the official
  // pair.
  EXPECT_EQ(P::checkUrls(" " + kSpProduction.consultaUrl, text::toUpper(kSpProduction.qrCodeUrl), " sp "), Problems{});
  // A homologation QR address next to the production query address does not match.
  EXPECT_EQ(P::checkUrls(kSpProduction.consultaUrl, "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode", "SP"),
            Problems{"URLs de consulta ou QR Code não são as oficiais da UF."});
  // A state without a production pair fails before the URLs are compared.
  EXPECT_EQ(P::checkUrls("", "", "MG"), Problems{"UF ainda sem endpoints NFC-e de produção comprovados."});
}

TEST(OfficialNfceUrls, ForState) {
  EXPECT_EQ(PdvOfficialNfceUrls::forState(" sp ", 1), kSpProduction);
  auto homologation = PdvOfficialNfceUrls::forState("SP", 2).value();
  EXPECT_NE(homologation, kSpProduction);
  EXPECT_TRUE(homologation.qrCodeUrl.starts_with("https://"));
  // RJ returns the same pair for both environments, and the state code is matched regardless of
  // case.
  EXPECT_EQ(PdvOfficialNfceUrls::forState("RJ", 2), PdvOfficialNfceUrls::forState("rj", 1));
  EXPECT_TRUE(PdvOfficialNfceUrls::forState("RJ", 1).has_value());
  EXPECT_FALSE(PdvOfficialNfceUrls::forState("MG", 1).has_value());
  AppError::Kind kind{};
  EXPECT_EQ(failure([] { PdvOfficialNfceUrls::forState("SP", 0); }, &kind), "Ambiente inválido.");
  EXPECT_EQ(kind, AppError::Kind::Argument);
}

}  // namespace
}  // namespace velmora
