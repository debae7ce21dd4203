#include "sorvane_cert_info.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {

// This mode answers where it decides (no answer action); an answer that cannot
// be encoded leaves standard output empty.
int runLocalCertInfo() {
  LocalCertInfoResponse answer;
  auto refuse = [&](std::string text) {
    answer.error = std::move(text);
    writeAnswer(toJson(encodeRecord(answer)), {});
    return 1;
  };
  std::string failure;
  int status = runGuarded(failure, [&] {
    RequestInput input = readRequestPrefix(STDIN_FILENO, kCertInfoRequestLimit);
    if (!input.ok) return refuse(input.error);
    LocalCertInfoRequest request;
    if (!decodeRequest(input.bytes, request)) return refuse("entrada inválida");
    wipeSecret(request.password);
    return refuse(kModeNotAvailable);
  });
  if (!failure.empty()) return refuse(failure);
  return status;
}

}  // namespace brantel
