#include "sorvane_sefaz.h"

#include "sorvane_cli.h"

namespace brantel {
namespace {
constexpr std::string_view kSEFAZFallback = R"({"ok":false,"error":"Resposta inválida"})";
}  // namespace

int runLocalSEFAZ() {
  return runPendingMode<LocalSEFAZRequest, LocalSEFAZResponse>(
      {kSEFAZRequestLimit, "Solicitação fiscal excede 3 MB.", "JSON de diagnóstico fiscal inválido.", kSEFAZFallback});
}

}  // namespace brantel
