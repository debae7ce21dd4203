// What the measuring programs report about a series of timed runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/common/json.h"

// The runs' count, best, median and worst, and whether the median is within the goal.
inline velmora::Json summary(std::vector<double> ms, double goalMs) {
  std::sort(ms.begin(), ms.end());
  return velmora::Json{{"runs", ms.size()},     {"best_ms", ms.front()}, {"median_ms", ms[ms.size() / 2]},
                       {"worst_ms", ms.back()}, {"goal_ms", goalMs},     {"within_goal", ms[ms.size() / 2] < goalMs}};
}

// The milliseconds f takes.
template <typename F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
