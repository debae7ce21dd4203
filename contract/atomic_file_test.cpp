#include "contract/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/testkit.h"

using namespace velmora::contract;
using velmora::testkit::readFile;
using velmora::testkit::TempDir;
using velmora::testkit::writeFile;
namespace fs = std::filesystem;

namespace {
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The failure this test program's fsync gives for a folder or a regular file (0: none).
std::atomic<int> failFolderFlush{0};
std::atomic<int> failFileFlush{0};

struct FlushFailure {
  FlushFailure(std::atomic<int>& which, int error) : _which(which) { _which = error; }
  ~FlushFailure() { _which = 0; }
  std::atomic<int>& _which;
};
}  // namespace

// The system's fsync, unless a test asks it to fail: the writer's flushes are the
// system's own calls, so this program stands in for a disk that refuses them.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto system = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const int error = S_ISDIR(st.st_mode) ? failFolderFlush.load() : S_ISREG(st.st_mode) ? failFileFlush.load() : 0;
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return system(fd);
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesItsNeighbours) {
  TempDir dir;
  const fs::path file = dir / "dados.json";
  EXPECT_EQ(writeFileAtomically(file, "primeiro"), "");
  EXPECT_EQ(readFile(file), "primeiro");
  EXPECT_EQ(modeOf(file), 0600u);

  writeFile(dir / "dados.json.tmp", "um arquivo do usuário com nome parecido");
  EXPECT_EQ(writeFileAtomically(file, "segundo", 0644), "");
  EXPECT_EQ(readFile(file), "segundo");
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(readFile(dir / "dados.json.tmp"), "um arquivo do usuário com nome parecido");
  EXPECT_EQ(writeFileAtomically(file, ""), "");
  EXPECT_EQ(readFile(file), "");

  const fs::path longName = dir / (std::string(250, 'n') + ".pdf");
  EXPECT_EQ(writeFileAtomically(longName, "longo"), "");
  EXPECT_EQ(readFile(longName), "longo");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
}

TEST(AtomicFile, RefusesATargetThatIsNotARegularFile) {
  TempDir dir;
  writeFile(dir / "alvo", "intocado");
  fs::create_symlink(dir / "alvo", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fila").c_str(), 0600), 0);

  EXPECT_EQ(writeFileAtomically(dir / "link", "novo"), "o caminho é um link simbólico");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(readFile(dir / "alvo"), "intocado");

  EXPECT_EQ(writeFileAtomically(dir / "fila", "novo"), kNotARegularFile);
  EXPECT_TRUE(fs::is_fifo(dir / "fila"));

  struct stat before {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  EXPECT_NE(writeFileAtomically("/dev/null", "novo"), "");
  struct stat after {};
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u) << "a refusal leaves no temporary file";
}

TEST(AtomicFile, AFailureLeavesWhatWasThere) {
  TempDir dir;
  writeFile(dir / "pasta" / "dentro", "conteúdo");  // a folder where the file should go
  EXPECT_EQ(writeFileAtomically(dir / "pasta", "x"), "o caminho é uma pasta");
  EXPECT_EQ(readFile(dir / "pasta" / "dentro"), "conteúdo");

  EXPECT_EQ(writeFileAtomically(dir / "sem-pasta" / "arquivo", "x"), "arquivo ou pasta não encontrado");
  EXPECT_FALSE(fs::exists(dir / "sem-pasta"));
}

TEST(AtomicFile, AFailedFlushIsAFailure) {
  struct Case {
    std::string name;
    std::atomic<int>& which;
    int error;
    std::string answer;
    std::string content;  // what the target holds after the call
  };
  const std::vector<Case> cases = {
      // The rename is made but may not survive a power cut: not done.
      {"folder: disk error", failFolderFlush, EIO, "erro de leitura ou gravação no disco", "novo"},
      // A file system that cannot flush a folder at all.
      {"folder: not supported", failFolderFlush, EINVAL, "", "novo"},
      {"content: disk error", failFileFlush, EIO, "erro de leitura ou gravação no disco", "antigo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "nota.xml";
    ASSERT_EQ(writeFileAtomically(file, "antigo"), "");
    {
      FlushFailure failing(c.which, c.error);
      EXPECT_EQ(writeFileAtomically(file, "novo"), c.answer);
    }
    EXPECT_EQ(readFile(file), c.content);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"nota.xml"});
  }
}

TEST(AtomicFile, ASaveRemovesOnlyTheAbandonedTemporariesOfItsTarget) {
  TempDir dir;
  const fs::path file = dir / "dados.json";
  writeFile(file, "antes");
  writeFile(dir / "fora", "alvo de um link");
  // Left by saves that were killed: regular files of the writer's name, unlocked.
  writeFile(dir / ".dados.json.velmora-save-a1B2c3", std::string(1000, 'x'));
  writeFile(dir / ".dados.json.velmora-save-ZZZZZZ", "");
  // A save in progress in another process holds its temporary's lock.
  writeFile(dir / ".dados.json.velmora-save-Xy12Zw", "meio escrito");
  const int inProgress = ::open((dir / ".dados.json.velmora-save-Xy12Zw").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(inProgress, 0);
  ASSERT_EQ(::flock(inProgress, LOCK_EX), 0);
  // Not the writer's temporaries of this target, or not regular files.
  const std::set<std::string> others = {".dados.json.velmora-save-abcdefg",
                                        ".dados.json.velmora-save-abc-de",
                                        "dados.json.velmora-save-abcdef",
                                        ".outro.json.velmora-save-abcdef",
                                        ".dados.json.velmora-saveXabcdef",
                                        ".dados.json.velmora-save.abcdef",
                                        ".dados.json.bak",
                                        ".dados.json.tmp",
                                        "dados.json.tmp"};
  for (const auto& name : others) writeFile(dir / name, "do usuário");
  fs::create_symlink(dir / "fora", dir / ".dados.json.velmora-save-LnK123");
  fs::create_directory(dir / ".dados.json.velmora-save-Dir123");
  ASSERT_EQ(::mkfifo((dir / ".dados.json.velmora-save-fifo12").c_str(), 0600), 0);

  EXPECT_EQ(writeFileAtomically(file, "depois"), "");
  EXPECT_EQ(readFile(file), "depois");
  std::set<std::string> expected = others;
  expected.insert({"dados.json", "fora", ".dados.json.velmora-save-Xy12Zw", ".dados.json.velmora-save-LnK123",
                   ".dados.json.velmora-save-Dir123", ".dados.json.velmora-save-fifo12"});
  EXPECT_EQ(namesIn(dir.path()), expected);
  EXPECT_EQ(readFile(dir / ".dados.json.velmora-save-Xy12Zw"), "meio escrito");
  EXPECT_EQ(readFile(dir / "fora"), "alvo de um link");

  // Once its process is gone, the lock goes with it and the next save clears it.
  ::close(inProgress);
  EXPECT_EQ(writeFileAtomically(file, "de novo"), "");
  expected.erase(".dados.json.velmora-save-Xy12Zw");
  EXPECT_EQ(namesIn(dir.path()), expected);
}

// Other programs name their files beside a target as the writer's temporaries once were
// named: rsync's copy in flight, a user's backup, a file another program holds under a
// POSIX lock. A save leaves every one of them as it was and removes only its own.
TEST(AtomicFile, OtherProgramsFilesBesideTheTargetStayByteForByte) {
  TempDir dir;
  const fs::path file = dir / "prefs.ini";
  writeFile(file, "[geral]\nantigo=1\n");
  std::map<std::string, std::string> foreign = {
      {".prefs.ini.backup", "cópia do usuário"},
      {".prefs.ini.abc123", std::string{'\0', '\x01', 'b', '\xff', '\n'}},
      {".prefs.ini.Rs9kQ2", std::string(70000, 'r')},  // rsync's copy of prefs.ini in flight
      {".prefs.ini.Lk7mN4", "preso por fcntl"},        // held below under a POSIX lock
      {"prefs.ini.XYZ123", "sem ponto inicial"},
  };
  for (const auto& [name, bytes] : foreign) writeFile(dir / name, bytes);
  // A saver of ours killed in the middle left this one.
  writeFile(dir / ".prefs.ini.velmora-save-q1W2e3", "[geral]\nmeio");

  // A live process holds a POSIX (fcntl) write lock on one of them.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((dir / ".prefs.ini.Lk7mN4").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the lock holder did not start";
  ::close(ready[0]);

  std::map<std::string, struct stat> before;
  for (const auto& [name, bytes] : foreign) ASSERT_EQ(::lstat((dir / name).c_str(), &before[name]), 0) << name;
  EXPECT_EQ(writeFileAtomically(file, "[geral]\nnovo=2\n"), "");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  EXPECT_EQ(readFile(file), "[geral]\nnovo=2\n");
  std::set<std::string> expected = {"prefs.ini"};
  for (const auto& [name, bytes] : foreign) expected.insert(name);
  EXPECT_EQ(namesIn(dir.path()), expected) << "our abandoned temporary is gone, nothing else";
  for (const auto& [name, bytes] : foreign) {
    struct stat after {};
    if (::lstat((dir / name).c_str(), &after) != 0) continue;  // missing: the names above say so
    EXPECT_EQ(readFile(dir / name), bytes) << name;
    EXPECT_EQ(after.st_ino, before[name].st_ino) << name;
    EXPECT_EQ(after.st_mtim.tv_sec, before[name].st_mtim.tv_sec) << name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before[name].st_mtim.tv_nsec) << name;
  }
}

TEST(AtomicFile, SavesKilledAtRandomMomentsLeaveAWholeFileAndNoTemporaryAfterTheNextSave) {
  TempDir dir;
  const fs::path file = dir / "relatorio.pdf";
  const std::string older(4 << 20, 'a');
  const std::string newer(4 << 20, 'b');
  ASSERT_EQ(writeFileAtomically(file, older), "");
  std::mt19937 random(94);
  std::uniform_int_distribution<int> delayMicros(0, 60000);
  bool leftBehind = false;
  for (int kill = 0; kill < 80; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) writeFileAtomically(file, i % 2 == 0 ? newer : older);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string content = readFile(file);
    ASSERT_TRUE(content == older || content == newer) << "kill " << kill << ": " << content.size() << " bytes";
    for (const auto& name : namesIn(dir.path())) {
      if (name == "relatorio.pdf") continue;
      leftBehind = true;
      EXPECT_EQ(name.rfind(".relatorio.pdf.velmora-save-", 0), 0u) << name;
    }
  }
  EXPECT_TRUE(leftBehind) << "no kill landed inside a save";

  EXPECT_EQ(writeFileAtomically(file, "final"), "");
  EXPECT_EQ(readFile(file), "final");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"relatorio.pdf"});
}
