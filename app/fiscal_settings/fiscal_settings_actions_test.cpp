/*
 * Tests for FiscalSettingsActions, run against a test store and an in-memory secure storage; each
 * test checks what a step stores or refuses by reading the settings and fiscal tables directly.
 * The fixture's helpers replace the single issuer profile row, turn a main save into the text the
 * page would show, and read single preferences or counts of the NF-e 55 default keys. A second
 * fixture links a fake ERP that reserves series 1 from number 50, to test the series reservation
 * and the next number kept. The crash fixtures run the pdvctl binary with a crash point at each
 * statement event and accept only the old or the new stored values.
 */
#include "app/fiscal_settings/fiscal_settings_actions.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "app/common/uuid.h"
#include "app/erp/erp_testing.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/fiscal_store_testing.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/store/pdvctl_testing.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "contract/base64.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// Expected official production pair for SP. After a production save with that UF, urls() must
// return these two values joined by a space.
const std::string kSpQr = "https://www.nfce.fazenda.sp.gov.br/qrcode";
const std::string kSpConsulta = "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica";
// Refusal text of the main save when the production question is answered no. It is compared with
// the page's "Erro ao salvar: " prefix in front.
const std::string kCancelled = "Ativação de produção cancelada.";

// Encodes an 8x8 red picture in `format` in memory, so checkLogo gets real PNG or JPEG bytes
// without any file on disk.
std::string image(const char* format, int side = 8) {
  QImage picture(side, side, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format);
  return bytes.toStdString();
}

// Fixed answers for the main save. A production answer of nullopt stands for a page that has gone
// away, which the save reports as an empty optional. The NF-e 55 confirmation defaults to yes.
FiscalPageQuestions answers(std::optional<bool> production, std::optional<bool> nfe55 = true) {
  return FiscalPageQuestions{[production] { return production; },
                             [nfe55](const std::string&, const std::string&) { return nfe55; }};
}

class FiscalSettingsActionsTest : public fiscal_testing::FiscalStoreTest {
 protected:
  // Writes a file at the certificate path so that profiles referencing it pass the file check; the
  // cases below show that a missing file is refused.
  void SetUp() override {
    FiscalStoreTest::SetUp();
    certificate = dir / "empresa.pfx";
    testkit::writeFile(certificate, "pfx");
  }
  FiscalSettingsActions actions() { return FiscalSettingsActions(store(), secrets); }
  // Starts from the loaded values, so each case changes only the fields it tests.
  FiscalPageValues page() {
    FiscalPageValues v = actions().load(admin).values;
    return v;
  }
  // Replaces whatever profile row exists with row id 1, holding the given URLs, certificate
  // reference and CSC id; the other profile columns are left empty.
  void profile(const std::string& qr, const std::string& consulta, const std::string& reference,
               const std::string& cscId = "000001") {
    store().database().run("DELETE FROM fiscal_issuer_profile");
    store().database().run(
        "INSERT INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
        "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, csc_id, updated_at) "
        "VALUES (1, '', '', '', '', '', '', '', '', ?, ?, ?, ?, '2026-01-01T00:00:00Z')",
        {qr, consulta, reference, cscId});
  }
  // Both stored URLs joined by a space, or "(none)" when there is no profile row, so "not written"
  // and "written" read differently.
  std::string urls() {
    auto row = store().database().queryOne("SELECT qr_url || ' ' || consulta_url AS u FROM fiscal_issuer_profile");
    return row ? (*row)["u"].get<std::string>() : "(none)";
  }
  // Runs the main save the way the page does. failure() returns "(ok)" when nothing was thrown,
  // and then the message is returned, or "(silent)" for an empty optional. Any other result is a
  // refusal and gets the page's prefix.
  std::string save(const FiscalPageValues& v, const FiscalPageQuestions& ask) {
    std::string message;
    std::string error = failure([&] { message = actions().save(v, admin, ask).value_or("(silent)"); });
    return error == "(ok)" ? message : "Erro ao salvar: " + error;
  }
  // "(none)" separates a key that was never stored from one stored as an empty string.
  std::string preference(const std::string& key) {
    auto row = store().database().queryOne("SELECT value FROM settings WHERE key=?", {key});
    return row ? (*row)["value"].get<std::string>() : "(none)";
  }
  // Number of stored NF-e 55 default keys; a completed NF-e 55 step leaves all thirteen of them.
  int64_t nfe55Rows() {
    return store()
        .database()
        .queryValue("SELECT COUNT(*) FROM settings WHERE key LIKE 'company_nfe55_%'")
        .get<int64_t>();
  }

  testkit::TempDir dir;
  std::filesystem::path certificate;
  platform::MemorySecureStorage secrets;
};

// Without a settings row the load returns defaults. Stored preferences that cannot be read fall
// back to their defaults, and a user without settings.manage gets the permission refusal while the
// values keep their defaults.
TEST_F(FiscalSettingsActionsTest, LoadsDefaultsWithoutASettingsRowAndStopsAtARefusal) {
  auto loaded = actions().load(admin);
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.values.uf, "SP");
  EXPECT_EQ(loaded.values.serie, "1");
  EXPECT_EQ(loaded.values.environment, 2);
  EXPECT_EQ(loaded.values.enabledMethods,
            (std::vector<std::string>{"dinheiro", "pix", "cartao_credito", "cartao_debito"}));
  EXPECT_EQ(loaded.values.paperMm, 80);
  EXPECT_EQ(loaded.companyName, "Loja");

  // Stores valid preferences first, then overwrites them directly with values the load has to
  // reject ("larga" is not a width, "a5" is not a format).
  store().saveCompanyPreferences(admin, Json{{"company_paper_mm", "58"}, {"company_quote_paper_format", "a4"}});
  store().database().run("UPDATE settings SET value='larga' WHERE key='company_paper_mm'");
  store().database().run("UPDATE settings SET value='a5' WHERE key='company_quote_paper_format'");
  loaded = actions().load(admin);
  EXPECT_EQ(loaded.values.paperMm, 80);
  EXPECT_EQ(loaded.values.quoteFormat, "a4");

  // The cashier stops at the NFC-e settings row, so the error is exactly that row's permission
  // refusal and the later items keep their defaults.
  loaded = actions().load(cashier);
  EXPECT_EQ(loaded.error, failure([&] { store().requirePermission(cashier, "settings.manage"); }));
  EXPECT_EQ(loaded.values.uf, "SP");
  EXPECT_EQ(loaded.values.nextNumber, "1");
}

// Production activation is judged on the stored profile and secure storage, not on the page's
// values. A refusal at that step leaves the settings row unchanged and stores no preferences.
TEST_F(FiscalSettingsActionsTest, ProductionActivationJudgesTheStoredProfile) {
  FiscalPageValues v = page();
  v.enabled = true;
  v.environment = 1;
  v.uf = "MG";
  // Creates a settings row (MG, homologation) so that `before` captures a real row to compare with
  // later.
  FiscalLocalService(store()).configureDraft(2, false, 1, admin, 1, "MG");
  profile("http://nfce.fazenda.mg.gov.br/qrcode", "https://nfce.fazenda.mg.gov.br/consulta", certificate.string());
  secrets.write(FiscalIssuerService::_cscKey(), "CSC-1");
  const std::string before = settingsRow();
  EXPECT_EQ(save(v, answers(true)),
            "Erro ao salvar: Os endereços de QR Code/consulta ainda são de homologação. Configure as URLs oficiais de "
            "produção da UF antes de ativar.");
  EXPECT_EQ(settingsRow(), before);
  EXPECT_EQ(preference("company_paper_mm"), "(none)");

  // SP: the official production pair is judged (lower-case UF typed), and written.
  v.uf = "sp";
  profile("https://homologacao.nfce.fazenda.sp.gov.br/qrcode", "x", certificate.string());
  // No refuses with the cancellation text. Nothing (page gone) ends silently, and in both cases
  // the settings row stays as it was.
  EXPECT_EQ(save(v, answers(false)), "Erro ao salvar: " + kCancelled);
  EXPECT_EQ(save(v, answers(std::nullopt)), "(silent)");
  EXPECT_EQ(settingsRow(), before);
  // Yes completes the save: the official pair replaces the profile's URLs and the settings row
  // takes the page's values.
  EXPECT_EQ(save(v, answers(true)),
            "Configurações salvas. Ao finalizar venda fiscal, será tentada autorização on-line no ambiente "
            "selecionado.");
  EXPECT_EQ(urls(), kSpQr + " " + kSpConsulta);
  EXPECT_EQ(settingsRow(), "SP|1|1|1|1");

  struct Case {
    std::string reference, cscId;
    bool csc;
    std::string expected;
  };
  // The certificate reference must name an existing file, except for an "a3:" reference, where no
  // file is checked. A blank CSC id is refused, and so is a blank token in secure storage.
  const std::vector<Case> cases = {
      {"", "1", true, "Certificado A1/A3 não encontrado neste computador."},
      {(dir / "falta.pfx").string(), "1", true, "Certificado A1/A3 não encontrado neste computador."},
      {"a3:{}", "1", true, "(ok)"},  // no file check for A3
      {certificate.string(), " ", true, "Cadastre o identificador CSC válido de produção."},
      {certificate.string(), "1", false,
       "Token CSC de produção não está no cofre deste computador. Configure o CSC antes de ativar a emissão."},
  };
  for (const auto& c : cases) {
    profile(kSpQr, kSpConsulta, c.reference, c.cscId);
    secrets.write(FiscalIssuerService::_cscKey(), c.csc ? "CSC-1" : " ");
    EXPECT_EQ(failure([&] { actions().checkProductionActivation("SP"); }), c.expected) << c.reference;
  }
  // With no profile row the check refuses on its own, before any certificate or CSC check.
  store().database().run("DELETE FROM fiscal_issuer_profile");
  EXPECT_EQ(failure([&] { actions().checkProductionActivation("SP"); }),
            "Cadastre o perfil fiscal antes de ativar produção.");
}

// The main save checks contacts and payment methods before storing anything. Later steps keep what
// earlier steps stored when a step refuses.
TEST_F(FiscalSettingsActionsTest, MainSaveStepsKeepWhatRanBefore) {
  profile("a", "b", certificate.string());
  FiscalPageValues v = page();
  v.email = "loja.com.br";
  EXPECT_EQ(save(v, answers(true)), "Erro ao salvar: Confira telefone e e-mail do orçamento.");
  v.email = "loja@x.com.br";
  // An empty list of enabled methods is refused up front, which leaves the quote e-mail unstored.
  v.enabledMethods.clear();
  EXPECT_EQ(save(v, answers(true)), "Erro ao salvar: Ative pelo menos uma forma de pagamento.");
  EXPECT_EQ(preference("company_quote_email"), "(none)");

  // A series that is not a whole number: NF-e 55 defaults, preferences and URLs stored,
  // the settings row not.
  v = page();
  v.serie = "1a";
  // The company unit is trimmed and upper-cased on storing, as is the NF-e 55 unit ("kg" is stored
  // as "KG").
  v.unit = " un ";
  v.nfe55 = Json{{"natureza", "Venda"}, {"serie", "1"},        {"numero_inicial", "1"},     {"ambiente", "homologacao"},
                 {"pagamento", "90"},   {"indicador_ie", "9"}, {"consumidor_final", "sim"}, {"unidade", "kg"}};
  // Only the start of the refusal is compared; the second save in the stream shows the full text
  // when it fails.
  EXPECT_TRUE(save(v, answers(true)).starts_with("Erro ao salvar: Número inválido")) << save(v, answers(true));
  EXPECT_EQ(nfe55Rows(), 13);
  EXPECT_EQ(preference("company_nfe55_unidade"), "KG");
  EXPECT_EQ(preference("company_unit"), "UN");
  // The SP homologation pair is written although the save fails afterwards, on the series.
  EXPECT_EQ(urls(),
            "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode "
            "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  EXPECT_EQ(settingsRow(), "(none)");

  // A CFOP of three digits stops at the preferences, after the NF-e 55 step.
  v = page();
  v.cfop = "510";
  v.nfe55["natureza"] = "Venda de mercadoria";
  // The nature is stored although the save is refused: the NF-e 55 step commits before the
  // preferences are checked.
  EXPECT_EQ(save(v, answers(true)), "Erro ao salvar: CFOP deve ter 4 dígitos.");
  EXPECT_EQ(preference("company_nfe55_natureza"), "Venda de mercadoria");

  v.cfop = "5102";
  // With NFC-e disabled the save ends with the other closing message, and the settings row now
  // exists.
  EXPECT_EQ(save(v, answers(true)), "Configurações salvas. NFC-e desativada até sua habilitação.");
  EXPECT_EQ(settingsRow(), "SP|2|1|1|0");
}

TEST_F(FiscalSettingsActionsTest, Nfe55ConfirmationAndCounter) {
  FiscalPageValues v = page();
  // Panel empty and not configured: the step does nothing and returns false, so the null confirm
  // callback is never called.
  EXPECT_FALSE(actions().persistNfe55(v, admin, nullptr));  // nothing typed, nothing stored
  v.nfe55 = Json{{"natureza", "Venda"}, {"serie", "1"},        {"numero_inicial", "20"},   {"ambiente", "producao"},
                 {"pagamento", "90"},   {"indicador_ie", "9"}, {"consumidor_final", "sim"}};
  std::string asked;
  // Builds a confirmation that records the series and next number it was shown, then answers
  // `yes`.
  auto confirm = [&](bool yes) {
    return [&asked, yes](const std::string& serie, const std::string& next) -> std::optional<bool> {
      asked = serie + "/" + next;
      return yes;
    };
  };
  // A declined confirmation refuses and stores none of the thirteen keys.
  EXPECT_EQ(failure([&] { actions().persistNfe55(v, admin, confirm(false)); }),
            "Série e numeração da NF-e 55 não confirmadas.");
  EXPECT_EQ(asked, "1/20");
  EXPECT_EQ(nfe55Rows(), 0);

  // Creates the counter table, then a production counter at 8 for the company's series 1. A typed
  // start of 20 is refused because the counter decides the next number; typing 8 is accepted.
  PdvNfe55Defaults::_counter(store().database());
  store().database().run("INSERT INTO pdv_nfe55_counter VALUES (?, 'producao', 1, 8)", {store_testing::kWindowCnpj});
  EXPECT_EQ(failure([&] { actions().persistNfe55(v, admin, confirm(true)); }),
            "Já existem notas nesta série/ambiente. O próximo número é 8 e não pode ser editado manualmente.");
  v.nfe55["numero_inicial"] = "8";
  EXPECT_TRUE(actions().persistNfe55(v, admin, confirm(true)));

  // Stored: only the nature changed asks nothing; a new environment asks again.
  v.nfe55Configured = true;
  asked.clear();
  v.nfe55["natureza"] = "Venda de produção";
  EXPECT_TRUE(actions().persistNfe55(v, admin, confirm(false)));
  EXPECT_EQ(asked, "");
  v.nfe55["ambiente"] = "homologacao";
  EXPECT_EQ(failure([&] { actions().persistNfe55(v, admin, confirm(false)); }),
            "Série e numeração da NF-e 55 não confirmadas.");
}

// The quote header refuses an e-mail without "@", an e-mail of 162 characters and a phone of 46.
// The e-mail is stored trimmed, and the logo text is stored as given, without being decoded.
TEST_F(FiscalSettingsActionsTest, QuoteHeaderAndLogo) {
  FiscalPageValues v = page();
  v.email = "sem-arroba";
  EXPECT_EQ(failure([&] { actions().saveQuoteHeader(v, admin); }), "Confira telefone e e-mail da empresa.");
  v.email = std::string(150, 'a') + "@loja.com.br";
  EXPECT_EQ(failure([&] { actions().saveQuoteHeader(v, admin); }), "Confira telefone e e-mail da empresa.");
  v.email = " contato@loja.com.br ";
  v.phone = std::string(46, '1');
  EXPECT_EQ(failure([&] { actions().saveQuoteHeader(v, admin); }), "Confira telefone e e-mail da empresa.");
  v.phone = "(11) 3333-4444";
  v.quoteFormat = "80";
  v.logoBase64 = "não é base64";  // kept and saved back unchanged
  EXPECT_EQ(failure([&] { actions().saveQuoteHeader(v, admin); }), "(ok)");
  EXPECT_EQ(preference("company_quote_email"), "contato@loja.com.br");
  EXPECT_EQ(preference("company_quote_logo_base64"), "não é base64");
  EXPECT_EQ(failure([&] { actions().saveQuoteHeader(v, cashier); }),
            failure([&] { store().requirePermission(cashier, "settings.manage"); }));

  // checkLogo judges the bytes, not a file name, and returns their base64 encoding.
  const std::string png = image("PNG");
  const std::string jpeg = image("JPG");
  EXPECT_EQ(FiscalSettingsActions::checkLogo(jpeg), contract::base64Encode(jpeg));  // whatever the file is named
  EXPECT_EQ(failure([&] { FiscalSettingsActions::checkLogo(png); }), "(ok)");
  struct Case {
    std::string bytes, expected;
  };
  // A PNG padded with zero bytes to 1,200,001 bytes, one over the size limit.
  std::string big = png + std::string(1'200'001 - png.size(), '\0');
  // Empty bytes fail the size rule. A GIF header fails the type check. A PNG signature followed by
  // zeros passes the type check but fails to decode.
  const std::vector<Case> cases = {
      {"", "Logo deve ter até 1,2 MB."},
      {big, "Logo deve ter até 1,2 MB."},
      {"GIF89a" + std::string(100, 'x'), "Selecione uma imagem PNG ou JPEG válida."},
      {"\x89PNG\r\n\x1a\n" + std::string(32, '\0'), "Imagem inválida ou muito grande. Selecione outro PNG/JPEG."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { FiscalSettingsActions::checkLogo(c.bytes); }), c.expected) << c.bytes.size();
  // 1,200,000 bytes pass the size rule (a PNG with trailing bytes still decodes).
  EXPECT_EQ(failure([&] { FiscalSettingsActions::checkLogo(png + std::string(1'200'000 - png.size(), '\0')); }),
            "(ok)");
}

// Custom payment methods are refused when the trimmed name matches an existing label regardless of
// case ("pix", "TICKET"). The name must be 2 to 20 bytes after trimming, and the fiscal type must
// be valid; "Crediário" is short enough, so its type 14 is what is refused.
TEST_F(FiscalSettingsActionsTest, PaymentMethodsCatalogue) {
  std::vector<std::string> catalog = page().catalog;
  EXPECT_EQ(failure([&] { FiscalSettingsActions::newPaymentMethod(catalog, "pix", "10"); }),
            "Já existe uma forma com esse nome.");
  const std::string ticket = FiscalSettingsActions::newPaymentMethod(catalog, " Ticket ", "10");
  EXPECT_EQ(ticket, "custom_10_5469636b6574");
  catalog.push_back(ticket);
  EXPECT_EQ(failure([&] { FiscalSettingsActions::newPaymentMethod(catalog, "TICKET", "99"); }),
            "Já existe uma forma com esse nome.");
  const std::string sizeRule = "Informe um nome de 2 a 20 bytes e um tipo fiscal válido.";
  EXPECT_EQ(failure([&] { FiscalSettingsActions::newPaymentMethod(catalog, " a ", "10"); }), sizeRule);
  EXPECT_EQ(failure([&] { FiscalSettingsActions::newPaymentMethod(catalog, "Vale alimentação 123", "10"); }),
            sizeRule);  // 20 characters, 21 bytes
  EXPECT_EQ(failure([&] { FiscalSettingsActions::newPaymentMethod(catalog, "Crediário", "14"); }), sizeRule);

  FiscalPageValues v = page();
  v.catalog = catalog;
  // The new custom key is stored in the catalogue but stays out of the enabled methods; both are
  // stored comma-separated in their order.
  EXPECT_EQ(save(v, answers(true)), "Configurações salvas. NFC-e desativada até sua habilitação.");
  EXPECT_EQ(preference("company_payment_catalog"), "dinheiro,pix,cartao_credito,cartao_debito,custom_10_5469636b6574");
  EXPECT_EQ(preference("company_payment_methods"), "dinheiro,pix,cartao_credito,cartao_debito");

  // Only c1 and the entry with numeric id 7 are kept: the inactive account, the empty id and the
  // entry that is not a map are dropped. An "accounts" value that is not an array yields nothing.
  const Json snapshot = {{"accounts", Json::array({{{"id", "c1"}, {"ativo", true}, {"nome", "Caixa"}},
                                                   {{"id", "c2"}, {"ativo", false}},
                                                   {{"id", ""}, {"ativo", true}},
                                                   {{"id", 7}, {"ativo", true}},
                                                   "c3"})}};
  const auto accounts = FiscalSettingsActions::activeAccounts(snapshot);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0]["id"], "c1");
  EXPECT_EQ(accounts[1]["id"], 7);
  EXPECT_TRUE(FiscalSettingsActions::activeAccounts(Json{{"accounts", "x"}}).empty());
}

// Fixture linked to a fake ERP that reserves series 1 with first number 50 for this computer.
class SeriesSyncTest : public erp_testing::ErpStoreTest {
 protected:
  FiscalSettingsActions actions() { return FiscalSettingsActions(store(), secrets); }
  Json scenario() {
    Json s = erp_testing::linkScenario();
    s["series"] = Json{{"serie_nfce", 1}, {"primeiro_numero", 50}};
    return s;
  }
  // The stored series and next number as "serie|next", or "(none)" without a settings row.
  std::string row() {
    auto r = store().database().queryOne("SELECT serie || '|' || next_number AS r FROM fiscal_settings");
    return r ? (*r)["r"].get<std::string>() : "(none)";
  }
};

TEST_F(SeriesSyncTest, StoresTheErpSeriesWithTheRightNextNumber) {
  link(scenario());
  FiscalPageValues v = actions().load(admin).values;
  auto erp = bridge();
  const auto reservation = actions().reserveSeries(*erp);
  EXPECT_EQ(reservation.erpSerie, 1);
  EXPECT_EQ(reservation.firstNumber, 50);
  struct Case {
    std::string serie, next;
    bool question;
    int64_t stored;
  };
  // The page's next number is kept only when the page series equals the ERP's and the number is
  // whole and not below the reserved first number (57 kept; 40 and "x" become 50). Another series
  // needs the question and gets 50; an empty series asks nothing. The ERP series is always the one
  // stored.
  for (const Case& c : std::vector<Case>{{"1", "57", false, 57},
                                         {"1", "40", false, 50},
                                         {"1", "x", false, 50},
                                         {"3", "70", true, 50},
                                         {"", "70", false, 50}}) {
    v.serie = c.serie;
    v.nextNumber = c.next;
    EXPECT_EQ(FiscalSettingsActions::seriesNeedsConfirmation(c.serie, reservation), c.question) << c.serie;
    EXPECT_EQ(actions().storeSeries(v, reservation, admin), c.stored) << c.serie << " " << c.next;
    EXPECT_EQ(row(), "1|" + std::to_string(c.stored));
    // Removes the row so each case starts without a settings row.
    store().database().run("DELETE FROM fiscal_settings");
  }
}

// An authorised production document (ambiente 1) under series 2 blocks the reservation of series
// 1, and no settings row is written.
TEST_F(SeriesSyncTest, ProductionRowsUnderAnotherSeriesRefuse) {
  link(scenario());
  auto& db = store().database();
  // Foreign keys are switched off just for the insert, because the random sale id matches no sale.
  db.exec("PRAGMA foreign_keys=OFF");
  db.run(
      "INSERT INTO fiscal_queue(id, sale_id, state, updated_at, modelo, serie, numero, ambiente) "
      "VALUES (?, ?, 'autorizada', '2026-01-01T00:00:00Z', '65', 2, 10, 1)",
      {newUuidV4(), newUuidV4()});
  db.exec("PRAGMA foreign_keys=ON");
  auto erp = bridge();
  EXPECT_EQ(failure([&] { actions().reserveSeries(*erp); }),
            "Já existem documentos de produção vinculados a outra série. Ajuste a alocação com o responsável fiscal, "
            "sem reutilizar números.");
  EXPECT_EQ(row(), "(none)");
}

}  // namespace
}  // namespace velmora

// Crash safety of the page's two counter writes: pdvctl killed (SIGKILL) at every
// statement event of the series synchronisation's store and of the NF-e 55 defaults'
// save leaves each value old or new, never a mix.
namespace velmora {
namespace {

class FiscalPageCrashTest : public erp_testing::ErpStoreTest {
 protected:
  // Runs pdvctl for the test company with the shared CA certificate, the flags folder and this
  // test's APPDATA, reopening the store first, with a two-minute limit.
  testkit::ProcessResult ctl(std::vector<std::string> args, const std::string& input = "") {
    reopen();
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    args.push_back("flags-folder=" + flagsDir.path().string());
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    options.timeout = std::chrono::seconds(120);
    return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  }
  // Expects exit code 0 and parses standard output as JSON without throwing on bad text.
  Json ok(std::vector<std::string> args, const std::string& input = "") {
    auto r = ctl(std::move(args), input);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  // Values ordered by key and joined, so two stored states can be compared as strings.
  std::string nfe55Rows() {
    std::string out;
    for (const Json& row :
         store().database().query("SELECT value FROM settings WHERE key LIKE 'company_nfe55_%' ORDER BY key"))
      out += row["value"].get<std::string>() + "|";
    return out;
  }
};

// A crash point beyond the last event runs the sync to the end and reports how many statement
// events it had. Each point from 1 to that count then crashes the process, and next_number must be
// the reset 10 or the synced 57.
TEST_F(FiscalPageCrashTest, SeriesSynchronisationStoresWholeOrNothing) {
  Json scenario = erp_testing::linkScenario();
  scenario["series"] = Json{{"serie_nfce", 1}, {"primeiro_numero", 50}};
  auto& erp = startFake(scenario);
  // The erp command reads the ca and flags options too.
  ok({"erp", "action=address", "host=" + erp.address()});
  ok({"erp", "action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, "segredo\n");
  // Creates a settings row with next number 10, the value each crash run starts from.
  FiscalLocalService(store()).configureDraft(2, false, 10, admin, 1, "SP");
  const std::vector<std::string> sync = {"fiscal-page", "action=sync-series", "actor=" + admin, "serie=1", "next=57"};

  auto withCrash = [&](int64_t k) {
    auto args = sync;
    args.push_back("crash_at=" + std::to_string(k));
    return args;
  };
  const Json full = ok(withCrash(1'000'000));
  ASSERT_EQ(full["next_number"], 57) << full.dump();
  const int64_t events = full["events"].get<int64_t>();
  ASSERT_GT(events, 2);
  for (int64_t k = 1; k <= events; ++k) {
    store().database().run("UPDATE fiscal_settings SET next_number=10");
    auto r = ctl(withCrash(k));
    EXPECT_NE(r.exitCode, 0) << "crash point " << k << ": " << r.out;
    const Json next = store().database().queryValue("SELECT next_number FROM fiscal_settings");
    EXPECT_TRUE(next == 10 || next == 57) << "crash point " << k << ": " << next.dump();
  }
}

// One case per block of the NF-e 55 defaults' statement events.
class Nfe55DefaultsKilled : public FiscalPageCrashTest,
                            public ::testing::WithParamInterface<store_testing::KillBlock> {};

TEST_P(Nfe55DefaultsKilled, StoreWholeOrNothing) {
  auto save = [&](const std::string& natureza, const std::string& numero, const std::string& crash) {
    std::vector<std::string> args = {"nfe55-defaults",       "action=save",  "actor=" + admin,
                                     "natureza=" + natureza, "serie=1",      "numero_inicial=" + numero,
                                     "ambiente=producao",    "pagamento=90", "indicador_ie=9",
                                     "consumidor_final=sim", "unidade=un"};
    if (!crash.empty()) args.push_back("crash_at=" + crash);
    return ctl(args);
  };
  // Saves the "old" values and then the "new" ones to record both stored states; they must differ
  // or the test proves nothing.
  ASSERT_EQ(save("Venda antiga", "3", "").exitCode, 0);
  const std::string before = nfe55Rows();
  ASSERT_EQ(save("Venda nova", "9", "1000000").exitCode, 0);
  const std::string after = nfe55Rows();
  ASSERT_NE(before, after);
  // Restores the old values before measuring, so the measured run makes the same changes as each
  // crashing run.
  ASSERT_EQ(save("Venda antiga", "3", "").exitCode, 0);
  const Json full = Json::parse(save("Venda nova", "9", "1000000").out);
  const int64_t events = full["events"].get<int64_t>();
  // Checks that this parameter's block of crash points lies within the event count, and stops the
  // case if it does not.
  store_testing::expectBlockWithin(GetParam(), events);
  if (HasFatalFailure()) return;
  for (int64_t k = GetParam().first; k <= std::min(GetParam().last, events); ++k) {
    ASSERT_EQ(save("Venda antiga", "3", "").exitCode, 0);
    auto r = save("Venda nova", "9", std::to_string(k));
    EXPECT_NE(r.exitCode, 0) << k;
    const std::string rows = nfe55Rows();
    EXPECT_TRUE(rows == before || rows == after) << "crash point " << k << ": " << rows;
  }
}

// One test instance per block from store_testing::killBlocks(8, 5), each named by killBlockName.
INSTANTIATE_TEST_SUITE_P(Blocks, Nfe55DefaultsKilled, ::testing::ValuesIn(store_testing::killBlocks(8, 5)),
                         [](const ::testing::TestParamInfo<store_testing::KillBlock>& info) {
                           return store_testing::killBlockName("save", info.param);
                         });

}  // namespace
}  // namespace velmora
