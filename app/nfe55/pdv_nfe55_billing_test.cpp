// Billing of an authorised NF-e 55: which invoices may be billed (a table), the check of
// the protocolled XML (a table, a declared DTD never parsed), the ERP titles held against
// the instalments, the saved XML, and the ERP steps against the fake ERP's CNAB store:
// the local invoice registered first, one `preparar` per title with exactly its four
// fields, refusals that prepare nothing, and the Itaú slips built only once all are
// registered.
#include "app/nfe55/pdv_nfe55_billing.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/nfe55/nfe55_billing_testing.h"
#include "app/nfe55/pdv_nfe55_billing_steps.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

namespace bt = nfe55_billing_testing;
using testkit::failure;
using Installment = PdvNfe55Billing::Installment;

// Starts from the fixture's valid request, applies `edit`, and wraps the result into a ledger row
// with bt::row. Each case therefore changes one field and keeps the rest valid.
Json withRequest(const std::function<void(Json&)>& edit) {
  Json req = bt::request();
  edit(req);
  return bt::row(req);
}

// Builds `count` duplicates, all due the same day with amount `each`. They are numbered with at
// least three digits ("001" … "121"), the form the instalment check accepts; the "numbered 1, 2"
// case shows that unpadded numbers yield nothing.
Json duplicates(int count, double each) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) {
    // Pads to three digits: i = 7 gives "7", then "07", then "007". Numbers that already have
    // three digits stay as they are.
    std::string n = std::to_string(i);
    while (n.size() < 3) n = "0" + n;
    list.push_back({{"numero", n}, {"vencimento", "2026-03-02"}, {"valor", each}});
  }
  return list;
}

// The default row yields two instalments of 5250 cents. Every case below expects either the full
// count or zero, never a partial plan.
TEST(Nfe55Billing, InstallmentsOnlyForAnAuthorisedProductionInvoiceOnDuplicates) {
  EXPECT_EQ(PdvNfe55Billing::installments(bt::row()),
            (std::vector<Installment>{{1, 5250, "2026-03-02"}, {2, 5250, "2026-04-01"}}));
  auto rowWith = [](const char* key, Json value) {
    Json r = bt::row();
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    const char* name;
    Json row;
    size_t count;
  };
  // 120 duplicates pass and 121 do not, so 120 is the largest accepted count. A due date must be a
  // real ISO calendar day (29 February only in a leap year). An amount must be a number and the
  // total must match to the cent.
  const std::vector<Case> cases = {
      {"homologation", rowWith("ambiente", "homologacao"), 0},
      {"cancelled", rowWith("state", "cancelada"), 0},
      {"key of model 65", rowWith("access_key", "35260111222333000181650010000000051000000051"), 0},
      {"request not JSON", rowWith("request_json", "{nao e json"), 0},
      {"request a list", rowWith("request_json", "[]"), 0},
      {"cash", withRequest([](Json& r) { r["pagamentos"][0]["tipo"] = "01"; }), 0},
      {"code 14", withRequest([](Json& r) { r["pagamentos"][0]["tipo"] = "14"; }), 2},
      {"code as a number", withRequest([](Json& r) { r["pagamentos"][0]["tipo"] = 15; }), 0},
      {"paid at once", withRequest([](Json& r) { r["pagamentos"][0]["indicador"] = "0"; }), 0},
      {"two payments", withRequest([](Json& r) { r["pagamentos"].push_back(r["pagamentos"][0]); }), 0},
      {"no duplicates", withRequest([](Json& r) { r["duplicatas"] = Json::array(); }), 0},
      {"numbered 1, 2", withRequest([](Json& r) {
         r["duplicatas"][0]["numero"] = "1";
         r["duplicatas"][1]["numero"] = "2";
       }), 0},
      {"total a cent away", withRequest([](Json& r) { r["valores"]["total"] = 105.01; }), 0},
      {"due date as a day", withRequest([](Json& r) { r["duplicatas"][1]["vencimento"] = "01/04/2026"; }), 0},
      {"due date with a time", withRequest([](Json& r) { r["duplicatas"][1]["vencimento"] = "2026-04-01T00:00"; }), 0},
      {"due date that does not exist", withRequest([](Json& r) { r["duplicatas"][1]["vencimento"] = "2026-02-30"; }),
       0},
      {"due date on 29 February", withRequest([](Json& r) { r["duplicatas"][1]["vencimento"] = "2028-02-29"; }), 2},
      {"amount as text", withRequest([](Json& r) { r["duplicatas"][1]["valor"] = "52.50"; }), 0},
      {"half a cent", withRequest([](Json& r) {
         r["duplicatas"][1]["valor"] = 0.004;
         r["valores"]["total"] = 52.504;
       }), 0},
      {"120 duplicates", withRequest([](Json& r) {
         // 120 duplicates of 1.0 each, with a total of 120.0, so only the count is being tested.
         r["duplicatas"] = duplicates(120, 1.0);
         r["valores"]["total"] = 120.0;
       }), 120},
      {"121 duplicates", withRequest([](Json& r) {
         r["duplicatas"] = duplicates(121, 1.0);
         r["valores"]["total"] = 121.0;
       }), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PdvNfe55Billing::installments(c.row).size(), c.count) << c.name;
  // A bare JSON string instead of a row object yields no instalments rather than an error.
  EXPECT_TRUE(PdvNfe55Billing::installments(Json("autorizada")).empty());
}

TEST(Nfe55Billing, TheProtocolledXmlMustBeThisAuthorisedInvoice) {
  // The valid row returns the stored protocol XML exactly as stored.
  EXPECT_EQ(PdvNfe55Billing::authorizedXml(bt::row()), bt::protocolXml());
  const std::string unavailable = "XML protocolado original indisponível.";
  const std::string mismatch = "XML/protocolo não corresponde à NF-e autorizada.";
  // Replaces only the first occurrence of `from`. If `from` were absent, find would return npos
  // and std::string::replace would throw std::out_of_range, so each `from` must occur in the
  // fixture XML.
  auto xmlEdited = [](const std::string& from, const std::string& to) {
    Json r = bt::row();
    std::string xml = bt::protocolXml();
    xml.replace(xml.find(from), from.size(), to);
    r["protocol_xml"] = xml;
    return r;
  };
  auto rowWith = [](const char* key, Json value) {
    Json r = bt::row();
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    const char* name;
    Json row;
    std::string expected;
  };
  // Three fixed messages cover the refusals. "NF-e de produção…" is for a row that is not an
  // authorised production invoice. "Indisponível" is for empty XML, a DOCTYPE or entity
  // declaration, or more than 3,000,000 characters. "Não corresponde" is for XML that disagrees
  // with the row: Id, key, environment, status or protocol number.
  const std::vector<Case> cases = {
      {"homologation", rowWith("ambiente", "homologacao"), "NF-e de produção autorizada obrigatória."},
      {"pending", rowWith("state", "pendente_consulta"), "NF-e de produção autorizada obrigatória."},
      {"authorised by consultation, no XML", rowWith("protocol_xml", ""), unavailable},
      {"a DTD", rowWith("protocol_xml", bt::protocolXml("<!DOCTYPE nfeProc [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>")),
       unavailable},
      {"an entity alone", xmlEdited("<infCpl>Pedido 17", "<infCpl><!ENTITY x \"y\">"), unavailable},
      {"over 3,000,000 characters", rowWith("protocol_xml", bt::protocolXml() + std::string(3'000'000, ' ')), unavailable},
      {"another root", xmlEdited("<nfeProc xmlns", "<nfeProcX xmlns"), ""},
      {"another Id", xmlEdited("Id=\"NFe", "Id=\"NFE"), mismatch},
      {"another key in the protocol", xmlEdited("<chNFe>3526", "<chNFe>4526"), mismatch},
      {"homologation protocol", xmlEdited("<infProt><tpAmb>1", "<infProt><tpAmb>2"), mismatch},
      {"rejected", xmlEdited("<cStat>100", "<cStat>539"), mismatch},
      {"another protocol", rowWith("protocolo", "135260000000999"), mismatch},
      {"no protocol number", xmlEdited("<nProt>135260000000123</nProt>", "<nProt> </nProt>"), mismatch},
  };
  for (const Case& c : cases) {
    // An empty expectation only checks that some message was raised, since the text for a wrong
    // root comes from the parser itself.
    const std::string got = failure([&] { PdvNfe55Billing::authorizedXml(c.row); });
    if (c.expected.empty())
      EXPECT_FALSE(got.empty()) << c.name;  // the parser's own message
    else
      EXPECT_EQ(got, c.expected) << c.name;
  }
  // A prefixed document with status 150 is the same invoice.
  Json prefixed = bt::row();
  // Rewrites the fixture so that nfeProc, infProt, chNFe and cStat, opening and closing tags
  // alike, carry the prefix "n:".
  std::string xml = bt::protocolXml();
  for (const char* name : {"nfeProc", "infProt", "chNFe", "cStat"}) {
    for (const std::string& tag : {std::string("<") + name, std::string("</") + name}) {
      size_t at = 0;
      // An opening tag is searched as "<name", a closing one as "</name>". The prefix goes in
      // right after "<" or "</".
      while ((at = xml.find(tag + (tag[1] == '/' ? ">" : ""), at)) != std::string::npos) {
        xml.insert(at + (tag[1] == '/' ? 2 : 1), "n:");
        // Skips past the tag just prefixed, adding 2 for "n:" so the same tag is never prefixed
        // twice. Example: "<chNFe" found at 40 gets the prefix at 41, and the search resumes at 40
        // + 6 + 2 = 48, right after "<n:chNFe".
        at += tag.size() + 2;
      }
    }
  }
  // Status 100 becomes 150; the final assertion shows 150 is also taken as authorised.
  xml.replace(xml.find(">100<"), 5, ">150<");
  // Binds the prefix by turning the first default namespace declaration into "xmlns:n=".
  xml.replace(xml.find("xmlns="), 6, "xmlns:n=");
  prefixed["protocol_xml"] = xml;
  // The prefixed document is accepted and returned exactly as stored.
  EXPECT_EQ(PdvNfe55Billing::authorizedXml(prefixed), xml);
}

TEST(Nfe55Billing, TitlesMustRepeatTheInstalmentsInOrder) {
  const std::vector<Installment> plan = {{1, 5250, "2026-03-02"}, {2, 5250, "2026-04-01"}};
  // t1 carries an extra "boleto" field and still passes. Fields other than id, parcela,
  // valor_centavos and vencimento are not compared, and the titles come back as given.
  const Json t1 = {{"id", "tit_1"}, {"parcela", 1}, {"valor_centavos", 5250}, {"vencimento", "2026-03-02"}, {"boleto", ""}};
  const Json t2 = {{"id", "tit_2"}, {"parcela", 2}, {"valor_centavos", 5250}, {"vencimento", "2026-04-01"}};
  EXPECT_EQ(PdvNfe55Billing::validatedTitles(plan, {{"titulos", {t1, t2}}}), (std::vector<Json>{t1, t2}));
  const std::string diverge = "Parcela ERP diverge da NF-e. Nenhum boleto novo será preparado.";
  auto changed = [](Json t, const char* key, Json value) {
    t[key] = std::move(value);
    return t;
  };
  struct Case {
    const char* name;
    Json titles;
    std::string expected;
  };
  // A wrong count, or "titulos" that is not a list, gives the count message. Every other
  // difference gives the single divergence message: another order, a repeated or numeric id, an
  // instalment as text, one cent or one day off, or an entry that is not an object.
  const std::vector<Case> cases = {
      {"one missing", Json::array({t1}), "Quantidade de títulos divergente."},
      {"not a list", Json::object(), "Quantidade de títulos divergente."},
      {"another order", Json::array({t2, t1}), diverge},
      {"the same id twice", Json::array({t1, changed(t2, "id", "tit_1")}), diverge},
      {"a numeric id", Json::array({changed(t1, "id", 7), t2}), diverge},
      {"instalment as text", Json::array({changed(t1, "parcela", "001"), t2}), diverge},
      {"a cent more", Json::array({t1, changed(t2, "valor_centavos", 5251)}), diverge},
      {"another day", Json::array({t1, changed(t2, "vencimento", "2026-04-02")}), diverge},
      {"not an object", Json::array({t1, "tit_2"}), diverge},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&] { PdvNfe55Billing::validatedTitles(plan, {{"titulos", c.titles}}); }), c.expected) << c.name;
}

TEST(Nfe55Billing, SaveXmlWritesTheCheckedXmlWhereTheOperatorChose) {
  testkit::TempDir dir;
  std::vector<SaveFileRequest> asked;
  std::optional<std::filesystem::path> answer = dir / "nota.xml";
  // Records each request and returns `answer`; an empty optional stands for a cancelled dialog.
  const SaveFileChooser choose = [&](const SaveFileRequest& r) {
    asked.push_back(r);
    return answer;
  };
  // The target already exists with other content, so a successful save overwrites it.
  testkit::writeFile(dir / "nota.xml", "antigo");
  EXPECT_TRUE(PdvNfe55Billing::saveXml(bt::row(), choose));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].suggestedName, bt::kKey + "-nfe.xml");
  EXPECT_EQ(asked[0].typeLabel, "XML autorizado");
  EXPECT_EQ(asked[0].extension, "xml");
  EXPECT_EQ(testkit::readFile(dir / "nota.xml"), bt::protocolXml());

  answer.reset();  // cancelled: nothing written
  EXPECT_FALSE(PdvNfe55Billing::saveXml(bt::row(), choose));
  Json doctype = bt::row();
  // A declared DOCTYPE makes the XML check fail.
  doctype["protocol_xml"] = bt::protocolXml("<!DOCTYPE nfeProc>");
  answer = dir / "outra.xml";
  EXPECT_EQ(failure([&] { PdvNfe55Billing::saveXml(doctype, choose); }), "XML protocolado original indisponível.");
  EXPECT_EQ(asked.size(), 2u);  // refused before the question
  EXPECT_FALSE(std::filesystem::exists(dir / "outra.xml"));
}

// ---- the ERP steps ----

using bt::billingScenario;
using bt::titles;

// Each helper opens a fresh bridge and builds a steps object on the fixture's store and manual
// clock, always for the fixture key, the admin operator and wallet "wal_itau".
class Nfe55BillingStepsTest : public erp_testing::ErpStoreTest {
 protected:
  std::vector<Json> posts(const std::string& path) { return fake->postedBodies(path); }
  std::vector<Json> generate(const std::function<void(const std::vector<Json>&)>& shown = {}) {
    auto erp = bridge();
    return PdvNfe55BillingSteps(store(), *erp, clock).generate(bt::kKey, admin, "wal_itau", shown);
  }
  std::vector<std::string> print(const std::vector<Json>& prepared) {
    auto erp = bridge();
    return PdvNfe55BillingSteps(store(), *erp, clock).registeredSlips(bt::kKey, admin, "wal_itau", prepared);
  }
  // The clock is fixed at one instant, so every run reads the same time.
  ManualClock clock{TimePoint(std::chrono::seconds(1769860800))};
};

TEST_F(Nfe55BillingStepsTest, OnlyActiveHomologatedWalletsOfAHomologatedAccountBill) {
  const Json account = {{"id", "a"}, {"ativo", true}, {"boleto_homologado", true}, {"banco_codigo", "001"},
                        {"boleto_layout_cnab", "240"}};
  const Json wallet = {{"id", "w"}, {"ativo", true}, {"homologado", true}, {"banco_codigo", "001"},
                       {"layout_cnab", "240"}, {"conta_financeira", "a"}};
  auto eligible = [](const Json& w, const Json& a) {
    // The snapshot also carries a non-object account ("texto") and a non-object integration (3). A
    // count of one shows that such entries are skipped.
    return PdvNfe55BillingSteps::eligibleWallets({{"accounts", {a, "texto"}}, {"integrations", {w, 3}}}).size();
  };
  auto with = [](Json r, const char* key, Json value) {
    r[key] = std::move(value);
    return r;
  };
  // Bank "237", CNAB 400, wallet not homologated: the one combination that may bill without wallet
  // homologation.
  const Json bradesco = with(with(with(wallet, "banco_codigo", "237"), "layout_cnab", "400"), "homologado", false);
  const Json bradescoAccount = with(with(account, "banco_codigo", "237"), "boleto_layout_cnab", "400");
  struct Case {
    const char* name;
    Json wallet, account;
    size_t count;
  };
  // Flags count only as JSON true, so "true" as text fails. The wallet must name its account by id
  // and share its bank layout. The "237" 400 waiver covers only the wallet's own homologation,
  // never the account's flags.
  const std::vector<Case> cases = {
      {"homologated", wallet, account, 1},
      {"wallet inactive", with(wallet, "ativo", false), account, 0},
      {"wallet active as text", with(wallet, "ativo", "true"), account, 0},
      {"not homologated", with(wallet, "homologado", false), account, 0},
      {"account inactive", wallet, with(account, "ativo", false), 0},
      {"account not homologated", wallet, with(account, "boleto_homologado", false), 0},
      {"another account", with(wallet, "conta_financeira", "b"), account, 0},
      {"layout differs", with(wallet, "layout_cnab", "400"), account, 0},
      {"Bradesco 400 needs no homologation", bradesco, bradescoAccount, 1},
      {"Bradesco 400 still needs an active account", bradesco, with(bradescoAccount, "ativo", false), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(eligible(c.wallet, c.account), c.count) << c.name;
}

TEST_F(Nfe55BillingStepsTest, ALocalInvoiceIsRegisteredThenEachTitleGetsOneSlip) {
  link(billingScenario(erp_testing::linkScenario()));
  bt::insert(store(), bt::row());
  std::vector<size_t> shown;
  const std::vector<Json> slips = generate([&](const std::vector<Json>& so) { shown.push_back(so.size()); });
  ASSERT_EQ(slips.size(), 2u);
  // The callback fires after each good slip with the list so far: sizes 1, then 2.
  EXPECT_EQ(shown, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(slips[1]["lancamento"], "tit_2");
  EXPECT_EQ(slips[1]["status"], "rascunho");

  // The order of the ERP requests after the link's: registration, titles, then the slips.
  std::vector<std::string> order;
  // Drops the login and device-link posts, leaving only the billing requests in journal order.
  for (const Json& r : fake->journal())
    if (r["method"] == "POST" && r["path"] != "/api/collections/users/auth-with-password" &&
        r["path"] != "/api/gestao/sorvane/v1/terminais/vincular-dispositivo")
      order.push_back(r["path"]);
  const std::string v = "/api/gestao/sorvane/v1";
  // Sync-status surrounds the manual invoice save. The titles are then read from "cobranca" before
  // one "preparar" per title, in title order.
  EXPECT_EQ(order, (std::vector<std::string>{v + "/nfe55/sync-status", "/api/gestao/nfe/manual/salvar",
                                             v + "/nfe55/sync-status", v + "/nfe55/cobranca", v + "/cnab/preparar",
                                             v + "/cnab/preparar"}));
  const auto saved = posts("/api/gestao/nfe/manual/salvar");
  EXPECT_EQ(saved[0]["chave_acesso"], bt::kKey);
  // The registration never asks the ERP to overwrite an invoice with a duplicate XML.
  EXPECT_EQ(saved[0]["sobrescrever_duplicidade_xml"], false);
  const auto prepared = posts(v + "/cnab/preparar");
  for (size_t i = 0; i < prepared.size(); ++i) {
    std::vector<std::string> keys;
    for (auto it = prepared[i].begin(); it != prepared[i].end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    // Each "preparar" body carries exactly these four keys and nothing else.
    EXPECT_EQ(keys, (std::vector<std::string>{"empresa", "integracao", "lancamento", "terminal"}));
    EXPECT_EQ(prepared[i]["lancamento"], i == 0 ? "tit_1" : "tit_2");
    EXPECT_EQ(prepared[i]["integracao"], "wal_itau");
  }
}

TEST_F(Nfe55BillingStepsTest, RefusalsBeforeAnySlip) {
  Json swapped = titles();
  // The ERP returns the two titles swapped, so the title check refuses the plan.
  std::swap(swapped[0], swapped[1]);
  link(billingScenario(erp_testing::linkScenario(), swapped));
  const std::string v = "/api/gestao/sorvane/v1";

  Json erpRow = bt::row();
  erpRow["origin"] = "erp";
  bt::insert(store(), erpRow);
  EXPECT_EQ(failure([&] { generate(); }), "Parcela ERP diverge da NF-e. Nenhum boleto novo será preparado.");
  // The divergence is found before any slip is prepared.
  EXPECT_TRUE(posts(v + "/cnab/preparar").empty());
  EXPECT_TRUE(posts(v + "/nfe55/sync-status").empty());  // an ERP quote's invoice is the ERP's already

  // Later refusals come before the titles are read again: "cobranca" stays at the one post from
  // the first run.
  store().database().run("UPDATE pdv_nfe55_ledger SET protocol_xml=?", {bt::protocolXml("<!DOCTYPE nfeProc>")});
  EXPECT_EQ(failure([&] { generate(); }), "XML protocolado original indisponível.");
  store().database().run("UPDATE pdv_nfe55_ledger SET protocol_xml=?, ambiente='homologacao'", {bt::protocolXml()});
  EXPECT_EQ(failure([&] { generate(); }), "NF-e de produção autorizada obrigatória.");
  EXPECT_EQ(posts(v + "/nfe55/cobranca").size(), 1u);
  EXPECT_TRUE(posts(v + "/cnab/preparar").empty());
}

TEST_F(Nfe55BillingStepsTest, SlipsPrintOnlyOnceEveryOneIsRegistered) {
  link(billingScenario(erp_testing::linkScenario()));
  bt::insert(store(), bt::row());
  const std::vector<Json> slips = generate();
  ASSERT_EQ(slips.size(), 2u);
  // A preparation holding only the first slip is refused as incomplete before any bank check.
  EXPECT_EQ(failure([&] { print({slips[0]}); }), "NF-e alterada ou boletos incompletos.");
  EXPECT_EQ(failure([&] { print(slips); }),
            "Aguarde o registro bancário de todas as parcelas. Nenhuma impressão foi iniciada.");
  fake->control({{"boleto", "bol_fake_000001"}, {"set", {{"status", "registrado"}, {"remessa", "rem_1"}}}});
  // With only the first slip registered, printing is still refused as a whole.
  EXPECT_EQ(failure([&] { print(slips); }),
            "Aguarde o registro bancário de todas as parcelas. Nenhuma impressão foi iniciada.");
  fake->control({{"boleto", "bol_fake_000002"}, {"set", {{"status", "registrado"}, {"remessa", "rem_1"}}}});
  // With both registered, one PDF is built per slip, each starting with the PDF signature.
  const std::vector<std::string> documents = print(slips);
  ASSERT_EQ(documents.size(), 2u);
  for (const std::string& pdf : documents) EXPECT_EQ(pdf.substr(0, 5), "%PDF-");

  // The bank changed the amount after the registration: nothing is built.
  fake->control({{"boleto", "bol_fake_000002"}, {"set", {{"valor", 52.51}}}});
  EXPECT_EQ(failure([&] { print(slips); }),
            "Aguarde o registro bancário de todas as parcelas. Nenhuma impressão foi iniciada.");
}

}  // namespace
}  // namespace velmora
