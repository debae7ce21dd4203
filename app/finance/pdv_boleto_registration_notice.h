#pragma once
// PdvBoletoRegistrationNotice: after a reload of the CNAB page, the one bank slip that the
// ERP has just marked registered, so the page can offer to send it by WhatsApp. A slip is
// noticed once: when a reload finds registered a slip the page knew in another state.
#include <set>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvBoletoRegistrationNotice {
 public:
  // At most one slip (a copy from `fresh`): the first, in the ERP's order, whose id text is
  // not in `notified`, that `previous` held under another state and that `fresh` shows
  // `registrado`. Empty without a previous snapshot or when either `boletos` is no list.
  static std::vector<Json> newlyRegistered(const std::set<std::string>& notified, const Json& fresh,
                                           const Json* previous);
};

}  // namespace velmora
