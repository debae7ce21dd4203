#pragma once
// Helpers every test program shares: temporary folders, environment overrides and
// running a program. No Qt here: the engine tests use it too.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testkit {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const { return _path / name; }

 private:
  std::filesystem::path _path;
};

// Sets (or with nullopt unsets) an environment variable for the guard's life.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string _name;
  std::optional<std::string> _old;
};

// The test program's own temporary folder for its whole run, made in its main: a TempDir
// named in TMPDIR, so that every other TempDir, whatever a test leaves in the temporary
// folder and whatever the programs it starts leave there (the engine's private pipe
// folder when a test, a time limit or a crash test kills it) stay inside it. It goes, with
// all of that, when main returns.
class ProgramTemporaryFolder {
 public:
  ProgramTemporaryFolder() = default;
  ProgramTemporaryFolder(const ProgramTemporaryFolder&) = delete;
  ProgramTemporaryFolder& operator=(const ProgramTemporaryFolder&) = delete;

 private:
  TempDir _folder;
  EnvGuard _named{"TMPDIR", _folder.path().string()};
};

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal or by the time-out
  int signal = 0;     // the signal that ended it, if any
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string input;         // written to standard input, then closed
  bool closeStdin = false;   // start with standard input at /dev/null
  bool closeStderr = false;  // start with standard error closed
  std::chrono::milliseconds timeout{30000};
  std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt unsets
  std::filesystem::path workingDirectory;
};

// Runs `program` with `args` (argv[1..]) and waits for it, through the shared runner
// (contract/child_process.h). A program that cannot be started gives exit code 127.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Reads and writes whole files.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
std::string sha256Hex(const std::string& data);

// The folder of the built programs and of the source tree.
std::filesystem::path binDir();
std::filesystem::path sourceDir();

// The official NF-e schema package for tests that check documents with xmllint: the
// package scripts/install-schemas installs, as the build links it beside the engine
// (bin/schemas/nfe_current), or $FISCAL_SCHEMA_DIR (a package, or a root holding
// nfe_current) when set. Never a folder outside the checkout and the installed schemas.
std::filesystem::path officialSchemaDir();

// For the test mains of programs that run the app, once the application object has set
// the C library's locale from the environment as the running app's does: when
// VELMORA_TEST_LOCALE names a locale (the suite's run under a Brazilian desktop locale),
// ends the program with a message unless the C library's numbers follow it. A machine
// without that locale would otherwise run the tests under "C" and prove nothing
// (scripts/install-deps generates pt_BR.UTF-8).
void requireTestLocale();

}  // namespace velmora::testkit
