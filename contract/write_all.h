#pragma once
// Writing a whole buffer to a descriptor: one write() may take only part of it (a pipe,
// a socket, a full disk) or be cut short by a signal before it took anything.
#include <cstddef>
#include <string_view>

namespace velmora::contract {

// Writes all `size` bytes, again after a partial write and after EINTR. Returns 0 when
// everything was written, else the errno value of the failing write (EIO when the
// system took nothing without naming a fault). Allocates nothing and calls only
// write(): safe in a child between fork and exec.
int writeAll(int fd, const void* data, std::size_t size) noexcept;
inline int writeAll(int fd, std::string_view data) noexcept { return writeAll(fd, data.data(), data.size()); }

}  // namespace velmora::contract
