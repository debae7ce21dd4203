#pragma once
// Detached start of another program (another company's window, the updater).
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::platform {

// Starts `program` (a path; PATH is not searched) with `arguments` as given, in
// `workingFolder` (empty: this process's current folder). The program runs in a
// session of its own and outlives this process; its standard streams are
// /dev/null and it inherits no other descriptor of this process. Returns its
// process id once it is running (exec done). Throws a state AppError when it
// cannot be started (program missing or not executable, folder missing).
long startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingFolder = {});

}  // namespace velmora::platform
