// The ERP quote cache: the normalisation rules of one quote (a table of refusals and
// conversions) and the snapshots (flags instead of deletions, other companies untouched,
// a refused snapshot leaving every table as it was, the listing order).
#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

// Ten characters of letters, digits and an underscore, so it passes isErpId.
constexpr const char* kTenant = "EMPRESA_01";

// A valid ERP quote of one line; `changes` are laid over it, `lineChanges` over its line.
Json erpQuote(const std::string& id, const std::string& code, const Json& changes = Json::object(),
              const Json& lineChanges = Json::object()) {
  // The line's total of 21.0 equals 2 × 10.5, and the quote's gross and total match it; every
  // amount normalize requires is present.
  Json line{{"id", "L1"},          {"kind", "produto"},  {"product_id", "PRODERP_000001"}, {"description", "Café"},
            {"product_code", "C1"}, {"unit", "UN"},       {"quantity", 2},                  {"unit_value", 10.5},
            {"discount", 0},        {"total", 21.0}};
  // Each overlay replaces a whole key, and a null value stays null, which lets a case exercise the
  // missing-value path.
  for (const auto& [k, v] : lineChanges.items()) line[k] = v;
  Json quote{{"id", id},
             {"code", code},
             {"status", "aprovado"},
             {"source_collection", "orcamentos"},
             {"client_id", "CLIERP_000001"},
             {"client_name", "Cliente"},
             {"gross", 21.0},
             {"discount", 0},
             {"increase", 0},
             {"total", 21.0},
             {"items", Json::array({line})}};
  for (const auto& [k, v] : changes.items()) quote[k] = v;
  return quote;
}

// Returns the AppError text for a refused quote, or an empty string when normalize accepts it.
std::string refusal(const Json& quote) {
  try {
    VizArezavQuoteStore::normalize(quote);
  } catch (const AppError& e) {
    return e.what();
  }
  return "";
}

TEST(VizArezavQuoteNormalize, RefusesWhatBreaksARuleWithItsText) {
  const std::string money = "Valor monetario ERP invalido.";
  const std::string cap = "Texto ERP excede o limite seguro.";
  const std::string quantity = "Quantidade de orcamento invalida.";
  struct Case {
    Json quote, line;
    std::string message;
  };
  // Each case lays one fault over a valid quote, or over its line, and names the refusal text
  // expected.
  const std::vector<Case> cases = {
      {{{"total", -1}}, {}, money},
      {{{"total", "5"}}, {}, money},
      {{{"gross", nullptr}}, {}, money},
      {{{"discount", 10'000'000'000.01}}, {}, money},
      {{}, {{"unit_value", "10"}}, money},
      {{{"id", std::string(65, 'A')}}, {}, cap},
      {{{"id", "ORC_001"}}, {}, "ID de orcamento ERP invalido."},
      {{{"id", "ORC-00001"}}, {}, "ID de orcamento ERP invalido."},
      {{{"notes", std::string(2501, 'n')}}, {}, cap},
      {{{"client_name", std::string(251, 'c')}}, {}, cap},
      {{}, {{"unit", "UNIDADE-LONGA"}}, cap},
      {{}, {{"quantity", 0}}, quantity},
      {{}, {{"quantity", 1'000'000.5}}, quantity},
      {{}, {{"quantity", "2"}}, quantity},
      {{{"items", Json::object()}}, {}, "Itens de orcamento ERP invalidos."},
      {{{"items", Json::array({1})}}, {}, "Linha de orcamento ERP invalida."},
      // The id comes before the items, the lines before the other keys.
      {{{"id", "X"}, {"items", 5}}, {}, "ID de orcamento ERP invalido."},
      {{{"total", -1}}, {{"quantity", 0}}, quantity},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(erpQuote("ORCERP_000001", "A1", c.quote, c.line)), c.message) << c.quote << c.line;

  Json items = Json::array();
  // 201 copies of the valid line are one more than kMaxLines; removing one leaves exactly 200,
  // which must pass.
  for (int i = 0; i < 201; ++i) items.push_back(erpQuote("ORCERP_000001", "A1")["items"][0]);
  EXPECT_EQ(refusal(erpQuote("ORCERP_000001", "A1", {{"items", items}})), "Itens de orcamento ERP invalidos.");
  items.erase(items.size() - 1);
  EXPECT_EQ(refusal(erpQuote("ORCERP_000001", "A1", {{"items", items}})), "");
}

TEST(VizArezavQuoteNormalize, ConvertsAmountsTextsAndFallbacks) {
  // Tests several edges in one quote: a quantity of 1,000,000 at its upper bound, sku used when
  // product_code is null, a null source_erp_id falling back to the id, "pedidos" mapped to
  // "orcamentos", and a missing revision giving an empty string.
  const Json r = VizArezavQuoteStore::normalize(
      erpQuote("ORCERP_000001", "  A1  ",
               {{"total", 10.006}, {"gross", 10.005}, {"discount", 0.125}, {"source_collection", "pedidos"},
                {"source_erp_id", nullptr}, {"updated", "2026-01-01"}, {"code_number", 12.9}},
               {{"product_code", nullptr}, {"sku", "X1"}, {"quantity", 1'000'000}, {"unit_value", 3.335}}));
  // 10.006 reais round to 1001 cents.
  EXPECT_EQ(r["total_cents"], 1001);
  EXPECT_EQ(r["discount_cents"], 13);  // 12.5 rounds away from zero
  EXPECT_EQ(r["discount_precise"], 0.125);
  EXPECT_EQ(r["code"], "A1");
  EXPECT_EQ(r["code_number"], 12);
  EXPECT_EQ(r["source_collection"], "orcamentos");
  EXPECT_EQ(r["source_erp_id"], "ORCERP_000001");
  EXPECT_EQ(r["erp_updated"], "2026-01-01");
  EXPECT_EQ(r["revision"], "");
  const Json& line = r["items"][0];
  EXPECT_EQ(line["product_code"], "X1");
  EXPECT_EQ(line["quantity"], 1'000'000.0);
  EXPECT_EQ(line["erp_product_id"], "PRODERP_000001");
  EXPECT_EQ(line["name"], "Café");
  EXPECT_EQ(line["unit_value_precise"], 3.335);
  EXPECT_EQ(VizArezavQuoteStore::normalize(erpQuote("ORCERP_000001", "A", {{"source_collection", "vendas"}}))
                ["source_collection"],
            "vendas");
}

class VizArezavQuoteStoreTest : public store_testing::StoreTest {
 protected:
  // Builds a new wrapper on each call; it keeps only a reference to the fixture's store, so all
  // state lives in the database.
  VizArezavQuoteStore cache() { return VizArezavQuoteStore(store()); }
  std::vector<std::string> listedIds(const std::string& tenant = kTenant) {
    std::vector<std::string> ids;
    for (const Json& q : cache().list(tenant)) ids.push_back(q["id"].get<std::string>());
    return ids;
  }
  // Serialises every row of both tables in a stable order, so equal strings mean nothing changed.
  std::string dump() {
    auto& db = store().database();
    return Json(db.query("SELECT * FROM pdv_erp_quote_cache ORDER BY tenant, erp_quote_id")).dump() +
           Json(db.query("SELECT * FROM pdv_erp_quote_sync_info ORDER BY tenant")).dump();
  }
  // Reads the raw flag for kTenant, which list cannot show because it skips flagged rows.
  int64_t removed(const std::string& id) {
    return store()
        .database()
        .queryValue("SELECT removed FROM pdv_erp_quote_cache WHERE tenant=? AND erp_quote_id=?", {kTenant, id})
        .get<int64_t>();
  }
};

TEST_F(VizArezavQuoteStoreTest, ASnapshotFlagsWhatLeftAndBringsItBack) {
  const Json a = erpQuote("ORCERP_00000A", "a1"), b = erpQuote("ORCERP_00000B", "b10"),
             c = erpQuote("ORCERP_00000C", "B2");
  // Codes "a1", "b10" and "B2" put the listing in the order C, B, A, and the second company's copy
  // of a checks that tenants are kept apart.
  EXPECT_EQ(cache().applyFullSnapshot({a, b, c}, kTenant), 3);
  EXPECT_EQ(cache().applyFullSnapshot({a}, "OUTRA_EMPRESA"), 1);
  EXPECT_EQ(listedIds(), (std::vector<std::string>{"ORCERP_00000C", "ORCERP_00000B", "ORCERP_00000A"}));

  // B is missing from this snapshot, so it is flagged but not deleted, and the other company's
  // rows stay untouched.
  EXPECT_EQ(cache().applyFullSnapshot({a, c}, kTenant), 2);
  EXPECT_EQ(removed("ORCERP_00000B"), 1);
  EXPECT_EQ(listedIds(), (std::vector<std::string>{"ORCERP_00000C", "ORCERP_00000A"}));
  EXPECT_EQ(cache().syncInfo(kTenant).value()["record_count"], 2);
  EXPECT_EQ(listedIds("OUTRA_EMPRESA"), std::vector<std::string>{"ORCERP_00000A"});

  cache().applyFullSnapshot({a, b, c}, kTenant);
  EXPECT_EQ(removed("ORCERP_00000B"), 0);
  // Index 1 is B, restored by the third snapshot; its 2100 cents are 21.0 reais.
  const Json listed = cache().list(kTenant)[1];
  EXPECT_EQ(listed["tenant"], kTenant);
  EXPECT_EQ(listed["source"], "erp");
  EXPECT_EQ(listed["removed"], false);
  EXPECT_TRUE(listed["synced_utc"].is_string());
  EXPECT_EQ(listed["total_cents"], 2100);

  // An empty snapshot flags everything and lists nothing.
  EXPECT_EQ(cache().applyFullSnapshot({}, kTenant), 0);
  EXPECT_TRUE(cache().list(kTenant).empty());
  EXPECT_EQ(cache().syncInfo(kTenant).value()["record_count"], 0);
  // All three rows remain, flagged, even though none of them is listed.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_erp_quote_cache WHERE tenant=?", {kTenant}), 3);
}

TEST_F(VizArezavQuoteStoreTest, ARefusedSnapshotChangesNothing) {
  cache().applyFullSnapshot({erpQuote("ORCERP_00000A", "a1")}, kTenant);
  const std::string before = dump();
  struct Case {
    std::vector<Json> quotes;
    std::string tenant, message;
  };
  // Each case is refused at a different stage: a repeated id, a money fault in a second quote
  // after a valid first one, a hyphen in the tenant, and the count limit, which is checked before
  // any quote is normalised.
  const std::vector<Case> cases = {
      {{erpQuote("ORCERP_00000B", "b"), erpQuote("ORCERP_00000B", "c")}, kTenant,
       "Orcamento repetido na paginacao ERP."},
      {{erpQuote("ORCERP_00000B", "b"), erpQuote("ORCERP_00000C", "c", {{"total", -1}})}, kTenant,
       "Valor monetario ERP invalido."},
      {{erpQuote("ORCERP_00000B", "b")}, "EMP-01", "Empresa de sincronizacao invalida."},
      {std::vector<Json>(10'001, Json::object()), kTenant, "Limite de orcamentos ERP excedido."},
  };
  for (const Case& c : cases) {
    try {
      cache().applyFullSnapshot(c.quotes, c.tenant);
      ADD_FAILURE() << c.message;
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The tables must match their earlier state even when some quotes in the batch were valid.
    EXPECT_EQ(dump(), before) << c.message;
  }
  // "curta" has only five characters, so list throws while syncInfo returns nothing.
  EXPECT_THROW(cache().list("curta"), AppError);
  EXPECT_FALSE(cache().syncInfo("curta").has_value());
  EXPECT_FALSE(cache().syncInfo("NUNCA_SINCRONIZADA").has_value());
}

}  // namespace
}  // namespace velmora
