#pragma once
// The ZIP reader of the bulk import: walks an archive's central directory from the file,
// one record at a time, and extracts one entry into memory on demand. Nothing of the
// directory is kept, so memory does not grow with the number of entries (libzip holds
// every entry of a directory in memory: about 300 bytes each, 75 MB for 250,000).
//
// ZIP64 archives (more than 65,535 entries, offsets or sizes past 4 GiB) are read through
// their ZIP64 end records and extra fields. Entries stored or deflated are extracted;
// others (encrypted, another method) fail with their reason. An entry is never inflated
// past the caller's limit, whatever size the directory states, and its CRC-32 is checked.
#include <cstdint>
#include <string>

namespace velmora {

class ReceiptArchiveReader {
 public:
  struct Entry {
    std::string name;
    std::uint64_t size = 0;  // uncompressed, as the directory states it
    std::uint64_t compressedSize = 0;
    std::uint64_t localOffset = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
  };
  enum class Read { Whole, TooLarge, Failed };

  // Opens the archive at `path` and finds its central directory. Refusals (AppError):
  // "Não foi possível ler o ZIP <name>: <reason>.".
  ReceiptArchiveReader(const std::string& path, const std::string& name);
  ~ReceiptArchiveReader();
  ReceiptArchiveReader(const ReceiptArchiveReader&) = delete;
  ReceiptArchiveReader& operator=(const ReceiptArchiveReader&) = delete;

  // The next record of the directory, in its order; false after the last. A damaged
  // record is refused like the opening.
  bool next(Entry& entry);
  // The entry's bytes into `content` (emptied first), at most `limit`: TooLarge as soon as
  // the inflated bytes pass it; Failed with `error` set when the entry cannot be read.
  Read extract(const Entry& entry, std::size_t limit, std::string& content, std::string& error);

 private:
  [[noreturn]] void refuse(const std::string& reason) const;
  bool readAt(std::uint64_t offset, void* into, std::size_t size) const;
  // `size` bytes of the directory from the current position, through a buffer.
  bool readDirectory(void* into, std::size_t size);

  int _fd = -1;
  std::string _name;
  std::uint64_t _fileSize = 0;
  std::uint64_t _directoryAt = 0, _directoryEnd = 0, _entries = 0, _seen = 0;
  std::string _buffer;  // a window of the directory
  std::uint64_t _bufferAt = 0;
  std::size_t _bufferUsed = 0;
};

}  // namespace velmora
