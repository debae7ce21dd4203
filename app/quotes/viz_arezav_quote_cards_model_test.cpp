// The ERP quotes page's cards under Qt's model tester: a new read, the search over code,
// client, ERP status and notes in any case, the texts the card delegate paints; and the
// texts the ERP quote and order screens share (dates, decimals, money, file names).
#include "app/quotes/viz_arezav_quote_cards_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/common/json_fields.h"
#include "app/quotes/erp_quote_texts.h"
#include "app/quotes/pdv_erp_orders_model.h"

namespace velmora {
namespace {

// Three quotes: one fully filled, one found only through its notes, and one with a null client
// name and no dates or total.
std::shared_ptr<const std::vector<Json>> cardQuotes() {
  return std::make_shared<const std::vector<Json>>(std::vector<Json>{
      {{"id", "Q1"}, {"code", "ORC-10"}, {"client_name", "Mercado ABC"}, {"erp_status", "aprovado"},
       {"date", "2025-03-05"}, {"valid_until", "não informada"}, {"total_cents", 123456}},
      {{"id", "Q2"}, {"code", "ORC-9"}, {"client_name", "Padaria"}, {"erp_status", "Rascunho"},
       {"notes", "Entregar na obra"}, {"total_cents", 0}},
      {{"id", "Q3"}, {"code", "ORC-8"}, {"client_name", nullptr}, {"erp_status", "cancelado"}},
  });
}

// Ids of the visible rows, in row order.
std::vector<std::string> shownIds(const ErpQuoteCardsModel& m) {
  std::vector<std::string> ids;
  for (int i = 0; i < m.rowCount(); ++i) ids.push_back(jsonFieldText(*m.at(i), "id"));
  return ids;
}

TEST(ErpQuoteCardsModel, SearchesFourFieldsInAnyCase) {
  ErpQuoteCardsModel model;
  // The tester checks the model's contract on every reset and change while the test runs, and
  // fails at once on a breach.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  model.setQuotes(cardQuotes(), "");
  // "orc-" matches all three codes, "  ABC " is trimmed and lower-cased first, and "OBRA" matches
  // only through Q2's notes.
  const struct {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"Q1", "Q2", "Q3"}},  {"   ", {"Q1", "Q2", "Q3"}}, {"abc", {"Q1"}},       {"  ABC ", {"Q1"}},
      {"rascunho", {"Q2"}},     {"OBRA", {"Q2"}},            {"orc-", {"Q1", "Q2", "Q3"}}, {"orc-9", {"Q2"}},
      {"inexistente", {}},      {"cancelado", {"Q3"}},
  };
  for (const auto& c : cases) {
    model.setSearch(QString::fromUtf8(c.search));
    EXPECT_EQ(shownIds(model), c.ids) << c.search;
    // The filter never changes total(), which counts the whole read.
    EXPECT_EQ(model.total(), 3u);
  }
  model.setSearch("");
  EXPECT_EQ(model.rowOf("Q2"), 1);
  EXPECT_EQ(model.rowOf("Q9"), -1);
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "ERP #ORC-10 · Mercado ABC");
  EXPECT_EQ(model.data(model.index(0), ErpQuoteCardsModel::SubtitleRole).toString(),
            "Situação: aprovado · Emissão: 05/03/2025 · Validade: não informada");
  // 123456 cents is shown as "R$ 1234,56". A zero or missing total_cents gives "R$ 0,00".
  EXPECT_EQ(model.data(model.index(0), ErpQuoteCardsModel::TotalRole).toString(), "R$ 1234,56");
  EXPECT_EQ(model.data(model.index(1), ErpQuoteCardsModel::TotalRole).toString(), "R$ 0,00");
  EXPECT_EQ(model.data(model.index(2), ErpQuoteCardsModel::TotalRole).toString(), "R$ 0,00");
  // A null client name leaves the title ending in the separator.
  EXPECT_EQ(model.data(model.index(2), Qt::DisplayRole).toString(), "ERP #ORC-8 · ");
  EXPECT_EQ(model.rowCount(model.index(0)), 0);

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.repaintAll();
  EXPECT_EQ(changed.count(), 1);
  // A new read replaces the rows and keeps the search.
  model.setSearch("padaria");
  model.setQuotes(std::make_shared<const std::vector<Json>>(std::vector<Json>{(*cardQuotes())[1]}), "padaria");
  EXPECT_EQ(shownIds(model), std::vector<std::string>{"Q2"});
  // A null read empties both the rows and the total.
  model.setQuotes(nullptr, "");
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.total(), 0u);
}

TEST(PdvErpOrdersModel, CardsOfTheLastLoad) {
  PdvErpOrdersModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setOrders(std::make_shared<const std::vector<Json>>(std::vector<Json>{
      {{"id", "PEDERP_000001"}, {"code", "P-1"}, {"status", "aberto"}, {"date", "2025-03-05"}, {"total_cents", 123456}},
      {{"id", "PEDERP_000002"}, {"code", ""}, {"status", "faturado"}, {"total_cents", 0}}}));
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "Pedido P-1");
  // An empty code falls back to the order's id.
  EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), "Pedido PEDERP_000002");
  EXPECT_EQ(model.data(model.index(0), PdvErpOrdersModel::SubtitleRole).toString(),
            "Status: aberto • Data: 05/03/2025");
  EXPECT_EQ(model.data(model.index(0), PdvErpOrdersModel::TotalRole).toString(), "R$ 1234,56");
  EXPECT_EQ(model.data(model.index(1), PdvErpOrdersModel::TotalRole).toString(), "R$ 0,00");
  model.setOrders(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
}

// The suite runs in America/Sao_Paulo (UTC-3 in 2025).
TEST(ErpQuoteTexts, DatesDecimalsAndPlainFileNames) {
  const struct {
    Json value;
    const char* shown;
  } dates[] = {
      {"2025-03-05T00:00:00Z", "04/03/2025"}, {"2025-03-05T03:00:00.000Z", "05/03/2025"},
      {"2025-03-05", "05/03/2025"},          {"2025-03-05 10:00:00.000Z", "05/03/2025"},
      {"não é data", "não é data"},          {"", ""},
      {nullptr, ""},                          {"2025-13-40", "2025-13-40"},
  };
  // Midnight UTC is shown as the previous day (3 hours earlier locally), while 03:00Z is local
  // midnight. Text that is not a valid date comes back as given, and null or empty gives empty.
  for (const auto& d : dates) EXPECT_EQ(erp_quote_text::date(d.value), QString::fromUtf8(d.shown)) << d.value.dump();

  // The decimal text keeps at least one fractional digit.
  EXPECT_EQ(erp_quote_text::decimal(2), "2.0");
  EXPECT_EQ(erp_quote_text::decimal(1.25), "1.25");
  EXPECT_EQ(erp_quote_text::decimal(0.001), "0.001");

  const struct {
    std::string code;
    std::string name;
  } names[] = {
      {"ORC-000001", "pedido_erp_ORC-000001.pdf"},
      {"../x", "pedido_erp____x.pdf"},
      {"a/b\\c:d", "pedido_erp_a_b_c_d.pdf"},
      {"..", "pedido_erp___.pdf"},
      {"Orçamento 7", "pedido_erp_Or__amento_7.pdf"},
      {std::string(200, 'A'), "pedido_erp_" + std::string(80, 'A') + ".pdf"},
  };
  // Every character outside the kept set becomes an underscore, "ç" becomes two of them, and the
  // code is cut to 80 characters. No result may hold a slash or "..".
  for (const auto& n : names) {
    const std::string got = erp_quote_text::plainFileName("pedido_erp_", n.code, ".pdf");
    EXPECT_EQ(got, n.name) << n.code;
    EXPECT_EQ(got.find('/'), std::string::npos);
    EXPECT_EQ(got.find(".."), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora
