/*
 * Turns a cached ERP quote or order record into a shareable, non-fiscal quote PDF. `generate`
 * first checks the record. It then reads the company, its preferences, the first fiscal issuer
 * profile and the client's fiscal data, normalises the record through `details` and `header`, and
 * hands it all to the roll layout or the A4 layout. `details` and `header` are static and read
 * only the record. They fill a default for each missing or null member, so both layouts always see
 * the same keys.
 */
#include "app/quotes/pdv_erp_quote_share_pdf.h"

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/quotes/pdv_quote_a4_pdf.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The member, or `fallback` when it is missing or null.
Json recordValue(const Json& record, const char* key, const Json& fallback) {
  const Json& value = jsonField(record, key);
  return value.is_null() ? fallback : value;
}

// The member as text, or `fallback` when it is missing or null.
std::string recordText(const Json& record, const char* key, const std::string& fallback) {
  const Json& value = jsonField(record, key);
  return value.is_null() ? fallback : jsonText(value);
}

// One item in the eight keys the layouts read. `sku` takes `product_code` whenever that member is
// present and not null, even when it is empty text: product_code "CIM-50" with sku "sku-cim" gives
// "CIM-50". Kind defaults to "PA", and the quantity and amounts default to 0.
Json convertedLine(const Json& line) {
  const Json& code = jsonField(line, "product_code");
  return Json{{"name", recordText(line, "name", "")},
              {"sku", code.is_null() ? recordText(line, "sku", "") : jsonText(code)},
              {"kind", recordText(line, "kind", "PA")},
              {"unit", recordText(line, "unit", "")},
              {"quantity", recordValue(line, "quantity", 0)},
              {"unit_cents", recordValue(line, "unit_cents", 0)},
              {"discount_cents", recordValue(line, "discount_cents", 0)},
              {"total_cents", recordValue(line, "total_cents", 0)}};
}

}  // namespace

// Entries of `items` that are not objects are dropped, so a list of three with one string gives
// two lines. `gross_cents` falls back to `total_cents`, then to 0: a record with only total_cents
// 500 gets gross 500.
Json PdvErpQuoteSharePdf::details(const Json& record) {
  Json items = Json::array();
  for (const Json& line : jsonFieldList(record, "items"))
    if (line.is_object()) items.push_back(convertedLine(line));
  // seller_name wins; vendedor_nome is used only when seller_name is missing or null, and "" when
  // both are.
  Json seller = recordValue(record, "seller_name", recordValue(record, "vendedor_nome", ""));
  // The code goes through recordText, so a numeric code reaches the details as text, while
  // `header` keeps it as the raw JSON value.
  return Json{{"code", recordText(record, "code", "")},
              {"client_name", recordValue(record, "client_name", "")},
              {"client_document", recordValue(record, "client_document", "")},
              {"valid_until", recordValue(record, "valid_until", "")},
              {"items", std::move(items)},
              {"gross_cents", recordValue(record, "gross_cents", recordValue(record, "total_cents", 0))},
              {"discount_cents", recordValue(record, "discount_cents", 0)},
              {"increase_cents", recordValue(record, "increase_cents", 0)},
              {"total_cents", recordValue(record, "total_cents", 0)},
              {"freight_cents", recordValue(record, "freight_cents", 0)},
              {"notes", recordValue(record, "notes", "")},
              {"natureza", recordValue(record, "natureza", "Venda de mercadoria")},
              {"freight", recordValue(record, "freight", "Sem frete")},
              {"seller_name", std::move(seller)},
              {"deferred_payment", recordValue(record, "deferred_payment", "")},
              {"installment_days", recordValue(record, "installment_days", "")},
              {"carrier_name", recordValue(record, "carrier_name", "")}};
}

// The number is the confirmed order code when one is given, else the record's code unchanged (null
// when missing). The status defaults to "Orçamento", and created_at comes from the record's `date`
// member.
Json PdvErpQuoteSharePdf::header(const Json& record, const std::optional<std::string>& confirmedOrderCode) {
  return Json{{"number", confirmedOrderCode ? Json(*confirmedOrderCode) : recordValue(record, "code", Json())},
              {"status", recordValue(record, "erp_status", "Orçamento")},
              {"created_at", recordValue(record, "date", "")}};
}

std::string PdvErpQuoteSharePdf::generate(const Json& record, const std::optional<std::string>& confirmedOrderCode,
                                          const std::optional<pdf::PageFormat>& printerFormat) const {
  // Checked before any store read, so an incomplete record is refused even when the company data
  // would also fail. Items must be a non-empty array, total_cents a JSON number (the text "7980"
  // is refused) and the code non-empty text.
  const Json& items = jsonField(record, "items");
  if (!items.is_array() || items.empty() || !jsonField(record, "total_cents").is_number() ||
      jsonFieldText(record, "code").empty())
    throwState("Orçamento ERP incompleto; atualize no servidor.");

  auto& db = _store.database();
  const Json company = _store.company();
  const Json preferences = _store.companyPreferences();
  // The first issuer profile row, or an empty object when the table has none.
  const Json issuer = db.queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1").value_or(Json::object());
  // The client is looked up by the record's document alone, with an empty id.
  const Json client = PdvClientFiscalData::lookup(db, {"", jsonFieldText(record, "client_document")});
  const Json documentDetails = details(record);
  const Json documentHeader = header(record, confirmedOrderCode);
  // Only a paper value of 58 or 80 selects the roll layout, which also takes printerFormat. Any
  // other value gives A4, which ignores printerFormat and takes the store clock's current time
  // instead.
  const int paper = PdvQuoteThermalPdf::selectedPaper(preferences);
  if (paper == 58 || paper == 80)
    return PdvQuoteThermalPdf::generate(company, documentDetails, issuer, paper, preferences, printerFormat,
                                        documentHeader, client);
  return PdvQuoteA4Pdf::generate(company, documentDetails, issuer, preferences, documentHeader, client,
                                 _store.clock().now());
}

}  // namespace velmora
