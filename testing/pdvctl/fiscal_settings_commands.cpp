// pdvctl commands of the fiscal settings: the NFC-e settings row, the issuer profile and
// its secrets, the certificate reference's label, the production readiness check and the
// certificate query through the engine. Secrets are read from standard input only.
#include <iostream>
#include <string>

#include "app/common/app_error.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/fiscal_local_service.h"
#include "app/fiscal_settings/fiscal_production_preflight_r14.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/fiscal_settings/pdv_certificate_info_service.h"
#include "app/shell/app_services.h"
#include "app/erp/erp_bridge_production.h"
#include "app/fiscal_settings/fiscal_settings_actions.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/store/local_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"

namespace {

using velmora::Json;

// Parses the named required parameter as a whole signed 64-bit number: the whole text must be
// consumed, so "12" gives 12 while "12a" stops at used=2 of 3 and is refused. Empty or
// out-of-range text makes std::stoll throw, which is caught and reported as the same input error.
int64_t number(const pdvctl::Context& c, const std::string& name) {
  const std::string& text = c.require(name);
  try {
    std::size_t used = 0;
    int64_t value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  velmora::throwInput("Valor numérico inválido: " + name + ".");
}

// An absent row becomes JSON null, so the answer always carries its key.
Json rowOrNull(const std::optional<Json>& row) { return row ? *row : Json(nullptr); }

// The action defaults to read. Configure requires ambiente, next, serie, uf and actor, and enabled
// counts as true only for the exact text "true".
PDVCTL_COMMAND("fiscal-settings",
               "action=read actor= | action=configure actor= uf= ambiente=1|2 serie= next= enabled=true|false",
               [](pdvctl::Context& c) {
                 velmora::FiscalLocalService service(c.services().store());
                 const std::string action = c.get("action", "read");
                 if (action == "read")
                   return Json{{"ok", true}, {"settings", rowOrNull(service.configuration(c.require("actor")))}};
                 if (action != "configure") velmora::throwArgument("Ação desconhecida: " + action);
                 // The arguments reach configureDraft in this order: ambiente, enabled, next,
                 // actor, serie, uf.
                 service.configureDraft(number(c, "ambiente"), c.get("enabled", "false") == "true", number(c, "next"),
                                        c.require("actor"), number(c, "serie"), c.require("uf"));
                 return Json{{"ok", true}};
               });

PDVCTL_COMMAND("issuer",
               "action=read actor= | action=save actor= ie= crt= municipality_code= municipality= address_street= "
               "address_number= address_district= address_zip= qr_url= consulta_url= certificate_path= csc_id= "
               "[secrets=stdin: first line the A1 password, second line the CSC token; empty keeps the stored one]",
               [](pdvctl::Context& c) {
                 velmora::FiscalIssuerService service(c.services());
                 const std::string action = c.get("action", "read");
                 if (action == "read")
                   return Json{{"ok", true}, {"profile", rowOrNull(service.read(c.require("actor")))}};
                 if (action != "save") velmora::throwArgument("Ação desconhecida: " + action);
                 Json values = Json::object();
                 // Only keys actually passed are copied, so an omitted field is absent from values
                 // while a passed empty one is an empty string.
                 for (const char* key :
                      {"ie", "crt", "municipality_code", "municipality", "address_street", "address_number",
                       "address_district", "address_zip", "qr_url", "consulta_url", "certificate_path", "csc_id"})
                   if (c.params.count(key) != 0) values[key] = c.get(key);
                 // Both secrets stay empty unless secrets=stdin.
                 std::string password, csc;
                 if (c.get("secrets") == "stdin") {
                   // The password is read first and the CSC token second, one line each; a line
                   // missing at end of input leaves its string empty.
                   std::getline(std::cin, password);
                   std::getline(std::cin, csc);
                 }
                 service.save(password, csc, values, c.require("actor"));
                 return Json{{"ok", true}};
               });

PDVCTL_COMMAND("a3-label", "reference=: the display text of a certificate reference", [](pdvctl::Context& c) {
  const std::string reference = c.get("reference");
  return Json{
      {"ok", true}, {"a3", velmora::PdvA3Service::isA3(reference)}, {"label", velmora::PdvA3Service::label(reference)}};
});

// Both the store and the secure storage go to the check, so it can inspect the settings and the
// stored secrets together.
PDVCTL_COMMAND("readiness", "actor=: the production readiness problems (empty: ready)", [](pdvctl::Context& c) {
  auto problems = velmora::FiscalProductionPreflightR14::inspect(c.services().store(), c.services().secureStorage(),
                                                                 c.require("actor"));
  return Json{{"ok", true}, {"problems", problems}};
});

PDVCTL_COMMAND("cert-info",
               "actor= [reference=]: the certificate's subject, CNPJ and validity through the engine (default: the "
               "issuer profile's reference)",
               [](pdvctl::Context& c) {
                 std::string reference = c.get("reference");
                 // Without reference=, the issuer profile's certificate_path is used. A missing
                 // profile is a state error, and a profile without that field yields an empty
                 // reference.
                 if (reference.empty()) {
                   auto profile = velmora::FiscalIssuerService(c.services()).read(c.require("actor"));
                   if (!profile) velmora::throwState("Perfil fiscal do emitente ausente.");
                   reference = profile->value("certificate_path", std::string());
                 }
                 Json answer = velmora::PdvCertificateInfoService(c.services()).read(reference);
                 // ok is set after the engine's answer is built, replacing any ok it already held.
                 answer["ok"] = true;
                 return answer;
               });

// The fiscal settings page's series synchronisation, with the operator's yes (confirm=1)
// when the page's series differs from the ERP's. crash_at=K: see pdvctl/crash_points.h.
PDVCTL_COMMAND("fiscal-page",
               "action=sync-series actor= serie= next= [ambiente=2 enabled=false uf=] [confirm=1] [crash_at=K] "
               "[ca=PEM flags-folder=DIR]",
               [](pdvctl::Context& c) {
                 if (c.require("action") != "sync-series") velmora::throwArgument("Ação desconhecida.");
                 auto& services = c.services();
                 // A given ca= is applied to the HTTP client before the ERP bridge is created, so
                 // the reservation's requests trust only that PEM.
                 if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
                 velmora::FiscalSettingsActions actions(services);
                 velmora::FiscalPageValues values;
                 values.serie = c.get("serie");
                 values.nextNumber = c.get("next");
                 // Only "1" selects environment 1; any other value, or none, gives 2.
                 values.environment = c.get("ambiente", "2") == "1" ? 1 : 2;
                 values.enabled = c.get("enabled") == "true";
                 // Without uf=, the company row's uf is used, or an empty text if the row has
                 // none.
                 values.uf = c.get("uf", services.store().company().value("uf", std::string()));
                 velmora::ErpBridgeProduction erp(services);
                 // The ERP reservation comes before the confirmation check because that check
                 // compares the page's series with it. The bridge is disposed right after, before
                 // anything is stored.
                 const auto reservation = actions.reserveSeries(erp);
                 erp.dispose();
                 // When the series differs and confirm=1 is absent, the command returns
                 // stored=false without writing anything and without arming crash points.
                 if (velmora::FiscalSettingsActions::seriesNeedsConfirmation(values.serie, reservation) &&
                     c.get("confirm") != "1")
                   return Json{{"ok", true}, {"stored", false}};
                 // Crash points are armed only after confirmation, so the counted statements are
                 // those of storeSeries.
                 const bool crashTest = pdvctl::armCrashAt(c, services.store().database());
                 Json answer{{"ok", true}, {"stored", true}};
                 // The reported series is the ERP's reserved one, not the page's serie=.
                 answer["serie"] = reservation.erpSerie;
                 answer["next_number"] = actions.storeSeries(values, reservation, c.require("actor"));
                 if (crashTest) answer["events"] = pdvctl::statementEvents();
                 return answer;
               });

PDVCTL_COMMAND("nfe55-defaults",
               "action=read | action=save actor= natureza= serie= numero_inicial= ambiente= pagamento= indicador_ie= "
               "consumidor_final= [cfop= origem= csosn= pis= cofins= unidade=] [crash_at=K]",
               [](pdvctl::Context& c) {
                 velmora::PdvNfe55Defaults defaults(c.services().store());
                 // Any action value other than read takes the save path.
                 if (c.get("action", "read") == "read") return Json{{"ok", true}, {"defaults", defaults.read()}};
                 Json values = Json::object();
                 // Only the fields PdvNfe55Defaults lists and the caller passed go into values;
                 // other parameters are ignored.
                 for (const std::string& field : velmora::PdvNfe55Defaults::fields())
                   if (c.params.count(field)) values[field] = c.get(field);
                 // Crash points are armed just before save, so the statement events counted are
                 // the save's.
                 const bool crashTest = pdvctl::armCrashAt(c, c.services().store().database());
                 defaults.save(values, c.require("actor"));
                 Json answer{{"ok", true}};
                 // The statement events are added only when crash_at armed a crash test.
                 if (crashTest) answer["events"] = pdvctl::statementEvents();
                 return answer;
               });

}  // namespace
