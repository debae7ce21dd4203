#pragma once
// The screens of other areas that the quote pages open, handed in by whoever builds them
// (the app wires the real ones; tests hand in the real ones or doubles). An entry point
// left empty keeps the button that opens it disabled.
#include <functional>
#include <string>

#include "app/common/json.h"

class QWidget;

namespace velmora {

struct PdvQuoteEntryPoints {
  // "Preparar NF-e 55": the review of the NF-e 55 draft just prepared, over `context`
  // (and the issue dialog after it); `done` runs once they have closed, never when
  // `context` was destroyed meanwhile.
  std::function<void(QWidget* context, const Json& draft, const std::string& operatorId, std::function<void()> done)>
      nfe55Draft;
  // "Boletos / CNAB": the CNAB page acting as `operatorId`, not shown yet (the quotes page
  // shows it over itself).
  std::function<QWidget*(const std::string& operatorId)> cnabPage;
};

}  // namespace velmora
