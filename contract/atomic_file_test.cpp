#include "contract/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
}  // namespace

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
