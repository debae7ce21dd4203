#pragma once
// The app's time source. Services take a Clock& (AppServices holds the process's
// one), so a test hands them a ManualClock and moves time only when it says so.
#include <chrono>
#include <string>

namespace velmora {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;

  // The clock of the process-wide failure hooks, which no caller can hand a clock:
  // the system clock unless a test installed another. Services never read it.
  static Clock& system();
  // Tests only: makes `clock` the hooks' clock; nullptr restores the system clock.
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
// Reads the isoUtc form back (also accepts no fraction). Returns false when unreadable.
bool parseIsoUtc(const std::string& text, TimePoint& out);

}  // namespace velmora
