#pragma once
// NfceSefazService: the SEFAZ status test of the fiscal settings. It asks the engine
// (`--sorvane-sefaz`, action "status") whether the tax authority's NFC-e service answers
// for the company's state and environment, with the saved certificate, and sends no
// document. Nothing is written anywhere; a failed test leaves no trace.
#include <cstdint>
#include <string>

#include "app/common/json.h"

namespace velmora {

class AppServices;
class LocalStore;
class PdvEngineRunner;
namespace platform {
class SecureStorage;
}
namespace contract {
struct LocalSEFAZRequest;
}

class NfceSefazService {
 public:
  static constexpr const char* kNotConfigured = "Configure empresa, emitente e NFC-e antes de testar a SEFAZ.";
  static constexpr const char* kBadEnvironment = "Selecione o ambiente fiscal correto (1 ou 2).";
  static constexpr const char* kStateMismatch = "UF da empresa e UF fiscal precisam ser iguais.";
  static constexpr const char* kNoPassword = "Cadastre a senha A1 neste computador antes do teste.";
  static constexpr const char* kNoEngine = "Motor fiscal não encontrado. Instale o pacote completo.";
  static constexpr const char* kTimeout = "SEFAZ sem resposta em 180 segundos. Nenhuma NFC-e foi enviada.";
  static constexpr const char* kNotAnObject = "Resposta fiscal local inválida.";
  static constexpr const char* kFailed = "Falha na comunicação fiscal.";

  NfceSefazService(LocalStore& store, platform::SecureStorage& secrets, const PdvEngineRunner& engine)
      : _store(store), _secrets(secrets), _engine(engine) {}
  explicit NfceSefazService(AppServices& services);

  // The engine's whole answer (callers read ok, cstat, xmotivo), whatever its `ok`, when
  // the engine ended with status 0. Needs settings.manage; refusals and engine failures
  // are AppErrors with the operator's message.
  Json status(const std::string& operatorId) const;

  // The screen's line for an answer: "SEFAZ NFC-e em produção|homologação: serviço
  // operacional (cStat <cstat>). <xmotivo>. Nenhuma venda enviada." when `ok` is true,
  // "... não disponível (cStat ..." otherwise; environment 1 is production.
  static std::string statusMessage(const Json& answer, int64_t environment);

  // One engine run with the request; the answer object on exit status 0.
  Json _call(const contract::LocalSEFAZRequest& request) const;

 private:
  LocalStore& _store;
  platform::SecureStorage& _secrets;
  const PdvEngineRunner& _engine;
};

}  // namespace velmora
