/*
 * Tests of PdvIntegrationModes on four fronts: parse() on a table of texts, queries on a fixture
 * that rewrites the file in its own temporary folder, the count of readings that shows when the
 * file is opened again, and queries from several threads while the file changes. A last test runs
 * the pdvctl program from a temporary folder to check that the default object looks beside the
 * running program. Every expected answer is one of the four flag constants below.
 */
#include "app/platform/pdv_integration_modes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/json.h"
#include "testkit/testkit.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The four possible answers; kOff is also what every rejected text or missing file must give.
const PdvIntegrationFlags kOff{false, false};
const PdvIntegrationFlags kErp{true, false};
const PdvIntegrationFlags kMulti{false, true};
const PdvIntegrationFlags kBoth{true, true};

// A valid file padded with blanks to exactly `size` bytes.
std::string padded(const std::string& text, size_t size) { return text + std::string(size - text.size(), ' '); }

class IntegrationFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { testkit::writeFile(dir / PdvIntegrationModes::kFileName, text); }
  testkit::TempDir dir;
  // Built after dir, since members are built in declaration order, so dir.path() is ready; it
  // watches a file that no test has written yet.
  PdvIntegrationModes modes{dir.path()};
};

}  // namespace

TEST(PdvIntegrationModes, OnlySchemaOneAndTheJsonValueTrueSwitchAFlagOn) {
  // Shows the rules: schema may be written as 1, 1.0 or 1e0 but not as 2, "1" or true; only the
  // JSON value true turns a flag on, while "true", 1, false and null leave it off; the top level
  // must be an object; blanks around it and unknown members are allowed.
  const std::vector<std::pair<std::string, PdvIntegrationFlags>> cases = {
      {"", kOff},
      {" \n\t ", kOff},
      {R"({"schema": 1, "erp": true, "multicaixa": true})", kBoth},
      {R"({"schema": 1, "erp": true})", kErp},
      {R"({"schema": 1.0, "multicaixa": true})", kMulti},
      {R"({"schema": 1e0, "erp": true, "outro": [1, 2]})", kErp},
      {R"({"schema": 2, "erp": true})", kOff},
      {R"({"schema": "1", "erp": true})", kOff},
      {R"({"schema": true, "erp": true})", kOff},
      {R"({"erp": true, "multicaixa": true})", kOff},
      {R"({"schema": 1, "erp": "true", "multicaixa": 1})", kOff},
      {R"({"schema": 1, "erp": false, "multicaixa": null})", kOff},
      {R"([{"schema": 1, "erp": true}])", kOff},
      {"true", kOff},
      {R"({"schema": 1, "erp": true)", kOff},
      {"erp=true", kOff},
      {"  {\"schema\":1,\"erp\":true}\n", kErp},
  };
  for (const auto& [text, expected] : cases) {
    const auto flags = PdvIntegrationModes::parse(text);
    // Streaming the text names the failing case in the test output.
    EXPECT_EQ(flags.erp, expected.erp) << text;
    EXPECT_EQ(flags.multicaixa, expected.multicaixa) << text;
  }
}

TEST_F(IntegrationFile, AChangeOfTheFileShowsAtTheNextQuery) {
  EXPECT_EQ(modes.file(), dir / "pdv_integracoes.json");
  EXPECT_EQ(modes.current(), kOff);  // no file
  EXPECT_FALSE(modes.any());

  write(R"({"schema": 1, "multicaixa": true})");
  EXPECT_EQ(modes.current(), kMulti);
  EXPECT_FALSE(modes.erp());
  EXPECT_TRUE(modes.multicaixa());
  EXPECT_TRUE(modes.any());

  write(R"({"schema": 1, "erp": true})");  // a change shows at the next query
  EXPECT_EQ(modes.current(), kErp);
  EXPECT_TRUE(modes.any());

  const std::string valid = R"({"schema": 1, "erp": true, "multicaixa": true})";
  // Each case rewrites the same file before one query. Padding the valid text to 4,096 bytes still
  // reads both flags, and one byte more turns both off. Non-ASCII text in UTF-8 is accepted.
  const std::vector<std::pair<std::string, PdvIntegrationFlags>> cases = {
      {padded(valid, 4096), kBoth},
      {padded(valid, 4097), kOff},
      {padded(valid, 100000), kOff},
      {"", kOff},
      {R"({"schema": 1, "erp": true, "nome": ")" + std::string("\xC3\x28") + R"("})", kOff},  // not UTF-8
      {R"({"schema": 1, "erp": true, "nome": "Padaria São João"})", kErp},
  };
  for (const auto& [text, expected] : cases) {
    write(text);
    EXPECT_EQ(modes.current(), expected) << text.size() << " bytes: " << text.substr(0, 60);
  }

  fs::remove(dir / PdvIntegrationModes::kFileName);
  // A folder in place of the file must give both flags off rather than fail.
  fs::create_directory(dir / PdvIntegrationModes::kFileName);  // a folder of that name
  EXPECT_EQ(modes.current(), kOff);
}

TEST_F(IntegrationFile, TheFileIsReadAgainOnlyWhenItChanged) {
  EXPECT_EQ(modes.current(), kOff);  // no file: nothing to read
  // Without a file nothing is opened, so the count stays 0.
  EXPECT_EQ(modes.reads(), 0u);

  write(R"({"schema": 1, "erp": true})");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(modes.current(), kErp);
  EXPECT_TRUE(modes.any());
  // Five queries on an unchanged file cost one reading.
  EXPECT_EQ(modes.reads(), 1u);

  // Replaced by another file of the same size and modification time: still a change.
  const fs::path file = dir / PdvIntegrationModes::kFileName;
  // The text drops a blank so that false is as long as true, which the ASSERT checks. Copying the
  // modification time and renaming over the file leaves only the file's identity changed, and that
  // alone must cause the second reading.
  const fs::path next = dir / "novo.json";
  testkit::writeFile(next, R"({"schema": 1, "erp":false})");
  ASSERT_EQ(fs::file_size(next), fs::file_size(file));
  fs::last_write_time(next, fs::last_write_time(file));
  fs::rename(next, file);
  EXPECT_EQ(modes.current(), kOff);
  EXPECT_EQ(modes.reads(), 2u);

  fs::remove(file);
  EXPECT_EQ(modes.current(), kOff);
  // A removed file gives both off without a reading.
  EXPECT_EQ(modes.reads(), 2u);
  write(R"({"schema": 1, "multicaixa": true})");
  EXPECT_EQ(modes.current(), kMulti);
  EXPECT_EQ(modes.current(), kMulti);
  // The recreated file is read once for two queries.
  EXPECT_EQ(modes.reads(), 3u);
}

// Threads asking while the file changes: once the writes end, the last one is what every
// query gives (a reading is never kept under the status of a later file).
TEST_F(IntegrationFile, AfterChangesUnderConcurrentQueriesTheLastWriteIsSeen) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) modes.current();
    });
  // Writes alternate, and the last one, i = 199, is odd and turns on erp, so kErp is expected once
  // all readers have joined.
  for (int i = 0; i < 200; ++i)
    write(i % 2 ? R"({"schema": 1, "erp": true})" : R"({"schema": 1, "multicaixa": true})");
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(modes.current(), kErp);
}

// By default the file is looked for in the folder of the running program.
TEST(PdvIntegrationModesProgram, PdvctlReadsTheFileBesideItsOwnProgram) {
  testkit::TempDir dir;
  // A hard link, or a copy when linking fails, places pdvctl inside dir, so its own folder is dir.
  const fs::path program = dir / "pdvctl";
  std::error_code ec;
  fs::create_hard_link(testkit::binDir() / "pdvctl", program, ec);
  if (ec) fs::copy_file(testkit::binDir() / "pdvctl", program);
  // Schema 1.0 is accepted, as in parse().
  testkit::writeFile(dir / "pdv_integracoes.json", R"({"schema": 1.0, "erp": true})");
  auto r = testkit::runProcess(program, {"flags"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json answer = Json::parse(r.out);
  EXPECT_EQ(answer["file"], (dir / "pdv_integracoes.json").string());
  EXPECT_EQ(answer["erp"], true);
  EXPECT_EQ(answer["multicaixa"], false);
  EXPECT_EQ(answer["any"], true);
}
