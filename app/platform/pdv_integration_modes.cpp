/*
 * Reads a small JSON settings file in a folder (by default the host program's folder) into
 * PdvIntegrationFlags, and reads it again only when its stat data changes. current() compares the
 * file's present stat fields with those taken at the last reading, under a mutex, and on any
 * difference reads and parses the file again; reads() counts the actual readings. A file that is
 * missing, not a plain file, over 4096 bytes, not valid UTF-8, not JSON, or of a different schema
 * yields value-initialised flags rather than an error.
 */
#include "app/platform/pdv_integration_modes.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/executable.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargestFile = 4096;

PdvIntegrationFlags read(const fs::path& path) {
  try {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return {};
    const auto size = fs::file_size(path, ec);
    // A size over the limit is refused before anything is read.
    if (ec || size > kLargestFile) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The file may have grown since its size was taken: one byte more than the limit
    // tells.
    std::string text(kLargestFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A count above the limit means the file grew after its size was taken, so the reading is
    // dropped.
    if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > kLargestFile) return {};
    text.resize(static_cast<size_t>(in.gcount()));
    if (!text::isValidUtf8(text)) return {};
    return PdvIntegrationModes::parse(text);
  } catch (...) {
    return {};
  }
}

fs::path fileIn(fs::path folder) {
  if (folder.empty()) folder = platform::executableFolder();
  // With no folder the path stays empty; statusOf then reports the file absent, and the flags stay
  // at their defaults.
  if (folder.empty()) return {};
  return folder / PdvIntegrationModes::kFileName;
}

}  // namespace

struct PdvIntegrationModes::State {
  // What stat tells of the file; a change of any of it means the file is read again.
  struct FileStatus {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    // Nanoseconds are kept so that two writes within the same second still count as a change.
    std::int64_t modifiedSec = 0, modifiedNsec = 0;
    std::int64_t changedSec = 0, changedNsec = 0;
    bool operator==(const FileStatus&) const = default;
  };

  static FileStatus statusOf(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return {true,
            st.st_dev,
            st.st_ino,
            st.st_mode,
            st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec),
            static_cast<std::int64_t>(st.st_ctim.tv_sec),
            static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  }

  std::mutex mutex;  // guards the members below
  std::optional<FileStatus> status;  // of the last reading; empty before the first
  PdvIntegrationFlags flags;
  std::uint64_t reads = 0;
};

PdvIntegrationModes::PdvIntegrationModes() : PdvIntegrationModes(fs::path()) {}

PdvIntegrationModes::PdvIntegrationModes(const fs::path& folder)
    : _file(fileIn(folder)), _state(std::make_unique<State>()) {}

PdvIntegrationModes::~PdvIntegrationModes() = default;

PdvIntegrationFlags PdvIntegrationModes::current() const {
  std::lock_guard lock(_state->mutex);
  const State::FileStatus now = State::statusOf(_file);
  // An empty optional never equals a status, so the first call always reads the file.
  if (_state->status == now) return _state->flags;
  _state->status = now;
  // A file that is absent or not plain resets the flags without counting a read.
  if (!now.present || !S_ISREG(now.mode)) {
    _state->flags = {};
  } else {
    _state->flags = read(_file);
    ++_state->reads;
  }
  return _state->flags;
}

std::uint64_t PdvIntegrationModes::reads() const {
  std::lock_guard lock(_state->mutex);
  return _state->reads;
}

PdvIntegrationFlags PdvIntegrationModes::parse(std::string_view text) {
  try {
    if (text::trim(text).empty()) return {};
    const Json value = parsePeerJson(text);
    if (!value.is_object()) return {};
    const auto schema = value.find("schema");
    // schema must be a JSON number equal to 1 (1 and 1.0 both pass); a string "1" is refused.
    if (schema == value.end() || !schema->is_number() || schema->get<double>() != 1.0) return {};
    auto on = [&](const char* name) {
      const auto member = value.find(name);
      // Only a real boolean true turns a flag on; 1, "true" or a missing member give false.
      return member != value.end() && member->is_boolean() && member->get<bool>();
    };
    return {on("erp"), on("multicaixa")};
  } catch (...) {
    return {};
  }
}

}  // namespace velmora
