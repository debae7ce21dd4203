// Test main for the app's screens: the same application object the host runs
// (tests run with QT_QPA_PLATFORM=offscreen unless the caller chose a platform), with the
// locale set up as in the running app: the C library's from the environment, Qt's own
// texts in US English as appMain keeps them.
#include <QLocale>

#include <gtest/gtest.h>

#include "app/shell/pdv_diagnostics.h"
#include "testkit/testkit.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  velmora::shell::PdvApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  velmora::testkit::requireTestLocale();
  ::testing::InitGoogleTest(&argc, argv);
  velmora::testkit::ProgramTemporaryFolder temporary;
  return RUN_ALL_TESTS();
}
