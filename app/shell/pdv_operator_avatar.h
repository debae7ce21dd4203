#pragma once
// The operators' pictures: a copy of the chosen file in the folder `avatars` beside the
// company's database, named after the operator, and its path in the preferences.
// The folder is private like the rest of the company's data (0700) and so is each
// copy (0600). Synchronous; screens call it through runInBackground.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {
class LocalStore;
namespace platform {
class Preferences;
}
}  // namespace velmora

namespace velmora::shell {

// The largest picture taken: 5 MiB.
inline constexpr std::uintmax_t kPdvAvatarMaxBytes = 5242880;

// The preference (through scopedKey) that holds the operator's picture path.
std::string pdvAvatarKey(const std::string& operatorId);

// The stored picture path of the operator, or none.
std::optional<std::string> loadPdvAvatar(const platform::Preferences& preferences, const std::string& operatorId);

// Copies `chosen` to avatars/<operatorId>.png (a name ending in .png in any case) or
// .jpg (any other), replacing an older copy, stores the path and returns it. A file
// over 5 MiB is refused with "Foto maior que 5 MB."; nothing is stored on a failure.
std::filesystem::path storePdvAvatar(LocalStore& store, platform::Preferences& preferences,
                                     const std::string& operatorId, const std::filesystem::path& chosen);

}  // namespace velmora::shell
