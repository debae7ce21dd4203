#pragma once
// The screens of other areas that the NF-e 55 screens open, handed in by whoever builds
// them (the app wires the real ones; tests hand in the real ones or doubles). An entry
// point left empty keeps the button that opens it disabled.
#include <functional>
#include <optional>
#include <set>
#include <string>

class QWidget;

namespace velmora {

struct PdvNfe55EntryPoints {
  // "Boletos / remessas" of the billing dialog: the CNAB page in a window of its own over
  // `owner`, acting as `operatorId`, with the slips just prepared and their wallet
  // selected. Returns the page (already shown).
  std::function<QWidget*(QWidget* owner, const std::string& operatorId, std::set<std::string> slipIds,
                         std::optional<std::string> walletId)>
      cnabPage;
};

}  // namespace velmora
