#pragma once
// FiscalIssuerService: the issuer's fiscal profile (the one `fiscal_issuer_profile` row)
// and its two secrets, the A1 certificate password and the NFC-e CSC token.
//
// The secrets live only in the per-company secure storage of the services object, under
// `scopedKey("sorvane_a1_password")` and `scopedKey("sorvane_nfce_csc")`: never in the
// database, the preferences, a log or a message. An empty typed secret keeps the stored
// one; nothing here deletes either. Once an NFC-e number has been reserved, the profile
// is frozen except for the certificate reference (the secrets can still be replaced).
#include <optional>
#include <string>

#include "app/common/json.h"

namespace velmora {

class AppServices;
class LocalStore;
namespace platform {
class SecureStorage;
}

class FiscalIssuerService {
 public:
  // The government domain both official NFC-e addresses must lie under (the engine's).
  static constexpr const char* kOfficialDomainSuffix = "gov.br";

  FiscalIssuerService(LocalStore& store, platform::SecureStorage& secrets,
                      std::string officialDomainSuffix = kOfficialDomainSuffix);
  explicit FiscalIssuerService(AppServices& services);

  // The profile row ({column: value}), or nothing; needs settings.manage.
  std::optional<Json> read(const std::string& operatorId) const;
  // Checks and stores the profile (`values`: a Json object of the twelve keys to text; a
  // missing key counts as empty), then the typed secrets that are not empty. Refusals
  // are AppErrors with the operator's message; a refused save writes nothing.
  void save(const std::string& certificatePassword, const std::string& cscToken, const Json& values,
            const std::string& operatorId) const;

  // The stored secrets, or nothing; no permission check.
  std::optional<std::string> certificatePassword() const { return certificatePassword(_secrets); }
  std::optional<std::string> cscSecret() const { return cscSecret(_secrets); }
  static std::optional<std::string> certificatePassword(platform::SecureStorage& secrets);
  static std::optional<std::string> cscSecret(platform::SecureStorage& secrets);

  // The company-scoped names of the two secure-storage entries.
  static std::string _passwordKey();
  static std::string _cscKey();

 private:
  LocalStore& _store;
  platform::SecureStorage& _secrets;
  std::string _domainSuffix;
};

}  // namespace velmora
