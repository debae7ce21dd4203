#include "app/platform/executable.h"

namespace velmora::platform {

std::filesystem::path executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path executableFolder() { return executablePath().parent_path(); }

}  // namespace velmora::platform
