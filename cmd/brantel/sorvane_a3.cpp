#include "sorvane_a3.h"

#include <unistd.h>

#include "nfe_format.h"
#include "sorvane_cli.h"

namespace brantel {

// The answer `localA3Response` is a free object, written with its keys in
// ascending order; one that cannot be encoded leaves standard output empty.
int runLocalA3() {
  Json answer = {{"ok", false}};
  std::string error;
  ModeCleanup cleanup;
  cleanup.defer([&] {
    if (!error.empty()) answer["error"] = error;
    writeAnswer(answer, {}, KeyOrder::Ascending);
  });
  return runGuarded(error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kA3RequestLimit);
    if (!input.ok || !text::isValidUtf8(input.bytes)) {
      error = "Solicitação A3 excede o limite.";
      return 1;
    }
    LocalA3Request request;
    if (!decodeRequest(input.bytes, request)) {
      error = "Solicitação A3 inválida.";
      return 1;
    }
    error = kModeNotAvailable;
    return 1;
  });
}

}  // namespace brantel
