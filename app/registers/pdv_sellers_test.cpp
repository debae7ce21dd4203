// The sellers' use cases: the commission typed in per cent (also under a Brazilian
// locale, whose decimal comma the C library would take), the rate texts, the CSV for
// conference, and pdvctl's `sellers` verbs over the same service.
#include "app/registers/pdv_sellers.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/store/pdvctl_testing.h"

namespace velmora {
namespace {

// The two refusal texts for a typed commission. The refusal cases split between them: values read
// as numbers but outside 0–100 (including "inf", "nan" and "1e400") get kRange, and text that is
// not accepted as a number gets kNotNumber.
constexpr const char* kRange = "A comissão deve ser entre 0 e 100%.";
constexpr const char* kNotNumber = "Comissão inválida: digite um número, como 3,50.";

// Returns the message of the Input AppError that commissionBps throws, or "(aceito)" when the text
// is accepted. A wrongly accepted case therefore shows up as a mismatch instead of a missing
// exception. Any other exception type is not caught and fails the test.
std::string refusal(const std::string& typed) {
  try {
    PdvSellers::commissionBps(typed);
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Input);
    return e.what();
  }
  return "(aceito)";
}

// Comma and point are both decimal separators, and halves round away from zero. For example,
// "0,125" is 12.5 bps and becomes 13, "1,005" gives 100.5 → 101, "99,995" gives 9999.5 → 10000,
// and "0,004" gives 0.4 → 0. "2.675" must give 268, although the nearest double to 2.675 lies just
// below it. "1.234" is 123.4 → 123, not a thousands group.
TEST(PdvSellersRate, TypedPercentagesGiveBasisPointsHalvesAwayFromZero) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"3,5", 350},   {"3.5", 350},     {"0,125", 13},  {"100", 10000}, {"0", 0},          {"0,00", 0},
      {"-0", 0},      {"12,345", 1235}, {"1,005", 101}, {"2.675", 268}, {"0,004", 0},      {"99,995", 10000},
      {"1.234", 123}, {"1e1", 1000},    {".5", 50},     {"3,50", 350},  {"100,00", 10000},
  };
  // SCOPED_TRACE adds the typed text to any failure, so a bad case can be told apart from the
  // others.
  for (const auto& [typed, bps] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(PdvSellers::commissionBps(typed), bps);
  }
}

// "1.000,00" reads as 1000 and is out of range rather than unreadable. "+3", "0x10" and "3,5%" are
// refused as not numbers. A run of 65 digits also counts as not a number, not as out of range.
TEST(PdvSellersRate, OutOfRangeAndNonNumbersAreRefusedInPortuguese) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"100,01", kRange},   {"1.000,00", kRange},  {"-0,01", kRange},
      {"-5", kRange},       {"inf", kRange},       {"nan", kRange},
      {"1e400", kRange},    {"", kNotNumber},      {"abc", kNotNumber},
      {"3,5%", kNotNumber}, {"1,2,3", kNotNumber}, {"0x10", kNotNumber},
      {"3 5", kNotNumber},  {"+3", kNotNumber},    {std::string(65, '1'), kNotNumber},
  };
  for (const auto& [typed, text] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(refusal(typed), text);
  }
}

// rateText gives the list's form with a point and rateFieldText gives the dialog's form with a
// comma, both with two decimals. For example, 13 bps gives "0.13" and "0,13".
TEST(PdvSellersRate, RateTextsOfTheListAndTheDialog) {
  const std::vector<std::tuple<int64_t, std::string, std::string>> cases = {{350, "3.50", "3,50"},
                                                                            {0, "0.00", "0,00"},
                                                                            {5, "0.05", "0,05"},
                                                                            {13, "0.13", "0,13"},
                                                                            {10000, "100.00", "100,00"}};
  for (const auto& [bps, list, field] : cases) {
    EXPECT_EQ(PdvSellers::rateText(bps), list);
    EXPECT_EQ(PdvSellers::rateFieldText(bps), field);
    // The dialog's text reads back as the same rate.
    EXPECT_EQ(PdvSellers::commissionBps(field), bps);
  }
}

// Semicolons inside a name become commas so each row keeps four fields: "Vera; Lima;" is written
// as "Vera, Lima,". seller_id is not written. An empty list still gives the header line.
TEST(PdvSellersCsv, HeaderThenFourFieldsPerRowEachLineEndedByALineFeed) {
  const std::vector<Json> rows = {
      {{"seller_id", "v1"},
       {"seller_name", "Vera; Lima;"},
       {"sales_count", 3},
       {"total_cents", 123456},
       {"commission_cents", 4321}},
      {{"seller_id", ""},
       {"seller_name", "SEM VENDEDOR"},
       {"sales_count", 1},
       {"total_cents", 500},
       {"commission_cents", 0}},
  };
  EXPECT_EQ(PdvSellers::commissionCsv(rows),
            "vendedor;vendas;valor_total_centavos;comissao_centavos\n"
            "Vera, Lima,;3;123456;4321\n"
            "SEM VENDEDOR;1;500;0\n");
  EXPECT_EQ(PdvSellers::commissionCsv({}), "vendedor;vendas;valor_total_centavos;comissao_centavos\n");
}

// ---- pdvctl ----------------------------------------------------------------------------

class SellersCtl : public store_testing::PdvctlStoreTest {
 protected:
  // Inserts a sale row directly, on cash 'c1' with a fixed time and admin as operator. An empty
  // `seller` stores a NULL seller_id and an empty name. Any other seller stores the id "v-" +
  // seller.
  void sale(const std::string& id, int64_t number, const std::string& seller, int64_t total, int64_t commission,
            const std::string& status = "concluida") {
    store().database().run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at, "
        "seller_id, seller_name, commission_cents) VALUES (?, ?, ?, 'c1', ?, ?, 'pendente', '2026-02-01T12:00:00Z', "
        "?, ?, ?)",
        {id, number, admin, total, status, seller.empty() ? Json() : Json("v-" + seller), seller, commission});
  }
};

TEST_F(SellersCtl, SaveTakesTheRateAsThePageReadsItAndCsvAnswersTheReport) {
  const std::string actor = "actor=" + admin;
  // "rate=0,125" gives 13 bps, the same half-up rounding as PdvSellers::commissionBps.
  Json saved = run({"sellers", "action=save", actor, "name=Vera", "rate=0,125"});
  EXPECT_EQ(saved["sellers"][0]["commission_bps"], 13);
  const std::string id = saved["sellers"][0]["id"];
  // Passing the returned id updates the same seller. The point form "3.5" gives 350.
  EXPECT_EQ(run({"sellers", "action=save", actor, "id=" + id, "name=Vera", "rate=3.5"})["sellers"][0]["commission_bps"],
            350);
  // bps= takes the basis points as given, without reading a percentage.
  run({"sellers", "action=save", actor, "name=Bia", "bps=150"});

  // Each refused save below must leave the store's contents exactly as they were here.
  const std::string before = contents();
  // "name=R" with "rate=abc" gets the rate's refusal, while with "rate=2" it gets the store's name
  // check, since "R" has fewer than 2 characters.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"sellers", "action=save", actor, "name=Rui", "rate=100,01"}, kRange},
      {{"sellers", "action=save", actor, "name=Rui", "rate=1.000,00"}, kRange},
      {{"sellers", "action=save", actor, "name=Rui", "rate=três"}, kNotNumber},
      {{"sellers", "action=save", actor, "name=R", "rate=abc"}, kNotNumber},  // the rate is read first
      {{"sellers", "action=save", actor, "name=R", "rate=2"}, "Nome e percentual de comissao invalidos."},
      {{"sellers", "action=save", actor, "name=Rui", "rate=2", "bps=200"},
       "Informe a comissão em bps= ou em rate=, não nos dois."},
  };
  for (const auto& [args, text] : refused) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(run(args, 1)["error"], text);
  }
  EXPECT_EQ(contents(), before);

  // The sales inserted by sale() name cash session 'c1', so the session is created first.
  store().database().run(
      "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', ?, '2026-02-01T11:00:00Z', 0)",
      {admin});
  // s1 and s2 share a seller and add up to 2 sales, 15000 cents and 525 of commission. s4 is
  // cancelled, so it is left out. Rows come in order of total, highest first, so Vera's 15000
  // comes before the 2000 of the sale without a seller.
  sale("s1", 1, "Vera; Souza", 10000, 350);
  sale("s2", 2, "Vera; Souza", 5000, 175);
  sale("s3", 3, "", 2000, 0);
  sale("s4", 4, "Bia", 90000, 1350, "cancelada");
  EXPECT_EQ(run({"sellers", "action=csv", actor})["csv"],
            "vendedor;vendas;valor_total_centavos;comissao_centavos\n"
            "Vera, Souza;2;15000;525\n"
            "SEM VENDEDOR;1;2000;0\n");
  // Denies the cashier sales.history, which the report needs, so the csv verb answers with that
  // permission's refusal.
  store().database().run(
      "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES (?, 'sales.history', 0, "
      "'x')",
      {cashier});
  EXPECT_EQ(run({"sellers", "action=csv", "actor=" + cashier}, 1)["error"],
            "Acesso negado: Consultar vendas e relatórios.");
}

}  // namespace
}  // namespace velmora
