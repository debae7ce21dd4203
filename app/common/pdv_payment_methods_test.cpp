/*
 * Checks PdvPaymentMethods through tables of cases. create either turns a name and an NFC-e
 * payment code into a custom key or refuses them with one input error. valid, label and nfceCode
 * read any key back; an invalid key is labelled as itself and coded 99. catalog lists the four
 * built-in keys first and then the custom keys named in the preferences. Each row gives an input
 * and its expected result, so a new rule needs only one more row.
 */
#include "app/common/pdv_payment_methods.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"

using namespace velmora;

TEST(PdvPaymentMethods, CreateMakesTheKeyOfTheTrimmedName) {
  struct Case {
    // An empty key marks a row that create must refuse, whatever the reason.
    std::string name, code, key;  // empty key: refused
  };
  const std::string twentyBytes =
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // ten é
  // As the rows show, a key is "custom_", the code, "_" and the lower-case hex of the trimmed
  // name's bytes, so "  Vale \t" gives the same key as "Vale". Twenty bytes pass and twenty-one
  // fail, so the limit counts bytes, not characters. A single character, control bytes and text
  // that is not UTF-8 are refused.
  const std::vector<Case> cases = {
      {"Vale", "10", "custom_10_56616c65"},
      {"  Vale \t", "10", "custom_10_56616c65"},
      {"PIX Loja", "18", "custom_18_504958204c6f6a61"},
      {twentyBytes, "99", "custom_99_" + std::string("c3a9c3a9c3a9c3a9c3a9c3a9c3a9c3a9c3a9c3a9")},
      {twentyBytes + "a", "99", ""},  // 21 bytes
      {"Vale", "01", ""},             // cash is not a custom classification
      {"Vale", "16", ""},
      {"V", "10", ""},
      {"  V  ", "10", ""},
      {"Va\x01le", "10", ""},
      {"Va\x7Fle", "10", ""},
      {"\xFF\xFE", "10", ""},
  };
  for (const auto& c : cases) {
    if (c.key.empty()) {
      try {
        PdvPaymentMethods::create(c.name, c.code);
        ADD_FAILURE() << "accepted " << c.name;
      } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "Informe um nome de 2 a 20 bytes e um tipo fiscal válido.");
        EXPECT_EQ(e.kind(), AppError::Kind::Input);
      }
    } else {
      EXPECT_EQ(PdvPaymentMethods::create(c.name, c.code), c.key) << c.name;
    }
  }
}

TEST(PdvPaymentMethods, KeysLabelsValidityAndNfceCodes) {
  struct Case {
    std::string key;
    bool valid;
    std::string label, code;
  };
  // An invalid key comes back unchanged as its label, with code 99, so a screen can still show it.
  // Upper-case hex, an odd length, a code outside the custom ones, and a name that create's
  // trimming or length rules would refuse all make a key invalid.
  const std::vector<Case> cases = {
      {"dinheiro", true, "Dinheiro", "01"},
      {"pix", true, "PIX", "17"},
      {"cartao_credito", true, "Cartão de crédito", "03"},
      {"cartao_debito", true, "Cartão de débito", "04"},
      {"custom_18_504958204c6f6a61", true, "PIX Loja", "18"},
      {"custom_10_56616C65", false, "custom_10_56616C65", "99"},      // upper-case hex
      {"custom_10_56616c6", false, "custom_10_56616c6", "99"},        // odd length
      {"custom_01_56616c65", false, "custom_01_56616c65", "99"},      // not a custom classification
      {"custom_10_c328", false, "custom_10_c328", "99"},              // invalid UTF-8
      {"custom_10_2056616c65", false, "custom_10_2056616c65", "99"},  // leading space
      {"custom_10_56", false, "custom_10_56", "99"},                  // one character
      {"custom_10_56616c650a", false, "custom_10_56616c650a", "99"},
      {"Dinheiro", false, "Dinheiro", "99"},
      {"", false, "", "99"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PdvPaymentMethods::valid(c.key), c.valid) << c.key;
    EXPECT_EQ(PdvPaymentMethods::label(c.key), c.label) << c.key;
    EXPECT_EQ(PdvPaymentMethods::nfceCode(c.key), c.code) << c.key;
  }
  // _decode gives back the trimmed name and the code as a pair.
  auto decoded = PdvPaymentMethods::_decode("custom_10_56616c65");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, "Vale");
  EXPECT_EQ(decoded->second, "10");
}

TEST(PdvPaymentMethods, CatalogStartsWithTheBuiltInsAndListsEachKeyOnce) {
  const std::vector<std::string> builtIns = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  EXPECT_EQ(PdvPaymentMethods::catalog(Json::object()), builtIns);
  const std::string vale = "custom_10_56616c65", loja = "custom_18_504958204c6f6a61";
  // Both preferences are comma lists. The empty entry, the built-in "pix" and the malformed
  // "custom_10_zz" add nothing, and the entry after ", " still counts. Each custom key appears
  // once, in the order company_payment_catalog gives, vale before loja, even though
  // company_payment_methods names loja first.
  Json prefs = {{"company_payment_methods", "pix," + loja + ",," + vale},
                {"company_payment_catalog", vale + ", " + loja + ",custom_10_zz"}};
  auto expected = builtIns;
  expected.push_back(vale);
  expected.push_back(loja);
  EXPECT_EQ(PdvPaymentMethods::catalog(prefs), expected);
}
