// The engine runs a mode only for exactly one argument equal to a mode word.
#include <gtest/gtest.h>

#include <regex>

#include "testkit/testkit.h"

using namespace velmora::testkit;

namespace {
const std::string kMessage =
    "Esta edição do motor fiscal é exclusiva do Sorvane: modo servidor HTTP desabilitado.";

void expectRefused(const ProcessResult& r) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + kMessage + "\n");
  EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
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
  };
  for (const auto& args : refused) {
    ProcessOptions options;
    options.input = "{\"ok\":true}";
    expectRefused(runProcess(binDir() / "brantel_sorvane", args, options));
  }
}

TEST(EngineCommandLine, RefusalLineUsesLocalTime) {
  // 03:00 UTC is midnight in Brasília: the date must be the local one.
  ProcessOptions options;
  options.env["TZ"] = "America/Sao_Paulo";
  ProcessResult local = runProcess(binDir() / "brantel_sorvane", {}, options);
  options.env["TZ"] = "UTC";
  ProcessResult utc = runProcess(binDir() / "brantel_sorvane", {}, options);
  ASSERT_GE(local.err.size(), 19u);
  ASSERT_GE(utc.err.size(), 19u);
  int localHour = std::stoi(local.err.substr(11, 2));
  int utcHour = std::stoi(utc.err.substr(11, 2));
  EXPECT_EQ((utcHour - localHour + 24) % 24, 3);
}

TEST(EngineCommandLine, ClosedStandardErrorStillEndsWithStatusOne) {
  ProcessOptions options;
  options.closeStderr = true;
  ProcessResult r = runProcess(binDir() / "brantel_sorvane", {"--nope"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

TEST(EngineCommandLine, EachModeWordRunsItsModeAndAnswersOnStandardOutput) {
  for (const char* mode : {"--sorvane-nfe55", "--sorvane-a3", "--sorvane-preparar", "--sorvane-sefaz",
                           "--sorvane-cert-info"}) {
    ProcessOptions options;
    options.input = "{}";
    ProcessResult r = runProcess(binDir() / "brantel_sorvane", {mode}, options);
    EXPECT_EQ(r.err.find("exclusiva do Sorvane"), std::string::npos) << mode;
    ASSERT_FALSE(r.out.empty()) << mode;
    EXPECT_EQ(r.out.front(), '{') << mode;
    EXPECT_EQ(r.out.back(), '\n') << mode;
  }
}
