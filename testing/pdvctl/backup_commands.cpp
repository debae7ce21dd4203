// pdvctl commands of the verified backups and of the integration flags.
#include "app/common/app_error.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/local_store.h"
#include "app/store/pdv_backup_export.h"
#include "app/store/pdv_backup_recovery.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/backup_store.h"
#include "pdvctl/commands.h"

namespace {

using velmora::BackupStore;
using velmora::Json;

// Every handler reaches the run's one store through the context's services, which are built on the
// first call to services().
velmora::LocalStore& store(pdvctl::Context& c) { return c.services().store(); }

// Turns an export result into the command's answer, giving the copied backup and its manifest as
// path strings.
Json exported(const velmora::PdvBackupExportResult& r) {
  return Json{{"ok", true}, {"copy", r.copy.string()}, {"manifest", r.manifest.string()}};
}

PDVCTL_COMMAND("backup",
               "action=now (default): the day's verified backup | action=inspect file= | "
               "action=export folder= | action=auto: the automatic destination | "
               "action=auto-set folder= | action=auto-clear | action=auto-run",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 // With no action parameter the command falls back to "now", so a bare `backup`
                 // makes the day's verified backup and answers with its path.
                 const std::string action = c.get("action", "now");
                 using velmora::PdvBackupExport;
                 if (action == "now") return Json{{"ok", true}, {"path", BackupStore(s).backupLocalData().string()}};
                 if (action == "inspect") {
                   auto r = velmora::PdvBackupRecovery::inspect(c.require("file"));
                   return Json{{"ok", true}, {"cnpj", r.cnpj}, {"sales", r.sales}, {"schema", r.schema}};
                 }
                 if (action == "export") return exported(PdvBackupExport::saveIn(s, c.require("folder")));
                 // auto-set and auto-clear do not return here. After changing the destination they
                 // fall through to the read at the end, so their answer shows the destination as
                 // it is now stored. "auto" reaches that same read directly.
                 if (action == "auto-set")
                   PdvBackupExport::setAutomaticDestination(s, c.services().preferences(), c.require("folder"));
                 else if (action == "auto-clear")
                   PdvBackupExport::setAutomaticDestination(s, c.services().preferences(), std::nullopt);
                 else if (action == "auto-run") {
                   auto copy = PdvBackupExport::automaticCopyIfConfigured(s, c.services().preferences());
                   // The copy is JSON null when the call gives back no path, and a string path
                   // otherwise.
                   return Json{{"ok", true}, {"copy", copy ? Json(copy->string()) : Json(nullptr)}};
                 } else if (action != "auto") {
                   // Any other action is refused here, before the destination read below.
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 auto folder = PdvBackupExport::automaticDestination(c.services().preferences());
                 // An unset destination is reported as JSON null rather than as an empty string.
                 return Json{{"ok", true}, {"destination", folder ? Json(folder->string()) : Json(nullptr)}};
               });

PDVCTL_COMMAND("flags", "the integration flags read now from pdv_integracoes.json beside the program",
               [](pdvctl::Context&) {
                 // flags builds a fresh PdvIntegrationModes on each call and never touches the
                 // context, so no services or store are built for it.
                 const velmora::PdvIntegrationModes modes;
                 const auto flags = modes.current();
                 return Json{{"ok", true},
                             {"file", modes.file().string()},
                             {"erp", flags.erp},
                             {"multicaixa", flags.multicaixa},
                             {"any", modes.any()}};
               });

}  // namespace
