/*
 * Stamps log entries with the local date and time and writes them whole to standard error,
 * ignoring whether the write succeeded.
 */
#include "engine_log.h"

#include <ctime>

#include <unistd.h>

#include "contract/write_all.h"

namespace brantel {

std::string datedLogLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " ";
  // Breaks become blanks so one entry stays one line.
  for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  return line;
}

void writeLog(std::string_view lines) {
  [[maybe_unused]] const int failed = velmora::contract::writeAll(STDERR_FILENO, lines);
}

}  // namespace brantel
