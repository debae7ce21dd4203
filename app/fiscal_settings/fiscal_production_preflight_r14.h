#pragma once
// FiscalProductionPreflightR14: is this till ready to issue real NFC-e? A list of problems
// in Portuguese, one sentence each, in a fixed order; an empty list means ready. It only
// reads: no row, preference or secret changes, no tax authority is contacted and no
// certificate is opened.
#include <string>
#include <vector>

namespace velmora {

class LocalStore;
namespace platform {
class SecureStorage;
}

class FiscalProductionPreflightR14 {
 public:
  // Needs settings.manage. The problems of the NFC-e settings, the issuer profile, the
  // certificate file, the CSC, the official addresses, the ERP's exclusive series and
  // duplicate production numbers. A refusal, a database failure or a stored value of the
  // wrong type ends it with that failure and no list.
  static std::vector<std::string> inspect(LocalStore& store, platform::SecureStorage& secrets,
                                          const std::string& operatorId);
  // At most one problem: the state has no official production pair, or the stored
  // addresses (trimmed, ignoring case) are not that pair.
  static std::vector<std::string> checkUrls(const std::string& consultaUrl, const std::string& qrUrl,
                                            const std::string& uf);
};

}  // namespace velmora
