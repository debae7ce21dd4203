#pragma once
// Test helpers of the fiscal settings area (tests only): engine folders (a copy of the
// real engine with the test A3 provider beside it, or a stand-in script), a softhsm2
// token holding the engine's test certificate "a1-cn", and the wait for no process left.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/common/json.h"
#include "app/common/text.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace velmora::fiscal_testing {

inline constexpr const char* kPin = "1234";

// A folder holding a program named brantel_sorvane: the real engine (with the test A3
// provider beside it) or a shell script written by the test.
class EngineFolder {
 public:
  // The real engine and provider.
  EngineFolder() {
    std::filesystem::copy_file(testkit::binDir() / "brantel_sorvane", _dir / "brantel_sorvane");
    std::filesystem::copy_file(testkit::binDir() / "a3-test-provider" / "velmora_a3_x64", _dir / "velmora_a3_x64");
  }
  // A stand-in: `script` is the body of a /bin/sh script; $DIR is this folder.
  explicit EngineFolder(const std::string& script) {
    testkit::writeFile(_dir / "brantel_sorvane", "#!/bin/sh\nDIR='" + _dir.path().string() + "'\n" + script);
    ::chmod((_dir / "brantel_sorvane").c_str(), 0755);
  }
  EngineFolder(const EngineFolder&) = delete;
  EngineFolder& operator=(const EngineFolder&) = delete;

  const std::filesystem::path& path() const { return _dir.path(); }
  std::filesystem::path operator/(const std::string& name) const { return _dir / name; }

 private:
  testkit::TempDir _dir;
};

// Waits, with a generous bound, until no process's command line matches `pattern`.
inline bool noProcessMatching(const std::string& pattern) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    auto r = testkit::runProcess("/usr/bin/pgrep", {"-f", pattern});
    if (r.exitCode == 1) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string run(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env = {}) {
  testkit::ProcessOptions options;
  options.env = env;
  auto r = testkit::runProcess(program, args, options);
  EXPECT_EQ(r.exitCode, 0) << program << ": " << r.out << r.err;
  return r.out;
}

// A softhsm2 token in a temporary folder (its own SOFTHSM2_CONF) with the engine's test
// key and certificate "a1-cn" under id 01. The test process points SOFTHSM2_CONF and the
// provider's test PIN at it while the object lives, so engines it starts find it.
class SoftToken {
 public:
  SoftToken() {
    namespace fs = std::filesystem;
    for (const char* candidate :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
      if (fs::exists(candidate)) module = candidate;
    EXPECT_FALSE(module.empty()) << "softhsm2 is not installed (scripts/install-deps)";
    fs::create_directories(_dir / "tokens");
    const std::string conf = (_dir / "softhsm2.conf").string();
    testkit::writeFile(conf, "directories.tokendir = " + (_dir / "tokens").string() +
                                 "\nobjectstore.backend = file\nlog.level = ERROR\n");
    _conf.emplace("SOFTHSM2_CONF", conf);
    _pin.emplace("VELMORA_A3_TEST_PIN", kPin);
    run("/usr/bin/softhsm2-util",
        {"--init-token", "--free", "--label", "velmora", "--so-pin", "87654321", "--pin", kPin});
    const fs::path certs = testkit::sharedEngineCerts();
    for (auto [file, type] : {std::pair{"a1-cn.key", "privkey"}, std::pair{"a1-cn.pem", "cert"}})
      run("/usr/bin/pkcs11-tool", {"--module", module, "--login", "--pin", kPin, "--write-object",
                                   (certs / file).string(), "--type", type, "--id", "01"});
    const std::string slots = run("/usr/bin/pkcs11-tool", {"--module", module, "-L"});
    if (auto at = slots.find("serial num"); at != std::string::npos) {
      const auto from = slots.find(':', at) + 1;
      serial = text::trim(slots.substr(from, slots.find('\n', from) - from));
    }
    EXPECT_FALSE(serial.empty()) << slots;
    // "SHA1 Fingerprint=AB:CD:..." -> 40 hexadecimal digits.
    const std::string fingerprint =
        run("/usr/bin/openssl", {"x509", "-in", (certs / "a1-cn.pem").string(), "-noout", "-fingerprint", "-sha1"});
    for (char c : fingerprint.substr(fingerprint.find('=') + 1))
      if (std::isxdigit(static_cast<unsigned char>(c))) thumbprint += c;
    EXPECT_EQ(thumbprint.size(), 40u) << fingerprint;
  }

  Json descriptor() const {
    return Json{{"provider", "pkcs11"}, {"thumbprint", thumbprint}, {"architecture", "x64"},
                {"module", module},     {"serial", serial},         {"id", "01"}};
  }
  std::string reference() const { return "a3:" + descriptor().dump(); }

  std::string module, serial, thumbprint;

 private:
  testkit::TempDir _dir;
  std::optional<testkit::EnvGuard> _conf, _pin;
};

}  // namespace velmora::fiscal_testing
