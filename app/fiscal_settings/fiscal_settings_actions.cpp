/*
 * Backs the fiscal settings page. load gathers the company row, the local NFC-e configuration, the
 * company preferences and the NF-e 55 defaults into FiscalPageValues. save validates, asks its
 * questions through callbacks, then writes the NF-e 55 defaults, the preferences, the official
 * URLs and the local configuration, in that order. ERP series synchronisation goes through
 * reserveSeries, then optionally seriesNeedsConfirmation, then storeSeries, which computes the
 * next number with syncedNextNumber. Smaller actions cover the quote header, the logo, manual
 * contingency, new payment methods and active ERP accounts.
 */
#include "app/fiscal_settings/fiscal_settings_actions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/fiscal_settings/pdv_official_nfce_urls.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/printing/pdv_pdf_page_helpers.h"
#include "app/shell/app_services.h"
#include "app/store/local_store.h"
#include "app/common/json_fields.h"
#include "contract/base64.h"

namespace velmora {

namespace {

// A missing key gives the fallback. A present key, even if empty, is converted with jsonText and
// returned.
std::string preference(const Json& preferences, const char* key, const std::string& fallback = "") {
  auto it = preferences.find(key);
  return it == preferences.end() ? fallback : jsonText(*it);
}
// Comma-separated without spaces: {"pix","dinheiro"} gives "pix,dinheiro", and an empty list gives
// "".
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ",") + key;
  return out;
}

// Used as the enabled methods only when the preference key does not exist at all.
constexpr const char* kDefaultMethods = "dinheiro,pix,cartao_credito,cartao_debito";
// NF-e 55 fields the user types. They are trimmed when saved, and any of them being non-blank
// means NF-e 55 data was entered.
const char* const kNfeTextFields[] = {"natureza", "serie", "numero_inicial", "cfop",   "origem",
                                      "csosn",    "pis",   "cofins",         "unidade"};

}  // namespace

FiscalSettingsActions::FiscalSettingsActions(AppServices& services)
    : FiscalSettingsActions(services.store(), services.secureStorage()) {}

// Accepts an optional leading sign and at most 18 digits, which keeps stoll inside int64. For
// example, " +42 " gives 42, "-7" gives -7, and "", "-", "1.5" and "12a" give nullopt.
std::optional<int64_t> FiscalSettingsActions::wholeNumber(const std::string& text) {
  const std::string t = text::trim(text);
  const bool negative = !t.empty() && (t[0] == '-' || t[0] == '+');
  const std::string digits = negative ? t.substr(1) : t;
  if (digits.empty() || digits.size() > 18 || !text::isAllDigits(digits)) return std::nullopt;
  const int64_t value = std::stoll(digits);
  return t[0] == '-' ? -value : value;
}

// ---- loading ----

FiscalSettingsActions::Loaded FiscalSettingsActions::load(const std::string& operatorId) {
  // Defaults are set before the try block, so a failed load still returns usable payment lists and
  // NF-e 55 values.
  Loaded loaded;
  FiscalPageValues& v = loaded.values;
  v.enabledMethods = PdvPaymentMethods::builtIns();
  v.catalog = PdvPaymentMethods::builtIns();
  v.nfe55 = Json{{"ambiente", "homologacao"}, {"pagamento", "90"}, {"indicador_ie", "9"}, {"consumidor_final", "sim"}};
  try {
    // The company's state is the fallback; a non-null state in the local fiscal configuration
    // replaces it.
    if (auto company = _store.database().queryOne("SELECT name, cnpj, uf FROM company LIMIT 1")) {
      loaded.companyName = jsonText((*company)["name"]);
      loaded.companyCnpj = jsonText((*company)["cnpj"]);
      v.uf = jsonText((*company)["uf"]);
    }
    if (auto row = FiscalLocalService(_store).configuration(operatorId)) {
      if (!(*row)["uf"].is_null()) v.uf = jsonText((*row)["uf"]);
      v.serie = (*row)["serie"].is_null() ? "1" : jsonText((*row)["serie"]);
      v.nextNumber = (*row)["next_number"].is_null() ? "1" : jsonText((*row)["next_number"]);
      // A missing or non-integer environment is shown as 2, and only an integer 1 counts as
      // enabled.
      v.environment = (*row)["ambiente"].is_number_integer() ? (*row)["ambiente"].get<int64_t>() : 2;
      v.enabled = (*row)["enabled"].is_number_integer() && (*row)["enabled"].get<int64_t>() == 1;
    }
    const Json prefs = _store.companyPreferences();
    v.enabledMethods = PdvPaymentMethods::splitList(preference(prefs, "company_payment_methods", kDefaultMethods));
    v.catalog = PdvPaymentMethods::catalog(prefs);
    v.cfop = preference(prefs, "company_cfop");
    v.csosn = preference(prefs, "company_csosn");
    v.pis = preference(prefs, "company_pis");
    v.cofins = preference(prefs, "company_cofins");
    v.origin = preference(prefs, "company_origin");
    v.unit = preference(prefs, "company_unit");
    v.allowNegativeStock = preference(prefs, "company_allow_negative_stock") == "true";
    // An unparseable width falls back to 80: "58" gives 58, and "abc" gives 80.
    v.paperMm = wholeNumber(preference(prefs, "company_paper_mm", "80")).value_or(80);
    const std::string format = preference(prefs, "company_quote_paper_format");
    // Any format other than a4, 58 or 80 is shown as a4.
    v.quoteFormat = format == "a4" || format == "58" || format == "80" ? format : "a4";
    v.phone = preference(prefs, "company_quote_phone");
    v.email = preference(prefs, "company_quote_email");
    v.logoBase64 = preference(prefs, "company_quote_logo_base64");
    v.logoName = preference(prefs, "company_quote_logo_name");
    loaded.manualContingency = preference(prefs, "company_contingency_manual") == "true";
    const Json nfe = PdvNfe55Defaults(_store).read();
    // NF-e 55 counts as configured only when a non-empty series is stored.
    v.nfe55Configured = !jsonText(nfe.value("serie", Json())).empty();
    // Stored fields overwrite the defaults one by one; absent fields keep their defaults.
    for (const std::string& field : PdvNfe55Defaults::fields())
      if (nfe.contains(field)) v.nfe55[field] = jsonText(nfe[field]);
  } catch (const AppError& e) {
    // An AppError keeps whatever was loaded before it and records the message. Other exceptions
    // are not caught here.
    loaded.error = e.what();
  }
  return loaded;
}

// ---- main save ----

bool FiscalSettingsActions::contactsValid(const std::string& phone, const std::string& email) {
  const std::string p = text::trim(phone);
  const std::string e = text::trim(email);
  // Limits are counted with charCount: 45 for the phone and 160 for the email. An empty email is
  // allowed; otherwise it only needs an '@'.
  if (text::charCount(p) > 45 || text::charCount(e) > 160) return false;
  return e.empty() || e.find('@') != std::string::npos;
}

// Every value is stored as text: booleans as "true"/"false", lists comma-joined, the paper width
// in decimal, and the unit trimmed and uppercased.
Json FiscalSettingsActions::companyPreferenceValues(const FiscalPageValues& v) {
  return Json{{"company_cfop", text::trim(v.cfop)},
              {"company_csosn", text::trim(v.csosn)},
              {"company_pis", text::trim(v.pis)},
              {"company_cofins", text::trim(v.cofins)},
              {"company_origin", text::trim(v.origin)},
              {"company_unit", text::toUpper(text::trim(v.unit))},
              {"company_allow_negative_stock", v.allowNegativeStock ? "true" : "false"},
              {"company_payment_methods", joined(v.enabledMethods)},
              {"company_payment_catalog", joined(v.catalog)},
              {"company_paper_mm", std::to_string(v.paperMm)},
              {"company_quote_paper_format", v.quoteFormat},
              {"company_quote_logo_base64", v.logoBase64},
              {"company_quote_logo_name", v.logoName},
              {"company_quote_phone", text::trim(v.phone)},
              {"company_quote_email", text::trim(v.email)}};
}

void FiscalSettingsActions::checkProductionActivation(const std::string& uf) {
  const auto row = _store.database().queryOne("SELECT * FROM fiscal_issuer_profile LIMIT 1");
  if (!row) throwState("Cadastre o perfil fiscal antes de ativar produção.");
  const auto official = PdvOfficialNfceUrls::forState(uf, 1);
  const std::string qr = text::toLower(official ? official->qrCodeUrl : text::trim(jsonText((*row)["qr_url"])));
  const std::string consulta =
      text::toLower(official ? official->consultaUrl : text::trim(jsonText((*row)["consulta_url"])));
  for (const std::string& url : {qr, consulta})
    if (!url.starts_with("https://") || url.find("homolog") != std::string::npos)
      throwState(
          "Os endereços de QR Code/consulta ainda são de homologação. Configure as URLs oficiais de produção da UF "
          "antes de ativar.");
  const std::string reference = text::trim(jsonText((*row)["certificate_path"]));
  std::error_code ec;
  // A3 references skip the disk check, as in the preflight. A filesystem error counts as a missing
  // A1 file.
  if (reference.empty() || (!PdvA3Service::isA3(reference) && !std::filesystem::exists(reference, ec)))
    throwState("Certificado A1/A3 não encontrado neste computador.");
  if (text::trim(jsonText((*row)["csc_id"])).empty()) throwState("Cadastre o identificador CSC válido de produção.");
  const auto csc = FiscalIssuerService::cscSecret(_secrets);
  if (!csc || text::trim(*csc).empty())
    throwState("Token CSC de produção não está no cofre deste computador. Configure o CSC antes de ativar a emissão.");
}

// Overwrites the profile's URLs with the official pair for the chosen environment. It returns
// false and writes nothing when there is no pair or no profile.
bool FiscalSettingsActions::storeOfficialUrls(const std::string& uf, int64_t environment) {
  const auto pair = PdvOfficialNfceUrls::forState(uf, environment);
  if (!pair) return false;
  auto& db = _store.database();
  const auto row = db.queryOne("SELECT id FROM fiscal_issuer_profile LIMIT 1");
  if (!row) return false;
  db.run("UPDATE fiscal_issuer_profile SET qr_url=?, consulta_url=?, updated_at=? WHERE id=?",
         {pair->qrCodeUrl, pair->consultaUrl, isoUtc(_store.clock().now()), (*row)["id"]});
  return true;
}

std::optional<std::string> FiscalSettingsActions::save(const FiscalPageValues& v, const std::string& operatorId,
                                                       const FiscalPageQuestions& ask) {
  // Both input checks run before any write.
  if (!contactsValid(v.phone, v.email)) throwInput("Confira telefone e e-mail do orçamento.");
  if (v.enabledMethods.empty()) throwInput("Ative pelo menos uma forma de pagamento.");
  if (v.enabled && v.environment == 1) {
    checkProductionActivation(v.uf);
    // A missing callback is treated as a refusal. A nullopt answer returns nullopt with nothing
    // written, and false throws.
    const auto answer = ask.activateProduction ? ask.activateProduction() : std::optional<bool>(false);
    if (!answer) return std::nullopt;
    if (!*answer) throwState("Ativação de produção cancelada.");
  }
  // NF-e 55 defaults are written first, so a refused or invalid NF-e 55 confirmation throws before
  // any preference is saved.
  persistNfe55(v, operatorId, ask.confirmNfe55);
  _store.saveCompanyPreferences(operatorId, companyPreferenceValues(v));
  // The boolean result is not used; states without an official pair keep their stored URLs.
  storeOfficialUrls(v.uf, v.environment);
  // The series and next number are parsed only at this point, after the preferences and URLs above
  // have been written.
  const auto serie = wholeNumber(v.serie);
  if (!serie) throwInput("Número inválido: \"" + v.serie + "\".");
  const auto next = wholeNumber(v.nextNumber);
  if (!next) throwInput("Número inválido: \"" + v.nextNumber + "\".");
  FiscalLocalService(_store).configureDraft(v.environment, v.enabled, *next, operatorId, *serie, text::trim(v.uf));
  return std::string(v.enabled ? "Configurações salvas. Ao finalizar venda fiscal, será tentada autorização on-line "
                                 "no ambiente selecionado."
                               : "Configurações salvas. NFC-e desativada até sua habilitação.");
}

// ---- NF-e 55 defaults ----

Json FiscalSettingsActions::nfeValues(const Json& panel) {
  // Each field from the defaults list is included as text. Listed text fields are trimmed and
  // others are kept as given, and the unit is uppercased too, so " un " becomes "UN".
  Json out = Json::object();
  for (const std::string& field : PdvNfe55Defaults::fields()) {
    const std::string value = jsonText(panel.value(field, Json()));
    const bool typed =
        std::find(std::begin(kNfeTextFields), std::end(kNfeTextFields), field) != std::end(kNfeTextFields);
    std::string v = typed ? text::trim(value) : value;
    if (field == "unidade") v = text::toUpper(v);
    out[field] = v;
  }
  return out;
}

// nullopt when nothing was typed and nothing is stored. Otherwise validate may throw, and the
// result is true for a first save or when the series or environment differs from the stored
// values.
std::optional<bool> FiscalSettingsActions::nfe55NeedsConfirmation(const FiscalPageValues& values) {
  bool typed = false;
  for (const char* field : kNfeTextFields)
    if (!text::trim(jsonText(values.nfe55.value(field, Json()))).empty()) typed = true;
  if (!typed && !values.nfe55Configured) return std::nullopt;
  const Json record = nfeValues(values.nfe55);
  PdvNfe55Defaults::validate(record);
  const Json stored = PdvNfe55Defaults(_store).read();
  return !values.nfe55Configured || jsonText(stored.value("serie", Json())) != jsonText(record["serie"]) ||
         jsonText(stored.value("ambiente", Json())) != jsonText(record["ambiente"]);
}

// Makes the same decision as nfe55NeedsConfirmation. The confirm callback receives the series and
// the first number. A nullopt answer skips the save and returns whether defaults were already
// stored. A false answer, or a missing callback, throws. Returns true after saving.
bool FiscalSettingsActions::persistNfe55(
    const FiscalPageValues& values, const std::string& operatorId,
    const std::function<std::optional<bool>(const std::string&, const std::string&)>& confirm) {
  bool typed = false;
  for (const char* field : kNfeTextFields)
    if (!text::trim(jsonText(values.nfe55.value(field, Json()))).empty()) typed = true;
  if (!typed && !values.nfe55Configured) return values.nfe55Configured;
  const Json record = nfeValues(values.nfe55);
  PdvNfe55Defaults defaults(_store);
  PdvNfe55Defaults::validate(record);
  const Json stored = defaults.read();
  const bool ask = !values.nfe55Configured || jsonText(stored.value("serie", Json())) != jsonText(record["serie"]) ||
                   jsonText(stored.value("ambiente", Json())) != jsonText(record["ambiente"]);
  if (ask) {
    const auto answer =
        confirm ? confirm(jsonText(record["serie"]), jsonText(record["numero_inicial"])) : std::optional<bool>(false);
    if (!answer) return values.nfe55Configured;
    if (!*answer) throwState("Série e numeração da NF-e 55 não confirmadas.");
  }
  defaults.save(record, operatorId);
  return true;
}

// ---- quote header, contingency ----

void FiscalSettingsActions::saveQuoteHeader(const FiscalPageValues& v, const std::string& operatorId) {
  // Saves only the quote-header preferences, using the same contact limits as save.
  if (!contactsValid(v.phone, v.email)) throwInput("Confira telefone e e-mail da empresa.");
  _store.saveCompanyPreferences(operatorId, Json{{"company_quote_logo_base64", v.logoBase64},
                                                 {"company_quote_logo_name", v.logoName},
                                                 {"company_quote_phone", text::trim(v.phone)},
                                                 {"company_quote_email", text::trim(v.email)},
                                                 {"company_quote_paper_format", v.quoteFormat}});
}

std::string FiscalSettingsActions::checkLogo(const std::string& bytes) {
  // Size must be from 1 byte to 1,200,000 bytes.
  if (bytes.empty() || bytes.size() > 1'200'000) throwInput("Logo deve ter até 1,2 MB.");
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // PNG and JPEG files are recognised by their standard leading signature bytes; PNG also needs at
  // least 8 bytes.
  const bool png = bytes.size() >= 8 && byte(0) == 0x89 && byte(1) == 0x50 && byte(2) == 0x4E && byte(3) == 0x47;
  const bool jpeg = bytes.size() >= 3 && byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF;
  if (!png && !jpeg) throwInput("Selecione uma imagem PNG ou JPEG válida.");
  std::string encoded = contract::base64Encode(bytes);
  // The encoded image must also pass the decoder the PDF pages use, so what is stored is known to
  // be drawable. The returned text is meant for logoBase64.
  if (!PdvPdfPageHelpers::decodeLogo(Json{{"company_quote_logo_base64", encoded}}))
    throwInput("Imagem inválida ou muito grande. Selecione outro PNG/JPEG.");
  return encoded;
}

void FiscalSettingsActions::setManualContingency(bool on, const std::string& operatorId) {
  // Stored as "true"/"false", the form load compares against.
  _store.saveCompanyPreferences(operatorId, Json{{"company_contingency_manual", on ? "true" : "false"}});
}

// ---- series synchronisation ----

FiscalSettingsActions::SeriesReservation FiscalSettingsActions::reserveSeries(ErpBridgeProduction& erp) {
  // The ERP answer must give both values as whole numbers, or nothing is returned.
  const Json answer = erp.syncFiscalSeries();
  const auto serie = wholeNumber(jsonText(answer.value("serie_nfce", Json())));
  const auto first = wholeNumber(jsonText(answer.value("primeiro_numero", Json())));
  if (!serie || !first) throwState("Reserva fiscal do ERP sem série ou número inicial válidos.");
  const Json count = _store.database().queryValue(
      "SELECT COUNT(*) AS total FROM fiscal_queue WHERE ambiente=1 AND serie IS NOT NULL AND serie!=?", {*serie});
  // A count that is not an integer is treated as zero.
  if (count.is_number_integer() && count.get<int64_t>() > 0)
    throwState(
        "Já existem documentos de produção vinculados a outra série. Ajuste a alocação com o responsável fiscal, sem "
        "reutilizar números.");
  return SeriesReservation{*serie, *first};
}

bool FiscalSettingsActions::seriesNeedsConfirmation(const std::string& pageSerie, const SeriesReservation& r) {
  const auto local = wholeNumber(pageSerie);
  // True only when the page series parses and differs from the ERP series; an unparseable page
  // series never asks.
  return local && *local != r.erpSerie;
}

int64_t FiscalSettingsActions::syncedNextNumber(const std::string& pageSerie, const std::string& pageNext,
                                                const SeriesReservation& r) {
  const auto local = wholeNumber(pageSerie);
  int64_t next = r.firstNumber;
  // The page's next number is kept only for the same series, and never below the reserved first
  // number. With ERP series 1 and first number 10: page "1"/"25" gives 25, "1"/"5" gives 10,
  // "1"/"abc" gives 10, and "2"/"25" gives 10.
  if (local && *local == r.erpSerie) next = wholeNumber(pageNext).value_or(r.firstNumber);
  return std::max(next, r.firstNumber);
}

int64_t FiscalSettingsActions::storeSeries(const FiscalPageValues& v, const SeriesReservation& r,
                                           const std::string& operatorId) {
  const int64_t next = syncedNextNumber(v.serie, v.nextNumber, r);
  // Writes the ERP series, not the page's, together with the computed next number.
  FiscalLocalService(_store).configureDraft(v.environment, v.enabled, next, operatorId, r.erpSerie, text::trim(v.uf));
  return next;
}

// ---- payment methods ----

std::string FiscalSettingsActions::newPaymentMethod(const std::vector<std::string>& catalog, const std::string& name,
                                                    const std::string& code) {
  // The key is created before the duplicate check, so create's own validation runs first. Names
  // are compared trimmed and lowercased against each existing method's label.
  const std::string key = PdvPaymentMethods::create(name, code);
  const std::string wanted = text::toLower(text::trim(name));
  for (const std::string& existing : catalog)
    if (text::toLower(PdvPaymentMethods::label(existing)) == wanted) throwInput("Já existe uma forma com esse nome.");
  return key;
}

std::vector<Json> FiscalSettingsActions::activeAccounts(const Json& snapshot) {
  std::vector<Json> accounts;
  auto it = snapshot.find("accounts");
  if (it == snapshot.end() || !it->is_array()) return accounts;
  // Keeps only objects whose ativo is the boolean true and whose id is non-empty text. A missing
  // or non-array accounts field gives an empty list.
  for (const Json& entry : *it) {
    if (!entry.is_object()) continue;
    auto active = entry.find("ativo");
    if (active == entry.end() || !active->is_boolean() || !active->get<bool>()) continue;
    if (jsonText(entry.value("id", Json())).empty()) continue;
    accounts.push_back(entry);
  }
  return accounts;
}

}  // namespace velmora
