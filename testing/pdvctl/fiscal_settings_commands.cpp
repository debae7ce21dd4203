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
#include "pdvctl/commands.h"

namespace {

using velmora::Json;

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

Json rowOrNull(const std::optional<Json>& row) { return row ? *row : Json(nullptr); }

PDVCTL_COMMAND("fiscal-settings",
               "action=read actor= | action=configure actor= uf= ambiente=1|2 serie= next= enabled=true|false",
               [](pdvctl::Context& c) {
                 velmora::FiscalLocalService service(c.services().store());
                 const std::string action = c.get("action", "read");
                 if (action == "read")
                   return Json{{"ok", true}, {"settings", rowOrNull(service.configuration(c.require("actor")))}};
                 if (action != "configure") velmora::throwArgument("Ação desconhecida: " + action);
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
                 for (const char* key :
                      {"ie", "crt", "municipality_code", "municipality", "address_street", "address_number",
                       "address_district", "address_zip", "qr_url", "consulta_url", "certificate_path", "csc_id"})
                   if (c.params.count(key) != 0) values[key] = c.get(key);
                 std::string password, csc;
                 if (c.get("secrets") == "stdin") {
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
                 if (reference.empty()) {
                   auto profile = velmora::FiscalIssuerService(c.services()).read(c.require("actor"));
                   if (!profile) velmora::throwState("Perfil fiscal do emitente ausente.");
                   reference = profile->value("certificate_path", std::string());
                 }
                 Json answer = velmora::PdvCertificateInfoService(c.services()).read(reference);
                 answer["ok"] = true;
                 return answer;
               });

}  // namespace
