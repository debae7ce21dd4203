#pragma once
// The application data folder, the counterpart here of the Windows %APPDATA%.
// APPDATA, when set and not empty, wins (tests point it at a temporary folder);
// otherwise the XDG data home ($XDG_DATA_HOME, else ~/.local/share).
// A data path written "%APPDATA%\Velmora\..." maps under it with '/' separators.
#include <filesystem>

namespace velmora::platform {

std::filesystem::path appDataFolder();
// appDataFolder()/Velmora
std::filesystem::path velmoraFolder();

}  // namespace velmora::platform
