// What the measuring programs report about a series of timed runs.
//
// A goal that applies to each event (a keystroke, a redraw, a scan, a sale) is judged by
// the tail: the 95th percentile and the worst run, never the median alone. Every summary
// prints p50, p95, p99 and worst, the machine's load while the program ran and, where a
// program asks, the process's memory.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"

// The limits a series must keep. A bound left at infinity is not judged.
struct PerfGoal {
  double p95Ms = std::numeric_limits<double>::infinity();
  double worstMs = std::numeric_limits<double>::infinity();
};

// The value below which `fraction` of the sorted runs fall (nearest rank).
inline double percentileOf(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline velmora::Json summary(std::vector<double> ms, PerfGoal goal) {
  if (ms.empty()) return velmora::Json{{"runs", 0}};
  std::sort(ms.begin(), ms.end());
  const double p95 = percentileOf(ms, 0.95);
  velmora::Json judged = velmora::Json::object();
  if (std::isfinite(goal.p95Ms)) judged["p95_ms"] = goal.p95Ms;
  if (std::isfinite(goal.worstMs)) judged["worst_ms"] = goal.worstMs;
  return velmora::Json{{"runs", ms.size()},
                       {"best_ms", ms.front()},
                       {"p50_ms", percentileOf(ms, 0.50)},
                       {"p95_ms", p95},
                       {"p99_ms", percentileOf(ms, 0.99)},
                       {"worst_ms", ms.back()},
                       {"goal", judged},
                       {"within_goal", p95 < goal.p95Ms && ms.back() < goal.worstMs}};
}

// A per-event goal: both the 95th percentile and the worst run under `goalMs`.
inline velmora::Json summary(std::vector<double> ms, double goalMs) {
  return summary(std::move(ms), PerfGoal{goalMs, goalMs});
}

// The milliseconds f takes.
template <typename F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The CPU time (user plus system) the calling thread has used, in milliseconds: the
// scheduler's own count, to the nanosecond (the thread's rusage is only as fine as the
// timer tick, 4 ms here).
inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A per-event series timed twice: by the wall clock and by the CPU time the calling (UI)
// thread used. On a loaded machine the wall time also holds the waits for a processor;
// the CPU time is what a quiet machine shows.
struct TimedSeries {
  std::vector<double> wallMs, cpuMs;

  template <typename F>
  void add(F&& f) {
    const double cpu = threadCpuMs();
    wallMs.push_back(timed(std::forward<F>(f)));
    cpuMs.push_back(threadCpuMs() - cpu);
  }
  void append(const TimedSeries& other) {
    wallMs.insert(wallMs.end(), other.wallMs.begin(), other.wallMs.end());
    cpuMs.insert(cpuMs.end(), other.cpuMs.begin(), other.cpuMs.end());
  }
};

// The wall summary with the UI thread's CPU time beside it, each judged by the goal.
inline velmora::Json summary(const TimedSeries& series, double goalMs) {
  velmora::Json out = summary(series.wallMs, goalMs);
  out["ui_thread_cpu"] = summary(series.cpuMs, goalMs);
  return out;
}

// The machine's load averages (1, 5 and 15 minutes) and its processor count, as the
// kernel reports them; a benchmark prints them at its start and end.
inline velmora::Json machineLoad() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  return velmora::Json{{"load_1m", one}, {"load_5m", five}, {"load_15m", fifteen}, {"cpus", sysconf(_SC_NPROCESSORS_ONLN)}};
}

// The process's resident memory now and at its peak, in MB (/proc/self/status).
inline velmora::Json processMemory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  velmora::Json out = velmora::Json::object();
  while (std::getline(in, line)) {
    for (const char* key : {"VmRSS:", "VmHWM:"}) {
      if (line.rfind(key, 0) != 0) continue;
      long kb = 0;
      for (char c : line)
        if (c >= '0' && c <= '9') kb = kb * 10 + (c - '0');
      out[std::string(key) == "VmRSS:" ? "rss_mb" : "peak_rss_mb"] = static_cast<double>(kb) / 1024.0;
    }
  }
  return out;
}
