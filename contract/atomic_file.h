#pragma once
// Saving a whole file so that a reader, a crash or a power cut finds the old content or
// the new one, never a mix.
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace velmora::contract {

inline constexpr const char* kNotARegularFile = "o destino não é um arquivo comum (fila, soquete ou dispositivo)";

// Replaces `path` with `data`: written to a temporary file of its own beside it (a
// unique name starting with "." and the target's name; made anew, then given `mode`),
// flushed to the disk, renamed over `path`, and the folder flushed. A target that
// exists and is not a regular file (a folder, a link, a pipe, a device) is never
// replaced: the call refuses it. Gives "" when done, else why it failed in the
// operator's words (systemErrorText, contract/system_error.h, or kNotARegularFile);
// `path` is then unchanged and the temporary file removed. Other files beside `path`
// are never touched, whatever their names.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

}  // namespace velmora::contract
