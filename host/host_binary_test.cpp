// The host gets the services from libapp.so only: no second copy of the core in the
// program itself, and a small program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/testkit.h"

using namespace velmora::testkit;

namespace {

const char* const kNm = "/usr/bin/nm";

// The symbols `file` defines, each with its nm type letter.
std::vector<std::pair<char, std::string>> definedSymbols(const std::filesystem::path& file,
                                                         const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--defined-only", file.string()});
  ProcessOptions run;
  run.timeout = std::chrono::seconds(120);
  ProcessResult r = runProcess(kNm, args, run);
  EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
  // One line per symbol: "<value> <type> <name>".
  std::vector<std::pair<char, std::string>> symbols;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || line.size() < blank + 4) continue;
    symbols.emplace_back(line[blank + 1], line.substr(blank + 3));
  }
  return symbols;
}

// The entity a demangled symbol names: "vtable for velmora::X" -> "velmora::X".
std::string entityOf(std::string name) {
  for (const char* prefix : {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "guard variable for ",
                             "construction vtable for ", "non-virtual thunk to ", "virtual thunk to ",
                             "covariant return thunk to ", "reference temporary #0 for "}) {
    if (name.rfind(prefix, 0) == 0) return entityOf(name.substr(std::string(prefix).size()));
  }
  return name;
}

bool strong(char type) { return type == 'T' || type == 'D' || type == 'B' || type == 'R'; }

}  // namespace

TEST(HostBinary, DefinesNoSymbolOfTheCoreAndStaysSmall) {
  const std::filesystem::path host = binDir() / "VelmoraPDV";
  ASSERT_TRUE(std::filesystem::exists(host)) << host;

  std::vector<std::string> coreSymbols;
  for (const auto& [type, name] : definedSymbols(host, {"-C"})) {
    const std::string entity = entityOf(name);
    if (entity.rfind("velmora::", 0) == 0 && entity.rfind("velmora::host::", 0) != 0) coreSymbols.push_back(name);
  }
  EXPECT_TRUE(coreSymbols.empty()) << coreSymbols.size() << " velmora:: symbols in the host, e.g. "
                                   << coreSymbols.front();

  EXPECT_LT(std::filesystem::file_size(host), 5u * 1024 * 1024);
}

TEST(HostBinary, ProgramsLinkingTheAppHoldNoSecondCopyOfIt) {
  // Every velmora symbol libapp.so defines for good (code, data) is defined there only:
  // the host and this test program, which both link the app, leave them to the library.
  // Names are compared mangled ("7velmora" is the namespace in them).
  auto ours = [](char type, const std::string& name) {
    return strong(type) && name.find("7velmora") != std::string::npos;
  };
  std::set<std::string> library;
  for (const auto& [type, name] : definedSymbols(binDir() / "libapp.so", {"-D"}))
    if (ours(type, name)) library.insert(name);
  ASSERT_GT(library.size(), 100u);  // the core and the screens are in it

  for (const std::filesystem::path& program :
       {binDir() / "VelmoraPDV", std::filesystem::read_symlink("/proc/self/exe")}) {
    std::vector<std::string> twins;
    for (const auto& [type, name] : definedSymbols(program, {}))
      if (ours(type, name) && library.count(name)) twins.push_back(name);
    EXPECT_TRUE(twins.empty()) << program << " defines " << twins.size() << " symbols of libapp.so, e.g. "
                               << twins.front();
  }
}
