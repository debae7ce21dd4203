#include "app/platform/pdv_integration_modes.h"

#include <gtest/gtest.h>

#include "app/common/json.h"
#include "testkit/testkit.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

const PdvIntegrationFlags kOff{false, false};
const PdvIntegrationFlags kErp{true, false};
const PdvIntegrationFlags kMulti{false, true};
const PdvIntegrationFlags kBoth{true, true};

// A valid file padded with blanks to exactly `size` bytes.
std::string padded(const std::string& text, size_t size) { return text + std::string(size - text.size(), ' '); }

class IntegrationFile : public ::testing::Test {
 protected:
  void SetUp() override { PdvIntegrationModes::setFolderForTesting(dir.path()); }
  void TearDown() override { PdvIntegrationModes::setFolderForTesting({}); }
  void write(const std::string& text) { testkit::writeFile(dir / PdvIntegrationModes::kFileName, text); }
  testkit::TempDir dir;
};

}  // namespace

TEST(PdvIntegrationModes, OnlySchemaOneAndTheJsonValueTrueSwitchAFlagOn) {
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
    EXPECT_EQ(flags.erp, expected.erp) << text;
    EXPECT_EQ(flags.multicaixa, expected.multicaixa) << text;
  }
}

TEST_F(IntegrationFile, TheFileBesideTheProgramIsReadAtEveryQuery) {
  EXPECT_EQ(PdvIntegrationModes::file(), dir / "pdv_integracoes.json");
  EXPECT_EQ(PdvIntegrationModes::current(), kOff);  // no file
  EXPECT_FALSE(PdvIntegrationModes::any());

  write(R"({"schema": 1, "multicaixa": true})");
  EXPECT_EQ(PdvIntegrationModes::current(), kMulti);
  EXPECT_FALSE(PdvIntegrationModes::erp());
  EXPECT_TRUE(PdvIntegrationModes::multicaixa());
  EXPECT_TRUE(PdvIntegrationModes::any());

  write(R"({"schema": 1, "erp": true})");  // a change shows at the next query
  EXPECT_EQ(PdvIntegrationModes::current(), kErp);
  EXPECT_TRUE(PdvIntegrationModes::any());

  const std::string valid = R"({"schema": 1, "erp": true, "multicaixa": true})";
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
    EXPECT_EQ(PdvIntegrationModes::current(), expected) << text.size() << " bytes: " << text.substr(0, 60);
  }

  fs::remove(dir / PdvIntegrationModes::kFileName);
  fs::create_directory(dir / PdvIntegrationModes::kFileName);  // a folder of that name
  EXPECT_EQ(PdvIntegrationModes::current(), kOff);
}

// Without an override the file is looked for in the folder of the running program.
TEST(PdvIntegrationModesProgram, PdvctlReadsTheFileBesideItsOwnProgram) {
  testkit::TempDir dir;
  const fs::path program = dir / "pdvctl";
  std::error_code ec;
  fs::create_hard_link(testkit::binDir() / "pdvctl", program, ec);
  if (ec) fs::copy_file(testkit::binDir() / "pdvctl", program);
  testkit::writeFile(dir / "pdv_integracoes.json", R"({"schema": 1.0, "erp": true})");
  auto r = testkit::runProcess(program, {"flags"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json answer = Json::parse(r.out);
  EXPECT_EQ(answer["file"], (dir / "pdv_integracoes.json").string());
  EXPECT_EQ(answer["erp"], true);
  EXPECT_EQ(answer["multicaixa"], false);
  EXPECT_EQ(answer["any"], true);
}
