/*
 * Checks that appDataFolder takes APPDATA before XDG_DATA_HOME, and that before the home folder,
 * with one scoped block per case.
 */
#include "app/platform/app_data.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

using namespace velmora;
using velmora::testkit::EnvGuard;

TEST(AppData, AppDataWinsThenXdgThenHome) {
  {
    EnvGuard appdata("APPDATA", "/tmp/x-appdata");
    EnvGuard xdg("XDG_DATA_HOME", "/tmp/x-xdg");
    EXPECT_EQ(platform::appDataFolder(), "/tmp/x-appdata");
    EXPECT_EQ(platform::velmoraFolder(), "/tmp/x-appdata/Velmora");
  }
  {
    // An empty APPDATA is treated as unset, so XDG_DATA_HOME decides.
    EnvGuard appdata("APPDATA", "");
    EnvGuard xdg("XDG_DATA_HOME", "/tmp/x-xdg");
    EXPECT_EQ(platform::appDataFolder(), "/tmp/x-xdg");
  }
  {
    EnvGuard appdata("APPDATA", std::nullopt);
    EnvGuard xdg("XDG_DATA_HOME", "relative/path");  // invalid: ignored
    EnvGuard home("HOME", "/home/caixa");
    // The fallback appends .local/share to HOME.
    EXPECT_EQ(platform::appDataFolder(), "/home/caixa/.local/share");
  }
}
