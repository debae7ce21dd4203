#pragma once
// The outside sources of the issuer screen, without widgets: the ERP's record of the
// company, the public CNPJ registry and the company's own imported XMLs. Each gives
// values for the screen to fill into its fields; none writes anything.
#include <optional>
#include <set>
#include <string>

#include "app/common/json.h"

namespace velmora {

class AppServices;
class LocalStore;
namespace platform {
class HttpClientFactory;
}

class FiscalIssuerLookups {
 public:
  static constexpr const char* kPrefillKeys[] = {
      "ie",         "crt", "municipality_code", "municipality", "address_street", "address_number", "address_district",
      "address_zip"};

  // ERP prefill: nothing when the till is not linked; else the eight keys, the
  // municipality code looked up by name at the IBGE service when the ERP has none.
  static std::optional<Json> erpPrefill(AppServices& services, const std::string& uf);

  // The public CNPJ registry's answer for the company, checked against the screen's UF.
  struct CnpjAnswer {
    Json values = Json::object();  // the six address keys (empty text: leave the field)
    std::string ie;                // the one registration of the UF, or ""
    std::string crt;               // "1", "4" or ""
    std::string name;              // razao_social, or ""
  };
  static CnpjAnswer lookUpCnpj(const platform::HttpClientFactory& http, const std::string& cnpjBase,
                               const std::string& ibgeBase, const std::string& cnpj, const std::string& uf);

  // IE and CRT from the company's imported XMLs (up to 200 rows; a row that does not
  // parse is skipped). A refusal when they disagree.
  struct XmlFindings {
    std::set<std::string> registrations, regimes;
  };
  static XmlFindings readFiscalFromImportedXml(LocalStore& store, const std::string& cnpjDigits);
  // The findings of one document (no DTD or external entity is read).
  static void readDocument(const std::string& xml, const std::string& cnpjDigits, XmlFindings& into);
};

}  // namespace velmora
