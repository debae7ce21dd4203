#pragma once
// The C library's allocator, set up once at the start of a process.
//
// glibc gives every thread that allocates its own heap ("arena"), up to eight per core,
// and an arena keeps the pages its thread freed. The pool threads that read the product
// and client lists each leave a heap of tens of MB behind, so a window held at about
// 250 MB after a few tab changes over 50,000 products and 50,000 clients. Two arenas keep
// the UI thread and the pool from waiting on one lock most of the time and hold the
// process near the figure of a single heap.
namespace velmora::platform {

// The arenas the process keeps.
inline constexpr int kMallocArenas = 2;

// Limits the allocator to kMallocArenas. Called first thing in main, before any thread
// starts (a thread that has allocated keeps its arena). Does nothing outside glibc.
void limitMallocArenas();

}  // namespace velmora::platform
