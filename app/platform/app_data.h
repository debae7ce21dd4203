#pragma once
// The application data folder: what %APPDATA% is on the original platform.
// APPDATA, when set and not empty, wins (tests point it at a temporary folder);
// otherwise the XDG data home ($XDG_DATA_HOME, else ~/.local/share).
// The Parts' "%APPDATA%\Velmora\..." paths map under it with '/' separators.
#include <filesystem>

namespace velmora::platform {

std::filesystem::path appDataFolder();
// appDataFolder()/Velmora
std::filesystem::path velmoraFolder();

}  // namespace velmora::platform
