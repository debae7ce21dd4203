#include "sorvane_sefaz.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {
namespace {
constexpr std::string_view kSEFAZFallback = R"({"ok":false,"error":"Resposta inválida"})";
}  // namespace

int runLocalSEFAZ() {
  LocalSEFAZResponse answer;
  ModeCleanup cleanup;
  cleanup.defer([&] { writeAnswer(toJson(encodeRecord(answer)), kSEFAZFallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kSEFAZRequestLimit);
    if (!input.ok) {
      answer.error = "Solicitação fiscal excede 3 MB.";
      return 1;
    }
    LocalSEFAZRequest request;
    if (!decodeRequest(input.bytes, request)) {
      answer.error = "JSON de diagnóstico fiscal inválido.";
      return 1;
    }
    answer.acao = request.acao;
    wipeSecret(request.certificate_password);
    answer.error = kModeNotAvailable;
    return 1;
  });
}

}  // namespace brantel
