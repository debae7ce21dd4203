// Official schema check: schema and validator search, the validator's verdicts,
// the private temporary file and the time limit.
#include "xsd_validation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <sys/time.h>
#include <fstream>
#include <sstream>

#include <sys/syscall.h>
#include <unistd.h>

#include "testkit/testkit.h"

namespace brantel {
namespace {

namespace fs = std::filesystem;
using velmora::testkit::binDir;
using velmora::testkit::EnvGuard;
using velmora::testkit::readFile;
using velmora::testkit::TempDir;
using velmora::testkit::writeFile;

// Runs the test body in another working folder.
class WorkingFolder {
 public:
  // Saves the current folder before switching, and the destructor goes back to it, so a test that
  // returns early through a failed ASSERT does not leave later tests in a removed folder.
  explicit WorkingFolder(const fs::path& folder) : _old(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(_old); }

 private:
  fs::path _old;
};

// Rewrites the whole script each time, so the loop over cases can reuse one path; owner_all makes
// it readable, writable and executable by the owner only.
void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The process of this one's children whose name is `name`, or 0.
pid_t childNamed(const std::string& name) {
  // Only entries whose name is all digits are processes; the others, such as "self" or "cpuinfo",
  // are skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    std::getline(file, stat);
    // "<pid> (<name>) <state> <parent pid> ..."
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    // A process that ended between the listing and the read gives an empty line, which has no
    // parentheses and is skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Parsing resumes after the last ')' because the name itself may contain spaces or
    // parentheses.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    // Matches only children of this test process, so a validator started by another test run on
    // the same machine is not picked; the first match is returned.
    if (stat.substr(open + 1, close - open - 1) == name && parent == ::getpid()) return std::stoi(pid);
  }
  return 0;
}

// The number of the system call `pid` is blocked in, as /proc shows it ("running" or
// empty when it is not blocked or has ended).
std::string blockedIn(pid_t pid) {
  // For a process that has ended, the file cannot be opened and the empty string comes back, which
  // never equals a syscall number.
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  file >> call;
  return call;
}

// Polls `done` until it holds or a minute went by.
template <class Pred>
bool waitFor(Pred done) {
  // The steady clock is used so that a wall-clock change cannot stretch or cut the minute; at 5 ms
  // per poll this is about 12000 checks at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The root "a" must hold exactly one "b" of type xs:int, so "<a><b>7</b></a>" is valid and "sete"
// in place of 7 is a type error.
const char* kTinySchema =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"a\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"b\" type=\"xs:int\"/></xs:sequence></xs:complexType></xs:element></xs:schema>";

// The environment folder wins over the working folder's "schemas", its value is trimmed of
// surrounding spaces, the search goes into subfolders and matches "NFE_V4.00.XSD" for "nfe";
// nfe_current wins over nfe_010e_v1_02 for the same name, while a name found only in the latter is
// still found there.
TEST(XsdSearch, SchemaFolderOrderAndNames) {
  TempDir dir;
  fs::create_directories(dir / "work/schemas/nfe_current/sub");
  fs::create_directories(dir / "work/schemas/nfe_010e_v1_02");
  fs::create_directories(dir / "env/deep/er");
  writeFile(dir / "work/schemas/nfe_current/sub/nfe_v4.00.xsd", "x");
  writeFile(dir / "work/schemas/nfe_010e_v1_02/nfe_v4.00.xsd", "x");
  writeFile(dir / "work/schemas/nfe_010e_v1_02/eventoCancNFe_v1.00.xsd", "x");
  writeFile(dir / "env/deep/er/NFE_V4.00.XSD", "x");
  WorkingFolder cwd(dir / "work");
  {
    // The inner scope ends the guard, restoring the variable before the fallback search below.
    EnvGuard env("FISCAL_SCHEMA_DIR", " " + (dir / "env").string() + " ");
    EXPECT_EQ(locateNFESchema("nfe"), (dir / "env/deep/er/NFE_V4.00.XSD").string());
    EXPECT_EQ(xsdRoots().front(), (dir / "env").string());
  }
  // Unsetting the variable leaves only the roots relative to the working folder set above.
  EnvGuard env("FISCAL_SCHEMA_DIR", std::nullopt);
  EXPECT_EQ(locateNFESchema("nfe"), (dir / "work/schemas/nfe_current/sub/nfe_v4.00.xsd").string());
  EXPECT_EQ(locateNFESchema("evento_cancelamento"),
            (dir / "work/schemas/nfe_010e_v1_02/eventoCancNFe_v1.00.xsd").string());
  EXPECT_EQ(locateNFESchema("nota_qualquer"), "");
}

// Relative names are made absolute against the working folder, "b/../a/" is normalised to "a", and
// abs + "/B" is expected to count as the same path as "b", so only the first spelling of each
// survives.
TEST(XsdSearch, UniquePathsKeepsTheFirstOfEqualPaths) {
  TempDir dir;
  WorkingFolder cwd(dir.path());
  std::string abs = dir.path().string();
  EXPECT_EQ(uniquePaths({"a", abs + "/a", abs + "/b/../a/", "b", abs + "/B"}),
            (std::vector<std::string>{abs + "/a", abs + "/b"}));
}

// With no schema for the kind, no validator is looked for or run, so the schema and validator
// fields stay empty.
TEST(XsdValidation, UnknownKindHasNoSchema) {
  XSDValidationResult r = validateXMLWithOfficialSchema("<a/>", "nota_qualquer");
  EXPECT_FALSE(r.Available);
  EXPECT_EQ(r.Message, "pacote XSD oficial não encontrado localmente");
  EXPECT_EQ(r.SchemaPath, "");
  EXPECT_EQ(r.Validator, "");
}

TEST(XsdValidation, VerdictsOfTheValidatorAndTheTemporaryFile) {
  TempDir dir;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  EnvGuard schemas("FISCAL_SCHEMA_DIR", dir.path().string());
  fs::path script = dir / "validator.sh";
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", script.string());
  // Each fake validator records its arguments, the file's content and the folder's mode.
  std::string record = "echo \"$@\" > " + (dir / "args").string() + "; cat \"$2\" > " + (dir / "seen").string() +
                       "; stat -c %a \"$(dirname \"$2\")\" > " + (dir / "mode").string() + "; ";
  struct Case {
    std::string body;
    bool available, valid;
    std::string message;
  };
  // The table fixes the verdict rules: output is trimmed, exit 2 gives an invalid document with
  // its lines kept, "XSD_OK" with a nonzero exit or exit 0 without "XSD_OK" gives no verdict, and
  // a silent run reports its exit code.
  const std::vector<Case> cases = {
      {"echo ' XSD_OK '; exit 0", true, true, "XSD_OK"},
      {"echo 'linha 1: erro'; echo 'linha 2: outro'; exit 2", true, false, "linha 1: erro\nlinha 2: outro"},
      {"echo XSD_OK; exit 1", false, false, "validador XSD indisponível: XSD_OK"},
      {"echo ok; exit 0", false, false, "validador terminou sem confirmar XSD_OK: ok"},
      {"exit 3", false, false, "validador XSD indisponível: o validador terminou com o código 3"},
  };
  for (const Case& c : cases) {
    writeScript(script, record + c.body);
    XSDValidationResult r = validateXMLWithOfficialSchema("<a><b>1</b></a>", "nfe");
    EXPECT_EQ(r.Available, c.available) << c.body;
    EXPECT_EQ(r.Valid, c.valid) << c.body;
    EXPECT_EQ(r.Message, c.message) << c.body;
    EXPECT_EQ(r.SchemaPath, (dir / "nfe_v4.00.xsd").string());
    EXPECT_EQ(r.Validator, kXsdValidatorKind);
    // The fake read the temporary file while it existed, so the exact document reached the
    // validator, and its folder had mode 700.
    EXPECT_EQ(readFile(dir / "seen"), "<a><b>1</b></a>");
    EXPECT_EQ(readFile(dir / "mode"), "700\n");
    std::string args = readFile(dir / "args");
    // "-XmlPath " is 9 characters, so this takes the path up to the next space; for "-XmlPath /t/x
    // -XsdPath s" it yields "/t/x".
    std::string xmlPath = args.substr(9, args.find(' ', 9) - 9);
    EXPECT_EQ(args.rfind("-XmlPath ", 0), 0u);
    EXPECT_NE(args.find(" -XsdPath " + r.SchemaPath), std::string::npos);
    EXPECT_EQ(fs::path(xmlPath).filename().string().rfind("velmora-nfe-", 0), 0u);
    // After the call returns, both the temporary file and its private folder must be gone,
    // whatever the verdict was.
    EXPECT_FALSE(fs::exists(xmlPath)) << "temporary file left behind";
    EXPECT_FALSE(fs::exists(fs::path(xmlPath).parent_path())) << "temporary folder left behind";
  }
}

// The script would sleep 30 s; with a 400 ms limit the call must return much sooner, and the 25 s
// bound leaves room for a slow machine.
TEST(XsdValidation, HungValidatorIsKilledAtTheLimit) {
  TempDir dir;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  EnvGuard schemas("FISCAL_SCHEMA_DIR", dir.path().string());
  fs::path script = dir / "validator.sh";
  writeScript(script, "echo $$ > " + (dir / "pid").string() + "; sleep 30; echo XSD_OK");
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", script.string());
  auto start = std::chrono::steady_clock::now();
  XSDValidationResult r = validateXMLWithOfficialSchema("<a/>", "nfe", std::chrono::milliseconds(400));
  // Ended at the limit, long before the validator's own 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_FALSE(r.Available);
  // rfind with position 0 tests only for a prefix, since the message ends with the limit that was
  // used.
  EXPECT_EQ(r.Message.rfind("validador XSD indisponível: sem resposta em ", 0), 0u) << r.Message;
}

// The file exists but lacks the execute bit, so starting it fails and the errno text becomes the
// message.
TEST(XsdValidation, ValidatorThatCannotStart) {
  TempDir dir;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  writeFile(dir / "not-executable", "x");
  EnvGuard schemas("FISCAL_SCHEMA_DIR", dir.path().string());
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", (dir / "not-executable").string());
  XSDValidationResult r = validateXMLWithOfficialSchema("<a/>", "nfe");
  EXPECT_FALSE(r.Available);
  EXPECT_EQ(r.Message, "validador XSD indisponível: Permission denied");
}

// Runs the real validator beside the test programs: a good value passes, a bad integer fails with
// a message naming the value, and an unclosed root still counts as a verdict (invalid), not as an
// unavailable validator.
TEST(XsdValidator, LibxmlVerdictsOnASmallSchema) {
  TempDir dir;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  EnvGuard schemas("FISCAL_SCHEMA_DIR", dir.path().string());
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", (binDir() / "scripts" / kXsdValidatorName).string());
  XSDValidationResult ok = validateXMLWithOfficialSchema("<a><b>7</b></a>", "nfe");
  EXPECT_TRUE(ok.Available && ok.Valid) << ok.Message;
  XSDValidationResult bad = validateXMLWithOfficialSchema("<a><b>sete</b></a>", "nfe");
  EXPECT_TRUE(bad.Available);
  EXPECT_FALSE(bad.Valid);
  EXPECT_NE(bad.Message.find("sete"), std::string::npos) << bad.Message;
  XSDValidationResult broken = validateXMLWithOfficialSchema("<a><b>7</b>", "nfe");
  EXPECT_TRUE(broken.Available);
  EXPECT_FALSE(broken.Valid);
}

// The run is started before the document exists; the validator compiles the schema and then polls
// its named pipe until finish writes the document.
TEST(XsdValidator, StartedAheadReadsTheDocumentLaterOrEndsWithItsParent) {
  TempDir dir;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  EnvGuard schemas("FISCAL_SCHEMA_DIR", dir.path().string());
  const fs::path program = binDir() / "scripts" / kXsdValidatorName;
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", program.string());
  {
    XsdValidationRun run("nfe");
    // The validator compiles the schema, then waits on its pipe for a writer.
    EXPECT_TRUE(waitFor([] {
      pid_t validator = childNamed(kXsdValidatorName);
      if (validator == 0) return false;
      const std::string call = blockedIn(validator);
      // Both poll and ppoll are accepted, since which of the two the C library issues for poll()
      // varies by platform.
      return call == std::to_string(SYS_poll) || call == std::to_string(SYS_ppoll);
    })) << "the validator never waited on its pipe";
    XSDValidationResult r = run.finish("<a><b>7</b></a>");
    EXPECT_TRUE(r.Available && r.Valid) << r.Message;
  }
  // A validator whose parent ends before writing the document ends too, instead of
  // waiting on the pipe for ever.
  ::mkfifo((dir / "pipe.xml").c_str(), 0600);
  // The shell ends once its validator waits on the pipe (at most a minute).
  velmora::testkit::ProcessOptions options;
  // Longer than the script's own loop of 6000 steps of 10 ms, so the loop, not runProcess, decides
  // the outcome.
  options.timeout = std::chrono::seconds(120);
  // The shell starts the validator in the background, prints its pid, and exits 0 once the
  // validator sits in poll; the shell's exit then ends the validator's parent, which its
  // parent-death signal turns into a SIGKILL.
  velmora::testkit::ProcessResult shell = velmora::testkit::runProcess(
      "/bin/sh",
      {"-c", program.string() + " -XmlPath " + (dir / "pipe.xml").string() + " -XsdPath " +
                 (dir / "nfe_v4.00.xsd").string() +
                 " >/dev/null & echo $!; i=0; while [ $i -lt 6000 ]; do read -r call rest < /proc/$!/syscall;"
                 " case \"$call\" in " +
                 std::to_string(SYS_poll) + "|" + std::to_string(SYS_ppoll) +
                 ") exit 0;; esac;"
                 " sleep 0.01; i=$((i+1)); done; exit 3"},
      options);
  ASSERT_EQ(shell.exitCode, 0) << "the validator never waited on its pipe";
  // The shell's output is the pid and a newline; stoi stops at the newline.
  const pid_t orphan = std::stoi(shell.out);
  const fs::path proc = "/proc/" + std::to_string(orphan);
  // Ended: gone, or a zombie left to whoever adopted it.
  auto ended = [&] {
    std::ifstream file(proc / "stat");
    std::string stat;
    // The state field follows the last ')'; a leading " Z" means a zombie, and an unreadable file
    // means the process is gone.
    return !std::getline(file, stat) || stat.substr(stat.rfind(')') + 1).rfind(" Z", 0) == 0;
  };
  EXPECT_TRUE(waitFor(ended)) << "validator still waiting after its parent ended";
  // Kills a validator that outlived the wait so that the test leaves no process behind.
  if (!ended()) ::kill(orphan, SIGKILL);
}

TEST(XsdValidator, GivesUpWhenTheDocumentNeverComes) {
  // A validator whose writer never comes (started by hand here, so no parent ends)
  // ends by itself at its deadline instead of waiting on the pipe for ever.
  TempDir dir;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  ASSERT_EQ(::mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
  velmora::testkit::ProcessOptions options;
  // Cuts the validator's document deadline from its default to 300 ms, so the wait below ends
  // quickly.
  options.env["VELMORA_XSD_DOCUMENT_WAIT_MS"] = "300";
  velmora::testkit::ProcessResult r = velmora::testkit::runProcess(
      binDir() / "scripts" / kXsdValidatorName,
      {"-XmlPath", (dir / "pipe.xml").string(), "-XsdPath", (dir / "nfe_v4.00.xsd").string()}, options);
  // The validator ended by itself at its deadline rather than being killed by runProcess's own
  // limit.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "XML ilegível: " + (dir / "pipe.xml").string() + ": o documento não chegou no prazo\n");

  // A plain file and a pipe whose writer comes are read to their end as before.
  writeFile(dir / "doc.xml", "<a><b>1</b></a>");
  r = velmora::testkit::runProcess(
      binDir() / "scripts" / kXsdValidatorName,
      {"-XmlPath", (dir / "doc.xml").string(), "-XsdPath", (dir / "nfe_v4.00.xsd").string()}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "XSD_OK\n");
}

// A validation sweeps TMPDIR; only a real folder named velmora-nfe-*, of mode 700, older than an
// hour and holding nothing but the document pipe, is removed; each other case misses one of these
// and must stay.
TEST(XsdValidation, AbandonedPrivateFoldersOlderThanAnHourAreRemoved) {
  TempDir dir;
  TempDir temporary;
  writeFile(dir / "nfe_v4.00.xsd", kTinySchema);
  EnvGuard schemas("FISCAL_SCHEMA_DIR", dir.path().string());
  EnvGuard tmp("TMPDIR", temporary.path().string());
  fs::path script = dir / "validator.sh";
  writeScript(script, "cat \"$2\" > /dev/null; echo XSD_OK");
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", script.string());

  // Builds a folder shaped like one a validation would leave: mode 0700 and only the named pipe
  // inside.
  auto abandoned = [&](const std::string& name, bool old) {
    const fs::path folder = temporary / name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    ::mkfifo((folder / "velmora-nfe-documento.xml").c_str(), 0600);
    if (old) {
      // Access and modification times are both set 7200 s back, well past the one-hour age.
      const timeval twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
      ::utimes(folder.c_str(), twoHoursAgo);
    }
    return folder;
  };
  const fs::path old = abandoned("velmora-nfe-aB3dE9", true);
  const fs::path fresh = abandoned("velmora-nfe-Zx81kQ", false);
  const fs::path holdsMore = abandoned("velmora-nfe-more01", false);
  // Adding the extra file refreshes the folder's modification time, so it is aged again
  // afterwards.
  writeFile(holdsMore / "outro", "x");
  const timeval twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ::utimes(holdsMore.c_str(), twoHoursAgo);
  // chmod changes only the status-change time, so this folder stays old but is no longer private.
  const fs::path open = abandoned("velmora-nfe-open01", true);
  ::chmod(open.c_str(), 0755);
  // A link by that name to an old folder elsewhere is not followed.
  TempDir elsewhere;
  // The target is aged after its pipe is made, because creating the pipe refreshed its
  // modification time.
  const fs::path target = elsewhere / "velmora-nfe-alvo";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  ::mkfifo((target / "velmora-nfe-documento.xml").c_str(), 0600);
  ::utimes(target.c_str(), twoHoursAgo);
  fs::create_directory_symlink(target, temporary / "velmora-nfe-link01");
  // Old but without the velmora-nfe- prefix, so the sweep must not look at it.
  const fs::path otherName = temporary / "outra-pasta";
  fs::create_directory(otherName);
  ::utimes(otherName.c_str(), twoHoursAgo);

  XSDValidationResult r = validateXMLWithOfficialSchema("<a><b>1</b></a>", "nfe");
  EXPECT_TRUE(r.Available && r.Valid) << r.Message;
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh / "velmora-nfe-documento.xml"));
  EXPECT_TRUE(fs::exists(holdsMore / "outro"));
  EXPECT_TRUE(fs::exists(open / "velmora-nfe-documento.xml"));
  EXPECT_TRUE(fs::exists(target / "velmora-nfe-documento.xml"));
  EXPECT_TRUE(fs::is_symlink(temporary / "velmora-nfe-link01"));
  EXPECT_TRUE(fs::exists(otherName));
}

// Needs the installed official schemas; both variables are unset so the default search beside the
// test programs is used.
TEST(XsdValidator, OfficialSchemaRefusesAnIncompleteNFe) {
  fs::path official = binDir() / "schemas/nfe_current/nfe_v4.00.xsd";
  ASSERT_TRUE(fs::exists(official)) << "official schemas missing: run scripts/install-schemas (CI: install-deps)";
  EnvGuard schemas("FISCAL_SCHEMA_DIR", std::nullopt);
  EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", std::nullopt);
  // Found beside the test programs, as the engine finds them beside itself.
  EXPECT_EQ(fs::canonical(locateNFESchema("nfe")), fs::canonical(official));
  EXPECT_EQ(fs::canonical(locateXsdValidator()), fs::canonical(binDir() / "scripts" / kXsdValidatorName));
  // The infNFe element is empty, which the official schema refuses, so the verdict is invalid yet
  // available.
  XSDValidationResult r = validateXMLWithOfficialSchema(
      "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"/></NFe>", "nfe");
  EXPECT_TRUE(r.Available) << r.Message;
  EXPECT_FALSE(r.Valid);
  // The diagnostic points at the root, names the schema file as what was expected, and carries the
  // compacted one-line message.
  FiscalDiagnostic d = xsdDiagnostic("nfe", r);
  EXPECT_EQ(d.codigo, "XSD_INVALIDO");
  EXPECT_EQ(d.caminho, "/NFe");
  EXPECT_EQ(d.esperado, "nfe_v4.00.xsd");
  EXPECT_EQ(d.encontrado, compactValidationMessage(r.Message));
  EXPECT_EQ(d.encontrado.find('\n'), std::string::npos);
}

// Runs of whitespace, including the escaped bytes, become single spaces and the ends are trimmed;
// 1201 characters are cut to 1200 plus "...", while exactly 1200 stay whole.
TEST(XsdMessages, CompactionAndStatusLines) {
  EXPECT_EQ(compactValidationMessage("  a \t\n b\xC2\xA0\xE2\x80\x83"
                                     "c  "),
            "a b c");
  std::string long1201(1201, 'x');
  EXPECT_EQ(compactValidationMessage(long1201), std::string(1200, 'x') + "...");
  EXPECT_EQ(compactValidationMessage(std::string(1200, 'x')), std::string(1200, 'x'));

  // Approval names the schema file and the validator kind, rejection carries the compacted
  // message, and absence appends a fixed explanation to its message.
  XSDValidationResult valid{true, true, "/s/nfe_v4.00.xsd", kXsdValidatorKind, "XSD_OK"};
  EXPECT_EQ(xsdStatusMessage("nfe", valid), "Validação XSD local aprovada (nfe_v4.00.xsd, libxml2 XML Schema).");
  XSDValidationResult invalid{true, false, "/s/nfe_v4.00.xsd", kXsdValidatorKind, "linha 1:\n erro"};
  EXPECT_EQ(xsdStatusMessage("nfe", invalid), "Validação XSD local reprovada: linha 1: erro");
  XSDValidationResult none{false, false, "", "", "pacote XSD oficial não encontrado localmente"};
  EXPECT_EQ(xsdStatusMessage("nfe", none),
            "Validação XSD completa indisponível localmente: pacote XSD oficial não encontrado localmente. O motor "
            "manteve as validações estruturais determinísticas e não alterou a resposta da SEFAZ.");
}

}  // namespace
}  // namespace brantel
