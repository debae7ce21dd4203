// The voiding of unused numbers against a stand-in engine (the real engine and the fake
// tax authority run in pdv_batch_pdvctl_test.cpp).
#include "app/nfce/pdv_inutilizacao_service.h"

#include <gtest/gtest.h>

#include <set>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/secure_storage.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

// 37 characters after trimming, inside the 15-to-255 limit.
constexpr const char* kReason = "Numeracao pulada por falha do sistema";

// Every test starts with a non-A3 certificate path, a stored A1 password, next_number 50 (so only
// ranges ending at 49 or lower pass), and an engine that confirms every voiding.
class InutilizacaoTest : public nfce_testing::NfceStoreTest {
 protected:
  void SetUp() override {
    NfceStoreTest::SetUp();
    nfce_testing::writeIssuerProfile(store().database(), "/certs/empresa.pfx");
    secrets.write(FiscalIssuerService::_passwordKey(), "senha-a1-secreta");
    store().database().run("UPDATE fiscal_settings SET next_number=50");
    engine.answer("inutilizar", voided());
  }
  // Meets every condition of `confirmed`: ok, inutilizada, cStat "102", a protocol of at least 10
  // characters, and a non-empty `xml_retorno`.
  static Json voided() {
    return Json{{"ok", true},
                {"acao", "inutilizar"},
                {"http_status", 200},
                {"cstat", "102"},
                {"xmotivo", "Inutilizacao de numero homologado"},
                {"inutilizada", true},
                {"protocolo", "135260000000999"},
                {"xml_pedido", "<inutNFe/>"},
                {"xml_retorno", "<retInutNFe/>"}};
  }
  // Built anew for each call on the current `runner`, so replacing `runner` takes effect on the
  // next request.
  PdvInutilizacaoService service() { return PdvInutilizacaoService(store(), secrets, *runner); }
  // Year 26 and the admin operator unless given; an empty `op` means admin.
  std::map<std::string, std::string> request(int64_t first, int64_t last, int64_t year = 26,
                                             const std::string& op = "") {
    return service().request(first, last, op.empty() ? admin : op, kReason, year);
  }
  int64_t count() { return value("SELECT COUNT(*) FROM fiscal_inutilizacoes").get<int64_t>(); }

  platform::MemorySecureStorage secrets;
  nfce_testing::StandInEngine engine;
  // Held by pointer so a test can swap in a runner whose engine path does not exist.
  std::unique_ptr<PdvEngineRunner> runner = std::make_unique<PdvEngineRunner>(engine.path());
};

// Each case breaks one limit: year 100 or -1; first 0; 1,001 numbers; reversed bounds; 14
// characters once trimmed; 256 characters; an end past 999,999,999.
TEST_F(InutilizacaoTest, BadInputIsRefusedBeforeAnyRead) {
  struct Case {
    int64_t first, last, year;
    std::string justification;
  } cases[] = {{40, 49, 100, kReason},
               {40, 49, -1, kReason},
               {0, 9, 26, kReason},
               {40, 1040, 26, kReason},
               {49, 40, 26, kReason},
               {40, 49, 26, "  14 caracteres  "},
               {40, 49, 26, std::string(256, 'x')},
               {999'999'990, 1'000'000'000, 26, kReason}};
  // "ninguem" has no permission. The input error still comes first, which shows the limits are
  // checked before the permission.
  for (const auto& c : cases) {
    // An unknown operator: the limits come before the permission and every read.
    EXPECT_EQ(failure([&] { service().request(c.first, c.last, "ninguem", c.justification, c.year); }),
              "Ano, faixa ou justificativa inválidos (15 a 255 caracteres).")
        << c.first << "-" << c.last << " " << c.year;
  }
  // No refused case recorded a row or ran the engine.
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(engine.calls(), "");
  // 1,000 numbers and 15 characters are inside the limits.
  store().database().run("UPDATE fiscal_settings SET next_number=2000");
  // Range 1..1000 (1,000 numbers) under next_number 2000, with a justification of 15 characters
  // after trimming, though "ç" takes two bytes.
  EXPECT_EQ(service().request(1, 1000, admin, "  " + std::string("ç", 2) + std::string(14, 'a') + " ", 26)["status"],
            "inutilizada");
}

TEST_F(InutilizacaoTest, AGapBelowTheNextNumberIsVoidedWithTheEnginesRequest) {
  // 50 equals the next number, so it is not below it.
  EXPECT_EQ(failure([&] { request(40, 50); }), "Somente lacunas abaixo do próximo número fiscal.");
  // The cashier lacks fiscal.invalidate; the message is the store's denial text.
  EXPECT_EQ(failure([&] { request(40, 49, 26, cashier); }),
            "Acesso negado: Inutilizar lacunas não usadas de numeração NFC-e.");
  const auto r = request(40, 49);
  EXPECT_EQ(r.at("status"), "inutilizada");
  EXPECT_EQ(r.at("protocolo"), "135260000000999");
  EXPECT_EQ(r.at("message"), "Numeração inutilizada. Protocolo SEFAZ: 135260000000999");

  // Exactly these keys are sent; the password is among them because the fixture's path is not A3.
  const Json sent = engine.request("inutilizar");
  std::set<std::string> keys;
  for (auto& [k, v] : sent.items()) keys.insert(k);
  EXPECT_EQ(keys,
            (std::set<std::string>{"acao", "certificate_path", "certificate_password", "emitente_cnpj", "uf",
                                   "ambiente", "ano", "serie", "numero_inicial", "numero_final", "justificativa"}));
  // Environment 2 maps to "homologacao".
  EXPECT_EQ(sent["ambiente"], "homologacao");
  EXPECT_EQ(sent["serie"], 1);
  EXPECT_EQ(sent["ano"], 26);
  EXPECT_EQ(sent["numero_inicial"], 40);
  EXPECT_EQ(sent["justificativa"], kReason);

  const Json stored = store().database().queryOne("SELECT * FROM fiscal_inutilizacoes").value();
  EXPECT_EQ(stored["status"], "inutilizada");
  EXPECT_EQ(stored["cstat"], "102");
  EXPECT_EQ(stored["xml_pedido"], "<inutNFe/>");
  // `retorno` holds the authority's reason (`xmotivo`).
  EXPECT_EQ(stored["retorno"], "Inutilizacao de numero homologado");
  EXPECT_EQ(stored["operador_id"], admin);
  EXPECT_EQ(stored["ambiente"], 2);
  EXPECT_EQ(stored["created_at"], "2026-03-11T12:00:00.000Z");

  // The same numbers again, overlapping or not, in the same year: refused; another year is free.
  EXPECT_EQ(failure([&] { request(45, 49); }), "Faixa já solicitada; consultar antes de nova tentativa.");
  // The overlap check is per year, so year 25 is a separate range.
  EXPECT_EQ(request(45, 49, 25).at("status"), "inutilizada");
  EXPECT_EQ(count(), 2);
}

TEST_F(InutilizacaoTest, NumbersTheTillKnowsAreRefused) {
  // Any state blocks (a cancelled document included), except the two closings whose
  // number never reached an authorised document.
  sale({{"state", "cancelada"}, {"numero", 45}, {"serie", 1}, {"ambiente", 2}, {"attempts", 1}});
  // A cancelled document still holds its number.
  EXPECT_EQ(failure([&] { request(40, 49); }), "Faixa contém número já emitido ou reservado: 45");
  // The 217 closing no longer blocks, but the imported receipt at 47 of the company's CNPJ now
  // does.
  store().database().run("UPDATE fiscal_queue SET state='retirada_fila_consulta_217' WHERE numero=45");
  store().database().run(
      "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, issued_at, "
      "total_cents, status, protocol, xml, imported_by, imported_at) VALUES ('r1', 'k1', '65', 47, '1', "
      "'11222333000181', 'Empresa', '2026-01-01', 100, 'autorizada', '1', '<x/>', ?, '2026-01-01')",
      {admin});
  EXPECT_EQ(failure([&] { request(40, 49); }), "Faixa possui documento importado do emitente.");
  // Both refusals happened before any row was written.
  EXPECT_EQ(count(), 0);
  // 40..46 stops below the imported 47.
  EXPECT_EQ(request(40, 46).at("status"), "inutilizada");
  // A rejeitada_encerrada number does not block. An authorised 35 in series 2 does not block
  // series 1.
  sale({{"state", "rejeitada_encerrada"}, {"numero", 30}, {"serie", 1}, {"ambiente", 2}, {"attempts", 1}});
  sale({{"state", "autorizada"}, {"numero", 35}, {"serie", 2}, {"ambiente", 2}, {"attempts", 1}});
  EXPECT_EQ(request(30, 39).at("status"), "inutilizada");
}

TEST_F(InutilizacaoTest, AnUnconfirmedAnswerIsPendingAndBlocksTheRange) {
  Json answer = voided();
  // Only the returned XML is missing, and that alone makes the answer unconfirmed.
  answer["xml_retorno"] = "";
  engine.answer("inutilizar", answer);
  const auto r = request(40, 49);
  EXPECT_EQ(r.at("status"), "pendente_consulta");
  EXPECT_EQ(r.at("message"),
            "Inutilização NÃO confirmada (cStat 102). Não reenviar sem consulta à SEFAZ. Inutilizacao de numero "
            "homologado");
  // Raised so 45..60 passes the next-number check and reaches the overlap check.
  store().database().run("UPDATE fiscal_settings SET next_number=100");
  EXPECT_EQ(failure([&] { request(45, 60); }), "Faixa já solicitada; consultar antes de nova tentativa.");
  EXPECT_EQ(failure([&] { request(40, 49); }), "Faixa já solicitada; consultar antes de nova tentativa.");

  // A run that failed after it had signed (the request went out) is pending too.
  engine.answer("inutilizar",
                Json{{"ok", false}, {"acao", "inutilizar"}, {"xml_pedido", "<inutNFe/>"}, {"error", "SEFAZ: timeout"}});
  // `xml_pedido` is present, so the request may have gone out and the row is pending.
  EXPECT_EQ(request(20, 29).at("status"), "pendente_consulta");
  engine.raw("inutilizar", "", "", 1);  // nothing readable: unknown whether it was sent
  // An empty `acao` with an engine that exists does not qualify as "not sent".
  EXPECT_EQ(request(10, 19).at("status"), "pendente_consulta");
  // Three rows: 40..49, 20..29 and 10..19.
  EXPECT_EQ(count(), 3);
}

// Nothing reached the authority: recorded as a local failure, and the same range asked
// again repeats on that row.
TEST_F(InutilizacaoTest, ALocalFailureIsRepeatedOnTheSameRow) {
  // The engine path no longer exists, so the client reports the engine missing.
  runner = std::make_unique<PdvEngineRunner>(engine.path() / "ausente");
  auto r = request(40, 49);
  EXPECT_EQ(r.at("status"), "falha_local");
  EXPECT_EQ(r.at("message"),
            "Inutilização não enviada à SEFAZ: Motor fiscal não instalado. Corrija e solicite a mesma faixa "
            "novamente.");
  const Json first = store().database().queryOne("SELECT * FROM fiscal_inutilizacoes").value();
  // With no `xmotivo`, the engine's error text is what is stored.
  EXPECT_EQ(first["retorno"], "Motor fiscal não instalado.");

  // The certificate refused by the engine before any request was signed: also local.
  runner = std::make_unique<PdvEngineRunner>(engine.path());
  // `acao` is set, with no request XML, no cStat and no HTTP status, so this counts as not sent.
  engine.answer("inutilizar",
                Json{{"ok", false}, {"acao", "inutilizar"}, {"error", "Senha do certificado A1 incorreta."}}, 1);
  EXPECT_EQ(request(40, 49).at("status"), "falha_local");
  // The failure row was reused instead of a second row being added.
  EXPECT_EQ(count(), 1);
  engine.answer("inutilizar", voided());
  EXPECT_EQ(request(40, 49).at("status"), "inutilizada");
  // Still one row: the confirmed answer also landed on the failure row.
  EXPECT_EQ(count(), 1);
  const Json repeated =
      store().database().queryOne("SELECT * FROM fiscal_inutilizacoes WHERE id=?", {first["id"]}).value();
  EXPECT_EQ(repeated["status"], "inutilizada");
  EXPECT_EQ(repeated["protocolo"], "135260000000999");
  EXPECT_EQ(engine.calls(), "inutilizar inutilizar");  // the missing engine ran nothing
}

TEST_F(InutilizacaoTest, PasswordsAndSettings) {
  // Without the stored password, the non-A3 path is refused before any write.
  secrets.remove(FiscalIssuerService::_passwordKey());
  EXPECT_EQ(failure([&] { request(40, 49); }), "Senha A1 não configurada.");
  // An "a3:" path needs no password, and an empty one is sent.
  store().database().run("UPDATE fiscal_issuer_profile SET certificate_path='a3:token-1'");
  EXPECT_EQ(request(40, 49).at("status"), "inutilizada");
  EXPECT_EQ(engine.request("inutilizar")["certificate_path"], "a3:token-1");
  EXPECT_EQ(engine.request("inutilizar")["certificate_password"], "");
  store().database().run("DELETE FROM fiscal_issuer_profile");
  // Without an issuer profile, nothing can proceed.
  EXPECT_EQ(failure([&] { request(30, 39); }), "Configure a empresa e certificado fiscal primeiro.");
  // Only the A3 request wrote a row.
  EXPECT_EQ(count(), 1);
}

TEST_F(InutilizacaoTest, HistoryIsNewestFirst) {
  request(40, 49);
  // Moves the clock so the two rows differ in `created_at`.
  manual.advance(std::chrono::seconds(5));
  request(30, 39);
  // The cashier can view history while holding receipts.view.
  const auto rows = service().history(cashier);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["numero_inicial"], 30);
  EXPECT_EQ(rows[1]["numero_inicial"], 40);
  // Once this permission row is inserted, the cashier's history call is denied.
  store().database().run("INSERT INTO operator_permissions VALUES (?, 'receipts.view', 0, '2026-01-01')", {cashier});
  EXPECT_EQ(failure([&] { service().history(cashier); }), "Acesso negado: Consultar cupons fiscais.");
}

}  // namespace
}  // namespace velmora
