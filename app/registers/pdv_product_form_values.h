#pragma once
// The product form's 19 texts turned into what the store takes: code, name, price in
// reais, stock, barcode, NCM, CEST, CFOP, tax origin, CSOSN, PIS, COFINS, unit, "true"
// when the company's tax defaults apply, "true" when active, image path, brand id,
// category id and supplier id.
#include <string>
#include <vector>

#include "app/store/local_store.h"
#include "app/store/product_store.h"

namespace velmora {

// A new product: the price through the workspace's lenient money reader, the stock read
// as a decimal number with "," as the decimal point (input error "Estoque inicial
// inválido." when it does not read as one). A list shorter than 14 texts means the tax
// defaults do not apply, shorter than 15 active, shorter than 16 no picture; missing ids
// are none (an empty id clears that link).
ProductStore::ProductFields pdvNewProductFields(const std::vector<std::string>& texts, const std::string& operatorId);
// An edit: the same, except that the stock text is never read (the stock is not changed).
ProductStore::ProductFields pdvEditedProductFields(const std::vector<std::string>& texts,
                                                   const std::string& operatorId);

}  // namespace velmora
