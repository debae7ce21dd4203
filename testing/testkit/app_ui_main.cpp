// Test main for the app's screens: the same application object the host runs
// (tests run with QT_QPA_PLATFORM=offscreen unless the caller chose a platform).
#include <gtest/gtest.h>

#include "app/shell/pdv_diagnostics.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  velmora::shell::PdvApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
