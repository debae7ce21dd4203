#include "app/quotes/pdv_quote_service.h"

#include <gtest/gtest.h>

#include "app/store/store_testing.h"

namespace velmora {
namespace {

using store_testing::SalesStoreTest;

class QuoteServiceTest : public SalesStoreTest {};

TEST_F(QuoteServiceTest, EnsureCreatesTheQuoteTableOnceAndKeepsItsRows) {
  const PdvQuoteService quotes(store());
  quotes.ensure();
  EXPECT_EQ(value("SELECT sql FROM sqlite_master WHERE name = 'pdv_quotes'"),
            "CREATE TABLE pdv_quotes (id TEXT PRIMARY KEY,number INTEGER NOT NULL UNIQUE,company_cnpj TEXT NOT "
            "NULL,status TEXT NOT NULL,payload TEXT NOT NULL,created_at TEXT NOT NULL,updated_at TEXT NOT "
            "NULL,converted_sale_id TEXT)");
  store().database().run(
      "INSERT INTO pdv_quotes (id, number, company_cnpj, status, payload, created_at, updated_at) "
      "VALUES ('q1', 1, '11222333000181', 'aberto', '{}', 'x', 'x')");
  quotes.ensure();
  EXPECT_EQ(value("SELECT COUNT(*) FROM pdv_quotes"), 1);
}

}  // namespace
}  // namespace velmora
