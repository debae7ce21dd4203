// A1 loading, validity, the CNPJ of a certificate and the trusted roots, on
// certificates made by testing/certs/make-engine-certs (once per build).
#include "certs.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "sorvane_cli.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

using namespace brantel;
using namespace velmora::testkit;

namespace {

// Fixture for the tests that read the shared certificate folder. The password is read once for the
// whole suite and kept in a static, while each test gets its own scratch TempDir for the files it
// writes.
class Certs : public ::testing::Test {
 protected:
  // gtest calls this once before the first test of the suite, so every test sees the same
  // password.
  static void SetUpTestSuite() { password = readFile(sharedEngineCerts() / "password"); }
  // A file of the shared certificate folder, which the tests only read.
  static std::string file(const std::string& name) { return (sharedEngineCerts() / name).string(); }

  static std::string password;
  TempDir scratch;  // files a test writes
};
std::string Certs::password;

// A certificate that is only parsed, never verified: a subject and optionally
// validity dates.
X509Ptr certificateWith(const std::vector<std::pair<std::string, std::string>>& subject, std::time_t from = 0,
                        std::time_t until = 0) {
  // Entries are appended in the order given, which lets the subject tests set the insertion order
  // apart from the order subjectText prints. Dates left at 0 become the epoch; only the date test
  // sets them.
  X509Ptr cert(X509_new());
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [type, value] : subject) {
    X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  }
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), from);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), until);
  return cert;
}

// Turns a PEM certificate into its DER bytes, the form the loaded chain is compared against, so
// the file's CA can be compared byte for byte.
std::string derOfPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

bool verifies(const LoadedCertificate& c) {
  // 32 bytes is the SHA-256 digest length; the content is arbitrary, since only the round trip
  // matters.
  std::string digest(32, '\x5a');
  SignatureResult s = c.key->sign(digest, HashAlgorithm::SHA256);
  if (!s.error.empty()) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(c.key->publicKey(), nullptr);
  // Each setup step must succeed before the next one runs; the first failure leaves ok false and
  // skips the verification.
  bool ok = EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(s.signature.data()), s.signature.size(),
                            reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

}  // namespace

// Both files must load to the same leaf, CA, common name and CNPJ, with a working key.
TEST_F(Certs, LoadsA1FilesIncludingLegacyRc2Ones) {
  for (const char* name : {"a1-cn.pfx", "a1-legacy.pfx"}) {
    CertificateLoad load = loadLocalCertificate(file(name), password);
    ASSERT_TRUE(load.ok()) << name << ": " << load.error;
    const LoadedCertificate& c = load.certificate;
    ASSERT_EQ(c.chain.size(), 2u) << name;  // the leaf, then the CA of the file
    EXPECT_EQ(c.chain[1], derOfPem(readFile(file("ca.pem"))));
    // The common name carries the company name with the CNPJ after a colon, and extractCNPJ
    // returns that 14-digit run.
    EXPECT_EQ(subjectCommonName(c.leaf.get()), "EMPRESA TESTE:11222333000181");
    EXPECT_EQ(extractCNPJ(c.leaf.get()), "11222333000181");
    EXPECT_TRUE(c.signatureSchemes.empty());
    EXPECT_NE(c.key->privateKey(), nullptr);
    EXPECT_TRUE(verifies(c)) << name;
    EXPECT_FALSE(isA3DryRunCert(c));
    load.release();
  }
}

// Each case expects the loader's exact text and no leaf. A relative path, an empty password, or a
// reference that is neither absolute nor a lower-case a3: gives the choose text. A missing path, a
// folder, a device or an oversized file gives invalid, and unreadable content or a wrong password
// gives cannotOpen.
TEST_F(Certs, RefusesWithTheLoadersTexts) {
  const std::string choose = "Selecione o arquivo A1 e cadastre sua senha, ou selecione um certificado A3.";
  const std::string invalid = "Arquivo A1 não encontrado ou inválido.";
  const std::string cannotOpen = "Não foi possível abrir o certificado A1; confira arquivo e senha.";
  // 4,194,305 bytes of filler. Its case expects invalid rather than cannotOpen, so the size alone
  // gets the file refused before any parsing.
  writeFile(scratch / "grande.pfx", std::string(4'194'305, 'x'));
  writeFile(scratch / "lixo.pfx", "isto não é um PKCS#12");
  struct Case {
    std::string reference;
    std::string password;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a1-cn.pfx", password, choose},                      // relative
      {file("a1-cn.pfx"), "", choose},                      // no password
      {"A3:{\"provider\":\"windows\"}", password, choose},  // not a3: and not absolute
      {file("falta.pfx"), password, invalid},
      {scratch.path().string(), password, invalid},  // a folder
      {"/dev/zero", password, invalid},              // not a regular file
      {(scratch / "grande.pfx").string(), password, invalid},
      {(scratch / "lixo.pfx").string(), password, cannotOpen},
      {file("a1-cn.pfx"), "senha-errada", cannotOpen},
      {file("a1-legacy.pfx"), "senha-errada", cannotOpen},
      {file("a1-ec.pfx"), password, "Certificado sem chave RSA suportada."},
      {file("a1-expired.pfx"), password, "Certificado fora da validade."},
  };
  for (const auto& c : cases) {
    CertificateLoad load = loadLocalCertificate(c.reference, c.password);
    EXPECT_EQ(load.error, c.error) << c.reference;
    EXPECT_FALSE(load.certificate.leaf) << c.reference;
    load.release();  // does nothing, but must be callable
  }
  // A lower-case a3: reference goes to the token code, password unused.
  EXPECT_NE(loadLocalCertificate("a3:{}", "").error, choose);
}

// For both SAN files, sanCNPJ gives the same number and extractCNPJ must agree with it. The
// CN-only file has no SAN value; its CNPJ from the CN is checked in the first test.
TEST_F(Certs, FindsTheCnpjInTheSanOtherNameFirst) {
  for (const auto& [name, cnpj] : std::vector<std::pair<std::string, std::string>>{
           {"a1-san.pfx", "44555666000177"}, {"a1-san-cn.pfx", "44555666000177"}, {"a1-cn.pfx", ""}}) {
    CertificateLoad load = loadLocalCertificate(file(name), password);
    ASSERT_TRUE(load.ok()) << load.error;
    EXPECT_EQ(sanCNPJ(load.certificate.leaf.get()), cnpj) << name;
    if (!cnpj.empty()) {
      EXPECT_EQ(extractCNPJ(load.certificate.leaf.get()), cnpj) << name;
    }
  }
  EXPECT_EQ(extractCNPJ(nullptr), "");
}

// Each case builds a certificate with no dates and the given subject entries. The notes in the
// list give the rule each case pins down, judged against the order of subjectText, not the order
// of insertion.
TEST(CertificateCnpj, SubjectRules) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subject;
    std::string cnpj;
  };
  const std::vector<Case> cases = {
      {{{"CN", "EMPRESA X LTDA:12345678000195"}}, "12345678000195"},
      // The serial number comes first in the subject text.
      {{{"CN", "EMPRESA:12345678000195"}, {"serialNumber", "99888777000166"}}, "99888777000166"},
      // A 15-digit run is no run; its digits are 15, so nothing.
      {{{"CN", "EMPRESA 123456789012345"}}, ""},
      // No 14-digit run, but 14 digits in all.
      {{{"CN", "12.345.678/0001-95"}}, "12345678000195"},
      // Fourteen zeros: a run counts, the digit total does not.
      {{{"CN", "EMPRESA:00000000000000"}}, "00000000000000"},
      {{{"CN", "0000.0000.0000.00"}}, ""},
      // CN before OU in the subject text, whatever the order in the certificate.
      {{{"OU", "07349478000122"}, {"CN", "EMPRESA:12345678000195"}}, "12345678000195"},
      {{{"CN", "SEM NUMERO"}}, ""},
  };
  // On failure the subject text is printed, since the cases are written against that text.
  for (const auto& c : cases) {
    X509Ptr cert = certificateWith(c.subject);
    EXPECT_EQ(extractCNPJ(cert.get()), c.cnpj) << subjectText(cert.get());
  }
}

// The expected text lists entries from the last inserted to the first, escapes the comma and the
// quotes with backslashes, and joins the two OU values with '+'. It keeps São Paulo as UTF-8 and
// shows emailAddress by its numeric OID with a '#' hex value.
TEST(CertificateCnpj, SubjectTextOrderAndEscaping) {
  X509Ptr cert = certificateWith({{"C", "BR"},
                                  {"ST", "SP"},
                                  {"L", "São Paulo"},
                                  {"O", "ICP-Brasil"},
                                  {"OU", "RFB e-CNPJ A1"},
                                  {"OU", "07349478000122"},
                                  {"CN", "EMPRESA, \"TESTE\":11222333000181"},
                                  {"emailAddress", "a@b"}});
  EXPECT_EQ(subjectText(cert.get()),
            "CN=EMPRESA\\, \\\"TESTE\\\":11222333000181,OU=RFB e-CNPJ A1+OU=07349478000122,O=ICP-Brasil,"
            "L=São Paulo,ST=SP,C=BR,1.2.840.113549.1.9.1=#0c03614062");
}

// Both limits are inclusive: the first and the last second pass, and one second outside either
// limit gives a message with that limit as a UTC timestamp.
TEST(CertificateDates, BothEndsAreValid) {
  std::time_t from = 1'700'000'000;   // 2023-11-14T22:13:20Z
  std::time_t until = 1'800'000'000;  // 2027-01-15T08:00:00Z
  X509Ptr cert = certificateWith({{"CN", "X"}}, from, until);
  EXPECT_EQ(validateCertificateDates(cert.get(), from), "");
  EXPECT_EQ(validateCertificateDates(cert.get(), until), "");
  EXPECT_EQ(validateCertificateDates(cert.get(), from - 1),
            "certificado ainda não é válido; início: 2023-11-14T22:13:20Z");
  EXPECT_EQ(validateCertificateDates(cert.get(), until + 1), "certificado expirado em 2027-01-15T08:00:00Z");
}

// Only an exact common name counts, so a trailing blank fails, and an empty LoadedCertificate with
// no leaf gives false.
TEST(CertificateDryRun, RecognisedByCommonName) {
  LoadedCertificate c;
  c.leaf = certificateWith({{"CN", "VELMORA-A3-DRYRUN"}});
  EXPECT_TRUE(isA3DryRunCert(c));
  LoadedCertificate other;
  other.leaf = certificateWith({{"CN", "VELMORA-A3-DRYRUN "}});
  EXPECT_FALSE(isA3DryRunCert(other));
  EXPECT_FALSE(isA3DryRunCert(LoadedCertificate{}));
}

// Each block sets FISCAL_CA_BUNDLE through its own EnvGuard. Unset still gives a working pool, and
// surrounding blanks and a newline are ignored. A missing file reports the path with escaped
// quotes plus the system's text, and a file with no certificate says so.
TEST_F(Certs, ServerRootPoolTakesTheFiscalBundle) {
  {
    EnvGuard unset("FISCAL_CA_BUNDLE", std::nullopt);
    EXPECT_TRUE(loadServerRootPool().ok());
  }
  {
    EnvGuard bundle("FISCAL_CA_BUNDLE", "  " + file("ca.pem") + "\n");
    RootPool pool = loadServerRootPool();
    ASSERT_TRUE(pool.ok()) << pool.error;
    // The test CA now anchors its leaves.
    CertificateLoad load = loadLocalCertificate(file("a1-cn.pfx"), password);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // No untrusted certificates are passed, so the leaf must be signed directly by a certificate
    // in the pool.
    X509_STORE_CTX_init(ctx, pool.store.get(), load.certificate.leaf.get(), nullptr);
    // Any purpose is accepted, so the check depends only on the chain and not on the leaf's key
    // usage.
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
  }
  {
    std::string missing = file("sem \"arquivo\".pem");
    EnvGuard bundle("FISCAL_CA_BUNDLE", missing);
    RootPool pool = loadServerRootPool();
    EXPECT_EQ(pool.error, "não foi possível abrir a cadeia de confiança fiscal \"" + file("sem \\\"arquivo\\\".pem") +
                              "\": No such file or directory");
    EXPECT_FALSE(pool.store);
  }
  {
    writeFile(scratch / "texto.pem", "apenas texto\n");
    EnvGuard bundle("FISCAL_CA_BUNDLE", (scratch / "texto.pem").string());
    EXPECT_EQ(loadServerRootPool().error, "a cadeia de confiança fiscal \"" + (scratch / "texto.pem").string() +
                                              "\" não contém certificados PEM válidos");
  }
}

// The password string is emptied both after a successful load and after a failed one, with the
// same cleanup object used for both calls.
TEST_F(Certs, ModeLoadingClearsThePasswordWhateverTheOutcome) {
  ModeCleanup cleanup;
  std::string secret = password;
  EXPECT_TRUE(loadModeCertificate(file("a1-cn.pfx"), secret, cleanup).ok());
  EXPECT_EQ(secret, "");
  std::string wrong = "senha-errada";
  EXPECT_EQ(loadModeCertificate(file("a1-cn.pfx"), wrong, cleanup).error,
            "Não foi possível abrir o certificado A1; confira arquivo e senha.");
  EXPECT_EQ(wrong, "");
}
