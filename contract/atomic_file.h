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
// unique name: "." and the target's name, ".", six letters or digits; made anew, then
// given `mode`), flushed to the disk, renamed over `path`, and the folder flushed. A
// target that exists and is not a regular file (a folder, a link, a pipe, a device) is
// never replaced: the call refuses it. Gives "" when done, else why it failed in the
// operator's words (systemErrorText, contract/system_error.h, or kNotARegularFile).
// When the failure comes before the rename, `path` is unchanged and the temporary file
// removed; when only the folder's flush fails, the new content is in place but a power
// cut may still take the rename back, so the save is not reported as done.
//
// The temporary is locked (flock) for as long as its save runs. A save first removes the
// temporaries of its target that earlier saves left when their process was killed:
// regular files of that name pattern whose lock nobody holds (a save in progress in
// another process holds its own). Links, folders and every other file beside `path` are
// never touched, whatever their names.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

}  // namespace velmora::contract
