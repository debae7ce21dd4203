#pragma once
// The till's only client of the two local device programs on this computer:
// - the print bridge ("Velmora Print Bridge", http://127.0.0.1:9191): printers, the ESC/POS
//   cash drawer command and the detection of card-payment (TEF) software; every request
//   carries the local token in X-Velmora-Print-Token;
// - the equipment agent ("Velmora Equipamentos Agent", http://127.0.0.1:8092): the scale.
// The ports are the services' (AppServices::devicePorts()).
//
// The company's device settings: the record {printer, cashAutoOpen} in the preferences
// under "velmora.devices.v1.<CNPJ digits>" (the key carries the CNPJ itself), and two
// secrets in the secure storage under per-company keys: the bridge token and the drawer
// PIN (a default until one is saved). No secret is ever written to the preferences.
//
// Every operation is synchronous (screens call them through runInBackground) and opens
// its own HTTP requests with their own time limits; nothing is retried. Failures are
// AppError with the operator's text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class AppServices;

class PdvDeviceIntegration {
 public:
  // The drawer PIN sent until the operator saves another.
  static constexpr const char* kDefaultDrawerPin = "1234";

  // The settings as one map: the record's fields (`printer`, `cashAutoOpen`, ...) and
  // `token` when one is stored. A missing record, or one that is empty or not a JSON
  // object, gives no fields. A token left in an older record moves into the secure
  // storage (unless that holds one already) and leaves the record. Fails only without the
  // company's CNPJ ("Configure a empresa antes dos equipamentos.") or on a store failure.
  static Json load(AppServices& services);

  // Saves the settings: `printer` trimmed and `cashAutoOpen` in the record, the trimmed
  // token in the secure storage, and `pin` (digits; empty keeps the stored one). Needs
  // `settings.manage`; adds a "device.settings.save" audit row (never a secret). Every
  // refusal leaves the record, the secure storage and the audit log as they were.
  static void save(AppServices& services, const std::string& operatorId, bool cashAutoOpen, const std::string& printer,
                   const std::string& token, const std::string& pin = "");

  // The printer names of the bridge, in its order, without empty names.
  static std::vector<std::string> printers(AppServices& services, const std::string& token);
  // The bridge's whole answer of GET /tef/status.
  static Json tefStatus(AppServices& services, const std::string& token);
  // A manual drawer command with the printer as typed. Needs `cash.withdraw` (checked
  // before anything is sent) and adds a "cash.drawer.open" audit row with `automatic`
  // false whatever the outcome; fails with the command's failure.
  static void testDrawer(AppServices& services, const std::string& operatorId, const std::string& token,
                         const std::string& printer);
  // After a cash sale is stored: opens the drawer when automatic opening is on and records
  // it. Never fails: gives the warning to show the operator, or nothing.
  static std::optional<std::string> afterCashSale(AppServices& services, int64_t saleNumber,
                                                  const std::string& operatorId);
  // The scale's stable weight in kg (above 0, at most 300), or a failure for the operator.
  static double readStableWeightKg(AppServices& services);
  // The item quantity of a weight: unit "KG" (any case and blanks) gives the weight at 3
  // decimals, "G" the whole grams; an exact half goes up. Argument errors otherwise.
  static double quantityForUnit(const std::string& unit, double weightKg);

  // "velmora.devices.v1." + the company's CNPJ digits.
  static std::string settingsKey(AppServices& services);
  // The secure-storage keys of the token and the PIN (per company).
  static std::string tokenKey();
  static std::string pinKey();
};

}  // namespace velmora
