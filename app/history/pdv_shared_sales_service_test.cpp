// The mirror's texts and roll tables, from answers as the ERP sends them (and worse).
#include "app/history/pdv_shared_sales_service.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace shared_sales;
using Rows = std::vector<std::vector<std::string>>;

// The access key only travels inside the fiscal entry; none of the assertions below reads its
// text.
const char* const kKey = "35260312345678000190650010000000771000000771";

// Builds a shared sale shaped like the ERP's answer, with one good item, one item whose quantity
// is empty text and whose total is text, a list element that is not a map, and one authorised
// fiscal entry.
Json sharedSale(Json extra = Json::object()) {
  Json s{{"sale_id", "v-1"},
         {"number", 12},
         {"terminal", "CX-02"},
         {"status", "concluida"},
         {"received_at", "2026-03-11T15:00:00Z"},
         {"total_cents", 2590},
         {"items", Json::array({Json{{"name", " Arroz "}, {"sku", "A1"}, {"quantity", 2}, {"total_cents", 2000}},
                                Json{{"quantity", ""}, {"total_cents", "x"}}, Json("not a map")})},
         {"fiscal", Json::array({Json{{"numero", 77}, {"serie", 1}, {"state", "autorizada"}, {"access_key", kKey}}})}};
  // Each key of `extra` replaces the whole top-level value, so passing `fiscal` swaps the entire
  // fiscal list instead of merging entries.
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// `safe` trims and turns blank or null into "-", and prints a number as plain digits; `records`
// keeps only the map out of {object, 3, array}; only the exact text "58" gives a 58 mm roll, and
// "76" or a missing key gives 80.
TEST(SharedSalesText, ValuesAndRecords) {
  EXPECT_EQ(safe(Json("  x ")), "x");
  EXPECT_EQ(safe(Json("   ")), "-");
  EXPECT_EQ(safe(Json()), "-");
  EXPECT_EQ(safe(Json(7)), "7");
  EXPECT_EQ(records(Json("x")).size(), 0u);
  EXPECT_EQ(records(Json::array({Json::object(), 3, Json::array()})).size(), 1u);
  for (const auto& [paper, mm] : std::vector<std::pair<Json, int>>{
           {Json{{"company_paper_mm", "58"}}, 58}, {Json{{"company_paper_mm", "76"}}, 80}, {Json::object(), 80}})
    EXPECT_EQ(paperMm(paper), mm);
}

// The cancelled check ignores letter case; an authorised entry numbered 0 is not printable and its
// line reads "sem número", while a missing serie reads "não atribuída".
TEST(SharedSalesText, TheFiscalEntryIsPrintableOnlyWhenAuthorisedAndNotCancelled) {
  EXPECT_TRUE(printableFiscal(sharedSale()));
  for (const char* status : {"cancelada", "CANCELADA", "Cancelada"})
    EXPECT_FALSE(printableFiscal(sharedSale({{"status", status}}))) << status;
  const Json noNumber = sharedSale(
      {{"fiscal", Json::array({Json{{"numero", 0}, {"serie", 1}, {"state", "autorizada"}, {"access_key", kKey}}})}});
  EXPECT_FALSE(printableFiscal(noNumber));
  EXPECT_EQ(fiscalLine(noNumber["fiscal"][0]), "NFC-e: sem número · Série 1");
  EXPECT_EQ(fiscalLine(Json{{"numero", "77"}}), "NFC-e: nº 77 · Série não atribuída");
}

// The second sale has a null terminal and a blank status, and both show as "-". Each row's amount
// is the sale's total_cents, 2590 shown as "R$ 25,90", not a sum of its items.
TEST(SharedSalesText, RollTables) {
  const Json sales{{"items", Json::array({sharedSale(), sharedSale({{"terminal", nullptr}, {"status", " "}})})}};
  const Json monitor{
      {"terminals", Json::array({Json{{"device_id", "CX-01"}, {"state", "online"}, {"last_seen", "agora"}}})},
      {"cash_closings",
       Json::array({Json{{"terminal", "CX-01"}, {"opened_at", "08:00"}, {"closed_at", "18:00"}, {"opening_cents", 10000},
                         {"counted", Json{{"Dinheiro", 5000}, {"PIX", 250}}}, {"differences", Json::array()}}})}};
  RollTable t = report(0, 3, sales, monitor);
  EXPECT_EQ(t.title, "Vendas compartilhadas - página 3");
  EXPECT_EQ(t.rows, (Rows{{"CX-02", "#12 / concluida", "R$ 25,90", "2026-03-11T15:00:00Z"},
                          {"-", "#12 / -", "R$ 25,90", "2026-03-11T15:00:00Z"}}));
  t = report(1, 1, sales, monitor);
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Terminal", "Estado", "Última atividade"}));
  EXPECT_EQ(t.rows, (Rows{{"CX-01", "online", "agora"}}));
  // Tabs 2 and 3 give the same closings table, showing closed_at and the float (10000 cents as R$
  // 100,00) plus a fixed advice rather than the counted amounts.
  for (int tab : {2, 3}) {
    t = report(tab, 1, sales, monitor);
    EXPECT_EQ(t.title, "Fechamentos recebidos");
    EXPECT_EQ(t.rows, (Rows{{"CX-01", "18:00", "R$ 100,00", "Confira valores e diferenças no fechamento original."}}));
  }
  // Missing answers, or a `terminals` value that is not a list, give an empty table rather than an
  // error.
  EXPECT_TRUE(report(0, 1, Json(), Json()).rows.empty());
  EXPECT_TRUE(report(1, 1, Json(), Json{{"terminals", "x"}}).rows.empty());

  // Item rows: " Arroz " is trimmed, and quantity 2 with total 2000 gives "Item 2x" / "R$ 20,00".
  // The broken item gives "-x", "-" and R$ 0,00, and the non-map element gives no row. TOTAL is
  // 2590, not the items' 2000, and the authorised NFC-e adds no row.
  t = sale(sharedSale());
  EXPECT_EQ(t.title, "Venda 12 - CX-02");
  EXPECT_EQ(t.rows, (Rows{{"Terminal", "CX-02"},
                          {"Venda local", "#12"},
                          {"Situação", "concluida"},
                          {"Recebida", "2026-03-11T15:00:00Z"},
                          {"Item 2x", "Arroz - R$ 20,00"},
                          {"Item -x", "- - R$ 0,00"},
                          {"TOTAL", "R$ 25,90"},
                          {"ATENÇÃO", "Comprovante de consulta, NÃO é NFC-e."}}));
  // There is one "Conferido" row per entry of `counted` (5000 is R$ 50,00 and 250 is R$ 2,50), and
  // the empty differences list adds nothing.
  t = closing(monitor["cash_closings"][0]);
  EXPECT_EQ(t.title, "Fechamento CX-01");
  EXPECT_EQ(t.rows, (Rows{{"Terminal", "CX-01"},
                          {"Aberto", "08:00"},
                          {"Fechado", "18:00"},
                          {"Fundo", "R$ 100,00"},
                          {"Conferido Dinheiro", "R$ 50,00"},
                          {"Conferido PIX", "R$ 2,50"},
                          {"Aviso", "Consulta do ERP. Não fecha nem reabre caixa."}}));
}

}  // namespace
}  // namespace velmora
