/*
 * Turns the certificate scripts into TestCerts sets. makeTestCerts runs make-test-certs into a
 * folder the caller chooses. The shared variants run a script through sharedCertFolder into a
 * folder under build/test-certs, which is reused while it is fresh and its stamp matches. pathsIn
 * maps a finished folder to its fixed file names and reads the PKCS#12 password, so it must run
 * only after a script has succeeded. Each shared accessor keeps its result for the rest of the
 * process, through call_once, a function-local static, or a mutex-guarded map keyed by host list.
 */
#include "testkit/test_certs.h"

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "testkit/fiscal_namespace.h"
#include "testkit/testkit.h"

namespace velmora::testkit {

namespace {
// Only builds paths. Apart from reading the password file it checks nothing, so these names are
// the whole contract between the script's output and the TestCerts fields.
TestCerts pathsIn(const std::filesystem::path& folder) {
  TestCerts c;
  c.folder = folder;
  c.caCert = folder / "ca.pem";
  c.caKey = folder / "ca.key";
  c.serverCert = folder / "server.pem";
  c.serverKey = folder / "server.key";
  c.serverChain = folder / "server-chain.pem";
  c.clientCert = folder / "client.pem";
  c.clientKey = folder / "client.key";
  c.clientP12 = folder / "client.p12";
  c.clientP12Password = readFile(folder / "client.p12.password");
  while (!c.clientP12Password.empty() && c.clientP12Password.back() == '\n') c.clientP12Password.pop_back();
  c.otherCaCert = folder / "other-ca.pem";
  c.otherCaKey = folder / "other-ca.key";
  c.strangerCert = folder / "stranger.pem";
  c.strangerKey = folder / "stranger.key";
  return c;
}
}  // namespace

TestCerts makeTestCerts(const std::filesystem::path& folder, const std::vector<std::string>& hostNames) {
  // The script gets the folder, then "2", then each host name in order: hostNames {"a.test"} gives
  // {folder, "2", "a.test"}.
  std::vector<std::string> args = {folder.string(), "2"};
  args.insert(args.end(), hostNames.begin(), hostNames.end());
  ProcessResult r =
      runProcess(sourceDir() / "testing" / "certs" / "make-test-certs", args, {.timeout = std::chrono::seconds(120)});
  // Throwing before pathsIn keeps a folder the script left half made from being returned as a set.
  if (r.exitCode != 0) throw std::runtime_error("make-test-certs failed: " + r.err);
  return pathsIn(folder);
}

namespace {

// The folder `name` under build/test-certs, made by `script` once and reused by every
// test program of this build for 12 hours (the HTTPS certificates are valid for two
// days): making them costs seconds, and each test case runs in a process of its own.
// A change of the script or of its arguments makes them again. A file lock keeps
// parallel test programs from making them at the same time.
std::filesystem::path sharedCertFolder(const std::string& name, const std::filesystem::path& script,
                                       const std::vector<std::string>& extraArgs = {}) {
  namespace fs = std::filesystem;
  // The root is a sibling of the binaries' folder, so every test program of one build shares it.
  fs::path root = binDir().parent_path() / "test-certs";
  fs::create_directories(root);
  // O_CLOEXEC keeps the lock descriptor from being inherited by the script run below. The
  // exclusive lock is held across check, make and swap, so a waiting program then finds the first
  // one's folder already valid.
  int fd = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("test-certs: cannot lock");
  // The stamp hashes the script's text plus each extra argument on a line of its own, so editing
  // the script or changing the host list changes the stamp.
  std::string identity = readFile(script);
  for (const std::string& arg : extraArgs) identity += '\n' + arg;
  const std::string stamp = sha256Hex(identity);
  fs::path current = root / name;
  std::error_code ec;
  // A missing done file sets ec and counts as stale. Since done is written last, a folder without
  // it never finished.
  auto made = fs::last_write_time(current / "done", ec);
  if (ec || fs::file_time_type::clock::now() - made > std::chrono::hours(12) || readFile(current / "done") != stamp) {
    // The new set is built in a folder named after this process's id and swapped in only once
    // complete, so a failed run leaves the previous set in place.
    fs::path fresh = root / ("new-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(fresh);
    std::vector<std::string> args = {fresh.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ProcessResult r = runProcess(script, args, {.timeout = std::chrono::seconds(120)});
    // The lock is released before throwing so programs waiting on it can try for themselves.
    if (r.exitCode != 0) {
      ::close(fd);
      throw std::runtime_error(script.filename().string() + " failed: " + r.err);
    }
    // done is written before the rename, so the folder appears under its final name already
    // stamped.
    writeFile(fresh / "done", stamp);
    fs::remove_all(current);
    fs::rename(fresh, current);
  }
  ::close(fd);
  return current;
}

}  // namespace

// call_once lets the first caller build the set while concurrent callers wait. Later calls return
// the same object without taking any lock.
const TestCerts& sharedTestCerts() {
  static std::once_flag once;
  static TestCerts certs;
  std::call_once(
      once, [] { certs = pathsIn(sharedCertFolder("http", sourceDir() / "testing" / "certs" / "make-test-certs")); });
  return certs;
}

const TestCerts& sharedFiscalTestCerts() {
  static std::once_flag once;
  static TestCerts certs;
  std::call_once(once, [] {
    // Arguments are "2", the official host list, then the second host. Any change to that list
    // changes the stamp and remakes the fiscal folder.
    std::vector<std::string> args = {"2"};
    args.insert(args.end(), officialSefazHosts().begin(), officialSefazHosts().end());
    args.push_back(kSecondSefazHost);
    certs = pathsIn(sharedCertFolder("fiscal", sourceDir() / "testing" / "certs" / "make-test-certs", args));
  });
  return certs;
}

const TestCerts& sharedTestCertsFor(const std::vector<std::string>& hostNames) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, TestCerts> sets;
  // The mutex is held across a possible script run, so concurrent callers asking for different
  // lists are served one after another.
  std::lock_guard<std::mutex> lock(mutex);
  // Keyed by the list as given: {"a","b"} and {"b","a"} are separate entries and, since the names
  // are hashed in order, separate folders.
  auto found = sets.find(hostNames);
  if (found != sets.end()) return found->second;
  std::vector<std::string> args = {"2"};
  args.insert(args.end(), hostNames.begin(), hostNames.end());
  std::string names;
  for (const std::string& host : hostNames) names += host + '\n';
  // Folder name is "hosts-" followed by the first 16 hex digits of the hash of the names, each
  // name followed by a newline.
  const std::string folder = "hosts-" + sha256Hex(names).substr(0, 16);
  TestCerts certs = pathsIn(sharedCertFolder(folder, sourceDir() / "testing" / "certs" / "make-test-certs", args));
  // std::map never moves its nodes, so the returned reference stays valid as later lists are
  // added.
  return sets.emplace(hostNames, std::move(certs)).first->second;
}

const std::filesystem::path& sharedEngineCerts() {
  // A function-local static is initialised once even under concurrent first calls, so only one
  // thread checks or makes the engine folder.
  static const std::filesystem::path folder =
      sharedCertFolder("engine", sourceDir() / "testing" / "certs" / "make-engine-certs");
  return folder;
}

std::string nfeProcProblems(const std::string& proc) {
  // Both tools read the document from a file, so it is written into a temporary folder first.
  TempDir dir;
  writeFile(dir / "proc.xml", proc);
  std::string problems;
  const auto schema = runProcess("/usr/bin/xmllint", {"--noout", "--nonet", "--schema",
                                                      (officialSchemaDir() / "procNFe_v4.00.xsd").string(),
                                                      (dir / "proc.xml").string()});
  // Problems accumulate instead of returning at the first, so a document failing both checks
  // reports both; only an empty result means it passed.
  if (schema.exitCode != 0) problems += "schema: " + schema.err;
  const auto signature = runProcess(
      "/usr/bin/xmlsec1", {"--verify", "--id-attr:Id", "http://www.portalfiscal.inf.br/nfe:infNFe", "--trusted-pem",
                           (sharedEngineCerts() / "ca.pem").string(), (dir / "proc.xml").string()});
  if (signature.exitCode != 0) problems += "signature: " + signature.out + signature.err;
  return problems;
}

}  // namespace velmora::testkit
