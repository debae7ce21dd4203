#pragma once
// PdvInutilizacaoService: the voiding ("inutilização") of NFC-e numbers that were skipped
// and will never be used, in the series and environment of the fiscal settings, and the
// list of the requests made so far (table `fiscal_inutilizacoes`, one row per request).
//
// `request` checks the range against everything the till knows (the settings' next
// number, the fiscal queue, imported receipts of the issuer, earlier requests), records
// the request as `aguardando_confirmacao` in the same transaction as those checks, has
// the engine send it (SEFAZ mode, action "inutilizar") outside the transaction and
// stores the answer: `inutilizada` when the authority confirmed it with its protocol,
// `pendente_consulta` otherwise. A request the engine could not even start sending (the
// engine missing, the certificate refused before any request was signed) ends as
// `falha_local`: nothing reached the authority, so asking again for exactly the same
// year, series, environment and range repeats on that row. Any other row blocks every
// overlapping range for good: an answer that was not confirmed may still have voided the
// numbers.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfce/nfce_engine_client.h"

namespace velmora {

class LocalStore;
class PdvEngineRunner;
namespace platform {
class SecureStorage;
}

class PdvInutilizacaoService {
 public:
  PdvInutilizacaoService(LocalStore& store, platform::SecureStorage& secrets, const PdvEngineRunner& engine,
                         NfceEngineLimits limits = {});

  // Voids `first`..`last` of the two-digit `year`: {status, protocolo, message}. Every
  // refusal comes before anything is sent; an engine failure after the row was
  // recorded is no error (it is in the status and the message).
  std::map<std::string, std::string> request(int64_t first, int64_t last, const std::string& operatorId,
                                             const std::string& justification, int64_t year) const;

  // The requests, newest first, at most 250 (permission receipts.view).
  std::vector<Json> history(const std::string& operatorId) const;

 private:
  LocalStore& _store;
  platform::SecureStorage& _secrets;
  const PdvEngineRunner& _runner;
  NfceEngineLimits _limits;
};

}  // namespace velmora
