/*
 * Reads pdvctl's parameters strictly: whole numbers, decimal numbers, calendar days and bounded
 * file contents. Each reader refuses with a Portuguese message naming the parameter, through
 * velmora's throwInput or throwArgument. The digit checks run before std::from_chars, so a sign
 * other than a leading '-', spaces, exponents and trailing text never reach the conversion, and
 * from_chars does not use the locale. wholeParam and dayParam take their text from Context, and
 * boundedFile serves the @file and file= parameters of other commands.
 */
#include "pdvctl/readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "app/common/app_error.h"
#include "contract/decimal.h"

namespace pdvctl {

namespace {

// An empty view is not all digits, so "" and a lone "-" are refused.
bool allDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

// Traces: "-12" checks "12" as digits and converts to -12. "150x" and " 150" fail the digit check.
// "99999999999999999999" passes it, but from_chars reports out of range, giving the limit refusal.
// "-1" with min 0 gets the limit refusal too.
int64_t wholeNumber(const std::string& text, const std::string& name, int64_t min, int64_t max) {
  const std::string_view digits = !text.empty() && text[0] == '-' ? std::string_view(text).substr(1) : text;
  int64_t value = 0;
  if (!allDigits(digits)) velmora::throwInput("Número inválido em " + name + ".");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && (value < min || value > max)))
    velmora::throwInput("Número fora do limite em " + name + ".");
  if (ec != std::errc() || end != text.data() + text.size()) velmora::throwInput("Número inválido em " + name + ".");
  return value;
}

int64_t wholeParam(const Context& c, const std::string& name, std::optional<int64_t> fallback, int64_t min,
                   int64_t max) {
  // Only with a fallback does an empty or absent value return it, and the fallback is not held to
  // [min, max]. Without a fallback, require decides the missing case, and an empty text is refused
  // by the digit check, e.g. "bps=".
  if (fallback && c.get(name).empty()) return *fallback;
  return wholeNumber(c.require(name), name, min, max);
}

double decimalNumber(std::string text, const std::string& name) {
  // Every comma becomes a point, so "2,5" reads 2.5, while "1,2,3" becomes "1.2.3" and is refused
  // by parseDecimal.
  for (char& ch : text)
    if (ch == ',') ch = '.';
  const auto value = velmora::contract::parseDecimal(text);
  if (!value) velmora::throwInput("Número inválido em " + name + ".");
  return *value;
}

// The length must be exactly 10, with dashes at positions 4 and 7. Each field must be digits only,
// so "+026-02-03" and "2026-2-3x" fail. ok() then rejects days that do not exist, such as
// 2026-02-30.
std::chrono::year_month_day dayParam(const Context& c, const std::string& name) {
  const std::string& text = c.require(name);
  auto field = [&](size_t at, size_t count) {
    unsigned value = 0;
    const std::string_view part = std::string_view(text).substr(at, count);
    if (!allDigits(part) || std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc())
      velmora::throwArgument("Data inválida em " + name + ": " + text);
    return value;
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    velmora::throwArgument("Data inválida em " + name + ": " + text);
  const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(field(0, 4))), std::chrono::month(field(5, 2)),
                                        std::chrono::day(field(8, 2))};
  if (!day.ok()) velmora::throwArgument("Data inválida em " + name + ": " + text);
  return day;
}

std::string boundedFile(const std::string& path, size_t maxBytes, const std::string& what) {
  // Opened without waiting (a pipe with no writer would hold the open) and judged by its
  // own descriptor, so what is read is what was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Any failure to open, not only a missing file, gets the "não encontrado" refusal.
  if (fd < 0) velmora::throwInput(what + " não encontrado: " + path);
  struct stat info {};
  // A device such as /dev/zero, a FIFO and a folder all fail S_ISREG, so a stream without end is
  // never read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    velmora::throwInput(what + " não é um arquivo comum: " + path);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported as unreadable.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      velmora::throwInput(what + " ilegível: " + path);
    }
    if (got == 0) break;
    // The size is checked before appending, so content never exceeds maxBytes. A file of exactly
    // maxBytes is accepted; one byte more is refused. Each refusal closes the descriptor first.
    if (content.size() + static_cast<size_t>(got) > maxBytes) {
      ::close(fd);
      velmora::throwInput(what + " excede o limite de tamanho: " + path);
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace pdvctl
