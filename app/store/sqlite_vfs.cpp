/*
 * Registers two SQLite VFSes that hand every call to the default VFS and differ only in how some
 * files are wrapped. vfsOpen gives each write-ahead log a LogFile, which gathers contiguous writes
 * in a 64 KiB buffer and passes them to the default file as one write. On the paced VFS only, it
 * also gives a writable main database a PacedFile, which syncs and then sleeps after every 4 MiB
 * written. Each wrapper is our struct followed directly by the default VFS's file, so fill
 * enlarges szOsFile to hold both. registerOnce must run before any open, because every forwarded
 * call goes through gRoot, and both public name functions call it first.
 */
#include "app/store/sqlite_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmora::sqlite {

namespace {

// The default VFS writes at most 128 KiB less one byte in one call (larger counts are cut
// short and reported as a full disk), so a run is handed over at 64 KiB, the largest page.
constexpr int kRunLimit = 64 * 1024;
// Size of a log frame header; commitFrameHeader treats only a write of exactly this length as a
// header.
constexpr int kFrameHeader = 24;
// pacedWrite syncs once this many bytes have been written since the last sync.
constexpr sqlite3_int64 kPaceBytes = 4 * 1024 * 1024;
// Cap on the pause after a paced sync: a sync that took 900 ms is followed by only 250 ms of
// sleep.
constexpr auto kLongestPause = std::chrono::milliseconds(250);

// Both VFS structs are globals because SQLite keeps the registered pointer for as long as they
// stay registered.
sqlite3_vfs gLogVfs;
sqlite3_vfs gPacedVfs;
// The default VFS as found at registration; every wrapped file and every VFS-level call is
// forwarded to it.
sqlite3_vfs* gRoot = nullptr;
// Atomic because paced writes can run on any connection's thread while pacedCopySyncs reads the
// count.
std::atomic<int64_t> gPacedSyncs{0};

sqlite3_vfs* root() { return gRoot; }

// A file of ours: our part first, the default VFS's file right after it.
struct Wrapped {
  // Must stay the first member so the sqlite3_file pointer SQLite passes in can be cast to the
  // wrapper.
  sqlite3_file base;
  // Points into the same allocation, just past the wrapper struct; openWrapped sets it.
  sqlite3_file* real;
};

// Works for LogFile and PacedFile alike, since both derive from Wrapped with base first.
sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<Wrapped*>(file)->real; }

// Opens the default VFS's file behind ours. SQLite closes a file whose methods are set
// even when its open failed, so ours are set exactly when the default file's are.
template <typename File>
int openWrapped(sqlite3_file* file, const sqlite3_io_methods* methods, sqlite3_filename name, int flags,
                int* outFlags) {
  File* f = reinterpret_cast<File*>(file);
  // Zeroing leaves run null, length 0, commitFrameOpen false and unsynced 0 before the first call.
  std::memset(f, 0, sizeof(File));
  // f + 1 is the first byte after the wrapper, inside the szOsFile bytes SQLite allocated.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  // Opened on gRoot, not on our VFS, so the inner file carries the default methods.
  const int rc = gRoot->xOpen(gRoot, name, f->real, flags, outFlags);
  f->base.pMethods = f->real->pMethods ? methods : nullptr;
  return rc;
}

// Calls passed on unchanged.
int passClose(sqlite3_file* file) { return realOf(file)->pMethods->xClose(realOf(file)); }
int passRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}
int passTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return realOf(file)->pMethods->xTruncate(realOf(file), size);
}
int passFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realOf(file)->pMethods->xFileSize(realOf(file), size);
}
int passFileControl(sqlite3_file* file, int op, void* arg) {
  return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}
int passFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, out);
}
int passLock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xLock(realOf(file), level); }
int passUnlock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xUnlock(realOf(file), level); }
int passCheckReservedLock(sqlite3_file* file, int* out) {
  return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int passSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int passDeviceCharacteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
int passShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, out);
}
int passShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}
void passShmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
int passShmUnmap(sqlite3_file* file, int deleteFlag) {
  return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}
int passUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

// ---- the log ------------------------------------------------------------------------

struct LogFile : Wrapped {
  char* run;             // gathered bytes, allocated on first use
  int length;            // bytes in `run`
  sqlite3_int64 start;   // file offset of run[0]
  bool commitFrameOpen;  // a commit frame's header is in the run; its page comes next
};

LogFile* logOf(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

// Clears the run and the commit flag before writing, so a failed write drops those bytes and its
// error reaches whichever call triggered the hand-over.
int handOver(LogFile* f) {
  if (f->length == 0) return SQLITE_OK;
  const int length = f->length;
  f->length = 0;
  f->commitFrameOpen = false;
  return f->real->pMethods->xWrite(f->real, f->run, length, f->start);
}

// A frame header whose second word (the database size after the commit) is set starts
// a commit frame.
bool commitFrameHeader(const void* data, int amount) {
  // A page is at least 512 bytes, so a 24-byte write can only be a frame header.
  if (amount != kFrameHeader) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Any non-zero byte in the size word marks a commit; the value itself is not needed.
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* f = logOf(file);
  // Example: a run starting at offset 32 holding 4120 bytes accepts a write only at offset 4152,
  // and only while the total stays within 65536; any other write first hands the run over.
  if (f->length > 0 && (offset != f->start + f->length || f->length + amount > kRunLimit)) {
    if (int rc = handOver(f); rc != SQLITE_OK) return rc;
  }
  // A write larger than the buffer goes straight through; any earlier run was handed over just
  // above, so the file still receives bytes in order.
  if (amount > kRunLimit) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (!f->run) f->run = static_cast<char*>(std::malloc(kRunLimit));
  // If the buffer cannot be allocated, writes go through one by one without gathering.
  if (!f->run) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (f->length == 0) f->start = offset;
  std::memcpy(f->run + f->length, data, static_cast<size_t>(amount));
  f->length += amount;
  // The previous write was a commit frame's header, so this one is its page; handing over now puts
  // the whole commit in the file before SQLite reports it.
  if (f->commitFrameOpen) return handOver(f);  // the commit frame's page: the commit is whole
  // Any other write also clears the flag unless it is itself a commit header.
  f->commitFrameOpen = commitFrameHeader(data, amount);
  return SQLITE_OK;
}

int logClose(sqlite3_file* file) {
  LogFile* f = logOf(file);
  // The run is handed over before the close, and the first error from either step is returned.
  const int rc = handOver(f);
  const int closed = f->real->pMethods->xClose(f->real);
  // Freed only after the inner close, so a later reopen starts with no buffer.
  std::free(f->run);
  f->run = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

// Every other call that looks at the file's bytes hands the run over first.
int logRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  // Handing over first lets a read see bytes that are still only in memory.
  const int rc = handOver(logOf(file));
  return rc != SQLITE_OK ? rc : passRead(file, buffer, amount, offset);
}
int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
  const int rc = handOver(logOf(file));
  return rc != SQLITE_OK ? rc : passTruncate(file, size);
}
int logSync(sqlite3_file* file, int flags) {
  // Handing over before the sync makes the sync cover the gathered bytes.
  const int rc = handOver(logOf(file));
  return rc != SQLITE_OK ? rc : realOf(file)->pMethods->xSync(realOf(file), flags);
}
int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
  const int rc = handOver(logOf(file));
  return rc != SQLITE_OK ? rc : passFileSize(file, size);
}
int logFileControl(sqlite3_file* file, int op, void* arg) {
  const int rc = handOver(logOf(file));
  return rc != SQLITE_OK ? rc : passFileControl(file, op, arg);
}
int logFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  const int rc = handOver(logOf(file));
  return rc != SQLITE_OK ? rc : passFetch(file, offset, amount, out);
}

// Locking and shared-memory calls pass straight through because they never touch the file's bytes.
const sqlite3_io_methods kLogMethods = {
    3,           logClose,       logRead,        logWrite,           logTruncate,
    logSync,     logFileSize,    passLock,       passUnlock,         passCheckReservedLock,
    logFileControl, passSectorSize, passDeviceCharacteristics, passShmMap, passShmLock,
    passShmBarrier, passShmUnmap, logFetch,      passUnfetch,
};

// ---- a paced copy's database -----------------------------------------------------------

struct PacedFile : Wrapped {
  // Reset by every paced sync and by every sync SQLite asks for.
  sqlite3_int64 unsynced;  // bytes written since the last sync
};

int pacedWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<PacedFile*>(file);
  // The byte count grows only after a successful write.
  int rc = f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (rc != SQLITE_OK) return rc;
  f->unsynced += amount;
  // Example: with 4096-byte pages, the 1024th write reaches 4 MiB and triggers the sync.
  if (f->unsynced < kPaceBytes) return SQLITE_OK;
  f->unsynced = 0;
  const auto start = std::chrono::steady_clock::now();
  // A data-only sync flushes the written range without requiring a metadata sync.
  rc = f->real->pMethods->xSync(f->real, SQLITE_SYNC_NORMAL | SQLITE_SYNC_DATAONLY);
  // Counted even when the sync fails; the sync's error is what pacedWrite returns.
  ++gPacedSyncs;
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - start, kLongestPause));
  return rc;
}
int pacedSync(sqlite3_file* file, int flags) {
  // A sync SQLite asks for covers everything written so far, so the pacing count restarts.
  reinterpret_cast<PacedFile*>(file)->unsynced = 0;
  return realOf(file)->pMethods->xSync(realOf(file), flags);
}

const sqlite3_io_methods kPacedMethods = {
    3,           passClose,      passRead,       pacedWrite,         passTruncate,
    pacedSync,   passFileSize,   passLock,       passUnlock,         passCheckReservedLock,
    passFileControl, passSectorSize, passDeviceCharacteristics, passShmMap, passShmLock,
    passShmBarrier, passShmUnmap, passFetch,     passUnfetch,
};

// Every other file is the default VFS's own, opened in place: its methods are the
// default ones and nothing of ours runs on its calls.
int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  // A log file on either VFS gets a LogFile.
  if (flags & SQLITE_OPEN_WAL) return openWrapped<LogFile>(file, &kLogMethods, name, flags, outFlags);
  // Only the paced VFS wraps a main database, and only when it is opened for writing.
  if (vfs == &gPacedVfs && (flags & SQLITE_OPEN_MAIN_DB) && !(flags & SQLITE_OPEN_READONLY))
    return openWrapped<PacedFile>(file, &kPacedMethods, name, flags, outFlags);
  // The caller's file is opened in place, which fits because szOsFile is at least the default's.
  return gRoot->xOpen(gRoot, name, file, flags, outFlags);
}

// The VFS argument is ignored: both VFSes forward these calls to the default.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return root()->xDelete(root(), name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return root()->xAccess(root(), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return root()->xFullPathname(root(), name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return root()->xDlOpen(root(), name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { root()->xDlError(root(), size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return root()->xDlSym(root(), handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) { root()->xDlClose(root(), handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return root()->xRandomness(root(), size, out); }
int vfsSleep(sqlite3_vfs*, int micros) { return root()->xSleep(root(), micros); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return root()->xCurrentTime(root(), out); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) { return root()->xGetLastError(root(), size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return root()->xCurrentTimeInt64(root(), out); }
int vfsSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return root()->xSetSystemCall(root(), name, call);
}
sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs*, const char* name) {
  return root()->xGetSystemCall(root(), name);
}
const char* vfsNextSystemCall(sqlite3_vfs*, const char* name) { return root()->xNextSystemCall(root(), name); }


void fill(sqlite3_vfs& vfs, const char* name) {
  // Resets every member, so any method not set below stays null.
  vfs = sqlite3_vfs{};
  vfs.iVersion = 3;
  // Example: a 40-byte wrapper plus a 120-byte default file gives 160 bytes per file.
  vfs.szOsFile = static_cast<int>(std::max(sizeof(LogFile), sizeof(PacedFile))) + root()->szOsFile;
  vfs.mxPathname = root()->mxPathname;
  vfs.zName = name;
  vfs.xOpen = vfsOpen;
  vfs.xDelete = vfsDelete;
  vfs.xAccess = vfsAccess;
  vfs.xFullPathname = vfsFullPathname;
  vfs.xDlOpen = vfsDlOpen;
  vfs.xDlError = vfsDlError;
  vfs.xDlSym = vfsDlSym;
  vfs.xDlClose = vfsDlClose;
  vfs.xRandomness = vfsRandomness;
  vfs.xSleep = vfsSleep;
  vfs.xCurrentTime = vfsCurrentTime;
  vfs.xGetLastError = vfsGetLastError;
  vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  vfs.xSetSystemCall = vfsSetSystemCall;
  vfs.xGetSystemCall = vfsGetSystemCall;
  vfs.xNextSystemCall = vfsNextSystemCall;
  // The 0 registers the VFS without making it the default, so plain opens still use the default
  // VFS.
  sqlite3_vfs_register(&vfs, 0);
}

void registerOnce() {
  static std::once_flag once;
  // Only the first call runs the body; concurrent callers wait until it has finished.
  std::call_once(once, [] {
    sqlite3_initialize();
    // Found before ours are registered, so gRoot is the default VFS and never one of ours.
    gRoot = sqlite3_vfs_find(nullptr);
    fill(gLogVfs, "velmora-log-writes");
    fill(gPacedVfs, "velmora-paced-copy");
  });
}

}  // namespace

// Pass the returned name as the zVfs argument of sqlite3_open_v2.
const char* logWritesVfsName() {
  registerOnce();
  return gLogVfs.zName;
}

const char* pacedCopyVfsName() {
  registerOnce();
  return gPacedVfs.zName;
}

// Total over every paced file since the process started.
int64_t pacedCopySyncs() { return gPacedSyncs.load(); }

}  // namespace velmora::sqlite
