#include "sorvane_cert_info.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {

void decodeLocalCertInfoRequest(const RecordReader& r, LocalCertInfoRequest& out) {
  r.text("path", out.path);
  r.text("password", out.password);
}

Json LocalCertInfoResponse::toJson() const {
  Json j = Json::object();
  j["ok"] = ok;
  putUnlessEmpty(j, "error", error);
  putUnlessEmpty(j, "subject", subject);
  putUnlessEmpty(j, "cnpj", cnpj);
  putUnlessEmpty(j, "valid_from", validFrom);
  putUnlessEmpty(j, "valid_until", validUntil);
  putUnlessEmpty(j, "expired", expired);
  return j;
}

// This mode answers where it decides (no answer action); an answer that cannot
// be encoded leaves standard output empty.
int runLocalCertInfo() {
  LocalCertInfoResponse answer;
  auto refuse = [&](std::string text) {
    answer.error = std::move(text);
    writeAnswer(answer.toJson(), {});
    return 1;
  };
  std::string failure;
  int status = runGuarded(failure, [&] {
    RequestInput input = readRequestPrefix(STDIN_FILENO, kCertInfoRequestLimit);
    if (!input.ok) return refuse(input.error);
    LocalCertInfoRequest request;
    if (!decodeRequest(input.bytes, request, decodeLocalCertInfoRequest)) return refuse("entrada inválida");
    wipeSecret(request.password);
    return refuse(kModeNotAvailable);
  });
  if (!failure.empty()) return refuse(failure);
  return status;
}

}  // namespace brantel
