// Crash points of the crash tests (see crash_points.h).
#include "pdvctl/crash_points.h"

#include <sqlite3.h>

#include <csignal>
#include <string>

#include "app/store/sqlite_db.h"
#include "pdvctl/readers.h"

namespace pdvctl {

namespace {

// These counters are shared between the trace callback and statementEvents. There is one armed
// crash point per process.
int64_t eventsSeen = 0;
int64_t crashAt = 0;

int countEvent(unsigned, void*, void*, void*) {
  // Each trace callback, whether a statement start or its profile, counts one event. SIGKILL
  // cannot be caught, so the process ends with no unwinding.
  if (++eventsSeen == crashAt) std::raise(SIGKILL);
  return 0;
}

}  // namespace

bool armCrashAt(Context& c, velmora::sqlite::Database& db) {
  if (c.get("crash_at").empty()) return false;
  crashAt = wholeParam(c, "crash_at");
  eventsSeen = 0;
  // Tracing both STMT and PROFILE gives two events for each statement, its start and its end.
  sqlite3_trace_v2(db.raw(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, countEvent, nullptr);
  return true;
}

int64_t statementEvents() { return eventsSeen; }

}  // namespace pdvctl
