// The mirror's reload and its texts.
#include "app/history/pdv_shared_sales_service.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_multicaixa_routes.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/sale/pdv_multicaixa_sale_display.h"
#include "app/store/status_words.h"

namespace velmora {

namespace shared_sales {

// Null or blank text becomes "-" and other text is trimmed, e.g. " CX-02 " gives "CX-02" and "   "
// gives "-".
std::string safe(const Json& value) {
  const std::string trimmed = text::trim(value.is_null() ? std::string() : jsonText(value));
  return trimmed.empty() ? "-" : trimmed;
}

// Keeps only the object entries of an array, e.g. [{...}, 3, null] gives one record. A value that
// is not an array gives none.
std::vector<Json> records(const Json& value) {
  std::vector<Json> out;
  if (!value.is_array()) return out;
  for (const Json& entry : value)
    if (entry.is_object()) out.push_back(entry);
  return out;
}

// Only the exact text "58" selects 58 mm. Anything else, including a missing field or " 58", gives
// 80.
int paperMm(const Json& companyPreferences) {
  return jsonFieldText(companyPreferences, "company_paper_mm") == "58" ? 58 : 80;
}

// The status is lowered before comparing, so the match ignores case.
bool cancelled(const Json& sale) {
  return text::toLower(jsonFieldText(sale, "status")) == status_words::kSaleCancelled;
}

// A cancelled sale never offers a fiscal print, even when it carries an authorised entry.
std::optional<Json> printableFiscal(const Json& sale) {
  if (cancelled(sale)) return std::nullopt;
  return PdvMulticaixaSaleDisplay::authorizedFiscal(sale);
}

// For example, numero 77 with serie "3" gives "NFC-e: nº 77 · Série 3". A number that
// _positiveNumber rejects gives "sem número", and a blank serie gives "não atribuída".
std::string fiscalLine(const Json& entry) {
  const std::optional<int64_t> number = PdvMulticaixaSaleDisplay::_positiveNumber(jsonField(entry, "numero"));
  const std::string serie = text::trim(jsonFieldText(entry, "serie"));
  return "NFC-e: " + (number ? "nº " + std::to_string(*number) : std::string("sem número")) + " · Série " +
         (serie.empty() ? std::string("não atribuída") : serie);
}

namespace {
// A map value of a closing (counted or differences) in the map's order; not a map: empty.
std::vector<std::pair<std::string, Json>> sharedEntries(const Json& value) {
  std::vector<std::pair<std::string, Json>> out;
  if (!value.is_object()) return out;
  for (const auto& [key, amount] : value.items()) out.emplace_back(key, amount);
  return out;
}
}  // namespace

// Tab 0 lists sales.items and tab 1 lists monitor.terminals. Any other tab, including 3, lists
// monitor.cash_closings. The page number only appears in the title, and a missing list yields a
// table with no rows.
RollTable report(int tab, int page, const Json& sales, const Json& monitor) {
  RollTable t;
  if (tab == 0) {
    t.title = "Vendas compartilhadas - página " + std::to_string(page);
    t.headers = {"Caixa", "Venda", "Valor", "Recebimento"};
    for (const Json& s : records(jsonField(sales, "items")))
      t.rows.push_back({safe(jsonField(s, "terminal")),
                        "#" + safe(jsonField(s, "number")) + " / " + safe(jsonField(s, "status")),
                        Money::fromJsonCents(jsonField(s, "total_cents")).text(), safe(jsonField(s, "received_at"))});
  } else if (tab == 1) {
    t.title = "Situação dos caixas";
    t.headers = {"Terminal", "Estado", "Última atividade"};
    for (const Json& till : records(jsonField(monitor, "terminals")))
      t.rows.push_back(
          {safe(jsonField(till, "device_id")), safe(jsonField(till, "state")), safe(jsonField(till, "last_seen"))});
  } else {
    t.title = "Fechamentos recebidos";
    t.headers = {"Terminal", "Fechado", "Fundo", "Observação"};
    for (const Json& c : records(jsonField(monitor, "cash_closings")))
      t.rows.push_back({safe(jsonField(c, "terminal")), safe(jsonField(c, "closed_at")),
                        Money::fromJsonCents(jsonField(c, "opening_cents")).text(), "Confira valores e diferenças no fechamento original."});
  }
  return t;
}

// Four fixed rows, then one row per item, then TOTAL and the warning. A sale with one item
// therefore gives seven rows.
RollTable sale(const Json& s) {
  RollTable t;
  t.title = "Venda " + safe(jsonField(s, "number")) + " - " + safe(jsonField(s, "terminal"));
  t.headers = {"Campo", "Detalhe"};
  t.rows = {{"Terminal", safe(jsonField(s, "terminal"))},
            {"Venda local", "#" + safe(jsonField(s, "number"))},
            {"Situação", safe(jsonField(s, "status"))},
            {"Recebida", safe(jsonField(s, "received_at"))}};
  for (const Json& item : records(jsonField(s, "items")))
    t.rows.push_back({"Item " + safe(jsonField(item, "quantity")) + "x",
                      safe(jsonField(item, "name")) + " - " + Money::fromJsonCents(jsonField(item, "total_cents")).text()});
  t.rows.push_back({"TOTAL", Money::fromJsonCents(jsonField(s, "total_cents")).text()});
  t.rows.push_back({"ATENÇÃO", "Comprovante de consulta, NÃO é NFC-e."});
  return t;
}

// Four fixed rows, then one row per counted entry and one per difference, then the notice. A
// closing without those maps gives five rows.
RollTable closing(const Json& c) {
  RollTable t;
  t.title = "Fechamento " + safe(jsonField(c, "terminal"));
  t.headers = {"Campo", "Detalhe"};
  t.rows = {{"Terminal", safe(jsonField(c, "terminal"))},
            {"Aberto", safe(jsonField(c, "opened_at"))},
            {"Fechado", safe(jsonField(c, "closed_at"))},
            {"Fundo", Money::fromJsonCents(jsonField(c, "opening_cents")).text()}};
  for (const auto& [label, amount] : sharedEntries(jsonField(c, "counted")))
    t.rows.push_back({"Conferido " + label, Money::fromJsonCents(amount).text()});
  for (const auto& [label, amount] : sharedEntries(jsonField(c, "differences")))
    t.rows.push_back({"Diferença " + label, Money::fromJsonCents(amount).text()});
  t.rows.push_back({"Aviso", "Consulta do ERP. Não fecha nem reabre caixa."});
  return t;
}

}  // namespace shared_sales

// If the client cannot be built, both errors get its message and no data is returned. Otherwise
// sales and then monitor are asked one after the other on the same client, each failure recorded
// only on its own side, and the client is disposed afterwards.
PdvSharedSalesLoad PdvSharedSalesService::load(int page) const {
  PdvSharedSalesLoad out;
  std::unique_ptr<ErpBridgeProduction> client;
  try {
    client = _makeClient();
  } catch (const std::exception& e) {
    out.salesError = e.what();
    out.monitorError = e.what();
    return out;
  }
  try {
    out.sales = ErpMulticaixaRoutes(*client).sharedSales(page);
  } catch (const std::exception& e) {
    out.salesError = e.what();
  }
  try {
    out.monitor = ErpMulticaixaRoutes(*client).monitorSnapshot();
  } catch (const std::exception& e) {
    out.monitorError = e.what();
  }
  client->dispose();
  return out;
}

// Unlike load, a failure in _makeClient propagates to the caller. Disposer disposes the client on
// every later exit, including a throw from linkInfo. No link or an empty linked terminal gives
// false; otherwise the result is whether the terminals match exactly.
bool PdvSharedSalesService::ownSale(const Json& sale) const {
  std::unique_ptr<ErpBridgeProduction> client = _makeClient();
  struct Disposer {
    ErpBridgeProduction& c;
    ~Disposer() { c.dispose(); }
  } disposer{*client};
  const std::optional<Json> link = client->linkInfo();
  if (!link) return false;
  const std::string terminal = jsonFieldText(*link, "terminal");
  return !terminal.empty() && terminal == jsonFieldText(sale, "terminal");
}

}  // namespace velmora
