/*
 * Picks the user's data folder: a non-empty APPDATA, else an absolute XDG_DATA_HOME, else
 * .local/share under HOME or the passwd home folder.
 */
#include "app/platform/app_data.h"

#include <cstdlib>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

namespace velmora::platform {

namespace {
std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  // Reached only when HOME is unset or empty and getpwuid gives no entry or no home folder.
  throw std::runtime_error("Pasta do usuário não encontrada.");
}
}  // namespace

std::filesystem::path appDataFolder() {
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) return appdata;
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  return homeFolder() / ".local" / "share";
}

std::filesystem::path velmoraFolder() { return appDataFolder() / "Velmora"; }

}  // namespace velmora::platform
