#include "sorvane_cert_info.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {

// This mode answers where it decides (no answer action); an answer that cannot be
// encoded leaves standard output empty. The certificate is released after the answer.
int runLocalCertInfo() {
  LocalCertInfoResponse answer;
  auto respond = [&](int status) {
    writeAnswer(toJson(encodeRecord(answer)), {});
    return status;
  };
  auto refuse = [&](std::string text) {
    answer.ok = false;
    answer.error = std::move(text);
    return respond(1);
  };
  std::function<void()> release = [] {};
  std::string failure;
  int status = runGuarded(failure, [&] {
    RequestInput input = readRequestPrefix(STDIN_FILENO, kCertInfoRequestLimit);
    if (!input.ok) return refuse(input.error);
    LocalCertInfoRequest request;
    if (!decodeRequest(input.bytes, request)) return refuse("entrada inválida");
    if (request.path.empty()) {
      wipeSecret(request.password);
      return refuse("selecione o certificado");
    }
    CertificateLoad load = loadLocalCertificate(request.path, request.password);
    wipeSecret(request.password);
    if (!load.ok()) return refuse(load.error);
    release = load.release;
    const X509* leaf = load.certificate.leaf.get();
    answer.ok = true;
    answer.subject = subjectCommonName(leaf);
    answer.cnpj = extractCNPJ(leaf);
    answer.valid_from = rfc3339Utc(validFrom(leaf));
    answer.valid_until = rfc3339Utc(validUntil(leaf));
    // Loading refuses a certificate outside its validity: `expired` stays false.
    return respond(0);
  });
  release();
  if (!failure.empty()) return refuse(failure);
  return status;
}

}  // namespace brantel
