#pragma once
// Test helpers only: the sale store fixture with pdvctl run as a child process on the
// same company window, this process's handle released while it runs.
#include "app/store/store_testing.h"
#include "testkit/testkit.h"

namespace velmora::store_testing {

class PdvctlStoreTest : public SalesStoreTest {
 protected:
  testkit::ProcessResult ctl(std::vector<std::string> args) {
    args.insert(args.begin(), std::string("--empresa=") + kWindowCnpj);
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    return testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  }
  // Releases this process's handle so that pdvctl is the only writer meanwhile.
  Json run(std::vector<std::string> args, int status = 0) {
    reopen();
    auto r = ctl(std::move(args));
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
};

}  // namespace velmora::store_testing
