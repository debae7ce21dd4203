/*
 * Validates and stores the issuer's fiscal profile as the single row of fiscal_issuer_profile, and
 * keeps the A1 password and the CSC token in secure storage. save runs every format check on the
 * raw input first. It then opens a transaction, checks the operator's permission and, once any
 * queued NFC-e holds a number, compares the kFrozen fields with the stored row before replacing
 * it. The secrets are written only after the commit, so any refusal leaves both the row and the
 * secrets as they were. read and the secret getters are plain lookups, and only read checks a
 * permission.
 */
#include "app/fiscal_settings/fiscal_issuer_service.h"

#include <algorithm>
#include <array>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/secure_storage.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_secret_keys.h"
#include "app/store/pdv_company_profile.h"
#include "app/common/json_fields.h"

namespace velmora {

namespace {

// The eleven required keys, in the order they are checked.
constexpr std::array<const char*, 11> kRequired = {"ie",
                                                   "crt",
                                                   "municipality_code",
                                                   "municipality",
                                                   "address_street",
                                                   "address_number",
                                                   "address_district",
                                                   "address_zip",
                                                   "qr_url",
                                                   "consulta_url",
                                                   "certificate_path"};
// The values frozen once an NFC-e has been numbered, in the order they are compared.
constexpr std::array<const char*, 11> kFrozen = {"ie",
                                                 "crt",
                                                 "municipality_code",
                                                 "municipality",
                                                 "address_street",
                                                 "address_number",
                                                 "address_district",
                                                 "address_zip",
                                                 "qr_url",
                                                 "consulta_url",
                                                 "csc_id"};

// True only for exactly length ASCII digits: "01310100" passes for 8, while "01310-100" (nine
// characters) and " 3550308" (a blank plus seven digits) fail.
bool digitsOfLength(const std::string& s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Applied to every character before the first colon, so a scheme such as "h.t-t+p" passes here and
// is then refused by the https comparison.
bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// An official address: an absolute https URI without user information whose host is the
// domain or one of its sub-domains. Paths, query and port are free.
bool isOfficialUrl(const std::string& url, const std::string& suffix) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;  // a URI holds no blanks or control characters
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::all_of(url.begin(), url.begin() + colon, isSchemeChar))
    return false;
  if (text::toLower(url.substr(0, colon)) != "https") return false;
  if (url.compare(colon + 1, 2, "//") != 0) return false;
  const std::size_t start = colon + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Any '@' means user information and is refused, whatever precedes it.
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  // The last colon is taken as the port separator; the port must be digits only and is cut off, so
  // "a.gov.br:443" leaves the host "a.gov.br".
  if (const std::size_t portAt = authority.rfind(':'); portAt != std::string::npos) {
    const std::string port = authority.substr(portAt + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    host = authority.substr(0, portAt);
  }
  // Lower-cased to match the suffix, which the constructor already lower-cased; an empty host or
  // suffix never matches.
  host = text::toLower(host);
  if (host.empty() || suffix.empty()) return false;
  if (host == suffix) return true;
  return host.size() > suffix.size() + 1 && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

// The suffix is lower-cased once here, so each URL check only has to lower-case its host.
FiscalIssuerService::FiscalIssuerService(LocalStore& store, platform::SecureStorage& secrets,
                                         std::string officialDomainSuffix)
    : _store(store), _secrets(secrets), _domainSuffix(text::toLower(officialDomainSuffix)) {}

// Delegates with the default suffix, using the store and the secure storage held by the services
// object.
FiscalIssuerService::FiscalIssuerService(AppServices& services)
    : FiscalIssuerService(services.store(), services.secureStorage()) {}

std::string FiscalIssuerService::_passwordKey() { return fiscal_secret_keys::a1Password(); }
std::string FiscalIssuerService::_cscKey() { return fiscal_secret_keys::csc(); }

// Static, so code holding only a SecureStorage can read the entry; it returns whatever read gives
// for the scoped key.
std::optional<std::string> FiscalIssuerService::certificatePassword(platform::SecureStorage& secrets) {
  return secrets.read(_passwordKey());
}
std::optional<std::string> FiscalIssuerService::cscSecret(platform::SecureStorage& secrets) {
  return secrets.read(_cscKey());
}

// The permission is checked before the query; before the first save the result is empty.
std::optional<Json> FiscalIssuerService::read(const std::string& operatorId) const {
  _store.requirePermission(operatorId, "settings.manage");
  return _store.database().queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1");
}

void FiscalIssuerService::save(const std::string& certificatePassword, const std::string& cscToken, const Json& values,
                               const std::string& operatorId) const {
  // Read before any check and outside the transaction; its length is tested only after the field
  // checks, so a field refusal is reported ahead of a bad company UF.
  const std::string companyUf = jsonText(_store.company().value("uf", Json()));

  // A key that is absent or blank after trimming is refused by name, and the first one in
  // kRequired order is reported, so a profile with both qr_url and certificate_path blank reports
  // qr_url.
  for (const char* key : kRequired)
    if (text::trim(jsonFieldText(values, key)).empty()) throwInput(std::string("Preencha o campo fiscal ") + key + ".");
  // The reference is judged in the form it is stored in (trimmed), so that a blank before
  // "a3:" cannot slip an unchecked descriptor into the profile.
  const std::string reference = text::trim(jsonFieldText(values, "certificate_path"));
  // isA3 sees the trimmed reference; decode is called only to refuse a malformed descriptor, and
  // its result is discarded.
  const bool a3 = PdvA3Service::isA3(reference);
  if (a3) PdvA3Service::decode(reference);
  // Checked on the untrimmed text, so surrounding blanks are refused even though the stored values
  // are trimmed.
  if (!digitsOfLength(jsonFieldText(values, "municipality_code"), 7)) throwInput("Código IBGE deve possuir 7 dígitos.");
  if (!digitsOfLength(jsonFieldText(values, "address_zip"), 8)) throwInput("CEP deve possuir 8 dígitos.");
  // Compared as typed, so " 1 " is refused.
  const std::string crt = jsonFieldText(values, "crt");
  if (crt != "1" && crt != "4")
    throwInput("Inicialmente somente Simples Nacional (CRT 1 ou 4) está disponível para assinatura local.");
  // qr_url is checked before consulta_url, so when both are wrong only qr_url is named.
  for (const char* key : {"qr_url", "consulta_url"})
    if (!isOfficialUrl(jsonFieldText(values, key), _domainSuffix))
      throwInput(std::string("Use URL HTTPS oficial da SEFAZ no campo ") + key + ".");
  if (text::charCount(companyUf) != 2) throwInput("UF local inválida.");
  // An A3 profile never stores a password, so this length only matters for A1; the limit is
  // counted in bytes.
  if (!a3 && certificatePassword.size() > platform::kMaxSecretBytes)
    throwInput("Senha do certificado A1 excede o limite de 1 KiB.");
  // The CSC size is checked whatever the certificate kind.
  if (cscToken.size() > platform::kMaxSecretBytes) throwInput("Token CSC excede o limite de 1 KiB.");

  // Every stored field except certificate_path goes through this, so the row holds trimmed text;
  // an absent key gives empty text, which is how a missing csc_id is stored as "".
  auto trimmed = [&](const char* key) { return text::trim(jsonFieldText(values, key)); };
  sqlite::Transaction tx(_store.database());
  // The permission is checked inside the transaction and after all input checks, so an operator
  // without settings.manage who sends bad input receives the input message.
  _store.requirePermission(operatorId, "settings.manage", &tx);
  // Any numbered queue entry, in any series or environment, freezes the profile.
  const bool numbered = tx.queryOne("SELECT 1 FROM fiscal_queue WHERE numero IS NOT NULL LIMIT 1").has_value();
  if (numbered) {
    // With no stored row there is nothing to compare, so a first save passes even after numbering.
    if (auto stored = tx.queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1")) {
      // Stored text is compared with the trimmed incoming text, so " 110042490114 " against a
      // stored "110042490114" is no change; certificate_path is not in kFrozen and may change.
      for (const char* key : kFrozen)
        if (jsonText(stored->value(key, Json())) != trimmed(key))
          throwState(
              "Existem NFC-e numeradas. Não altere dados fiscais do emitente sem abrir nova série ou concluir "
              "revisão.");
    }
  }
  // The fixed id 1 with INSERT OR REPLACE keeps a single row, and every column is rewritten.
  tx.run(
      "INSERT OR REPLACE INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
      "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, csc_id, updated_at) "
      "VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {trimmed("ie"), trimmed("crt"), trimmed("municipality_code"), trimmed("municipality"), trimmed("address_street"),
       trimmed("address_number"), trimmed("address_district"), trimmed("address_zip"), trimmed("qr_url"),
       trimmed("consulta_url"), reference, trimmed("csc_id"), _store._now()});
  tx.commit();

  // Secrets are written after the commit and stored as typed, blanks included; an empty one keeps
  // the stored entry, and under A3 the password is never written.
  if (!a3 && !certificatePassword.empty()) _secrets.write(_passwordKey(), certificatePassword);
  if (!cscToken.empty()) _secrets.write(_cscKey(), cscToken);
}

}  // namespace velmora
