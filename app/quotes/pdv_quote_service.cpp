/*
 * Keeps one company's quotes as rows of pdv_quotes, each row holding a JSON payload with the
 * priced items, the client and carrier snapshots and the totals. save checks the input, prices
 * each line at the product's registered price and writes the row in one transaction, either new or
 * over an open quote. get and list decode the payload into "details", and list fills in blank
 * client fields from the clients table. cancel and convert first refuse any quote that has a local
 * NF-e 55 ledger entry. convert hands the items to PdvSaleService::finalize, and pdf picks the
 * thermal layout for 58 or 80 mm paper and the A4 layout otherwise. reconcileNfe55Authorized, run
 * by list and by the ledger check, moves open quotes with an authorized NF-e 55 to the invoiced
 * status.
 */
#include "app/quotes/pdv_quote_service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/common/pdv_nfe55_installments.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/quotes/pdv_quote_a4_pdf.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/sale/pdv_sale_service.h"
#include "app/store/local_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/quote_record.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

constexpr size_t kMaxProducts = 200;
// Notes are measured in UTF-16 units (text::utf16Length), not bytes.
constexpr int kMaxNotes = 1500;
constexpr int64_t kMaxValidityDays = 365;
constexpr double kMaxQuantity = 100'000;
// Bounds the freight on its own and also the final total.
constexpr int64_t kMaxTotalCents = 999'999'999;
// A line total beyond any acceptable quote (the total check refuses it); it keeps the
// sum of 200 lines far from the 64-bit limit.
constexpr double kLineCap = 1e15;

// The same refusal serves both cancel and convert.
constexpr const char* kNfe55Refusal =
    "Este orcamento ja possui NF-e 55 em andamento ou autorizada. Consulte a mesma chave em Fiscal > Notas "
    "fiscais. Nao converta em outra venda.";

// The ledger table may not exist in a store; this check lets the ledger queries be skipped instead
// of failing on a missing table.
bool ledgerExists(sqlite::Executor& db) {
  return db.queryOne("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {nfe55_ledger::kLedgerTable})
      .has_value();
}

// The stored payload decoded (its nesting bounded); null when it is not JSON.
Json decodePayload(const Json& stored) {
  // A payload that fails to parse comes back discarded and is turned into null, so callers test
  // is_object() rather than catch.
  Json payload = parsePeerJson(jsonText(stored));
  return payload.is_discarded() ? Json() : payload;
}

// The raw "payload" column stays, and the decoded copy is added beside it as "details".
Json withDetails(Json row) {
  row["details"] = decodePayload(row["payload"]);
  return row;
}

// Only an object whose "source" is the text "erp" counts; null or damaged payloads are local.
bool fromErp(const Json& payload) { return payload.is_object() && jsonFieldString(payload, "source") == "erp"; }

// A stored id (client or seller) as the sale recording takes it: text, or none for null.
std::optional<std::string> optionalId(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return jsonText(value);
}

// A given id, none when blank.
std::optional<std::string> givenId(const std::optional<std::string>& id) {
  // Whitespace counts as blank, so " " becomes none, as does an absent id.
  if (!id || text::trim(*id).empty()) return std::nullopt;
  return id;
}

Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// The payload's JSON text; a byte that is not UTF-8 (from a register) becomes U+FFFD.
std::string payloadText(const Json& payload) { return payload.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Creates the table if needed; every public read and write calls it before touching pdv_quotes.
void PdvQuoteService::ensure() const { quote_record::ensureTable(_store.database()); }

// Takes the digits of the configured CNPJ, e.g. "11.222.333/0001-81" becomes "11222333000181".
// Anything other than 14 digits throws, and every quote query is scoped by this value.
std::string PdvQuoteService::_company() const {
  const std::string digits = text::digitsOnly(jsonText(jsonField(_store.company(), "cnpj")));
  if (digits.size() != 14) throwState("Configure o CNPJ desta empresa.");
  return digits;
}

// No value prints as zero money.
std::string PdvQuoteService::money(std::optional<int64_t> cents) { return Money::fromCents(cents.value_or(0)).text(); }

// A quote of another company is reported exactly like a missing one.
Json PdvQuoteService::get(const std::string& quoteId) const {
  ensure();
  const std::string company = _company();
  auto row = _store.database().queryOne("SELECT * FROM pdv_quotes WHERE id=? AND company_cnpj=? LIMIT 1",
                                        {quoteId, company});
  if (!row) throwState("Orçamento não encontrado nesta empresa.");
  return withDetails(std::move(*row));
}

// Reconciles first so that invoiced quotes already show their new status. The rows come newest
// number first, and the clients are read once into a map by id.
std::vector<Json> PdvQuoteService::list() const {
  ensure();
  reconcileNfe55Authorized();
  const std::string company = _company();
  auto& db = _store.database();
  auto rows = db.query("SELECT * FROM pdv_quotes WHERE company_cnpj=? ORDER BY number DESC", {company});
  struct Client {
    std::string name, phone, document;
  };
  std::unordered_map<std::string, Client> clients;
  for (const Json& c : db.query("SELECT id, name, phone, document FROM clients"))
    clients[jsonText(c["id"])] = {jsonText(c["name"]), jsonText(c["phone"]), jsonText(c["document"])};

  for (Json& row : rows) {
    Json details = decodePayload(row["payload"]);
    // A payload that is not an object (damaged) still lists, completed as one without client.
    if (!details.is_object()) details = Json::object();
    // An empty or unknown client_id finds no client, and then only the fallbacks below apply.
    const auto found = clients.find(jsonFieldText(details, "client_id"));
    const Client* client = found == clients.end() ? nullptr : &found->second;
    // The name falls back to the client's register name and then to a fixed label. Phone and
    // document fall back to the register or to "" but never to a label.
    if (text::trim(jsonFieldText(details, "client_name")).empty()) {
      details["client_name"] =
          client && !text::trim(client->name).empty() ? client->name : std::string("Consumidor não identificado");
    }
    if (text::trim(jsonFieldText(details, "client_phone")).empty())
      details["client_phone"] = client ? client->phone : std::string();
    if (text::trim(jsonFieldText(details, "client_document")).empty())
      details["client_document"] = client ? client->document : std::string();
    row["details"] = std::move(details);
  }
  return rows;
}

Json PdvQuoteService::save(const PdvQuoteSaveInput& input) const {
  // 1. Counts, notes and validity, before anything is read. A product given twice keeps
  // its first place and takes the later quantity.
  std::vector<std::pair<std::string, double>> lines;
  // Example: [a:1, b:2, a:3] gives lines [(a,3), (b,2)], so a keeps first place with the later
  // quantity.
  std::unordered_map<std::string, size_t> placeOf;
  for (const auto& [productId, quantity] : input.quantities) {
    auto [it, added] = placeOf.emplace(productId, lines.size());
    if (added)
      lines.emplace_back(productId, quantity);
    else
      lines[it->second].second = quantity;
  }
  // The count is taken after merging duplicates, so 201 entries naming 200 products pass.
  if (lines.empty() || lines.size() > kMaxProducts) throwState("Informe de 1 a 200 produtos.");
  if (!text::isValidUtf8(input.notes) || text::utf16Length(input.notes) > kMaxNotes || input.validityDays < 0 ||
      input.validityDays > kMaxValidityDays)
    throwState("Validade ou observações inválidas.");

  // 2. The tables, the registers' tables (the carrier is read from them) and the company.
  ensure();
  PdvAuxCadastrosStore(_store)._database();
  const std::string company = _company();

  // 3. One transaction for the rest.
  sqlite::Transaction tx(_store.database());

  // 4. Permission.
  _store.requirePermission(input.operatorId, "sales.create", &tx);

  // 5. The quote edited.
  std::optional<Json> previous;
  Json previousPayload = Json::object();
  // Only an open, non-ERP quote of this company can be edited; this runs inside the transaction,
  // so the status read is the one written over.
  if (input.quoteId) {
    previous = tx.queryOne("SELECT * FROM pdv_quotes WHERE id=? AND company_cnpj=? LIMIT 1", {*input.quoteId, company});
    if (!previous || jsonText((*previous)["status"]) != quote_status::kOpen)
      throwState("Orçamento indisponível para edição.");
    previousPayload = decodePayload((*previous)["payload"]);
    if (fromErp(previousPayload)) throwState("Orçamento originado no ERP é imutável no PDV.");
  }

  // 6. Items at the registered prices.
  Json items = Json::array();
  int64_t gross = 0;
  for (const auto& [productId, quantity] : lines) {
    // Rejects NaN, infinities, zero, negatives and anything over 100,000 units.
    if (!std::isfinite(quantity) || quantity <= 0 || quantity > kMaxQuantity) throwState("Quantidade inválida.");
    auto product = tx.queryOne("SELECT name, sku, tax_unit, price_cents FROM products WHERE id=? AND active=1",
                               {productId});
    if (!product) throwState("Produto indisponível.");
    const Json& price = (*product)["price_cents"];
    if (!price.is_number()) throwState("Preço inválido.");
    // Fractional cents in the stored price are dropped, e.g. 199.7 becomes 199.
    const double unitValue = std::trunc(price.get<double>());
    if (unitValue < 0) throwState("Preço inválido.");
    // The cap keeps the double-to-int64 cast in range for huge stored prices.
    const int64_t unit = static_cast<int64_t>(std::min(unitValue, kLineCap));
    // std::round: halves away from zero.
    const int64_t lineTotal = static_cast<int64_t>(std::min(std::round(static_cast<double>(unit) * quantity), kLineCap));
    // At most 200 lines of at most 1e15 each, so gross stays below 2e17, well inside int64.
    gross += lineTotal;
    const Json& unitName = (*product)["tax_unit"];
    // The item is a snapshot of name, sku, unit and price at save time. Later edits to the product
    // do not change the quote.
    items.push_back(Json{{"product_id", productId},
                         {"name", (*product)["name"]},
                         {"sku", (*product)["sku"]},
                         {"unit", unitName.is_null() ? std::string() : jsonText(unitName)},
                         {"kind", "PA"},
                         {"quantity", quantity},
                         {"unit_cents", unit},
                         {"total_cents", lineTotal}});
  }

  // 7. Discount.
  if (input.discountCents < 0 || input.discountCents > gross) throwState("Desconto inválido.");

  // 8. Client. A blank id is no client, stored as null, as the sale recording takes it.
  const std::optional<std::string> clientId = givenId(input.clientId);
  std::optional<Json> client;
  // The client must exist and be active; a blank id skips this check entirely.
  if (clientId) {
    client = tx.queryOne("SELECT name, document, phone FROM clients WHERE id=? AND active=1", {*clientId});
    if (!client) throwState("Cliente indisponível.");
  }

  // 9. Carrier snapshot.
  const std::string previousCarrier = jsonFieldText(previousPayload, "carrier_id");
  const std::string carrierId = text::trim(input.carrierId);
  std::string carrierName, carrierDocument, carrierPhone;
  if (!carrierId.empty()) {
    auto carrier = tx.queryOne(
        "SELECT name, document, phone, active FROM pdv_aux_cadastros WHERE id=? AND kind='carriers' LIMIT 1",
        {carrierId});
    if (!carrier) throwState("Transportadora nao encontrada nesta empresa.");
    // Only the integer 1 counts as active; text or null values read as inactive.
    const bool active = jsonIsInteger((*carrier)["active"]) && (*carrier)["active"].get<int64_t>() == 1;
    // An inactive carrier is accepted only when it is the one the edited quote already names.
    if (!active && carrierId != previousCarrier) throwState("Selecione uma transportadora ativa.");
    // Keeping the same carrier keeps the names stored earlier, so register edits don't rewrite an
    // existing quote. A new or changed carrier is read from the register.
    if (carrierId == previousCarrier && previousPayload.is_object() && previousPayload.contains("carrier_name")) {
      carrierName = jsonFieldText(previousPayload, "carrier_name");
      carrierDocument = jsonFieldText(previousPayload, "carrier_document");
      carrierPhone = jsonFieldText(previousPayload, "carrier_phone");
    } else {
      carrierName = jsonText((*carrier)["name"]);
      carrierDocument = jsonText((*carrier)["document"]);
      carrierPhone = jsonText((*carrier)["phone"]);
    }
  }

  // 10. Time, number and id.
  const TimePoint nowPoint = _store.clock().now();
  const std::string now = isoUtc(nowPoint);
  // An edit keeps its number. A new quote takes MAX+1 over the whole table, not per company, read
  // inside the transaction.
  const int64_t number = previous ? jsonFieldInteger(*previous, "number")
                                  : tx.queryValue("SELECT COALESCE(MAX(number), 0) + 1 FROM pdv_quotes").get<int64_t>();
  const std::string id = input.quoteId ? *input.quoteId : newUuidV4();

  // 11. Freight and total.
  if (input.freightCents < 0 || input.freightCents > kMaxTotalCents ||
      gross + input.freightCents - input.discountCents > kMaxTotalCents)
    throwInput("Valor de frete ou total invalido.");
  // Example from the pdvctl test: 7980 + 83 gross, + 500 freight, − 10 discount = 8553.
  const int64_t total = gross + input.freightCents - input.discountCents;

  // 12. Deferred terms, checked by building the instalment plan once.
  const bool deferred = !input.deferredPayment.empty();
  std::string installmentDays;
  if (deferred) {
    // isDeferred both decides whether the text names a deferred term and refuses malformed terms.
    if (!PdvNfe55Installments::isDeferred(input.deferredPayment)) throwInput("Condição de pagamento inválida.");
    // Needs at least 11 digits in the client's document, the length of a CPF.
    if (!client || text::digitsOnly(jsonText((*client)["document"])).size() < 11)
      throwState("Identifique o cliente com CPF/CNPJ para cobrança a prazo.");
    PdvNfe55Installments::build(total, input.installmentDays, isoLocal(nowPoint));
    // installment_days is stored in the normalized offsets text, not as typed.
    installmentDays = PdvNfe55Installments::offsetsText(PdvNfe55Installments::offsets(input.installmentDays));
  }

  // 13. The payload, in its fixed key order.
  std::string clientName = client ? jsonText((*client)["name"]) : std::string();
  // The stored name is never blank; list's own fallback therefore applies only to payloads lacking
  // a name.
  if (text::trim(clientName).empty()) clientName = "CONSUMIDOR FINAL";
  Json payload{{"items", std::move(items)},
               {"client_id", nullable(clientId)},
               {"client_name", clientName},
               {"client_document", client ? jsonText((*client)["document"]) : std::string()},
               {"client_phone", client ? jsonText((*client)["phone"]) : std::string()},
               {"seller_id", nullable(givenId(input.sellerId))},
               {"carrier_id", carrierId},
               {"carrier_name", carrierName},
               {"carrier_document", carrierDocument},
               {"carrier_phone", carrierPhone},
               {"discount_cents", input.discountCents},
               {"gross_cents", gross},
               {"freight_cents", input.freightCents}};
  if (deferred) {
    payload["deferred_payment"] = input.deferredPayment;
    payload["installment_days"] = installmentDays;
  }
  payload["total_cents"] = total;
  payload["notes"] = text::trim(input.notes);
  // Validity is counted from now in 24-hour steps, so 3 days gives now + 72 h, kept in UTC.
  payload["valid_until"] = isoUtc(nowPoint + std::chrono::hours(24 * input.validityDays));

  // 14. The row.
  const std::string createdAt = previous ? jsonText((*previous)["created_at"]) : now;
  const std::string stored = payloadText(payload);
  // The UPDATE rewrites the number, company and status as well, putting the row back to open with
  // the same number.
  if (previous) {
    tx.run(
        "UPDATE pdv_quotes SET number=?, company_cnpj=?, status=?, payload=?, created_at=?, updated_at=? WHERE id=?",
        {number, company, quote_status::kOpen, stored, createdAt, now, id});
  } else {
    tx.run(
        "INSERT INTO pdv_quotes (id, number, company_cnpj, status, payload, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, number, company, quote_status::kOpen, stored, createdAt, now});
  }

  // 15.
  tx.commit();
  // Returns the row as written plus the payload as "details", the same shape get gives.
  return Json{{"id", id},           {"number", number},        {"company_cnpj", company},
              {"status", quote_status::kOpen}, {"payload", stored}, {"created_at", createdAt},
              {"updated_at", now},  {"details", std::move(payload)}};
}

// The ledger check runs outside the transaction, before the permission and status checks.
void PdvQuoteService::cancel(const std::string& quoteId, const std::string& operatorId) const {
  assertNoNfe55Ledger(quoteId);
  ensure();
  const std::string company = _company();
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "sales.create", &tx);
  auto row = tx.queryOne("SELECT status, payload FROM pdv_quotes WHERE id=? AND company_cnpj=? LIMIT 1",
                         {quoteId, company});
  // A missing quote and a quote no longer open get the same refusal.
  if (!row || jsonText((*row)["status"]) != quote_status::kOpen)
    throwState("Somente orçamento aberto pode ser cancelado.");
  if (fromErp(decodePayload((*row)["payload"]))) throwState("Orçamento ERP não pode ser cancelado no PDV.");
  tx.run("UPDATE pdv_quotes SET status=?, updated_at=? WHERE id=? AND company_cnpj=?",
         {quote_status::kCancelled, _store._now(), quoteId, company});
  tx.commit();
}

// The checks run in order: ledger, company scope (via get), deferred terms, ERP origin and then
// status. For example, a converted deferred quote reports the deferred refusal.
int64_t PdvQuoteService::convert(const std::string& quoteId, bool fiscal, const std::string& operatorId,
                                 const std::string& paymentMethod, bool remoteErpApproved) const {
  assertNoNfe55Ledger(quoteId);
  const Json quote = get(quoteId);
  const Json& details = quote["details"];
  if (PdvNfe55Installments::isDeferred(jsonFieldText(details, "deferred_payment")))
    throwState("Orçamento a prazo: utilize a NF-e 55; não registre como pagamento recebido.");
  // An ERP quote converts only when remote approval is given, the sale is fiscal and the payload
  // carries a non-blank erp_order_id.
  if (fromErp(details) && !(remoteErpApproved && fiscal && !jsonFieldText(details, "erp_order_id").empty()))
    throwState("Pedido ERP exige recebimento fiscal pelo fluxo autorizado.");
  if (jsonText(quote["status"]) != quote_status::kOpen) throwState("Orçamento já convertido ou cancelado.");

  // Only product ids and quantities are passed; the sale prices the lines itself, taking the
  // discount and ids from the payload.
  std::vector<PdvSaleService::SaleLine> lines;
  for (const Json& item : jsonFieldList(details, "items"))
    lines.push_back({jsonFieldText(item, "product_id"), jsonFieldNumber(item, "quantity")});
  PdvSaleService::SaleOptions options;
  // The quote id goes with the sale options so the sale's recording is tied to this quote.
  options.quoteId = quoteId;
  return PdvSaleService(_store).finalize(optionalId(jsonField(details, "client_id")),
                                         jsonFieldInteger(details, "discount_cents"), lines, fiscal, operatorId,
                                         paymentMethod, optionalId(jsonField(details, "seller_id")), options);
}

std::string PdvQuoteService::pdf(const std::string& quoteId, const std::optional<pdf::PageFormat>& printerFormat) const {
  const Json quote = get(quoteId);
  Json details = quote["details"];
  auto& db = _store.database();
  const Json company = _store.company();
  const Json preferences = _store.companyPreferences();
  const Json issuer = db.queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1").value_or(Json::object());
  // The seller's current name is added only when the seller row exists.
  if (const std::string seller = jsonFieldText(details, "seller_id"); !seller.empty() && details.is_object()) {
    const Json name = db.queryValue("SELECT name FROM pdv_sellers WHERE id=?", {seller});
    if (!name.is_null()) details["seller_name"] = name;
  }
  const Json client = PdvClientFiscalData::lookup(
      db, {jsonFieldText(details, "client_id"), jsonFieldText(details, "client_document")});
  // Only 58 and 80 select the thermal layout; any other value prints A4.
  const int paper = PdvQuoteThermalPdf::selectedPaper(preferences);
  if (paper == 58 || paper == 80)
    return PdvQuoteThermalPdf::generate(company, details, issuer, paper, preferences, printerFormat, quote, client);
  return PdvQuoteA4Pdf::generate(company, details, issuer, preferences, quote, client, _store.clock().now());
}

// Any local ledger row for the quote refuses, whatever its state, and the reconciling runs first.
void PdvQuoteService::assertNoNfe55Ledger(const std::string& quoteId) const {
  reconcileNfe55Authorized();
  auto& db = _store.database();
  if (!ledgerExists(db)) return;
  const bool any = db.queryOne(
                         "SELECT 1 FROM pdv_nfe55_ledger WHERE company_cnpj=? AND origin='local' AND quote_id=? LIMIT 1",
                         {_company(), quoteId})
                       .has_value();
  if (any) throwState(kNfe55Refusal);
}

// Returns the number of quotes changed, or 0 when there is no ledger table. Only open quotes move,
// and only when a local ledger row is authorized with a 44-character access key and non-empty
// protocolo and protocol_xml.
int64_t PdvQuoteService::reconcileNfe55Authorized() const {
  ensure();
  const std::string company = _company();
  auto& db = _store.database();
  if (!ledgerExists(db)) return 0;
  return db.run(
      "UPDATE pdv_quotes SET status=? WHERE company_cnpj=? AND status=? AND EXISTS (SELECT 1 FROM pdv_nfe55_ledger l "
      "WHERE l.company_cnpj=pdv_quotes.company_cnpj AND l.origin='local' AND l.quote_id=pdv_quotes.id "
      "AND l.state=? AND length(l.access_key)=44 AND l.protocolo<>'' AND l.protocol_xml<>'')",
      {quote_status::kInvoicedNfe55, company, quote_status::kOpen, storedText(Nfe55LedgerState::Autorizada)});
}

}  // namespace velmora
