#include "app/platform/pdv_integration_modes.h"

#include <fstream>
#include <mutex>
#include <string>

#include "app/common/json.h"
#include "app/common/text.h"
#include "app/platform/executable.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargestFile = 4096;

std::mutex& folderMutex() {
  static std::mutex m;
  return m;
}
fs::path& folderOverride() {
  static fs::path folder;
  return folder;
}

PdvIntegrationFlags read() {
  try {
    const fs::path path = PdvIntegrationModes::file();
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return {};
    const auto size = fs::file_size(path, ec);
    if (ec || size > kLargestFile) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The file may have grown since its size was taken: one byte more than the limit
    // tells.
    std::string text(kLargestFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > kLargestFile) return {};
    text.resize(static_cast<size_t>(in.gcount()));
    if (!text::isValidUtf8(text)) return {};
    return PdvIntegrationModes::parse(text);
  } catch (...) {
    return {};
  }
}

}  // namespace

fs::path PdvIntegrationModes::file() {
  fs::path folder;
  {
    std::lock_guard guard(folderMutex());
    folder = folderOverride();
  }
  if (folder.empty()) folder = platform::executableFolder();
  if (folder.empty()) return {};
  return folder / kFileName;
}

PdvIntegrationFlags PdvIntegrationModes::parse(std::string_view text) {
  try {
    if (text::trim(text).empty()) return {};
    const Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_object()) return {};
    const auto schema = value.find("schema");
    if (schema == value.end() || !schema->is_number() || schema->get<double>() != 1.0) return {};
    auto on = [&](const char* name) {
      const auto member = value.find(name);
      return member != value.end() && member->is_boolean() && member->get<bool>();
    };
    return {on("erp"), on("multicaixa")};
  } catch (...) {
    return {};
  }
}

PdvIntegrationFlags PdvIntegrationModes::current() { return read(); }

bool PdvIntegrationModes::erp() { return current().erp; }

bool PdvIntegrationModes::multicaixa() { return current().multicaixa; }

bool PdvIntegrationModes::any() { return erp() || multicaixa(); }

void PdvIntegrationModes::setFolderForTesting(const fs::path& folder) {
  std::lock_guard guard(folderMutex());
  folderOverride() = folder;
}

}  // namespace velmora
