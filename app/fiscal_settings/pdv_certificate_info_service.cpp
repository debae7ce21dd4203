/*
 * Reads whose certificate a reference names and how long it is valid. An A3 reference goes to
 * PdvA3Service; anything else is an A1 path, sent to the engine's `--sorvane-cert-info` mode
 * together with the stored password in a JSON request. The answer is returned only when the engine
 * exits 0 and the decoded answer says ok. Every other outcome throws a state error with the
 * engine's message or a fixed one.
 */
#include "app/fiscal_settings/pdv_certificate_info_service.h"

#include "app/common/app_error.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/engine_answer.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/app_services.h"
#include "contract/cert_records.h"

namespace velmora {

PdvCertificateInfoService::PdvCertificateInfoService(AppServices& services)
    : PdvCertificateInfoService(services.engine(), services.secureStorage()) {}

Json PdvCertificateInfoService::read(const std::string& reference) const {
  if (PdvA3Service::isA3(reference)) return PdvA3Service(_engine).info(reference);

  std::optional<std::string> password = FiscalIssuerService::certificatePassword(_secrets);
  // A missing or empty password throws here, before any engine process starts.
  if (!password || password->empty()) throwState("Cadastre a senha do certificado A1.");
  contract::LocalCertInfoRequest request{reference, std::move(*password)};
  std::string text = contract::toJson(contract::encodeRecord(request)).dump();
  // `text` now holds the serialised request, so both plain copies of the password can be wiped
  // before the run.
  wipeSecret(request.password);
  wipeSecret(*password);

  const EngineRunMode mode{"--sorvane-cert-info", _engine.limits().certInfo, "Validação A1 excedeu o tempo limite.",
                           PdvEngineRunner::kNotInstalled, true};
  const EngineRunResult run = _engine.run(mode, std::move(text));
  contract::LocalCertInfoResponse answer;
  try {
    answer = contract::decodeRecord<contract::LocalCertInfoResponse>(engineAnswerObject(run));
  } catch (const contract::RecordDecodeError&) {
    // An undecodable answer is reported as invalid output whatever the exit code was.
    throwState(PdvEngineRunner::kInvalidOutput);
  }
  // Both conditions are required: an answer with ok true but exit code 1 still fails with the
  // fixed message.
  if (run.exitCode == 0 && answer.ok) return contract::toJson(contract::encodeRecord(answer));
  throwState(answer.error.empty() ? std::string("Não foi possível validar A1.") : answer.error);
}

}  // namespace velmora
