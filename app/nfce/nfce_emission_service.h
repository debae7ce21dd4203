#pragma once
// NfceEmissionService: the one way a sale's fiscal request becomes an authorised NFC-e,
// and the operations that settle what a transmission or a cancellation left open.
//
//   issue               refusals, company defaults and local check of an unnumbered
//                       request, numbering and signing (NfcePrepareService), the status
//                       pre-check, one single transmission and the recording of its answer
//   recover             consultation by access key after an unclear transmission
//   cancelAuthorized    the cancellation event of an authorised document
//   consultCancellation consultation of a cancellation whose outcome is open
//
// A document is transmitted at most once: `attempts` becomes 1 in a committed
// transaction before the engine runs, and from then on `issue` only consults. Every call
// is synchronous (the screens run it off the UI thread, most through the fiscal priority
// lane) and holds no lock while the engine runs. An operation checks its permission and
// reads its context once (NfceEmissionContext); each step writes the row only while it
// is unchanged, and reads it again inside its own transaction when it is not.
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/nfce/fiscal_review_service.h"
#include "app/nfce/nfce_emission_context.h"
#include "app/nfce/nfce_engine_client.h"
#include "app/store/fiscal_state.h"
#include "contract/sefaz_records.h"

namespace velmora {

class AppServices;
class LocalStore;
class PdvEngineRunner;
class PdvIntegrationModes;
namespace platform {
class SecureStorage;
}

// The result of every operation of the emission.
struct NfceEmissionOutcome {
  FiscalState fiscalStatus;  // a queue state, or CancelamentoRejeitado
  std::string message;       // for the operator
  std::optional<std::string> protocol;
  std::optional<std::string> accessKey;

  Json toJson() const;
};

class NfceEmissionService {
 public:
  NfceEmissionService(LocalStore& store, platform::SecureStorage& secrets, const PdvEngineRunner& engine,
                      const PdvIntegrationModes& modes, NfceEngineLimits limits = {});
  explicit NfceEmissionService(AppServices& services, NfceEngineLimits limits = {});

  NfceEmissionOutcome issue(const std::string& operatorId, const std::string& saleId) const;
  NfceEmissionOutcome recover(const std::string& operatorId, const std::string& saleId) const;
  NfceEmissionOutcome cancelAuthorized(const std::string& operatorId, const std::string& reason,
                                       const std::string& saleId) const;
  NfceEmissionOutcome consultCancellation(const std::string& operatorId, const std::string& saleId) const;

  // The consultation by access key that the closing after cStat 217 needs: one
  // "consultar" run of the engine, never a transmission.
  FiscalReviewService::Consultation consultation() const;

  // The sale's queue row; "Venda sem solicitação de NFC-e." without one.
  Json _queue(const std::string& saleId) const;
  // Records an answer of the authority (or its absence) unless the row is settled.
  void _state(const std::string& saleId, const std::string& state, const std::string& message,
              const std::optional<std::string>& code = std::nullopt,
              const std::optional<std::string>& protocol = std::nullopt, const std::string& xml = "") const;
  // The operation's settings, company and issuer profile, read once (no row yet).
  NfceEmissionContext _context(const std::string& operatorId, const std::string& saleId) const;
  // The SEFAZ mode's request for the context's row and `action` ("status", "transmitir",
  // "consultar", "cancelar"); it holds the A1 password.
  contract::LocalSEFAZRequest _payload(const NfceEmissionContext& c, const std::string& action) const;
  // One run of the SEFAZ mode with `request` (the password in it is wiped): its answer.
  contract::LocalSEFAZResponse _engine(contract::LocalSEFAZRequest request) const;

 private:
  std::optional<NfceEmissionOutcome> precheck(NfceEmissionContext& c) const;
  NfceEmissionOutcome transmit(NfceEmissionContext& c) const;
  NfceEmissionOutcome recover(NfceEmissionContext& c) const;
  // `_state` for the row the operation holds: written at once while it is unchanged.
  void settle(NfceEmissionContext& c, const std::string& state, const std::string& message,
              const std::optional<std::string>& code = std::nullopt,
              const std::optional<std::string>& protocol = std::nullopt, const std::string& xml = "") const;
  bool needsCompanyDefaults(const std::string& saleId) const;

  LocalStore& _store;
  platform::SecureStorage& _secrets;
  const PdvEngineRunner& _runner;
  const PdvIntegrationModes& _modes;
  NfceEngineLimits _limits;
  NfceEngineClient _client;
};

}  // namespace velmora
