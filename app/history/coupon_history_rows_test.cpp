// The coupon history's rows: the order, labels and row tests as tables, the chips and
// search over a packed read, the read of a page from a store of the test's own, and the
// checks and texts of the coupon actions.
#include "app/history/coupon_history_rows.h"

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/history/history_testing.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/operator_store.h"

namespace velmora {
namespace {

using namespace coupon_history;

// A 44-character key shared by the fixture rows; it starts with 35, the prefix `portal` maps to
// SP.
const std::string kCouponRowKey = "35240112345678000190650010000000121000000012";

// A local row every action test accepts; `extra` overwrites entries by key, so each case states
// only what differs.
Json couponOwnRow(Json extra = Json::object()) {
  Json r{{"origin", "local"},   {"id", "q1"},         {"sale_id", "s1"},        {"number", 12},
         {"status", "autorizada"}, {"access_key", kCouponRowKey}, {"protocol", "135240000000001"}, {"ambiente", 1},
         {"sale_number", 40},   {"sale_status", "concluida"}, {"sort_at", "2026-03-11T15:00:00.000Z"},
         {"total_cents", 1250}};
  // Assigning null, as some cases do, makes `couponHas` treat the key as absent.
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// An imported row without `sort_at`, so its order and date come from `issued_at`, which has a
// -03:00 offset.
Json couponImportedRow(Json extra = Json::object()) {
  Json r{{"origin", "imported"},       {"id", "i1"},  {"number", 7},       {"status", "autorizada_na_origem"},
         {"access_key", kCouponRowKey},         {"model", "55"}, {"protocol", "1"},  {"sale_number", nullptr},
         {"issued_at", "2026-03-10T09:00:00-03:00"}, {"total_cents", 99}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(CouponHistoryRows, OrderPutsDatedRowsFirstThenNumbersThenIds) {
  struct Case {
    Json a, b;
    int expected;  // sign of compare(a, b)
    const char* why;
  };
  // Each case is also checked with `a` and `b` swapped, so one entry covers both directions.
  const Case cases[] = {
      {couponOwnRow({{"sort_at", "2026-03-11T15:00:00Z"}}), couponOwnRow({{"sort_at", "2026-03-11T14:00:00Z"}}), -1, "later first"},
      // 12:30 local time (São Paulo, the suite's zone) is 15:30 UTC: after 15:00 UTC.
      {couponImportedRow({{"issued_at", "2026-03-11T12:30:00"}}), couponOwnRow({{"sort_at", "2026-03-11T15:00:00Z"}}), -1,
       "no zone is local time"},
      {couponOwnRow({{"sort_at", "nada"}}), couponImportedRow({{"issued_at", "2000-01-01T00:00:00Z"}}), 1, "unreadable after dated"},
      {couponImportedRow({{"issued_at", nullptr}, {"number", 5}}), couponImportedRow({{"issued_at", ""}, {"number", 9}}), 1,
       "both undated: larger number first"},
      {couponOwnRow({{"sale_number", 41}, {"number", 1}}), couponOwnRow({{"sale_number", 40}, {"number", 99}}), -1,
       "sale number before the NFC-e number"},
      {couponOwnRow({{"id", "q2"}}), couponOwnRow({{"id", "q10"}}), -1, "ids compared as text"},
      {couponOwnRow(), couponOwnRow(), 0, "equal"},
  };
  for (const Case& c : cases) {
    const int got = PdvCouponHistoryOrder::compare(c.a, c.b);
    // Reduces `compare`'s result to -1, 0 or 1, because only its sign is promised.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.why;
    const int back = PdvCouponHistoryOrder::compare(c.b, c.a);
    // Swapping the operands must flip the sign, which the sort relies on.
    EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.why;
  }
  // sort_at wins over issued_at; issued_at stands in when sort_at is missing.
  EXPECT_EQ(PdvCouponHistoryOrder::timestamp(couponOwnRow({{"issued_at", "1999-01-01T00:00:00Z"}})),
            PdvCouponHistoryOrder::timestamp(couponImportedRow({{"issued_at", " 2026-03-11T15:00:00.000Z "}})));
}

TEST(CouponHistoryRows, LabelsAndWhatEachRowOffers) {
  struct Case {
    Json row;
    const char* label;
    bool visible, cancelled, cancel, reprint, whatsapp, consult;
  };
  // Columns: label, visible, cancelled, then the cancel, reprint, WhatsApp and consult actions
  // with each permission granted.
  const Case cases[] = {
      {couponOwnRow(), "NFC-e AUTORIZADA", true, false, true, true, true, false},
      {couponOwnRow({{"sefaz_cstat", "501"}}), "NFC-e AUTORIZADA · CANCELAMENTO FORA DO PRAZO", true, false, true, true, true,
       false},
      {couponOwnRow({{"status", "cancelamento_pendente_consulta"}}), "CANCELAMENTO: CONSULTAR SEFAZ", true, false, false, false,
       false, true},
      {couponOwnRow({{"status", "cancelada"}}), "NFC-e CANCELADA", true, true, false, false, false, false},
      {couponOwnRow({{"sale_status", "cancelada"}}), "NFC-e AUTORIZADA", true, false, true, true, false, false},
      {couponOwnRow({{"ambiente", 2}}), "NFC-e AUTORIZADA", true, false, true, true, false, false},
      {couponOwnRow({{"access_key", kCouponRowKey.substr(1)}}), "NFC-e AUTORIZADA", true, false, false, false, false, false},
      {couponOwnRow({{"protocol", ""}}), "NFC-e AUTORIZADA", true, false, false, false, false, false},
      {couponOwnRow({{"sale_id", nullptr}}), "NFC-e AUTORIZADA", true, false, true, false, true, false},
      {couponImportedRow(), "NFC-e AUTORIZADA", true, false, false, false, false, false},
      {couponImportedRow({{"status", "CANCELADA_NA_ORIGEM"}}), "NFC-e CANCELADA", true, true, false, false, false, false},
      {couponOwnRow({{"status", "rejeitada"}}), "rejeitada", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Prints the row with any failing expectation, since the cases have no names.
    SCOPED_TRACE(c.row.dump());
    EXPECT_EQ(statusLabel(c.row), c.label);
    EXPECT_EQ(visible(c.row), c.visible);
    EXPECT_EQ(fiscalCancelled(c.row), c.cancelled);
    EXPECT_EQ(canCancelLocal(c.row, true), c.cancel);
    // Without the permission flag, each action is refused whatever the row holds.
    EXPECT_FALSE(canCancelLocal(c.row, false));
    EXPECT_EQ(canReprintLocal(c.row), c.reprint);
    EXPECT_EQ(canWhatsapp(c.row, true), c.whatsapp);
    EXPECT_FALSE(canWhatsapp(c.row, false));
    EXPECT_EQ(canConsult(c.row, true), c.consult);
    EXPECT_FALSE(canConsult(c.row, false));
  }
  // The imported title has no sale suffix, because its sale number is null.
  EXPECT_EQ(cardTitle(couponOwnRow()), "PDV · NFC-e nº 12 · Venda #40");
  EXPECT_EQ(cardTitle(couponImportedRow()), "Importado · NFC-e nº 7");
  EXPECT_EQ(cardStatusLine(couponOwnRow({{"sale_status", "cancelada"}})),
            "NFC-e AUTORIZADA · VENDA CANCELADA — CUPOM FISCAL ATIVO");
  EXPECT_EQ(cardStatusLine(couponOwnRow({{"sale_status", "cancelada"}, {"status", "cancelada"}})),
            "NFC-e CANCELADA · VENDA CANCELADA");
  // 15:00 UTC is 12:00 in São Paulo.
  EXPECT_EQ(cardDateLine(couponOwnRow({{"total_cents", 123456}})), "11/03/2026 12:00:00 · R$ 1234,56");
}

TEST(CouponHistoryRows, ChipsAndSearchFilterThePackedRows) {
  Load l;
  // Row a is authorised, b a pending cancellation, c cancelled, d and e imported, f rejected; f is
  // never listed.
  l.rows = {couponOwnRow({{"id", "a"}, {"number", 12}, {"sale_number", 120}, {"access_key", "k"}}),
            couponOwnRow({{"id", "b"}, {"number", 13}, {"sale_number", 5}, {"access_key", "k"},
                          {"status", "cancelamento_pendente_consulta"}}),
            couponOwnRow({{"id", "c"}, {"number", 14}, {"sale_number", 6}, {"access_key", "k"}, {"status", "cancelada"}}),
            couponImportedRow({{"id", "d"}, {"number", 312}, {"access_key", "ABC"}}),
            couponImportedRow({{"id", "e"}, {"number", 1}, {"access_key", nullptr}, {"status", "Cancelado"}}),
            couponOwnRow({{"id", "f"}, {"number", 12}, {"access_key", "k"}, {"status", "rejeitada"}})};
  const Rows rows = pack(std::move(l));
  auto ids = [&](const std::string& chip, const std::string& search) {
    std::string out;
    for (uint32_t i : filter(rows, chip, search)) out += jsonFieldText(rows.rows[i], "id");
    return out;
  };
  // f is dropped under every chip, because "rejeitada" is not a listed status.
  EXPECT_EQ(ids("Todos", ""), "abcde");
  // The pending cancellation b and the imported d count as authorised.
  EXPECT_EQ(ids("Autorizados", ""), "abd");
  // c matches by its own word, e by "Cancelado" after lower-casing.
  EXPECT_EQ(ids("Cancelados", ""), "ce");
  EXPECT_EQ(ids("Importados", ""), "de");
  // 12 is a number of a, part of a sale number (120) and of an imported number (312).
  EXPECT_EQ(ids("Todos", " 12 "), "ad");
  // "abc" finds d's key "ABC", because both sides are lower-cased.
  EXPECT_EQ(ids("Todos", "abc"), "d");
  // The upper-case search finds b's status "cancelamento_pendente_consulta".
  EXPECT_EQ(ids("Todos", "PENDENTE"), "b");
  // The chip and the search must both hold: no cancelled row contains "12".
  EXPECT_EQ(ids("Cancelados", "12"), "");
  // A search never matches across two fields of a row (the sale number's end and the
  // key's start of row a).
  EXPECT_EQ(ids("Todos", "20k"), "");
  // `filter` strips the NUL, leaving "120k", which also spans two fields.
  EXPECT_EQ(ids("Todos", std::string("120") + '\0' + "k"), "");
}

class CouponHistoryLoad : public store_testing::StaffedStoreTest {
 protected:
  void SetUp() override {
    StaffedStoreTest::SetUp();
    auto& db = store().database();
    db.run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'Arroz', 1500, 100)");
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cash-1', ?, ?, 0)",
           {admin, "2026-03-01T09:00:00.000Z"});
  }
  // The queue's key joins the fixture key's first 34 characters with a 10-digit number, 1000000000
  // plus `number`, to keep 44 characters.
  void ownCoupon(int64_t number, const std::string& createdAt, const std::string& state = "autorizada") {
    history_testing::SaleSpec s;
    s.number = number;
    s.createdAt = createdAt;
    s.operatorId = admin;
    s.queue = {{"modelo", "65"}, {"numero", number}, {"serie", "1"}, {"state", state},
               {"protocolo", "1352" + std::to_string(number)},
               {"access_key", kCouponRowKey.substr(0, 34) + std::to_string(1000000000 + number)}, {"ambiente", 2}};
    history_testing::insertSale(store().database(), s);
  }
  void importedDocuments(int count, int firstNumber = 1) {
    auto& db = store().database();
    // One transaction for thousands of inserts, committed once at the end.
    sqlite::Transaction tx(db);
    for (int i = 0; i < count; ++i) {
      const int n = firstNumber + i;
      char at[40];
      // The time is `n` seconds past midnight (2501 gives 00:41:41), so larger numbers are later
      // and sort first.
      std::snprintf(at, sizeof at, "2025-01-01T%02d:%02d:%02dZ", (n / 3600) % 24, (n / 60) % 60, n % 60);
      tx.run("INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
             "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) "
             "VALUES (?, ?, '65', ?, '1', ?, 'Loja', ?, 100, 'autorizada_na_origem', 'p', '<x/>', ?, ?)",
             {"imp-" + std::to_string(n), "key-" + std::to_string(n), n, store_testing::kWindowCnpj, std::string(at),
              admin, std::string(at)});
    }
    tx.commit();
  }
};

TEST_F(CouponHistoryLoad, PagesMergeOwnCouponsOnlyOnTheFirst) {
  ownCoupon(1, "2026-03-01T10:00:00.000Z");
  ownCoupon(2, "2026-03-02T10:00:00.000Z", "cancelamento_pendente_consulta");
  ownCoupon(3, "2026-03-03T10:00:00.000Z", "cancelada");
  importedDocuments(2501);

  const Load first = load(store(), admin, 0, "");
  // Three own rows plus one page of 2,500 imported rows; the 2,501st imported row only sets
  // `hasMore`.
  ASSERT_EQ(first.rows.size(), 2503u);
  EXPECT_TRUE(first.hasMore);
  // Own coupons are dated 2026, after every imported 2025 document, so they lead the list.
  EXPECT_EQ(jsonFieldText(first.rows[0], "sale_number"), "3");  // the newest own sale
  EXPECT_EQ(jsonFieldText(first.rows[3], "origin"), "imported");
  EXPECT_EQ(jsonFieldText(first.rows[3], "number"), "2501");
  // Each neighbouring pair must already be in `compare` order.
  for (size_t i = 1; i < first.rows.size(); ++i)
    ASSERT_LE(PdvCouponHistoryOrder::compare(first.rows[i - 1], first.rows[i]), 0) << i;

  const Load second = load(store(), admin, 1, "");
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_FALSE(second.hasMore);
  // Page 1 starts at offset 2,500, holds only the oldest imported number and repeats no own row.
  EXPECT_EQ(jsonFieldText(second.rows[0], "number"), "1");
  // `load` sets `sale_status` on imported rows even though its value is null.
  EXPECT_TRUE(second.rows[0].contains("sale_status"));

  // The search reaches the imported rows in the store; own rows are filtered on screen.
  const Load searched = load(store(), admin, 0, " 250 ");
  EXPECT_FALSE(searched.hasMore);
  // Imported 250, 1250, 2250, 2500 and 2501 by number and key, and the three own rows.
  EXPECT_EQ(searched.rows.size(), 3u + 5u);
}

TEST_F(CouponHistoryLoad, OperatorWithoutTheRightIsRefused) {
  // Only `receipts.view` is switched off; the cashier's other permissions keep their values.
  Json map = OperatorStore(store()).permissionsFor(cashier);
  map["receipts.view"] = false;
  OperatorStore(store()).setPermissions(admin, cashier, map);
  try {
    // `load` itself must raise the refusal for an operator without the right.
    load(store(), cashier, 0, "");
    FAIL() << "no refusal";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "Acesso negado: Consultar cupons fiscais.");
  }
}

TEST(CouponHistoryRows, QuantitiesPricesAndPager) {
  // 1.005 keeps its shortest round-trip text; 0 and whole numbers gain ".0".
  const std::pair<double, const char*> quantities[] = {{1, "1.0"}, {2.5, "2.5"}, {0.1, "0.1"}, {1.005, "1.005"},
                                                       {1234567, "1234567.0"}, {0, "0.0"}};
  for (const auto& [q, text] : quantities) EXPECT_EQ(quantityText(q), text) << q;
  EXPECT_EQ(pointReais(1250), "12.50");
  // Amounts under one real keep a leading zero.
  EXPECT_EQ(pointReais(5), "0.05");
  EXPECT_EQ(pointReais(123456), "1234.56");
  EXPECT_EQ(pagerText(0),
            "Página 1 de cupons importados (até 2.500 por página). A busca consulta todo o histórico.");
}

TEST(CouponHistoryRows, JustificationAndVoidingFormChecks) {
  const std::string refused = "Informe justificativa de 15 a 255 caracteres.";
  // The padding is trimmed, leaving 14 characters, one short.
  EXPECT_EQ(justificationRefusal("  " + std::string(14, 'a') + "  "), refused);
  EXPECT_EQ(justificationRefusal(std::string(15, 'a')), "");
  // Accented letters count once: 15 code points, 30 bytes.
  std::string accents;
  for (int i = 0; i < 15; ++i) accents += "é";
  EXPECT_EQ(justificationRefusal(accents), "");
  // Dropping two bytes removes one "é", leaving 14 code points.
  EXPECT_EQ(justificationRefusal(accents.substr(2)), refused);
  // One character over the upper limit.
  EXPECT_EQ(justificationRefusal(std::string(256, 'a')), refused);

  const std::string why = "Numeração pulada por falha";
  const std::string range = "Ano, faixa ou justificativa inválidos (15 a 255 caracteres).";
  struct Case {
    const char *year, *first, *last;
    std::string justification;
    std::string refusal;
  };
  const Case cases[] = {
      {"26", "10", "1009", why, ""},  // exactly 1,000 numbers
      {" 26 ", " 10 ", " 10 ", why, ""},
      {"26", "10", "1010", why, range},  // 1,001 numbers
      {"100", "10", "11", why, range},
      {"-1", "10", "11", why, range},
      {"26", "0", "11", why, range},
      {"26", "11", "10", why, range},
      {"26", "999999000", "1000000000", why, range},
      {"26", "10", "11", "curta", range},
      {"2a", "10", "11", why, "Informe ano e números válidos."},
      {"26", "", "11", why, "Informe ano e números válidos."},
      {"26", "1.5", "11", why, "Informe ano e números válidos."},
  };
  for (const Case& c : cases) {
    const VoidingForm f = readVoidingForm(c.year, c.first, c.last, c.justification);
    EXPECT_EQ(f.refusal, c.refusal) << c.year << " " << c.first << " " << c.last;
  }
  // A valid form carries its numbers and an empty refusal.
  const VoidingForm ok = readVoidingForm("26", "10", "1009", why);
  EXPECT_EQ(ok.year, 26);
  EXPECT_EQ(ok.first, 10);
  EXPECT_EQ(ok.last, 1009);
}

TEST(CouponHistoryRows, ConsultationPageOfAState) {
  // Prefix 35 in environment 2 selects SP's homologation page.
  const Portal sp = portal(couponOwnRow({{"ambiente", 2}}));
  EXPECT_EQ(sp.refusal, "");
  EXPECT_EQ(sp.key, kCouponRowKey);
  EXPECT_EQ(sp.address, "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  EXPECT_EQ(sp.environment, "HOMOLOGAÇÃO");
  EXPECT_EQ(portal(couponOwnRow()).environment, "PRODUÇÃO");
  // Prefix 33 also has a registered portal.
  EXPECT_EQ(portal(couponOwnRow({{"access_key", "33" + kCouponRowKey.substr(2)}})).refusal, "");
  const std::pair<Json, const char*> refusals[] = {
      {couponOwnRow({{"access_key", "41" + kCouponRowKey.substr(2)}}), "Não há portal NFC-e oficial cadastrado para esta UF."},
      {couponOwnRow({{"access_key", kCouponRowKey.substr(0, 43) + "X"}}), "Chave de acesso inválida para consulta."},
      {couponOwnRow({{"access_key", kCouponRowKey.substr(1)}}), "Chave de acesso inválida para consulta."},
      {couponOwnRow({{"ambiente", nullptr}}), "Ambiente fiscal não identificado neste cupom."},
      {couponOwnRow({{"ambiente", 3}}), "Ambiente fiscal não identificado neste cupom."},
  };
  for (const auto& [row, text] : refusals) EXPECT_EQ(portal(row).refusal, text) << row.dump();
}

}  // namespace
}  // namespace velmora
