#pragma once
// A quote being saved from the sale screen: what is saved (`PdvQuoteSaveInput`) and its
// figures, the products subtotal of the cart at the registered prices, the freight typed
// in the quote dialog (strict money reader, total bounds) and the check of a deferred
// payment condition. Pure functions: nothing is read or stored.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/sale/pdv_sale_cart.h"

namespace velmora {

// A quote as the sale screen saves it (PdvQuoteService::save, app/quotes).
struct PdvQuoteSaveInput {
  std::string carrierId;  // a carrier of the registers; empty for none (trimmed)
  // Product id and quantity in cart order. A product given twice counts once, at its
  // first place, with the later quantity (a cart holds each product once).
  std::vector<std::pair<std::string, double>> quantities;
  std::optional<std::string> clientId;  // none or blank: no client
  std::string deferredPayment;          // empty, or "14" / "15"
  int64_t discountCents = 0;
  int64_t freightCents = 0;
  std::optional<std::string> quoteId;  // none: a new quote; else the open local quote edited
  std::string installmentDays;         // "15,30": read only for a deferred quote
  std::string notes;
  std::string operatorId;               // needs sales.create
  std::optional<std::string> sellerId;  // none or blank: no seller
  int64_t validityDays = 0;             // 0 to 365
};

class PdvQuoteDraft {
 public:
  // The largest total of a quote, freight included, in cents.
  static constexpr int64_t kMaxTotalCents = 999'999'999;

  // Sum over the cart, in cart order, of each product's `price_cents` times its quantity,
  // every line rounded half away from zero. `products` are the rows of the products
  // register; a cart product missing from them is the state error "Produto indisponível
  // no orçamento.".
  static int64_t productsSubtotal(const PdvCart& cart, const std::vector<Json>& products);

  // The freight of `text` in cents (the strict reader: "R$" and blanks ignored, comma or
  // point decimals, at most two decimals). None when the text is refused, when the total
  // before freight is below 0 or when the total with freight is above kMaxTotalCents.
  static std::optional<int64_t> parsedFreight(const std::string& text, int64_t totalBeforeFreight);

  // What stops a quote with payment condition `condition` ("14" or "15"; empty needs no
  // check) from being saved: "Selecione o cliente antes de salvar." without a client,
  // else the input error of the instalment plan of `totalCents` over `days` from
  // `issueDate` ("YYYY-MM-DD..."). None when it can be saved; the plan is not kept.
  static std::optional<std::string> installmentProblem(const std::string& condition, bool hasClient,
                                                       int64_t totalCents, const std::string& days,
                                                       const std::string& issueDate);
};

}  // namespace velmora
