/*
 * Checks _positiveNumber() against a table of JSON values. It then checks title() and
 * terminalLine() over sales built from one valid fiscal entry with a single field changed at a
 * time. It ends by checking authorizedFiscal()'s choice directly.
 */
#include "app/sale/pdv_multicaixa_sale_display.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
// The key has 44 digits, the exact length authorizedFiscal() accepts. substr(1) makes a 43-digit
// key that fails.
const std::string kKey(44, '3');
}  // namespace

TEST(MulticaixaSaleDisplay, PositiveNumbers) {
  struct Case {
    Json value;
    std::optional<int64_t> number;
  };
  // 12.9 and 0.5 show truncation on either side of the lower bound. true shows that a non-numeric
  // kind is refused.
  const std::vector<Case> cases = {
      {12, 12},
      {12.9, 12},
      {"12", 12},
      {" 7 ", 7},
      {0, std::nullopt},
      {-3, std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {0.5, std::nullopt},
      {"-4", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PdvMulticaixaSaleDisplay::_positiveNumber(c.value), c.number) << c.value.dump();
}

TEST(MulticaixaSaleDisplay, TitleAndTerminalLine) {
  struct Case {
    const char* name;
    Json sale;
    std::string title, terminal;
  };
  // serie is a string here, so acceptance also goes through the text parse.
  const Json valid = {{"state", "autorizada"}, {"numero", 55}, {"serie", "2"}, {"access_key", kKey}};
  // Copies the valid entry and overrides only the given keys, so each case breaks one check.
  auto entry = [&](Json changes) {
    Json e = valid;
    for (auto& [k, v] : changes.items()) e[k] = v;
    return e;
  };
  const std::vector<Case> cases = {
      {"number 0", {{"number", 0}, {"terminal", "Caixa 2"}}, "Venda nº —", "Terminal: Caixa 2"},
      {"negative number", {{"number", -3}}, "Venda nº —", "Terminal: —"},
      {"text number", {{"number", "abc"}, {"terminal", "   "}}, "Venda nº —", "Terminal: —"},
      {"no fiscal", {{"number", 9}, {"terminal", 4}}, "Venda nº 9", "Terminal: 4"},
      {"fiscal not a list", {{"number", 9}, {"fiscal", valid}}, "Venda nº 9", "Terminal: —"},
      {"authorised",
       {{"number", "9"}, {"terminal", " PDV1 "}, {"fiscal", {valid}}},
       "Venda nº 9  •  NFC-e nº 55",
       "Terminal: PDV1 · Série 2"},
      {"state in capitals with spaces",
       {{"number", 9}, {"fiscal", {entry({{"state", "  Autorizada "}})}}},
       "Venda nº 9  •  NFC-e nº 55",
       "Terminal: — · Série 2"},
      {"cancelled sale", {{"number", 9}, {"status", "CANCELADA"}, {"fiscal", {valid}}}, "Venda nº 9", "Terminal: —"},
      {"later valid entry",
       {{"number", 9},
        {"fiscal",
         {"texto", entry({{"access_key", kKey.substr(1)}}), entry({{"serie", 0}}), entry({{"numero", "12a"}}),
          entry({{"state", "cancelada"}}), entry({{"access_key", std::string(43, '3') + "x"}}),
          entry({{"numero", "77"}, {"serie", 3}})}}},
       "Venda nº 9  •  NFC-e nº 77",
       "Terminal: — · Série 3"},
      {"none valid", {{"number", 9}, {"fiscal", {entry({{"serie", 0}})}}}, "Venda nº 9", "Terminal: —"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PdvMulticaixaSaleDisplay::title(c.sale), c.title) << c.name;
    EXPECT_EQ(PdvMulticaixaSaleDisplay::terminalLine(c.sale), c.terminal) << c.name;
  }
  // The first entry fails on serie 0, so the second is returned whole, numero 8 included.
  const Json sale = {{"fiscal", {entry({{"serie", 0}}), entry({{"numero", 8}})}}};
  EXPECT_EQ(PdvMulticaixaSaleDisplay::authorizedFiscal(sale), entry({{"numero", 8}}));
  // A sale with no fiscal field gives nothing.
  EXPECT_EQ(PdvMulticaixaSaleDisplay::authorizedFiscal(Json::object()), std::nullopt);
}
