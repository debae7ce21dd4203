/*
 * Runs the SEFAZ status test. status checks the operator's permission and the company, fiscal
 * settings and issuer profile rows, then builds a status request with the certificate reference
 * and, for a non-A3 certificate, the password from secure storage, and hands it to _call. _call
 * runs the engine once with the encoded request, parses and decodes its output into a response
 * record, passes on the engine's technical text, and turns a non-zero exit into an error.
 * statusMessage only formats an answer that was already returned.
 */
#include "app/fiscal_settings/nfce_sefaz_service.h"

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "contract/sefaz_records.h"

namespace velmora {

namespace {

// Strings come back unquoted and null comes back empty; any other JSON value is serialized, so a
// numeric cstat of 108 becomes "108".
std::string sefazTextOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  return value.dump();
}

}  // namespace

NfceSefazService::NfceSefazService(AppServices& services)
    : NfceSefazService(services.store(), services.secureStorage(), services.engine()) {}

Json NfceSefazService::status(const std::string& operatorId) const {
  _store.requirePermission(operatorId, "settings.manage");
  auto& db = _store.database();
  const auto company = db.queryOne("SELECT * FROM company LIMIT 1");
  const auto settings = db.queryOne("SELECT * FROM fiscal_settings LIMIT 1");
  const auto profile = db.queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1");
  // Every check runs before the engine starts, so a refusal never launches a process; the order
  // (rows, environment, state, password) decides which message wins when several fail.
  if (!company || !settings || !profile) throwState(kNotConfigured);

  const Json& ambiente = (*settings)["ambiente"];
  const bool production = ambiente.is_number_integer() && ambiente.get<int64_t>() == 1;
  const bool homologation = ambiente.is_number_integer() && ambiente.get<int64_t>() == 2;
  if (!production && !homologation) throwState(kBadEnvironment);

  // Only the company's state is upper-cased; the settings value is compared as stored, so company
  // 'sp' matches settings 'SP' but company 'SP' does not match settings 'sp'.
  const std::string uf = text::toUpper(sefazTextOf(company->value("uf", Json())));
  if (uf != sefazTextOf(settings->value("uf", Json()))) throwState(kStateMismatch);

  contract::LocalSEFAZRequest request;
  request.acao = "status";
  request.ambiente = production ? "producao" : "homologacao";
  request.uf = uf;
  request.emitente_cnpj = sefazTextOf(company->value("cnpj", Json()));
  request.certificate_path = sefazTextOf(profile->value("certificate_path", Json()));
  // An A3 reference skips the password lookup, and the tests see an empty certificate_password
  // sent.
  if (!PdvA3Service::isA3(request.certificate_path)) {
    auto password = FiscalIssuerService::certificatePassword(_secrets);
    // A missing password and an empty one are both refused with kNoPassword; an empty one is wiped
    // before the throw.
    if (!password || password->empty()) {
      if (password) wipeSecret(*password);
      throwState(kNoPassword);
    }
    request.certificate_password = std::move(*password);
    wipeSecret(*password);
  }
  Json answer = _call(request);
  // The password copy held in the request is wiped once the engine has answered.
  wipeSecret(request.certificate_password);
  return answer;
}

std::string NfceSefazService::statusMessage(const Json& answer, int64_t environment) {
  auto ok = answer.find("ok");
  // Only a JSON boolean true counts as running; the string "true" reads as not available.
  const bool running = ok != answer.end() && ok->is_boolean() && ok->get<bool>();
  auto word = [&](const char* key, const char* absent) {
    auto it = answer.find(key);
    return it == answer.end() || it->is_null() ? std::string(absent) : sefazTextOf(*it);
  };
  return std::string("SEFAZ NFC-e em ") + (environment == 1 ? "produção" : "homologação") +
         (running ? ": serviço operacional (cStat " : ": não disponível (cStat ") + word("cstat", "sem código") +
         "). " + word("xmotivo", "sem motivo") + ". Nenhuma venda enviada.";
}

Json NfceSefazService::_call(const contract::LocalSEFAZRequest& request) const {
  const EngineRunMode mode{"--sorvane-sefaz", _engine.limits().sefazStatus, kTimeout, kNoEngine, true};
  const EngineRunResult run = _engine.run(mode, contract::toJson(contract::encodeRecord(request)).dump());
  std::string error;
  const Json tree = parsePeerJson(run.output, &error);
  // Unparseable output throws the parser's own message, for example a parse error on empty output,
  // even when the exit status is non-zero.
  if (tree.is_discarded()) throwState(error);
  if (!tree.is_object()) throwState(kNotAnObject);
  contract::LocalSEFAZResponse answer;
  try {
    answer = contract::decodeRecord<contract::LocalSEFAZResponse>(tree);
  } catch (const contract::RecordDecodeError&) {
    throwState(kNotAnObject);
  }
  // This runs before the exit-status check, so the technical text of a failing run is passed on
  // too.
  keepEngineTechnicalText(mode, run, answer.erro_tecnico);
  // Exit 0 returns the answer whatever its ok is; otherwise the engine's error text is used, or
  // kFailed when that text is empty.
  if (run.exitCode != 0) throwState(answer.error.empty() ? kFailed : answer.error);
  return contract::toJson(contract::encodeRecord(answer));
}

}  // namespace velmora
