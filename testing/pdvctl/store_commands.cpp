// pdvctl commands of the store: open the company's database and report it.
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "pdvctl/commands.h"

namespace {

// The window the app would be: the company argument, validated like at start-up.
velmora::LocalStore& store(pdvctl::Context& c) {
  velmora::PdvCompanyProfile::initialize(c.appArguments);
  return velmora::LocalStore::instance();
}

PDVCTL_COMMAND("open", "opens (creates or upgrades) the company database; prints version and company",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 auto& db = s.database();
                 velmora::Json company = nullptr;
                 if (s.installed()) company = s.company();
                 return velmora::Json{{"ok", true},
                                      {"label", velmora::PdvCompanyProfile::label()},
                                      {"path", db.file().string()},
                                      {"user_version", db.queryValue("PRAGMA user_version")},
                                      {"company", company}};
               });

}  // namespace
