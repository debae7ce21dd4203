/*
 * Exercises PdvBackupExport on a store from BackupTest, whose test clock fixes the day and time
 * that go into names and the manifest. A first export must write the verified pair, and a second
 * export that day must touch no file. What already sits in the destination picks between writing,
 * verifying and each refusal, and every refusal leaves the folder as it was. The data folder,
 * links into it and missing folders are refused. The automatic destination is kept per company,
 * exports started together take turns, and a pdvctl export killed part-way leaves a blocking
 * partial copy.
 */
#include "app/store/pdv_backup_export.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/platform/preferences.h"
#include "app/store/backup_testing.h"
#include "testkit/app_error_testing.h"
#include "app/store/pdv_backup_recovery.h"
#include "app/store/backup_store.h"

using namespace velmora;
using namespace velmora::backup_testing;
namespace fs = std::filesystem;

namespace {

// A file's inode, modification and change times to the nanosecond, and its content hash. Equal
// states before and after show the file was not replaced (new inode), rewritten or touched in its
// metadata.
struct FileState {
  ino_t inode;
  int64_t modified;
  int64_t changed;
  std::string sha;
  bool operator==(const FileState&) const = default;
};

FileState stateOf(const fs::path& file) {
  struct stat st {};
  // A failed stat is reported through EXPECT_EQ, but the function still returns, with the
  // zero-initialised fields.
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, testkit::sha256Hex(testkit::readFile(file))};
}

// Every name in the folder with the SHA-256 of its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& name : namesIn(folder))
    files[name] = fs::is_regular_file(folder / name) ? testkit::sha256Hex(testkit::readFile(folder / name)) : "";
  return files;
}

// Each test gets a fresh destination folder beside the store and backups folder that BackupTest
// provides.
class BackupExport : public BackupTest {
 protected:
  testkit::TempDir destination;
  platform::Preferences prefs;
};

// The destination key for the fixture's company after PdvCompanyProfile::scopedKey. The test below
// checks that the bare kDestinationKey is never written.
const char* kScopedKey = "sorvane.backup.external_directory.v1.empresa.11222333000181";

}  // namespace

TEST_F(BackupExport, ExportWritesTheVerifiedPairAndAnotherExportTheSameDayChangesNothing) {
  const PdvBackupExportResult result = PdvBackupExport::saveIn(store(), destination.path());
  std::smatch m;
  const std::string copyName = result.copy.filename().string();
  // The name is the prefix, the company's CNPJ, the clock's UTC date and the first 12 hex digits
  // of the SHA-256. The capture keeps those 12 digits so they can be checked against the
  // manifest's full hash.
  ASSERT_TRUE(std::regex_match(copyName, m, std::regex(R"(velmora_pdv_11222333000181_2025-03-01_([0-9a-f]{12})\.db)")))
      << copyName;
  const std::string h12 = m[1];
  EXPECT_EQ(result.copy.parent_path(), destination.path());
  EXPECT_EQ(result.manifest, destination / ("velmora_pdv_11222333000181_2025-03-01_" + h12 + ".sha256.json"));
  EXPECT_EQ(namesIn(destination.path()), (std::vector<std::string>{copyName, result.manifest.filename().string()}));
  // The copy is readable and writable by its owner only.
  EXPECT_EQ(modeOf(result.copy), 0600u);

  // The manifest: compact JSON, seven members in order, the copy's hash as sha256sum sees it.
  auto sum = testkit::runProcess("/usr/bin/sha256sum", {result.copy.string()});
  ASSERT_EQ(sum.exitCode, 0) << sum.err;
  const std::string sha = sum.out.substr(0, 64);
  const std::string text = testkit::readFile(result.manifest);
  const Json manifest = Json::parse(text);
  // Dumping the parsed manifest must give back the file byte for byte, so the file holds the
  // library's compact form with no spaces and no trailing newline.
  EXPECT_EQ(manifest.dump(), text);
  std::vector<std::string> keys;
  for (auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "created_utc", "cnpj", "schema", "sales", "sha256", "file"}));
  EXPECT_EQ(manifest["program"], "Velmora PDV");
  EXPECT_EQ(manifest["created_utc"], "2025-03-01T12:00:00.000Z");
  EXPECT_EQ(manifest["cnpj"], store_testing::kWindowCnpj);
  EXPECT_EQ(manifest["schema"], 19);
  EXPECT_EQ(manifest["sales"], 3);
  EXPECT_EQ(manifest["sha256"], sha);
  EXPECT_EQ(manifest["file"], copyName);
  EXPECT_EQ(sha.substr(0, 12), h12);
  // The exported copy has the same bytes as the day's local backup in the backups folder.
  EXPECT_EQ(testkit::sha256Hex(testkit::readFile(backups() / "sorvane_2025-03-01.db")), sha);

  // Again the same day, later: the pair is verified, not a byte or a time changes.
  const FileState copyBefore = stateOf(result.copy), manifestBefore = stateOf(result.manifest);
  // The clock stays within the same UTC day, so the names saveIn computes match the existing pair
  // and it takes its verify-only branch.
  testClock.advance(std::chrono::hours(2));
  const PdvBackupExportResult again = PdvBackupExport::saveIn(store(), destination.path());
  EXPECT_EQ(again.copy, result.copy);
  EXPECT_EQ(again.manifest, result.manifest);
  // Inode, both times and hash are unchanged, so the pair was only read.
  EXPECT_EQ(stateOf(result.copy), copyBefore);
  EXPECT_EQ(stateOf(result.manifest), manifestBefore);
  EXPECT_EQ(namesIn(destination.path()).size(), 2u);
}

TEST_F(BackupExport, WhatIsAlreadyInTheDestinationDecidesAndARefusalChangesNothing) {
  testkit::TempDir reference;
  // A real export into a scratch folder supplies a valid copy, a valid manifest and their names,
  // which the cases below plant in different combinations.
  const auto made = PdvBackupExport::saveIn(store(), reference.path());
  const std::string copyName = made.copy.filename().string(), manifestName = made.manifest.filename().string();
  const std::string copy = testkit::readFile(made.copy), manifest = testkit::readFile(made.manifest);
  const Json fields = Json::parse(manifest);
  // The reference manifest with one member replaced, dumped compactly.
  auto edited = [&](const std::string& key, const Json& value) {
    Json m = fields;
    m[key] = value;
    return m.dump();
  };

  struct Case {
    std::string what;
    std::optional<std::string> copy, manifest, partial;
    std::string message;
  };
  const std::string otherSha(64, '0');
  // Each case says which of copy, manifest and partial file exist, with what content, and the
  // expected failure text, where "(ok)" stands for no failure. A manifest in a list fails the
  // object test. A copy with one extra byte fails the hash before the manifest is read. An empty
  // partial file blocks just as a truncated one does.
  const std::vector<Case> cases = {
      {"manifesto com outro sha256", copy, edited("sha256", otherSha), {}, "Manifesto anterior inválido."},
      {"manifesto com outro cnpj", copy, edited("cnpj", "99888777000166"), {}, "Manifesto anterior inválido."},
      {"manifesto com schema em texto", copy, edited("schema", "16"), {}, "Manifesto anterior inválido."},
      {"manifesto sem sha256",
       copy,
       Json{{"cnpj", fields["cnpj"]}, {"schema", 18}}.dump(),
       {},
       "Manifesto anterior inválido."},
      {"manifesto que não é JSON", copy, "{\"sha256\":", {}, "Manifesto anterior inválido."},
      {"manifesto em lista", copy, "[" + manifest + "]", {}, "Manifesto anterior inválido."},
      {"cópia diferente", copy + "x", manifest, {}, "Arquivo de destino existente com conteúdo diferente."},
      {"cópia sem manifesto", copy, {}, {}, "Cópia anterior incompleta. Não sobrescrever."},
      {"manifesto sem cópia", {}, manifest, {}, "Cópia anterior incompleta. Não sobrescrever."},
      {"cópia parcial", {}, {}, copy.substr(0, 4096), "Existe cópia parcial. Inspecione antes de repetir."},
      {"cópia parcial vazia", {}, {}, "", "Existe cópia parcial. Inspecione antes de repetir."},
      {"tudo certo", copy, manifest, {}, "(ok)"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    if (c.copy) testkit::writeFile(dir / copyName, *c.copy);
    if (c.manifest) testkit::writeFile(dir / manifestName, *c.manifest);
    if (c.partial) testkit::writeFile(dir / (copyName + ".parcial"), *c.partial);
    const auto before = snapshot(dir.path());
    EXPECT_EQ(testkit::failure([&] { PdvBackupExport::saveIn(store(), dir.path()); }), c.message) << c.what;
    // Whatever the outcome, the ok case included, the folder keeps the same names and contents.
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
  }
}

TEST_F(BackupExport, TheDataFolderAnythingInsideItAndMissingFoldersAreRefused) {
  PdvBackupExport::saveIn(store(), destination.path());  // makes the backups folder
  fs::create_directories(folder() / "avatars");
  // These links lead from the outside destination into the data folder and its backups. comparable
  // resolves them, so they still count as inside.
  fs::create_directory_symlink(folder(), destination / "link-to-data");
  fs::create_directory_symlink(backups(), destination / "link-to-backups");
  testkit::writeFile(destination / "a-file", "x");
  std::string shouted = folder().string();
  // The same data path with one folder name in upper case. Paths are compared in lower case, so it
  // still matches.
  shouted.replace(shouted.find("SorvaneERP"), 10, "SORVANEERP");
  const std::string outside = "Escolha uma pasta fora do banco de dados do PDV.";
  // The outside check runs before the existence check, so "nova/pasta", which does not exist,
  // still gets the outside message. The ".." path resolves back to the backups folder, and the
  // trailing separator is trimmed. An existing plain file and an empty path both get the
  // missing-folder message.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {folder(), outside},
      {backups(), outside},
      {backups().string() + "/", outside},
      {folder() / "avatars", outside},
      {folder() / "nova" / "pasta", outside},
      {folder() / "avatars" / ".." / ".." / fs::path(folder()).filename() / "backups", outside},
      {destination / "link-to-data", outside},
      {destination / "link-to-backups", outside},
      {destination / "link-to-data" / "avatars", outside},
      {shouted, outside},
      {destination / "nao-existe", "A pasta de destino não existe."},
      {destination / "a-file", "A pasta de destino não existe."},
      {"", "A pasta de destino não existe."},
  };
  // Refusals must not write: the backups keep their contents, avatars stays empty and the data
  // folder keeps its number of entries.
  const auto dataBefore = snapshot(folder());
  const auto backupsBefore = snapshot(backups());
  for (const auto& [path, message] : cases)
    EXPECT_EQ(testkit::failure([&] { PdvBackupExport::saveIn(store(), path); }), message) << path;
  EXPECT_EQ(snapshot(backups()), backupsBefore);
  EXPECT_EQ(namesIn(folder() / "avatars"), std::vector<std::string>{});
  EXPECT_EQ(snapshot(folder()).size(), dataBefore.size());
}

TEST_F(BackupExport, ABackupOfAnotherCompanyIsNotExported) {
  BackupStore(store()).backupLocalData();
  // The company row now holds a different CNPJ from the backup made just before, so saveIn refuses
  // at its first check and nothing reaches the destination.
  store().database().run("UPDATE company SET cnpj='99888777000166'");
  EXPECT_EQ(testkit::failure([&] { PdvBackupExport::saveIn(store(), destination.path()); }),
            "CNPJ do backup não corresponde ao perfil ativo.");
  EXPECT_EQ(namesIn(destination.path()), std::vector<std::string>{});
}

TEST_F(BackupExport, TheAutomaticDestinationIsRememberedPerCompanyAfterAGoodFirstCopy) {
  platform::Preferences preferences;
  // With nothing set, both calls give nullopt and no export runs.
  EXPECT_EQ(PdvBackupExport::automaticDestination(prefs), std::nullopt);
  EXPECT_EQ(PdvBackupExport::automaticCopyIfConfigured(store(), prefs), std::nullopt);

  EXPECT_EQ(testkit::failure([&] {
              // setAutomaticDestination first checks for the folder itself, with its own message,
              // before calling saveIn.
              PdvBackupExport::setAutomaticDestination(store(), prefs, (destination / "nao-existe").string());
            }),
            "A pasta de backup externo não está acessível.");
  // An existing folder passes that first check, so saveIn's refusal comes through and nothing is
  // remembered.
  EXPECT_EQ(testkit::failure([&] { PdvBackupExport::setAutomaticDestination(store(), prefs, folder().string()); }),
            "Escolha uma pasta fora do banco de dados do PDV.");
  EXPECT_FALSE(preferences.contains(kScopedKey));

  // The spaces around the text and the trailing separator are trimmed, and the stored value is the
  // absolute path without them.
  PdvBackupExport::setAutomaticDestination(store(), prefs, "  " + destination.path().string() + "/  ");
  EXPECT_EQ(preferences.getString(kScopedKey), destination.path().string());
  EXPECT_FALSE(preferences.contains(PdvBackupExport::kDestinationKey));
  EXPECT_EQ(namesIn(destination.path()).size(), 2u);  // the first copy and its manifest
  EXPECT_EQ(PdvBackupExport::automaticDestination(prefs), destination.path());
  auto copy = PdvBackupExport::automaticCopyIfConfigured(store(), prefs);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), destination.path());

  // A stored blank value reads as no destination.
  preferences.setString(kScopedKey, "   ");
  EXPECT_EQ(PdvBackupExport::automaticDestination(prefs), std::nullopt);
  // Both an absent folder and a blank one remove the key and stop the automatic copy.
  for (const std::optional<std::string>& off : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    preferences.setString(kScopedKey, destination.path().string());
    PdvBackupExport::setAutomaticDestination(store(), prefs, off);
    EXPECT_FALSE(preferences.contains(kScopedKey));
    EXPECT_EQ(PdvBackupExport::automaticCopyIfConfigured(store(), prefs), std::nullopt);
  }
  EXPECT_EQ(namesIn(destination.path()).size(), 2u);  // exported files stay
}

// Exports started together (the panel and the workspace's run) take turns: every one
// returns the same pair and none trips over another's partial copy.
TEST_F(BackupExport, ExportsStartedTogetherTakeTurns) {
  // Filler rows enlarge the database that the four exports copy.
  addFiller(store().database(), 4);
  std::vector<std::string> outcomes(4), copies(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outcomes.size(); ++i)
    threads.emplace_back([&, i] {
      outcomes[i] =
          testkit::failure([&] { copies[i] = PdvBackupExport::saveIn(store(), destination.path()).copy.string(); });
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i], "(ok)");
    EXPECT_EQ(copies[i], copies[0]);
  }
  EXPECT_EQ(namesIn(destination.path()).size(), 2u);
}

// pdvctl exporting is killed at points spread over its run. The live database stays
// whole; whatever the kill left in the destination, the next export answers as the
// export's rules say, and a partial copy blocks it.
// The runs are split over cases of kExportRunsPerCase runs each, which run in parallel;
// each case seeds its own company and times its own whole export.
constexpr int kExportRuns = 10, kExportRunsPerCase = 2;

// Each parameter is the first run index of a case: 0, 2, 4, 6 or 8 from the Range below.
class BackupExportCrash : public ::testing::TestWithParam<int> {};

TEST_P(BackupExportCrash, AKilledExportLeavesAPartialCopyThatBlocksTheNextOne) {
  testkit::TempDir appData, destination;
  // APPDATA points at the fresh folder for the in-process LocalStore, and the pdvctl runs are
  // given the same folder.
  testkit::EnvGuard appDataEnv("APPDATA", appData.path().string());
  PdvCompanyProfile::initialize({std::string("--empresa=") + store_testing::kWindowCnpj});
  SystemClock clock;
  {
    LocalStore seeding(clock);
    auto& db = seeding.database();
    // The 40 sales are checked on every completed copy and, at the end, on the live database.
    seedCompany(db, 40);
    addFiller(db, 16);
  }
  const std::vector<std::string> exportArgs = {"backup", "action=export", "folder=" + destination.path().string()};

  // One whole export sets the span over which the kills are spread; the day's local
  // backup exists from then on, so later runs verify it and go on to copy.
  auto start = std::chrono::steady_clock::now();
  auto first = pdvctl(appData.path(), exportArgs);
  ASSERT_EQ(first["ok"], true) << first;
  const auto whole = std::chrono::steady_clock::now() - start;
  const fs::path copy = first["copy"].get<std::string>(), manifest = first["manifest"].get<std::string>();
  fs::path partial = copy;
  partial += ".parcial";

  const int runs = kExportRuns;
  int blockedByPartial = 0;
  for (int i = GetParam(); i < GetParam() + kExportRunsPerCase; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    // Each run starts from an empty destination, so what the kill leaves is the only state the
    // next export sees.
    for (const auto& name : namesIn(destination.path())) fs::remove(destination / name);
    Child child(appData.path(), exportArgs);
    ASSERT_TRUE(child.started());
    // Run 0 waits for the partial file and kills at once, so at least one run is killed with a
    // partial copy present. Run i sleeps i/10 of the first export's duration; run 5, for example,
    // sleeps half of it.
    if (i == 0)
      waitFor([&] { return fs::exists(partial); });  // the moment the copy starts
    else
      std::this_thread::sleep_for(whole * i / runs);
    child.kill();

    // These states decide what the next export must do. A partial file blocks it and changes
    // nothing, and exactly one of copy and manifest is refused as incomplete. With neither or both
    // present, it completes or verifies, and the copy's hash must equal the manifest's and the
    // copy must hold 40 sales.
    const bool hasPartial = fs::exists(partial), hasCopy = fs::exists(copy), hasManifest = fs::exists(manifest);
    const auto before = snapshot(destination.path());
    auto next = pdvctl(appData.path(), exportArgs);
    if (hasPartial) {
      ++blockedByPartial;
      EXPECT_EQ(next["error"], "Existe cópia parcial. Inspecione antes de repetir.");
      EXPECT_EQ(snapshot(destination.path()), before);
    } else if (hasCopy != hasManifest) {
      EXPECT_EQ(next["error"], "Cópia anterior incompleta. Não sobrescrever.");
    } else {
      ASSERT_EQ(next["ok"], true) << next;
      EXPECT_EQ(testkit::sha256Hex(testkit::readFile(copy)),
                Json::parse(testkit::readFile(manifest))["sha256"].get<std::string>());
      EXPECT_EQ(PdvBackupRecovery::inspect(copy).sales, 40);
    }
  }
  // The first run is killed as the copy starts.
  if (GetParam() == 0) {
    EXPECT_GE(blockedByPartial, 1);
  }

  LocalStore reopened(clock);
  auto& db = reopened.database();
  // After all the kills, the live database passes SQLite's integrity check and still holds all 40
  // sales.
  EXPECT_EQ(db.queryValue("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM sales"), 40);
  // The company profile is reset so the next test does not inherit this case's company.
  PdvCompanyProfile::initialize({});
}

// Range(0, 10, 2) gives five cases, each killing two runs.
INSTANTIATE_TEST_SUITE_P(Runs, BackupExportCrash, ::testing::Range(0, kExportRuns, kExportRunsPerCase));

TEST(BackupPdvctl, CommandsDriveTheBackupServices) {
  testkit::TempDir appData, destination;
  testkit::EnvGuard appDataEnv("APPDATA", appData.path().string());
  PdvCompanyProfile::initialize({std::string("--empresa=") + store_testing::kWindowCnpj});
  {
    SystemClock clock;
    LocalStore seeding(clock);
    seedCompany(seeding.database(), 2);
  }
  PdvCompanyProfile::initialize({});
  auto run = [&](std::vector<std::string> args) { return pdvctl(appData.path(), std::move(args)); };

  // Each action runs pdvctl against the same app data folder and reads back its JSON answer.
  auto made = run({"backup", "action=now"});
  ASSERT_EQ(made["ok"], true) << made;
  auto inspected = run({"backup", "action=inspect", "file=" + made["path"].get<std::string>()});
  EXPECT_EQ(inspected, (Json{{"ok", true}, {"cnpj", store_testing::kWindowCnpj}, {"sales", 2}, {"schema", 19}}));
  EXPECT_EQ(run({"backup", "action=auto-set", "folder=" + (destination / "nao").string()})["error"],
            "A pasta de backup externo não está acessível.");
  // With no folder set, action=auto reports a null destination.
  EXPECT_EQ(run({"backup", "action=auto"})["destination"], nullptr);
  EXPECT_EQ(run({"backup", "action=auto-set", "folder=" + destination.path().string()})["ok"], true);
  EXPECT_EQ(run({"backup", "action=auto"})["destination"], destination.path().string());
  auto automatic = run({"backup", "action=auto-run"});
  auto exported = run({"backup", "action=export", "folder=" + destination.path().string()});
  // auto-run and export into the same folder on the same day give the same copy path, the second
  // verifying the pair the first wrote.
  EXPECT_EQ(automatic["copy"], exported["copy"]);
  EXPECT_EQ(run({"backup", "action=auto-clear"})["ok"], true);
  EXPECT_EQ(run({"backup", "action=auto-run"})["copy"], nullptr);
  // An action pdvctl does not know comes back as an error naming it.
  EXPECT_EQ(run({"backup", "action=restore"})["error"], "Ação desconhecida: restore");
}
