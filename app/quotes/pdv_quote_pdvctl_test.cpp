// pdvctl's quote command, and the conversion of a quote killed at every statement: the
// sale with its items, payments and stock moves and the quote marked "convertido" naming
// it, or none of them.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "app/printing/printing_testing.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"

namespace velmora {
namespace {

using store_testing::KillBlock;

// Two products, priced at 3990 and 250 cents with stock 50, and a cash opened by admin are set up
// before every test.
class QuoteCtl : public store_testing::PdvctlStoreTest {
 protected:
  void SetUp() override {
    PdvctlStoreTest::SetUp();
    product("p1", "Cimento", 3990, 50);
    product("p2", "Areia", 250, 50);
    CashStore(store()).openCash(admin, 0);
  }
  // A dump of the whole table ordered by number, compared before and after the refusals.
  std::string quoteRows() { return Json(rows("SELECT * FROM pdv_quotes ORDER BY number")).dump(); }
};

TEST_F(QuoteCtl, SavesReadsListsPrintsCancelsAndConverts) {
  testkit::TempDir dir;
  const Json saved = run({"quote", "action=save", "actor=" + admin,
                          R"(items=[{"product_id":"p1","quantity":2},{"product_id":"p2","quantity":0.333}])",
                          "freight=500", "discount=10", "notes=Obra", "validity=3"});
  const std::string id = saved["quote"]["id"];
  EXPECT_EQ(saved["quote"]["number"], 1);
  // 2 × 3990 = 7980, and 0.333 × 250 = 83.25 rounds to 83. Freight adds 500 and the discount takes
  // 10, giving 8553.
  EXPECT_EQ(saved["quote"]["details"]["total_cents"], 7980 + 83 + 500 - 10);
  EXPECT_EQ(run({"quote", "action=get", "id=" + id})["quote"]["details"], saved["quote"]["details"]);

  // Refusals answer in Portuguese and leave the quotes as they were.
  const std::string before = quoteRows();
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  };
  // Each refusal checks one rule: zero quantity, empty list, an object instead of a list, 100
  // nested brackets, a malformed payment term, cancelling or converting an unknown id, and an ERP
  // record with no items.
  const Refusal refusals[] = {
      {{"action=save", "actor=" + admin, R"(items=[{"product_id":"p1","quantity":0}])"}, "Quantidade inválida."},
      {{"action=save", "actor=" + admin, "items=[]"}, "Informe de 1 a 200 produtos."},
      {{"action=save", "actor=" + admin, R"(items={"p1":1})"},
       "items deve ser uma lista JSON de {\"product_id\", \"quantity\"}."},
      {{"action=save", "actor=" + admin, "items=" + std::string(100, '[') + std::string(100, ']')},
       "JSON inválido em items."},
      {{"action=save", "actor=" + admin, R"(items=[{"product_id":"p1","quantity":1}])", "deferred=01"},
       "Condição de pagamento inválida."},
      {{"action=cancel", "id=nada", "actor=" + admin}, "Somente orçamento aberto pode ser cancelado."},
      {{"action=convert", "id=nada", "actor=" + admin}, "Orçamento não encontrado nesta empresa."},
      {{"action=share", "record={\"code\":\"1\",\"items\":[],\"total_cents\":1}", "out=" + (dir / "s.pdf").string()},
       "Orçamento ERP incompleto; atualize no servidor."},
  };
  for (const auto& r : refusals) {
    std::vector<std::string> args{"quote"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // Every refusal exits with code 1 and answers ok false.
    const Json answer = run(args, 1);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], r.error);
  }
  EXPECT_EQ(quoteRows(), before);

  const Json printed = run({"quote", "action=pdf", "id=" + id, "out=" + (dir / "q.pdf").string()});
  // 595.28 pt is the A4 width, and the number is printed padded to six digits.
  EXPECT_NEAR(printed["page"]["width_pt"].get<double>(), 595.28, 0.01);
  EXPECT_NE(printing_testing::readPdf(testkit::readFile(dir / "q.pdf")).text.find("Número: 000001"),
            std::string::npos);
  // The shared ERP record is printed with the given order code.
  const Json shared = run({"quote", "action=share", R"(record={"code":"55","items":[{"name":"X"}],"total_cents":1})",
                           "order_code=PED-9", "out=" + (dir / "s.pdf").string()});
  EXPECT_NE(printing_testing::readPdf(testkit::readFile(dir / "s.pdf")).text.find("PED-9"), std::string::npos);
  EXPECT_EQ(shared["ok"], true);

  const std::string second =
      run({"quote", "action=save", "actor=" + admin, R"(items=[{"product_id":"p2","quantity":4}])"})["quote"]["id"];
  EXPECT_EQ(run({"quote", "action=list"})["quotes"].size(), 2u);
  run({"quote", "action=cancel", "id=" + second, "actor=" + admin});
  const Json sale = run({"quote", "action=convert", "id=" + id, "actor=" + admin, "method=pix"});
  const Json list = run({"quote", "action=list"})["quotes"];
  EXPECT_EQ(list[0]["status"], "cancelado");
  EXPECT_EQ(list[1]["status"], "convertido");
  // The converted quote names the sale whose number convert answered.
  EXPECT_EQ(value("SELECT number FROM sales WHERE id=?", {list[1]["converted_sale_id"]}), sale["sale_number"]);
  // A second conversion of the same quote is refused, and the command exits 1.
  EXPECT_EQ(run({"quote", "action=convert", "id=" + id, "actor=" + admin}, 1)["error"],
            "Orçamento já convertido ou cancelado.");
}

// One case per block of the conversion's statement events.
class QuoteConvertKilled : public QuoteCtl, public ::testing::WithParamInterface<KillBlock> {};

TEST_P(QuoteConvertKilled, LeavesTheSaleAndTheConvertedQuoteTogetherOrNeither) {
  // Each case sells a product of its own, so its footprint is its own.
  std::map<std::string, std::string> productOf;
  // Each call creates a fresh product "k0", "k1", … priced at 199 with stock 10, and saves a quote
  // for 2 of it plus 0.5 of p2 with 300 of freight.
  auto prepare = [&] {
    const std::string p = "k" + std::to_string(productOf.size());
    product(p, "Produto " + p, 199, 10);
    PdvQuoteSaveInput in;
    in.quantities = {{p, 2}, {"p2", 0.5}};
    in.operatorId = admin;
    in.freightCents = 300;
    const std::string id = PdvQuoteService(store()).save(in)["id"];
    productOf[id] = p;
    return id;
  };
  // Runs pdvctl as its own process so a kill ends only that process. An empty crashAt runs the
  // conversion to the end.
  auto command = [&](const std::string& id, const std::string& crashAt) {
    std::vector<std::string> args = {std::string("--empresa=") + store_testing::kWindowCnpj, "quote",
                                     "action=convert", "id=" + id, "actor=" + admin, "method=dinheiro"};
    if (!crashAt.empty()) args.push_back("crash_at=" + crashAt);
    reopen();
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  };
  // Counts only rows tied to the case's own product, so earlier cases' sales don't show. The
  // "named" count is 1 only when the quote's converted_sale_id points at an existing sale.
  auto footprint = [&](const std::string& id) {
    const std::string p = productOf[id];
    return Json{
        {"quote", value("SELECT status FROM pdv_quotes WHERE id=?", {id})},
        {"named", value("SELECT COUNT(*) FROM pdv_quotes q JOIN sales s ON s.id=q.converted_sale_id WHERE q.id=?",
                        {id})},
        {"items", value("SELECT COUNT(*) FROM sale_items WHERE product_id=?", {p})},
        {"payments", value("SELECT COUNT(*) FROM payments WHERE sale_id IN (SELECT sale_id FROM sale_items "
                           "WHERE product_id=?)",
                           {p})},
        {"moves", value("SELECT COUNT(*) FROM stock_moves WHERE product_id=?", {p})},
        {"stock", value("SELECT stock FROM products WHERE id=?", {p})}};
  };
  // Counts the kills after which the footprint had changed.
  int finished = 0;
  store_testing::killAtEveryEvent(
      GetParam(), prepare, command, footprint,
      [&](const std::string& id, const Json& before, const Json& after, const Json& done) {
        // The database file must pass SQLite's integrity check after every kill.
        EXPECT_EQ(Json(rows("PRAGMA integrity_check")), (Json{{{"integrity_check", "ok"}}}));
        if (after != before) {
          ++finished;
          return;
        }
        // A quote still open converts once, into exactly one sale.
        EXPECT_EQ(after["quote"], "aberto");
        // A clean rerun must succeed and leave the same footprint as a run never killed.
        const auto again = command(id, "");
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_EQ(footprint(id), done);
      });
  // The block holding the closing events must see at least one kill after which the conversion had
  // already taken effect.
  if (GetParam().closing) {
    EXPECT_GE(finished, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, QuoteConvertKilled, ::testing::ValuesIn(store_testing::killBlocks(16, 4)),
                         [](const ::testing::TestParamInfo<KillBlock>& info) {
                           // Cases are named from "convert" and the block, so a failure names the
                           // killed statement block.
                           return store_testing::killBlockName("convert", info.param);
                         });

}  // namespace
}  // namespace velmora
