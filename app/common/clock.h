#pragma once
// One clock for the whole app. Services read the time from Clock::system(), the
// process clock; a test installs a ManualClock there so that time moves only when it
// says so.
#include <chrono>
#include <string>

namespace velmora {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  // The process clock: the system clock unless a test installed another.
  static Clock& system();
  // Tests only: makes `clock` the process clock; nullptr restores the system clock.
  static void install(Clock* clock);
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : _now(start) {}
  TimePoint now() const override { return _now; }
  void set(TimePoint t) { _now = t; }
  void advance(std::chrono::microseconds d) { _now += d; }

 private:
  TimePoint _now;
};

// UTC ISO 8601: 2025-03-01T14:05:09.123Z, or 2025-03-01T14:05:09.123456Z when the
// microseconds are not zero.
std::string isoUtc(TimePoint t);
// isoUtc(Clock::system().now()).
std::string isoUtcNow();
// Reads the isoUtc form back (also accepts no fraction). Returns false when unreadable.
bool parseIsoUtc(const std::string& text, TimePoint& out);

}  // namespace velmora
