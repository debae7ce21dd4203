#pragma once
#include <filesystem>

namespace velmora::platform {
// The running program's file and folder (the folder the engine is started from).
std::filesystem::path executablePath();
std::filesystem::path executableFolder();
}  // namespace velmora::platform
