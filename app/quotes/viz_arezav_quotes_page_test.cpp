// The ERP quotes page against the fake ERP: without a link it asks nothing; linked, it
// downloads about every 5 s while shown and stops once hidden; the cards' buttons follow
// the conversion rule and the flags; the WhatsApp send checks a fresh download first; the
// receipt's payment proposal, its refusals and a cancelled confirmation.
#include "app/quotes/viz_arezav_quotes_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStackedWidget>

#include "app/erp/whatsapp_testing.h"
#include "app/quotes/viz_arezav_quote_cards_model.h"
#include "app/shell/app_entry_points.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {
namespace {

using testkit::waitUntil;
// The quote download path on the fake ERP. downloads() counts only the requests whose page query
// is "1", so each full download counts once, however many pages it fetches.
constexpr const char* kQuotesPath = "/api/gestao/sorvane/v1/orcamentos";

// Builds one ERP quote with a single product line of quantity 2 at half the total. Its code is
// "ORC-" plus the last three characters of the id, so "ORCERP_000001" gives "ORC-001", the text
// later matched in the WhatsApp dialog title. The id needs at least three characters for substr.
Json erpQuote(const std::string& id, const std::string& status, double total, const std::string& client) {
  return Json{{"id", id},
              {"code", "ORC-" + id.substr(id.size() - 3)},
              {"status", status},
              {"source_collection", "orcamentos"},
              {"source_erp_id", id},
              {"revision", "r1"},
              {"client_id", "CLIERP_000001"},
              {"client_name", client},
              {"gross", total},
              {"discount", 0},
              {"increase", 0},
              {"total", total},
              {"notes", "Entregar na obra"},
              {"items", Json::array({{{"id", id + "_L1"},
                                      {"kind", "produto"},
                                      {"product_id", "PRODERP_000001"},
                                      {"description", "Produto 1"},
                                      {"unit", "UN"},
                                      {"quantity", 2},
                                      {"unit_value", total / 2},
                                      {"discount", 0},
                                      {"total", total}}})}};
}

// The fixture runs on the WhatsApp screen harness, which supplies the services, the fake ERP, its
// request log and the store used below.
class ErpQuotesPageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // Opens the page on the fixture's screen with the app's entry points. Showing it makes showEvent
  // start the work, and open() then waits up to 60 s until the cache read and any synchronisation
  // have both ended.
  VizArezavQuotesPage* open() {
    page = new VizArezavQuotesPage(services, admin, appQuoteEntryPoints(services), screen.get());
    page->resize(1000, 700);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return !page->loading() && !page->busy(); }, 60000));
    return page;
  }
  // First pages of quote downloads so far.
  size_t downloads() {
    size_t n = 0;
    for (const Json& r : requests(kQuotesPath)) n += r["query"]["page"] == "1";
    return n;
  }
  // Card buttons live only inside the expanded card's area. A null result therefore means either
  // that the quote does not offer the button or that no card is expanded.
  QPushButton* cardButton(const char* name) {
    auto* area = page->findChild<QWidget*>("erp_quote_expanded");
    return area ? area->findChild<QPushButton*>(name) : nullptr;
  }
  // Returns the snack bar's text, or empty when no snack bar is shown.
  QString snack() {
    QLabel* bar = ui::pdvSnackBar(page);
    return bar ? bar->text() : QString();
  }
  // The page's copy of a quote (the cache lists by code, descending).
  Json quote(const std::string& id) {
    // Searches the page's current copy. A missing id fails the test but returns an empty object,
    // so the caller can carry on.
    for (const Json& q : page->quotes())
      if (q["id"] == id) return q;
    ADD_FAILURE() << id;
    return Json::object();
  }
  // Writes the payment-methods preference straight into the settings table, replacing any earlier
  // value, so the next receipt reads it.
  void setPreference(const std::string& value) {
    store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_payment_methods', ?)",
                           {value});
  }

  VizArezavQuotesPage* page = nullptr;
};

// Without a link the page says how to link, disables sync and shows the empty state. A forced sync
// plus 12 s of ticks (more than two 5 s periods) must leave the fake's journal empty.
TEST_F(ErpQuotesPageTest, WithoutALinkTheTimerAsksNothing) {
  startFake(erp_testing::linkScenario());
  open();
  EXPECT_EQ(page->statusMessage(), "Vincule o terminal em Sistema > Integração ERP.");
  EXPECT_FALSE(page->findChild<QPushButton*>("erp_quotes_sync")->isEnabled());
  EXPECT_EQ(page->findChild<QStackedWidget*>("erp_quotes_list_area")->currentWidget()->objectName(),
            "erp_quotes_empty");
  EXPECT_EQ(page->findChild<QLabel*>("erp_quotes_count")->text(), "Registros: 0");
  page->sync(false);
  QTest::qWait(12000);
  EXPECT_TRUE(fake->journal().empty());
}

TEST_F(ErpQuotesPageTest, LinkedItDownloadsEveryFiveSecondsWhileShown) {
  Json scenario = erp_testing::linkScenario();
  scenario["quotes"] = {{"count", 2}};
  link(scenario);
  open();
  // The first download comes from showEvent. Its status line is the loud one, and later timer
  // syncs are quiet.
  ASSERT_TRUE(waitUntil([&] { return downloads() >= 1 && !page->busy(); }, 60000));
  EXPECT_EQ(page->statusMessage(), "2 orçamento(s) atualizado(s) do ERP Online.");
  EXPECT_EQ(page->findChild<QLabel*>("erp_quotes_count")->text(), "Registros: 2");
  EXPECT_TRUE(page->findChild<QPushButton*>("erp_quotes_sync")->isEnabled());
  // Two more downloads follow on the timer, at least about 5 s apart.
  const size_t first = downloads();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(waitUntil([&] { return downloads() >= first + 2; }, 30000));
  // Two further downloads need two timer periods, about 10 s in all. The 8 s bound checks their
  // spacing while allowing some slack.
  EXPECT_GE(clock.elapsed(), 8000);
  EXPECT_EQ(page->statusMessage(), "2 orçamento(s) atualizado(s) do ERP Online.");  // quiet ones keep it
  // Hidden: none after the running one ends.
  page->hide();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  const size_t atClose = downloads();
  QTest::qWait(7000);
  EXPECT_EQ(downloads(), atClose);
}

// The first snapshot gives the approved quote a total of 20 and later downloads give 25, so the
// page's copy from the first download becomes stale.
TEST_F(ErpQuotesPageTest, CardsSearchAndTheFreshCheckBeforeWhatsapp) {
  Json scenario = erp_testing::linkScenario();
  // The first download, then the ERP changes the approved quote's total.
  scenario["quotes"] = {{"snapshots", Json::array({{{"items", {erpQuote("ORCERP_000001", "aprovado", 20, "Mercado ABC"),
                                                               erpQuote("ORCERP_000002", "rascunho", 30, "Padaria")}}},
                                                   {{"items", {erpQuote("ORCERP_000001", "aprovado", 25, "Mercado ABC"),
                                                               erpQuote("ORCERP_000002", "rascunho", 30, "Padaria")}}}})}};
  link(scenario);
  open();
  ASSERT_TRUE(waitUntil([&] { return downloads() >= 1 && !page->busy(); }, 60000));
  ASSERT_EQ(page->cards().rowCount(), 2);

  auto* search = page->findChild<QLineEdit*>("erp_quotes_search");
  // "abc" matches only the Mercado ABC card. The count label still reads 2 because it counts the
  // cached quotes, not the filtered cards.
  QTest::keyClicks(search, "abc");
  ASSERT_EQ(page->cards().rowCount(), 1);
  EXPECT_EQ(page->findChild<QLabel*>("erp_quotes_count")->text(), "Registros: 2");
  // A search of spaces only works like no search.
  search->setText("   ");
  EXPECT_EQ(page->cards().rowCount(), 2);
  search->clear();

  // A quote the conversion rule refuses offers only WhatsApp.
  page->expand("ORCERP_000002");
  EXPECT_EQ(cardButton("erp_quote_receive"), nullptr);
  EXPECT_EQ(cardButton("erp_quote_nfe55"), nullptr);
  ASSERT_NE(cardButton("erp_quote_whatsapp"), nullptr);
  page->expand("ORCERP_000001");
  ASSERT_NE(cardButton("erp_quote_receive"), nullptr);
  EXPECT_TRUE(cardButton("erp_quote_receive")->isEnabled());
  EXPECT_NE(cardButton("erp_quote_nfe55"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("erp_quote_notes")->text(), "Observações: Entregar na obra");

  // A copy with the first total (20) no longer matches the ERP's: refused, the list renewed.
  Json shown = quote("ORCERP_000001");
  shown["total_cents"] = 2000;
  // Sharing needs busy clear, so any timer download in progress is waited out first.
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  page->shareErpQuote(shown);
  // busy is set at once, and it disables the card's WhatsApp button while the check runs.
  EXPECT_TRUE(page->busy());
  EXPECT_FALSE(cardButton("erp_quote_whatsapp")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  EXPECT_EQ(snack(), "Confira o orçamento ERP: Orçamento alterado no ERP. Confira os novos valores antes de enviar.");
  // The refusal also renews the list, now at 2500 cents, and no send request reaches the ERP.
  EXPECT_EQ(quote("ORCERP_000001")["total_cents"], 2500);
  EXPECT_TRUE(requests("/api/gestao/whatsapp/enviar-documento").empty());

  // The fresh copy passes and reaches the send dialog.
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 60000));
  // The renewed copy matches the fresh download, so the send dialog opens under the quote code.
  // Rejecting it ends the test without sending anything.
  page->shareErpQuote(quote("ORCERP_000001"));
  QDialog* send = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    return (send = shell_testing::openDialog(page, QString::fromUtf8("WhatsApp — orçamento ERP #ORC-001"))) != nullptr;
  }, 60000));
  send->reject();
}

TEST_F(ErpQuotesPageTest, ReceiptProposalRefusalsAndACancelledConfirmation) {
  Json scenario = erp_testing::linkScenario();
  scenario["quotes"] = {{"items", {erpQuote("ORCERP_000001", "aprovado", 20, "Mercado ABC"),
                                   erpQuote("ORCERP_000002", "rascunho", 30, "Padaria")}}};
  link(scenario);
  open();
  ASSERT_TRUE(waitUntil([&] { return downloads() >= 1 && !page->busy(); }, 60000));
  const Json approved = quote("ORCERP_000001");
  const Json draft = quote("ORCERP_000002");

  // A draft is refused straight away with a snack, before any payment preference is read.
  page->receive(draft);
  EXPECT_EQ(snack(), "Orçamento indisponível para conversão. Atualize a lista ou verifique o documento antigo no ERP.");

  // A preference of commas only yields no payment method. The receipt stops with a message and
  // opens no confirmation dialog.
  setPreference(",,,");
  page->receive(approved);
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(snack(), "Configure uma forma de pagamento no PDV.");
  EXPECT_EQ(shell_testing::openDialog(page, "Converter em Pedido e emitir NFC-e?"), nullptr);

  // Each case gives the stored preference (null deletes the row), the proposed method and the
  // number of choices. No preference offers 4 choices and proposes "Dinheiro". "pix" offers and
  // proposes Pix. A list of three offers 3 and proposes "Dinheiro" even though it comes last.
  const struct {
    const char* preference;  // none: the preference absent
    const char* proposed;
    int choices;
  } proposals[] = {{nullptr, "Dinheiro", 4}, {"pix", "Pix", 1}, {"cartao_debito,pix,dinheiro", "Dinheiro", 3}};
  for (const auto& p : proposals) {
    if (p.preference)
      setPreference(p.preference);
    else
      store().database().run("DELETE FROM settings WHERE key='company_payment_methods'");
    const QString before = page->statusMessage();
    page->receive(approved);
    QDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      return (confirm = shell_testing::openDialog(page, "Converter em Pedido e emitir NFC-e?")) != nullptr;
    }));
    auto* pay = confirm->findChild<QComboBox*>("erp_receive_payment");
    EXPECT_EQ(pay->currentText(), QString::fromUtf8(p.proposed)) << p.proposed;
    EXPECT_EQ(pay->count(), p.choices);
    QStringList texts;
    for (QLabel* l : confirm->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Orçamento ERP #ORC-001"));
    EXPECT_TRUE(texts.contains("Cliente: Mercado ABC"));
    EXPECT_TRUE(texts.contains("Total: R$ 20,00"));
    // "Voltar" cancels. No action stays running and the status line is unchanged.
    QTest::mouseClick(testkit::buttonByText(confirm, "Voltar"), Qt::LeftButton);
    EXPECT_FALSE(page->actionRunning());
    EXPECT_EQ(page->statusMessage(), before);
  }
  // After every cancellation, no sale save request has reached the ERP.
  EXPECT_TRUE(requests("/api/gestao/vendas/salvar-v2").empty());
}

// The title follows fiscal_authorized. In both cases the lines end with the ERP finance line. A
// null protocol and a missing key show "-", while a missing order code, sale number or status
// leaves its label empty. The print and XML lines appear only when their texts are non-empty.
TEST(ErpQuoteReceiptResult, LinesAndTitle) {
  const Json authorised{{"erp_order_code", "PED-000001"}, {"local_sale_number", 12}, {"fiscal_status", "autorizada"},
                        {"fiscal_authorized", true}, {"fiscal_protocol", "135250000000001"},
                        {"fiscal_key", "35250311222333000181650010000000011000000017"}, {"message", "NFC-e autorizada."},
                        {"print_error", ""}, {"xml_sync_warning", ""}};
  EXPECT_EQ(VizArezavQuotesPage::resultTitle(authorised), "NFC-e autorizada pela SEFAZ");
  EXPECT_EQ(VizArezavQuotesPage::resultLines(authorised),
            QStringList({"Pedido ERP: PED-000001", "Venda PDV: #12", "Situação fiscal: autorizada",
                         "Protocolo: 135250000000001", "Chave: 35250311222333000181650010000000011000000017",
                         "NFC-e autorizada.", "Financeiro ERP: conciliação pendente."}));
  const Json pending{{"fiscal_authorized", false}, {"fiscal_protocol", nullptr}, {"message", "Sem resposta."},
                     {"print_error", "Impressora offline."}, {"xml_sync_warning", "ERP fora do ar."}};
  EXPECT_EQ(VizArezavQuotesPage::resultTitle(pending), "Pedido criado; NFC-e ainda não autorizada");
  EXPECT_EQ(VizArezavQuotesPage::resultLines(pending),
            QStringList({"Pedido ERP: ", "Venda PDV: #", "Situação fiscal: ", "Protocolo: -", "Chave: -",
                         "Sem resposta.", "Impressão pendente: Impressora offline.",
                         "XML ainda não compartilhado com ERP: ERP fora do ar.",
                         "Financeiro ERP: conciliação pendente."}));
}

}  // namespace
}  // namespace velmora
