/*
 * Tests the CNAB cycle services and the page's readers against a fake ERP store: the wallet check
 * and its label, the lenient readers and file-name checks, the registration notice, the Bradesco
 * slip PDF, and the remittance, return, settlement, prepare, stored-remittance and WhatsApp-send
 * flows. Refusals are read as text through failureOf. The CnabCycleTest fixture links the till to
 * a scenario built from cnabStore(). It runs remit with a save chooser that records the question
 * and either cancels or answers a file in a temporary folder. What reached the ERP is read from
 * the fake's posts and journal, and what stayed on disk from the folder's listing.
 */
#include "app/finance/erp_finance_routes.h"
#include "app/finance/pdv_cnab_cycle.h"

#include <gtest/gtest.h>

#include <map>

#include "app/common/app_error.h"
#include "app/finance/cnab_testing.h"
#include "app/finance/pdv_boleto_registration_notice.h"
#include "contract/text.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using cnab_testing::cnabPosts;
using cnab_testing::cnabScenario;
using cnab_testing::cnabStore;
using Cycle = PdvCnabCycle;

// Returns the message of the AppError that f throws, or "" when f returns normally; any other
// exception escapes and fails the test, so "" always means f succeeded.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.message();
  }
  return "";
}

// The cases pin the order of problems. The account is looked up first: it is "not found" when
// absent or when it appears twice. Then bank and layout are compared, then the account's COMPE
// code is checked ("37" and "0237" both fail), then its layout ("CNAB400" is not a defined one).
TEST(CnabWalletCheck, ProblemsInOrderAndValuesComparedAsTheyCome) {
  const Json accounts = cnab_testing::cnabAccounts();
  // A minimal wallet with only its account, bank and layout.
  auto wallet = [](Json account, const char* bank, const char* layout) {
    return Json{{"conta_financeira", account}, {"banco_codigo", bank}, {"layout_cnab", layout}};
  };
  Json twice = accounts;
  twice.push_back(accounts[0]);
  // An account whose id is the number 7: the wallet's text "7" does not find it, while the number
  // 7 does, so ids are compared as JSON values and not as text.
  Json digits = Json::array({{{"id", 7}, {"banco_codigo", "237"}, {"boleto_layout_cnab", "400"}}});
  const struct {
    Json wallet, accounts;
    std::optional<std::string> problem;
  } cases[] = {
      {wallet("acc_bradesco", "237", "400"), accounts, std::nullopt},
      {wallet("acc_bradesco", "237", "240"), accounts, "Banco ou layout CNAB da carteira diverge da conta bancária."},
      {wallet("acc_bradesco", "341", "400"), accounts, "Banco ou layout CNAB da carteira diverge da conta bancária."},
      {wallet("acc_bradesco", "237", "400"), twice, "Conta bancária da carteira não encontrada."},
      {wallet("nenhuma", "237", "400"), accounts, "Conta bancária da carteira não encontrada."},
      {wallet("7", "237", "400"), digits, "Conta bancária da carteira não encontrada."},
      {wallet(7, "237", "400"), digits, std::nullopt},
      {wallet(7, "37", "400"), Json::array({{{"id", 7}, {"banco_codigo", "37"}, {"boleto_layout_cnab", "400"}}}),
       "Conta bancária sem código oficial COMPE de três dígitos."},
      {wallet(7, "0237", "400"), Json::array({{{"id", 7}, {"banco_codigo", "0237"}, {"boleto_layout_cnab", "400"}}}),
       "Conta bancária sem código oficial COMPE de três dígitos."},
      {wallet(7, "237", "CNAB400"),
       Json::array({{{"id", 7}, {"banco_codigo", "237"}, {"boleto_layout_cnab", "CNAB400"}}}),
       "Layout CNAB da conta bancária não definido."},
  };
  // Streaming the wallet names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(Cycle::walletConfigProblem(c.wallet, c.accounts), c.problem) << c.wallet;

  // homologado false gives the "(QA)" mark; bank 001 with layout 240 passes against acc_profile,
  // so the label has no BLOQUEADA part.
  const Json qa{{"nome", "BB"}, {"banco_codigo", "001"}, {"layout_cnab", "240"}, {"homologado", false},
                {"conta_financeira", "acc_profile"}};
  EXPECT_EQ(Cycle::walletLabel(qa, accounts), "BB — banco 001 / CNAB 240 (QA)");
  // Switching the layout to 400 makes the check fail against the same account, so the label gains
  // " — BLOQUEADA: " and the problem text after the homologado mark.
  Json blocked = qa;
  blocked["layout_cnab"] = "400";
  blocked["homologado"] = true;
  EXPECT_EQ(Cycle::walletLabel(blocked, accounts),
            "BB — banco 001 / CNAB 400 (homologado) — BLOQUEADA: Banco ou layout CNAB da carteira diverge da conta "
            "bancária.");
}

TEST(CnabPageReaders, MoneyItemsSelectionAndNames) {
  EXPECT_EQ(cnab::money(Json(1234.5)), "R$ 1234,50");
  EXPECT_EQ(cnab::money(Json(-2)), "R$ -2,00");
  // A number written as text is not read as a number, so "12.50" shows as R$ 0,00.
  EXPECT_EQ(cnab::money(Json("12.50")), "R$ 0,00");
  EXPECT_EQ(cnab::money(Json()), "R$ 0,00");
  EXPECT_EQ(cnab::val(Json()), "");
  EXPECT_EQ(cnab::val(Json(12)), "12");
  // Only the object entry survives items(): the number 1 and the text "x" are dropped, and a key
  // whose value is not a list yields nothing.
  const Json snapshot{{"boletos", Json::array({1, Json{{"id", "a"}}, "x"})}, {"eligible", "nada"}};
  EXPECT_EQ(cnab::items(&snapshot, "boletos").size(), 1u);
  EXPECT_TRUE(cnab::items(&snapshot, "eligible").empty());
  EXPECT_TRUE(cnab::items(nullptr, "boletos").empty());
  EXPECT_TRUE(cnab::selectable(Json{{"status", "rejeitado"}}));
  // A slip already in a remittance is not selectable, even as a draft.
  EXPECT_FALSE(cnab::selectable(Json{{"status", "rascunho"}, {"remessa", "rem_1"}}));
  EXPECT_FALSE(cnab::selectable(Json{{"status", "registrado"}}));

  // "pasta/.." reduces to ".." and "x/" to "", and both are refused; "\x01\x02" loses every
  // character to the control-character filter and ends empty, so it is refused too.
  const struct {
    std::string name;
    std::string plain;  // "" = refused
  } names[] = {{"CB100301.REM", "CB100301.REM"}, {"../../x.rem", "x.rem"}, {"a\\b\\c.pdf", "c.pdf"},
               {"bo\nleto.pdf", "boleto.pdf"},  {"pasta/..", ""},        {"x/", ""},
               {"\x01\x02", ""}};
  for (const auto& n : names) {
    std::string got;
    // When the name is refused the assignment never runs, so got stays "" and the failure holds
    // the refusal text.
    const std::string failure = failureOf([&] { got = Cycle::plainFileName(n.name, "Nome de arquivo inválido."); });
    EXPECT_EQ(got, n.plain) << n.name;
    EXPECT_EQ(failure, n.plain.empty() ? "Nome de arquivo inválido." : "") << n.name;
  }
  EXPECT_EQ(Cycle::boletoFileName(Json{{"nosso_numero", "123"}, {"status", "rascunho"}}),
            "boleto_123_PREVIA_NAO_PAGAR.pdf");
  EXPECT_EQ(Cycle::boletoFileName(Json{{"nosso_numero", "123"}, {"status", "pago"}}), "boleto_123.pdf");
  // The name is built first and reduced afterwards: "boleto_../../7.pdf" keeps only what follows
  // its last "/", giving "7.pdf".
  EXPECT_EQ(Cycle::boletoFileName(Json{{"nosso_numero", "../../7"}, {"status", "registrado"}}), "7.pdf");
}

// newlyRegistered(seen, after, before): without a before snapshot nothing is reported. Here n is
// new and c was already registered, so only a and b qualify. Each call yields b first, then a, in
// after's order, skipping the ids already in seen. A before whose boletos is not a list reports
// nothing.
TEST(CnabRegistrationNotice, OnlyASlipSeenBeforeInAnotherState) {
  auto snap = [](std::vector<std::pair<std::string, std::string>> slips) {
    Json list = Json::array();
    for (const auto& [id, status] : slips) list.push_back({{"id", id}, {"status", status}});
    return Json{{"boletos", list}};
  };
  const Json before = snap({{"a", "rascunho"}, {"b", "rascunho"}, {"c", "registrado"}});
  const Json after = snap({{"n", "registrado"}, {"c", "registrado"}, {"b", "registrado"}, {"a", "registrado"}});
  EXPECT_TRUE(PdvBoletoRegistrationNotice::newlyRegistered({}, after, nullptr).empty());
  auto first = PdvBoletoRegistrationNotice::newlyRegistered({}, after, &before);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["id"], "b");
  first = PdvBoletoRegistrationNotice::newlyRegistered({"b"}, after, &before);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["id"], "a");
  EXPECT_TRUE(PdvBoletoRegistrationNotice::newlyRegistered({"a", "b"}, after, &before).empty());
  EXPECT_TRUE(PdvBoletoRegistrationNotice::newlyRegistered({}, after, &after).empty());
  const Json broken{{"boletos", "x"}};
  EXPECT_TRUE(PdvBoletoRegistrationNotice::newlyRegistered({}, after, &broken).empty());
}

// The PDF starts with the "%PDF-" magic. Each refusal changes one field of a valid slip: a
// non-Bradesco or non-CNAB400 account, an unknown client, a due date in day/month/year form, or a
// value that is zero, negative or text.
TEST(CnabBoletoPdf, RefusalsAddressAndBytes) {
  Json snapshot = cnabStore();
  const Json slip = snapshot["boletos"][0];
  const TimePoint now = SystemClock().now();
  const std::string pdf = Cycle::bradescoBoletoBytes(snapshot, slip, now);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");

  // Copies the valid slip, overrides one key and returns the refusal, or "" when the PDF is built.
  auto with = [&](const char* key, const Json& value) {
    Json s = slip;
    s[key] = value;
    return failureOf([&] { Cycle::bradescoBoletoBytes(snapshot, s, now); });
  };
  EXPECT_EQ(with("conta_cobranca", "acc_itau"), "PDF bancario disponivel apenas para Bradesco CNAB400.");
  EXPECT_EQ(with("conta_cobranca", "acc_profile"), "PDF bancario disponivel apenas para Bradesco CNAB400.");
  EXPECT_EQ(with("cliente", "cli-9"), "Cliente do boleto nao localizado no ERP.");
  EXPECT_EQ(with("vencimento", "10/03/2025"), "Vencimento do boleto invalido.");
  for (const Json& bad : {Json(0), Json(-1), Json("10.00")}) EXPECT_EQ(with("valor", bad), "Valor do boleto invalido.");
  // A due date with a time part is accepted.
  EXPECT_EQ(with("vencimento", "2026-04-10T00:00:00"), "");
}

// The till linked to the fake ERP's CNAB store.
class CnabCycleTest : public erp_testing::ErpStoreTest {
 protected:
  // Links the till to a scenario built from the given store, which defaults to the standard CNAB
  // store.
  void linkWith(const Json& store = cnabStore()) { link(cnabScenario(store)); }
  std::optional<Json> remit(const std::string& actor, const std::string& wallet,
                            const std::vector<std::string>& slips, const CnabFileSteps& steps = CnabFileSteps::system()) {
    // A fresh bridge for each run, so every action works on its own ERP client.
    auto erp = bridge();
    return Cycle::remit(
        store(), actor, *erp, wallet, slips,
        [this](const SaveFileRequest& r) -> std::optional<fs::path> {
          // The chooser records the save question, then answers nothing when cancel is set, or the
          // suggested name inside the temporary folder.
          asked = r;
          if (cancel) return std::nullopt;
          return folder / r.suggestedName;
        },
        steps, clock);
  }
  std::string remitFailure(const std::string& actor, const std::string& wallet,
                           const std::vector<std::string>& slips, const CnabFileSteps& steps = CnabFileSteps::system()) {
    return failureOf([&] { remit(actor, wallet, slips, steps); });
  }
  // Bare file names, so they compare directly with the arquivo_nome posted to the ERP.
  std::vector<fs::path> files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder.path())) out.push_back(e.path().filename());
    return out;
  }

  testkit::TempDir folder;
  std::optional<SaveFileRequest> asked;
  bool cancel = false;
  ManualClock clock{TimePoint(std::chrono::microseconds(1773144000000000))};  // 2026-03-10T12:00:00Z
};

TEST_F(CnabCycleTest, BradescoRemittanceIsSavedPostedAndMovedIntoPlace) {
  linkWith();
  // The selection is given as b2, b1 and is posted in the snapshot's order.
  const auto answer = remit(admin, "wal_bradesco", {"b2", "b1"});
  ASSERT_TRUE(answer);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->typeLabel, "Remessa CNAB 400");
  EXPECT_EQ(asked->extension, "rem");
  const auto posts = cnabPosts(*fake, "remessa");
  ASSERT_EQ(posts.size(), 1u);
  const Json& body = posts[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  // The body's keys are checked as an exact sequence, not as a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"integracao", "boletos", "conteudo", "arquivo_nome", "sequencial",
                                            "valor_total", "empresa", "terminal"}));
  EXPECT_EQ(body["boletos"], Json::array({"b1", "b2"}));  // the snapshot's order
  EXPECT_EQ(body["sequencial"], 8);                       // account 5, wallet's last 7
  EXPECT_DOUBLE_EQ(body["valor_total"].get<double>(), 30.75);
  const std::string name = body["arquivo_nome"];
  EXPECT_EQ(name.substr(0, 2), "CB");
  EXPECT_EQ(name.substr(name.size() - 4), ".REM");
  // Exactly one file remains, under the posted name: the ".PENDENTE" file was moved and not
  // copied.
  EXPECT_EQ(files(), std::vector<fs::path>{name});
  const std::string bytes = testkit::readFile(folder / name);
  // The saved bytes are the Latin-1 encoding of the posted conteudo.
  EXPECT_EQ(contract::text::encodeLatin1(body["conteudo"].get<std::string>()), bytes);
  // Neither the file nor conteudo ends with CR LF.
  EXPECT_NE(bytes.substr(bytes.size() - 2), "\r\n");

  // The ERP now holds the remittance: the next one of the wallet takes 9, and the slips
  // remitted are refused.
  EXPECT_EQ(remitFailure(admin, "wal_bradesco", {"b1"}), "Atualize a lista e selecione somente os boletos desta carteira.");
}

// Ten slips of 0.01 are 10 cents in all, by either writer: the total posted to the ERP
// is 0.1 (never 0.09999999999999999), and the profile's trailer writes 10 cents.
TEST_F(CnabCycleTest, TheRemittanceTotalIsAddedInCents) {
  Json store = cnabStore();
  store["boletos"] = Json::array();
  // integrations[1] is the profile wallet. Made homologado, its layout writes valor_total in the
  // trailer as a 15-character money field.
  Json& profile = store["integrations"][1];
  profile["homologado"] = true;
  profile["configuracao_layout"] = Json::parse(R"({"remessa": {"line_size": 240,
    "detail": [{"start": 1, "length": 20, "source": "boleto.nosso_numero"}],
    "trailer": [{"start": 1, "length": 15, "source": "valor_total", "money": true, "numeric": true}]}})");
  const struct {
    const char* wallet;
    const char* account;
  } wallets[] = {{"wal_bradesco", "acc_bradesco"}, {"wal_profile", "acc_profile"}};
  std::map<std::string, std::vector<std::string>> ids;
  // Each slip gets its own nosso número, counting up from 300.
  int nossoNumero = 300;
  for (const auto& w : wallets)
    for (int i = 0; i < 10; ++i) {
      const std::string id = std::string(w.wallet) + std::to_string(i);
      store["boletos"].push_back(
          cnab_testing::cnabSlip(id, std::to_string(nossoNumero++), 0.01, "rascunho", w.wallet, w.account));
      ids[w.wallet].push_back(id);
    }
  linkWith(store);
  for (const auto& w : wallets) {
    SCOPED_TRACE(w.wallet);
    ASSERT_TRUE(remit(admin, w.wallet, ids[w.wallet]));
  }
  const auto posts = cnabPosts(*fake, "remessa");
  ASSERT_EQ(posts.size(), 2u);
  for (const Json& body : posts) {
    EXPECT_EQ(body["boletos"].size(), 10u);
    EXPECT_EQ(body["valor_total"].get<double>(), 0.1);
    EXPECT_EQ(body["valor_total"].dump(), "0.1");
  }
  const std::string profileText = posts[1]["conteudo"];
  // Without a final CR LF, the text after the last CR LF is the trailer; its first 15 characters
  // are 10 cents zero-padded.
  EXPECT_EQ(profileText.substr(profileText.rfind("\r\n") + 2, 15), "000000000000010");
}

TEST_F(CnabCycleTest, RefusalsComeBeforeAnyPostOrFile) {
  Json store = cnabStore();
  store["boletos"].push_back(cnab_testing::cnabSlip("p1", "900", 5, "rascunho", "wal_profile", "acc_profile"));
  linkWith(store);
  const std::string stale = "Atualize a lista e selecione somente os boletos desta carteira.";
  // The cashier lacks "settings.manage".
  EXPECT_EQ(remitFailure(cashier, "wal_bradesco", {"b1"}),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  // The profile wallet is not homologado in the standard store.
  EXPECT_EQ(remitFailure(admin, "wal_profile", {"p1"}), "A carteira ainda não está homologada para este banco.");
  EXPECT_EQ(remitFailure(admin, "wal_bradesco", {"b1", "p1"}), stale);   // another wallet's slip
  EXPECT_EQ(remitFailure(admin, "wal_bradesco", {"b1", "zz"}), stale);   // unknown to the ERP
  EXPECT_EQ(remitFailure(admin, "wal_bradesco", {"b3"}), stale);         // registered
  EXPECT_EQ(remitFailure(admin, "nenhuma", {"b1"}), "Carteira não encontrada.");
  // A cancelled save question makes remit return none, with nothing posted and no file written.
  cancel = true;
  EXPECT_FALSE(remit(admin, "wal_bradesco", {"b1"}));
  EXPECT_TRUE(cnabPosts(*fake, "remessa").empty());
  EXPECT_TRUE(files().empty());
  // The cashier's refusal asked nothing of the ERP.
  size_t snapshots = 0;
  // Six admin runs here (five refusals and the cancelled one) account for the six snapshot reads;
  // the cashier's run adds none.
  for (const Json& r : fake->journal()) snapshots += r["path"] == "/api/gestao/sorvane/v1/cnab";
  EXPECT_EQ(snapshots, 6u);
}

TEST_F(CnabCycleTest, AFailedPostOrFileStepLeavesNoFile) {
  Json store = cnabStore();
  // The fake answers the remessa post with HTTP 500 and this message.
  store["faults"] = Json{{"remessa", {{"status", 500}, {"message", "Banco fora do ar."}}}};
  linkWith(store);
  EXPECT_EQ(remitFailure(admin, "wal_bradesco", {"b1"}), "ERP HTTP 500: Banco fora do ar.");
  // The pending file written before the failed post was deleted.
  EXPECT_TRUE(files().empty());
  // Clears the fault so the file-step failures below reach their own step.
  fake->control(Json{{"faults", Json::object()}});

  // writeNew fails before the post, so nothing reaches the ERP; rename fails after the post
  // succeeded, and the pending file must still be removed.
  for (const char* failing : {"writeNew", "rename"}) {
    CnabFileSteps steps = CnabFileSteps::system();
    const auto fail = [failing](const char*) { throwState(std::string("Falha de disco em ") + failing + "."); };
    if (std::string(failing) == "writeNew")
      steps.writeNew = [fail](const fs::path&, const std::string&) { fail(""); };
    else
      steps.rename = [fail](const fs::path&, const fs::path&) { fail(""); };
    // The step's AppError reaches the caller unchanged.
    EXPECT_EQ(remitFailure(admin, "wal_bradesco", {"b1"}, steps), std::string("Falha de disco em ") + failing + ".");
    EXPECT_TRUE(files().empty()) << failing;
  }
  // Only the remittance whose move failed reached the ERP (it keeps it).
  EXPECT_EQ(cnabPosts(*fake, "remessa").size(), 2u);
}

TEST_F(CnabCycleTest, AProfileNameFromTheErpStaysInTheChosenFolder) {
  Json store = cnabStore();
  // A layout made of path parts flows from the ERP into the suggested name; the name is reduced to
  // its last segment, "x.rem.REM", so the file lands in the chosen folder.
  store["accounts"][1]["boleto_layout_cnab"] = "../../x";
  Json& wallet = store["integrations"][1];
  wallet["homologado"] = true;
  wallet["layout_cnab"] = "../../x";
  wallet["configuracao_layout"] = Json::parse(R"({"remessa": {"line_size": 240,
    "header": [{"start": 1, "length": 3, "source": "banco_codigo", "numeric": true}],
    "detail": {"fields": [{"start": 38, "length": 20, "source": "boleto.nosso_numero"}]},
    "trailer": [{"start": 1, "length": 3, "value": "999"}]}})");
  store["boletos"].push_back(cnab_testing::cnabSlip("p1", "900", 5, "rascunho", "wal_profile", "acc_profile"));
  linkWith(store);
  ASSERT_TRUE(remit(admin, "wal_profile", {"p1"}));
  EXPECT_EQ(asked->suggestedName, "x.rem.REM");
  EXPECT_EQ(files(), std::vector<fs::path>{"x.rem.REM"});
  EXPECT_EQ(cnabPosts(*fake, "remessa").at(0)["sequencial"], 41);
}

TEST_F(CnabCycleTest, ReturnFileEventsInTheErpsKeyOrder) {
  linkWith();
  // The fixture (Latin-1, with accents) with the registration's occurrence date blanked:
  // an event without a date.
  std::string bytes =
      Cycle::readReturnFile(testkit::sourceDir() / "testing/fixtures/finance/bradesco_cnab400_retorno.ret");
  // The fixture is Latin-1 with accents, so it is not valid UTF-8.
  ASSERT_FALSE(contract::text::isValidUtf8(bytes));
  // third is the offset just past the third CR LF, that is, the start of the fourth record.
  const size_t third = bytes.find("\r\n", bytes.find("\r\n", bytes.find("\r\n") + 2) + 2) + 2;
  bytes.replace(third + 110, 6, "      ");
  // The cashier is refused before anything is posted.
  EXPECT_EQ(failureOf([&] {
              Cycle::importReturn(store(), cashier, *bridge(), "wal_bradesco", "retorno.ret", bytes, clock.now());
            }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_TRUE(cnabPosts(*fake, "retorno").empty());
  const Json answer =
      Cycle::importReturn(store(), admin, *bridge(), "wal_bradesco", "/tmp/banco/retorno.ret", bytes, clock.now());
  EXPECT_GT(answer["inserted"].get<int>(), 0);
  const auto posts = cnabPosts(*fake, "retorno");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["arquivo_nome"], "retorno.ret");
  // conteudo is posted as UTF-8 text, with the Latin-1 accents decoded.
  EXPECT_NE(posts[0]["conteudo"].get<std::string>().find("COMÉRCIO"), std::string::npos);
  const std::vector<std::string> order = {"nosso_numero", "seu_numero",   "codigo_ocorrencia",
                                          "descricao",    "valor_pago",   "tarifa",
                                          "data_evento",  "data_credito", "categoria_ocorrencia",
                                          "linha_origem"};
  bool dated = false, undated = false;
  for (const Json& event : posts[0]["eventos"]) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : event.items()) keys.push_back(k);
    EXPECT_EQ(keys, order);
    const std::string credit = event["data_credito"];
    // An event without a credit date takes importedAt, the clock's now, as data_evento. A dated
    // event carries its credit date at 03:00 UTC and copies it as data_evento.
    if (credit.empty()) {
      undated = true;
      EXPECT_EQ(event["data_evento"], "2026-03-10T12:00:00.000Z");
    } else {
      dated = true;
      EXPECT_EQ(credit.substr(credit.size() - 14), "T03:00:00.000Z") << credit;
      EXPECT_EQ(event["data_evento"], credit);
    }
  }
  EXPECT_TRUE(dated);
  EXPECT_TRUE(undated);

  testkit::TempDir dir;
  testkit::writeFile(dir / "vazio.ret", "");
  // One byte over the limit; an empty file is refused with the same message.
  testkit::writeFile(dir / "grande.ret", std::string(Cycle::kMaxReturnBytes + 1, '0'));
  for (const char* file : {"vazio.ret", "grande.ret"})
    EXPECT_EQ(failureOf([&] { Cycle::readReturnFile(dir / file); }), "Arquivo de retorno vazio ou grande demais.");
  // A missing file is refused with its own message.
  EXPECT_EQ(failureOf([&] { Cycle::readReturnFile(dir / "nenhum.ret"); }),
            "Não foi possível ler o arquivo de retorno.");
}

// A Bradesco return whose header does not show bank 237 is refused before anything
// reaches the ERP: no events posted, the ERP's slips and occurrences as they were.
TEST_F(CnabCycleTest, AReturnOfAnotherBankIsRefusedBeforeAnyPost) {
  linkWith();
  const std::string bytes =
      Cycle::readReturnFile(testkit::sourceDir() / "testing/fixtures/finance/bradesco_cnab400_retorno.ret");
  // In the header, the bank code sits at offset 76.
  ASSERT_EQ(bytes.substr(76, 3), "237");
  const size_t firstBreak = bytes.find("\r\n");
  // Copies the fixture and puts another code in the header's bank field.
  auto withBank = [&](const char* bank) { return std::string(bytes).replace(76, 3, bank); };
  const std::string other = "Arquivo de retorno não é do banco 237: o header indica o banco 341.";
  const struct {
    const char* what;
    std::string file;
    std::string message;
  } cases[] = {
      {"header of bank 341", withBank("341"), other},
      {"header naming no bank", withBank("   "), "Arquivo de retorno não é do banco 237: o header não indica o banco."},
      {"no header", bytes.substr(firstBreak + 2), "Arquivo de retorno não é do banco 237: o arquivo não começa pelo header."},
      {"a file of bank 341 after this one", bytes + "\r\n" + withBank("341"), other},
  };
  // The ERP's snapshot before the attempts, to show they changed nothing.
  const Json before = ErpFinanceRoutes(*bridge()).cnabSnapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf([&] {
                Cycle::importReturn(store(), admin, *bridge(), "wal_bradesco", "retorno.ret", c.file, clock.now());
              }),
              c.message);
  }
  EXPECT_TRUE(cnabPosts(*fake, "retorno").empty());
  EXPECT_EQ(ErpFinanceRoutes(*bridge()).cnabSnapshot(), before);
}

TEST_F(CnabCycleTest, SettlementPrepareAndDownload) {
  Json store = cnabStore();
  // ret_1 is validated and awaits settlement; ret_2 is already settled.
  store["retornos"] = Json::array({{{"id", "ret_1"}, {"liquidacao_validada", true}, {"baixa_aplicada", false}},
                                   {{"id", "ret_2"}, {"liquidacao_validada", true}, {"baixa_aplicada", true}}});
  store["remessas"].push_back({{"id", "rem_teste_01"}, {"arquivo_nome", "CB010301.TST"}, {"conteudo", "Ação"}});
  store["remessas"].push_back({{"id", "rem_nome_ruim"}, {"arquivo_nome", "remessa.txt"}});
  linkWith(store);
  const Json validated = store["retornos"][0], settled = store["retornos"][1];
  EXPECT_EQ(failureOf([&] { Cycle::settle(this->store(), cashier, *bridge(), validated); }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  // An event whose settlement is already applied is refused, with nothing posted.
  EXPECT_NE(failureOf([&] { Cycle::settle(this->store(), admin, *bridge(), settled); }), "");
  EXPECT_TRUE(cnabPosts(*fake, "baixar").empty());
  Cycle::settle(this->store(), admin, *bridge(), validated);
  EXPECT_EQ(cnabPosts(*fake, "baixar").at(0)["evento"], "ret_1");

  Cycle::prepare(this->store(), admin, *bridge(), Json("tit_0001"), "wal_bradesco");
  EXPECT_EQ(cnabPosts(*fake, "preparar").at(0)["lancamento"], "tit_0001");
  const Json fresh = ErpFinanceRoutes(*bridge()).cnabSnapshot();
  // After prepare, the fake holds four slips and no title left eligible.
  EXPECT_EQ(fresh["boletos"].size(), 4u);
  EXPECT_TRUE(fresh["eligible"].empty());

  // The extension follows the stored name: .REM gives rem and .TST gives tst. conteudo comes back
  // as Latin-1 bytes, and a name outside that pattern is refused.
  const auto stored = Cycle::fetchRemittance(*bridge(), "rem_anterior_07");
  EXPECT_EQ(stored.request.suggestedName, "CB100301.REM");
  EXPECT_EQ(stored.request.extension, "rem");
  const auto test = Cycle::fetchRemittance(*bridge(), "rem_teste_01");
  EXPECT_EQ(test.request.extension, "tst");
  EXPECT_EQ(test.latin1, "A\xE7\xE3o");
  EXPECT_EQ(failureOf([&] { Cycle::fetchRemittance(*bridge(), "rem_nome_ruim"); }),
            "Nome da remessa bancária inválido.");
}

TEST_F(CnabCycleTest, WhatsappSendChecksTheSlipAgainstAFreshSnapshot) {
  linkWith();
  // boletos[2] is b3, which is registered; boletos[0] is not, so it is refused before the ERP is
  // read.
  const Json registered = cnabStore()["boletos"][2];
  EXPECT_EQ(failureOf([&] { Cycle::freshSnapshotForSending(*bridge(), cnabStore()["boletos"][0]); }),
            "Somente boleto registrado pode ser compartilhado.");
  const Json fresh = Cycle::freshSnapshotForSending(*bridge(), registered);
  EXPECT_EQ(Cycle::slipById(fresh, "b3")["status"], "registrado");
  // Changing b3's value in the fake makes the same slip fail the fresh-snapshot comparison.
  fake->control(Json{{"boleto", "b3"}, {"set", {{"valor", 31}}}});
  EXPECT_EQ(failureOf([&] { Cycle::freshSnapshotForSending(*bridge(), registered); }),
            "Boleto alterado no ERP. Atualize antes de enviar.");
}

}  // namespace
}  // namespace velmora
