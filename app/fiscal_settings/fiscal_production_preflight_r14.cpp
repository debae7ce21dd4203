/*
 * Checks whether this till is ready to issue production NF-e, reading each fact directly from the
 * local database, the secret store and the filesystem, and collecting one Portuguese sentence per
 * problem. inspect goes through the NFC-e settings, the issuer profile, the certificate reference,
 * the CSC, the URL pair (via checkUrls), the ERP allocation and duplicate production numbers,
 * always in that order. A stored value of the wrong type throws instead of adding a problem. The
 * anonymous-namespace helpers turn stored JSON cells into text or whole numbers for those checks.
 */
#include "app/fiscal_settings/fiscal_production_preflight_r14.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/fiscal_settings/pdv_official_nfce_urls.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// Text form of a stored cell: strings as they are, null as empty, and any other value as its JSON
// dump, so the number 123 becomes "123".
std::string preflightTextOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  return value.dump();
}

// Only a true integer cell matches, so an environment stored as 1.0 or "1" still counts as a
// problem.
bool isInteger(const Json& value, int64_t expected) {
  return value.is_number_integer() && value.get<int64_t>() == expected;
}

// The whole-number part of a stored number; a text or other type is a wrong stored value.
int64_t wholeNumber(const Json& value, const char* column, bool nullAsZero = false) {
  // Only the series passes nullAsZero, so a null series becomes 0 and is reported as an invalid
  // series rather than thrown.
  if (value.is_null() && nullAsZero) return 0;
  if (value.is_number_integer()) return value.get<int64_t>();
  // Fractions are truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (value.is_number_float()) return static_cast<int64_t>(std::trunc(value.get<double>()));
  throwState(std::string("Valor fiscal armazenado inválido: ") + column + ".");
}

// Looks the table up in sqlite_master, so the optional ERP tables can be absent without the query
// failing.
bool tableExists(sqlite::Executor& db, const char* name) {
  return db.queryOne("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {name}).has_value();
}

}  // namespace

std::vector<std::string> FiscalProductionPreflightR14::inspect(LocalStore& store, platform::SecureStorage& secrets,
                                                               const std::string& operatorId) {
  // The permission check runs before anything is read, so a refused operator gets the failure and
  // no list.
  store.requirePermission(operatorId, "settings.manage");
  auto& db = store.database();
  const auto settings = db.queryOne("SELECT * FROM fiscal_settings LIMIT 1");
  // Without a settings row, no other check runs and this is the only problem.
  if (!settings) return {"Configuração de NFC-e ausente no computador."};

  std::vector<std::string> problems;
  if (!isInteger(settings->value("ambiente", Json()), 1))
    problems.push_back("PDV ainda configurado em homologação, não em produção.");
  if (!isInteger(settings->value("enabled", Json()), 1))
    problems.push_back("Emissão real ainda não habilitada pelo administrador.");
  // Read once here and reused at the ERP comparison further down.
  const int64_t serie = wholeNumber(settings->value("serie", Json()), "serie", true);
  if (serie < 1) problems.push_back("Série fiscal inválida.");

  const auto profile = db.queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1");
  if (!profile) {
    problems.push_back("Perfil fiscal do emitente ausente.");
  } else {
    // The reference is trimmed first, so surrounding spaces in a stored path do not hide an
    // existing file.
    const std::string reference = text::trim(preflightTextOf(profile->value("certificate_path", Json())));
    std::error_code ec;
    // An A3 reference is accepted without a disk check. An A1 path must exist; a filesystem error
    // sets ec, exists returns false, and that counts as not found.
    if (reference.empty())
      problems.push_back("Certificado digital A1/A3 não configurado.");
    else if (!PdvA3Service::isA3(reference) && !std::filesystem::exists(reference, ec))
      problems.push_back("Arquivo do certificado A1 não localizado.");
    if (text::trim(preflightTextOf(profile->value("csc_id", Json()))).empty())
      problems.push_back("Identificador CSC não cadastrado.");
    // A secret that is missing and one that is only blanks are reported the same way.
    const auto csc = FiscalIssuerService::cscSecret(secrets);
    if (!csc || text::trim(*csc).empty()) problems.push_back("Token secreto CSC de produção ausente no cofre.");
    // The URL comparison runs only when a profile exists and adds at most one sentence.
    for (auto& p : checkUrls(preflightTextOf(profile->value("consulta_url", Json())), preflightTextOf(profile->value("qr_url", Json())),
                             preflightTextOf(settings->value("uf", Json()))))
      problems.push_back(std::move(p));
  }

  // The ERP checks run only when the link table exists and holds a row; an empty link table means
  // the till is not linked.
  if (tableExists(db, "erp_link")) {
    if (const auto link = db.queryOne("SELECT tenant, terminal FROM erp_link LIMIT 1")) {
      if (!tableExists(db, "erp_fiscal_allocation")) {
        problems.push_back("Vínculo com série fiscal exclusiva do ERP ausente.");
      } else {
        // The identifier is read, not made: a till without one has no allocation either.
        const Json device = db.queryValue("SELECT value FROM settings WHERE key='device_id'");
        // LIMIT 2 is enough to tell exactly one matching allocation from none or several; both of
        // those give the same problem.
        const auto rows = db.query(
            "SELECT serie_nfce, primeiro_numero FROM erp_fiscal_allocation "
            "WHERE tenant=? AND terminal=? AND device_id=? LIMIT 2",
            {link->value("tenant", Json()), link->value("terminal", Json()), device});
        if (rows.size() == 1) {
          // Unlike the series, a null next_number is not turned into zero and throws.
          const int64_t nextNumber = wholeNumber(settings->value("next_number", Json()), "next_number");
          if (serie != wholeNumber(rows[0].value("serie_nfce", Json()), "serie_nfce"))
            problems.push_back("Série NFC-e diverge da reservada no ERP.");
          // Equal values pass: next number 10 against a first reserved number of 10 adds nothing.
          if (nextNumber < wholeNumber(rows[0].value("primeiro_numero", Json()), "primeiro_numero"))
            problems.push_back("Numeração local anterior à reserva do ERP.");
        } else {
          problems.push_back("Terminal sem autorização fiscal exclusiva.");
        }
      }
    }
  }

  // Finds any production environment, series and number that appears more than once in the queue;
  // one such group is enough to report it.
  if (db.queryOne("SELECT ambiente,serie,numero,COUNT(*) AS qty FROM fiscal_queue WHERE numero IS NOT NULL AND "
                  "ambiente=1 GROUP BY ambiente,serie,numero HAVING COUNT(*)>1 LIMIT 1"))
    problems.push_back("Numeração NFC-e de produção duplicada no histórico local.");
  return problems;
}

// An empty list means the stored pair matches the state's official production pair.
std::vector<std::string> FiscalProductionPreflightR14::checkUrls(const std::string& consultaUrl,
                                                                 const std::string& qrUrl, const std::string& uf) {
  // Environment 1 is production. States without a known production pair stop here, whatever URLs
  // are stored.
  const auto official = PdvOfficialNfceUrls::forState(uf, 1);
  if (!official) return {"UF ainda sem endpoints NFC-e de produção comprovados."};
  const bool same = text::toLower(text::trim(qrUrl)) == text::toLower(official->qrCodeUrl) &&
                    text::toLower(text::trim(consultaUrl)) == text::toLower(official->consultaUrl);
  if (same) return {};
  return {"URLs de consulta ou QR Code não são as oficiais da UF."};
}

}  // namespace velmora
