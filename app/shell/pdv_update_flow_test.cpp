/*
 * Tests PdvUpdateFlow end to end against the channel fixture's local server, clock and services.
 * ScriptedPrompts answers the operator's dialogs and records what was shown. A fake updater is
 * copied beside a temporary program path, with a mode file that sets how it responds. The tests
 * assert on the server journal, on the history (read newest first) and on the marker files left in
 * the release folder.
 */
#include "app/shell/pdv_update_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/shell/pdv_update_history.h"
#include "app/shell/update_testing.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "app/store/cash_store.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using update_testing::UpdateChannelTest;

// Answers of the operator, and what the flow showed.
struct ScriptedPrompts : PdvUpdatePrompts {
  // Answer to offerRelease; true means download.
  bool download = true;
  // Answer to confirmInstall; the default false takes the path that drops the download.
  bool install = false;
  // Runs inside confirmInstall before the answer, so a test can change the store while the dialog
  // is open.
  std::function<void()> beforeInstallAnswer;
  std::vector<std::string> shown;
  std::filesystem::path installer;
  std::string installerSha;

  void snackBar(const std::string& text) override { shown.push_back("snack:" + text); }
  void notConfigured() override { shown.push_back("not-configured"); }
  bool offerRelease(const PdvRelease& r) override {
    shown.push_back("offer:" + r.version + ":" + r.notes);
    return download;
  }
  void closeCashFirst() override { shown.push_back("close-cash"); }
  bool confirmInstall(const std::filesystem::path& file) override {
    shown.push_back("confirm");
    installer = file;
    // Hashes the file as it exists when the dialog is shown, before anything may remove it.
    installerSha = testkit::sha256Hex(testkit::readFile(file));
    if (beforeInstallAnswer) beforeInstallAnswer();
    return install;
  }
  void failed(const std::string& message) override { shown.push_back("failed:" + message); }
};

// A lane that is always busy, to force the fiscal postponement at hand-off.
struct BusyLane : PdvFiscalLaneGate {
  bool tryTake() override { return false; }
  void release() override {}
};

class PdvUpdateFlowTest : public UpdateChannelTest {
 protected:
  // exitProcess only counts, so a test can observe an approved hand-off without ending. A null
  // lane makes the flow use the services' own lane.
  PdvUpdateFlow flow(std::chrono::milliseconds wait = std::chrono::seconds(20), PdvFiscalLaneGate* lane = nullptr) {
    PdvUpdateFlowSettings s;
    s.channel = channel;
    s.downloads = downloads();
    s.program = programFolder / "VelmoraPDV";
    s.launcherWait = wait;
    s.exitProcess = [this] { ++exits; };
    s.lane = lane;
    return PdvUpdateFlow(*services, s);
  }
  // The fake updater beside the program, in `mode`.
  void installUpdater(const std::string& mode) {
    std::filesystem::create_directories(programFolder);
    // The fake updater comes from the test binaries and replaces any earlier copy. The mode file
    // beside it is set per case to "ready", "silent" or "error:<text>".
    std::filesystem::copy_file(testkit::binDir() / "VelmoraUpdateLauncher", programFolder / kPdvUpdaterName,
                               std::filesystem::copy_options::overwrite_existing);
    testkit::writeFile(programFolder / "fake_updater_mode", mode);
  }
  std::vector<PdvUpdateEntry> history() const {
    return PdvUpdateHistory(services->preferences(), services->clock()).read();
  }
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    // History is read newest first; inserting each entry at the front reverses it to oldest first.
    for (const auto& e : history()) t.insert(t.begin(), e.type);  // oldest first
    return t;
  }
  std::string adminId() {
    LocalStore& store = services->store();
    // The first setup runs only when no operator exists, so repeated calls return the same id.
    if (OperatorStore(store).operators().empty())
      OperatorStore(store).firstSetup("Ana Admin", store_testing::kWindowCnpj, "Loja", "admin", "segredo1", "sp");
    return OperatorStore(store).operators().front()["id"].get<std::string>();
  }
  void addTransmittingRow() {
    auto& db = services->store().database();
    // Foreign-key checks are off just for this insert, so the queue row needs no matching sale
    // row.
    db.exec("PRAGMA foreign_keys=OFF");
    db.exec("INSERT INTO fiscal_queue (id, sale_id, state, updated_at) VALUES ('q1','s1','transmitindo','x')");
    db.exec("PRAGMA foreign_keys=ON");
  }
  Json waitForRecord(const std::string& member) {
    const auto file = programFolder / "fake_updater_record.json";
    // Polls up to 600 × 50 ms, about 30 s. Parsing does not throw, so a half-written file is
    // retried, and a timeout returns a null Json.
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(file)) {
        Json j = Json::parse(testkit::readFile(file), nullptr, false);
        if (j.is_object() && j.contains(member)) return j;
      }
      usleep(50000);
    }
    return Json();
  }

  testkit::TempDir programDir;
  std::filesystem::path programFolder = programDir.path() / "bin";
  int exits = 0;
};

TEST_F(PdvUpdateFlowTest, SignedReleaseIsOfferedDownloadedAndDroppedOnLater) {
  ScriptedPrompts prompts;
  auto f = flow();
  f.run(prompts, false);
  // With install left false, the flow stops after confirmation, so no "solicitado" entry appears.
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "validado"}));
  EXPECT_EQ(history()[0].message, "Download da versão 5.28.0 validado por SHA-256.");
  EXPECT_EQ(history()[1].message, "Nova versão 5.28.0 disponível.");
  EXPECT_EQ(prompts.shown,
            (std::vector<std::string>{"offer:5.28.0:Correções.",
                                      "snack:Baixando instalador e verificando integridade...", "confirm"}));
  EXPECT_EQ(prompts.installer.parent_path().filename().string().rfind("release-", 0), 0u);
  EXPECT_EQ(prompts.installerSha, testkit::sha256Hex(installerBody));
  EXPECT_FALSE(std::filesystem::exists(prompts.installer.parent_path()));  // "Depois"
  EXPECT_FALSE(f.running());
  EXPECT_EQ(exits, 0);
}

TEST_F(PdvUpdateFlowTest, NothingNewerAndNotConfigured) {
  // Offering the installed version means nothing newer is available.
  offer("5.27.89");
  ScriptedPrompts prompts;
  flow().run(prompts, false);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].type, "verificado");
  EXPECT_EQ(history()[0].message, "Nenhuma versão nova disponível. Instalada: 5.27.89.");
  EXPECT_EQ(prompts.shown, (std::vector<std::string>{"snack:Nenhuma atualização disponível."}));

  // An empty public key leaves the channel unconfigured.
  channel.publicKey = "";
  ScriptedPrompts quiet;
  flow().run(quiet, true);  // silent: nothing at all
  EXPECT_EQ(history().size(), 1u);
  EXPECT_TRUE(quiet.shown.empty());
  flow().run(prompts, false);
  EXPECT_EQ(history()[0].type, "erro");
  EXPECT_EQ(history()[0].message, "Canal de distribuição não configurado.");
  EXPECT_EQ(prompts.shown.back(), "not-configured");
  // One request in total: neither unconfigured run reached the server.
  EXPECT_EQ(server.journal().size(), 1u);
}

TEST_F(PdvUpdateFlowTest, FailuresAreWordedForTheOperator) {
  setManifest("", 404);
  ScriptedPrompts prompts;
  flow().run(prompts, false);
  EXPECT_EQ(history()[0].message,
            "O canal de atualizações ainda não está disponível no servidor oficial. Tente novamente mais tarde.");
  EXPECT_EQ(prompts.shown.back(), "failed:" + history()[0].message);

  offer("5.28.0");
  {
    std::lock_guard lock(mutex);
    // Removing one byte makes the download shorter than the manifest's size; the failure leaves no
    // release folder behind.
    installerBody.pop_back();  // the manifest promised one more byte
  }
  flow().run(prompts, false);
  EXPECT_EQ(history()[0].type, "erro");
  EXPECT_EQ(history()[0].message, "Não foi possível verificar atualizações: Arquivo incompleto.");
  EXPECT_EQ(releaseFolders(), 0u);

  // With the server stopped, the connection-level reason selects the internet message.
  server.stop();
  flow().run(prompts, false);
  EXPECT_EQ(history()[0].message,
            "Não foi possível conectar ao servidor de atualizações. Verifique sua internet e tente novamente.");
}

TEST_F(PdvUpdateFlowTest, DailyGateOfTheSilentCheck) {
  auto& prefs = services->preferences();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count();
  ScriptedPrompts prompts;
  prompts.download = false;
  // One millisecond short of a day, so no request is made.
  prefs.setInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey), now - 86399999);
  flow().run(prompts, true);
  EXPECT_EQ(server.journal().size(), 0u);
  prefs.setInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey), now + 1000);  // in the future
  flow().run(prompts, true);
  EXPECT_EQ(server.journal().size(), 0u);
  // Exactly one day ago passes the gate. Declining the offer leaves only the "disponivel" entry.
  prefs.setInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey), now - 86400000);
  flow().run(prompts, true);
  EXPECT_EQ(server.journal().size(), 1u);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel"}));

  // Two days have passed, yet the stored false still blocks the silent run.
  clock->advance(std::chrono::hours(48));
  prefs.setBool(PdvCompanyProfile::scopedKey(kPdvUpdateAutoCheckKey), false);
  flow().run(prompts, true);
  EXPECT_EQ(server.journal().size(), 1u);
  flow().run(prompts, false);  // the page's check still works
  EXPECT_EQ(server.journal().size(), 2u);
}

TEST_F(PdvUpdateFlowTest, OpenCashOrTransmissionPostponesBeforeTheDownload) {
  // A cash session opened before the run postpones before any /files/ request.
  CashStore(services->store()).openCash(adminId(), 10000);
  ScriptedPrompts prompts;
  flow().run(prompts, false);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "adiada"}));
  EXPECT_EQ(history()[0].message, "Atualização 5.28.0 adiada: caixa aberto.");
  EXPECT_EQ(prompts.shown.back(), "close-cash");
  EXPECT_EQ(requestsFor("/files/"), 0u);
}

TEST_F(PdvUpdateFlowTest, TransmittingRowGivesPostponedThenError) {
  // A transmitting row postpones and then throws, so "adiada" is followed by "erro" and nothing is
  // downloaded.
  addTransmittingRow();
  ScriptedPrompts prompts;
  flow().run(prompts, false);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "adiada", "erro"}));
  EXPECT_EQ(history()[1].message, "Atualização 5.28.0 adiada: transmissão fiscal ativa.");
  EXPECT_EQ(history()[0].message,
            "Não foi possível verificar atualizações: Transmissão fiscal em andamento; atualização adiada.");
  EXPECT_EQ(requestsFor("/files/"), 0u);
}

TEST_F(PdvUpdateFlowTest, HandOffToAReadyUpdaterApprovesAndEnds) {
  installUpdater("ready");
  ScriptedPrompts prompts;
  prompts.install = true;
  flow().run(prompts, false);
  // exits counts one approved hand-off.
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "validado", "solicitado"}));
  EXPECT_EQ(history()[0].message, "Instalação da versão 5.28.0 solicitada; conclusão ainda não verificada.");
  const auto folder = prompts.installer.parent_path();
  EXPECT_EQ(testkit::readFile(folder / "launcher.approved"), "approved");
  const Json record = waitForRecord("approved");
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["approved"], "approved");
  EXPECT_EQ(std::filesystem::canonical(record["working_folder"].get<std::string>()),
            std::filesystem::canonical(folder));
  // The six arguments arrive in order. The window's CNPJ is the store fixture's value.
  EXPECT_EQ(record["arguments"],
            Json::array({std::to_string(::getpid()), prompts.installer.string(), testkit::sha256Hex(installerBody),
                         "5.28.0", (programFolder / "VelmoraPDV").string(), store_testing::kWindowCnpj}));
  // The copy beside the installer keeps its execute bit.
  EXPECT_NE(std::filesystem::status(folder / kPdvUpdaterName).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
}

TEST_F(PdvUpdateFlowTest, UpdaterFailuresKeepTheAppOpen) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds wait;
    std::string message;
  } cases[] = {
      {"error:Instalador bloqueado pelo antivírus.", std::chrono::seconds(20),
       "Não foi possível verificar atualizações: Instalador bloqueado pelo antivírus."},
      {"silent", std::chrono::milliseconds(300),
       "Não foi possível verificar atualizações: O assistente não respondeu. O PDV continua aberto."},
      {nullptr, std::chrono::seconds(20),
       "Não foi possível verificar atualizações: O assistente de atualização está ausente na instalação."},
  };
  // Each case starts from an empty program folder; the nullptr case installs no updater at all.
  // The "silent" case uses a 300 ms wait so its timeout comes quickly.
  for (const auto& c : cases) {
    std::filesystem::remove_all(programFolder);
    if (c.mode) installUpdater(c.mode);
    ScriptedPrompts prompts;
    prompts.install = true;
    flow(c.wait).run(prompts, false);
    EXPECT_EQ(history()[0].type, "erro") << c.message;
    EXPECT_EQ(history()[0].message, c.message);
    EXPECT_EQ(prompts.shown.back(), "failed:" + c.message);
    EXPECT_FALSE(std::filesystem::exists(prompts.installer.parent_path() / "launcher.approved"));
    // A failed hand-off keeps the verified installer and writes no approval.
    EXPECT_TRUE(std::filesystem::exists(prompts.installer));  // a verified download stays
  }
  EXPECT_EQ(exits, 0);
}

TEST_F(PdvUpdateFlowTest, CashOpenedDuringTheDownloadPostponesTheHandOff) {
  installUpdater("ready");
  ScriptedPrompts prompts;
  prompts.install = true;
  // Opening cash while the confirmation is shown passes the earlier check but is caught by the
  // re-check at hand-off. "adiada" follows "solicitado".
  prompts.beforeInstallAnswer = [&] { CashStore(services->store()).openCash(adminId(), 5000); };
  flow().run(prompts, false);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "validado", "solicitado", "adiada"}));
  EXPECT_EQ(history()[0].message, "Atualização 5.28.0 adiada: caixa aberto.");
  EXPECT_EQ(prompts.shown.back(), "close-cash");
  EXPECT_FALSE(std::filesystem::exists(prompts.installer.parent_path() / "launcher.approved"));
  EXPECT_EQ(exits, 0);
}

TEST_F(PdvUpdateFlowTest, BusyFiscalLanePostponesTheHandOff) {
  installUpdater("ready");
  BusyLane lane;
  ScriptedPrompts prompts;
  prompts.install = true;
  // The busy lane refuses at approval time, which the flow records as a fiscal postponement
  // followed by an error.
  flow(std::chrono::seconds(20), &lane).run(prompts, false);
  EXPECT_EQ(types(), (std::vector<std::string>{"disponivel", "validado", "solicitado", "adiada", "erro"}));
  EXPECT_EQ(history()[1].message, "Atualização 5.28.0 adiada: transmissão fiscal ativa.");
  EXPECT_FALSE(std::filesystem::exists(prompts.installer.parent_path() / "launcher.approved"));
  EXPECT_EQ(exits, 0);
}

TEST_F(PdvUpdateFlowTest, HistoryKeepsThirtyNewestAndSkipsBrokenEntries) {
  PdvUpdateHistory h(services->preferences(), services->clock());
  // Entries are recorded 1 ms apart, so each has its own timestamp; the 31st pushes out the first.
  for (int i = 1; i <= 31; ++i) {
    h.record("verificado", "entrada " + std::to_string(i));
    clock->advance(std::chrono::milliseconds(1));
  }
  auto entries = h.read();
  ASSERT_EQ(entries.size(), 30u);
  EXPECT_EQ(entries.front().message, "entrada 31");
  EXPECT_EQ(entries.back().message, "entrada 2");
  auto& prefs = services->preferences();
  // Recording also stores the newest message under the last-result key, and that entry's time
  // under the last-check key.
  EXPECT_EQ(prefs.getString(PdvCompanyProfile::scopedKey(kPdvUpdateLastResultKey)), "entrada 31");
  TimePoint at;
  ASSERT_TRUE(parseIsoUtc(entries.front().timestamp, at));
  EXPECT_EQ(prefs.getInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey)),
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  EXPECT_EQ(entries.front().timestamp.back(), 'Z');

  auto list = *prefs.getStringList(PdvCompanyProfile::scopedKey(kPdvUpdateHistoryKey));
  // The non-JSON string and the array are skipped, while the partial object is read with an empty
  // message. This gives 31 rows: read does not cut the list to thirty.
  list.insert(list.begin(), {"não é json", "[1]", R"({"type":"erro"})"});
  prefs.setStringList(PdvCompanyProfile::scopedKey(kPdvUpdateHistoryKey), list);
  entries = h.read();
  ASSERT_EQ(entries.size(), 31u);
  EXPECT_EQ(entries.front().type, "erro");
  EXPECT_EQ(entries.front().message, "");
}

}  // namespace
}  // namespace velmora
