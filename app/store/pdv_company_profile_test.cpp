/*
 * Exercises the company profile against a temporary APPDATA: start-argument checks, main and
 * company window identity, discovery of company folders, launching another window, and the
 * refusals of the pdvctl tool. The profile's state lives for the whole process, so the fixture's
 * TearDown resets it to the main window after each test. Without that reset, a company set by one
 * test would carry into the next. Errors are read through failure, which returns "(ok)" when
 * nothing is thrown and otherwise the message, with the error kind written to an optional
 * out-parameter.
 */
#include "app/store/pdv_company_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

using namespace velmora;
namespace fs = std::filesystem;

using velmora::testkit::failure;

namespace {

class CompanyProfile : public ::testing::Test {
 protected:
  void TearDown() override { PdvCompanyProfile::initialize({}); }
  testkit::TempDir appData;
  // Declared after appData, and members are built in declaration order, so the folder exists
  // before APPDATA is pointed at it.
  testkit::EnvGuard appDataEnv{"APPDATA", appData.path().string()};
};

}  // namespace

TEST_F(CompanyProfile, StartArguments) {
  const std::string invalid = "Identificador de empresa invalido. Use CNPJ com 14 digitos.";
  const std::string single = "Use uma unica empresa por janela.";
  struct Case {
    std::vector<std::string> args;
    std::string outcome;  // "(ok)" or the message
  };
  // "--outra" is ignored; a space after "=" and a punctuated CNPJ fail the anchored digit check;
  // duplicates fail even when identical.
  const std::vector<Case> cases = {
      {{}, "(ok)"},
      {{"--outra", "--empresa=11222333000181"}, "(ok)"},
      {{"--empresa=11.222.333/0001-81"}, invalid},
      {{"--empresa=1122233300018"}, invalid},
      {{"--empresa= 11222333000181"}, invalid},
      {{"--empresa="}, invalid},
      {{"--empresa=11222333000181", "--empresa=11222333000181"}, single},
  };
  for (const auto& c : cases) {
    // Preset to State, so reading Input afterwards proves the failure set it.
    AppError::Kind kind = AppError::Kind::State;
    EXPECT_EQ(failure([&] { PdvCompanyProfile::initialize(c.args); }, &kind), c.outcome)
        << testing::PrintToString(c.args);
    if (c.outcome != "(ok)") {
      EXPECT_EQ(kind, AppError::Kind::Input);
    }
  }
}

TEST_F(CompanyProfile, MainAndCompanyWindowIdentity) {
  PdvCompanyProfile::initialize({});
  EXPECT_FALSE(PdvCompanyProfile::isolated());
  EXPECT_EQ(PdvCompanyProfile::label(), "Empresa principal");
  EXPECT_EQ(PdvCompanyProfile::scopedKey("sorvane.backup.external_directory.v1"),
            "sorvane.backup.external_directory.v1");
  // In the main window the data folder is the parent of all company folders.
  EXPECT_EQ(PdvCompanyProfile::dataDirectory(), appData / "Velmora/SorvaneERP/empresas");
  EXPECT_EQ(failure([] { PdvCompanyProfile::assertCompany("qualquer"); }), "(ok)");

  PdvCompanyProfile::initialize({"--empresa=11222333000181"});
  EXPECT_TRUE(PdvCompanyProfile::isolated());
  EXPECT_EQ(PdvCompanyProfile::label(), "Empresa 11222333000181");
  EXPECT_EQ(PdvCompanyProfile::scopedKey("sorvane.backup.external_directory.v1"),
            "sorvane.backup.external_directory.v1.empresa.11222333000181");
  EXPECT_EQ(PdvCompanyProfile::dataDirectory(), appData / "Velmora/SorvaneERP/empresas/11222333000181");
  EXPECT_EQ(failure([] { PdvCompanyProfile::assertCompany("11.222.333/0001-81"); }), "(ok)");
  EXPECT_EQ(failure([] { PdvCompanyProfile::assertCompany("99888777000166"); }),
            "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.");
}

TEST_F(CompanyProfile, KnownCompaniesAreStartedCompanyFoldersOnly) {
  PdvCompanyProfile::initialize({});
  // Nothing exists under APPDATA yet; the call must return empty rather than fail.
  EXPECT_TRUE(PdvCompanyProfile::knownCompanies().empty());  // no folder yet
  const fs::path companies = PdvCompanyProfile::dataDirectory();
  for (const char* cnpj : {"99888777000166", "11222333000181"}) {
    fs::create_directories(companies / cnpj);
    testkit::writeFile(companies / cnpj / "sorvane.db", "");
  }
  // Each of the following entries must be left out: a folder without a database, a non-CNPJ name,
  // a database at the top level, a plain file, and a link to a valid company.
  fs::create_directories(companies / "55444333000122");  // no database
  fs::create_directories(companies / "backup");          // not a CNPJ
  testkit::writeFile(companies / "sorvane.db", "");
  testkit::writeFile(companies / "77666555000144", "");                                      // a file
  fs::create_directory_symlink(companies / "11222333000181", companies / "33222111000100");  // a link
  // Sorted order, and 33222111000100 is absent even though its target holds a database.
  EXPECT_EQ(PdvCompanyProfile::knownCompanies(), (std::vector<std::string>{"11222333000181", "99888777000166"}));
  PdvCompanyProfile::initialize({"--empresa=11222333000181"});
  // The same list from a company window, since the search climbs to the parent folder.
  EXPECT_EQ(PdvCompanyProfile::knownCompanies(), (std::vector<std::string>{"11222333000181", "99888777000166"}));
}

TEST_F(CompanyProfile, OpenWindowStartsThisProgramForTheOtherCompany) {
  // A stand-in for the host program: it records its arguments and working folder.
  testkit::TempDir programDir;
  const fs::path program = programDir / "VelmoraPDV";
  testkit::writeFile(
      program, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$(pwd)\" > started.tmp\nmv started.tmp started.txt\n");
  fs::permissions(program, fs::perms::owner_all);

  PdvCompanyProfile::initialize({});
  PdvCompanyProfile::openWindow("11.222.333/0001-81", program);
  const fs::path report = programDir / "started.txt";
  // The child runs detached, so this polls up to 6000 × 10 ms, a 60-second limit.
  for (int i = 0; i < 6000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(report));
  EXPECT_EQ(testkit::readFile(report),
            "1|--empresa=11222333000181|" + fs::canonical(programDir.path()).string() + "\n");

  AppError::Kind kind = AppError::Kind::State;
  // Thirteen digits are an input error, raised before the program is looked up.
  EXPECT_EQ(failure([&] { PdvCompanyProfile::openWindow("1122233300018", program); }, &kind),
            "Informe o CNPJ com 14 digitos.");
  EXPECT_EQ(kind, AppError::Kind::Input);
  PdvCompanyProfile::initialize({"--empresa=11222333000181"});
  // Reopening the window's own company is refused even in formatted form.
  EXPECT_EQ(failure([&] { PdvCompanyProfile::openWindow("11.222.333/0001-81", program); }),
            "Esta empresa ja esta nesta janela.");
  EXPECT_EQ(failure([&] { PdvCompanyProfile::openWindow("99888777000166", programDir / "ausente"); }),
            "Executavel nao encontrado.");
  // An empty path and a missing file give the same message.
  EXPECT_EQ(failure([] { PdvCompanyProfile::openWindow("99888777000166", {}); }), "Executavel nao encontrado.");
}

// Runs the real command-line tool against the same APPDATA: each bad company argument must end
// with exit code 1 and a JSON error. The check on APPDATA shows the arguments are refused before
// any folder is created.
TEST_F(CompanyProfile, PdvctlRefusesBadCompanyArgumentsAndCreatesNothing) {
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"--empresa=11.222.333/0001-81", "open"}, "Identificador de empresa invalido. Use CNPJ com 14 digitos."},
           {{"--empresa=11222333000181", "--empresa=99888777000166", "open"}, "Use uma unica empresa por janela."}}) {
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", c.args, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Json::parse(r.out)["error"], c.message);
    EXPECT_TRUE(fs::is_empty(appData.path()));
  }
}
