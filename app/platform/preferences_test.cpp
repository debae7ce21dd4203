/*
 * Tests for Preferences, each run against its own temporary APPDATA so the default store file is
 * fresh. Values are written through one Preferences object and read back through another or
 * through the file itself. The tests check that each kind survives the disk and that a getter of
 * the wrong kind returns nothing. They also check that every call rereads the file, so outside
 * edits are seen, that a failed write leaves the file unchanged, and that concurrent writers keep
 * every key. FileSizeLimit forces write failures by capping the process's file size.
 */
#include "app/platform/preferences.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/resource.h>

#include "app/common/app_error.h"
#include "testkit/testkit.h"

using velmora::platform::Preferences;
using namespace velmora::testkit;

// `dir` is declared first, so it exists before `appdata` is built from its path, and it is
// destroyed after `appdata`.
class PreferencesTest : public ::testing::Test {
 protected:
  TempDir dir;
  EnvGuard appdata{"APPDATA", dir.path().string()};
};

// defaultFile() must follow APPDATA before any store exists, and the first write must then create
// the file, folders included.
TEST_F(PreferencesTest, DefaultFileFollowsAppData) {
  EXPECT_EQ(Preferences::defaultFile(), dir.path() / "Velmora" / "preferences" / "preferences.ini");
  Preferences prefs;
  prefs.setBool("pdv.appearance.light", true);
  EXPECT_TRUE(std::filesystem::exists(Preferences::defaultFile()));
}

TEST_F(PreferencesTest, ValuesRoundTripThroughANewStore) {
  // The value mixes characters that matter in INI syntax (semicolon, quotes, equals, brackets,
  // backslash, newline) with non-ASCII text, so the round trip shows they are stored and restored
  // unchanged.
  const std::string odd = "Ação; \"aspas\", vírgula = @@ [x] \\ \n linha";
  {
    Preferences prefs;
    prefs.setString("pdv_last_login", "maria");
    prefs.setString("texto.estranho", odd);
    prefs.setString("vazio", "");
    // Text that looks like a bool stays text, because the kind is chosen by the getter, not
    // remembered on disk.
    prefs.setString("parece.bool", "true");
    prefs.setBool("pdv_remember_user", false);
    // A value past 32 bits shows that setInt keeps the full 64-bit range.
    prefs.setInt("pdv.update.last_check", 1740837909123);
    prefs.setInt("negativo", -7);
    prefs.setStringList("pdv.visible.products", {"Código", "Descrição", "a,b"});
    prefs.setStringList("lista.um", {"só"});
    // An empty list must read back as an empty list, not as nothing, so it stays distinct from a
    // missing key.
    prefs.setStringList("lista.vazia", {});
    prefs.setString("chave.empresa.11222333000181", "outra");
  }
  // A new store over the same file, so every value below comes from disk.
  Preferences prefs;
  EXPECT_EQ(prefs.getString("pdv_last_login"), "maria");
  EXPECT_EQ(prefs.getString("texto.estranho"), odd);
  EXPECT_EQ(prefs.getString("vazio"), "");
  EXPECT_EQ(prefs.getString("parece.bool"), "true");
  EXPECT_EQ(prefs.getBool("pdv_remember_user"), false);
  EXPECT_EQ(prefs.getInt("pdv.update.last_check"), 1740837909123);
  EXPECT_EQ(prefs.getInt("negativo"), -7);
  EXPECT_EQ(prefs.getStringList("pdv.visible.products"), (std::vector<std::string>{"Código", "Descrição", "a,b"}));
  EXPECT_EQ(prefs.getStringList("lista.um"), std::vector<std::string>{"só"});
  EXPECT_EQ(prefs.getStringList("lista.vazia"), std::vector<std::string>{});
  EXPECT_EQ(prefs.getString("chave.empresa.11222333000181"), "outra");
  // Keys are matched whole: a stored key that starts with "chave." does not make "chave" present.
  EXPECT_FALSE(prefs.contains("chave"));
}

// "12x" must not be read as 12, and plain text is not taken as a list.
TEST_F(PreferencesTest, MissingOrWrongKindGivesNothing) {
  Preferences prefs;
  prefs.setString("texto", "abc");
  prefs.setString("numero.sujo", "12x");
  EXPECT_FALSE(prefs.getString("ausente"));
  EXPECT_FALSE(prefs.getBool("ausente"));
  EXPECT_FALSE(prefs.getInt("ausente"));
  EXPECT_FALSE(prefs.getStringList("ausente"));
  EXPECT_FALSE(prefs.getBool("texto"));
  EXPECT_FALSE(prefs.getInt("texto"));
  EXPECT_FALSE(prefs.getInt("numero.sujo"));
  EXPECT_FALSE(prefs.getStringList("texto"));
}

TEST_F(PreferencesTest, RemoveAndContains) {
  Preferences prefs;
  prefs.setString("pdv_last_login", "maria");
  EXPECT_TRUE(prefs.contains("pdv_last_login"));
  prefs.remove("pdv_last_login");
  EXPECT_FALSE(prefs.contains("pdv_last_login"));
  // A fresh store proves that the removal reached the file. Removing a never-set key below must
  // not throw.
  EXPECT_FALSE(Preferences().getString("pdv_last_login"));
  prefs.remove("nunca.existiu");
}

TEST_F(PreferencesTest, SeesWhatAnotherProcessWrote) {
  Preferences prefs;
  prefs.setString("a", "1");
  EXPECT_EQ(prefs.getString("a"), "1");
  // Another window (process) rewrites the file behind this one's back.
  writeFile(Preferences::defaultFile(), "[General]\na=2\nb=outro valor\n");
  EXPECT_EQ(prefs.getString("a"), "2");
  EXPECT_EQ(prefs.getString("b"), "outro valor");
  // A later write here keeps the other process's keys.
  prefs.setString("c", "3");
  EXPECT_EQ(Preferences().getString("b"), "outro valor");
}

// Makes every file write past `bytes` fail for the guard's life (root included).
class FileSizeLimit {
 public:
  // Lowers only the soft limit. SIGXFSZ is ignored so that going past the limit makes the write
  // call fail instead of killing the test process. The destructor puts back the old limit and
  // handler.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &_old);
    _oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = _old;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &_old);
    ::signal(SIGXFSZ, _oldSignal);
  }

 private:
  rlimit _old{};
  void (*_oldSignal)(int) = nullptr;
};

// A 200-byte value cannot fit under a 64-byte cap. Both a new key and an existing key are tried,
// so a failed overwrite must leave the old "kept" value in place.
TEST_F(PreferencesTest, FailedWriteThrowsAndIsNotKept) {
  std::filesystem::path file = dir / "prefs.ini";
  Preferences prefs(file);
  prefs.setString("kept", "1");
  {
    FileSizeLimit limit(64);
    for (const char* key : {"lost", "kept"}) {
      try {
        prefs.setString(key, std::string(200, 'x'));
        FAIL() << "expected a failure";
      } catch (const velmora::AppError& e) {
        EXPECT_EQ(e.kind(), velmora::AppError::Kind::State);
        EXPECT_NE(e.message().find("Não foi possível gravar as preferências"), std::string::npos);
      }
    }
    EXPECT_FALSE(prefs.getString("lost"));
    EXPECT_EQ(prefs.getString("kept"), "1");
  }
  // The failed changes do not ride along with the next good write.
  prefs.setString("later", "2");
  EXPECT_FALSE(Preferences(file).getString("lost"));
  EXPECT_EQ(Preferences(file).getString("kept"), "1");
  // No trace of the 200 'x' bytes may reach the file after the limit is lifted.
  EXPECT_EQ(readFile(file).find("xxx"), std::string::npos);
}

// Four threads each write 25 distinct keys through their own store. If two writes interleaved, one
// could replace the file without the other's key, so all 100 keys must be present afterwards.
TEST_F(PreferencesTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      Preferences prefs;
      for (int i = 0; i < 25; ++i) prefs.setInt("t" + std::to_string(t) + ".k" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  Preferences prefs;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(prefs.getInt("t" + std::to_string(t) + ".k" + std::to_string(i)), i);
}
