/*
 * Carries out the store's part of recording a sale inside the one transaction `_tx`, which is
 * opened on the store's sale database when the object is made and rolled back by its destructor
 * unless `commit` ran. Every read goes through that same transaction, so it sees the rows written
 * earlier in it. Product reads share one cached prepared statement, made on first use and released
 * in `commit`. The item writes prepare their statements once per call and bind them again for each
 * line. Small helpers read typed columns, run prepared writes to their end and check for tables
 * that a database may not have yet.
 */
#include "app/store/sale_write_transaction.h"

#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/nfce_queue_record.h"

namespace velmora {

namespace {

// The typed read of one text column, giving what the Json row would give: text as is,
// NULL as "", anything else in its Json form.
std::string saleTextAt(const sqlite::Statement& st, int index) {
  // columnAt builds no Json; for text, `c.bytes` points into the statement's current row, so it is
  // copied here before the next step or reset.
  const sqlite::Statement::Column c = st.columnAt(index);
  if (c.type == sqlite::Statement::Type::Text) return std::string(c.bytes);
  if (c.type == sqlite::Statement::Type::Null) return {};
  return jsonText(st.column(index));
}

// Runs a prepared write to its end and leaves it ready for the next binds.
void runSaleWrite(sqlite::Statement& st) {
  // step returns false at SQLITE_DONE and throws on a failure, so the loop ends only when the
  // write has finished.
  while (st.step()) {
  }
  // Statement::reset also clears the bindings, so each use must bind every parameter again.
  st.reset();
}

// Looks the table up in sqlite_master so that callers on optional tables (quotes, held sales) can
// answer "none" instead of failing on a missing table.
bool saleTableExists(sqlite::Executor& db, const std::string& name) {
  return db.queryOne("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {name}).has_value();
}

}  // namespace

SaleWriteTransaction::SaleWriteTransaction(LocalStore& store) : _store(store), _tx(store.saleDatabase()) {}

SaleWriteTransaction::~SaleWriteTransaction() = default;

void SaleWriteTransaction::requirePermission(const std::string& operatorId, const std::string& code) {
  _store.requirePermission(operatorId, code, &_tx);
}

// Among sessions with no closed_at, the newest opened_at wins; openedAt is kept only when stored
// as text, so a NULL or numeric opening time gives none.
std::optional<SaleWriteTransaction::OpenCash> SaleWriteTransaction::openCash() {
  auto cash =
      _tx.queryOne("SELECT id, opened_at FROM cash_sessions WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1");
  if (!cash) return std::nullopt;
  const Json& openedAt = (*cash)["opened_at"];
  return OpenCash{jsonText((*cash)["id"]),
                  openedAt.is_string() ? std::optional(openedAt.get<std::string>()) : std::nullopt};
}

// Only the status 'aberto' matches, so a quote already converted reads as none, the same as an
// unknown id.
std::optional<SaleWriteTransaction::OpenQuote> SaleWriteTransaction::openQuote(const std::string& quoteId) {
  if (!saleTableExists(_tx, "pdv_quotes")) return std::nullopt;
  auto quote = _tx.queryOne("SELECT company_cnpj, payload FROM pdv_quotes WHERE id=? AND status='aberto'", {quoteId});
  if (!quote) return std::nullopt;
  return OpenQuote{jsonText((*quote)["company_cnpj"]), jsonText((*quote)["payload"])};
}

std::string SaleWriteTransaction::companyCnpjDigits() {
  return text::digitsOnly(jsonText(_tx.queryValue("SELECT cnpj FROM company LIMIT 1")));
}

std::unordered_map<std::string, std::string> SaleWriteTransaction::saleSettings() {
  std::unordered_map<std::string, std::string> settings;
  // Values come back as text through jsonText, whatever their stored type; a key with no row gets
  // no map entry.
  for (auto& row :
       _tx.query("SELECT key, value FROM settings WHERE key IN ('company_allow_negative_stock', 'company_cfop', "
                 "'company_csosn', 'company_pis', 'company_cofins', 'company_origin', 'company_unit', "
                 "'company_payment_methods', 'pdv_require_seller')"))
    settings[jsonText(row["key"])] = jsonText(row["value"]);
  return settings;
}

std::optional<SaleWriteTransaction::Product> SaleWriteTransaction::activeProduct(const std::string& productId) {
  // Columns are read by position, without a Json row per line.
  enum { kName, kNcm, kCfop, kCest, kBarcode, kPrice, kStock, kOrigin, kCsosn, kPis, kCofins, kUnit, kUseCompany };
  // Prepared once per transaction and reused for every line the sale looks up; each call leaves it
  // reset so the next one can bind.
  if (!_productRead)
    _productRead = std::make_unique<sqlite::Statement>(
        _tx.database(),
        "SELECT name, ncm, cfop, cest, barcode, price_cents, stock, tax_origin, tax_csosn, tax_pis, "
        "tax_cofins, tax_unit, use_company_tax_defaults FROM products WHERE id=? AND active=1");
  sqlite::Statement& read = *_productRead;
  read.bindText(1, productId);
  // Reset before returning so the cached statement does not stay mid-step.
  if (!read.step()) {
    read.reset();
    return std::nullopt;
  }
  using Type = sqlite::Statement::Type;
  Product p;
  const sqlite::Statement::Column stock = read.columnAt(kStock);
  // Stock may be stored as real or integer; any other type goes through the Json value's own
  // conversion.
  p.stock = stock.type == Type::Real      ? stock.real
            : stock.type == Type::Integer ? static_cast<double>(stock.integer)
                                          : read.column(kStock).get<double>();
  const sqlite::Statement::Column price = read.columnAt(kPrice);
  p.priceCents = price.type == Type::Integer ? price.integer : read.column(kPrice).get<int64_t>();
  const sqlite::Statement::Column flag = read.columnAt(kUseCompany);
  // Only an integer or real exactly equal to 1 means true; 0, any other number, text and NULL all
  // give false.
  p.useCompanyTaxDefaults = flag.type == Type::Integer ? flag.integer == 1
                            : flag.type == Type::Real  ? flag.real == 1
                                                       : false;
  p.name = saleTextAt(read, kName);
  p.ncm = saleTextAt(read, kNcm);
  p.cfop = saleTextAt(read, kCfop);
  p.cest = saleTextAt(read, kCest);
  p.barcode = saleTextAt(read, kBarcode);
  p.taxOrigin = saleTextAt(read, kOrigin);
  p.taxCsosn = saleTextAt(read, kCsosn);
  p.taxPis = saleTextAt(read, kPis);
  p.taxCofins = saleTextAt(read, kCofins);
  p.taxUnit = saleTextAt(read, kUnit);
  // saleTextAt already copied every text, so resetting here leaves `p` intact.
  read.reset();
  return p;
}

int64_t SaleWriteTransaction::nextSaleNumber() {
  // MAX over every stored sale: with sales numbered 1..41 this gives 42, and an empty table gives
  // 0+1 = 1.
  return _tx.queryValue("SELECT COALESCE(MAX(number),0)+1 AS next_number FROM sales").get<int64_t>();
}

bool SaleWriteTransaction::activeClient(const std::string& clientId) {
  return _tx.queryOne("SELECT 1 FROM clients WHERE id=? AND active=1", {clientId}).has_value();
}

std::optional<SaleWriteTransaction::Seller> SaleWriteTransaction::activeSeller(const std::string& sellerId) {
  auto seller = _tx.queryOne("SELECT id, name, commission_bps FROM pdv_sellers WHERE id=? AND active=1", {sellerId});
  if (!seller) return std::nullopt;
  const Json& bps = (*seller)["commission_bps"];
  // The id stays Json so its stored type passes unchanged into the sale row; a commission that is
  // not a number becomes 0.
  return Seller{(*seller)["id"], jsonText((*seller)["name"]), bps.is_number() ? bps.get<int64_t>() : 0};
}

bool SaleWriteTransaction::removeHeldSale(const std::string& heldSaleId) {
  // True only when exactly one row was deleted; the table check runs first, so a database without
  // held sales returns false without running the DELETE.
  return saleTableExists(_tx, "suspended_sales") &&
         _tx.run("DELETE FROM suspended_sales WHERE id=?", {heldSaleId}) == 1;
}

void SaleWriteTransaction::insertSale(const Sale& s) {
  // The status is fixed in the SQL; a client of none binds NULL.
  _tx.run(
      "INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, discount_cents, "
      "freight_cents, seller_id, seller_name, commission_bps, commission_cents, status, fiscal_status, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'concluida', ?, ?)",
      {s.id, s.number, s.operatorId, s.cashId, s.clientId ? Json(*s.clientId) : Json(nullptr), s.totalCents,
       s.discountCents, s.freightCents, s.sellerId, s.sellerName, s.commissionBps, s.commissionCents, s.fiscalStatus,
       s.createdAt});
}

void SaleWriteTransaction::insertItems(const std::string& saleId, const std::vector<Item>& items,
                                       const std::string& moveDescription, const std::string& createdAt) {
  // Three statements are prepared once per call and reused for every line; each is run to its end
  // and reset after its binds.
  sqlite::Statement insertItem(
      _tx.database(),
      "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
      "fiscal_ncm, fiscal_cfop, fiscal_cest, fiscal_gtin, snapshot_origin, fiscal_origin, fiscal_csosn, "
      "fiscal_pis, fiscal_cofins, fiscal_unit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'sale', ?, ?, ?, ?, ?)");
  sqlite::Statement takeStock(_tx.database(), "UPDATE products SET stock = stock - ? WHERE id=?");
  sqlite::Statement insertMove(_tx.database(),
                               "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
                               "VALUES (?, ?, ?, ?, ?, ?)");
  // Per line: the item row, then the stock decrement, then the stock move. The UPDATE has no
  // floor, so stock can drop below zero; a line of 2.5 takes 2.5 off the product.
  for (const auto& s : items) {
    insertItem.bindText(1, s.id);
    insertItem.bindText(2, saleId);
    insertItem.bindText(3, s.productId);
    insertItem.bindDouble(4, s.quantity);
    insertItem.bindInt64(5, s.unitCents);
    insertItem.bindInt64(6, s.totalCents);
    insertItem.bindText(7, s.name);
    insertItem.bindText(8, s.ncm);
    insertItem.bindText(9, s.cfop);
    insertItem.bindText(10, s.cest);
    insertItem.bindText(11, s.gtin);
    insertItem.bindText(12, s.origin);
    insertItem.bindText(13, s.csosn);
    insertItem.bindText(14, s.pis);
    insertItem.bindText(15, s.cofins);
    insertItem.bindText(16, s.unit);
    runSaleWrite(insertItem);
    takeStock.bindDouble(1, s.quantity);
    takeStock.bindText(2, s.productId);
    runSaleWrite(takeStock);
    insertMove.bindText(1, s.moveId);
    insertMove.bindText(2, s.productId);
    insertMove.bindText(3, saleId);
    // Stored negative because the stock leaves: a quantity of 3 records -3.
    insertMove.bindDouble(4, -s.quantity);
    insertMove.bindText(5, moveDescription);
    insertMove.bindText(6, createdAt);
    runSaleWrite(insertMove);
  }
}

void SaleWriteTransaction::insertPayment(const std::string& id, const std::string& saleId, const std::string& method,
                                         int64_t cents) {
  _tx.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, ?)", {id, saleId, method, cents});
}

void SaleWriteTransaction::insertAudit(const std::string& id, const std::string& operatorId, const std::string& action,
                                       const Json& details, const std::string& occurredAt) {
  // The details are stored as their dumped JSON text.
  _tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
          {id, operatorId, action, details.dump(), occurredAt});
}

void SaleWriteTransaction::insertFiscalRequest(const std::string& id, const std::string& saleId,
                                               const std::string& createdAt) {
  // The fiscal queue row is written by nfce_queue::create through this same transaction, so it
  // commits or rolls back with the sale.
  nfce_queue::create(_tx, id, saleId, createdAt);
}

void SaleWriteTransaction::convertQuote(const std::string& quoteId, const std::string& saleId,
                                        const std::string& updatedAt) {
  // The status condition makes this change no row for a quote that is no longer open.
  _tx.run(
      "UPDATE pdv_quotes SET status='convertido', converted_sale_id=?, updated_at=? "
      "WHERE id=? AND status='aberto'",
      {saleId, updatedAt, quoteId});
}

void SaleWriteTransaction::commit() {
  // The product read gives its statement back before the COMMIT.
  _productRead.reset();
  _tx.commit();
}

}  // namespace velmora
