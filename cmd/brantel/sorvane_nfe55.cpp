#include "sorvane_nfe55.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {
namespace {
constexpr std::string_view kNFe55Fallback = R"({"ok":false,"error":"Falha ao serializar resposta NF-e 55"})";
}  // namespace

int runLocalNFe55() {
  LocalNFe55Response answer;
  ModeCleanup cleanup;
  cleanup.defer([&] { writeAnswer(toJson(encodeRecord(answer)), kNFe55Fallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kNFe55RequestLimit);
    if (!input.ok) {
      answer.error = "Requisição NF-e 55 excede o limite de 4 MB.";
      return 1;
    }
    LocalNFe55Request request;
    if (!decodeRequest(input.bytes, request)) {
      answer.error = "JSON NF-e 55 inválido";
      return 1;
    }
    answer.acao = request.acao;
    wipeSecret(request.certificate_password);
    answer.error = kModeNotAvailable;
    return 1;
  });
}

}  // namespace brantel
