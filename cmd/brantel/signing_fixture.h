/*
 * Test support for signing: TestSigner runs the openssl program inside its own temporary directory
 * to make a key, a self-signed certificate valid for two days and the matching public key, then
 * loads the key into a signer and keeps the certificate as DER. certificate() bundles that signer
 * with the DER. SmallNfce builds the signed element as written and in canonical form, and a whole
 * document into which a caller's signature element is spliced.
 */
#pragma once
// Test-only: a throw-away RSA key and self-signed certificate made with the openssl
// program at test time, and a small hand-made NFC-e-shaped document to sign.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "nfe_prepare.h"
#include "testkit/testkit.h"
#include "xml_signature.h"

namespace brantel::testing {

// Fixed absolute paths, so tests using these helpers need both programs installed exactly there.
inline constexpr const char* kOpenssl = "/usr/bin/openssl";
inline constexpr const char* kXmlsec = "/usr/bin/xmlsec1";

// Runs openssl in `dir` and fails the test when it does not succeed.
inline void openssl(const velmora::testkit::TempDir& dir, const std::vector<std::string>& args) {
  velmora::testkit::ProcessOptions options;
  options.workingDirectory = dir.path();
  velmora::testkit::ProcessResult r = velmora::testkit::runProcess(kOpenssl, args, options);
  // ASSERT_EQ returns only from this helper, so a failed openssl run marks the test failed but the
  // calling constructor keeps going with missing files.
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

class TestSigner {
 public:
  // keyType "rsa:2048" or "ec" (prime256v1).
  explicit TestSigner(const std::string& keyType = "rsa:2048",
                      const std::string& subject = "/CN=EMPRESA TESTE:11222333000181") {
    // The EC branch makes a prime256v1 key first and then self-signs it; any other keyType goes
    // straight to -newkey, and -nodes leaves the key unencrypted so it can be read back without a
    // passphrase.
    if (keyType == "ec") {
      openssl(_dir, {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key.pem"});
      openssl(_dir, {"req", "-x509", "-new", "-key", "key.pem", "-out", "cert.pem", "-subj", subject, "-days", "2"});
    } else {
      openssl(_dir, {"req", "-x509", "-newkey", keyType, "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-subj",
                     subject, "-days", "2"});
    }
    // pub.pem lets tests verify signatures with the openssl program through publicPem().
    openssl(_dir, {"x509", "-in", "cert.pem", "-pubkey", "-noout", "-out", "pub.pem"});
    FILE* f = std::fopen((_dir / "key.pem").c_str(), "r");
    // If the key file cannot be opened, _signer stays empty and certificate() hands out a null
    // signer.
    if (f) {
      _signer = makeA1Signer(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
      std::fclose(f);
    }
    f = std::fopen((_dir / "cert.pem").c_str(), "r");
    if (f) {
      X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
      std::fclose(f);
      unsigned char* der = nullptr;
      // With der null, i2d_X509 allocates the buffer itself; when it returns zero or less, _der
      // stays empty.
      int n = i2d_X509(cert, &der);
      if (n > 0) _der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
      OPENSSL_free(der);
      X509_free(cert);
    }
  }

  // The certificate list holds only the leaf DER.
  SigningCertificate certificate() const { return {_signer.get(), {_der}, false}; }
  const std::string& der() const { return _der; }
  std::filesystem::path certPem() const { return _dir / "cert.pem"; }
  std::filesystem::path publicPem() const { return _dir / "pub.pem"; }
  const velmora::testkit::TempDir& dir() const { return _dir; }

 private:
  velmora::testkit::TempDir _dir;
  std::shared_ptr<CertificateSigner> _signer;
  std::string _der;
};

// The pieces of a small NFC-e: infNFe (as written and in canonical form) and the rest.
struct SmallNfce {
  // document() drops the first three characters of this id for the qrCode text.
  std::string id = "NFe35260311222333000181650010000000011000000017";
  // Escaped entities and a multi-byte UTF-8 character are included so signing and canonicalization
  // are exercised on text that needs escaping and encoding care.
  std::string body =
      "<ide><cUF>35</cUF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1</nNF>"
      "<dhEmi>2026-03-31T23:30:00-03:00</dhEmi></ide>"
      "<emit><CNPJ>11222333000181</CNPJ><xNome>EMPRESA TESTE &amp; FILHOS</xNome></emit>"
      "<det nItem=\"1\"><prod><xProd>CAF\xC3\x89 &lt;200g&gt;</xProd><vProd>10.00</vProd></prod></det>"
      "<total><ICMSTot><vNF>10.00</vNF></ICMSTot></total>";

  // No xmlns here; inside document() the element inherits the namespace from NFe.
  std::string infNFe() const { return "<infNFe Id=\"" + id + "\" versao=\"4.00\">" + body + "</infNFe>"; }
  std::string canonical() const {
    // The namespace declaration inherited from NFe is written on infNFe itself, ahead of Id and
    // versao, which is the form a canonicalized subtree takes.
    return "<infNFe xmlns=\"" + std::string(kNFeNamespace) + "\" Id=\"" + id + "\" versao=\"4.00\">" + body +
           "</infNFe>";
  }
  std::string document(const std::string& signature) const {
    // The signature string is placed after infNFeSupl as the last child of NFe; an empty string
    // yields the unsigned document.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"" + std::string(kNFeNamespace) + "\">" + infNFe() +
           "<infNFeSupl><qrCode>https://exemplo.gov.br/qr?p=" + id.substr(3) + "|3|2&amp;x=1</qrCode></infNFeSupl>" +
           signature + "</NFe>";
  }
};

}  // namespace brantel::testing
