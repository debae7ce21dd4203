/*
 * Backup file helpers on raw POSIX descriptors. Each opens what it needs through an Fd that closes
 * on scope exit, streams data in 1 MiB pieces, and reports a failed call through fail, which
 * throws a state error carrying the path and the errno text. New files are created with O_EXCL at
 * mode 0600, written, then fsynced and closed with both results checked. renameFile refuses to
 * replace an existing target and then flushes the folder so the new name reaches the disk.
 */
#include "app/store/backup_files.h"

#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "app/common/app_error.h"
#include "contract/system_error.h"
#include "contract/write_all.h"

namespace velmora::backup_files {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPiece = 1 << 20;

// Reads errno when the message is built, so callers call it right after the failing system call;
// renameFile sets errno itself to report an existing target.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throwState("Falha de arquivo no backup: " + what + " (" + path.string() + ": " + contract::systemErrorText(errno) +
             ").");
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }
  // Closes now and tells whether the close succeeded.
  bool close() {
    // Marks the descriptor closed before calling close, so the destructor never closes it a second
    // time, whatever close returns.
    int fd = _fd;
    _fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int _fd;
};

int openNew(const fs::path& file) {
  // O_EXCL fails if anything already has the name and O_NOFOLLOW refuses a final symlink, so an
  // existing file is never overwritten or written through a link.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("não foi possível criar", file);
  return fd;
}

int openForReading(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("não foi possível ler", file);
  return fd;
}

// Reads up to `size` bytes; 0 at the end of the file.
size_t readSome(int fd, char* buffer, size_t size, const fs::path& file) {
  for (;;) {
    // A read interrupted by a signal is retried; any other read error throws.
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) fail("não foi possível ler", file);
  }
}

void writeAll(int fd, const char* data, size_t size, const fs::path& file) {
  if (contract::writeAll(fd, data, size) != 0) fail("não foi possível gravar", file);
}

void finish(Fd& fd, const fs::path& file) {
  // fsync comes before close, so success means the data reached the disk; close is checked too,
  // since it can report a failed write.
  if (::fsync(fd.get()) != 0) fail("não foi possível gravar", file);
  if (!fd.close()) fail("não foi possível gravar", file);
}

}  // namespace

void makePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // EEXIST is tolerated, so an existing folder keeps its current mode; the next check rejects a
  // file sitting at that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("não foi possível criar a pasta", folder);
  if (!fs::is_directory(folder, ec)) fail("não é uma pasta", folder);
}

void createPrivateFile(const fs::path& file) {
  Fd fd(openNew(file));
  finish(fd, file);
}

void syncFile(const fs::path& file) {
  Fd fd(openForReading(file));
  if (::fsync(fd.get()) != 0) fail("não foi possível gravar", file);
}

void syncFolder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) fail("não foi possível gravar", folder);
}

std::string sha256Of(const fs::path& file) {
  Fd fd(openForReading(file));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throwState("Falha ao calcular o SHA-256 do backup.");
  std::vector<char> buffer(kPiece);
  // The loop ends when readSome returns 0 at end of file, so an empty file hashes as no input.
  while (size_t n = readSome(fd.get(), buffer.data(), buffer.size(), file)) {
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) throwState("Falha ao calcular o SHA-256 do backup.");
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throwState("Falha ao calcular o SHA-256 do backup.");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: a byte 0xa7 becomes the characters a then 7.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

void copyToNewFile(const fs::path& from, const fs::path& to) {
  Fd in(openForReading(from));
  Fd out(openNew(to));
  std::vector<char> buffer(kPiece);
  while (size_t n = readSome(in.get(), buffer.data(), buffer.size(), from)) writeAll(out.get(), buffer.data(), n, to);
  finish(out, to);
}

void writeNewFile(const fs::path& to, const std::string& text) {
  Fd out(openNew(to));
  writeAll(out.get(), text.data(), text.size(), to);
  finish(out, to);
}

void renameFile(const fs::path& from, const fs::path& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // Only EINVAL falls back. Any other failure, an existing target included, goes straight to fail
  // below with errno from renameat2.
  if (rc != 0 && errno == EINVAL) {
    // A file system without the no-replace flag: check, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      fail("não foi possível renomear", from);
    }
    rc = ::rename(from.c_str(), to.c_str());
  }
  if (rc != 0) fail("não foi possível renomear", from);
  // Flushing the target's folder makes the new name itself durable, not just the file's content.
  syncFolder(to.parent_path());
}

}  // namespace velmora::backup_files
