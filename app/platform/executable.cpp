#include "app/platform/executable.h"

namespace velmora::platform {

std::filesystem::path executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // After the file was replaced (an update) the kernel appends " (deleted)".
  std::string s = p.string();
  static const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
    s.resize(s.size() - deleted.size());
  return s;
}

std::filesystem::path executableFolder() { return executablePath().parent_path(); }

}  // namespace velmora::platform
