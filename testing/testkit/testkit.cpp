/*
 * Shared test helpers: a self-removing temporary folder, a scoped environment variable override,
 * running a child program through contract::runChild, whole-file reads and writes, a SHA-256 hex
 * digest, the build and schema folders, and a check that the wanted locale is in effect. TempDir
 * and EnvGuard undo their effect in their destructors, so nesting them restores state in reverse
 * order.
 */
#include "testkit/testkit.h"

#include <openssl/evp.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "contract/child_process.h"

namespace velmora::testkit {

TempDir::TempDir() {
  // mkdtemp fills in the XXXXXX in place, so the buffer must be writable; temp_directory_path
  // follows TMPDIR.
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  _path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restoring owner permissions first lets remove_all delete content a test made unreadable; the
  // error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(_path, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : _name(std::move(name)) {
  // A null getenv means the variable was unset, so the destructor unsets it again.
  if (const char* old = std::getenv(_name.c_str())) _old = old;
  if (value)
    ::setenv(_name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(_name.c_str());
}

EnvGuard::~EnvGuard() {
  if (_old)
    ::setenv(_name.c_str(), _old->c_str(), 1);
  else
    ::unsetenv(_name.c_str());
}

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  contract::ChildOptions child;
  // closeStdin takes precedence: the input text is then not passed at all.
  if (!options.closeStdin) child.input = options.input;
  child.separateErrors = true;
  child.closeErrors = options.closeStderr;
  child.environment = options.env;
  child.workingDirectory = options.workingDirectory.string();
  contract::ChildResult r = contract::runChild(program.string(), args, options.timeout, child);
  ProcessResult result;
  // A program that never started keeps signal 0 and timedOut false; only err explains why.
  if (!r.started) {
    result.exitCode = 127;  // as a shell reports a program it could not run
    result.err = r.startError;
    return result;
  }
  result.exitCode = r.exitCode;
  result.signal = r.signal;
  result.timedOut = r.timedOut;
  result.out = std::move(r.output);
  result.err = std::move(r.errors);
  return result;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Checked after writing because a failed open or write both show in the stream state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High nibble first, so byte 0xa5 gives "a5"; a 32-byte digest gives 64 characters.
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::filesystem::path binDir() { return VELMORA_BIN_DIR; }
std::filesystem::path sourceDir() { return VELMORA_SOURCE_DIR; }

std::filesystem::path officialSchemaDir() {
  if (const char* dir = std::getenv("FISCAL_SCHEMA_DIR"); dir && *dir) {
    const std::filesystem::path root(dir);
    // The nfe_current subfolder is preferred when present; otherwise the variable names the
    // package itself.
    return std::filesystem::exists(root / "nfe_current") ? root / "nfe_current" : root;
  }
  return binDir() / "schemas" / "nfe_current";
}

void requireTestLocale() {
  const char* wanted = std::getenv("VELMORA_TEST_LOCALE");
  if (!wanted || !*wanted) return;
  // A null locale argument only queries LC_NUMERIC and changes nothing.
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  if (numeric && std::strcmp(numeric, wanted) == 0) return;
  std::fprintf(stderr, "test locale %s not in effect (C library numbers: %s); scripts/install-deps generates it\n",
               wanted, numeric ? numeric : "?");
  std::exit(1);
}

}  // namespace velmora::testkit
