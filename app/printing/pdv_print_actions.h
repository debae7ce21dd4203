#pragma once
// PdvPrintActions: the print entries the screens call. Each reads the company's roll
// width again.
#include <string>

namespace velmora {

class LocalStore;
class PdvPrintPort;

class PdvPrintActions {
 public:
  PdvPrintActions(LocalStore& store, PdvPrintPort& port) : _store(store), _port(port) {}

  // The company's roll width: 58 when `company_paper_mm` is 58, else 80.
  int _paper();
  // Prints the sale's non-fiscal receipt on the company's roll. False when cancelled.
  bool receipt(const std::string& saleId);

 private:
  LocalStore& _store;
  PdvPrintPort& _port;
};

}  // namespace velmora
