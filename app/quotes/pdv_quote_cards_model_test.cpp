// The quotes page's card model under Qt's model tester (no display needed), and the card
// texts.
#include "app/quotes/pdv_quote_cards_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace velmora;
using namespace velmora::quotes_page;

namespace {

// A local quote record; keys in `details` replace the default details one by one.
Json local(int64_t number, const std::string& status, Json details = Json::object()) {
  Json d{{"client_name", "Maria"},
         {"total_cents", 1250},
         {"valid_until", "2026-03-18T15:00:00.000Z"},
         {"items",
          Json::array({Json{
              {"sku", "SKU-1"}, {"name", "Café"}, {"quantity", 1.5}, {"unit_cents", 500}, {"total_cents", 750}}})}};
  for (auto& [k, v] : details.items()) d[k] = v;
  return Json{{"id", "q" + std::to_string(number)},
              {"number", number},
              {"status", status},
              {"created_at", "2026-03-11T15:00:00.000Z"},
              {"details", d}};
}

// An ERP record with an empty client name, and items holding one row plus a non-object entry.
Json erp(const std::string& code, Json extra = Json::object()) {
  Json r{{"id", "ERP_" + code + "_0001"},
         {"code", code},
         {"erp_status", "aprovado"},
         {"client_name", ""},
         {"date", "2026-03-09"},
         {"total_cents", 9900},
         {"source_collection", "orcamentos"},
         {"items", Json::array({Json{{"product_code", ""}, {"name", "Serviço"}, {"quantity", 2}, {"unit_cents", 4950}},
                                "not a line"})}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(QuoteCardsModel, LocalCardsThenErpCardsThroughEveryReset) {
  PdvQuoteCardsModel model;
  // Fatal mode makes any breach of the model contract during resets or reads end the test at once.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.at(0), nullptr);
  model.repaintAll();

  auto locals = std::make_shared<const QuoteCardSet>(
      QuoteCardSet::local({local(3, "aberto"), local(2, "cancelado"), local(1, "aberto")}));
  auto erps = std::make_shared<const QuoteCardSet>(QuoteCardSet::erp({erp("ORC-9"), erp("ORC-8")}));
  // Local rows 0 and 2 are quotes 3 and 1, and ERP row 1 is ORC-8. So model row 1 is local quote
  // 1, and model row 2 is the first ERP row.
  model.reset(locals, {0, 2}, erps, {1});
  ASSERT_EQ(model.rowCount(), 3);
  bool fromErp = true;
  EXPECT_EQ(model.at(1, &fromErp)->at("number"), 1);
  EXPECT_FALSE(fromErp);
  EXPECT_EQ(model.at(2, &fromErp)->at("code"), "ORC-8");
  EXPECT_TRUE(fromErp);
  EXPECT_EQ(model.at(3), nullptr);
  EXPECT_EQ(model.localCount(), 2);
  EXPECT_EQ(model.erpCount(), 1);
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Orçamento #3 • Cliente: Maria"));
  EXPECT_EQ(model.data(model.index(2), Qt::AccessibleTextRole).toString(),
            QStringLiteral("Orçamento ERP #ORC-8 • Cliente: Consumidor não identificado"));
  EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).isValid());

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.repaintAll();
  ASSERT_EQ(changed.count(), 1);
  // The repaint covers rows 0 to 2, the whole list.
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);

  // Both lists end up empty: the null local set drops its rows, and the ERP index list is empty.
  model.reset(nullptr, {0, 1}, erps, {});  // no local read yet: its rows are ignored
  EXPECT_EQ(model.rowCount(), 0);
  model.reset(locals, {1}, nullptr, {});
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.at(0)->at("status"), "cancelado");
}

TEST(QuoteCardsModel, CardTexts) {
  using namespace quote_cards;
  // 15:00 UTC is noon in São Paulo (the suite's zone).
  EXPECT_EQ(localLine(local(7, "aberto")), QStringLiteral("11/03/2026 • Validade 18/03/2026 • aberto"));
  // A whitespace-only client name must show the placeholder.
  EXPECT_EQ(localHeading(local(7, "pedido_faturado_nfe55", {{"client_name", "  "}})),
            QStringLiteral("Pedido faturado #7 • Cliente: Consumidor não identificado"));
  EXPECT_EQ(localLine(local(7, "pedido_faturado_nfe55")),
            QStringLiteral("11/03/2026 • Validade 18/03/2026 • Pedido faturado por NF-e 55"));
  EXPECT_EQ(localStatusNote(local(7, "convertido")),
            QStringLiteral("Convertido em venda; consulte o Histórico e a Integração ERP."));
  EXPECT_TRUE(localStatusNote(local(7, "aberto")).isEmpty());
  EXPECT_EQ(erpHeading(erp("V-1", {{"source_collection", "vendas"}, {"client_name", "Lima"}})),
            QStringLiteral("Orçamento comercial ERP #V-1 • Cliente: Lima"));
  // A part the record lacks leaves no separator behind.
  struct LineCase {
    Json record;
    QString line;
  };
  for (const LineCase& c : std::vector<LineCase>{
           {erp("V-1"), QStringLiteral("Origem: ERP Online • Situação: aprovado • 09/03/2026")},
           {erp("V-1", {{"date", ""}}), QStringLiteral("Origem: ERP Online • Situação: aprovado")},
           {erp("V-1", {{"date", "ontem"}}), QStringLiteral("Origem: ERP Online • Situação: aprovado")},
           {erp("V-1", {{"erp_status", ""}}), QStringLiteral("Origem: ERP Online • 09/03/2026")}})
    EXPECT_EQ(erpLine(c.record), c.line);
  // A null validity date drops that part and its separator.
  EXPECT_EQ(localLine(local(7, "aberto", {{"valid_until", nullptr}})), QStringLiteral("11/03/2026 • aberto"));
  EXPECT_EQ(itemsHeading(local(7, "aberto"), false), QStringLiteral("1 produto(s)"));
  EXPECT_EQ(itemsHeading(erp("V-1"), true), QStringLiteral("2 item(ns) do ERP"));
  // Items stored as text count as zero.
  EXPECT_EQ(itemsHeading(erp("V-1", {{"items", "x"}}), true), QStringLiteral("0 item(ns) do ERP"));
  const Json quote = local(7, "aberto");
  const Json& item = quote["details"]["items"][0];
  EXPECT_EQ(itemTitle(item, "sku"), QStringLiteral("SKU-1 · Café"));
  EXPECT_EQ(itemSubtitle(item), QStringLiteral("1,5 x R$ 5,00"));
  const Json record = erp("V-1");
  // The empty product code leaves just the name.
  EXPECT_EQ(itemTitle(record["items"][0], "product_code"), QStringLiteral("Serviço"));
}

}  // namespace
