/*
 * Checks the shared certificate set with OpenSSL. The client's PKCS#12 file must open only with
 * the password read from its folder. Each leaf certificate must verify against its own CA, and the
 * stranger must fail against the test CA.
 */
#include "testkit/test_certs.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "testkit/testkit.h"

using namespace velmora::testkit;

namespace {
// Opens the PKCS#12 file with `password`; the certificate's subject, or "" when it cannot.
std::string p12Subject(const std::filesystem::path& file, const std::string& password) {
  std::string der = readFile(file);
  // A memory BIO over the bytes already read lets d2i_PKCS12_bio parse the DER file from a string.
  BIO* bio = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
  PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
  BIO_free(bio);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string subject;
  // A wrong password makes PKCS12_parse fail and leaves the subject empty. The OpenSSL free calls
  // below accept null, so every path releases the same way.
  if (p12 && PKCS12_parse(p12, password.c_str(), &key, &cert, nullptr) == 1 && key && cert) {
    char buf[256];
    // X509_NAME_oneline gives the slash-separated form, not the RFC 2253 text of
    // TestCerts::clientSubject, which is why the expected subject below reads in the other order.
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    subject = buf;
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  return subject;
}
}  // namespace

TEST(TestCerts, ClientPkcs12OpensWithItsPasswordOnly) {
  const TestCerts& certs = sharedTestCerts();
  EXPECT_FALSE(certs.clientP12Password.empty());
  EXPECT_EQ(p12Subject(certs.clientP12, certs.clientP12Password), "/C=BR/O=Velmora Test/CN=Velmora Test Client");
  EXPECT_EQ(p12Subject(certs.clientP12, "errada"), "");
}

TEST(TestCerts, ChainsVerifyAgainstTheirOwnCaOnly) {
  const TestCerts& certs = sharedTestCerts();
  auto verify = [](const std::filesystem::path& ca, const std::filesystem::path& cert) {
    return runProcess("/usr/bin/openssl", {"verify", "-CAfile", ca.string(), cert.string()}).exitCode;
  };
  EXPECT_EQ(verify(certs.caCert, certs.serverCert), 0);
  EXPECT_EQ(verify(certs.caCert, certs.clientCert), 0);
  EXPECT_EQ(verify(certs.otherCaCert, certs.strangerCert), 0);
  EXPECT_NE(verify(certs.caCert, certs.strangerCert), 0);
}
