#pragma once
// Test-only: a softhsm2 token made at test time in a temporary folder (its own
// SOFTHSM2_CONF), holding the RSA 2048 key and certificate "a1-cn" of
// make-engine-certs (id 01), a 2047-bit pair made here (id 02) and the test CA; the
// test provider program velmora_a3_x64; engine folders with the engine copied beside
// the provider; and the check that no provider process is left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <openssl/pem.h>

#include "a3_signer.h"
#include "nfe_format.h"
#include "prepare_fixture.h"
#include "testkit/testkit.h"
#include "xml_signature.h"

namespace brantel::a3test {

using velmora::testkit::ProcessOptions;
using velmora::testkit::ProcessResult;
using velmora::testkit::runProcess;
using velmora::testkit::TempDir;

inline constexpr const char* kPin = "1234";
inline constexpr const char* kTokenCnpj = "11222333000181";

// Runs a tool of the token set-up and fails the test when it does not succeed.
inline std::string tool(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& env,
                        const std::filesystem::path& cwd) {
  ProcessOptions options;
  options.env = env;
  options.workingDirectory = cwd;
  ProcessResult r = runProcess(program, args, options);
  EXPECT_EQ(r.exitCode, 0) << program << " " << (args.empty() ? "" : args.front()) << ": " << r.out << r.err;
  return r.out;
}

// SHA-1 of a PEM certificate's DER bytes, 40 upper-case hexadecimal digits.
inline std::string thumbprintOf(const std::filesystem::path& pem) {
  std::string text = velmora::testkit::readFile(pem);
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509Ptr certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate.get(), &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  std::string hex;
  for (unsigned char c : sha1(bytes)) {
    hex += "0123456789ABCDEF"[c >> 4];
    hex += "0123456789ABCDEF"[c & 15];
  }
  return hex;
}

// A random positive certificate serial, as openssl's -set_serial takes it.
inline std::string randomSerial() {
  std::random_device random;
  std::string hex = "0x1";
  for (int i = 0; i < 15; ++i) hex += "0123456789abcdef"[random() % 16];
  return hex;
}

struct Token {
  TempDir dir;
  std::string conf;
  std::string module;
  std::string serial;
  std::string thumbprint;       // a1-cn, id 01
  std::string shortThumbprint;  // the 2047-bit certificate, id 02
  std::filesystem::path certificatePem;

  Token() {
    namespace fs = std::filesystem;
    for (const char* candidate :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
      if (fs::exists(candidate)) {
        module = candidate;
        break;
      }
    }
    EXPECT_FALSE(module.empty()) << "softhsm2 is not installed (scripts/install-deps)";
    fs::create_directories(dir / "tokens");
    conf = (dir / "softhsm2.conf").string();
    velmora::testkit::writeFile(conf, "directories.tokendir = " + (dir / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    const std::map<std::string, std::optional<std::string>> env = {{"SOFTHSM2_CONF", conf}};
    tool("/usr/bin/softhsm2-util",
         {"--init-token", "--free", "--label", "velmora", "--so-pin", "87654321", "--pin", kPin}, env, dir.path());

    // The 2047-bit pair, signed by the test CA. Its serial is chosen here: the CA's
    // serial file is shared by every test process that makes a token at the same time.
    const fs::path certs = fixtures::engineCerts();
    velmora::testkit::writeFile(dir / "short.ext",
                                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n");
    tool("/usr/bin/openssl", {"genrsa", "-out", "short.key", "2047"}, {}, dir.path());
    tool("/usr/bin/openssl",
         {"req", "-new", "-key", "short.key", "-subj", "/C=BR/CN=EMPRESA CURTA:11222333000181", "-out", "short.csr"},
         {}, dir.path());
    tool("/usr/bin/openssl",
         {"x509", "-req", "-in", "short.csr", "-CA", (certs / "ca.pem").string(), "-CAkey", (certs / "ca.key").string(),
          "-set_serial", randomSerial(), "-days", "30", "-extfile", "short.ext", "-out", "short.pem"},
         {}, dir.path());

    auto import = [&](const fs::path& file, const char* type, const char* id) {
      tool("/usr/bin/pkcs11-tool",
           {"--module", module, "--login", "--pin", kPin, "--write-object", file.string(), "--type", type, "--id", id},
           env, dir.path());
    };
    import(certs / "a1-cn.key", "privkey", "01");
    import(certs / "a1-cn.pem", "cert", "01");
    import(dir / "short.key", "privkey", "02");
    import(dir / "short.pem", "cert", "02");
    import(certs / "ca.pem", "cert", "0c");

    const std::string slots = tool("/usr/bin/pkcs11-tool", {"--module", module, "-L"}, env, dir.path());
    const std::size_t at = slots.find("serial num");
    if (at != std::string::npos) {
      std::size_t from = slots.find(':', at) + 1;
      std::size_t to = slots.find('\n', from);
      serial = text::trim(slots.substr(from, to - from));
    }
    EXPECT_FALSE(serial.empty()) << slots;
    certificatePem = certs / "a1-cn.pem";
    thumbprint = thumbprintOf(certificatePem);
    shortThumbprint = thumbprintOf(dir / "short.pem");
  }

  // The descriptor of a certificate on this token.
  Json descriptor(const std::string& id = "01", const std::string& print = "") const {
    return {
        {"provider", "pkcs11"},  {"thumbprint", print.empty() ? (id == "02" ? shortThumbprint : thumbprint) : print},
        {"architecture", "x64"}, {"module", module},
        {"serial", serial},      {"id", id}};
  }
  A3Descriptor parsedDescriptor(const std::string& id = "01") const {
    return parseA3("a3:" + descriptor(id).dump()).descriptor;
  }
};

// The token of this test program, made on first use. The test process itself points
// SOFTHSM2_CONF and the PIN at it, for providers started in-process.
inline const Token& token() {
  static const std::unique_ptr<Token> made = [] {
    auto t = std::make_unique<Token>();
    ::setenv("SOFTHSM2_CONF", t->conf.c_str(), 1);
    ::setenv("VELMORA_A3_TEST_PIN", kPin, 1);
    return t;
  }();
  return *made;
}

inline std::string reference(const Json& descriptor) { return "a3:" + descriptor.dump(); }

// The test provider program as built.
inline std::filesystem::path providerProgram() {
  return velmora::testkit::binDir() / "a3-test-provider" / "velmora_a3_x64";
}

// A folder with a copy of the engine and, unless told otherwise, the provider beside it.
class EngineFolder {
 public:
  explicit EngineFolder(bool withProvider = true) {
    namespace fs = std::filesystem;
    fs::copy_file(velmora::testkit::binDir() / "brantel_sorvane", engine());
    if (withProvider) fs::copy_file(providerProgram(), provider());
  }
  std::filesystem::path engine() const { return _dir / "brantel_sorvane"; }
  std::filesystem::path provider() const { return _dir / "velmora_a3_x64"; }
  std::filesystem::path pidFile() const { return _dir / "provider.pid"; }
  const TempDir& dir() const { return _dir; }

  // Runs one mode with the token's environment; `fault` is the provider's fault switch.
  ProcessResult run(const std::string& mode, const std::string& input, const std::string& fault = "",
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(60'000)) const {
    ProcessOptions options;
    options.input = input;
    options.timeout = timeout;
    options.env = {{"SOFTHSM2_CONF", token().conf},
                   {"VELMORA_A3_TEST_PIN", kPin},
                   {"VELMORA_A3_TEST_FAULT", fault.empty() ? std::nullopt : std::optional<std::string>(fault)},
                   {"VELMORA_A3_TEST_PIDFILE", pidFile().string()},
                   {"FISCAL_SCHEMA_DIR", (velmora::testkit::binDir() / "schemas/nfe_current").string()},
                   {"FISCAL_XSD_VALIDATOR_PS1", (velmora::testkit::binDir() / "scripts/validar_xml_xsd").string()}};
    return runProcess(engine(), {mode}, options);
  }

 private:
  TempDir _dir;
};

// Waits, with a generous bound, until no process runs `program`; true when none is left.
inline bool noProcessOf(const std::filesystem::path& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    ProcessResult r = runProcess("/usr/bin/pgrep", {"-f", "^" + program.string()});
    if (r.exitCode == 1) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace brantel::a3test
