#pragma once
// Crash points of the crash tests: `crash_at=K` on a command ends the process with
// SIGKILL at the K-th statement event of that command, counting the start and the end
// of every statement SQLite runs (odd K: as a statement starts; even K: once it has
// finished, so killing after COMMIT ends a process whose write is whole). Without a
// crash, the command's answer carries `events`, the number of events it had.
#include <cstdint>

#include "pdvctl/commands.h"

namespace velmora::sqlite {
class Database;
}

namespace pdvctl {

// Arms the crash point from the command's `crash_at` parameter on `db`; true when armed.
bool armCrashAt(Context& c, velmora::sqlite::Database& db);
// The statement events seen since the crash point was armed.
int64_t statementEvents();

}  // namespace pdvctl
