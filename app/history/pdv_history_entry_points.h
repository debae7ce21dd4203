#pragma once
// The screens of other areas that the history pages open, handed in by whoever builds
// them (the app wires the real ones; tests hand in the real ones or doubles). An entry
// point left empty keeps the button that opens it disabled.
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velmora {

struct PdvHistoryEntryPoints {
  // Before NFC-e are issued for `count` selected sales: how the payment is to appear on
  // them, asked over `over`; `done` gets the chosen value, or none when cancelled.
  std::function<void(QWidget* over, int count, std::function<void(std::optional<std::string>)> done)>
      fiscalPaymentChoice;
  // The ERP's shared fiscal XMLs as a panel (the multi-till page's XML tab), not shown yet.
  std::function<QWidget*()> sharedXmlPanel;
};

}  // namespace velmora
