// The quotes page's rules: the search (text, then digits of the document fields), the
// packed card sets with the status filter, the card buttons, the payment keys and the plain
// file name of ERP documents.
#include "app/quotes/pdv_quote_page_rules.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::quotes_page;

namespace {

// Each key of details replaces the default, and the id is "q" plus the number, e.g. local(5, …)
// has id "q5".
Json local(int64_t number, const std::string& status, Json details = Json::object()) {
  Json d{{"client_name", "Maria Souza"}, {"client_document", ""}, {"client_phone", ""},
         {"carrier_name", ""},           {"total_cents", 12345},  {"items", Json::array()}};
  for (auto& [k, v] : details.items()) d[k] = v;
  return Json{{"id", "q" + std::to_string(number)}, {"number", number}, {"status", status}, {"details", d}};
}

// The code is "ORC-" plus the id, so ERPQUOTE03 carries "ORC-ERPQUOTE03", which the search at the
// end of the filter test reads in lower case.
Json erpRecord(const std::string& id, const std::string& status, Json extra = Json::object()) {
  Json r{{"id", id},
         {"tenant", "EMPRESA_01"},
         {"code", "ORC-" + id},
         {"revision", "r1"},
         {"source_collection", "orcamentos"},
         {"erp_status", status},
         {"client_name", "Comercial Lima"},
         {"client_document", "11.222.333/0001-81"},
         {"total_cents", 5000},
         {"items", Json::array()}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(QuotesPageSearch, TextFirstThenDigitsOfTheDocumentFields) {
  // The document and phone appear both as texts and as document fields, while the name and money
  // text are texts only.
  const std::vector<std::string> texts{"7", "Maria Souza", "", "52998224725", "(11) 98765-4321", "R$ 1234,56"};
  const std::vector<std::string> docs{"52998224725", "(11) 98765-4321"};
  struct Case {
    const char* query;
    bool matches;
  };
  // Traced examples: "529.982.247-25" keeps the digits 52998224725, found in the first document
  // field. "11 98765 4321" gives 11987654321, the phone's digits. "cpf 52998224725" holds letters,
  // so only the text comparison runs, and no text contains "cpf".
  for (const Case& c : std::vector<Case>{
           {"", true},
           {"   ", true},
           {"MARIA", true},
           {"529.982.247-25", true},  // punctuated CPF against stored digits
           {"11 98765 4321", true},   // phone typed with blanks
           {"(11)98765-4321", true},  // the text itself matches too
           {"1234,56", true},         // part of the money text
           {"r$ 1234", true},
           {"529.982.247-26", false},   // other digits
           {"cpf 52998224725", false},  // a letter: the text comparison only
           {"cpf 529.982.247-25", false},
           {"...", false},  // punctuation without a digit: text only
           {"9999", false},
       })
    EXPECT_EQ(matchesQuote(c.query, texts, docs), c.matches) << c.query;
}

TEST(QuotesPageSearch, PackedSetsFilterByStatusAndSearch) {
  // Numbers run 5 down to 1 so the results show that filtering keeps the store's order.
  const auto locals = QuoteCardSet::local({
      local(5, "aberto", {{"client_document", "52998224725"}, {"client_phone", "11 4000-1000"}}),
      local(4, "convertido"),
      local(3, "pedido_faturado_nfe55"),
      local(2, "cancelado", {{"carrier_name", "Transportes Rápidos"}}),
      local(1, "aberto", {{"client_name", "ÁGUA Doce"}, {"client_phone", "(11) 3333-4444"}}),
  });
  // ERPQUOTE02's status "pedido" drops it from the set, leaving two cards.
  const auto erps = QuoteCardSet::erp({
      erpRecord("ERPQUOTE01", "aprovado"),
      erpRecord("ERPQUOTE02", "pedido"),  // no longer a budget: never listed
      erpRecord("ERPQUOTE03", "rascunho", {{"client_document", ""}, {"client_phone", "11 95555-0000"}}),
  });
  ASSERT_EQ(erps.size(), 2u);

  // Maps filtered indexes back to quote numbers, so results read as the numbers 5..1.
  auto numbers = [&](const std::vector<uint32_t>& rows) {
    std::vector<int64_t> out;
    for (auto i : rows) out.push_back(locals.at(i)["number"].get<int64_t>());
    return out;
  };
  const QuoteQuery none = prepareQuery("");
  EXPECT_EQ(numbers(locals.filter(none, kFilterOpen)), (std::vector<int64_t>{5, 1}));
  // The invoiced status "pedido_faturado_nfe55" falls under the converted filter together with
  // "convertido".
  EXPECT_EQ(numbers(locals.filter(none, kFilterConverted)), (std::vector<int64_t>{4, 3}));
  EXPECT_EQ(numbers(locals.filter(none, kFilterCancelled)), (std::vector<int64_t>{2}));
  EXPECT_EQ(numbers(locals.filter(none, kFilterAll)), (std::vector<int64_t>{5, 4, 3, 2, 1}));
  // Both kept ERP statuses, "aprovado" and "rascunho", count as open, so no ERP card lands under
  // converted or cancelled.
  EXPECT_EQ(erps.filter(none, kFilterOpen).size(), 2u);
  EXPECT_EQ(erps.filter(none, kFilterAll).size(), 2u);
  EXPECT_TRUE(erps.filter(none, kFilterConverted).empty());
  EXPECT_TRUE(erps.filter(none, kFilterCancelled).empty());

  EXPECT_EQ(numbers(locals.filter(prepareQuery("529.982.247-25"), kFilterAll)), (std::vector<int64_t>{5}));
  // "ÁGUA Doce" is found by "água", so the lower-casing covers accented capitals; "rápidos" does
  // the same for the carrier name.
  EXPECT_EQ(numbers(locals.filter(prepareQuery("água"), kFilterAll)), (std::vector<int64_t>{1}));
  EXPECT_EQ(numbers(locals.filter(prepareQuery("rápidos"), kFilterAll)), (std::vector<int64_t>{2}));
  // The digits 33334444 are found inside the phone's digits 1133334444.
  EXPECT_EQ(numbers(locals.filter(prepareQuery("3333 4444"), kFilterAll)), (std::vector<int64_t>{1}));
  // Digits never match across two fields: the document's end and the phone's start.
  EXPECT_TRUE(locals.filter(prepareQuery("472511"), kFilterAll).empty());
  // The punctuated CNPJ of both ERP records is stored, but ERPQUOTE03 replaces it with "", so only
  // one card matches.
  EXPECT_EQ(erps.filter(prepareQuery("11222333000181"), kFilterOpen).size(), 1u);
  EXPECT_EQ(erps.filter(prepareQuery("95555"), kFilterOpen).size(), 1u);
  // Code, client name and status in one query pick ERPQUOTE03 alone, since the other card's code
  // differs.
  EXPECT_EQ(erps.filter(prepareQuery("orc-erpquote03 comercial lima rascunho"), kFilterOpen).size(), 1u);
  // Both records total 5000 cents, shown as money text containing "r$ 50,00" in lower case.
  EXPECT_EQ(erps.filter(prepareQuery("r$ 50,00"), kFilterOpen).size(), 2u);
}

TEST(QuotesPageCards, ButtonsFollowStatusSourceAndTheMaySellFlag) {
  auto texts = [](const std::vector<CardButton>& buttons) {
    std::vector<std::string> out;
    // A disabled button is marked " (off)" so one list shows both text and state.
    for (const auto& b : buttons) out.push_back(b.text + (b.enabled ? "" : " (off)"));
    return out;
  };
  using V = std::vector<std::string>;
  // An open local quote with the may-sell flag shows all seven buttons.
  EXPECT_EQ(
      texts(localButtons(local(1, "aberto"), true, false)),
      (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp", "Editar", "Converter em venda", "Preparar NF-e 55", "Cancelar"}));
  EXPECT_EQ(texts(localButtons(local(1, "aberto"), false, false)), (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp"}));
  // A local quote whose payload says source "erp" loses the edit, convert, NF-e and cancel
  // buttons.
  EXPECT_EQ(texts(localButtons(local(1, "aberto", {{"source", "erp"}}), true, false)),
            (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp"}));
  // A cancelled quote keeps the PDF and print buttons but WhatsApp is off.
  EXPECT_EQ(texts(localButtons(local(1, "cancelado"), true, false)),
            (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp (off)"}));
  // The busy flag turns off every button a converted quote shows.
  EXPECT_EQ(texts(localButtons(local(1, "convertido"), true, true)),
            (V{"Salvar PDF (off)", "Imprimir (off)", "Enviar WhatsApp (off)"}));
  // Without the may-sell flag, an ERP card still offers conversion while ERP editing and NF-e 55
  // are off.
  EXPECT_EQ(texts(erpButtons(false, false)), (V{"Salvar PDF", "Imprimir", "Enviar WhatsApp", "Editar no ERP (off)",
                                                "Preparar NF-e 55 (off)", "Converter em venda"}));
  EXPECT_TRUE(erpButtons(true, false).back().primary);
}

TEST(QuotesPageRules, PaymentKeysAndTheirPreselection) {
  struct Case {
    Json preferences;
    std::vector<std::string> keys;
    std::string preselected;
  };
  for (const Case& c : std::vector<Case>{
           {Json::object(), {"dinheiro", "pix", "cartao_credito", "cartao_debito"}, "dinheiro"},
           {Json{{"company_payment_methods", ""}}, {}, ""},
           {Json{{"company_payment_methods", ",,,"}}, {}, ""},
           {Json{{"company_payment_methods", "pix,, cartao_debito"}}, {"pix", " cartao_debito"}, "pix"},
           {Json{{"company_payment_methods", "cartao_credito,dinheiro"}}, {"cartao_credito", "dinheiro"}, "dinheiro"},
       }) {
    EXPECT_EQ(paymentKeys(c.preferences), c.keys) << c.preferences.dump();
    EXPECT_EQ(preselectedKey(c.keys), c.preselected);
  }
  EXPECT_EQ(localPaymentLabel("pix"), "Pix");
  EXPECT_EQ(localPaymentLabel("cartao_credito"), "Cartão de crédito");
  // A key without a built-in label comes back as it is.
  EXPECT_EQ(localPaymentLabel("outra"), "outra");
}

TEST(QuotesPageRules, ErpDocumentNamesArePlainFileNames) {
  struct Case {
    Json code;
    std::string name;
  };
  // Slashes, backslashes, colons, newlines and the dots of ".." each become '_'. For example,
  // "../x" gives "___x", and a null code leaves the name "orcamento_erp_.pdf".
  for (const Case& c : std::vector<Case>{
           {"ORC-2024-0012", "orcamento_erp_ORC-2024-0012.pdf"},
           {"../x", "orcamento_erp____x.pdf"},
           {"..\\..\\Windows\\x", "orcamento_erp_______Windows_x.pdf"},
           {"/etc/passwd", "orcamento_erp__etc_passwd.pdf"},
           {"C:x", "orcamento_erp_C_x.pdf"},
           {"a\nb", "orcamento_erp_a_b.pdf"},
           {nullptr, "orcamento_erp_.pdf"},
       }) {
    const std::string name = erpQuoteFileName(Json{{"code", c.code}});
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find(".."), std::string::npos);
  }
  // The prefix "orcamento_erp_" is 14 characters and ".pdf" 4, so a 300-character code is cut to
  // 80.
  EXPECT_EQ(erpQuoteFileName(Json{{"code", std::string(300, 'A')}}).size(), 14u + 80u + 4u);
}

TEST(QuotesPageRules, DatesAndErpTotals) {
  // The suite runs in São Paulo time: 02:00 UTC is the evening before.
  EXPECT_EQ(date(Json("2026-03-11T02:00:00.000Z")), "10/03/2026");
  EXPECT_EQ(date(Json("2026-03-11T15:00:00Z")), "11/03/2026");
  EXPECT_EQ(date(Json("ontem")), "");
  EXPECT_EQ(date(Json()), "");
  EXPECT_EQ(erpSearchTotal(Json{{"total_cents", 1999}}), 1999);
  EXPECT_EQ(erpSearchTotal(Json{{"total_cents", "1999"}}), 1999);
  // A text with a comma is unreadable as a number, so the search has no total for it.
  EXPECT_EQ(erpSearchTotal(Json{{"total_cents", "19,99"}}), std::nullopt);
  EXPECT_EQ(erpSearchTotal(Json::object()), std::nullopt);
  // The card reads only a numeric total_cents, so the text "1999" shows as 0 although the search
  // reads it.
  EXPECT_EQ(erpCardTotal(Json{{"total_cents", "1999"}}), 0);
}

}  // namespace
