#pragma once
// The work behind the fiscal settings page, without widgets: the page gathers its values
// and the operator's answers, and runs these off the UI thread. Each step stores what it
// stores completely (its own transaction); the main save runs its steps in order and a
// refusal stops it with the steps before it kept (there is no rollback across steps).
//
// Refusals are AppErrors with the operator's message; the page puts its prefix ("Erro
// ao salvar: ", "Logomarca: ", ...) in front.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class AppServices;
class ErpBridgeProduction;
class LocalStore;
namespace platform {
class SecureStorage;
}

// What the page holds for one save.
struct FiscalPageValues {
  // Empresa e NFC-e.
  std::string uf;
  std::string serie = "1";
  std::string nextNumber = "1";
  int64_t environment = 2;
  bool enabled = false;
  // Company tax defaults, negative stock, roll paper.
  std::string cfop, csosn, pis, cofins, origin, unit;
  bool allowNegativeStock = false;
  int64_t paperMm = 80;
  // Quote header.
  std::string quoteFormat = "a4";
  std::string logoBase64, logoName, phone, email;
  // Payment methods: the switched-on keys and the whole catalogue, in order.
  std::vector<std::string> enabledMethods, catalog;
  // NF-e 55 panel: the thirteen fields (text) and whether a series is stored already.
  Json nfe55 = Json::object();
  bool nfe55Configured = false;
};

// The page's answers to its questions; each gives true for yes. Closing a dialog is no.
// Nothing (the page is gone) ends the production activation silently and only skips
// the NF-e 55 defaults.
struct FiscalPageQuestions {
  std::function<std::optional<bool>()> activateProduction;
  // Series and next number of the NF-e 55 defaults about to be stored.
  std::function<std::optional<bool>(const std::string& serie, const std::string& next)> confirmNfe55;
};

class FiscalSettingsActions {
 public:
  FiscalSettingsActions(LocalStore& store, platform::SecureStorage& secrets) : _store(store), _secrets(secrets) {}
  explicit FiscalSettingsActions(AppServices& services);

  // ---- loading ----
  // The page's values from the company row, the NFC-e settings row (needs
  // settings.manage), the company preferences and the NF-e 55 defaults, in that order. A
  // failure stops there: `error` gets its text and the later items keep their defaults.
  struct Loaded {
    FiscalPageValues values;
    std::string companyName, companyCnpj;
    bool manualContingency = false;
    std::string error;
  };
  Loaded load(const std::string& operatorId);

  // ---- main save ----
  // Steps 1 to 7; the questions are asked on the caller's terms (the page asks them on
  // the UI thread and answers here). Returns the closing message; nothing when the page
  // went away before the production confirmation.
  std::optional<std::string> save(const FiscalPageValues& values, const std::string& operatorId,
                                  const FiscalPageQuestions& ask);
  // Step 3's checks on the stored profile (no question): a refusal or nothing.
  void checkProductionActivation(const std::string& uf);
  // Step 6: the official pair of the UF and environment into the profile row, when both
  // exist. Returns whether it wrote.
  bool storeOfficialUrls(const std::string& uf, int64_t environment);
  // The fifteen company preferences of the main save, in order.
  static Json companyPreferenceValues(const FiscalPageValues& values);
  // Phone up to 45 characters, e-mail up to 160 and with "@" when not empty.
  static bool contactsValid(const std::string& phone, const std::string& email);

  // ---- NF-e 55 defaults ----
  // The NF-e 55 step: nothing when the panel has no text and no stored series; else
  // validate, confirm when the series or environment is new, store. Returns whether the
  // defaults are configured afterwards.
  bool persistNfe55(const FiscalPageValues& values, const std::string& operatorId,
                    const std::function<std::optional<bool>(const std::string&, const std::string&)>& confirm);
  // Before asking: nothing when the NF-e 55 step does not take part, else whether it
  // needs the confirmation (a validation refusal is thrown).
  std::optional<bool> nfe55NeedsConfirmation(const FiscalPageValues& values);
  // The map of the panel's values in the defaults' field order (trimmed; unit upper-cased).
  static Json nfeValues(const Json& panel);

  // ---- quote header ----
  void saveQuoteHeader(const FiscalPageValues& values, const std::string& operatorId);
  // A chosen logo file's bytes: checked and encoded as base64 (refusals with the texts).
  static std::string checkLogo(const std::string& bytes);

  // ---- manual contingency ----
  void setManualContingency(bool on, const std::string& operatorId);

  // ---- series synchronisation ----
  struct SeriesReservation {
    int64_t erpSerie = 0;
    int64_t firstNumber = 0;
  };
  // Steps 1 and 2: the ERP's reservation for this computer, refused while production
  // documents exist under another series.
  SeriesReservation reserveSeries(ErpBridgeProduction& erp);
  // Step 3's question is needed when the page's series is a number other than the ERP's.
  static bool seriesNeedsConfirmation(const std::string& pageSerie, const SeriesReservation& reservation);
  // Step 4: the next number to store.
  static int64_t syncedNextNumber(const std::string& pageSerie, const std::string& pageNext,
                                  const SeriesReservation& reservation);
  // Step 5: stores the row; returns the next number stored.
  int64_t storeSeries(const FiscalPageValues& values, const SeriesReservation& reservation,
                      const std::string& operatorId);

  // ---- payment methods ----
  // The new custom key for the add dialog, or a refusal with the dialog's text.
  static std::string newPaymentMethod(const std::vector<std::string>& catalog, const std::string& name,
                                      const std::string& code);
  // The snapshot's accounts that are maps, active and with an id.
  static std::vector<Json> activeAccounts(const Json& snapshot);

  static std::optional<int64_t> wholeNumber(const std::string& text);

 private:
  LocalStore& _store;
  platform::SecureStorage& _secrets;
};

}  // namespace velmora
