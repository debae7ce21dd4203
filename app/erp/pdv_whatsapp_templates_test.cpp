/*
 * Unit checks for the template helpers. Title classification and number extraction run as tables
 * of cases, and expand is tried on edge cases of braces and blanks. Store-backed tests cover
 * defaults, saving, the length and CNPJ limits, and render.
 */
#include "app/erp/pdv_whatsapp_templates.h"

#include <gtest/gtest.h>

#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;
using T = PdvWhatsappTemplates;

TEST(WhatsappTemplates, CategoryOfATitle) {
  // Rows where two rules could match pin down the rule order in categoryFor.
  const struct {
    const char* title;
    bool xml;
    const char* category;
  } cases[] = {
      {"ORÇAMENTO #12", false, "orcamento"},
      {"Orcamento 5", false, "orcamento"},
      {"Boleto e recibo #3", false, "boleto"},
      {"Cobrança de março", false, "boleto"},
      {"Recibo do cupom #9", false, "cupom"},
      {"DANFE NFC-e autorizada #15", false, "cupom"},
      {"DANFE NF-e #4", false, "cupom"},
      {"RECIBO NÃO FISCAL #7", false, "recibo"},
      {"Pedido #88", false, "pedido"},
      {"NF-e 55 autorizada #2", false, "nota"},
      {"Nota fiscal de serviço", false, "nota"},
      {"", false, "outros"},
      {"Relatório", false, "outros"},
      {"Orçamento #1", true, "xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(T::categoryFor(c.title, c.xml), c.category) << c.title;
}

TEST(WhatsappTemplates, NumberOfATitle) {
  EXPECT_EQ(T::numero("DANFE NFC-e autorizada #15"), "15");
  EXPECT_EQ(T::numero("Pedido #A-12 novo"), "A-12");
  // Only ASCII white space ends the number, so the tab stops it and the period stays.
  EXPECT_EQ(T::numero("orçamento #7.\tfim"), "7.");
  EXPECT_EQ(T::numero("Recibo sem número"), "");
  EXPECT_EQ(T::numero("Recibo #"), "");
}

TEST(WhatsappTemplates, ExpandReplacesTheSevenPlaceholdersOnce) {
  // The empresa value itself contains a placeholder, to show that inserted text is not expanded
  // again.
  const T::Values values{{"empresa", "Loja {{cliente}}"}, {"cliente", "Ana"}, {"valor", "R$ 5,00"}};
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Olá {{cliente}}, {{empresa}} cobra {{valor}}.", "Olá Ana, Loja {{cliente}} cobra R$ 5,00."},
      {"{{ cliente }} {{Cliente}} {{desconto}}", "{{ cliente }} {{Cliente}} {{desconto}}"},
      {"  {{chave}}{{numero}}  \n", ""},
      {"{{{cliente}}}}", "{Ana}}"},
      {"{{cliente", "{{cliente"},
  };
  for (const auto& c : cases) EXPECT_EQ(T::expand(c.in, values), c.out) << c.in;
}

class WhatsappTemplateStoreTest : public store_testing::StaffedStoreTest {
 protected:
  // Creates the table itself so the query can run whatever the state, and serialises the rows so
  // they can be compared before and after refused calls.
  std::string rows() {
    store().database().exec(
        "CREATE TABLE IF NOT EXISTS pdv_whatsapp_templates (company_cnpj TEXT NOT NULL, category TEXT NOT NULL, "
        "template TEXT NOT NULL, updated_utc TEXT NOT NULL, PRIMARY KEY(company_cnpj,category))");
    return Json(store().database().query("SELECT * FROM pdv_whatsapp_templates ORDER BY category")).dump();
  }
};

TEST_F(WhatsappTemplateStoreTest, DefaultsSaveLimitsAndCompanyScope) {
  EXPECT_EQ(T::get(store(), "recibo"), "Olá! Segue seu recibo.\n{{mensagem}}");
  EXPECT_EQ(T::get(store(), "outros"), "{{mensagem}}");
  EXPECT_EQ(failure([&] { T::get(store(), "fatura"); }), "Tipo de mensagem inválido.");

  T::save(store(), "recibo", "  Seu recibo, {{cliente}}.  ");
  EXPECT_EQ(T::get(store(), "recibo"), "Seu recibo, {{cliente}}.");
  const Json row = store().database().queryOne("SELECT * FROM pdv_whatsapp_templates").value();
  EXPECT_EQ(row["company_cnpj"], store_testing::kWindowCnpj);
  EXPECT_EQ(row["category"], "recibo");

  // 1,800 characters (UTF-16 units, surrounding blanks counted) are the limit.
  const std::string full = std::string(1797, 'a') + "ção";
  T::save(store(), "pedido", full);
  EXPECT_EQ(T::get(store(), "pedido"), full);
  const std::string before = rows();
  const std::string refused = "Mensagem padrão vazia, inválida ou muito longa.";
  EXPECT_EQ(failure([&] { T::save(store(), "pedido", full + "x"); }), refused);
  // One leading blank makes 1801 units before trimming, so the text is refused.
  EXPECT_EQ(failure([&] { T::save(store(), "pedido", " " + full); }), refused);
  EXPECT_EQ(failure([&] { T::save(store(), "pedido", " \n\t "); }), refused);
  // A string with an embedded NUL, built with an explicit length.
  EXPECT_EQ(failure([&] { T::save(store(), "pedido", std::string("a\0b", 3)); }), refused);
  EXPECT_EQ(failure([&] { T::save(store(), "fatura", "Olá"); }), refused);
  // No refused call changed the table.
  EXPECT_EQ(rows(), before);

  // A company without a 14-digit CNPJ has no templates.
  store().database().run("UPDATE company SET cnpj = '1122233300018'");
  const std::string noCnpj = "Configure o CNPJ da empresa antes de personalizar o WhatsApp.";
  EXPECT_EQ(failure([&] { T::get(store(), "recibo"); }), noCnpj);
  EXPECT_EQ(failure([&] { T::save(store(), "recibo", "Olá"); }), noCnpj);
  EXPECT_EQ(failure([&] { T::render(store(), "recibo", {}, "x", "y"); }), noCnpj);
  EXPECT_EQ(rows(), before);
}

TEST_F(WhatsappTemplateStoreTest, RenderFillsCompanyNumberKindAndSummary) {
  T::save(store(), "cupom", "{{empresa}}|{{numero}}|{{tipo}}|{{mensagem}}|{{valor}}|{{cliente}}");
  // empresa comes from the company name, numero from "#15" and tipo from the lowered label;
  // cliente was not given, so it is empty.
  EXPECT_EQ(T::render(store(), "cupom", {{"valor", "R$ 9,90"}}, "Resumo.", "DANFE NFC-e autorizada #15"),
            "Loja|15|cupom fiscal (danfe nfc-e)|Resumo.|R$ 9,90|");
  // The caller's values win.
  EXPECT_EQ(T::render(store(), "cupom", {{"tipo", "T"}, {"cliente", "Ana"}}, "S", "#1"), "Loja|1|T|S||Ana");

  T::save(store(), "outros", "{{chave}}");
  const std::string empty = "Mensagem gerada vazia ou muito longa. Ajuste o modelo do WhatsApp.";
  // {{chave}} with no value expands to an empty message, which render refuses.
  EXPECT_EQ(failure([&] { T::render(store(), "outros", {}, "resumo", "título"); }), empty);
  EXPECT_EQ(T::render(store(), "outros", {{"chave", "K"}}, "", ""), "K");

  // 2,400 characters pass; one more is refused.
  T::save(store(), "outros", "{{mensagem}}");
  // Exactly 2400 units pass; one more fails.
  EXPECT_EQ(T::render(store(), "outros", {}, std::string(2400, 'm'), "").size(), 2400u);
  EXPECT_EQ(failure([&] { T::render(store(), "outros", {}, std::string(2401, 'm'), ""); }), empty);
}

}  // namespace
}  // namespace velmora
