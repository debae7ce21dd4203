// Test main for screen tests: a QApplication (tests run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>

#include <gtest/gtest.h>

#include "testkit/testkit.h"

int main(int argc, char** argv) {
  // Screens are tested without a display unless the caller chose a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  velmora::testkit::ProgramTemporaryFolder temporary;
  return RUN_ALL_TESTS();
}
