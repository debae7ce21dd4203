// Test main for service tests: a QCoreApplication, no display. The locale is set up as in
// the running app: the application object gives the C library the environment's locale
// (a Brazilian desktop's decimal comma included) and appMain keeps Qt's own texts in US
// English.
#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include "testkit/testkit.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  velmora::testkit::requireTestLocale();
  ::testing::InitGoogleTest(&argc, argv);
  velmora::testkit::ProgramTemporaryFolder temporary;
  return RUN_ALL_TESTS();
}
