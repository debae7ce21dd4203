// The bank account object: its keys, order and types from a filled form and from an
// untouched one without CNAB, every refusal of the checks in their order, the number and
// JSON rules as tables, and the save against the fake ERP (the body as sent, a cashier
// refused before any request).
#include "app/finance/pdv_finance_bank_rules.h"

#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;
namespace bank = finance::bank;

// A form that passes every check with the default layout "400": carteira and convênio are both
// filled, so the wallet rule holds. saldo_inicial uses the comma form with a thousands point, and
// boleto_baixa_dias "2,0" is a whole value with a zero fraction. Each refusal case starts from
// this form and overwrites only a few keys.
bank::Input filled() {
  bank::Input in;
  // "nome" carries outer spaces so the first test can see collect trim it.
  in.texts = {{"nome", "  Bradesco cobrança "},
              {"banco_codigo", "237"},
              {"banco_nome", "Bradesco"},
              {"agencia", "1234"},
              {"conta", "56789"},
              {"digito_conta", "0"},
              {"boleto_carteira", "09"},
              {"boleto_convenio", "4567890"},
              {"saldo_inicial", "1.234,56"},
              {"saldo_data", "2026-01-31"},
              {"boleto_baixa_dias", "2,0"},
              {"boleto_configuracao_layout", R"({"remessa": {"tamanho": 400}})"}};
  return in;
}

// Collects the keys in the order items() walks them, so comparing the result with kAccountKeys
// checks order as well as membership.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The keys collect must build, in this exact order. The save test checks the same list again
// inside the body the fake ERP received.
const std::vector<std::string> kAccountKeys = {
    "nome", "tipo", "ativo", "banco_codigo", "banco_nome", "banco_ispb", "agencia", "conta", "digito_conta",
    "pix_chave", "observacoes", "saldo_inicial", "saldo_data", "boleto_layout_cnab", "boleto_layout_versao",
    "boleto_carteira", "boleto_convenio", "boleto_codigo_beneficiario", "boleto_nosso_numero_inicial",
    "boleto_sequencial_remessa", "boleto_especie", "boleto_aceite", "boleto_protesto_dias", "boleto_baixa_dias",
    "boleto_juros_percentual", "boleto_multa_percentual", "boleto_instrucoes", "boleto_diretorio_remessa",
    "boleto_configuracao_layout", "boleto_ocorrencias_layout", "boleto_homologado"};

TEST(FinanceBankAccount, TheObjectHoldsTheThirtyOneKeysInOrder) {
  const Json account = bank::collect(filled());
  EXPECT_EQ(keysOf(account), kAccountKeys);
  EXPECT_EQ(account["nome"], "Bradesco cobrança");
  EXPECT_EQ(account["tipo"], "corrente");
  EXPECT_EQ(account["ativo"], true);
  // banco_ispb was never typed, so it falls back to its starting text instead of being left out.
  EXPECT_EQ(account["banco_ispb"], "");
  // With a comma present, every "." is dropped and "," becomes the decimal point: "1.234,56"
  // becomes 1234.56.
  EXPECT_EQ(account["saldo_inicial"], 1234.56);
  EXPECT_EQ(account["boleto_layout_cnab"], "400");
  EXPECT_EQ(account["boleto_baixa_dias"], 2);
  // "2,0" read with whole yields 2 as a JSON integer, not 2.0.
  EXPECT_TRUE(account["boleto_baixa_dias"].is_number_integer());
  EXPECT_TRUE(account["boleto_configuracao_layout"].is_object());
  EXPECT_EQ(account["boleto_configuracao_layout"]["remessa"]["tamanho"], 400);
  EXPECT_EQ(account["boleto_homologado"], false);

  // No CNAB: the hidden wallet fields still go, with their starting texts.
  bank::Input none;
  // The form is untouched apart from the three texts the early checks require; every other key
  // comes from its field's starting text.
  none.layout = "nenhum";
  none.texts = {{"banco_codigo", "001"}, {"agencia", "1"}, {"conta", "2"}};
  const Json plain = bank::collect(none);
  EXPECT_EQ(keysOf(plain), kAccountKeys);
  // The "nenhum" layout is sent as an empty boleto_layout_cnab.
  EXPECT_EQ(plain["boleto_layout_cnab"], "");
  // boleto_nosso_numero_inicial stays the text "1", while boleto_sequencial_remessa is read by the
  // number rule into the number 1.
  EXPECT_EQ(plain["boleto_nosso_numero_inicial"], "1");
  EXPECT_EQ(plain["boleto_sequencial_remessa"], 1);
  EXPECT_EQ(plain["boleto_especie"], "DM");
  EXPECT_EQ(plain["boleto_aceite"], "N");
  EXPECT_EQ(plain["boleto_juros_percentual"], 0.0);
  EXPECT_EQ(plain["boleto_protesto_dias"], 0);
  // An empty JSON field yields an empty object, not null.
  EXPECT_EQ(plain["boleto_ocorrencias_layout"], Json::object());
  EXPECT_EQ(plain["saldo_inicial"], 0.0);
  EXPECT_EQ(plain["saldo_data"], "");
}

// "{\"a\":\"" plus 14995 'x' plus "\"}" is 15003 characters, over the limit. 100 '[' characters
// hit the nesting limit. "1e2" is refused even though 100 would pass the percentage cap.
TEST(FinanceBankAccount, RefusalsInTheirOrder) {
  const struct {
    // The keys overwritten on filled(). Where two keys change, the second alone would fail a later
    // check, so the expected message proves which check runs first: a bad COMPE before a bad ISPB,
    // a negative saldo_inicial before a percentage of 101, a JSON array before a percentage of
    // 100,01, and juros before multa.
    std::map<std::string, std::string> change;
    // Replaces Input::layout. With "nenhum" the check for carteira and convênio is skipped, yet
    // the last case shows the hidden wallet numbers are still read.
    const char* layout;
    // Cases expecting "(ok)" must be accepted: an ISPB of eight digits with a point among them, a
    // beneficiary code standing in for the convênio, 15001 spaces before "{}" (trimmed to two
    // characters), and both percentages at exactly 100.
    const char* message;
  } cases[] = {
      {{{"banco_codigo", "2a7"}, {"banco_ispb", "1234"}}, "400", "Informe o código COMPE oficial do banco (três dígitos)."},
      {{{"banco_ispb", "1234"}, {"agencia", ""}}, "400", "ISPB deve possuir oito dígitos."},
      {{{"banco_ispb", "1234.5678"}}, "400", "(ok)"},
      {{{"agencia", "  "}}, "400", "Agência e conta são obrigatórias."},
      {{{"boleto_carteira", ""}}, "240", "Para CNAB, informe carteira e convênio ou código do beneficiário."},
      {{{"boleto_convenio", ""}}, "400", "Para CNAB, informe carteira e convênio ou código do beneficiário."},
      {{{"boleto_convenio", ""}, {"boleto_codigo_beneficiario", "77"}}, "400", "(ok)"},
      {{{"boleto_carteira", ""}, {"boleto_convenio", ""}}, "nenhum", "(ok)"},
      {{{"saldo_data", "2024-5-1"}}, "400", "Data de saldo: use AAAA-MM-DD."},
      {{{"saldo_data", "2024-13-01"}}, "400", "Data de saldo: use AAAA-MM-DD."},
      {{{"saldo_inicial", "-10"}, {"boleto_juros_percentual", "101"}}, "400", "Valor inválido para saldo_inicial."},
      {{{"boleto_sequencial_remessa", "2,5"}}, "400", "Valor inválido para boleto_sequencial_remessa."},
      {{{"boleto_protesto_dias", "abc"}}, "400", "Valor inválido para boleto_protesto_dias."},
      {{{"boleto_baixa_dias", "2,5"}}, "400", "Valor inválido para boleto_baixa_dias."},
      {{{"boleto_juros_percentual", "inf"}}, "400", "Valor inválido para boleto_juros_percentual."},
      {{{"boleto_multa_percentual", "1e2"}}, "400", "Valor inválido para boleto_multa_percentual."},
      {{{"boleto_configuracao_layout", "[]"}, {"boleto_juros_percentual", "100,01"}}, "400",
       "boleto_configuracao_layout precisa ser um objeto JSON."},
      {{{"boleto_ocorrencias_layout", "\"texto\""}}, "400", "boleto_ocorrencias_layout precisa ser um objeto JSON."},
      {{{"boleto_ocorrencias_layout", std::string(15001, ' ') + "{}"}}, "400", "(ok)"},  // trimmed first
      {{{"boleto_ocorrencias_layout", "{\"a\":\"" + std::string(14995, 'x') + "\"}"}}, "400",
       "JSON de boleto_ocorrencias_layout excede 15000 caracteres."},
      {{{"boleto_configuracao_layout", std::string(100, '[')}}, "400",
       "JSON de boleto_configuracao_layout aninhado além do limite."},
      {{{"boleto_juros_percentual", "100,01"}, {"boleto_multa_percentual", "200"}}, "400",
       "boleto_juros_percentual não pode exceder 100%."},
      {{{"boleto_multa_percentual", "100.5"}}, "400", "boleto_multa_percentual não pode exceder 100%."},
      {{{"boleto_juros_percentual", "100"}, {"boleto_multa_percentual", "100,00"}}, "400", "(ok)"},
      // A bad value in a hidden wallet field still refuses the save.
      {{{"boleto_protesto_dias", "-1"}}, "nenhum", "Valor inválido para boleto_protesto_dias."},
  };
  for (const auto& c : cases) {
    bank::Input in = filled();
    in.layout = c.layout;
    // Overwrites filled()'s texts, so a key set to "" tests the empty case rather than the
    // starting text.
    for (const auto& [key, text] : c.change) in.texts[key] = text;
    AppError::Kind kind = AppError::Kind::Input;
    // The first changed key is streamed on failure so the failing case can be identified.
    EXPECT_EQ(failure([&] { bank::collect(in); }, &kind), c.message) << c.change.begin()->first;
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  bank::Input in = filled();
  // A truncated JSON text fails in the reader itself. Only "parse error" is checked because the
  // rest of the wording comes from the JSON library.
  in.texts["boleto_configuracao_layout"] = "{\"a\":";
  const std::string reader = failure([&] { bank::collect(in); });
  EXPECT_NE(reader.find("parse error"), std::string::npos) << reader;
}

TEST(FinanceBankAccount, NumberRule) {
  const struct {
    const char* text;
    bool whole;
    Json value;
  } cases[] = {
      {"", false, 0.0},        {"  ", true, 0},        {"1.234,56", false, 1234.56}, {"1.234", false, 1.234},
      {"0,5", false, 0.5},     {"3,0", true, 3},       {"0", true, 0},               {"12", true, 12},
      {"2,5", true, nullptr},  {"-1", false, nullptr}, {"nan", false, nullptr},      {"0x1", false, nullptr},
      {"1,2,3", false, nullptr},
  };
  for (const auto& c : cases) {
    bank::Input in;
    in.texts["saldo_inicial"] = c.text;
    // A null expected value marks a text that must be refused.
    if (c.value.is_null()) {
      EXPECT_EQ(failure([&] { bank::number(in, "saldo_inicial", c.whole); }), "Valor inválido para saldo_inicial.")
          << c.text;
      continue;
    }
    const Json read = bank::number(in, "saldo_inicial", c.whole);
    EXPECT_EQ(read, c.value) << c.text;
    EXPECT_EQ(read.is_number_integer(), c.whole) << c.text;
  }
}

class FinanceBankSaveTest : public erp_testing::ErpStoreTest {
 protected:
  static constexpr const char* kAccounts = "/api/gestao/sorvane/v1/financeiro/contas";
  // The fake ERP records every body posted to the accounts path, and this reads them back.
  std::vector<Json> bodies() { return fake->postedBodies(kAccounts); }
};

TEST_F(FinanceBankSaveTest, TheAccountGoesNestedAndACashierSendsNothing) {
  link();
  const std::string localId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Json account = bank::collect(filled());
  // The cashier lacks settings.manage, so save refuses with this message and posts nothing.
  EXPECT_EQ(failure([&] { bank::save(store(), *bridge(), cashier, account, localId); }),
            "Acesso negado: Alterar configurações fiscais e gerais.");
  EXPECT_TRUE(bodies().empty());

  // The admin passes the permission check, and the answer is the fake ERP's reply.
  const Json answer = bank::save(store(), *bridge(), admin, account, localId);
  EXPECT_EQ(answer["account_id"], "conta_erp_0001");
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  // The body nests the account under "account" next to the form's local_id.
  EXPECT_EQ(sent[0]["local_id"], localId);
  EXPECT_EQ(keysOf(sent[0]["account"]), kAccountKeys);
  EXPECT_EQ(sent[0]["account"]["boleto_homologado"], false);
  EXPECT_TRUE(sent[0]["account"]["boleto_configuracao_layout"].is_object());
  EXPECT_TRUE(sent[0]["account"]["boleto_ocorrencias_layout"].is_object());
  // The failure text is inserted as given, so its own final period and the template's "." make
  // "..".
  EXPECT_EQ(bank::saveFailedMessage("ERP HTTP 500: Falha."),
            "Não foi possível cadastrar no ERP: ERP HTTP 500: Falha.. A conta NÃO foi confirmada. Confira "
            "no ERP antes de tentar novamente.");
}

}  // namespace
}  // namespace velmora
