// The engine runs a mode only for exactly one argument equal to a mode word; any other
// command line is refused with the usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "testkit/testkit.h"

using namespace velmora::testkit;

namespace {
const std::string kMessage = "Esta edição do motor fiscal é exclusiva do Sorvane: modo servidor HTTP desabilitado.";

const std::vector<std::string> kModeWords = {"--sorvane-nfe55", "--sorvane-a3", "--sorvane-preparar", "--sorvane-sefaz",
                                             "--sorvane-cert-info"};

// The dated refusal line, then the usage: how to call the engine and every mode word.
void expectRefused(const ProcessResult& r) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const std::size_t lineEnd = r.err.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << r.err;
  static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + kMessage + "\n");
  EXPECT_TRUE(std::regex_match(r.err.substr(0, lineEnd + 1), line)) << r.err;
  const std::string usage = r.err.substr(lineEnd + 1);
  EXPECT_EQ(usage.rfind("Uso: brantel_sorvane <modo> < requisicao.json\n", 0), 0u) << usage;
  for (const std::string& mode : kModeWords) EXPECT_NE(usage.find("\n  " + mode + " "), std::string::npos) << mode;
  EXPECT_EQ(usage.back(), '\n');
}
}  // namespace

TEST(EngineCommandLine, AnythingButOneModeWordIsRefused) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {""},
      {"--sorvane-sefaz", "x"},
      {"--sorvane-sefaz", ""},
      {"--sorvane-preparar", "--sorvane-sefaz"},
      {"--SORVANE-SEFAZ"},
      {"--Sorvane-sefaz"},
      {" --sorvane-sefaz"},
      {"--sorvane-sefaz "},
      {"--sorvane-a"},
      {"--sorvane-a3x"},
      {"--sorvane-a3=1"},
      {"serve"},
      {"--help"},
  };
  for (const auto& args : refused) {
    ProcessOptions options;
    options.input = "{\"ok\":true}";
    expectRefused(runProcess(binDir() / "brantel_sorvane", args, options));
  }
}

TEST(EngineCommandLine, RefusalLineUsesLocalTime) {
  // The line's time is the local one: in São Paulo (UTC-3, no summer time since 2019)
  // 03:00 UTC is midnight of the day before. Each line must show a second between the
  // moments taken before and after its run, so a run across a second, an hour or a day
  // still passes.
  auto stampsBetween = [](std::time_t from, std::time_t to, long offset) {
    std::vector<std::string> stamps;
    for (std::time_t t = from; t <= to; ++t) {
      std::time_t shifted = t + offset;
      std::tm when{};
      gmtime_r(&shifted, &when);
      char text[32];
      std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &when);
      stamps.push_back(text);
    }
    return stamps;
  };
  auto runIn = [&](const std::string& zone, long offset) {
    ProcessOptions options;
    options.env["TZ"] = zone;
    const std::time_t before = std::time(nullptr);
    ProcessResult r = runProcess(binDir() / "brantel_sorvane", {}, options);
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(r.err.size(), 19u) << zone;
    const std::vector<std::string> stamps = stampsBetween(before, after, offset);
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), r.err.substr(0, 19)), stamps.end())
        << zone << ": " << r.err << " (expected " << stamps.front() << " to " << stamps.back() << ")";
  };
  runIn("America/Sao_Paulo", -3 * 3600);
  runIn("UTC", 0);
}

TEST(EngineCommandLine, ClosedStandardErrorStillEndsWithStatusOne) {
  ProcessOptions options;
  options.closeStderr = true;
  ProcessResult r = runProcess(binDir() / "brantel_sorvane", {"--nope"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

TEST(EngineCommandLine, EachModeWordRunsItsModeAndAnswersOnStandardOutput) {
  for (const std::string& mode : kModeWords) {
    ProcessOptions options;
    options.input = "{}";
    ProcessResult r = runProcess(binDir() / "brantel_sorvane", {mode}, options);
    EXPECT_EQ(r.err.find("exclusiva do Sorvane"), std::string::npos) << mode;
    ASSERT_FALSE(r.out.empty()) << mode;
    EXPECT_EQ(r.out.front(), '{') << mode;
    EXPECT_EQ(r.out.back(), '\n') << mode;
  }
}
