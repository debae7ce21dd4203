#pragma once
// Where the clients page hands the client the operator picked for the sale: the sale
// takes it and shows again, or the operator goes back to the sale without one.
#include <QString>

#include <optional>
#include <string>

namespace velmora {

class PdvClientPickTarget {
 public:
  virtual ~PdvClientPickTarget() = default;
  // The sale's client (none: the sale without identification); the sale shows again.
  virtual void setSaleClient(std::optional<std::string> id, const QString& name) = 0;
  // Back to the sale at once, the sale's client unchanged.
  virtual void backToSale() = 0;
};

}  // namespace velmora
