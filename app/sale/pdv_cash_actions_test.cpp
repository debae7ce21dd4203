// The cash session's use cases: the store's refusals (nothing stored after any of them),
// the rows handed to the vouchers, the closing's counted cash and the differences as the
// operator reads them.
#include "app/sale/pdv_cash_actions.h"

#include <gtest/gtest.h>

#include "app/common/pdv_payment_methods.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/cash_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

class CashActions : public SalesStoreTest {
 protected:
  // A fresh PdvCashActions over the fixture's store on each call, since the actions hold no state.
  PdvCashActions actions() { return PdvCashActions(store()); }
  // Both cash tables dumped in rowid order as one JSON text; comparing it before and after a call
  // shows whether anything was written.
  std::string contents() {
    Json all = Json::array();
    for (const char* table : {"cash_sessions", "cash_movements"})
      all.push_back(Json(rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")));
    return all.dump();
  }
  // The print sink that the voucher and report jobs are built against; only the jobs' names are
  // checked.
  PdvPrintSink sink{std::nullopt};
};

}  // namespace

TEST_F(CashActions, RefusalsKeepTheirTextsAndStoreNothing) {
  struct Case {
    const char* what;
    bool openFirst;
    std::function<void(const PdvCashActions&)> call;
    std::string refusal;
  };
  // Cases with openFirst run against a session opened with a 1000-cent float, so a 1001-cent
  // withdrawal exceeds the cash by one cent; a float of 1000000000 cents is already above the
  // opening limit.
  const std::vector<Case> cases = {
      {"negative float", false, [&](auto& a) { a.open(admin, -1); }, "Valor de abertura inválido."},
      {"float above the limit", false, [&](auto& a) { a.open(admin, 1000000000); }, "Valor de abertura inválido."},
      {"second opening", true, [&](auto& a) { a.open(admin, 0); }, "Já existe caixa aberto."},
      {"movement without a session", false,
       [&](auto& a) { a.registerMovement(admin, PdvCashMovement::Supply, 100, "Troco do banco"); },
       "Abra o caixa para movimentar."},
      {"short reason", true, [&](auto& a) { a.registerMovement(admin, PdvCashMovement::Supply, 100, "abcd"); },
       "Movimentacao de caixa invalida."},
      {"zero amount", true,
       [&](auto& a) { a.registerMovement(admin, PdvCashMovement::Withdrawal, 0, "Depósito banco"); },
       "Movimentacao de caixa invalida."},
      {"withdrawal above the cash", true,
       [&](auto& a) { a.registerMovement(admin, PdvCashMovement::Withdrawal, 1001, "Depósito banco"); },
       "Sangria maior que dinheiro disponivel no caixa."},
      {"closing without a session", false, [&](auto& a) { a.close(admin, Json{{"dinheiro", 0}}); },
       "Não existe caixa aberto."},
      {"negative count", true, [&](auto& a) { a.close(admin, Json{{"dinheiro", -1}}); },
       "Valor informado não pode ser negativo."},
      {"count not in cents", true, [&](auto& a) { a.close(admin, Json{{"dinheiro", 1.5}}); },
       "Valor informado inválido."},
      {"unknown session's differences", false, [&](auto& a) { a.closingDifferences("nenhum"); },
       "Caixa não encontrado."},
  };
  // Both tables are emptied for each case, so no case sees a session or movement left by an
  // earlier one.
  for (const Case& c : cases) {
    store().database().run("DELETE FROM cash_movements");
    store().database().run("DELETE FROM cash_sessions");
    if (c.openFirst) CashStore(store()).openCash(admin, 1000);
    const std::string before = contents();
    // failure returns the thrown error's text; the snapshot check then proves the refusal wrote
    // nothing.
    EXPECT_EQ(failure([&] { c.call(actions()); }), c.refusal) << c.what;
    EXPECT_EQ(contents(), before) << c.what;
  }
}

TEST_F(CashActions, OpeningAndMovementsHandTheStoredRowsToTheirVouchers) {
  // The returned row equals current(), so what the voucher prints is the stored session.
  const Json session = actions().open(admin, 2550).value();
  EXPECT_EQ(session["start_cents"], 2550);
  EXPECT_EQ(session, actions().current().value());
  EXPECT_EQ(actions().openingVoucher(sink, session).name,
            "RELATORIO_DE_ABERTURA_DE_CAIXA_" + session["id"].get<std::string>());

  struct Movement {
    PdvCashMovement kind;
    const char* word;
    const char* voucher;
  };
  for (const Movement& m : {Movement{PdvCashMovement::Supply, "suprimento", "COMPROVANTE_DE_SUPRIMENTO_"},
                            Movement{PdvCashMovement::Withdrawal, "sangria", "COMPROVANTE_DE_SANGRIA_"}}) {
    // The reason is stored trimmed: " Cofre da loja " comes back without its spaces.
    const Json movement = actions().registerMovement(admin, m.kind, 1000, " Cofre da loja ").value();
    EXPECT_EQ(movement["kind"], m.word);
    EXPECT_EQ(movement["amount_cents"], 1000);
    EXPECT_EQ(movement["reason"], "Cofre da loja");
    EXPECT_EQ(value("SELECT kind FROM cash_movements WHERE id=?", {movement["id"]}), m.word);
    // A voucher's name is the kind's prefix followed by the movement's id.
    EXPECT_EQ(actions().movementVoucher(sink, session, movement).name,
              m.voucher + movement["id"].get<std::string>());
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM cash_movements"), 2);
}

TEST_F(CashActions, ClosingCountsTheCashEntryAndShowsTheStoredDifferences) {
  setting("company_payment_catalog", PdvPaymentMethods::create("Vale refeição", "10"));
  // One catalog method plus the four built-ins gives five.
  EXPECT_EQ(actions().closingMethods().size(), 5u);  // the four built-ins and the catalog's method

  // The "dinheiro" entry is the cash counted; the cents passed beside it do not count.
  const std::string first = actions().open(admin, 1000).value()["id"];
  // With the 1000 float and 910 counted, the stored cash difference is 910 − 1000 = −90 cents,
  // read as R$ -0,90 below.
  actions().close(admin, Json{{"dinheiro", 910}, {"pix", 0}}, 99999);
  EXPECT_EQ(value("SELECT closing_cents FROM cash_sessions WHERE id=?", {first}), 910);
  // Every built-in method has its difference, counted or not.
  const std::string cards = " · Cartão de crédito R$ 0,00 · Cartão de débito R$ 0,00";
  EXPECT_EQ(actions().closingDifferences(first), "Dinheiro R$ -0,90 · PIX R$ 0,00" + cards);
  EXPECT_FALSE(actions().current());

  // Without one, those cents are the cash counted.
  const std::string second = actions().open(admin, 1000).value()["id"];
  actions().close(admin, Json{{"pix", 0}}, 1200);
  EXPECT_EQ(value("SELECT closing_cents FROM cash_sessions WHERE id=?", {second}), 1200);

  // A recount by the administrator (of the methods counted), then read as stored.
  actions().correct(admin, first, Json{{"dinheiro", 1000}, {"pix", 0}}, "Recontagem");
  EXPECT_EQ(actions().closingDifferences(first), "Dinheiro R$ 0,00 · PIX R$ 0,00");
  EXPECT_EQ(actions().closingReport(sink, first).name, "Fechamento de caixa");
}

// differencesText without a store: entries come out in stored order, non-integer values are
// skipped, and an array, non-JSON or empty text all read as "".
TEST(CashDifferencesText, StoredOrderMethodLabelsAndNoPartialNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"pix":150,"dinheiro":-89})", "PIX R$ 1,50 · Dinheiro R$ -0,89"},
      {R"({"dinheiro":0,"cartao_credito":"12","cartao_debito":1.5,"pix":7})", "Dinheiro R$ 0,00 · PIX R$ 0,07"},
      {R"({})", ""},
      {R"([1,2])", ""},
      {"não é JSON", ""},
      {"", ""},
  };
  for (const auto& [stored, text] : cases) EXPECT_EQ(PdvCashActions::differencesText(stored), text) << stored;
}
