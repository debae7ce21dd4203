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
// unique name no other program uses: "." and the target's name, ".velmora-save-", six
// letters or digits; made anew, then given `mode`), flushed to the disk, renamed over
// `path`, and the folder flushed. A target that exists and is not a regular file (a
// folder, a link, a pipe, a device) is never replaced: the call refuses it. Gives "" when
// done, else why it failed in the operator's words (systemErrorText,
// contract/system_error.h, or kNotARegularFile). When the failure comes before the
// rename, `path` is unchanged and the temporary file removed; when only the folder's
// flush fails, the new content is in place but a power cut may still take the rename
// back, so the save is not reported as done.
//
// The temporary is locked (holdWhileWriting) for as long as its save runs. A save first
// removes the temporaries of its target that earlier saves left when their process was
// killed: regular files of exactly that name (with the ".velmora-save-" mark) whose lock
// nobody holds (a save in progress in another process holds its own). Every other file
// beside `path` stays, byte for byte, whatever its name: links, folders, other programs'
// temporaries (rsync's ".<name>.abc123"), and the unmarked ".<name>." + six letters or
// digits that versions of this program before the mark used.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// The lock that tells a temporary file still being written from one a killed process
// left: taken on the open file `fd` (or on a folder, for a writer of several files) and
// held for as long as it stays open (flock: the kernel lets go when the process ends,
// however it ends). False on a file system without flock, where removeIfAbandoned then
// removes nothing.
bool holdWhileWriting(int fd);

// Removes `file` when it is a regular file (not followed through a link) whose
// holdWhileWriting lock nobody holds: the temporary of a writer whose process ended. The
// caller names only files of its own program's naming; this only checks that no writer
// is still at it.
void removeIfAbandoned(const std::filesystem::path& file);

}  // namespace velmora::contract
