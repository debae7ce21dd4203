#pragma once
// The app's SQLite file layer: the operating system's own files (SQLite's default VFS)
// with two changes to how they are written.
//
// Write-ahead log writes gathered per commit.
//
// SQLite writes each log frame as two calls (a 24-byte header, then the page), so a sale
// that changes 110 pages makes 220 write calls before its sync, each one a system call
// that costs more than the copy it makes. The files of the connections opened through
// `logWritesVfsName()` are the operating system's own files (the default VFS), except
// that a log file gathers writes that continue one another in memory and hands them to
// the system as one write:
//   - before any read, sync, truncate, size query, file control or close of that file;
//   - as soon as a commit frame is complete (its header carries the database size), so a
//     commit is in the file before SQLite publishes it to other connections, whatever
//     the connection's synchronous setting;
//   - when a write does not continue the gathered run, or the run would pass 64 KiB.
// A write error surfaces at the call that hands the run over (a later write or the sync),
// which SQLite treats as the commit's failure. The file format is unchanged: any SQLite
// reads these files, and a connection opened without this VFS writes them as before.
//
// Paced copies. A connection opened through `pacedCopyVfsName()` also gathers its log
// writes, and every database file it writes (the target of a VACUUM INTO) is handed to
// the disk every 4 MiB: the written range is synced, then the copy pauses as long as the
// sync took. A copy of a large file, written at full speed, fills the system's write-back
// queue, and the till's commit waits behind hundreds of megabytes at its sync; paced, it
// waits behind 4 MiB at most, and the copy leaves the disk free half of the time.
#include <cstdint>

namespace velmora::sqlite {

// The names to open connections with (registered on first call, not as the default).
const char* logWritesVfsName();
const char* pacedCopyVfsName();
// How many times paced copies have synced their writes (for tests and measurements).
int64_t pacedCopySyncs();

}  // namespace velmora::sqlite
