/*
 * Reads a ZIP archive's entries without loading the whole file. The constructor finds the
 * end-of-central-directory record, and the ZIP64 end record when its locator is present. next()
 * walks the central directory one header at a time through a buffered window, and extract() reads
 * one entry's stored or deflated data under a size limit and checks its CRC-32. Every read is a
 * pread at an explicit offset, so extraction does not move the directory cursor (_bufferAt,
 * _bufferUsed, _seen), which next() advances in order. Damage to the archive or its directory
 * throws through refuse(), while a problem with one entry comes back as Read::Failed with a text,
 * or as TooLarge.
 */
#include "app/history/receipt_archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/common/app_error.h"
#include "contract/system_error.h"

namespace velmora {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kDirectorySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
// These are the fixed sizes of the end record, the ZIP64 locator, the ZIP64 end record, a central
// directory header and a local header.
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56, kDirectorySize = 46, kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
// The directory is read in windows of at most 1 MiB, whatever its size.
constexpr std::size_t kWindow = 1 << 20;

// The helpers decode little-endian fields byte by byte, so the result does not depend on the
// host's byte order.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

}  // namespace

ReceiptArchiveReader::ReceiptArchiveReader(const std::string& path, const std::string& name) : _name(name) {
  _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (_fd < 0) refuse(contract::systemErrorText(errno));
  struct stat info {};
  if (::fstat(_fd, &info) != 0) refuse(contract::systemErrorText(errno));
  _fileSize = static_cast<std::uint64_t>(info.st_size);
  // A file shorter than one end record cannot hold one.
  if (_fileSize < kEndSize) refuse("não é um arquivo ZIP");

  // The end record lies in the last 22 bytes plus at most a 65,535-byte comment.
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(_fileSize, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tailSize);
  const std::uint64_t tailAt = _fileSize - tailSize;
  if (!readAt(tailAt, tail.data(), tailSize)) refuse("erro de leitura");
  // The scan goes backward from the last offset where a whole end record fits, and it starts one
  // past that offset because the loop decrements before use. For a 22-byte tail, only offset 0 is
  // tried. A match also needs the record's comment length (offset 20) to reach exactly the file's
  // end, so a signature lying inside a comment is passed over.
  std::size_t end = tailSize - kEndSize + 1;
  bool found = false;
  while (end-- > 0) {
    if (u32(&tail[end]) == kEndSignature && end + kEndSize + u16(&tail[end + 20]) == tailSize) {
      found = true;
      break;
    }
  }
  if (!found) refuse("não é um arquivo ZIP");
  const std::uint64_t endAt = tailAt + end;
  // Offsets 10, 12 and 16 hold the total entry count, the directory size and the directory offset,
  // in 32 bits.
  _entries = u16(&tail[end + 10]);
  std::uint64_t size = u32(&tail[end + 12]);
  _directoryAt = u32(&tail[end + 16]);

  // ZIP64: the locator just before the end record points at the ZIP64 end record.
  if (endAt >= kLocatorSize) {
    unsigned char locator[kLocatorSize];
    if (readAt(endAt - kLocatorSize, locator, sizeof locator) && u32(locator) == kZip64LocatorSignature) {
      const std::uint64_t zip64At = u64(locator + 8);
      unsigned char record[kZip64EndSize];
      // The ZIP64 record must lie before its locator. A locator that is present but points at
      // unreadable or wrong data refuses the archive rather than falling back to the 32-bit
      // values.
      if (zip64At > endAt - kLocatorSize || !readAt(zip64At, record, sizeof record) ||
          u32(record) != kZip64EndSignature)
        refuse("registro ZIP64 danificado");
      _entries = u64(record + 32);
      size = u64(record + 40);
      _directoryAt = u64(record + 48);
    }
  }
  // Compares the size with the room left after the directory's start instead of adding the two, so
  // a huge value cannot overflow past the check.
  if (_directoryAt > _fileSize || size > _fileSize - _directoryAt) refuse("diretório central danificado");
  _directoryEnd = _directoryAt + size;
  _bufferAt = _directoryAt;
}

ReceiptArchiveReader::~ReceiptArchiveReader() {
  if (_fd >= 0) ::close(_fd);
}

void ReceiptArchiveReader::refuse(const std::string& reason) const {
  throwInput("Não foi possível ler o ZIP " + _name + ": " + reason + ".");
}

// Loops because pread may return fewer bytes than asked, and retries on EINTR. End of file (0) or
// any other error gives false.
bool ReceiptArchiveReader::readAt(std::uint64_t offset, void* into, std::size_t size) const {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(_fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Refills the window when it is used up, starting where the last one ended. A request that runs
// past the directory's end returns false, which next() reports as damage.
bool ReceiptArchiveReader::readDirectory(void* into, std::size_t size) {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    if (_bufferUsed == _buffer.size()) {
      const std::uint64_t left = _directoryEnd - _bufferAt;
      if (left == 0) return false;
      _buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kWindow)));
      if (!readAt(_bufferAt, _buffer.data(), _buffer.size())) return false;
      _bufferAt += _buffer.size();
      _bufferUsed = 0;
    }
    const std::size_t n = std::min(size, _buffer.size() - _bufferUsed);
    std::memcpy(out, _buffer.data() + _bufferUsed, n);
    _bufferUsed += n;
    out += n;
    size -= n;
  }
  return true;
}

// Stops after the declared entry count even if directory bytes remain. The header offsets are 8
// flags, 10 method, 16 CRC, 20 and 24 the sizes, 28/30/32 the name, extra and comment lengths, and
// 42 the local header offset.
bool ReceiptArchiveReader::next(Entry& entry) {
  if (_seen >= _entries) return false;
  unsigned char head[kDirectorySize];
  if (!readDirectory(head, sizeof head) || u32(head) != kDirectorySignature) refuse("diretório central danificado");
  ++_seen;
  entry.flags = u16(head + 8);
  entry.method = u16(head + 10);
  entry.crc = u32(head + 16);
  entry.compressedSize = u32(head + 20);
  entry.size = u32(head + 24);
  entry.localOffset = u32(head + 42);
  const std::size_t nameLength = u16(head + 28), extraLength = u16(head + 30), commentLength = u16(head + 32);
  entry.name.resize(nameLength);
  std::string extra(extraLength, '\0');
  std::string comment(commentLength, '\0');
  if (!readDirectory(entry.name.data(), nameLength) || !readDirectory(extra.data(), extraLength) ||
      !readDirectory(comment.data(), commentLength))
    refuse("diretório central danificado");
  // The ZIP64 extra field holds, in this order, the values their 32-bit fields leave out.
  const auto* e = reinterpret_cast<const unsigned char*>(extra.data());
  // Walks the (id, length) blocks of the extra field. A block that claims more bytes than are left
  // ends the walk without error.
  for (std::size_t at = 0; at + 4 <= extraLength;) {
    const std::uint16_t id = u16(e + at), length = u16(e + at + 2);
    if (at + 4 + length > extraLength) break;
    if (id == 0x0001) {
      std::size_t field = at + 4;
      const std::size_t fieldEnd = at + 4 + length;
      // Only the fields stored as 0xFFFFFFFF take the next 8 bytes, in the order size, compressed
      // size, local offset. If only the offset is saturated, the first 8 bytes go to it.
      for (std::uint64_t* value : {&entry.size, &entry.compressedSize, &entry.localOffset}) {
        if (*value != 0xFFFFFFFF) continue;
        if (field + 8 > fieldEnd) refuse("diretório central danificado");
        *value = u64(e + field);
        field += 8;
      }
    }
    at += 4 + length;
  }
  return true;
}

ReceiptArchiveReader::Read ReceiptArchiveReader::extract(const Entry& entry, std::size_t limit, std::string& content,
                                                         std::string& error) {
  content.clear();
  // Bit 0 of the general-purpose flags marks an encrypted entry.
  if (entry.flags & 0x0001) {
    error = "entrada criptografada";
    return Read::Failed;
  }
  // Only method 0 (stored) and method 8 (deflate) are read.
  if (entry.method != 0 && entry.method != 8) {
    error = "método de compressão " + std::to_string(entry.method) + " não suportado";
    return Read::Failed;
  }
  unsigned char local[kLocalSize];
  if (entry.localOffset > _fileSize || !readAt(entry.localOffset, local, sizeof local) ||
      u32(local) != kLocalSignature) {
    error = "cabeçalho local danificado";
    return Read::Failed;
  }
  // Data starts after the 30-byte local header plus that header's own name and extra lengths
  // (offsets 26 and 28), which may differ from the directory's.
  const std::uint64_t dataAt = entry.localOffset + kLocalSize + u16(local + 26) + u16(local + 28);
  if (dataAt > _fileSize || entry.compressedSize > _fileSize - dataAt) {
    error = "dados fora do arquivo";
    return Read::Failed;
  }
  // Reserves space only when the declared size fits the limit, so a false huge size cannot force a
  // large allocation.
  if (entry.size <= limit) content.reserve(static_cast<std::size_t>(entry.size));

  std::vector<unsigned char> in(65536), out(65536);
  std::uint64_t offset = dataAt, left = entry.compressedSize;
  if (entry.method == 0) {
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
      if (!readAt(offset, in.data(), n)) {
        error = "erro de leitura";
        return Read::Failed;
      }
      // The limit is checked before appending, so content never grows past it.
      if (content.size() + n > limit) {
        content.clear();
        return Read::TooLarge;
      }
      content.append(reinterpret_cast<const char*>(in.data()), n);
      offset += n;
      left -= n;
    }
  } else {
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores
    // deflated data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      error = "falha do zlib";
      return Read::Failed;
    }
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      // New input is read only once the previous chunk is consumed. Running out of compressed
      // bytes leaves the loop, and the check after it reports the stream as incomplete.
      if (z.avail_in == 0) {
        if (left == 0) break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
        if (!readAt(offset, in.data(), n)) {
          inflateEnd(&z);
          error = "erro de leitura";
          return Read::Failed;
        }
        offset += n;
        left -= n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress on this call and is tolerated. Every other error ends
      // the entry.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        inflateEnd(&z);
        content.clear();
        error = "dados compactados danificados";
        return Read::Failed;
      }
      const std::size_t produced = out.size() - z.avail_out;
      // The limit is checked on each output chunk, and the partial content is released before
      // TooLarge is returned.
      if (content.size() + produced > limit) {
        inflateEnd(&z);
        content.clear();
        content.shrink_to_fit();
        return Read::TooLarge;
      }
      content.append(reinterpret_cast<const char*>(out.data()), produced);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
      content.clear();
      error = "dados compactados incompletos";
      return Read::Failed;
    }
  }
  // The CRC-32 covers the whole extracted content and must equal the directory's value, otherwise
  // the content is dropped.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
                          static_cast<uInt>(content.size()));
  if (crc != entry.crc) {
    content.clear();
    error = "CRC incorreto";
    return Read::Failed;
  }
  return Read::Whole;
}

}  // namespace velmora
