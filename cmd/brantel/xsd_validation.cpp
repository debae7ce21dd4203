/*
 * Finds the official NF-e schema file and the validator program by searching a fixed, ordered list
 * of folders, and runs one validation through a named pipe. XsdValidationRun's constructor locates
 * the schema, creates the pipe in a private folder, locates the validator and starts it. finish()
 * then writes the document into the pipe, waits for the child and turns its exit code and output
 * into an XSDValidationResult. A run is meant to be finished once; later calls return the stored
 * result. The remaining functions shape the result into diagnostics and status lines, folding
 * white space in messages.
 */
#include "xsd_validation.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nfe_format.h"

namespace brantel {
namespace fs = std::filesystem;
namespace {

// One schema kind: its name, the schema files tried in order, and the document path reported by
// xsdDiagnostic.
struct SchemaKind {
  std::string_view kind;
  std::vector<std::string_view> files;
  std::string_view path;
};

// Built once. Both event kinds report "/envEvento" and differ only in their files; the envelope
// schema is tried before the event schema.
const std::vector<SchemaKind>& schemaKinds() {
  static const std::vector<SchemaKind> kinds = {
      {"nfe", {"nfe_v4.00.xsd"}, "/NFe"},
      {"envinfe", {"enviNFe_v4.00.xsd"}, "/enviNFe"},
      {"inutilizacao", {"inutNFe_v4.00.xsd"}, "/inutNFe"},
      {"evento_cancelamento", {"envEventoCancNFe_v1.00.xsd", "eventoCancNFe_v1.00.xsd"}, "/envEvento"},
      {"evento_cce", {"envCCe_v1.00.xsd", "eventoCCe_v1.00.xsd"}, "/envEvento"},
  };
  return kinds;
}

// Linear search by exact name. For an unknown kind it gives nullptr, which locateNFESchema turns
// into "" and xsdDiagnostic into "/".
const SchemaKind* schemaKind(std::string_view kind) {
  for (const SchemaKind& k : schemaKinds()) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// An unset variable and a value of only white space both give "", so callers treat them as not
// set.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? text::trim(value) : std::string();
}

// Empty when the working folder can't be read, so callers skip the places under it.
std::string workingFolder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Resolves the /proc/self/exe link; empty when that fails, so the places beside the engine are
// skipped.
std::string executableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// True when any line, trimmed, equals `wanted`. The last line needs no newline: "ok\n  XSD_OK "
// matches.
bool hasLine(const std::string& text, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (text::trim(line) == wanted) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Depth-first search, with entries sorted by file name so the same tree always gives the same hit.
// File names are compared case-insensitively. Subfolders are searched when reached in that order,
// and linked folders are not entered. A listing error stops the listing but keeps the entries
// already gathered.
std::string findIn(const fs::path& folder, std::string_view wanted) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const fs::directory_entry& entry : entries) {
    std::error_code typeError;
    if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
      std::string hit = findIn(entry.path(), wanted);
      if (!hit.empty()) return hit;
    } else if (!entry.is_directory(typeError) &&
               text::toLower(entry.path().filename().string()) == text::toLower(std::string(wanted))) {
      return entry.path().string();
    }
  }
  return {};
}

}  // namespace

// Goes through links; false on any error and for folders.
bool fileExists(const std::string& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool dirExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Keeps the first of each path, made absolute and normalized, without a trailing slash. The
// duplicate key is lower-cased, so "/W/schemas" and "/w/schemas" count as one. From /w, "schemas/"
// and "./schemas" both become "/w/schemas" and the second is dropped. Empty and "." keys are
// skipped.
std::vector<std::string> uniquePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const std::string& path : paths) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string kept = ec ? path : absolute.lexically_normal().string();
    if (kept.size() > 1 && kept.back() == '/') kept.pop_back();
    std::string key = text::toLower(fs::path(kept).lexically_normal().string());
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    if (key == "." || key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    out.push_back(kept);
  }
  return out;
}

// Search order: FISCAL_SCHEMA_DIR, then the working folder's places, then the executable's. Within
// each base, packages come in the listed order, newest name first.
std::vector<std::string> xsdRoots() {
  static const std::vector<std::string_view> packages = {"nfe_current", "nfe_010f_v1_04", "nfe_010e_v1_02"};
  std::vector<std::string> roots;
  if (std::string dir = environment("FISCAL_SCHEMA_DIR"); !dir.empty()) roots.push_back(dir);
  if (std::string cwd = workingFolder(); !cwd.empty()) {
    for (std::string_view package : packages) {
      roots.push_back(cwd + "/brantel/schemas/" + std::string(package));
      roots.push_back(cwd + "/schemas/" + std::string(package));
    }
  }
  if (std::string exe = executableFolder(); !exe.empty()) {
    for (std::string_view package : packages) {
      roots.push_back(exe + "/../schemas/" + std::string(package));
      roots.push_back(exe + "/schemas/" + std::string(package));
    }
  }
  return uniquePaths(roots);
}

// "" when the folder is missing, rather than an iteration error.
std::string findFileRecursive(const std::string& folder, std::string_view fileName) {
  if (!dirExists(folder)) return {};
  return findIn(folder, fileName);
}

// Roots form the outer loop: an earlier root holding only the second file wins over a later root
// holding the first.
std::string locateNFESchema(std::string_view kind) {
  const SchemaKind* k = schemaKind(kind);
  if (k == nullptr) return {};
  for (const std::string& root : xsdRoots()) {
    for (std::string_view file : k->files) {
      std::string hit = findFileRecursive(root, file);
      if (!hit.empty()) return hit;
    }
  }
  return {};
}

// The environment path is used only if it names an existing file; otherwise the first existing
// fixed place wins.
std::string locateXsdValidator() {
  if (std::string set = environment("FISCAL_XSD_VALIDATOR_PS1"); !set.empty() && fileExists(set)) return set;
  std::vector<std::string> places;
  if (std::string cwd = workingFolder(); !cwd.empty()) {
    places.push_back(cwd + "/brantel/scripts/" + kXsdValidatorName);
    places.push_back(cwd + "/scripts/" + kXsdValidatorName);
  }
  if (std::string exe = executableFolder(); !exe.empty()) {
    places.push_back(exe + "/../scripts/" + kXsdValidatorName);
    places.push_back(exe + "/scripts/" + kXsdValidatorName);
  }
  for (const std::string& place : uniquePaths(places)) {
    if (fileExists(place)) return place;
  }
  return {};
}

// ---- the temporary document: a named pipe in a private folder ----

namespace {

const char* kFolderPrefix = "velmora-nfe-";
const char* kDocumentName = "velmora-nfe-documento.xml";

// Removes the private folders that earlier runs left behind when they were killed before
// cleaning up: this user's own velmora-nfe-* folders (mode 0700) in the same temporary
// location, last changed more than an hour ago, with nothing in them but the document's
// pipe. Nothing is followed through a link.
void removeAbandonedFolders(const fs::path& base) {
  DIR* listing = ::opendir(base.c_str());
  if (listing == nullptr) return;
  const int baseFd = ::dirfd(listing);
  // Folders last changed more than 3600 s before now count as abandoned.
  const std::time_t limit = std::time(nullptr) - 3600;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::string_view(entry->d_name).rfind(kFolderPrefix, 0) != 0) continue;
    // O_NOFOLLOW makes a link with the prefix's name fail to open, so it is skipped.
    const int folder = ::openat(baseFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    // Removal needs all three: owned by the effective user, no group or other permission bits, and
    // older than the limit.
    if (::fstat(folder, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_mtime < limit) {
      ::unlinkat(folder, kDocumentName, 0);
      ::unlinkat(baseFd, entry->d_name, AT_REMOVEDIR);  // fails, and keeps it, when anything else is inside
    }
    ::close(folder);
  }
  ::closedir(listing);
}

}  // namespace

// Undoes create() in reverse: close the write end, remove the pipe, then the folder. Each step
// runs only if its field was set, so a half-done create() cleans up only what exists.
XsdValidationRun::Pipe::~Pipe() {
  if (fd >= 0) ::close(fd);
  if (!path.empty()) ::unlink(path.c_str());
  if (!folder.empty()) ::rmdir(folder.c_str());
}

std::string XsdValidationRun::Pipe::create() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // Falls back to /tmp when the system temporary folder can't be determined.
  if (ec) base = "/tmp";
  removeAbandonedFolders(base);
  std::string pattern = (base / (std::string(kFolderPrefix) + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return std::strerror(errno);
  folder = pattern;
  // The folder's name is random and only this user may enter it, so the name inside it
  // need not be.
  std::string file = folder + "/" + kDocumentName;
  if (::mkfifo(file.c_str(), 0600) != 0) return std::strerror(errno);  // fails on an existing name
  path = file;
  return {};
}

// ---- the validation ----

XsdValidationRun::XsdValidationRun(std::string_view kind) {
  // Each early return leaves a message and no child, so finish() returns _result unchanged with
  // Available false.
  _result.SchemaPath = locateNFESchema(kind);
  if (_result.SchemaPath.empty()) {
    _result.Message = "pacote XSD oficial não encontrado localmente";
    return;
  }
  if (std::string error = _pipe.create(); !error.empty()) {
    _result.Message = "não foi possível criar XML temporário para validação XSD: " + error;
    return;
  }
  std::string validator = locateXsdValidator();
  if (validator.empty()) {
    _result.Message = std::string("validador ") + kXsdValidatorName + " não encontrado";
    return;
  }
  // The validator gets the pipe as its XML path, so it can compile the schema before any document
  // exists.
  _child = std::make_unique<ChildProcess>(
      validator, std::vector<std::string>{"-XmlPath", _pipe.path, "-XsdPath", _result.SchemaPath});
  // Set only once the child exists, as XSDValidationResult documents.
  _result.Validator = kXsdValidatorKind;
}

XsdValidationRun::~XsdValidationRun() = default;

std::string XsdValidationRun::send(std::string_view xml, std::chrono::steady_clock::time_point deadline) {
  // Done once per process, so a write after the reader has gone returns EPIPE instead of ending
  // the engine.
  static const bool ignoreBrokenPipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoreBrokenPipe;
  // The validator opens the pipe once it has compiled the schema; until then there is no
  // reader and opening for writing without waiting fails with ENXIO.
  while (_pipe.fd < 0) {
    _pipe.fd = ::open(_pipe.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (_pipe.fd >= 0) break;
    if (errno != ENXIO && errno != EINTR) return std::strerror(errno);
    // Past the deadline it returns no error; the child's finish() then reports the time-out.
    if (std::chrono::steady_clock::now() >= deadline) return {};
    // A false from readOutput is taken as the child having ended without opening the pipe.
    if (!_child->readOutput(1)) return {};  // it ended without reading
  }
  while (!xml.empty()) {
    // Non-blocking, so one write may take only part of the text; the written bytes are removed and
    // the loop goes on.
    ssize_t n = ::write(_pipe.fd, xml.data(), xml.size());
    if (n > 0) {
      xml.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EPIPE) break;  // it stopped reading; its verdict tells why
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::strerror(errno);
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Waits at most 1 ms for room in the pipe, then drains the child's output so it can keep
    // reading.
    pollfd p{_pipe.fd, POLLOUT, 0};
    ::poll(&p, 1, 1);
    if (!_child->readOutput(0)) break;
  }
  ::close(_pipe.fd);
  // -2 rather than -1, so the opening loop doesn't reopen the pipe and the destructor doesn't
  // close it again.
  _pipe.fd = -2;  // written and closed: the reader sees the end of the document
  return {};
}

XSDValidationResult XsdValidationRun::finish(std::string_view xml, std::chrono::milliseconds limit) {
  // A run that never started a child, or was already finished, gives the stored result.
  if (!_child || _finished) return _result;
  _finished = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A child that failed to start has no reader, so nothing is written; its startError is reported
  // below.
  if (_child->started()) {
    if (std::string error = send(xml, deadline); !error.empty()) {
      _result.Message = "não foi possível gravar XML temporário para validação XSD: " + error;
      _child.reset();
      return _result;
    }
  }
  ChildResult run = _child->finish(deadline);
  std::string output = text::trim(run.output);
  // Verdicts: time-out; exit 0 with an XSD_OK line is valid; exit 2 is a verdict of invalid; exit
  // 0 without the line gives no verdict; anything else is unavailable.
  if (run.timedOut) {
    // Seconds are truncated: a limit of 1500 ms reads "1 s".
    _result.Message = "validador XSD indisponível: sem resposta em " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                      " s; o validador foi encerrado";
  } else if (run.started && run.exitCode == 0 && hasLine(output, "XSD_OK")) {
    _result.Available = true;
    _result.Valid = true;
    _result.Message = output;
  } else if (run.started && run.exitCode == 2) {
    _result.Available = true;
    _result.Message = output;
  } else if (run.started && run.exitCode == 0) {
    _result.Message = "validador terminou sem confirmar XSD_OK: " + compactValidationMessage(output);
  } else {
    std::string reason = output;
    if (reason.empty()) {
      // When there is no output, the reason is the exit code, or the start error if the child
      // never started.
      reason = run.started ? "o validador terminou com o código " + std::to_string(run.exitCode) : run.startError;
    }
    _result.Message = "validador XSD indisponível: " + reason;
  }
  return _result;
}

XSDValidationResult validateXMLWithOfficialSchema(std::string_view xml, std::string_view kind,
                                                  std::chrono::milliseconds limit) {
  // A temporary run, so the schema is compiled and the document sent in one call, with no overlap
  // with other work.
  return XsdValidationRun(kind).finish(xml, limit);
}

// esperado is only the schema's file name, empty when no schema was found.
FiscalDiagnostic xsdDiagnostic(std::string_view kind, const XSDValidationResult& result) {
  const SchemaKind* k = schemaKind(kind);
  FiscalDiagnostic d;
  d.codigo = "XSD_INVALIDO";
  d.caminho = k ? std::string(k->path) : "/";
  d.mensagem = "O XML foi reprovado na validação XSD local do pacote oficial da NF-e.";
  d.esperado = fs::path(result.SchemaPath).filename().string();
  d.encontrado = compactValidationMessage(result.Message);
  return d;
}

// Leading blanks are dropped because a pending blank is set only once output exists, and trailing
// blanks because no character follows them. For example, "  a \n\t b " gives "a b".
std::string compactValidationMessage(std::string_view text) {
  // Unicode white space: ASCII blanks, NEL, NBSP and the separators and spaces of U+1680..U+3000.
  auto spaceLength = [](std::string_view s, std::size_t i) -> std::size_t {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
      return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
  };
  std::string out;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = spaceLength(text, i); n > 0) {
      pendingSpace = !out.empty();
      i += n;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += text[i++];
  }
  // The cut counts bytes, so the result is at most 1,203 bytes.
  if (out.size() > 1200) out = out.substr(0, 1200) + "...";
  return out;
}

// Three cases: approved with schema and validator named, rejected with the compacted reasons, or
// unavailable with the reason.
std::string xsdStatusMessage(std::string_view, const XSDValidationResult& result) {
  if (result.Available && result.Valid) {
    return "Validação XSD local aprovada (" + fs::path(result.SchemaPath).filename().string() + ", " +
           result.Validator + ").";
  }
  if (result.Available) return "Validação XSD local reprovada: " + compactValidationMessage(result.Message);
  return "Validação XSD completa indisponível localmente: " + result.Message +
         ". O motor manteve as validações estruturais determinísticas e não alterou a resposta da SEFAZ.";
}

}  // namespace brantel
