// Payments and additional information groups.
#include <gtest/gtest.h>

#include "nfe_payments.h"
#include "nfe_test_support.h"

using namespace brantel;
using brantel::fixtures::buildErrorOf;
using brantel::fixtures::pay;

TEST(NFePayments, MergeKeepsFirstAppearanceOrder) {
  // The 0 and -1 payments are dropped, and the two type-01 payments merge into one of 12 at the
  // position of the first.
  auto merged = normalizeNFePayments({pay("01", 10), pay("03", 5), pay("01", 2), pay("17", 0), pay("04", -1)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].tipo, "01");
  EXPECT_DOUBLE_EQ(merged[0].valor, 12);
  EXPECT_EQ(merged[1].tipo, "03");
  EXPECT_DOUBLE_EQ(merged[1].valor, 5);
  // Model 55 has neither a sum check nor card groups, so vNF 17 matching 12 + 5 is incidental
  // here.
  EXPECT_EQ(paymentsXML(merged, 17, "55", false),
            "<pag><detPag><indPag>0</indPag><tPag>01</tPag><vPag>12.00</vPag></detPag>"
            "<detPag><indPag>0</indPag><tPag>03</tPag><vPag>5.00</vPag></detPag></pag>");

  // Normalised texts decide the merge: punctuation and blanks do not split, a differing
  // description does (even where it is not written).
  NFePayment a = pay(" 0-1", 10), b = pay("01", 5), c = pay("01", 1);
  a.indicador = " 0 ";
  a.cnpj = "11.222.333/0001-81";
  b.indicador = "x";
  b.cnpj = "11222333000181";
  c.descricao = "troco";
  merged = normalizeNFePayments({a, b, c});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_DOUBLE_EQ(merged[0].valor, 15);
  EXPECT_EQ(merged[0].indicador, "0");

  // A one-digit type becomes "99" "Outros".
  merged = normalizeNFePayments({pay("1", 4)});
  EXPECT_EQ(paymentsXML(merged, 4, "65", false),
            "<pag><detPag><indPag>0</indPag><tPag>99</tPag><xPag>Outros</xPag><vPag>4.00</vPag></detPag></pag>");
}

TEST(NFePayments, EmptyListBecomesOnePaymentOfTheWholeValue) {
  for (const char* tipo : {"01", "90"}) {
    // A zero payment of either type is dropped. The empty result then falls back to one type-99
    // payment of 48.30, marked indPag 1 when instalments are flagged.
    auto merged = normalizeNFePayments({pay(tipo, 0)});
    EXPECT_TRUE(merged.empty());
    EXPECT_EQ(paymentsXML(merged, 48.3, "65", false),
              "<pag><detPag><indPag>0</indPag><tPag>99</tPag><xPag>Outros</xPag><vPag>48.30</vPag></detPag></pag>");
    EXPECT_NE(paymentsXML(merged, 48.3, "55", true).find("<indPag>1</indPag>"), std::string::npos);
  }
  // With vNF 0 the fallback payment has value 0. Its 0 cents match the total, and it is skipped
  // when written.
  EXPECT_EQ(paymentsXML({}, 0, "65", false), "<pag></pag>");
}

TEST(NFePayments, NFCeSumMustMatchTheDocumentValue) {
  // The message shows both sides with two decimals, using amountInText.
  EXPECT_EQ(buildErrorOf([] { paymentsXML(normalizeNFePayments({pay("01", 50)}), 48.3, "65", false); }),
            "total dos pagamentos da NFC-e (50.00) difere do total da nota (48.30)");
  // The written amounts must match to the cent: no change is written.
  EXPECT_EQ(buildErrorOf([] { paymentsXML(normalizeNFePayments({pay("01", 48.31)}), 48.3, "65", false); }),
            "total dos pagamentos da NFC-e (48.31) difere do total da nota (48.30)");
  EXPECT_EQ(buildErrorOf([] { paymentsXML(normalizeNFePayments({pay("01", 48.29)}), 48.3, "65", false); }),
            "total dos pagamentos da NFC-e (48.29) difere do total da nota (48.30)");
  EXPECT_EQ(buildErrorOf([] {
              // 30.1 and 18.2 round to 3010 and 1820 cents, which add up exactly to 4830.
              paymentsXML(normalizeNFePayments({pay("01", 30.1), pay("03", 18.2)}), 48.3, "65", false);
            }),
            "<sem erro>");
  // Compared as written: 48.295 is written 48.30.
  EXPECT_EQ(buildErrorOf([] { paymentsXML(normalizeNFePayments({pay("01", 48.2951)}), 48.3, "65", false); }),
            "<sem erro>");
  // NF-e 55 has no sum check.
  EXPECT_EQ(buildErrorOf([] { paymentsXML(normalizeNFePayments({pay("01", 50)}), 48.3, "55", false); }), "<sem erro>");
}

TEST(NFePayments, PaymentCountLimit) {
  std::vector<NFePayment> many;
  for (int i = 0; i < 101; ++i) {
    NFePayment p = pay("99", 1);
    p.descricao = "forma " + std::to_string(i);
    many.push_back(p);
  }
  // 101 payments with distinct descriptions cannot merge, so the count check refuses them.
  EXPECT_EQ(buildErrorOf([&] { paymentsXML(normalizeNFePayments(many), 101, "55", false); }),
            "quantidade de pagamentos inválida: 101; o leiaute permite no máximo 100 detPag");
  many.resize(100);
  // The 50 copies repeat the descriptions of the first 50, so they merge back into 100 entries
  // whose values add up to 150, matching vNF on model 65.
  for (int i = 0; i < 50; ++i) many.push_back(many[i]);  // 150 payments that merge into 100
  EXPECT_EQ(buildErrorOf([&] { paymentsXML(normalizeNFePayments(many), 150, "65", false); }), "<sem erro>");
}

TEST(NFePayments, CardGroupOnlyForNFCeCards) {
  NFePayment bare = pay("03", 10);
  // A card payment with no integration data still gets a card group, with tpIntegra 2.
  EXPECT_EQ(paymentsXML(normalizeNFePayments({bare}), 10, "65", false),
            "<pag><detPag><indPag>0</indPag><tPag>03</tPag><vPag>10.00</vPag>"
            "<card><tpIntegra>2</tpIntegra></card></detPag></pag>");
  EXPECT_EQ(paymentsXML(normalizeNFePayments({bare}), 10, "55", false).find("<card>"), std::string::npos);

  NFePayment full = pay("17", 10);
  full.tp_integra = "1";
  full.cnpj = "11.222.333/0001-81";
  full.bandeira = "01";
  // The authorisation and terminal id are trimmed, and the CNPJs are reduced to digits, before
  // they are written.
  full.autorizacao = " A1B2 ";
  full.cnpj_receb = "99.888.777/0001-66";
  full.id_term_pag = " T-9 ";
  EXPECT_NE(paymentsXML(normalizeNFePayments({full}), 10, "65", false)
                .find("<card><tpIntegra>1</tpIntegra><CNPJ>11222333000181</CNPJ><tBand>01</tBand><cAut>A1B2</cAut>"
                      "<CNPJReceb>99888777000166</CNPJReceb><idTermPag>T-9</idTermPag></card>"),
            std::string::npos);
  // Not integrated: acquirer data stays out, the receiver and terminal stay in.
  full.tp_integra = "7";
  full.tipo = "04";
  EXPECT_NE(paymentsXML(normalizeNFePayments({full}), 10, "65", false)
                .find("<card><tpIntegra>2</tpIntegra><CNPJReceb>99888777000166</CNPJReceb><idTermPag>T-9</idTermPag>"
                      "</card>"),
            std::string::npos);
}

TEST(NFeAdditionalInfo, TextIsCleanedToWhatTheLayoutAllows) {
  const std::string text =
      "Entrega:\tsala 2\r\n\xE2\x80\x9C"
      "fr\xC3\xA1gil\xE2\x80\x9D \xE2\x80\x94 n\xC3\xA3o empilhar \xF0\x9F\x93\xA6";
  // Tab, CR and LF collapse to one space, curly quotes and the dash map to ASCII, accented letters
  // within 255 pass through, and the final four-byte character becomes a trailing space that is
  // dropped.
  EXPECT_EQ(nfeSchemaSafeAdditionalText(text), "Entrega: sala 2 \"fr\xC3\xA1gil\" - n\xC3\xA3o empilhar");
  // The invalid byte \xFF maps to a space, and code point 160 followed by a real space collapses
  // to one space.
  EXPECT_EQ(nfeSchemaSafeAdditionalText("a\xC2\xB7"
                                        "b\xE2\x80\x98"
                                        "c\xE2\x80\x99\xC2\xA0 d\xFF"
                                        "e"),
            "a-b'c' d e");

  PrepareNFeRequest r;
  r.informacoes_fisco = " \t ";
  // Both characters and the space between them become separators, so the text reduces to empty.
  // With a blank fisco text the whole group disappears.
  r.informacoes_adicionais = "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80";
  EXPECT_EQ(nfeAdditionalInfoXML(r), "");
  // Escaping of < > & comes from textTag, after the text has been cleaned.
  r.informacoes_adicionais = "Pedido <42> & cia";
  EXPECT_EQ(nfeAdditionalInfoXML(r), "<infAdic><infCpl>Pedido &lt;42&gt; &amp; cia</infCpl></infAdic>");
  r.informacoes_fisco = "Regime\nSimples";
  EXPECT_EQ(nfeAdditionalInfoXML(r),
            "<infAdic><infAdFisco>Regime Simples</infAdFisco><infCpl>Pedido &lt;42&gt; &amp; cia</infCpl></infAdic>");
}
