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

TEST(AtomicFile, ReplacesTheWholeFile) {
  TempDir dir;
  const fs::path file = dir / "dados.json";
  EXPECT_EQ(writeFileAtomically(file, "primeiro"), "");
  EXPECT_EQ(readFile(file), "primeiro");
  EXPECT_EQ(modeOf(file), 0600u);

  writeFile(dir / "dados.json.tmp", "restos de uma gravação interrompida");
  EXPECT_EQ(writeFileAtomically(file, "segundo"), "");
  EXPECT_EQ(readFile(file), "segundo");
  EXPECT_FALSE(fs::exists(dir / "dados.json.tmp"));
  EXPECT_EQ(writeFileAtomically(file, ""), "");
  EXPECT_EQ(readFile(file), "");
}

TEST(AtomicFile, ReplacesALinkNeverItsTarget) {
  TempDir dir;
  writeFile(dir / "alvo", "intocado");
  fs::create_symlink(dir / "alvo", dir / "link");
  fs::create_symlink(dir / "alvo", dir / "link.tmp");  // a link where the temporary file goes
  EXPECT_EQ(writeFileAtomically(dir / "link", "novo"), "");
  EXPECT_EQ(readFile(dir / "alvo"), "intocado");
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(readFile(dir / "link"), "novo");
}

TEST(AtomicFile, AFailureLeavesWhatWasThere) {
  TempDir dir;
  writeFile(dir / "pasta" / "dentro", "conteúdo");  // a folder where the file should go
  EXPECT_EQ(writeFileAtomically(dir / "pasta", "x"), "o caminho é uma pasta");
  EXPECT_EQ(readFile(dir / "pasta" / "dentro"), "conteúdo");
  EXPECT_FALSE(fs::exists(dir / "pasta.tmp"));

  EXPECT_EQ(writeFileAtomically(dir / "sem-pasta" / "arquivo", "x"), "arquivo ou pasta não encontrado");
  EXPECT_FALSE(fs::exists(dir / "sem-pasta"));
}
