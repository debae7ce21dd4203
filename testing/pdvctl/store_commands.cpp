// pdvctl commands of the store: open the company database, first setup, login,
// operators, permissions and company preferences.
#include <chrono>
#include <thread>

#include "app/common/app_error.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/operator_store.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;
using velmora::OperatorStore;

// Every command reaches the database through this helper, so all of them share the one store the
// context's services hold rather than opening the file themselves.
velmora::LocalStore& store(pdvctl::Context& c) { return c.services().store(); }

// Reading the store's database is what brings the file up; the company is read only when the store
// reports it installed, so a database before first setup answers with a null company instead of
// failing. user_version is SQLite's own schema counter.
PDVCTL_COMMAND("open", "opens (creates or upgrades) the company database; prints version and company",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 auto& db = s.database();
                 Json company = nullptr;
                 if (s.installed()) company = s.company();
                 return Json{{"ok", true},
                             {"label", velmora::PdvCompanyProfile::label()},
                             {"path", db.file().string()},
                             {"user_version", db.queryValue("PRAGMA user_version")},
                             {"company", company}};
               });

// Another program busy with the file (a tool, a backup, a window closing its log), for
// race tests: the database file's exclusive lock, held for ms milliseconds, whatever the
// journal mode (in exclusive locking mode a WAL connection keeps the file itself locked).
PDVCTL_COMMAND("lock", "file= ms=: holds the database file's exclusive lock for ms milliseconds",
               [](pdvctl::Context& c) {
                 // The wait is bounded by 0 and 600000, at most ten minutes; 0 takes and drops the
                 // lock at once.
                 const int64_t ms = pdvctl::wholeParam(c, "ms", std::nullopt, 0, 600000);
                 // A second connection of its own on the named file, apart from the store's, so it
                 // competes for the lock as an outside program would.
                 auto db = velmora::sqlite::Database::open(c.require("file"),
                                                           velmora::sqlite::Database::Mode::ReadWrite);
                 db->setCheckpointOnClose(false);
                 // When another connection already holds the file, this one waits for it instead
                 // of failing at once, so the lock is taken as soon as the file frees.
                 db->waitWhenBusy();
                 // In SQLite's exclusive locking mode a lock, once taken, is kept until the
                 // connection closes, not released at the end of each transaction.
                 db->exec("PRAGMA locking_mode=EXCLUSIVE");
                 // BEGIN EXCLUSIVE asks for the write lock at the start of the transaction, so
                 // readers and writers elsewhere are shut out for the whole sleep.
                 db->exec("BEGIN EXCLUSIVE");
                 // A read inside the transaction makes the connection touch the file before the
                 // sleep starts, so the lock is in place while the thread waits.
                 db->queryValue("SELECT count(*) FROM sqlite_master");
                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                 // Under exclusive locking mode the commit does not hand the file back; the lock
                 // ends when `db` goes out of scope as the lambda returns.
                 db->exec("COMMIT");
                 return Json{{"ok", true}};
               });

// All six parameters are required and passed straight to firstSetup; the company printed
// afterwards is read back from the store.
PDVCTL_COMMAND("setup", "first setup: admin_name= cnpj= company= login= password= uf=", [](pdvctl::Context& c) {
  OperatorStore(store(c)).firstSetup(c.require("admin_name"), c.require("cnpj"), c.require("company"),
                                     c.require("login"), c.require("password"), c.require("uf"));
  return Json{{"ok", true}, {"company", store(c).company()}};
});

PDVCTL_COMMAND("login", "login= password=: prints the operator, or fails", [](pdvctl::Context& c) {
  auto op = OperatorStore(store(c)).authenticate(c.require("login"), c.require("password"));
  // A failed login is an answer with ok false, not an exception, so callers can tell a wrong
  // password from a broken command.
  if (!op) return Json{{"ok", false}, {"error", "Usuário ou senha inválidos."}};
  return Json{{"ok", true}, {"operator", *op}};
});

PDVCTL_COMMAND("operators",
               "lists operators; action=create actor= login= name= password= role= | "
               "action=block|enable actor= target=",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 // No action only lists; create, block and enable change an operator first;
                 // anything else throws. block and enable differ only in the flag passed at the
                 // call below.
                 const std::string action = c.get("action");
                 if (action == "create") {
                   OperatorStore(s).createOperator(c.require("actor"), c.require("login"), c.require("name"),
                                                   c.require("password"), c.require("role"));
                 } else if (action == "block" || action == "enable") {
                   OperatorStore(s).setOperatorActive(action == "enable", c.require("actor"), c.require("target"));
                 } else if (!action.empty()) {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 // The list is read after any change, so the output already shows the new or
                 // toggled operator.
                 return Json{{"ok", true}, {"operators", OperatorStore(s).operators()}};
               });

PDVCTL_COMMAND("permissions", "operator=: prints the permission map; actor= target= allow=code,code: stores it",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 // The presence of target switches the command from reading (operator=) to storing
                 // (actor= target= allow=).
                 if (c.params.count("target")) {
                   Json map = Json::object();
                   std::string allow = c.get("allow");
                   size_t start = 0;
                   // Splits allow on commas into a map of code to true. "sale,cash" gives start 0,
                   // comma 4, "sale"; then start 5, no comma, "cash" and break. Empty pieces, as
                   // in "a,,b,", are skipped; an empty allow gives an empty map.
                   while (start <= allow.size() && !allow.empty()) {
                     size_t comma = allow.find(',', start);
                     std::string code =
                         allow.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                     if (!code.empty()) map[code] = true;
                     if (comma == std::string::npos) break;
                     start = comma + 1;
                   }
                   OperatorStore(s).setPermissions(c.require("actor"), c.require("target"), map);
                   // The answer re-reads the stored permissions rather than echoing the parsed
                   // map.
                   return Json{{"ok", true}, {"permissions", OperatorStore(s).permissionsFor(c.require("target"))}};
                 }
                 return Json{{"ok", true}, {"permissions", OperatorStore(s).permissionsFor(c.require("operator"))}};
               });

PDVCTL_COMMAND("preferences", "prints the company preferences; actor= company_<key>=value ...: saves them",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 Json values = Json::object();
                 // Every parameter but actor is saved under its own name, so callers choose the
                 // keys; with no such parameter nothing is saved and actor is not required.
                 for (auto& [key, value] : c.params)
                   if (key != "actor") values[key] = value;
                 if (!values.empty()) s.saveCompanyPreferences(c.require("actor"), values);
                 return Json{{"ok", true}, {"preferences", s.companyPreferences()}};
               });

}  // namespace
