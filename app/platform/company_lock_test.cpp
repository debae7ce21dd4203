/*
 * Exercises CompanyLock in a lock folder under a per-test temporary directory that XDG_RUNTIME_DIR
 * points at. The cases are one holder per id, names that ignore path characters, a 0700 folder, no
 * descriptor in child programs, and HeldElsewhere versus Unavailable.
 */
#include "app/platform/company_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "testkit/testkit.h"

using velmora::platform::CompanyLock;
using namespace velmora::testkit;

class CompanyLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised after dir, since members are built in declaration order, so the path already
  // exists.
  EnvGuard runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST_F(CompanyLockTest, OneHolderPerCompany) {
  CompanyLock a, b, other;
  ASSERT_TRUE(a.acquire("principal"));
  EXPECT_FALSE(b.acquire("principal"));
  // A different id has its own file, so it locks while a still holds principal.
  EXPECT_TRUE(other.acquire("11222333000181"));
  a.release();
  EXPECT_TRUE(b.acquire("principal"));
}

TEST_F(CompanyLockTest, FileNameCannotBeSteeredByTheId) {
  // '.' is 0x2e, '/' 0x2f and 'x' 0x78, so the id reaches the name only as hex digits.
  EXPECT_EQ(CompanyLock::lockFileName("../x"), "VelmoraPDVCompany_2e2e2f78.lock");
  EXPECT_EQ(CompanyLock::lockFileName(""), "VelmoraPDVCompany_.lock");
  CompanyLock lock;
  ASSERT_TRUE(lock.acquire("../../etc/x"));
  for (const auto& entry : std::filesystem::directory_iterator(CompanyLock::lockFolder()))
    EXPECT_EQ(entry.path().parent_path(), CompanyLock::lockFolder());
  struct stat st {};
  ASSERT_EQ(::stat(CompanyLock::lockFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CompanyLockTest, DescriptorIsNotInheritedByChildPrograms) {
  CompanyLock lock;
  ASSERT_TRUE(lock.acquire("principal"));
  // A child started now must not see the lock file among its descriptors.
  ProcessResult r = runProcess("/bin/sh", {"-c", "ls -l /proc/self/fd"});
  EXPECT_EQ(r.out.find("VelmoraPDVCompany_"), std::string::npos) << r.out;
}

TEST_F(CompanyLockTest, RefusesAFolderOthersCanRead) {
  std::filesystem::create_directories(dir.path() / "velmora");
  ::chmod((dir.path() / "velmora").c_str(), 0755);
  CompanyLock lock;
  EXPECT_EQ(lock.tryAcquire("principal"), CompanyLock::Result::Unavailable);
}

TEST_F(CompanyLockTest, HeldElsewhereIsToldApartFromUnavailable) {
  CompanyLock a, b;
  ASSERT_EQ(a.tryAcquire("principal"), CompanyLock::Result::Acquired);
  // Two separate opens conflict under flock even within one process, so b's attempt fails with
  // EWOULDBLOCK.
  EXPECT_EQ(b.tryAcquire("principal"), CompanyLock::Result::HeldElsewhere);
}
