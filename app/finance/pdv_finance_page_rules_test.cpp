// The finance page's rules without a display: money, the bank-account test, the actions a
// title offers, the checks of a bank-slip request and the homologation wizard's reading.
#include "app/finance/pdv_finance_page_rules.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const QString kNoBalance = QString::fromUtf8("Este título não possui saldo em aberto para boleto.");
const QString kActive =
    QString::fromUtf8("Este título já possui boleto no ERP. Consulte a aba Boletos antes de gerar outro.");
const QString kNoWallet =
    QString::fromUtf8("Nenhuma carteira CNAB cadastrada no ERP. Abra Contas Bancárias > Nova conta bancária.");

// "12,5" shows 0 because the comma ends the number. 0.005 rounds up to a cent, -2 keeps its sign,
// and null, "abc" and true all show 0.
TEST(FinancePageRules, MoneyReadsNumbersAndPointDecimalTexts) {
  const std::pair<Json, const char*> cases[] = {
      {1234.5, "R$ 1234,50"}, {"12.5", "R$ 12,50"}, {"12,5", "R$ 0,00"}, {Json(), "R$ 0,00"},
      {-2, "R$ -2,00"},       {0.005, "R$ 0,01"},   {"abc", "R$ 0,00"},  {true, "R$ 0,00"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(finance::money(value), QString::fromUtf8(expected)) << value.dump();
}

// An empty tipo falls back to the name. Names are trimmed before the prefix test. A trimmed,
// lower-cased " POUPANÇA " wins over a "Caixa" name, and a tipo "cartao" refuses even a name
// "Banco".
TEST(FinancePageRules, BankAccountsByKindElseByName) {
  const std::pair<Json, bool> cases[] = {
      {{{"tipo", ""}, {"nome", "Caixa loja"}}, false},
      {{{"nome", "  Recebimentos PIX"}}, false},
      {{{"nome", "Caixa"}}, true},  // no blank after the word
      {{{"nome", "Banco do Brasil"}}, true},
      {{{"tipo", " POUPANÇA "}, {"nome", "Caixa economica"}}, true},
      {{{"tipo", "conta_corrente"}}, true},
      {{{"tipo", "cartao"}, {"nome", "Banco"}}, false},
  };
  for (const auto& [account, expected] : cases) EXPECT_EQ(finance::isBankAccount(account), expected) << account.dump();
}

TEST(FinancePageRules, TitleActionsByViewerStatusAndBalance) {
  const struct {
    Json title;
    PdvFinanceSection section;
    bool actions;
    bool boleto;
    bool baixa;
  } cases[] = {
      {{{"id", "t1"}, {"valor", 100}, {"valor_pago", 40}, {"status", "aberto"}}, PdvFinanceSection::receivable, true, true, true},
      {{{"id", "t1"}, {"valor", 100}, {"valor_pago", 40}, {"status", "aberto"}}, PdvFinanceSection::receivable, false, false, false},
      {{{"id", "t1"}, {"valor", 100}, {"valor_pago", 40}, {"status", "aberto"}}, PdvFinanceSection::payable, true, false, true},
      {{{"id", "t1"}, {"valor", 100}, {"valor_pago", 100}, {"status", "aberto"}}, PdvFinanceSection::receivable, true, false, true},
      {{{"id", "t1"}, {"valor", 100}, {"status", "PAGO"}}, PdvFinanceSection::receivable, true, false, false},
      {{{"id", "t1"}, {"valor", 100}, {"status", " pago"}}, PdvFinanceSection::receivable, true, true, true},  // not trimmed
      {{{"id", "t1"}, {"valor", 100}, {"status", "liquidado"}}, PdvFinanceSection::receivable, true, true, true},
      {{{"id", "t1"}, {"valor", "100"}, {"status", "aberto"}}, PdvFinanceSection::receivable, true, false, true},
      {{{"id", ""}, {"valor", 100}, {"status", "aberto"}}, PdvFinanceSection::receivable, true, false, true},
  };
  for (const auto& c : cases) {
    const auto offered = finance::titleActions(c.title, c.section, c.actions);
    EXPECT_EQ(offered.boleto, c.boleto) << c.title.dump();
    EXPECT_EQ(offered.baixa, c.baixa) << c.title.dump();
  }
}

TEST(FinancePageRules, BoletoRefusalsBeforeAndAfterTheSnapshot) {
  // "Liquidado" is refused once lower-cased. A missing id is refused, but a numeric id 7 labels as
  // "7" and passes.
  const std::pair<Json, bool> before[] = {
      {{{"id", "t1"}, {"valor", 100}, {"valor_pago", 40}, {"status", "aberto"}}, false},
      {{{"id", "t1"}, {"valor", 100}, {"valor_pago", 100}}, true},
      {{{"id", "t1"}, {"valor", 100}, {"status", "Liquidado"}}, true},
      {{{"id", "t1"}, {"valor", 100}, {"status", "fiscal_sem_cobranca"}}, true},
      {{{"valor", 100}}, true},
      {{{"id", 7}, {"valor", 100}}, false},
  };
  for (const auto& [title, refused] : before)
    EXPECT_EQ(finance::boletoRefusal(title), refused ? std::optional(kNoBalance) : std::nullopt) << title.dump();

  const Json wallets = Json::array({{{"id", "w1"}}});
  auto snapshot = [&](Json slips, Json integrations) {
    return Json{{"boletos", std::move(slips)}, {"integrations", std::move(integrations)}};
  };
  const Json title{{"id", "t1"}, {"valor", 100}};
  const struct {
    Json cnab;
    // A draft counts as an active slip, while Excluido and CANCELADO do not once lower-cased. A
    // slip of another title is ignored. With an active slip and no wallet, the active slip is
    // reported.
    std::optional<QString> expected;
  } after[] = {
      {snapshot(Json::array({{{"lancamento", "t1"}, {"status", "rascunho"}}}), wallets), kActive},
      {snapshot(Json::array({{{"lancamento", "t1"}, {"status", "Excluido"}},
                             {{"lancamento", "t1"}, {"status", "CANCELADO"}}}),
                wallets),
       std::nullopt},
      {snapshot(Json::array({{{"lancamento", "t2"}, {"status", "registrado"}}}), wallets), std::nullopt},
      {snapshot(Json::array(), Json::array()), kNoWallet},
      {snapshot(Json::array({{{"lancamento", "t1"}, {"status", "rascunho"}}}), Json::array()), kActive},
  };
  for (const auto& c : after) EXPECT_EQ(finance::boletoSnapshotRefusal(title, c.cnab), c.expected) << c.cnab.dump();
  // The slip's title id compared as it comes: a number never equals the title's text.
  const Json numbered{{"id", 7}, {"valor", 100}};
  // The title's id 7 becomes the text "7", so a numeric lancamento 7 passes and a text "7" is
  // active.
  EXPECT_EQ(finance::boletoSnapshotRefusal(numbered, snapshot(Json::array({{{"lancamento", 7}}}), wallets)),
            std::nullopt);
  EXPECT_EQ(finance::boletoSnapshotRefusal(numbered, snapshot(Json::array({{{"lancamento", "7"}}}), wallets)), kActive);
}

TEST(FinancePageRules, WalletOptionsNameTheirStateOrTheirProblem) {
  // w3 belongs to acc9, which is missing from the accounts, and is expected to be blocked. w2 has
  // no homologado and reads as em homologação.
  const Json cnab{
      {"accounts", Json::array({{{"id", "acc1"}, {"banco_codigo", "237"}, {"boleto_layout_cnab", "400"}}})},
      {"integrations",
       Json::array({{{"id", "w1"}, {"nome", "Bradesco"}, {"banco_codigo", "237"}, {"layout_cnab", "400"},
                     {"homologado", true}, {"conta_financeira", "acc1"}},
                    {{"id", "w2"}, {"nome", "Teste"}, {"banco_codigo", "237"}, {"layout_cnab", "400"},
                     {"conta_financeira", "acc1"}},
                    {{"id", "w3"}, {"nome", "Sem conta"}, {"banco_codigo", "001"}, {"layout_cnab", "240"},
                     {"homologado", true}, {"conta_financeira", "acc9"}}})}};
  const auto options = finance::walletOptions(cnab);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].text, QString::fromUtf8("Bradesco — banco 237 / CNAB 400 (homologada)"));
  EXPECT_FALSE(options[0].blocked);
  EXPECT_EQ(options[1].text, QString::fromUtf8("Teste — banco 237 / CNAB 400 (em homologação)"));
  EXPECT_FALSE(options[1].blocked);
  EXPECT_TRUE(options[2].blocked);
  // Only the prefix is checked, since the problem's text comes from PdvCnabCycle.
  EXPECT_TRUE(options[2].text.startsWith(QString::fromUtf8("Sem conta — banco 001 / CNAB 240 — BLOQUEADA: ")))
      << options[2].text.toStdString();
}

TEST(FinancePageRules, HomologationCheckOfAnAccount) {
  const Json account{{"id", "acc1"}, {"nome", "Bradesco"}, {"banco_codigo", "237"}, {"boleto_layout_cnab", "400"},
                     {"boleto_homologado", true}};
  auto wallet = [](Json code, Json layout, bool homologated, Json account = "acc1") {
    return Json{{"conta_financeira", std::move(account)}, {"banco_codigo", std::move(code)},
                {"layout_cnab", std::move(layout)}, {"homologado", homologated}};
  };
  auto cnab = [](Json wallets) { return Json{{"integrations", std::move(wallets)}}; };
  // Two wallets on the account, a wallet of another account, a numeric code, a missing snapshot
  // and a non-digit code each leave the account incompatible. An unhomologated wallet is
  // compatible but not homologated.
  const struct {
    Json account;
    std::optional<Json> snapshot;
    bool compatible;
    bool homologated;
  } cases[] = {
      {account, cnab(Json::array({wallet("237", "400", true)})), true, true},
      {account, cnab(Json::array({wallet("237", "400", false)})), true, false},
      {account, cnab(Json::array({wallet("237", "400", true), wallet("237", "400", true)})), false, false},
      {account, cnab(Json::array({wallet("237", "400", true, "acc2")})), false, false},
      {account, cnab(Json::array({wallet(237, "400", true)})), false, false},  // a number never equals a text
      {account, std::nullopt, false, false},                                   // the CNAB load failed
      {Json{{"id", "acc1"}, {"banco_codigo", "23A"}, {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}},
       cnab(Json::array({wallet("23A", "400", true)})), false, false},
  };
  for (const auto& c : cases) {
    // A missing snapshot is passed as nullptr, as when the CNAB load failed.
    const auto check = finance::homologationCheck(c.account, c.snapshot ? &*c.snapshot : nullptr);
    EXPECT_EQ(check.compatible, c.compatible) << (c.snapshot ? c.snapshot->dump() : "none");
    EXPECT_EQ(check.homologated, c.homologated) << (c.snapshot ? c.snapshot->dump() : "none");
  }
  // The account list still marks a three-character code that is not all digits.
  EXPECT_TRUE(finance::accountMarked(
      Json{{"banco_codigo", "23A"}, {"boleto_layout_cnab", "240"}, {"boleto_homologado", true}}));
}

}  // namespace
}  // namespace velmora
