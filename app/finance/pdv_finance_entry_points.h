#pragma once
// The screens of other areas that the finance pages open, handed in by whoever builds
// them (the app wires the real ones; tests hand in the real ones or doubles). An entry
// point left empty keeps the button that opens it disabled.
#include <functional>

class QWidget;

namespace velmora {

struct PdvFinanceEntryPoints {
  // "Reconectar ERP": the dialog that renews the ERP session, over `owner`; `done` gets
  // true when it closed after a renewal, false otherwise, and runs only while `owner`
  // exists.
  std::function<void(QWidget* owner, std::function<void(bool renewed)> done)> erpReconnect;
};

}  // namespace velmora
