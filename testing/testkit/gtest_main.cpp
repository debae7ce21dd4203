/*
 * Starts googletest and runs every test while a ProgramTemporaryFolder is alive.
 */
#include <gtest/gtest.h>

#include "testkit/testkit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velmora::testkit::ProgramTemporaryFolder temporary;
  return RUN_ALL_TESTS();
}
