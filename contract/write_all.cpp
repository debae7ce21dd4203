/*
 * Calls write() on the unsent rest until every byte is out or a write fails.
 */
#include "contract/write_all.h"

#include <cerrno>

#include <unistd.h>

namespace velmora::contract {

int writeAll(int fd, const void* data, std::size_t size) noexcept {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, next, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Zero bytes taken with no error would otherwise loop forever, so EIO ends it.
    if (n == 0) return EIO;
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace velmora::contract
