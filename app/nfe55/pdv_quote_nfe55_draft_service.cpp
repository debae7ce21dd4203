// The NF-e 55 draft of a quote.
#include "app/nfe55/pdv_quote_nfe55_draft_service.h"

#include <cmath>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/pdv_erp_quote_status.h"
#include "app/store/quote_record.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The longest list of items a draft takes (the NF-e's own limit).
constexpr size_t kMaxItems = 200;

// Keeps only the digits of a JSON value's text, so a formatted document such as "529.982.247-25"
// becomes "52998224725" before its length is checked.
std::string digitsOf(const Json& value) { return text::digitsOnly(jsonText(value)); }
std::string trimmedText(const Json& record, const char* key) { return text::trim(jsonFieldText(record, key)); }

// Refuses non-numbers as well as NaN and infinities; integer JSON values also pass, since
// is_number covers them.
bool finiteNumber(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// The body that holds items and totals: the local quote's details, or the ERP record.
const Json& bodyOf(const std::string& origin, const Json& quote) {
  // A local quote row keeps its items and totals under "details", while an ERP record carries them
  // at its top level, so every later lookup goes through this choice.
  return origin == "local" ? jsonField(quote, "details") : quote;
}

// A value of the item's product (trimmed text) or of the defaults, as the flag decides.
std::string chosen(bool useDefaults, const Json& product, const char* productKey, const Json& defaults,
                   const char* defaultsKey) {
  // The default is used only when the flag is set and the default is not blank; otherwise the
  // product's value is returned even if it is empty, which leaves a blank code for the open-points
  // check further down.
  const std::string fallback = trimmedText(defaults, defaultsKey);
  if (useDefaults && !fallback.empty()) return fallback;
  return trimmedText(product, productKey);
}

}  // namespace

// Any non-number, non-finite or negative value throws with the label, e.g. a freight of -1 gives
// "Valor inválido: frete"; only then is the value turned into whole cents.
int64_t PdvQuoteNfe55DraftService::_money(const Json& value, const std::string& label) {
  if (!finiteNumber(value) || value.get<double>() < 0) throwInput("Valor inválido: " + label);
  return Money::fromJsonCents(value).cents();
}

Json PdvQuoteNfe55DraftService::preview(const std::string& companyCnpj, const std::optional<Json>& profile,
                                        const Json& defaults, const std::string& origin, const Json& quote,
                                        const Json& client, const std::vector<Json>& products) {
  // 1, 2. The origin and the list of items.
  if (origin != "local" && origin != "erp") throwInput("Origem inválida");
  // Every origin-specific key below (sku or product_code, number or code, updated_at or revision)
  // is picked by this flag.
  const bool local = origin == "local";
  const Json& body = bodyOf(origin, quote);
  // A missing list, an empty list and a list over 200 items all get the same refusal.
  const Json& items = jsonField(body, "items");
  if (!items.is_array() || items.empty() || items.size() > kMaxItems)
    throwInput("Orçamento sem itens válidos para NF-e.");
  // 3, 4. The totals.
  const int64_t subtotal = _money(jsonField(body, "gross_cents"), "subtotal");
  const int64_t discount = _money(jsonField(body, "discount_cents"), "desconto");
  // A local quote has no surcharge, so increase_cents is not read for it and counts as 0.
  const int64_t surcharge = local ? 0 : _money(jsonField(body, "increase_cents"), "acréscimo");
  const Json& freightValue = jsonField(body, "freight_cents");
  // An absent freight counts as 0, but a freight that is present must still pass the money check.
  const int64_t freight = freightValue.is_null() ? 0 : _money(freightValue, "frete");
  const int64_t total = _money(jsonField(body, "total_cents"), "total");
  // Worked case: subtotal 10000, discount 1000, freight 500 require total 9500, and 9400 is
  // refused. A discount above the subtotal is refused even when the sum matches.
  if (subtotal < discount || subtotal + surcharge + freight - discount != total)
    throwInput("Totais divergentes: confira o orçamento antes da NF-e.");

  // Open points do not block the draft. They are added in a fixed order (issuer, recipient,
  // address, NCM/CFOP, item codes), and each is added at most once.
  Json pendencias = Json::array();
  // 5. The issuer.
  if (!profile || trimmedText(*profile, "ie").empty() || jsonFieldText(*profile, "municipality_code").size() != 7)
    pendencias.push_back("Perfil fiscal do emitente (IE, município IBGE e endereço)");
  // 6. The recipient.
  const std::string name = trimmedText(body, "client_name");
  const std::string document = digitsOf(jsonField(body, "client_document"));
  // A name of "consumidor final" in any letter case counts as unidentified, even with a valid
  // document; the document must have 11 digits (CPF) or 14 digits (CNPJ).
  if (name.empty() || text::toUpper(name) == "CONSUMIDOR FINAL" || (document.size() != 11 && document.size() != 14))
    pendencias.push_back("Cliente identificado com CPF/CNPJ válido");
  // 7. The recipient's address.
  bool addressMissing = false;
  for (const char* key : {"logradouro", "numero", "bairro", "cidade"})
    if (trimmedText(client, key).empty()) addressMissing = true;
  // State must be exactly two characters, CEP eight digits and IBGE code seven digits, counted
  // after formatting is stripped.
  if (addressMissing || trimmedText(client, "uf").size() != 2 || digitsOf(jsonField(client, "cep")).size() != 8 ||
      digitsOf(jsonField(client, "ibge")).size() != 7)
    pendencias.push_back("Preencher endereco e municipio IBGE do destinatario");

  // 8. The items.
  Json draftItems = Json::array();
  int64_t sum = 0;
  bool taxReview = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    // Item refusals throw, so one bad item stops the whole preview; open points do not.
    if (!item.is_object()) throwInput("Item de orçamento inválido.");
    const Json& quantity = jsonField(item, "quantity");
    if (!finiteNumber(quantity) || quantity.get<double>() <= 0) throwInput("Quantidade de produto inválida.");
    const int64_t itemTotal = _money(jsonField(item, "total_cents"), "item");
    static const Json kNone = Json::object();
    // A product is paired with an item by position. A missing entry, or one that is not an object,
    // falls back to the shared empty object.
    const Json& product = i < products.size() && products[i].is_object() ? products[i] : kNone;
    // Only the text "1" turns the flag on. Otherwise a product with none of its six tax fields
    // filled also uses the defaults, and any one filled field makes every code come from the
    // product.
    bool useDefaults = jsonFieldText(product, "use_company_tax_defaults") == "1";
    if (!useDefaults) {
      useDefaults = true;
      for (const char* key : {"cfop", "tax_origin", "tax_csosn", "tax_pis", "tax_cofins", "tax_unit"})
        if (!trimmedText(product, key).empty()) useDefaults = false;
    }
    // NCM always comes from the product and never from the defaults, so an item without product
    // data always raises the NCM/CFOP open point.
    const std::string ncm = digitsOf(jsonField(product, "ncm"));
    const std::string cfop = text::digitsOnly(chosen(useDefaults, product, "cfop", defaults, "cfop"));
    // The taxReview flag keeps this open point from being added again for later items.
    if ((ncm.size() != 8 || cfop.size() != 4) && !taxReview) {
      taxReview = true;
      pendencias.push_back("NCM e CFOP revisados por item");
    }
    const int64_t unit = _money(jsonField(item, "unit_cents"), "unitário");
    // The item's own quantity JSON is copied as is, so a fractional quantity such as 2.5 survives.
    draftItems.push_back(Json{{"sku", jsonFieldText(item, local ? "sku" : "product_code")},
                              {"descricao", jsonFieldText(item, "name")},
                              {"quantidade", quantity},
                              {"valor_unitario_centavos", unit},
                              {"valor_total_centavos", itemTotal},
                              {"ncm", ncm},
                              {"cfop", cfop},
                              {"csosn", chosen(useDefaults, product, "tax_csosn", defaults, "csosn")},
                              {"pis", chosen(useDefaults, product, "tax_pis", defaults, "pis")},
                              {"cofins", chosen(useDefaults, product, "tax_cofins", defaults, "cofins")},
                              {"origem", chosen(useDefaults, product, "tax_origin", defaults, "origem")},
                              {"unidade", chosen(useDefaults, product, "tax_unit", defaults, "unidade")},
                              {"use_company_tax_defaults", useDefaults}});
    // The sum is compared with the subtotal only for local quotes; an ERP quote whose items differ
    // from its subtotal passes.
    sum += itemTotal;
  }
  // 9. A local quote's items make its subtotal.
  if (local && sum != subtotal) throwInput("A soma dos itens diverge do subtotal do orçamento.");
  // 10. The item codes still blank.
  for (const Json& item : draftItems) {
    bool blank = false;
    for (const char* key : {"csosn", "pis", "cofins", "origem", "unidade"})
      if (jsonFieldText(item, key).empty()) blank = true;
    // One open point covers every item: the loop stops at the first item with any of the five
    // codes blank.
    if (blank) {
      pendencias.push_back("Revisar CSOSN, PIS, COFINS, origem e unidade dos itens");
      break;
    }
  }

  // 11. The record.
  Json draft{{"modelo", "55"},
             {"origem", origin},
             {"orcamento_id", jsonFieldText(quote, "id")},
             {"orcamento_numero", jsonFieldText(quote, local ? "number" : "code")},
             {"revisao_orcamento", jsonFieldText(quote, local ? "updated_at" : "revision")},
             {"empresa_cnpj", companyCnpj},
             {"destinatario_nome", name},
             {"destinatario_documento", document},
             {"destinatario_endereco", client.is_object() ? client : Json::object()},
             {"subtotal_centavos", subtotal},
             {"desconto_centavos", discount},
             {"acrescimo_centavos", surcharge},
             {"frete_centavos", freight},
             {"total_centavos", total}};
  // Deferred payment data is copied only for a local quote with a non-empty deferred_payment
  // string; installment_days is taken as it stands, without any check.
  if (local) {
    const Json& deferred = jsonField(body, "deferred_payment");
    if (deferred.is_string() && !deferred.get<std::string>().empty()) {
      draft["deferred_payment"] = deferred;
      draft["installment_days"] = jsonField(body, "installment_days");
    }
  }
  // Keys are appended after the initial ones in this order, and the test checks the full key
  // order.
  draft["itens"] = std::move(draftItems);
  draft["pendencias"] = std::move(pendencias);
  draft["status"] = kDraftStatus;
  draft["autorizada_sefaz"] = false;
  draft["numero_fiscal_reservado"] = false;
  return draft;
}

Json PdvQuoteNfe55DraftService::prepareLocal(const std::string& operatorId, const std::string& quoteId) {
  // The permission check comes before anything is read, so an operator without it learns nothing
  // about the quote.
  _local.requirePermission(operatorId, "fiscal.emit");
  auto& db = _local.database();
  quote_record::ensureTable(db);
  const std::string company = digitsOf(jsonField(_local.company(), "cnpj"));
  auto row = quote_record::byId(db, quoteId);
  // A missing row and a row of another company give the same refusal.
  if (!row || jsonFieldText(*row, "company_cnpj") != company) throwState("Orçamento não encontrado nesta empresa.");
  Json quote = std::move(*row);
  Json details = parsePeerJson(jsonFieldText(quote, "payload"));
  // A payload that cannot be parsed leaves details null, and preview then refuses the quote for
  // lacking items.
  quote["details"] = details.is_discarded() ? Json() : std::move(details);
  if (jsonFieldText(quote, "status") != "aberto") throwState("Somente orçamento aberto pode originar NF-e 55.");
  const Json& payload = quote["details"];
  // A local row whose details carry source "erp" is a copy of an ERP quote and is refused.
  if (payload.is_object() && jsonFieldText(payload, "source") == "erp")
    throwState("Use o orçamento original do ERP para a NF-e.");
  // The row's own CNPJ is passed so that _store checks it against the current company.
  return _store("local", quote, jsonFieldText(quote, "company_cnpj"));
}

Json PdvQuoteNfe55DraftService::prepareErp(const std::string& operatorId, const Json& quote,
                                           const std::string& tenant) {
  _local.requirePermission(operatorId, "fiscal.emit");
  // The ERP record must be convertible, carry a non-empty revision and belong to the given tenant.
  // No CNPJ is compared for this origin.
  if (!quote.is_object() || !PdvErpQuoteStatus::canConvert(quote) || jsonFieldText(quote, "revision").empty() ||
      jsonFieldText(quote, "tenant") != tenant)
    throwState("Orçamento ERP não aprovado ou sem versão confirmada.");
  return _store("erp", quote, std::nullopt);
}

Json PdvQuoteNfe55DraftService::_store(const std::string& origin, const Json& quote,
                                       const std::optional<std::string>& originalCnpj) {
  auto& db = _local.database();
  // 1. The company.
  const std::string company = digitsOf(jsonField(_local.company(), "cnpj"));
  // The company CNPJ must have exactly 14 digits. For a local quote, the row's CNPJ is compared
  // after formatting is stripped.
  if (company.size() != 14 || (originalCnpj && text::digitsOnly(*originalCnpj) != company))
    throwState("CNPJ do orçamento não confere com o emitente.");
  // 2. The issuer.
  const std::optional<Json> profile = db.queryOne("SELECT * FROM fiscal_issuer_profile ORDER BY id LIMIT 1");
  // 3. The product of each item: exactly one row with its code, else none.
  const Json& body = bodyOf(origin, quote);
  const Json& items = jsonField(body, "items");
  if (!items.is_array()) throwInput("Orçamento sem itens válidos para NF-e.");
  std::vector<Json> products;
  for (const Json& item : items) {
    if (!item.is_object()) throwInput("Item fiscal inválido.");
    // Product lookup stops after 200 items; preview still sees the full item list and refuses it.
    if (products.size() >= kMaxItems) break;  // the preview refuses the list
    // LIMIT 2 is enough to tell one match from an ambiguous code. Zero rows or two rows both give
    // an empty product, so the defaults or open points apply.
    const auto rows = db.query(
        "SELECT ncm, cfop, tax_csosn, tax_pis, tax_cofins, tax_origin, tax_unit, use_company_tax_defaults "
        "FROM products WHERE sku=? LIMIT 2",
        {jsonFieldText(item, origin == "local" ? "sku" : "product_code")});
    products.push_back(rows.size() == 1 ? rows[0] : Json::object());
  }
  // 4, 5. The client's fiscal record and the defaults.
  const Json client =
      PdvClientFiscalData::lookup(db, {.clientId = "", .document = jsonFieldText(body, "client_document")});
  const Json defaults = PdvNfe55Defaults(_local).read();
  // 6, 7. The draft.
  Json draft = preview(company, profile, defaults, origin, quote, client, products);
  // Quote id and revision are the row key and the revision column, so a draft without them is
  // refused before anything is written.
  if (jsonFieldText(draft, "orcamento_id").empty() || jsonFieldText(draft, "revisao_orcamento").empty())
    throwInput("Orçamento sem ID ou versão válida.");
  // 8. Stored, the first preparation's time kept.
  db.exec(kDraftTable);
  const std::string now = _local._now();
  sqlite::Transaction tx(db);
  // On conflict, the revision, JSON and updated_at are replaced, but created_at keeps the first
  // preparation's time.
  tx.run("INSERT INTO pdv_quote_nfe55_drafts(company_cnpj, origin, quote_id, quote_revision, draft_json, status, "
         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(company_cnpj, origin, quote_id) DO "
         "UPDATE SET quote_revision=excluded.quote_revision, draft_json=excluded.draft_json, "
         "updated_at=excluded.updated_at",
         {company, origin, jsonFieldText(draft, "orcamento_id"), jsonFieldText(draft, "revisao_orcamento"),
          draft.dump(), kDraftStatus, now, now});
  tx.commit();
  return draft;
}

}  // namespace velmora
