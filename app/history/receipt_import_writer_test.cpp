/*
 * Exercises the import writer against a sales store fixture. Each test builds NFC-e XML text with
 * writerDocument and parses it with service.parseXml into a preview. It then runs importBatch or
 * importProductsOnly and reads the tables back with rows and value. ownSale puts one sale of this
 * till in the fiscal queue, allow sets operator rights, and written snapshots every table an
 * import may touch, so a refused batch can be compared before and after. The cases cover duplicate
 * keys, refused batches, client linking, product matching, numeric SKU allocation and the sales
 * search index used when a legacy code is normalised.
 */
#include <gtest/gtest.h>

#include <QDate>

#include "app/history/receipt_import_service.h"
#include "app/nfce/pdv_xml_export_service.h"
#include "app/store/imported_receipt_record.h"
#include "app/store/local_store.h"
#include "app/store/query_plan_testing.h"
#include "app/store/sale_search_index.h"
#include "app/store/store_testing.h"
#include "contract/access_key.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using store_testing::kWindowCnpj;

// Issuer for documents that are not the company's. It only has to differ from kWindowCnpj.
const std::string kSupplierCnpj = "04252011000110";

// One line of a document of ours: code, cEAN text and description.
struct WriterLine {
  std::string code, gtin, name;
  // Written as both vUnCom and vProd, since the quantity is fixed at 1. The default "5.25" reads
  // back as 525 cents.
  std::string unit = "5.25";
};

// An authorised NFC-e of `issuer` numbered `number`, with a valid key.
std::string writerDocument(int64_t number, const std::vector<WriterLine>& lines, const std::string& issuer = kWindowCnpj,
                           const std::string& dest = "") {
  std::string n = std::to_string(number);
  // With a 14-digit issuer the pieces make 43 characters: 6 + 14 + 5, the number left-padded to
  // nine digits, then 1 and 8. Number 10 becomes "000000010". accessKeyDV then appends the check
  // digit. The number must have at most nine digits.
  const std::string key43 = "352401" + issuer + "65001" + std::string(9 - n.size(), '0') + n + "1" + "00000001";
  const std::string key = key43 + contract::accessKeyDV(key43);
  std::string dets;
  int i = 0;
  // nItem counts from 1 in line order. Every det carries NCM 21069090 and CFOP 5102, which the
  // product test reads back.
  for (const WriterLine& l : lines)
    dets += "<det nItem=\"" + std::to_string(++i) + "\"><prod><cProd>" + l.code + "</cProd><cEAN>" + l.gtin +
            "</cEAN><xProd>" + l.name + "</xProd><NCM>21069090</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
            "<qCom>1</qCom><vUnCom>" + l.unit + "</vUnCom><vProd>" + l.unit + "</vProd></prod></det>";
  // vNF is fixed at 10.00 whatever the lines add up to. The key appears both in Id and in chNFe,
  // and the protocol is "1" followed by the number.
  return "<nfeProc><NFe><infNFe Id=\"NFe" + key + "\"><ide><mod>65</mod><serie>1</serie><nNF>" + n +
         "</nNF><dhEmi>2024-01-10T10:00:00-03:00</dhEmi></ide><emit><CNPJ>" + issuer +
         "</CNPJ><xNome>Loja</xNome></emit>" + dest + dets +
         "<total><ICMSTot><vNF>10.00</vNF></ICMSTot></total></infNFe></NFe><protNFe><infProt><chNFe>" + key +
         "</chNFe><cStat>100</cStat><nProt>1" + n + "</nProt></infProt></protNFe></nfeProc>";
}

std::string consumer(const std::string& document, const std::string& name = "Maria Souza") {
  // The phone is given formatted; the client test expects only its digits stored.
  return "<dest><CPF>" + document + "</CPF><xNome>" + name + "</xNome><enderDest><fone>11 5555-0000</fone>"
         "</enderDest></dest>";
}

// The second line has "SEM GTIN" as its cEAN and doubled blanks in its name. The tests expect it
// stored with an empty barcode and fingerprinted as "NOME:pão de queijo".
const std::vector<WriterLine> kTwoLines = {{"A1", "7891000315507", "Café"}, {"B2", "SEM GTIN", "Pão  de  queijo"}};

class ReceiptImportWriter : public store_testing::SalesStoreTest {
 protected:
  ReceiptImportPreview drafts(const std::vector<std::string>& texts) {
    ReceiptImportPreview p;
    for (const std::string& t : texts) p.drafts.push_back(service.parseXml(t));
    return p;
  }
  ReceiptImportResult import(const std::vector<std::string>& texts, bool clients = false, bool products = false,
                             const std::string& actor = "op-admin") {
    // The clients and products flags map to createClients and syncProducts.
    return service.importBatch(store(), clients, products, actor, drafts(texts));
  }
  void allow(const std::string& op, const std::string& permission, bool allowed) {
    // INSERT OR REPLACE lets a test flip a right that is already set.
    store().database().run("INSERT OR REPLACE INTO operator_permissions(operator_id, permission, allowed, updated_at) "
                           "VALUES (?, ?, ?, 'x')",
                           {op, permission, allowed ? 1 : 0});
  }
  // A sale of this till with its fiscal queue row (`key`, `numero` may be null) and an
  // item of `productId`.
  void ownSale(const Json& key, const Json& numero, const std::string& productId) {
    auto& db = store().database();
    // Fixed ids c1, s1, i1 and q1 are used, and each test calls this at most once. Later stages
    // edit these rows directly.
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', 'op-admin', 'x', 0)");
    db.run("INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
           "VALUES ('s1', 1, 'op-admin', 'c1', 100, 'concluida', 'autorizada', 'x')");
    db.run("INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) "
           "VALUES ('i1', 's1', ?, 1, 1, 1)", {productId});
    db.run("INSERT INTO fiscal_queue(id, sale_id, state, access_key, numero, updated_at) "
           "VALUES ('q1', 's1', 'autorizada', ?, ?, 'x')", {key, numero});
  }
  // What an import may write, as text.
  std::string written() {
    std::string out;
    // Seven tables are dumped in rowid order into one string, so any write at all changes the
    // result.
    for (const char* table : {"imported_receipts", "imported_receipt_items", "clients", "products",
                              "imported_product_aliases", "imported_product_aliases_v7", "audit_log"})
      out += Json(rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() + "\n";
    return out;
  }
  std::vector<std::string> audits(const std::string& action) {
    std::vector<std::string> out;
    for (const Json& r : rows("SELECT details FROM audit_log WHERE action=? ORDER BY rowid", {action}))
      out.push_back(r["details"].get<std::string>());
    return out;
  }

  const ReceiptImportService service{};
};

TEST_F(ReceiptImportWriter, StoresOwnDocumentsOnceWithItemsAndOneAuditRowPerBatch) {
  const std::string a = writerDocument(10, kTwoLines), b = writerDocument(11, kTwoLines);
  // The third entry repeats a's key. It counts as a duplicate because a was inserted earlier in
  // the same transaction.
  ReceiptImportResult r = import({a, b, a});  // the third repeats the first key
  EXPECT_EQ(r.documentsImported, 2);
  EXPECT_EQ(r.duplicates, 1);
  EXPECT_EQ(audits("receipts.import"),
            std::vector<std::string>{R"({"receipts":2,"duplicates":1,"created":0,"updated":0,"items_without_match":0})"});
  const auto stored = rows("SELECT * FROM imported_receipts ORDER BY number");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["status"], "autorizada_na_origem");
  EXPECT_EQ(stored[0]["imported_by"], "op-admin");
  EXPECT_EQ(stored[0]["xml"], a);
  EXPECT_TRUE(stored[0]["customer_id"].is_null());
  // Both receipts come from one batch, so they share one timestamp, and the audit row below shares
  // it too.
  EXPECT_EQ(stored[0]["imported_at"], stored[1]["imported_at"]);
  EXPECT_EQ(value("SELECT occurred_at FROM audit_log WHERE action='receipts.import'"), stored[0]["imported_at"]);
  const auto items = rows("SELECT * FROM imported_receipt_items WHERE receipt_id=? ORDER BY rowid", {stored[0]["id"]});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["barcode"], "7891000315507");
  EXPECT_EQ(items[1]["barcode"], "");
  EXPECT_TRUE(items[0]["product_id"].is_null());
  EXPECT_EQ(items[0]["unit_cents"], 525);
  // Only the start of tax_json is checked: it must begin with the item's det element.
  EXPECT_EQ(items[0]["tax_json"].get<std::string>().rfind("<det nItem=\"1\"><prod>", 0), 0u);
  // Without syncProducts no product is created, and the items stay unlinked.
  EXPECT_EQ(value("SELECT count(*) FROM products"), 0);

  // Again: nothing stored, every document a duplicate, still an audit row.
  r = import({a, b});
  EXPECT_EQ(r.documentsImported, 0);
  EXPECT_EQ(r.duplicates, 2);
  EXPECT_EQ(audits("receipts.import").back(),
            R"({"receipts":0,"duplicates":2,"created":0,"updated":0,"items_without_match":0})");

  // One of this till's own NFC-e (its key in the fiscal queue) is no second copy.
  const std::string own = writerDocument(12, kTwoLines);
  const std::string ownKey = service.parseXml(own).accessKey;
  product("p1", "Um", 100, 1);
  // Puts own's key in the fiscal queue. importBatch then treats the document as a duplicate,
  // although imported_receipts does not hold it.
  ownSale(ownKey, 12, "p1");
  auto& db = store().database();
  r = import({own});
  EXPECT_EQ(r.duplicates, 1);
  EXPECT_FALSE(db.queryOne("SELECT 1 FROM imported_receipts WHERE access_key=?", {ownKey}));

  // The same NFC-e as this till's period export writes it, brought back in bulk.
  db.run("UPDATE fiscal_queue SET protocolo='135', xml_protocolado=?, issued_at=?", {own, store()._now()});
  testkit::TempDir out;
  PdvXmlExportService(store()).exportPeriod(QDate::currentDate(), QDate::currentDate(), "op-admin",
                                            [&](const SaveFileRequest&) { return out.path() / "export.zip"; });
  // The bulk import of the exported zip must hit the same fiscal-queue check.
  r = service.importBulkFiles(store(), false, false, {(out.path() / "export.zip").string()}, nullptr, "op-admin");
  EXPECT_EQ(r.documentsImported, 0);
  EXPECT_EQ(r.duplicates, 1);
}

TEST_F(ReceiptImportWriter, ARefusedBatchWritesNothing) {
  setting("probe", "x");
  // p1 shares Café's GTIN, so the products case has to update it and therefore needs
  // products.edit.
  product("p1", "Café", 100, 3, {{"barcode", "7891000315507"}});
  store().database().run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES "
                         "('op-stock', 'Sem edição', 'se', '-', '-', 'caixa')");
  // op-stock may import but holds no products.edit.
  allow("op-stock", "receipts.import", true);
  const std::string own = writerDocument(20, kTwoLines);
  const std::string supplier = writerDocument(77, kTwoLines, kSupplierCnpj);
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    bool clients, products;
    std::string actor, company, message;
  };
  // Each case fails at a different point. The issuer check fails before the transaction, and
  // "1122233300018" has thirteen digits, failing the 14-digit rule. Then come the receipts.import
  // and clients.create rights, and products.edit on the first update. Last is a CHECK failure
  // raised after the receipt row was already inserted, which shows the whole transaction is
  // dropped.
  const std::vector<Case> cases = {
      {"another issuer", {own, supplier}, false, false, "op-admin", kWindowCnpj,
       "A NFC-e/NF-e nº 77 foi emitida por outro CNPJ. Use importação de compras para documentos recebidos."},
      {"company without CNPJ", {own}, false, false, "op-admin", "1122233300018",
       "Configure um CNPJ de empresa válido antes da importação fiscal."},
      {"no right to import", {own}, false, false, "op-caixa", kWindowCnpj,
       "Acesso negado: Importar XML ou ZIP de cupons."},
      {"no right to register clients", {writerDocument(21, kTwoLines, kWindowCnpj, consumer("52998224725"))}, true,
       false, "op-stock-clients", kWindowCnpj, "Acesso negado: Cadastrar clientes."},
      {"an update without products.edit", {own}, false, true, "op-stock", kWindowCnpj,
       "Acesso negado: Editar preços e dados de produtos."},
      {"a price the table refuses", {writerDocument(22, {{"N1", "SEM GTIN", "Negativo", "-1.00"}})}, false, true,
       "op-admin", kWindowCnpj, "CHECK constraint failed: price_cents>=0"},
  };
  store().database().run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES "
                         "('op-stock-clients', 'Sem clientes', 'sc', '-', '-', 'caixa')");
  allow("op-stock-clients", "receipts.import", true);
  allow("op-stock-clients", "clients.create", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The company CNPJ is set per case, since one case needs a short one.
    store().database().run("UPDATE company SET cnpj=?", {c.company});
    const std::string before = written();
    std::string message;
    try {
      import(c.texts, c.clients, c.products, c.actor);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    // Every refused batch must leave all seven tables exactly as they were.
    EXPECT_EQ(written(), before);
  }
}

TEST_F(ReceiptImportWriter, RegistersIdentifiedConsumersOnceAndFindsThemByDigits) {
  std::vector<std::string> ten;
  for (int n = 1; n <= 10; ++n) ten.push_back(writerDocument(n, kTwoLines, kWindowCnpj, consumer("52998224725")));
  ReceiptImportResult r = import(ten, true);
  EXPECT_EQ(r.clientsCreated, 1);
  // The client created for the first document is found by the nine later ones in the same
  // transaction.
  EXPECT_EQ(r.clientsFound, 9);
  EXPECT_EQ(Json(rows("SELECT name, document, phone FROM clients")),
            Json::parse(R"([{"name":"Maria Souza","document":"52998224725","phone":"1155550000"}])"));
  EXPECT_EQ(value("SELECT count(DISTINCT customer_id) FROM imported_receipts"), 1);

  auto& db = store().database();
  // A formatted document on an inactive client still matches by its digits. The client is linked
  // rather than registered again.
  db.run("INSERT INTO clients(id, name, document, active) VALUES ('c-fmt', 'João', ' 111.444.777-35 ', 0)");
  r = import({writerDocument(11, kTwoLines, kWindowCnpj, consumer("11144477735", "João"))}, true);
  EXPECT_EQ(r.clientsFound, 1);
  EXPECT_EQ(value("SELECT customer_id FROM imported_receipts WHERE number=11"), "c-fmt");

  // Two clients with the same digits make the lookup ambiguous. The result is a warning and no
  // customer on the receipt.
  db.run("INSERT INTO clients(id, name, document) VALUES ('c-a', 'A', '39053344705'), ('c-b', 'B', '390.533.447-05')");
  r = import({writerDocument(12, kTwoLines, kWindowCnpj, consumer("39053344705"))}, true);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Cliente duplicado: 39053344705"});
  EXPECT_TRUE(value("SELECT customer_id FROM imported_receipts WHERE number=12").is_null());

  // Without clients asked for, nobody is looked up or registered.
  r = import({writerDocument(13, kTwoLines, kWindowCnpj, consumer("15350946056"))}, false);
  EXPECT_EQ(r.clientsCreated + r.clientsFound, 0);
  EXPECT_TRUE(value("SELECT customer_id FROM imported_receipts WHERE number=13").is_null());
}

TEST_F(ReceiptImportWriter, SynchronisedProductsAreMatchedCreatedAndUpdated) {
  ReceiptImportResult r = import({writerDocument(1, kTwoLines)}, false, true);
  // SKUs 100001 and 100002 are given in line order, at the line's price.
  EXPECT_EQ(r.productsCreated, 2);
  EXPECT_EQ(r.itemsLinked, 2);
  EXPECT_EQ(Json(rows("SELECT sku, name, barcode, price_cents, stock, active, ncm, cfop, use_company_tax_defaults "
                      "FROM products ORDER BY sku")),
            Json::parse(R"([{"sku":"100001","name":"Café","barcode":"7891000315507","price_cents":525,"stock":0.0,)"
                        R"("active":1,"ncm":"21069090","cfop":"5102","use_company_tax_defaults":0},)"
                        R"({"sku":"100002","name":"Pão  de  queijo","barcode":"","price_cents":525,"stock":0.0,)"
                        R"("active":1,"ncm":"21069090","cfop":"5102","use_company_tax_defaults":0}])"));
  // The GTIN line is fingerprinted by its barcode, the other line by its normalised name.
  EXPECT_EQ(value("SELECT group_concat(fingerprint, ',') FROM (SELECT fingerprint FROM imported_product_aliases_v7 "
                  "ORDER BY fingerprint)"),
            "GTIN:7891000315507,NOME:pão de queijo");
  EXPECT_EQ(value("SELECT count(*) FROM imported_receipt_items WHERE product_id IS NULL"), 0);

  // The same codes again with a new price: the same products, found by their fingerprint
  // aliases; the barcode the operator gave the cheese bread since stays, as a line without
  // GTIN never clears one.
  store().database().run("UPDATE products SET barcode='7894900011517', stock=4 WHERE sku='100002'");
  r = import({writerDocument(2, {{"A1", "7891000315507", "Café", "6.00"}, {"B2", "SEM GTIN", "Pão  de  queijo"}})},
             false, true);
  EXPECT_EQ(r.productsCreated, 0);
  EXPECT_EQ(r.productsUpdated, 2);
  EXPECT_EQ(value("SELECT price_cents FROM products WHERE sku='100001'"), 600);
  EXPECT_EQ(Json(rows("SELECT barcode, stock FROM products WHERE sku='100002'")),
            Json::parse(R"([{"barcode":"7894900011517","stock":4.0}])"));

  // A GTIN that two products share: a warning, the line counted for review, a new product.
  product("dup1", "Dup 1", 1, 0, {{"barcode", "7891000053508"}});
  product("dup2", "Dup 2", 1, 0, {{"barcode", "7891000053508"}});
  r = import({writerDocument(3, {{"Z9", "7891000053508", "Ambíguo"}})}, false, true);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"GTIN ambíguo: 7891000053508"});
  EXPECT_EQ(r.itemsWithoutMatch, 1);
  EXPECT_EQ(r.productsCreated, 1);
  EXPECT_EQ(audits("receipts.import").back(),
            R"({"receipts":1,"duplicates":0,"created":1,"updated":0,"items_without_match":1})");
  // The new product also takes the shared GTIN, making three products with it.
  EXPECT_EQ(value("SELECT count(*) FROM products WHERE barcode='7891000053508'"), 3);

  // An earlier import's "IMP-" code becomes numeric, with its audit row.
  product("legacy", "Legado", 1, 0, {{"sku", "IMP-77"}, {"barcode", "7898357410015"}});
  import({writerDocument(4, {{"L1", "7898357410015", "Legado"}})}, false, true);
  EXPECT_EQ(value("SELECT sku FROM products WHERE id='legacy'"), "100004");
  EXPECT_EQ(audits("products.import_sku_migration"),
            std::vector<std::string>{R"({"product_id":"legacy","previous_code":"IMP-77","numeric_code":"100004",)"
                                     R"("reason":"Normalização de código gerado na importação XML"})"});
}

TEST_F(ReceiptImportWriter, NumericCodesFollowTheHighestOfSixOrSevenDigits) {
  struct Case {
    std::vector<std::string> skus;
    std::string next;
  };
  // Only six- and seven-digit codes count, so "12345" and "12345678" are ignored like "ABC".
  // 999999 rolls over to 1000000, and 1234567 outranks 100001, giving 1234568. With no code
  // counted the sequence starts at 100001.
  const std::vector<Case> cases = {
      {{}, "100001"},
      {{"ABC", "12345", "12345678"}, "100001"},
      {{"999999"}, "1000000"},
      {{"1234567", "100001"}, "1234568"},
      {{"100005", "100006"}, "100007"},
  };
  int n = 0;
  for (const Case& c : cases) {
    store().database().run("DELETE FROM products");
    for (const std::string& sku : c.skus) product("p" + std::to_string(++n), "x", 1, 0, {{"sku", sku}});
    store().ensure(imported_receipts::schema());
    sqlite::Transaction tx(store().database());
    EXPECT_EQ(ReceiptImportService::nextNumericSku(tx), c.next) << Json(c.skus).dump();
  }
  // A code sold on a numbered NFC-e stays.
  store().database().run("DELETE FROM products");
  product("sold", "Vendido", 1, 0, {{"sku", "XML-1"}});
  // The sale has no key but has NFC-e number 5; that alone keeps XML-1.
  ownSale(nullptr, 5, "sold");
  sqlite::Transaction tx(store().database());
  ReceiptImportService::normalizeLegacySku(store(), tx, "sold", "op-admin");
  EXPECT_EQ(tx.queryValue("SELECT sku FROM products WHERE id='sold'"), "XML-1");
}

// A sale keeps no index of its items by product: with the sales' search index the
// product's items are found through it, without passing over the items, whether the
// sale is newer than the index's last pass, brought in, or its item moved to another
// product since; without the index the items are read as they are.
TEST_F(ReceiptImportWriter, ACodeOnAFiscalDocumentIsFoundThroughTheSalesSearchIndex) {
  product("sold", "Vendido", 1, 0, {{"sku", "XML-1"}});
  product("free", "Livre", 1, 0, {{"sku", "XML-2"}});
  ownSale(nullptr, 5, "sold");
  auto& db = store().database();
  // Whether the product keeps its code, and the reads that passed over a history table.
  auto normalize = [&](const std::string& productId, std::vector<std::string>* passes) {
    // Never committed, so every call starts from the same data.
    sqlite::Transaction tx(db);  // rolled back
    const auto selects = query_plan_testing::selectsRun(
        db, [&] { ReceiptImportService::normalizeLegacySku(store(), tx, productId, "op-admin"); });
    for (const std::string& sql : selects)
      for (const std::string& line : query_plan_testing::fullPasses(db, sql, false)) passes->push_back(line);
    // True when the code still starts with "XML-", which means it was kept.
    return tx.queryValue("SELECT sku FROM products WHERE id=?", {productId}).get<std::string>().rfind("XML-", 0) == 0;
  };
  struct Stage {
    std::string change;
    bool indexed, soldKept, freeKept;
  };
  // Without the index, reads pass over history tables; after the fill they never do. The new sale
  // s2 (number 6) keeps free's code both before and after catch-up. Moving i1 to free releases
  // sold. Deleting s2's queue row and item still leaves free kept through i1. Moving i1 back
  // restores the outcome of the first two stages.
  const std::vector<Stage> stages = {
      {"", false, true, false},
      {"INDEX", true, true, false},
      // A newer sale, above the item mark.
      {"INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
       "VALUES ('s2', 2, 'op-admin', 'c1', 100, 'concluida', 'autorizada', 'x'); "
       "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) "
       "VALUES ('i2', 's2', 'free', 1, 1, 1); "
       "INSERT INTO fiscal_queue(id, sale_id, state, numero, updated_at) VALUES ('q2', 's2', 'autorizada', 6, 'x')",
       true, true, true},
      {"CATCH UP", true, true, true},
      {"UPDATE sale_items SET product_id='free' WHERE id='i1'", true, false, true},
      {"CATCH UP", true, false, true},
      {"DELETE FROM fiscal_queue WHERE id='q2'; DELETE FROM sale_items WHERE id='i2'", true, false, true},
      {"UPDATE sale_items SET product_id='sold' WHERE id='i1'", true, true, false},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.change);
    if (stage.change == "INDEX") {
      store().ensure(sale_search::schema());
      sale_search::fill(db);
    } else if (stage.change == "CATCH UP") {
      while (sale_search::catchUp(db, sale_search::kCatchUpRows)) {
      }
      EXPECT_FALSE(sale_search::pending(db));
    } else if (!stage.change.empty()) {
      db.exec(stage.change);
    }
    std::vector<std::string> passes;
    EXPECT_EQ(normalize("sold", &passes), stage.soldKept);
    EXPECT_EQ(normalize("free", &passes), stage.freeKept);
    // With the index no select may pass over a history table; without it, some must.
    EXPECT_EQ(passes.empty(), stage.indexed) << testing::PrintToString(passes);
  }
}

TEST_F(ReceiptImportWriter, ProductsOnlyTakesAnyIssuerAndStoresNoDocument) {
  product("named", "pão francês", 50, 2);
  product("g1", "G1", 1, 0, {{"barcode", "7891000053508"}});
  product("g2", "G2", 1, 0, {{"barcode", "7891000053508"}});
  // The issuer is the supplier, and S1 is repeated at the end to show it is handled once.
  const auto p = drafts({writerDocument(5, {{"S1", "7891000315507", "Café Fornecedor", "3.10"},
                                            {"S2", "SEM GTIN", "  PãO  francês "},
                                            {"S3", "7891000053508", "Repetido"},
                                            {"S1", "7891000315507", "Café Fornecedor", "3.10"}},
                                           kSupplierCnpj)});
  const ProductXmlSyncResult r = service.importProductsOnly(store(), "op-admin", p);
  // S1 creates a product, S2 updates by name, S3 hits the shared GTIN, and the second S1 is
  // skipped.
  EXPECT_EQ(r.productsCreated, 1);
  EXPECT_EQ(r.productsUpdated, 1);  // "pão francês" by its name: no barcode on either side
  EXPECT_EQ(value("SELECT price_cents FROM products WHERE id='named'"), 525);
  EXPECT_EQ(r.conflicts, std::vector<std::string>{"GTIN repetido em produtos locais: 7891000053508"});
  EXPECT_EQ(Json(rows("SELECT sku, name, price_cents, use_company_tax_defaults FROM products WHERE barcode='7891000315507'")),
            Json::parse(R"([{"sku":"100001","name":"Café Fornecedor","price_cents":310,"use_company_tax_defaults":1}])"));
  EXPECT_EQ(value("SELECT count(*) FROM imported_receipts"), 0);
  EXPECT_EQ(value("SELECT count(*) FROM imported_product_aliases"), 0);
  // Only S1 and S2 leave fingerprint aliases. The conflict and the repeated S1 add none, and no
  // per-code alias is written.
  EXPECT_EQ(value("SELECT count(*) FROM imported_product_aliases_v7"), 2);
  EXPECT_EQ(value("SELECT count(*) FROM audit_log"), 0);
  // The cashier may not register products.
  EXPECT_EQ(testkit::failure([&] { service.importProductsOnly(store(), "op-caixa", p); }),
            "Acesso negado: Cadastrar produtos.");
}

}  // namespace
}  // namespace velmora
