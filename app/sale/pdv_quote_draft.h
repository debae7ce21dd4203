#pragma once
// The figures of a quote being saved from the sale screen: the products subtotal of the
// cart at the registered prices, the freight typed in the quote dialog (strict money
// reader, total bounds) and the check of a deferred payment condition. Pure functions:
// nothing is read or stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/sale/pdv_sale_cart.h"

namespace velmora {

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
