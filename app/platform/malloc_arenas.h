#pragma once
// The C library's allocator, set up once at the start of a process.
//
// glibc gives every thread that allocates its own heap ("arena"), up to eight per core,
// and an arena keeps the pages its thread freed. The pool threads that read the product
// and client lists each leave a heap of tens of MB behind, so a window held at about
// 250 MB after a few tab changes over 50,000 products and 50,000 clients. One arena holds
// it lowest; the lock it shares between the UI thread and the pool showed no cost in the
// time a list tab takes to open (lists_perftest), where a second arena only added to the
// peak.
namespace velmora::platform {

// The arenas the process keeps.
inline constexpr int kMallocArenas = 1;

// Limits the allocator to kMallocArenas. Called first thing in main, before any thread
// starts (a thread that has allocated keeps its arena). Does nothing outside glibc.
void limitMallocArenas();

}  // namespace velmora::platform
