// The A3 descriptor, the provider channel and the signer, in-process: the test provider
// program on a softhsm2 token, and small shell programs for the channel's edges.
#include "a3_signer.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <csignal>
#include <filesystem>

#include "a3_provider_process.h"
#include "a3_token_fixture.h"
#include "testkit/testkit.h"
#include "xml_signature.h"

namespace brantel {
namespace {

using namespace velmora::testkit;
using a3test::token;

// Same text as the signer's provider-gone message, written out so the tests compare against the
// literal string.
constexpr const char* kProviderGone = "O provedor A3 encerrou ou excedeu o tempo limite.";

// A copy of the test provider in a folder of its own, so that its processes are this
// test's alone.
struct ProviderCopy {
  // dir is declared before program so it is built first: program's initialiser uses it.
  TempDir dir;
  std::filesystem::path program = dir / "velmora_a3_x64";
  // A fresh copy gives each test a distinct program path, which noProcessOf matches with pgrep.
  ProviderCopy() { std::filesystem::copy_file(a3test::providerProgram(), program); }
};

// A provider program written as a shell script.
std::filesystem::path script(const TempDir& dir, const std::string& body) {
  // Named like the x64 provider, though only the full path reaches startA3Program.
  std::filesystem::path path = dir / "velmora_a3_x64";
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  // owner_all includes execute; without it the start fails, as ProgramsThatCannotStart shows.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Verifies with the leaf's own key, apart from the signer's check, using the same PKCS#1 padding.
bool verifiesUnder(const X509* leaf, const std::string& digest, const EVP_MD* md, const std::string& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(leaf), nullptr);
  bool ok = EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
            EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Signal 0 only probes: ESRCH means the process no longer exists, so it was waited for and not
// left as a zombie, which kill would still find.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Each case breaks one rule, and cases with several faults show which rule is reported first.
TEST(A3Descriptor, RulesInTheirOrder) {
  // Forty lower-case digits pass the length check; their content is never compared while parsing.
  const std::string print(40, 'a');
  auto ref = [&](const std::string& fields) { return "a3:{" + fields + "}"; };
  const std::string pkcs11 = R"("provider":"pkcs11","thumbprint":")" + print + R"(","architecture":"x64",)";
  const std::string module = R"("module":"/usr/lib/softhsm/libsofthsm2.so","serial":"1","id":"01")";
  struct Case {
    std::string reference;
    std::string error;  // "" when the descriptor is usable
  };
  // padded is a valid reference; spaces after the object, which parsing ignores, bring it to
  // exactly 16,384 and 16,385 bytes.
  const std::string padded = ref(pkcs11 + module);
  const std::vector<Case> cases = {
      {ref(pkcs11 + module), ""},
      {ref(pkcs11 + module) + " and text after the object", ""},
      {padded + std::string(16'384 - padded.size(), ' '), ""},
      {padded + std::string(16'385 - padded.size(), ' '), "Seleção A3 inválida."},
      {ref(pkcs11 + module + R"(,"label":"Meu token")"), "Seleção A3 inválida."},
      {R"(a3:{"Provider":"pkcs11","THUMBPRINT":")" + print + R"(","Architecture":"x64",)" + module + "}", ""},
      {"A3:" + ref(pkcs11 + module).substr(3), "Seleção A3 inválida."},
      {"a3:", "Seleção A3 inválida."},
      {"a3:[]", "Seleção A3 inválida."},
      {ref(R"("provider":1)"), "Seleção A3 inválida."},
      {ref(R"("provider":"pkcs11","architecture":"arm")"), "Arquitetura A3 inválida."},
      {ref(R"("provider":"pkcs11","architecture":"X64")"), "Arquitetura A3 inválida."},
      {ref(R"("provider":"pkcs11","architecture":"x86","thumbprint":"abc")"), "Identificação A3 inválida."},
      {ref(R"("provider":"windows","architecture":"x64","thumbprint":")" + print + R"(")"), "Repositório A3 inválido."},
      {ref(R"("provider":"windows","architecture":"x64","store":"LocalMachine","thumbprint":")" + print + R"(")"), ""},
      {ref(R"("provider":"cng","architecture":"x64","thumbprint":")" + print + R"(")"), "Provedor A3 inválido."},
      {ref(pkcs11 + R"("module":"libsofthsm2.so","serial":"1","id":"01")"), "Identificação PKCS#11 incompleta."},
      {ref(pkcs11 + R"("module":"/opt/token/pkcs11.dll","serial":"1","id":"01")"), "Identificação PKCS#11 incompleta."},
      {ref(pkcs11 + R"("module":"/opt/token/libtoken.so.2","serial":"1","id":"01")"),
       "Identificação PKCS#11 incompleta."},
      {ref(pkcs11 + R"("module":"/opt/token.so/libtoken","serial":"1","id":"01")"),
       "Identificação PKCS#11 incompleta."},
      {ref(pkcs11 + R"("module":"/opt/token/LIBTOKEN.SO","serial":"1","id":"01")"), ""},
      {ref(pkcs11 + R"("module":"/opt/token/libtoken.so","serial":"","id":"01")"), "Identificação PKCS#11 incompleta."},
      {ref(pkcs11 + R"("module":"/opt/token/libtoken.so","serial":"1")"), "Identificação PKCS#11 incompleta."},
  };
  // Only the first 200 characters are printed on failure, since the padded cases run to 16 KB.
  for (const Case& c : cases) {
    EXPECT_EQ(parseA3(c.reference).error, c.error) << c.reference.substr(0, 200);
  }
  // Written again from its fields, without the empty ones.
  A3Descriptor parsed = parseA3(cases[5].reference).descriptor;
  // cases[5] uses mixed-case keys; the round trip writes them back in lower case, in describe's
  // order, with the empty store left out.
  EXPECT_EQ(parsed.provider, "pkcs11");
  EXPECT_EQ(a3DescriptorJson(parsed).dump(),
            R"({"provider":"pkcs11","thumbprint":")" + print +
                R"(","architecture":"x64","module":"/usr/lib/softhsm/libsofthsm2.so","serial":"1","id":"01"})");
}

// The whole path through the real test provider on the softhsm2 token: open, four signatures, two
// refusals, one more signature, release.
TEST(A3Signer, OpensTheTokenAndSignsEveryHashUnderItsKey) {
  ProviderCopy provider;
  // A private copy of the provider, so noProcessOf at the end only sees this test's process.
  CertificateLoad load = openA3With(token().parsedDescriptor(), provider.program.string());
  ASSERT_TRUE(load.ok()) << load.error;
  const LoadedCertificate& c = load.certificate;
  ASSERT_EQ(c.chain.size(), 2u);  // the certificate and the test CA above it
  EXPECT_EQ(extractCNPJ(c.leaf.get()), a3test::kTokenCnpj);
  EXPECT_EQ(c.signatureSchemes, (std::vector<std::uint16_t>{0x0401, 0x0501, 0x0601, 0x0201}));
  // c.key is the generic signer; the cast reaches process() to record the pid before release.
  auto* signer = dynamic_cast<A3Signer*>(c.key.get());
  ASSERT_NE(signer, nullptr);
  const pid_t pid = signer->process().pid();

  const std::pair<HashAlgorithm, const EVP_MD*> hashes[] = {{HashAlgorithm::SHA1, EVP_sha1()},
                                                            {HashAlgorithm::SHA256, EVP_sha256()},
                                                            {HashAlgorithm::SHA384, EVP_sha384()},
                                                            {HashAlgorithm::SHA512, EVP_sha512()}};
  for (const auto& [hash, md] : hashes) {
    // Any bytes of the hash's length, 20 to 64 here, stand as the digest the token signs.
    const std::string digest(static_cast<std::size_t>(EVP_MD_get_size(md)), '\x42');
    SignatureResult s = c.key->sign(digest, hash);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_TRUE(verifiesUnder(c.leaf.get(), digest, md, s.signature));
  }

  // Refused before any request: the next signature still gets its own answer.
  SignatureResult wrongLength = c.key->sign(std::string(32, '\x01'), HashAlgorithm::SHA1);
  // 32 bytes for SHA-1, which needs 20, are refused before any request.
  EXPECT_FALSE(wrongLength.ok());
  EXPECT_EQ(wrongLength.error, "Digest A3 inválido.");
  SignatureResult pss = signer->sign(std::string(32, '\x01'), HashAlgorithm::SHA256, SignaturePadding::Pss);
  EXPECT_EQ(pss.error, "A3 local aceita RSA PKCS#1; TLS 1.2 obrigatório.");
  const std::string digest(20, '\x07');
  // A good signature after two refusals shows neither refusal consumed a reply line.
  SignatureResult after = c.key->sign(digest, HashAlgorithm::SHA1);
  ASSERT_TRUE(after.ok()) << after.error;
  EXPECT_TRUE(verifiesUnder(c.leaf.get(), digest, EVP_sha1(), after.signature));

  // release ends the provider; reaped confirms it was also waited for.
  load.release();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(a3test::noProcessOf(provider.program));
}

// token() runs first so SOFTHSM2_CONF and the PIN are already in this process's environment, which
// started providers inherit.
TEST(A3Signer, ProviderFaultsGiveTheirTexts) {
  token();  // the provider inherits the token's settings
  // Two lines for one request: the second is read as the answer to the next one.
  {
    ProviderCopy provider;
    EnvGuard fault("VELMORA_A3_TEST_FAULT", "two-lines");
    A3Start started = startA3Program(provider.program.string());
    ASSERT_TRUE(started.ok()) << started.error;
    const Json list = {{"action", "list"}, {"module", token().module}, {"provider", "pkcs11"}};
    // Reads the first of the provider's two lines; the second stays in the pipe and is taken as
    // the next exchange's reply, a refusal with its text.
    A3Exchange first = started.signer->exchange(list);
    EXPECT_TRUE(first.ok) << first.error;
    A3Exchange second = started.signer->exchange(list);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "segunda linha");
    started.signer->close();
    EXPECT_TRUE(a3test::noProcessOf(provider.program));
  }
  // Silence: the deadline (shortened here) kills the provider; every later exchange
  // fails the same way at once. Opening through a silent provider ends it too.
  {
    ProviderCopy provider;
    EnvGuard fault("VELMORA_A3_TEST_FAULT", "silence");
    // 300 ms instead of 110 s: the first exchange waits out the deadline, the second fails at once
    // on the expired check.
    A3Start started = startA3Program(provider.program.string(), std::chrono::milliseconds(300));
    ASSERT_TRUE(started.ok()) << started.error;
    const Json list = {{"action", "list"}, {"module", token().module}, {"provider", "pkcs11"}};
    EXPECT_EQ(started.signer->exchange(list).error, kProviderGone);
    EXPECT_EQ(started.signer->exchange(list).error, kProviderGone);
    const pid_t pid = started.signer->process().pid();
    started.signer->close();
    EXPECT_TRUE(reaped(pid));

    // A new provider from the same copy, still silent: the open must fail with the same text and
    // end it, which noProcessOf checks.
    CertificateLoad load =
        openA3With(token().parsedDescriptor(), provider.program.string(), std::chrono::milliseconds(300));
    EXPECT_FALSE(load.ok());
    EXPECT_EQ(load.error, kProviderGone);
    EXPECT_TRUE(a3test::noProcessOf(provider.program));
  }
}

// Each script answers one request with crafted output, then closes its output, so every second
// exchange meets an ended stream.
TEST(A3Signer, ReplyLinesAtTheirLimits) {
  struct Case {
    std::string name;
    std::string replies;  // shell lines that answer the first request
    bool firstOk;
    std::string first;   // error of the first exchange
    std::string second;  // error of the second exchange; "-" when not looked at
  };
  const std::string gone = kProviderGone;
  // 1,048,575 bytes are read whole and rejected as JSON; one byte more ends the provider. A CR
  // before LF is tolerated, and a last line without LF is still read. Mixed-case OK and Error
  // decode as a refusal with an empty text. Half a million nested brackets are rejected as an
  // invalid reply.
  const std::vector<Case> cases = {
      {"line of 1,048,575 bytes fits", "head -c 1048575 /dev/zero | tr '\\0' x; echo", false,
       "Resposta inválida do provedor A3.", gone},
      {"line of 1,048,576 bytes does not", "head -c 1048576 /dev/zero | tr '\\0' x; echo", false, gone, gone},
      {"CR LF, then a last line ended by the stream", R"(printf '{"ok":true}\r\n{"ok":false,"error":"fim"}')", true, "",
       "fim"},
      {"refusal without a text", R"(echo '{"OK":false,"Error":""}')", false, "", gone},
      {"wrong type", R"(echo '{"ok":"sim"}')", false, "Resposta inválida do provedor A3.", gone},
      {"info nested half a million deep",
       R"(printf '{"ok":true,"info":{"x":'; head -c 500000 /dev/zero | tr '\0' '['; )"
       R"(head -c 500000 /dev/zero | tr '\0' ']'; echo '}}')",
       false, "Resposta inválida do provedor A3.", gone},
      {"ends without answering", "exit 0", false, gone, "-"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Answers the first request, then closes its output and reads on until its input closes.
    std::filesystem::path program = script(dir, "read request\n" + c.replies + "\nexec >&-\ncat >/dev/null");
    A3Start started = startA3Program(program.string());
    ASSERT_TRUE(started.ok()) << c.name << ": " << started.error;
    A3Exchange first = started.signer->exchange(Json{{"action", "list"}});
    EXPECT_EQ(first.ok, c.firstOk) << c.name;
    EXPECT_EQ(first.error, c.first) << c.name;
    A3Exchange second = started.signer->exchange(Json{{"action", "list"}});
    EXPECT_FALSE(second.ok) << c.name;
    // "-" skips the text check when the script has already exited before the second request.
    if (c.second != "-") {
      EXPECT_EQ(second.error, c.second) << c.name;
    }
    // Each case ends its own provider before the next temporary folder is made.
    started.signer->close();
  }
}

// Missing path and folder give the installation text, a non-executable file the start text, a bad
// architecture its own text.
TEST(A3Signer, ProgramsThatCannotStart) {
  TempDir dir;
  std::filesystem::create_directory(dir / "pasta");
  writeFile(dir / "texto", "não é um programa\n");
  // Read and write only: the file exists but cannot be executed.
  std::filesystem::permissions(dir / "texto", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string missing = "Componente A3 não instalado. Reextraia o pacote completo do PDV.";
  EXPECT_EQ(startA3Program((dir / "ausente").string()).error, missing);
  EXPECT_EQ(startA3Program((dir / "pasta").string()).error, missing);
  EXPECT_EQ(startA3Program((dir / "texto").string()).error,
            "Não foi possível iniciar o provedor A3. Verifique o runtime do programa provedor e o driver.");
  EXPECT_EQ(startA3("arm").error, "Arquitetura A3 inválida.");
  EXPECT_EQ(startA3("x86").error, missing);  // no provider beside the test program
}

}  // namespace
}  // namespace brantel
