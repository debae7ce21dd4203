#include "sorvane_nfe55.h"

#include "sorvane_cli.h"

namespace brantel {
namespace {
constexpr std::string_view kNFe55Fallback = R"({"ok":false,"error":"Falha ao serializar resposta NF-e 55"})";
}  // namespace

int runLocalNFe55() {
  return runPendingMode<LocalNFe55Request, LocalNFe55Response>(
      {kNFe55RequestLimit, "Requisição NF-e 55 excede o limite de 4 MB.", "JSON NF-e 55 inválido", kNFe55Fallback});
}

}  // namespace brantel
