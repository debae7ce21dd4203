#pragma once
// Saving a whole file so that a reader, a crash or a power cut finds the old content or
// the new one, never a mix.
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace velmora::contract {

// Replaces `path` with `data`: written to "<path>.tmp" beside it (made anew with `mode`,
// never through a link), flushed to the disk, renamed over `path`, and the folder
// flushed. Gives "" when done, else why it failed in the operator's words
// (systemErrorText, contract/system_error.h); `path` is then unchanged and the temporary
// file removed. Writers of one file share the temporary name: they must take turns (a
// lock), as one that starts removes a stale one.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

}  // namespace velmora::contract
