/*
 * Turns the product form's list of texts into the store's product fields. The shared converter
 * maps positions 0–2 and 4–12 directly and the optional tail from 13 to 18 only when present. New
 * and edited products differ only in whether position 3, the stock text, is parsed.
 */
#include "app/registers/pdv_product_form_values.h"

#include "app/common/app_error.h"
#include "app/common/money_text.h"
#include "app/common/quantity_text.h"
#include "app/store/product_store.h"

namespace velmora {

namespace {

// Position 3, the stock, is skipped here; only the new-product path reads it. A missing
// tax-defaults text means off and a missing active text means on. Absent ids stay unset, while a
// present but empty id text is stored as empty.
ProductStore::ProductFields convert(const std::vector<std::string>& t, const std::string& operatorId) {
  // The 13 texts up to the unit always come from the form.
  if (t.size() < 13) throwInput("Dados inválidos do produto.");
  ProductStore::ProductFields f;
  f.sku = t[0];
  f.name = t[1];
  f.priceCents = parseMoney(t[2]);
  f.barcode = t[4];
  f.ncm = t[5];
  f.cest = t[6];
  f.cfop = t[7];
  f.taxOrigin = t[8];
  f.taxCsosn = t[9];
  f.taxPis = t[10];
  f.taxCofins = t[11];
  f.taxUnit = t[12];
  f.useCompanyTaxDefaults = t.size() > 13 && t[13] == "true";
  f.active = t.size() > 14 ? t[14] == "true" : true;
  f.imagePath = t.size() > 15 ? t[15] : std::string();
  if (t.size() > 16) f.brandId = t[16];
  if (t.size() > 17) f.categoryId = t[17];
  if (t.size() > 18) f.supplierId = t[18];
  f.operatorId = operatorId;
  return f;
}

}  // namespace

ProductStore::ProductFields pdvNewProductFields(const std::vector<std::string>& texts, const std::string& operatorId) {
  ProductStore::ProductFields f = convert(texts, operatorId);
  if (!pdvReadDecimal(texts[3], f.stock)) throwInput("Estoque inicial inválido.");
  return f;
}

ProductStore::ProductFields pdvEditedProductFields(const std::vector<std::string>& texts,
                                                   const std::string& operatorId) {
  return convert(texts, operatorId);
}

}  // namespace velmora
