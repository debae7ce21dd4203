#pragma once
// PdvCertificateInfoService: whose certificate a reference names and how long it is
// valid (subject, cnpj, valid_from, valid_until, expired), through the engine. An A3
// reference goes to PdvA3Service::info; an A1 file runs `--sorvane-cert-info` with the
// stored A1 password, which travels only inside the request on the engine's standard
// input.
#include <string>

#include "app/common/json.h"

namespace velmora {

class AppServices;
class PdvEngineRunner;
namespace platform {
class SecureStorage;
}

class PdvCertificateInfoService {
 public:
  PdvCertificateInfoService(const PdvEngineRunner& engine, platform::SecureStorage& secrets)
      : _engine(engine), _secrets(secrets) {}
  explicit PdvCertificateInfoService(AppServices& services);

  // The engine's answer object. State errors with the operator's message: no stored A1
  // password (nothing starts), the engine missing, its time limit, its refusal.
  Json read(const std::string& reference) const;

 private:
  const PdvEngineRunner& _engine;
  platform::SecureStorage& _secrets;
};

}  // namespace velmora
