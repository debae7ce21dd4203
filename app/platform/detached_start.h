#pragma once
// Starting a program that outlives us: the detached start of the original platform.
//
// Double fork: the first child calls setsid() and forks the program's process, then
// exits at once and is reaped here, so the program is re-parented to init, runs in a
// session of its own without a controlling terminal, and is never waited for.
// In the program's process: the working folder is set, standard input, output and
// error go to /dev/null, every other inherited descriptor is closed on exec, the
// signal mask and dispositions are reset; then the program is exec'd with exactly
// the given arguments and this process's environment.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::platform {

struct DetachedStart {
  pid_t pid = -1;  // the started program's process id; not positive when nothing started
  int error = 0;   // errno of the failing step (fork, chdir or exec) when pid <= 0
};

DetachedStart startDetached(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory);

}  // namespace velmora::platform
