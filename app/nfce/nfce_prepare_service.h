#pragma once
// NfcePrepareService: turns a sale's checked NFC-e request into a signed document that
// was never sent. It reserves the company's next NFC-e number (or takes up the number the
// request holds), builds the document request from the sale, the company and the issuer
// profile, has the engine build, sign and validate the XML (--sorvane-preparar) and
// stores the XML and its access key in the queue row. It never talks to the tax
// authority.
//
// A request being prepared holds a 180-second lease (`preparando_assinatura` and its
// `updated_at`): another preparation of the same sale, from this or another process, is
// refused until it runs out and then takes over the same number. The engine runs outside
// any transaction; every step writes the row only while it is as the operation left it
// (NfceEmissionContext), and re-reads it inside its own transaction when it is not.
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfce/nfce_emission_context.h"
#include "app/nfce/nfce_engine_client.h"

namespace velmora {

class AppServices;
class LocalStore;
class PdvEngineRunner;
class PdvIntegrationModes;
namespace platform {
class SecureStorage;
}

class NfcePrepareService {
 public:
  static constexpr int kLeaseSeconds = 180;

  NfcePrepareService(LocalStore& store, platform::SecureStorage& secrets, const PdvEngineRunner& engine,
                     const PdvIntegrationModes& modes, NfceEngineLimits limits = {});
  explicit NfcePrepareService(AppServices& services, NfceEngineLimits limits = {});

  // Numbers and signs the sale's request: {numero, chave, xml, qr_code, status}
  // (`assinada_sem_envio`, or `contingencia_pendente` in manual contingency).
  Json signSale(const std::string& operatorId, const std::string& saleId) const;
  // The same within an emission that already checked the permission and read its
  // context; `inspected` when it ran the local check of the sale. `c.row` ends as the
  // signed row.
  Json signSale(NfceEmissionContext& c, bool inspected) const;
  // Discards a signed, never sent normal-mode document (number and series stay) so that
  // it is signed again with the current date; true when it discarded one.
  bool refreshUnsentDraft(const std::string& operatorId, const std::string& saleId) const;

  // The document request the app writes for a sale (the engine receives the whole record,
  // beside the certificate).
  contract::PrepareNFeRequest _documentRequest(const std::string& saleId, const Json& reserved) const;
  // The sale's context (issuer profile, settings, company, queue row); no permission check.
  NfceEmissionContext _context(const std::string& operatorId, const std::string& saleId) const;
  // The current local date and time to the second with its UTC offset.
  std::string _timestamp() const;

 private:
  Json reserve(NfceEmissionContext& c) const;
  contract::PrepareNFeRequest documentRequest(const NfceEmissionContext& c, const Json& reserved,
                                              const std::vector<Json>& items) const;
  Json run(NfceEmissionContext& c, const Json& reserved, const std::vector<Json>& items,
           const std::string& password) const;

  LocalStore& _store;
  platform::SecureStorage& _secrets;
  const PdvIntegrationModes& _modes;
  NfceEngineClient _engine;
};

}  // namespace velmora
