/*
 * Tests the diagnostics against a failure log in a temporary directory set as APPDATA. A page that
 * throws while building must become a PdvBrokenScreen beside its neighbour and add one TELA entry.
 * Exceptions from a slot and from a background task, and a qCritical message, must each land in
 * the log under their tags. The entries helper counts log entries by their tag line.
 */
#include "app/shell/pdv_diagnostics.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/platform/pdv_failure_log.h"
#include "testkit/testkit.h"
#include "testkit/ui_testing.h"

using namespace velmora::shell;
using velmora::testkit::EnvGuard;
using velmora::testkit::readFile;
using velmora::testkit::TempDir;

namespace {
int entries(const std::string& log, const std::string& tag) {
  int n = 0;
  // Counts "] TAG" followed by a newline, resuming each search one character past the last hit, so
  // two TELA lines give 2.
  for (size_t at = log.find("] " + tag + "\n"); at != std::string::npos; at = log.find("] " + tag + "\n", at + 1)) ++n;
  return n;
}
}  // namespace

TEST(PdvDiagnostics, APageThatFailsToBuildIsReplacedInPlaceAndLogged) {
  TempDir home;
  // Points APPDATA at the temporary directory so the log is written there and read back below.
  EnvGuard appdata("APPDATA", home.path().string());
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* neighbour = new QLabel("vizinho");
  layout->addWidget(neighbour);
  // The builder only throws, so buildPdvPage must return its replacement.
  QWidget* page = buildPdvPage([]() -> QWidget* { velmora::throwState("Tabela ausente."); });
  layout->addWidget(page);
  auto* broken = dynamic_cast<PdvBrokenScreen*>(page);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->text(), QString("Erro ao abrir esta tela.\nA falha foi registrada em "
                                    "%APPDATA%/Velmora/pdv_falhas.log\n\nTabela ausente."));
  window.resize(600, 400);
  window.show();
  // The corner pixel shows the broken screen's background.
  EXPECT_EQ(page->grab().toImage().pixelColor(3, 3), QColor("#F5F6F8"));
  EXPECT_TRUE(neighbour->isVisible());
  const std::string log = readFile(home.path() / "Velmora" / "pdv_falhas.log");
  EXPECT_EQ(entries(log, "TELA"), 1);
  // The failure text is followed by the stack trace, whose frames start at #0.
  EXPECT_NE(log.find("\nTabela ausente.\n#0 "), std::string::npos);

  // A page that builds is returned as it is.
  auto* fine = new QLabel("ok");
  // A page that builds comes back as the same pointer.
  EXPECT_EQ(buildPdvPage([&] { return fine; }), fine);
  // Nothing else owns `fine`, so the test deletes it.
  delete fine;
}

TEST(PdvDiagnostics, ExceptionsEscapingSlotsAreLoggedAndTheLoopGoesOn) {
  TempDir home;
  EnvGuard appdata("APPDATA", home.path().string());
  installReleaseDiagnostics();
  // The second call must not install the hooks again.
  installReleaseDiagnostics();  // once per process
  bool after = false;
  // The throwing slot runs first; the later 20 ms timer firing shows the loop survived it.
  QTimer::singleShot(0, [] { throw std::runtime_error("falha no slot"); });
  QTimer::singleShot(20, [&] { after = true; });
  ASSERT_TRUE(velmora::testkit::waitUntil([&] { return after; }));
  qCritical("falha do Qt");
  // Background work that failed without its own handler is logged too.
  QObject owner;
  bool done = false;
  velmora::runInBackground(
      &owner, []() -> int { velmora::throwState("falha de fundo"); }, [](int) {});
  // A fixed 200 ms wait gives the background failure time to reach the log.
  QTimer::singleShot(200, [&] { done = true; });
  ASSERT_TRUE(velmora::testkit::waitUntil([&] { return done; }));
  const std::string log = readFile(home.path() / "Velmora" / "pdv_falhas.log");
  // Exactly two PLATAFORMA entries: the slot and the background task.
  EXPECT_EQ(entries(log, "PLATAFORMA"), 2);
  EXPECT_NE(log.find("PLATAFORMA\nfalha de fundo\n"), std::string::npos);
  EXPECT_NE(log.find("PLATAFORMA\nfalha no slot\n"), std::string::npos);
  EXPECT_NE(log.find("FRAMEWORK\nfalha do Qt\n"), std::string::npos);
}
