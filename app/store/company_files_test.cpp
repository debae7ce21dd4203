/*
 * Checks that the pdvctl tool and LocalStore keep the data folder private, with folders at 0700
 * and files at 0600. They run under a umask that would otherwise give 0755 and 0644. Setup in the
 * main and a company window, the legacy move, the tightening of existing loose entries on open,
 * and the tighten functions themselves are each exercised. looseEntries lists every entry that
 * breaks the rule, so a single comparison with an empty list covers the whole tree, and a link is
 * listed as a link rather than judged by its mode.
 */
#include "app/store/company_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/store/store_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
namespace fs = std::filesystem;

namespace {

// Runs the body under the usual umask, the one that gave every file 0644 and folder 0755.
class UsualUmask {
 public:
  // Sets umask 022 for the object's lifetime and restores the previous mask when it is destroyed.
  UsualUmask() : _old(::umask(022)) {}
  ~UsualUmask() { ::umask(_old); }

 private:
  mode_t _old;
};

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  // lstat reads a link's own mode, not its target's; a missing entry reads as 0.
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every entry under `folder` (the folder included) whose mode is not 0700 for a folder
// or 0600 for a file, as "path mode" lines; links are reported as such.
std::vector<std::string> looseEntries(const fs::path& folder) {
  std::vector<std::string> loose;
  auto check = [&](const fs::path& p) {
    // symlink_status sees a link as a link rather than as the entry it points to.
    auto status = fs::symlink_status(p);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", modeOf(p));
    if (fs::is_symlink(status)) {
      loose.push_back(p.string() + " link");
    } else if (fs::is_directory(status) ? modeOf(p) != 0700 : modeOf(p) != 0600) {
      loose.push_back(p.string() + " " + mode);
    }
  };
  check(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) check(entry.path());
  return loose;
}

// Runs the built pdvctl with APPDATA pointing at the temporary folder, so all its data lands
// there.
testkit::ProcessResult pdvctl(const fs::path& appData, std::vector<std::string> args) {
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.string();
  return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
}

// The option that selects the company window for kWindowCnpj, placed ahead of the command.
const std::string kCompanyWindow = std::string("--empresa=") + kWindowCnpj;

const std::vector<std::string> kSetup = {
    "setup", "admin_name=Ana", "cnpj=11222333000181", "company=Loja", "login=ana", "password=secret1", "uf=SP"};

}  // namespace

TEST(CompanyFiles, EverythingUnderTheDataFolderIsPrivateAfterSetup) {
  UsualUmask umask;
  // The main window writes under SorvaneERP, and a company window writes under empresas/<CNPJ>
  // inside it.
  for (bool companyWindow : {false, true}) {
    SCOPED_TRACE(companyWindow ? "company window" : "main window");
    testkit::TempDir appData;
    std::vector<std::string> args = kSetup;
    if (companyWindow) args.insert(args.begin(), kCompanyWindow);
    auto r = pdvctl(appData.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const fs::path main = appData.path() / "Velmora" / "SorvaneERP";
    const fs::path folder = companyWindow ? main / "empresas" / kWindowCnpj : main;
    EXPECT_TRUE(fs::exists(folder / "sorvane.db"));
    EXPECT_EQ(looseEntries(folder), std::vector<std::string>{});
    // The store open again in this process: its write-ahead log and shared memory are
    // there while the handle lives, and private too.
    {
      // Points this process's APPDATA at the same temporary folder while the store is opened.
      testkit::EnvGuard appDataEnv("APPDATA", appData.path().string());
      PdvCompanyProfile::initialize(companyWindow ? std::vector<std::string>{kCompanyWindow}
                                                  : std::vector<std::string>{});
      SystemClock clock;
      LocalStore store(clock);
      // A write makes the -wal and -shm files exist while the handle is open.
      store.database().exec("INSERT INTO settings(key, value) VALUES ('teste.arquivos', '1')");
      for (const char* name : {"sorvane.db", "sorvane.db-wal", "sorvane.db-shm"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
      EXPECT_EQ(looseEntries(folder), std::vector<std::string>{});
      // Resets the profile to the main window so later tests do not run on the company window.
      PdvCompanyProfile::initialize({});
    }
    if (companyWindow) {
      // The intermediate empresas folder is private too.
      EXPECT_EQ(modeOf(main / "empresas"), 0700u);
    }
  }
}

TEST(CompanyFiles, LegacyMoveLeavesOnlyPrivateFiles) {
  UsualUmask umask;
  testkit::TempDir appData;
  {
    // A legacy database with one company row, made under umask 022 in the older folder.
    auto legacy = makeDatabaseAt(appData.path() / "Velmora" / "Sorvane" / "sorvane.db", 16);
    legacy->exec("INSERT INTO company VALUES (1, 'Loja', '11222333000181', 'SP')");
  }
  // Opening moves it into SorvaneERP, leaving the rollback copy and the record file beside the new
  // database.
  auto r = pdvctl(appData.path(), {"open"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path folder = appData.path() / "Velmora" / "SorvaneERP";
  for (const char* name : {"sorvane.db.rollback-v11.sqlite", "migration_source.json"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_EQ(looseEntries(folder), std::vector<std::string>{});
  // The legacy file is only read, its mode included.
  EXPECT_EQ(modeOf(appData.path() / "Velmora" / "Sorvane" / "sorvane.db"), 0644u);
}

TEST(CompanyFiles, LooseFilesOfOursAreTightenedOnOpenButNeverThroughALink) {
  UsualUmask umask;
  testkit::TempDir appData;
  testkit::TempDir elsewhere;
  const fs::path main = appData.path() / "Velmora" / "SorvaneERP";
  const fs::path folder = main / "empresas" / kWindowCnpj;
  // Pre-existing loose entries: a 0644 database, folders at 0755, and the rollback copy's name
  // used by a link to a file elsewhere.
  makeDatabaseAt(folder / "sorvane.db", 16);  // made under umask 022
  testkit::writeFile(elsewhere / "outside", "x");
  fs::create_symlink(elsewhere / "outside", folder / "sorvane.db.rollback-v11.sqlite");
  ::chmod(folder.c_str(), 0755);
  ::chmod((main / "empresas").c_str(), 0755);
  ASSERT_EQ(modeOf(folder / "sorvane.db"), 0644u);
  ASSERT_EQ(modeOf(elsewhere / "outside"), 0644u);

  auto r = pdvctl(appData.path(), {kCompanyWindow, "open"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // After opening, only the link is still reported, so the store's own files and folders were
  // tightened.
  EXPECT_EQ(looseEntries(folder), std::vector<std::string>{folder.string() + "/sorvane.db.rollback-v11.sqlite link"});
  EXPECT_EQ(modeOf(main / "empresas"), 0700u);
  // The link's target keeps its mode and contents, so the link was not followed.
  EXPECT_EQ(modeOf(elsewhere / "outside"), 0644u);
  EXPECT_EQ(testkit::readFile(elsewhere / "outside"), "x");
}

TEST(CompanyFiles, TighteningKeepsTheOwnersBitsAndLeavesOtherKindsAlone) {
  UsualUmask umask;
  testkit::TempDir dir;
  testkit::writeFile(dir / "readonly", "x");
  ::chmod((dir / "readonly").c_str(), 0444);
  // Group and other bits are removed while the owner's bits stay, so 0444 becomes 0400.
  company_files::tightenFile(dir / "readonly");
  EXPECT_EQ(modeOf(dir / "readonly"), 0400u);  // a read-only database stays read-only

  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0755);
  // tightenFile leaves a folder alone, and tightenFolder then tightens it.
  company_files::tightenFile(dir / "folder");
  EXPECT_EQ(modeOf(dir / "folder"), 0755u);
  company_files::tightenFolder(dir / "folder");
  EXPECT_EQ(modeOf(dir / "folder"), 0700u);
  company_files::tightenFile(dir / "missing");  // nothing to do, no failure

  // Every missing level is created with 0700.
  company_files::makePrivateFolder(dir / "a" / "b" / "c");
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir / p), 0700u) << p;
  testkit::writeFile(dir / "file", "x");
  // A plain file where the folder should be makes the call throw.
  EXPECT_THROW(company_files::makePrivateFolder(dir / "file"), fs::filesystem_error);
}
