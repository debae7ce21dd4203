#pragma once
// One finding of the engine's checks of a fiscal XML. The same record travels in the
// answers of the preparation and the tax-authority operations as `diagnosticos`.
#include <string>
#include <vector>

namespace brantel {

struct FiscalDiagnostic {
  std::string codigo;      // fixed upper-case code, always set
  std::string campo;       // element concerned; omitted when empty
  std::string caminho;     // path from the root, 1-based positions; omitted when empty
  std::string mensagem;    // message for the operator, always set
  std::string esperado;    // what the layout expects; omitted when empty
  std::string encontrado;  // what the document holds; omitted when empty

  bool operator==(const FiscalDiagnostic&) const = default;
};

using FiscalDiagnostics = std::vector<FiscalDiagnostic>;

}  // namespace brantel
