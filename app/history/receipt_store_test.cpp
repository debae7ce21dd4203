/*
 * Tests ReceiptStore against a store that SetUp seeds with three imported coupons and two items
 * for r1, calling it as the cashier (may view, may not export) or as the admin. The cases cover
 * the search over number, key and status, the 2,501-row page and where it meets the next one, item
 * order, XML export, and the permission and unknown-operator errors. They also cover the local
 * NFC-e filter, built from finalized sales whose fiscal queue rows are rewritten case by case. The
 * last test also calls the command-line path through run() and expects the same answers as the
 * store.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/common/app_error.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "app/history/receipt_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

class Receipts : public PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    // The cashier keeps receipts.view (a default) but not receipts.export.
    imported("r1", std::string(40, '0') + "9999", 1230, "autorizada", "2025-01-03T10:00:00Z");
    imported("r2", "3525" + std::string(36, '0') + "1235", 77, "autorizada", "2025-01-02T10:00:00Z");
    imported("r3", std::string(44, '4'), 5, "cancelada", "2025-01-01T10:00:00Z");
    // i2 is inserted before i1, so ORDER BY rowid yields i2 then i1, the reverse of sorting by id;
    // the items test below relies on that order.
    store().database().run(
        "INSERT INTO imported_receipt_items(id, receipt_id, source_code, description, barcode, ncm, cest, cfop, "
        "unit, quantity, unit_cents, total_cents) VALUES ('i2', 'r1', 'B', 'Segundo', '', '', '', '5102', 'UN', 1, "
        "10, 10), ('i1', 'r1', 'A', 'Primeiro', '', '', '', '5102', 'UN', 2, 5, 10)");
  }
  // Every imported row gets model '65', total 100 and an XML body that carries its own id, so the
  // export test can tell which receipt's XML came back.
  void imported(const std::string& id, const std::string& key, int64_t number, const std::string& status,
                const std::string& issuedAt) {
    store().database().run(
        "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
        "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, '65', ?, '1', "
        "'11222333000181', 'Loja', ?, 100, ?, '135', ?, ?, '2025-02-01')",
        {id, key, number, issuedAt, status, "<nfeProc id=\"" + id + "\"/>", admin});
  }
  std::vector<std::string> ids(const std::vector<Json>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["id"].get<std::string>());
    return out;
  }
};

}  // namespace

TEST_F(Receipts, ImportedReceiptsSearchNumberKeyAndStatusNewestFirst) {
  struct Case {
    std::string search;
    std::vector<std::string> expected;
  };
  // "123" finds r1 through its number 1230 and r2 through the "1235" in its key; " cancel " is
  // trimmed and matches the status "cancelada"; the quoted SQL text is bound as a parameter, so it
  // is only a pattern and matches nothing.
  const std::vector<Case> cases = {
      {"", {"r1", "r2", "r3"}}, {"   ", {"r1", "r2", "r3"}},
      {"123", {"r1", "r2"}},    {" cancel ", {"r3"}},
      {"9999", {"r1"}},         {"4444", {"r3"}},
      {"' OR 1=1 --", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(ReceiptStore(store()).importedReceipts(0, cashier, c.search)), c.expected) << c.search;
  const auto first = ReceiptStore(store()).importedReceipts(0, cashier, "");
  EXPECT_FALSE(first[0].contains("xml"));
  // The 11 keys are the 11 selected columns; xml is not one of them.
  EXPECT_EQ(first[0].size(), 11u);
  // Offset 2 skips r1 and r2, leaving only the oldest, r3.
  EXPECT_EQ(ids(ReceiptStore(store()).importedReceipts(2, cashier, "")), (std::vector<std::string>{"r3"}));
}

// The 2,600 generated rows are issued earlier than r1–r3 and carry numbers 10001 to 12600, for
// 2,603 rows in all: offset 0 returns 2,500 + 1 = 2,501, and offset 2,500 returns 2,603 − 2,500 =
// 103.
TEST_F(Receipts, APageHoldsTwoThousandFiveHundredAndOneMoreSignalsTheNext) {
  store().database().run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2600) "
      "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, issued_at, "
      "total_cents, status, protocol, xml, imported_by, imported_at) SELECT 'x' || i, printf('%044d', i), '65', "
      "10000+i, '1', '1', 'L', '2024-01-01', 1, 'autorizada', '1', '', 'a', 'b' FROM n");
  const auto first = ids(ReceiptStore(store()).importedReceipts(0, cashier, ""));
  const auto second = ids(ReceiptStore(store()).importedReceipts(2500, cashier, ""));
  EXPECT_EQ(first.size(), 2501u);
  EXPECT_EQ(second.size(), 103u);
  // Documents of the same time go by number, newest first, and the pages meet exactly:
  // the row read ahead is the next page's first, and no row is on both or on neither.
  ASSERT_GE(first.size(), 5u);
  // The generated rows share one issue time, so number DESC breaks the tie and x2600 (number
  // 12600) comes before x2599.
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 5),
            (std::vector<std::string>{"r1", "r2", "r3", "x2600", "x2599"}));
  // The extra row of the first page sits at index 2,500, which is exactly the row that offset
  // 2,500 starts from.
  EXPECT_EQ(first.back(), second.front());
  std::set<std::string> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), 2603u);
}

TEST_F(Receipts, ItemsXmlAndPermissions) {
  EXPECT_EQ(ids(ReceiptStore(store()).importedReceiptItems("r1", cashier)), (std::vector<std::string>{"i2", "i1"}));
  EXPECT_EQ(ReceiptStore(store()).originalReceiptXml("r2", admin), "<nfeProc id=\"r2\"/>");
  EXPECT_EQ(failure([&] { ReceiptStore(store()).originalReceiptXml("r2", cashier); }),
            "Acesso negado: Exportar XML de cupons.");

  // An explicit row with allowed=0 takes away receipts.view, which the cashier otherwise has by
  // default.
  store().database().run(
      "INSERT INTO operator_permissions(operator_id, permission, allowed, updated_at) VALUES "
      "(?, 'receipts.view', 0, '2025-01-01')",
      {cashier});
  for (auto& call :
       std::vector<std::function<void()>>{[&] { ReceiptStore(store()).importedReceipts(0, cashier, ""); },
                                          [&] { ReceiptStore(store()).importedReceiptItems("r1", cashier); },
                                          [&] { ReceiptStore(store()).localFiscalReceipts(cashier); }})
    EXPECT_EQ(failure(call), "Acesso negado: Consultar cupons fiscais.");
  // An operator that does not exist fails with its own message, not with the access-denied text.
  EXPECT_EQ(failure([&] { ReceiptStore(store()).originalReceiptXml("r1", "ninguem"); }),
            "Operador inativo ou não encontrado.");
}

TEST_F(Receipts, LocalReceiptsListNumberedNfceWithProtocolInTheThreeStates) {
  // Each sale sells one unit of p, which gives the total_cents of 1000 checked below.
  product("p", "Produto", 1000, 100);
  CashStore(store()).openCash(admin, 0);
  struct Case {
    const char* state;
    bool numbered, withProtocol, hidden;
    bool listed;
  };
  // Only the first three cases are listed. The others fail one filter each: a state outside the
  // three allowed (with an empty protocol), a null number, a blank protocol, or the rejected
  // state.
  const std::vector<Case> cases = {
      {"autorizada", true, true, false, true},
      {"cancelada", true, true, true, true},
      {"cancelamento_pendente_consulta", true, true, false, true},
      {"assinada_sem_envio", true, false, false, false},
      {"autorizada", false, true, false, false},
      {"autorizada", true, false, false, false},
      {"rejeitada", true, true, false, false},
  };
  std::set<int64_t> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own sale; the returned sale number finds that sale's queue row in the
    // UPDATE below.
    const int64_t number =
        PdvSaleService(store()).finalize(std::nullopt, 0, {{"p", 1}}, true, admin, "dinheiro", std::nullopt);
    const auto& c = cases[i];
    // A protocol of two spaces is still blank after TRIM, and only the cancelled case gets a
    // cancellation protocol.
    store().database().run(
        "UPDATE fiscal_queue SET state=?, numero=?, serie=1, ambiente=2, protocolo=?, queue_hidden=?, "
        "protocolo_cancelamento=? WHERE sale_id=(SELECT id FROM sales WHERE number=?)",
        {c.state, c.numbered ? Json(number) : Json(), c.withProtocol ? "135000" : "  ", c.hidden ? 1 : 0,
         std::string(c.state) == "cancelada" ? Json("135999") : Json(), number});
    if (c.listed) expected.insert(number);
  }
  const auto listed = ReceiptStore(store()).localFiscalReceipts(cashier);
  std::vector<int64_t> numbers;
  for (const auto& r : listed) numbers.push_back(r["sale_number"].get<int64_t>());
  // The list runs newest sale first, so the expected numbers are the listed set in descending
  // order.
  EXPECT_EQ(numbers, (std::vector<int64_t>(expected.rbegin(), expected.rend())));
  ASSERT_EQ(listed.size(), 3u);
  // In that order the three listed rows are the third, second and first cases, so index 1 is the
  // hidden, cancelled one.
  const Json& cancelled = listed[1];
  EXPECT_EQ(cancelled["status"], "cancelada");
  EXPECT_EQ(cancelled["cancellation_protocol"], "135999");
  EXPECT_EQ(cancelled["queue_hidden"], 1);
  EXPECT_EQ(cancelled["origin"], "local");
  EXPECT_EQ(cancelled["model"], "65");
  // The assertion expects the COALESCE to fall back to the sale's creation time for issued_at.
  EXPECT_EQ(cancelled["issued_at"], cancelled["sale_created_at"]);
  EXPECT_EQ(cancelled["total_cents"], 1000);

  const std::string localId = cancelled["id"];
  // A local queue id is not a key of imported_receipts, so asking for its XML finds no row.
  EXPECT_EQ(failure([&] { ReceiptStore(store()).originalReceiptXml(localId, admin); }), "Cupom não encontrado.");
  EXPECT_EQ(run({"receipts", "action=xml", "actor=" + admin, "id=" + localId}, 1)["error"], "Cupom não encontrado.");
  EXPECT_EQ(run({"receipts", "action=local", "actor=" + admin})["receipts"].size(), 3u);
  EXPECT_EQ(run({"receipts", "action=imported", "actor=" + admin, "search=123"})["receipts"].size(), 2u);
}
