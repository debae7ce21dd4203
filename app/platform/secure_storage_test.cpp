/*
 * Tests for both SecureStorage back ends, with APPDATA pointed at a temporary folder. One contract
 * test runs the same calls on the memory and file stores. The other tests check only the file
 * store. They cover no secret or key name in clear on disk, modes 0700 and 0600, refusal of
 * symbolic links, and each kind of damage making reads fail while the next write sets the file
 * aside. They also check that no write is lost among threads and forked processes.
 */
#include "app/platform/secure_storage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/common/app_error.h"
#include "testkit/testkit.h"

using namespace velmora::platform;
using namespace velmora::testkit;

namespace {
const std::string kKey = "sorvane_a1_password.empresa.11222333000181";
const std::string kSecret = "Senha-Secreta-do-A1-123!";

// lstat reports a link's own mode. Only the permission bits are kept.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// True only for an AppError of kind State. No throw gives false, and any other exception
// propagates.
bool throwsState(const std::function<void()>& f) {
  try {
    f();
  } catch (const velmora::AppError& e) {
    return e.kind() == velmora::AppError::Kind::State;
  }
  return false;
}
}  // namespace

class SecureStorageTest : public ::testing::Test {
 protected:
  TempDir dir;
  EnvGuard appdata{"APPDATA", dir.path().string()};
  // Declared after `appdata`, so defaultFolder() already sees the temporary APPDATA.
  std::filesystem::path folder = FileSecureStorage::defaultFolder();
};

// Both implementations keep the same contract.
TEST_F(SecureStorageTest, ReadWriteRemoveContract) {
  MemorySecureStorage memory;
  FileSecureStorage file;
  // Both stores go through the same sequence: an empty value, then a value with quotes, a newline
  // and non-ASCII text.
  for (SecureStorage* s : std::initializer_list<SecureStorage*>{&memory, &file}) {
    EXPECT_FALSE(s->read(kKey));
    s->remove(kKey);  // missing: no error
    s->write(kKey, kSecret);
    s->write("sorvane_nfce_csc", "");
    s->write("velmora_pdv_prod_erp_auth_token_v1", "token ção \"x\" \n");
    EXPECT_EQ(s->read(kKey), kSecret);
    EXPECT_EQ(s->read("sorvane_nfce_csc"), "");
    EXPECT_EQ(s->read("velmora_pdv_prod_erp_auth_token_v1"), "token ção \"x\" \n");
    s->write(kKey, "outra");
    EXPECT_EQ(s->read(kKey), "outra");
    s->remove(kKey);
    EXPECT_FALSE(s->read(kKey));
    EXPECT_EQ(s->read("sorvane_nfce_csc"), "");
  }
  // The file store keeps its secrets for the next process.
  EXPECT_EQ(FileSecureStorage().read("sorvane_nfce_csc"), "");
  // An explicit folder equal to the default reaches the same store.
  EXPECT_EQ(FileSecureStorage(folder).read("velmora_pdv_prod_erp_auth_token_v1"), "token ção \"x\" \n");
}

TEST_F(SecureStorageTest, NothingInClearAndOnlyTheUserCanRead) {
  FileSecureStorage storage;
  storage.write(kKey, kSecret);
  EXPECT_EQ(modeOf(folder), 0700u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    std::string content = readFile(entry.path());
    EXPECT_EQ(content.find(kSecret), std::string::npos) << entry.path();
    // Key names are also hidden, because they sit inside the encrypted JSON.
    EXPECT_EQ(content.find("sorvane_a1_password"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(files, 3);  // key, secrets, lock
  // Same secret twice: a fresh nonce each time, so the files differ.
  std::string first = readFile(folder / "secrets");
  storage.write(kKey, kSecret);
  EXPECT_NE(readFile(folder / "secrets"), first);
}

TEST_F(SecureStorageTest, OpenModesAreClosedAndForeignPathsRefused) {
  FileSecureStorage storage;
  storage.write(kKey, kSecret);
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "key").c_str(), 0644);
  ::chmod((folder / "secrets").c_str(), 0644);
  // Only this read closes the modes that were opened above.
  EXPECT_EQ(storage.read(kKey), kSecret);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "key"), 0600u);
  EXPECT_EQ(modeOf(folder / "secrets"), 0600u);

  // A symbolic link in place of the folder or of a file is not followed.
  std::filesystem::path elsewhere = dir / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::path linked = dir / "linked";
  std::filesystem::create_directory_symlink(elsewhere, linked);
  // The folder path is a link, so lstat sees no real folder and the write is refused before
  // anything lands in its target.
  EXPECT_TRUE(throwsState([&] { FileSecureStorage(linked).write(kKey, kSecret); }));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  std::filesystem::remove(folder / "key");
  // A dangling link as the key file makes opening it fail, so the write throws and the link target
  // is never created.
  std::filesystem::create_symlink(dir / "planted-key", folder / "key");
  EXPECT_TRUE(throwsState([&] { storage.write(kKey, kSecret); }));
  EXPECT_FALSE(std::filesystem::exists(dir / "planted-key"));
}

TEST_F(SecureStorageTest, UnreadableStoreFailsReadsAndIsSetAsideOnWrite) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  };
  // "key replaced" keeps the valid 32-byte size but fails the tag. "key cut short" has the wrong
  // size. "secrets cut short" is only the 4-byte magic, below the 32-byte minimum.
  const std::vector<Case> cases = {
      {"key lost", [](const auto& f) { std::filesystem::remove(f / "key"); }},
      {"key replaced", [](const auto& f) { writeFile(f / "key", std::string(32, 'k')); }},
      {"key cut short", [](const auto& f) { writeFile(f / "key", "curta"); }},
      {"secrets altered",
       [](const auto& f) {
         std::string s = readFile(f / "secrets");
         // One flipped bit in the middle is enough to fail GCM authentication.
         s[s.size() / 2] ^= 1;
         writeFile(f / "secrets", s);
       }},
      {"secrets cut short", [](const auto& f) { writeFile(f / "secrets", "VSS1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    FileSecureStorage storage(root / "ss");
    storage.write(kKey, kSecret);
    storage.write("other", "o");
    c.damage(root / "ss");
    EXPECT_TRUE(throwsState([&] { storage.read(kKey); }));
    EXPECT_TRUE(throwsState([&] { storage.read("other"); }));
    // Saving again works; the unreadable file is kept aside, not deleted.
    storage.write(kKey, "nova");
    EXPECT_EQ(storage.read(kKey), "nova");
    // The other secret is gone from the active store and kept only in the aside file.
    EXPECT_FALSE(storage.read("other"));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(root / "ss"))
      if (e.path().filename().string().rfind("secrets.unreadable-", 0) == 0) ++aside;
    // Only the set-aside secrets file is counted. A key file may or may not have been set aside as
    // well, depending on the case.
    EXPECT_EQ(aside, 1);
  }
}

TEST_F(SecureStorageTest, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  // The folder, key and secrets exist before any writer starts.
  FileSecureStorage(folder).write("start", "1");
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, any exception becomes exit code 1. _exit skips atexit handlers and static
    // destructors copied from the parent.
    if (pid == 0) {
      int rc = 0;
      try {
        FileSecureStorage s(folder);
        for (int i = 0; i < 10; ++i) s.write("p" + std::to_string(p) + "." + std::to_string(i), "v");
      } catch (...) {
        rc = 1;
      }
      ::_exit(rc);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      FileSecureStorage s(folder);
      for (int i = 0; i < 10; ++i) s.write("t" + std::to_string(t) + "." + std::to_string(i), "v");
    });
  for (auto& th : threads) th.join();
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FileSecureStorage s(folder);
  for (const char* who : {"p", "t"})
    for (int n = 0; n < 3; ++n)
      for (int i = 0; i < 10; ++i) EXPECT_EQ(s.read(who + std::to_string(n) + "." + std::to_string(i)), "v");
}

