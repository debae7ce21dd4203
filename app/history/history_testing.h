#pragma once
// Test helpers of the history area (tests only): sales written directly with their
// items, payments, client and fiscal request, at a given time and in a given cash, and the
// words of a printed PDF.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/printing/printing_testing.h"
#include "app/store/sqlite_db.h"

namespace velmora::history_testing {

struct Item {
  std::string productId;
  double quantity = 1;
  int64_t totalCents = 1500;
  std::string fiscalName;
};

struct SaleSpec {
  int64_t number = 0;
  std::string createdAt = "2026-03-11T12:00:00.000Z";
  std::string operatorId;
  std::string cashId = "cash-1";
  int64_t totalCents = 1500;
  std::string status = "concluida";
  std::string fiscalStatus = "recibo_nao_fiscal";
  std::optional<std::string> clientId;
  std::vector<Item> items;  // none: one item of product p1
  std::vector<std::pair<std::string, int64_t>> payments = {{"dinheiro", 1500}};
  Json queue;  // columns of its fiscal_queue row; null: no request
};

// Writes the sale; returns its id.
inline std::string insertSale(sqlite::Executor& db, const SaleSpec& s) {
  const std::string id = newUuidV4();
  db.run(
      "INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, status, fiscal_status, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, s.number, s.operatorId, s.cashId, s.clientId ? Json(*s.clientId) : Json(), s.totalCents, s.status,
       s.fiscalStatus, s.createdAt});
  std::vector<Item> items = s.items;
  if (items.empty()) items.push_back({"p1", 1, s.totalCents, ""});
  for (const Item& item : items)
    db.run(
        "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {newUuidV4(), id, item.productId, item.quantity, item.totalCents, item.totalCents, item.fiscalName});
  for (const auto& [method, cents] : s.payments)
    db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, ?)",
           {newUuidV4(), id, method, cents});
  if (!s.queue.is_null()) {
    db.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES (?, ?, 'aguardando_preparacao', 0, ?)",
           {"q-" + id, id, s.createdAt});
    for (const auto& [column, value] : s.queue.items())
      db.run("UPDATE fiscal_queue SET " + column + "=? WHERE id=?", {value, "q-" + id});
  }
  return id;
}

// The PDF's text with its line breaks as spaces (a long title wraps on the roll).
inline std::string pdfWords(const std::string& bytes) {
  std::string text = printing_testing::readPdf(bytes).text;
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace velmora::history_testing
