// The sales history's NFC-e issue and products-sold report end to end: pdvctl as the
// till, the real engine with the test A1 and the fake tax authority in a network namespace
// of the test's own (its ordered journal shows what reached the authority); and the crash
// tests, where pdvctl's process group is killed between the conversions, inside the
// payment choice or while the fake holds an answer, and a new pdvctl takes over.
#include <gtest/gtest.h>

#include <QDate>

#include "app/history/history_testing.h"
#include "app/nfce/fiscal_payment_override.h"
#include "app/nfce/nfce_namespace_pdvctl_testing.h"
#include "app/printing/printing_testing.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

class HistoryPdvctlTest : public nfce_testing::NfceNamespacePdvctlTest {
 protected:
  // pdvctl without the namespace, under `zone`.
  Json plain(std::vector<std::string> more, int status = 0, const char* zone = "UTC") {
    reopen();
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args(std::move(more)), options(zone));
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  static std::vector<std::string> authorisedKeys(const FiscalNamespace& ns) {
    std::vector<std::string> keys;
    for (const auto& e : ns.journal())
      if (e.service == "autorizacao") keys.push_back(e.chave);
    return keys;
  }
  // A receipt of today numbered `number`.
  std::string receipt(int64_t number) { return sale(Json(), Json{{"number", number}}); }
  static std::string salesParam(const std::vector<std::string>& ids) { return "sales=" + Json(ids).dump(); }
  // What a sale must keep whatever happens to its request: items, payments, stock.
  Json commercial(const std::string& saleId) {
    return Json{{"sale", rows("SELECT id, number, total_cents, status, cash_id FROM sales WHERE id=?", {saleId})},
                {"items", rows("SELECT * FROM sale_items WHERE sale_id=? ORDER BY id", {saleId})},
                {"payments", rows("SELECT * FROM payments WHERE sale_id=? ORDER BY id", {saleId})},
                {"stock", value("SELECT stock FROM products WHERE id='p1'")},
                {"moves", value("SELECT COUNT(*) FROM stock_moves")}};
  }
};

TEST_F(HistoryPdvctlTest, ABatchGoesOldestFirstAndEndsWithItsSummary) {
  FiscalNamespace ns;
  const std::string s12 = receipt(12), s11 = receipt(11), s10 = receipt(10);
  const Json a = inNamespace(ns, {"history", "action=issue", actor(), salesParam({s12, s11, s10}), "payment=original"});
  EXPECT_EQ(a["message"], "Processadas: 3/3 | Autorizadas: 3 | Consultadas: 0 | Falhas: 0") << a;
  EXPECT_EQ(a["interrupted"], false);
  EXPECT_EQ(authorisedKeys(ns), (std::vector<std::string>{key(s10), key(s11), key(s12)}));
  for (const auto& id : {s10, s11, s12}) EXPECT_EQ(row(id)["state"], "autorizada") << id;
  ASSERT_FALSE(a["reports"].empty());
  EXPECT_EQ(a["reports"].back()["processed"], 3);
}

TEST_F(HistoryPdvctlTest, ARefusedConversionOnlyLeavesTheBatch) {
  FiscalNamespace ns;
  const std::string first = receipt(20), second = receipt(21);
  // A receipt dispensed once but numbered since: the conversion refuses it.
  const std::string blocked = sale(Json{{"state", "dispensada_recibo"}, {"numero", 77}}, Json{{"number", 22}});
  store().database().run("UPDATE sales SET fiscal_status='recibo_nao_fiscal' WHERE id=?", {blocked});
  const Json before = row(blocked);
  const Json a =
      inNamespace(ns, {"history", "action=issue", actor(), salesParam({blocked, second, first}), "payment=original"});
  EXPECT_EQ(a["message"],
            "Processadas: 2/2 | Autorizadas: 2 | Consultadas: 0 | Falhas: 0 | Conversoes bloqueadas: 1 - Venda #22: "
            "Documento fiscal ja registrado ou com tentativa anterior. A conversao automatica foi bloqueada.")
      << a;
  EXPECT_EQ(row(blocked), before);
  EXPECT_EQ(authorisedKeys(ns), (std::vector<std::string>{key(first), key(second)}));

  // Every sale of the set refused: nothing is sent.
  const Json b = inNamespace(ns, {"history", "action=issue", actor(), salesParam({blocked}), "payment=original"});
  EXPECT_EQ(b["message"],
            "Lote interrompido: Nenhuma venda apta. Venda #22: Documento fiscal ja registrado ou com tentativa "
            "anterior. A conversao automatica foi bloqueada.")
      << b;
  EXPECT_EQ(posts(ns, "autorizacao"), 2u);
}

TEST_F(HistoryPdvctlTest, ACodeChoiceForAnUnclearDocumentInterruptsBeforeAnySending) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"http_status":500},{}]}})");
  const std::string unclear = sale();
  inNamespace(ns, {"nfce", "action=issue", actor(), "sale=" + unclear});
  ASSERT_EQ(row(unclear)["state"], "pendente_consulta");
  const size_t sent = ns.journal().size();
  const std::string fresh = receipt(40);

  const Json a =
      inNamespace(ns, {"history", "action=issue", actor(), salesParam({fresh, unclear}), "payment=01"});
  EXPECT_EQ(a["interrupted"], true) << a;
  EXPECT_EQ(a["message"].get<std::string>().rfind("Lote interrompido: ", 0), 0u) << a;
  EXPECT_GT(a["message"].get<std::string>().size(), std::string("Lote interrompido: ").size());
  EXPECT_EQ(ns.journal().size(), sent);
  // The conversion made before the refusal stays; no choice was stored.
  EXPECT_EQ(row(fresh)["state"], "aguardando_preparacao");
  EXPECT_EQ(SorvaneFiscalPaymentOverride(store()).getChoice(fresh), std::nullopt);

  // "original" is accepted: the unclear document is only consulted.
  const Json b =
      inNamespace(ns, {"history", "action=issue", actor(), salesParam({fresh, unclear}), "payment=original"});
  EXPECT_EQ(b["interrupted"], false) << b;
  EXPECT_EQ(row(unclear)["state"], "autorizada");
  EXPECT_EQ(posts(ns, "autorizacao", key(unclear)), 1u);
  EXPECT_EQ(posts(ns, "consulta", key(unclear)), 1u);
  EXPECT_EQ(row(fresh)["state"], "autorizada");
}

TEST_F(HistoryPdvctlTest, OneSaleTriedBeforeIsOnlyConsulted) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{"http_status":500},{}]}})");
  const std::string saleId = sale();
  inNamespace(ns, {"nfce", "action=issue", actor(), "sale=" + saleId});
  ASSERT_EQ(row(saleId)["attempts"], 1);
  const size_t sent = ns.journal().size();
  const Json a =
      inNamespace(ns, {"history", "action=issue", actor(), salesParam({saleId}), "payment=original", "single=1"});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "autorizada") << a;
  const auto journal = ns.journal();
  ASSERT_EQ(journal.size(), sent + 1);
  EXPECT_EQ(journal.back().service, "consulta");
  EXPECT_EQ(posts(ns, "autorizacao", key(saleId)), 1u);

  // A receipt of today is converted and emitted in the same call.
  const std::string today = receipt(50);
  const Json b = inNamespace(ns, {"history", "action=issue", actor(), salesParam({today}), "payment=17", "single=1"});
  EXPECT_EQ(b["outcome"]["fiscal_status"], "autorizada") << b;
  EXPECT_NE(ns.journal().back().payload.find("<tPag>17</tPag>"), std::string::npos);
}

TEST_F(HistoryPdvctlTest, SalesAndTheProductsSoldReport) {
  for (int i = 0; i < 101; ++i) sale();
  const Json first = plain({"history", "action=sales", actor()});
  EXPECT_EQ(first["count"], 100) << first;
  EXPECT_EQ(first["has_next"], true);
  const Json second = plain({"history", "action=sales", actor(), "page=1"});
  EXPECT_EQ(second["count"], 1);
  EXPECT_EQ(second["rows"][0]["number"], 1);
  EXPECT_EQ(second["has_next"], false);
  // The cash page's view: the administrator's own sales of the open cash, page by page.
  EXPECT_EQ(plain({"history", "action=sales", actor(), "cash_page=1"})["count"], 100);

  const Json bad = plain({"history", "action=sales", actor(), "from=2026-03-10", "to=2026-03-09"}, 1);
  EXPECT_EQ(bad["error"], "Período inválido: a data final é anterior à inicial.");
  EXPECT_EQ(plain({"history", "action=sales", actor(), "status=nada"}, 1)["error"],
            "Situação de venda desconhecida: nada");

  testkit::TempDir dir;
  const auto out = dir / "produtos.pdf";
  const Json printed = plain({"history", "action=products-sold", "cash=cash-1", "out=" + out.string()});
  EXPECT_EQ(printed["printed"], true) << printed;
  const std::string text = history_testing::pdfWords(testkit::readFile(out));
  EXPECT_NE(text.find("PRODUTOS VENDIDOS NO CAIXA"), std::string::npos) << text;
  EXPECT_NE(text.find("101.0"), std::string::npos) << text;
  EXPECT_NE(text.find("R$ 1515,00"), std::string::npos) << text;

  const auto none = dir / "nada.pdf";
  EXPECT_EQ(plain({"history", "action=products-sold", "cash=   ", "out=" + none.string()}, 1)["error"],
            "Caixa nao informado.");
  EXPECT_FALSE(std::filesystem::exists(none));
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  EXPECT_EQ(plain({"history", "action=products-sold", "day=" + today.toStdString(), "out=" + none.string()})["printed"],
            true);
}

// Killed while the fake holds the second authorisation answer: the first stays
// authorised, the second waits in transmission and is only consulted later, the third
// was converted and goes with the next run.
TEST_F(HistoryPdvctlTest, KilledWhileTheSecondAuthorisationIsHeldNothingIsSentTwice) {
  FiscalNamespace ns(R"({"services":{"autorizacao":[{},{"withhold":true},{}]}})");
  const std::string first = receipt(1), second = receipt(2), third = receipt(3);
  std::map<std::string, Json> kept;
  for (const auto& id : {first, second, third}) kept[id] = commercial(id);
  auto p = startIn(ns, {"history", "action=issue", actor(), salesParam({third, second, first}), "payment=original"});
  ns.waitForJournal(4);  // status and authorisation of the first, then of the second
  killGroup(*p);

  EXPECT_EQ(row(first)["state"], "autorizada");
  EXPECT_EQ(row(second)["state"], "transmitindo");
  EXPECT_EQ(row(third)["state"], "aguardando_preparacao");
  const Json a = inNamespace(ns, {"history", "action=issue", actor(), salesParam({third, second, first}),
                                  "payment=original"});
  EXPECT_EQ(a["chosen"], Json::array({third})) << a;
  EXPECT_EQ(row(third)["state"], "autorizada");
  EXPECT_EQ(row(second)["state"], "transmitindo");
  const Json b = inNamespace(ns, {"nfce", "action=issue", actor(), "sale=" + second});
  EXPECT_EQ(b["outcome"]["fiscal_status"], "autorizada") << b;
  for (const auto& id : {first, second, third}) {
    EXPECT_EQ(posts(ns, "autorizacao", key(id)), 1u) << id;
    EXPECT_EQ(commercial(id), kept[id]);
  }
  EXPECT_EQ(posts(ns, "consulta", key(second)), 1u);
}

// Killed at statement events spread over the conversions and the payment choice: every
// sale keeps its items, payments and stock and has at most one request; a new run
// converts only what is still a receipt and authorises everything, each key sent once.
TEST_F(HistoryPdvctlTest, KilledBetweenConversionsOrInsideThePaymentChoiceTheNextRunCompletes) {
  FiscalNamespace ns;
  auto three = [&] {
    static int64_t number = 100;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(receipt(++number));
    return ids;
  };
  // A whole run tells where the sending starts.
  const auto reference = three();
  const Json whole = inNamespace(ns, {"history", "action=issue", actor(), salesParam(reference), "payment=01",
                                      "crash_at=100000000"});
  ASSERT_TRUE(whole.contains("events_before_sending")) << whole;
  const int64_t boundary = whole["events_before_sending"].get<int64_t>();
  ASSERT_GT(boundary, 6);
  std::vector<int64_t> points;
  const int64_t step = std::max<int64_t>(1, boundary / 12);
  for (int64_t k = 1; k <= boundary; k += step) points.push_back(k);
  points.push_back(boundary);
  for (int64_t k : points) {
    SCOPED_TRACE(k);
    const auto ids = three();
    std::map<std::string, Json> kept;
    for (const auto& id : ids) kept[id] = commercial(id);
    reopen();
    auto killed = ns.run(testkit::binDir() / "pdvctl",
                         args({"history", "action=issue", actor(), salesParam(ids), "payment=01",
                               "crash_at=" + std::to_string(k)}),
                         options());
    EXPECT_NE(killed.exitCode, 0);
    for (const auto& id : ids) {
      EXPECT_EQ(commercial(id), kept[id]);
      EXPECT_LE(value("SELECT COUNT(*) FROM fiscal_queue WHERE sale_id=?", {id}).get<int64_t>(), 1);
      const Json r = row(id);
      if (!r.is_null()) {
        EXPECT_EQ(r["attempts"], 0);
      }
    }
    const Json again = inNamespace(ns, {"history", "action=issue", actor(), salesParam(ids), "payment=01"});
    EXPECT_EQ(again["message"], "Processadas: 3/3 | Autorizadas: 3 | Consultadas: 0 | Falhas: 0") << again;
    for (const auto& id : ids) {
      EXPECT_EQ(row(id)["state"], "autorizada");
      EXPECT_EQ(posts(ns, "autorizacao", key(id)), 1u);
      EXPECT_EQ(commercial(id), kept[id]);
    }
  }
}

}  // namespace
}  // namespace velmora
