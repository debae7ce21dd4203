#pragma once
// Throw-away test certificates made at test time by testing/certs/make-test-certs (the
// HTTPS peers') and testing/certs/make-engine-certs (the engine's A1 files).
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testkit {

struct TestCerts {
  std::filesystem::path folder;
  std::filesystem::path caCert, caKey;          // "Velmora Test CA"
  std::filesystem::path serverCert, serverKey;  // 127.0.0.1, ::1, localhost; signed by the CA
  std::filesystem::path serverChain;            // server certificate followed by the CA
  std::filesystem::path clientCert, clientKey;  // "Velmora Test Client"; signed by the CA
  std::filesystem::path clientP12;              // the same client as PKCS#12
  std::string clientP12Password;
  std::filesystem::path otherCaCert, otherCaKey;    // a CA nobody trusts
  std::filesystem::path strangerCert, strangerKey;  // client signed by the other CA

  // The subject of clientCert as a TestServer journal shows it (RFC 2253).
  static constexpr const char* clientSubject = "CN=Velmora Test Client,O=Velmora Test,C=BR";
};

// Makes a new set into `folder`; throws when the script fails. The server certificate
// also names each of `hostNames` (subjectAltName DNS entries).
TestCerts makeTestCerts(const std::filesystem::path& folder, const std::vector<std::string>& hostNames = {});

// One set shared by the test programs of this build (kept under build/test-certs/http and
// remade when older than 12 hours or when the script changed).
const TestCerts& sharedTestCerts();

// A set whose server certificate also names each of `hostNames`, shared by the test
// programs of this build like sharedTestCerts() (kept under build/test-certs). Read only.
const TestCerts& sharedTestCertsFor(const std::vector<std::string>& hostNames);

// The folder of the engine's test certificates (the layout is in make-engine-certs), one
// set shared by the test programs of this build like sharedTestCerts() (kept under
// build/test-certs/engine). Read only: a test that writes files makes its own folder.
const std::filesystem::path& sharedEngineCerts();

// What is wrong with an authorised NF-e (nfeProc) signed with the engine's test
// certificates: xmllint's complaint against procNFe_v4.00.xsd and xmlsec1's about the
// signature, or "" when it validates and its signature verifies.
std::string nfeProcProblems(const std::string& proc);

}  // namespace velmora::testkit
